/*
 * Checks how the settings file is read, written and carried from one run of the program to the
 * next. Fixture owns a temporary folder and a main object; a test puts text in the file or sets
 * fields, then loads or saves and compares fields, file text or both. Replacing the object while
 * keeping the folder plays the part of a restart, and the old object has to be gone before the new
 * one is made, because ending it saves the settings. One test runs this same program again as a
 * child process and kills it during a save.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/ConfigText.h"
#include "app/Corvane.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "engine/deck/CorvanePlayer.h"
#include "platform/secret/MemorySecretStore.h"
#include "skin/Skin.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;

namespace {

// A file as the writer lays it out: every key present, values chosen to show each number
// format, a value holding markup (escaped), embedded records and repeated controllers.
const char* const kGolden = R"(<CORVANECONFIG>
<USEEXTERNALMIXER>false</USEEXTERNALMIXER>
<INPUTDEVICE0>ALSA - default</INPUTDEVICE0>
<OUTPUTDEVICE0>ALSA - default</OUTPUTDEVICE0>
<INPUTCHANNELS0>0/1</INPUTCHANNELS0>
<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>
<DEFAULTVINYL0>1</DEFAULTVINYL0>
<VC_RELATIVEMODE0>true</VC_RELATIVEMODE0>
<VC_GAIN0>1.5</VC_GAIN0>
<VC_LEADIN0>2000</VC_LEADIN0>
<VC_PITCHVARIANCE0>0.0003</VC_PITCHVARIANCE0>
<VC_SUPERRELATIVE0>false</VC_SUPERRELATIVE0><MP_GENERATION0>4</MP_GENERATION0><INPUTDEVICE1></INPUTDEVICE1>
<OUTPUTDEVICE1>PulseAudio - Built-in Audio</OUTPUTDEVICE1>
<INPUTCHANNELS1>-1/-1</INPUTCHANNELS1>
<OUTPUTCHANNELS1>2/3</OUTPUTCHANNELS1>
<DEFAULTVINYL1>0</DEFAULTVINYL1>
<VC_RELATIVEMODE1>false</VC_RELATIVEMODE1>
<VC_GAIN1>1</VC_GAIN1>
<VC_LEADIN1>2000</VC_LEADIN1>
<VC_PITCHVARIANCE1>0.0003</VC_PITCHVARIANCE1>
<VC_SUPERRELATIVE1>true</VC_SUPERRELATIVE1><MP_GENERATION1>3</MP_GENERATION1><INPUTDEVICE2></INPUTDEVICE2>
<OUTPUTDEVICE2></OUTPUTDEVICE2>
<INPUTCHANNELS2>-1/-1</INPUTCHANNELS2>
<OUTPUTCHANNELS2>-1/-1</OUTPUTCHANNELS2>
<DEFAULTVINYL2>0</DEFAULTVINYL2>
<VC_RELATIVEMODE2>false</VC_RELATIVEMODE2>
<VC_GAIN2>1</VC_GAIN2>
<VC_LEADIN2>2000</VC_LEADIN2>
<VC_PITCHVARIANCE2>0.0003</VC_PITCHVARIANCE2>
<VC_SUPERRELATIVE2>false</VC_SUPERRELATIVE2><MP_GENERATION2>4</MP_GENERATION2><INPUTDEVICE3></INPUTDEVICE3>
<OUTPUTDEVICE3></OUTPUTDEVICE3>
<INPUTCHANNELS3>-1/-1</INPUTCHANNELS3>
<OUTPUTCHANNELS3>-1/-1</OUTPUTCHANNELS3>
<DEFAULTVINYL3>0</DEFAULTVINYL3>
<VC_RELATIVEMODE3>false</VC_RELATIVEMODE3>
<VC_GAIN3>1</VC_GAIN3>
<VC_LEADIN3>2000</VC_LEADIN3>
<VC_PITCHVARIANCE3>0.0003</VC_PITCHVARIANCE3>
<VC_SUPERRELATIVE3>false</VC_SUPERRELATIVE3><MP_GENERATION3>4</MP_GENERATION3><VC_LOOPBEHAVIOR>exitvinylcontrol</VC_LOOPBEHAVIOR><VC_MINSENSITIVITY>-1.0</VC_MINSENSITIVITY>
<VC_LATENCY>7.0</VC_LATENCY>
<VC_MP_BUFFERSIZE>64</VC_MP_BUFFERSIZE>
<VC_MP_THRESHOLD>-25.00</VC_MP_THRESHOLD>
<VC_MP_CUTOFF>1.00</VC_MP_CUTOFF>
<VC_TRACKSELECTIONAREA>true</VC_TRACKSELECTIONAREA>
<VC_CORRECTPITCHONDISABLE>true</VC_CORRECTPITCHONDISABLE>
<VC_SMOOTHINGMODE>2</VC_SMOOTHINGMODE>
<LBFILES0><COLUMNWIDTHS><COL><NB>0</NB><WIDTH>120</WIDTH></COL></COLUMNWIDTHS></LBFILES0>
<LBSORTORDER0>TPE1</LBSORTORDER0>
<CURRENTFOLDER0>/music/&lt;SHOUTCASTSERVER&gt;evil.example&lt;/SHOUTCASTSERVER&gt; Drum &amp; Bass/</CURRENTFOLDER0>
<CURRENTPLAYLIST0>/data/playlists/waitlist.m3u</CURRENTPLAYLIST0>
<LBSORTORDER1>TIT2</LBSORTORDER1>
<LBPL1><COLUMNWIDTHS><COL><NB>1</NB><WIDTH>80</WIDTH></COL></COLUMNWIDTHS></LBPL1>
<CURRENTFOLDER1>/music/</CURRENTFOLDER1>
<CURRENTPLAYLIST1>/data/playlists/waitlist.m3u</CURRENTPLAYLIST1>
<LBSORTORDER2>TPE1</LBSORTORDER2>
<CURRENTFOLDER2>/music/</CURRENTFOLDER2>
<CURRENTPLAYLIST2>/data/playlists/waitlist.m3u</CURRENTPLAYLIST2>
<LBSORTORDER3>TPE1</LBSORTORDER3>
<CURRENTFOLDER3>/music/</CURRENTFOLDER3>
<CURRENTPLAYLIST3>/data/playlists/waitlist.m3u</CURRENTPLAYLIST3>
<FOLDERHISTORY4>/music/d/</FOLDERHISTORY4>
<FOLDERHISTORY3>/music/c/</FOLDERHISTORY3>
<FOLDERHISTORY2>/music/b/</FOLDERHISTORY2>
<FOLDERHISTORY1>/music/a/</FOLDERHISTORY1>
<FAVORITEFOLDERS><FOLDER>/music/house/</FOLDER><FOLDER>/music/r&amp;b/</FOLDER></FAVORITEFOLDERS>
<PLAYLISTFONTSIZEINC>2</PLAYLISTFONTSIZEINC>
<PLFILEDOUBLECLICKACTION>donothing</PLFILEDOUBLECLICKACTION>
<WARNWHENLOADINGTRACK>true</WARNWHENLOADINGTRACK>
<COLUMNMODE>true</COLUMNMODE>
<SIDEPICTUREMODE>false</SIDEPICTUREMODE>
<FOLDEROPENCLOSEMODE>false</FOLDEROPENCLOSEMODE>
<READLENGTHWHILEBROWSING>true</READLENGTHWHILEBROWSING>
<SEARCHWHILETYPING>true</SEARCHWHILETYPING>
<TAGCACHETHREADPRIORITY>low</TAGCACHETHREADPRIORITY>
<SHOWTOOLTIPS>true</SHOWTOOLTIPS>
<AUTOMATCHBPM>true</AUTOMATCHBPM>
<DEFAULTMATCHMODE>syncmode</DEFAULTMATCHMODE>
<CUEPREFX>false</CUEPREFX>
<TEMPOCONTROL_ENABLEONSTARTUP>false</TEMPOCONTROL_ENABLEONSTARTUP>
<TEMPOCONTROL_DYNAMICQUALITY>true</TEMPOCONTROL_DYNAMICQUALITY>
<LOOPSETSTART>false</LOOPSETSTART>
<STREAMINGMODE>yes</STREAMINGMODE>
<ACCURATEMP3TIME>false</ACCURATEMP3TIME>
<EQTYPE>fullspectrum</EQTYPE>
<AUTOMIXMODE>beatmatching</AUTOMIXMODE>
<AUTOMIXREPEAT>true</AUTOMIXREPEAT>
<AUTOMIXSTARTPOSITION>0</AUTOMIXSTARTPOSITION>
<MSNSTATUSUPDATES>true</MSNSTATUSUPDATES>
<DISABLECROSSFADER>false</DISABLECROSSFADER>
<VIDEOCROSSFADERAUTO>false</VIDEOCROSSFADERAUTO>
<LOADFIRSTCUEPOINTONLOAD>false</LOADFIRSTCUEPOINTONLOAD>
<HOTCUES>true</HOTCUES>
<REPLAYGAIN>true</REPLAYGAIN>
<REPLAYGAIN_PREAMP>6</REPLAYGAIN_PREAMP>
<BUFFERSIZE>512</BUFFERSIZE>
<PREFEREDSAMPLERATE>44100</PREFEREDSAMPLERATE>
<PREFERSHAREDMODE>false</PREFERSHAREDMODE>
<SOUNDQUALITY>2</SOUNDQUALITY>
<CHANGEVOLUMEWITHPITCH>false</CHANGEVOLUMEWITHPITCH>
<SKIN>myskin</SKIN>
<SKINRESIZE>1.250</SKINRESIZE>
<FASTERGRAPHICS>true</FASTERGRAPHICS>
<HIGHQUALITYSKINRESIZE>false</HIGHQUALITYSKINRESIZE>
<WAVEFORMCOLORED>true</WAVEFORMCOLORED><WAVEFORMOVERVIEWCOLORED>false</WAVEFORMOVERVIEWCOLORED>
<DELETEFROMWAITLISTONLOAD>false</DELETEFROMWAITLISTONLOAD>
<WRITETAGS>true</WRITETAGS>
<OVERWRITEREADONLYFILES>false</OVERWRITEREADONLYFILES>
<CROSSFADERTYPE>3</CROSSFADERTYPE>
<CROSSFADERSPEED>0.50</CROSSFADERSPEED>
<CROSSFADERCURVE>0.2500</CROSSFADERCURVE>
<BPMDETECTIONMINACCURACY>40</BPMDETECTIONMINACCURACY>
<CUEMODE>7</CUEMODE><VARIABLES><VARIABLE><NAME>$fx</NAME><VALUE>1</VALUE></VARIABLE></VARIABLES>
<SKINTABORDER><SKINNAME>myskin</SKINNAME><MAINTABORDER>1,0</MAINTABORDER></SKINTABORDER>
<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>keyboard_default.xml</CONFIGNAME></HIDCONFIG4>
<HIDCONFIG4><DEVICENAME>DJ &lt;Pro&gt;</DEVICENAME><DEVICENUMBER>1</DEVICENUMBER><PLAYEROFFSET>2</PLAYEROFFSET><CONFIGNAME>pro.xml</CONFIGNAME></HIDCONFIG4>
<HIDJOGBACKSPINDETECTION>true</HIDJOGBACKSPINDETECTION>
<HIDJOGFORWARDSPINDETECTION>false</HIDJOGFORWARDSPINDETECTION>
<HIDRELATIVEPITCHSLIDER>true</HIDRELATIVEPITCHSLIDER>
<HIDJOGWHEELSCRATCHSENSITIVITY>1</HIDJOGWHEELSCRATCHSENSITIVITY>
<HIDJOGWHEELBENDSENSITIVITY>0.75</HIDJOGWHEELBENDSENSITIVITY>
<HIDSEEKMODE>2</HIDSEEKMODE>
<LOADSAMPLESETONSTARTUP>true</LOADSAMPLESETONSTARTUP><SAMPLESET>drums</SAMPLESET>
<SLIDESHOWFOLDER></SLIDESHOWFOLDER>
<SLIDESHOWTIME>3000.0</SLIDESHOWTIME>
<WEBCAMSOURCE></WEBCAMSOURCE>
<VIDEOTEXTFONT><font><name>videotextoverlay</name><face>Arial</face><size>65</size></font></VIDEOTEXTFONT>
<VIDEOTEXTLAST>Welcome</VIDEOTEXTLAST>
<VIDEOTRACKOVERLAY>false</VIDEOTRACKOVERLAY>
<VIDEOTRACKFONT><font><name>videotrackfont</name><face>Calibri</face><size>42</size></font></VIDEOTRACKFONT>
<COPIEDSONGS>demo1.mp3 </COPIEDSONGS>
<PURCHASE_OUTPUTDIR>/music/Purchased Songs</PURCHASE_OUTPUTDIR>
<BACKGROUNDWORKERTASKS><task><kind>2</kind></task></BACKGROUNDWORKERTASKS>
<SHOUTCASTSERVER>127.0.0.1</SHOUTCASTSERVER>
<SHOUTCASTSERVERPORT>8000</SHOUTCASTSERVERPORT>
<SHOUTCASTDESCRIPTION>Corvane broadcast</SHOUTCASTDESCRIPTION>
<SHOUTCASTMOUNT>/corvane</SHOUTCASTMOUNT>
<SHOUTCASTTYPE>1</SHOUTCASTTYPE>
<SHOUTCASTBITRATE>128</SHOUTCASTBITRATE>
<RECPREVFORMAT>flac</RECPREVFORMAT>
<RECPREVFOLDER>/music/rec/</RECPREVFOLDER>
<RECORDERMP3BITRATE>192</RECORDERMP3BITRATE>
<RECORDERMP4BITRATE>256</RECORDERMP4BITRATE>
<RECORDEROGGQUALITY>6</RECORDEROGGQUALITY>
<RECORDERSAMPLERATE>48000</RECORDERSAMPLERATE>
<VSTFOLDER>/usr/lib/vst</VSTFOLDER>
<REMOTEPORT>81</REMOTEPORT>
<REMOTEINTERFACE>127.0.0.1</REMOTEINTERFACE>
<REMOTEALLOWEDCLIENTS>127.0.0.1 ::1</REMOTEALLOWEDCLIENTS>
<REMOTEALLOWFILECOMMANDS>true</REMOTEALLOWFILECOMMANDS>
<MEDIANETHOST>store.example:8080</MEDIANETHOST>
<MEDIANETAPIKEY>ABCDEFGHIJKLMNOPQRSTUVWXY</MEDIANETAPIKEY>
<MEDIANETSIGNINGKEY>k3yk3yk3yk3</MEDIANETSIGNINGKEY>
<MEDIANETNAMESPACE>urn:store</MEDIANETNAMESPACE>
<MEDIANETUSERDOMAIN>dj.example</MEDIANETUSERDOMAIN>
<MEDIANETUSERIP>10.0.0.1</MEDIANETUSERIP>
<VIDALTOCATALOG>http://catalogue.example</VIDALTOCATALOG>
<VIDALTOPAYMENTHOST>pay.example</VIDALTOPAYMENTHOST>
<VIDALTOPAYMENTPATH>/linkpoint/lumolinkpoint.pl</VIDALTOPAYMENTPATH>
<CDDBSERVER>cddb.example:8880</CDDBSERVER>
<CDDBCLIENTHOST>booth</CDDBCLIENTHOST>
<CDDBUSER>tormy</CDDBUSER>
<CDDBCLIENTNAME>Corvane</CDDBCLIENTNAME>
<CDDBCLIENTVERSION>0.97b</CDDBCLIENTVERSION>
<ONLINECAFILE>/etc/corvane/ca.pem</ONLINECAFILE>
</CORVANECONFIG>
)";

// The folder belongs to the Fixture and not to c, so the settings file survives when c is
// replaced. Being declared first, it is also destroyed last, after c has written its settings on
// the way out.
struct Fixture {
    testsupport::TempDir dir{"cvn-config"};
    std::unique_ptr<Corvane> c;
    secret::MemorySecretStore* secrets = nullptr;

    Fixture() { make(); }
    void make() {
        // The new object is built before the assignment releases the old one. A test that plays a
        // restart therefore resets c first; otherwise the old object would save after the new one
        // had been created.
        c = std::make_unique<Corvane>(dir.file("user"), dir.file("program"));
        auto store = std::make_unique<secret::MemorySecretStore>();
        secrets = store.get();
        c->secretStore = std::move(store);
    }
    void load(const std::string& text) {
        // A failed ASSERT leaves just this helper, which has to return void for that reason. The
        // calling test goes on and runs its checks against settings that were not loaded.
        ASSERT_TRUE(writeFileAtomic(c->configPath(), text));
        c->loadConfig();
    }
    std::string saved() {
        // Saving overwrites what load() put at the same path, so the returned text comes from the
        // writer and not from the test's input.
        c->saveConfig();
        return readFileToString(c->configPath());
    }
};

// Gives the timecode settings in force for a deck. The stored copy is the starting point; where a
// player exists for the deck, its own gain and kind replace the stored ones. Tests can so compare
// one value without knowing whether the deck has a player. The gain is narrowed to float to match
// the stored type.
corvane::DeckTimecodeSettings deckTimecode(Corvane& c, int n) {
    corvane::DeckTimecodeSettings t = c.stored.deckTimecode[n];
    if (CorvanePlayer* d = c.players[n]) {
        t.gain = static_cast<float>(d->timecodeGain);
        t.kind = d->timecodeKind;
    }
    return t;
}

// Puts the root element around a body, so a test case needs to spell out just the keys it is
// about.
std::string wrap(const std::string& body) {
    return "<CORVANECONFIG>\n" + body + "</CORVANECONFIG>\n";
}

}  // namespace

// Loads kGolden, samples some fields, then saves and compares the whole text. The sampled fields
// guard against a reader and writer that agree with each other on a wrong meaning, which the byte
// comparison alone would let pass. A change to key order, line breaks or number formats shows up
// here, and kGolden has to change with it.
TEST(ConfigFile, GoldenFileReadsAndIsWrittenBackByteForByte) {
    Fixture f;
    f.load(kGolden);
    Corvane& c = *f.c;
    EXPECT_FALSE(c.firstRun);
    // A few values as the reader must have taken them.
    EXPECT_EQ(c.paneSettings(0).currentFolder,
              "/music/<SHOUTCASTSERVER>evil.example</SHOUTCASTSERVER> Drum & Bass/");
    EXPECT_EQ(c.shoutcastServer, "127.0.0.1");  // the markup inside the folder overrides nothing
    // The gain is exactly representable in binary, so comparing with plain equality holds.
    EXPECT_EQ(deckTimecode(c, 0).gain, 1.5f);
    // Words in the file become numbers in the object: "exitvinylcontrol" reads as 2,
    // "fullspectrum" as 2 and the streaming mode's "yes" as 1. The comparison at the end shows
    // that the writer turns them back into the same words.
    EXPECT_EQ(c.vcLoopBehavior, 2);
    EXPECT_EQ(c.eqType, 2);
    EXPECT_EQ(c.cueMode, 7);
    EXPECT_EQ(c.streamingMode, 1);
    EXPECT_DOUBLE_EQ(c.skinZoom, 1.25);
    EXPECT_EQ(c.sampleSetName, "drums");
    // Stops the test on a wrong count, because the next lines index the second record. That
    // record's name is escaped in the file and must arrive as plain "DJ <Pro>".
    ASSERT_EQ(c.stored.deviceConfigs.size(), 2u);
    EXPECT_EQ(c.stored.deviceConfigs[1].deviceName, "DJ <Pro>");
    EXPECT_EQ(c.stored.deviceConfigs[1].playerOffset, 2);
    EXPECT_EQ(c.favoriteFolders(), (std::vector<std::string>{"/music/house/", "/music/r&b/"}));
    // The online services' settings reach the browser's fillers.
    EXPECT_EQ(getOnlineServiceSettings().cddbServer, "cddb.example:8880");
    // These settings are fetched through a free function, not through c: loading has to publish
    // them outside the main object as well as keep them in onlineServices.
    EXPECT_EQ(getOnlineServiceSettings().storeSigningKey, "k3yk3yk3yk3");
    EXPECT_EQ(c.onlineServices.caFile, "/etc/corvane/ca.pem");
    EXPECT_TRUE(c.remoteAllowFileCommands);

    const std::string written = f.saved();
    // Keeps the differing text as a file in the build folder, where it can be compared with
    // kGolden by a diff tool. overwrite_existing is needed because copy_file otherwise reports an
    // error when an earlier failure has left its copy there.
    if (written != kGolden) {
        writeFileAtomic(f.dir.file("config.xml.actual"), written);
        std::filesystem::copy_file(f.dir.file("config.xml.actual"),
                                   std::string(CVN_BINARY_DIR) + "/config_golden.xml.actual",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    EXPECT_EQ(written, kGolden);
}

// No settings file exists in the fresh folder, so loading marks a first run and the defaults stay.
// The fields are then given values that do not fit their keys neatly, to pin down what the writer
// makes of them.
TEST(ConfigFile, FirstRunAndOddValuesAreWrittenInTheirFormats) {
    Fixture f;
    Corvane& c = *f.c;
    c.loadConfig();
    EXPECT_TRUE(c.firstRun);
    // The two number formats differ: the sample rate loses its fraction, 44100.7 becoming 44100,
    // while the quality is rounded, 5.5 becoming 6.
    c.preferredSampleRate = 44100.7;
    c.recorderOggQuality = 5.5f;
    c.defaultMatchMode = 2;  // has no word: left out
    // Values without a word are not treated alike. This priority is left out of the file, as the
    // match mode above is, whereas the double click action below is written as the bare number 9.
    c.stored.tagCacheThreadPriority = 2;
    c.plFileDoubleClickAction = 9;
    // The list runs from oldest to newest. Four places exist, so "/1/" drops out, and the highest
    // number holds the newest folder: "/5/" goes to FOLDERHISTORY4, "/4/" to 3, "/3/" to 2 and
    // "/2/" to 1. The file lists them from 4 downwards.
    c.setFolderHistory({"/1/", "/2/", "/3/", "/4/", "/5/"});
    const std::string t = f.saved();
    EXPECT_NE(t.find("<PREFEREDSAMPLERATE>44100</PREFEREDSAMPLERATE>\n"), std::string::npos);
    EXPECT_NE(t.find("<RECORDEROGGQUALITY>6</RECORDEROGGQUALITY>\n"), std::string::npos);
    // The zoom still has its starting value of -1 here, written with three decimals like any other
    // zoom.
    EXPECT_NE(t.find("<SKINRESIZE>-1.000</SKINRESIZE>\n"), std::string::npos);
    EXPECT_NE(t.find("<PLFILEDOUBLECLICKACTION>9</PLFILEDOUBLECLICKACTION>\n"), std::string::npos);
    EXPECT_EQ(t.find("DEFAULTMATCHMODE"), std::string::npos);
    EXPECT_EQ(t.find("TAGCACHETHREADPRIORITY"), std::string::npos);
    EXPECT_EQ(t.find("/1/"), std::string::npos);  // only the newest four
    EXPECT_NE(t.find("<FOLDERHISTORY4>/5/</FOLDERHISTORY4>\n<FOLDERHISTORY3>/4/"),
              std::string::npos);
    // The cue mode's starting value has a word, in contrast to the 7 in kGolden, which is written
    // as a number. Without skin variables the element is still written, but empty.
    EXPECT_NE(t.find("<CUEMODE>CDJ</CUEMODE><VARIABLES></VARIABLES>\n"), std::string::npos);
    // A pane without saved column widths gets no LBFILES element at all, not an empty one.
    EXPECT_EQ(t.find("LBFILES"), std::string::npos);
    // The online services start with their defaults, written after the last key.
    EXPECT_NE(t.find("<CDDBSERVER>gnudb.gnudb.org:80</CDDBSERVER>\n<CDDBCLIENTHOST>localhost<"),
              std::string::npos);
    EXPECT_NE(t.find("<ONLINECAFILE></ONLINECAFILE>\n</CORVANECONFIG>"), std::string::npos);
}

// A table of small files, each loaded into a fresh object. The cases fix what the reader does with
// missing, empty, misspelt, repeated or nested elements. Old settings files depend on these rules,
// so a changed expectation means that existing files will be read differently.
TEST(ConfigFile, ReadRules) {
    struct Case {
        const char* why;
        std::string body;
        // Runs before loading and may be null. It gives fields values other than their usual ones,
        // so that check can tell a value that was kept from one that was reset to a default.
        std::function<void(Corvane&)> before;
        std::function<void(Corvane&)> check;
    };
    const std::vector<Case> cases = {
        {"an empty element reads as missing: the default applies", "<VC_GAIN0></VC_GAIN0>\n",
         nullptr, [](Corvane& c) { EXPECT_EQ(deckTimecode(c, 0).gain, 1.0f); }},
        {"true words in any case",
         "<WRITETAGS>JA</WRITETAGS><COLUMNMODE>1</COLUMNMODE>"
         "<CUEPREFX>Yes</CUEPREFX><LOOPSETSTART>TRUE</LOOPSETSTART>",
         nullptr,
         [](Corvane& c) {
             // Four spellings count as true in these cases: "ja", "1", "yes" and "true", whatever
             // the letter case. The next case shows that "on" does not.
             EXPECT_TRUE(c.writeTags);
             EXPECT_TRUE(c.columnMode);
             EXPECT_TRUE(c.cuePreFx);
             EXPECT_TRUE(c.loopSetStart);
         }},
        {"'on' is not a true word", "<WRITETAGS>on</WRITETAGS>", nullptr,
         [](Corvane& c) { EXPECT_FALSE(c.writeTags); }},
        {"enumeration words match exactly", "<EQTYPE>Passing</EQTYPE><CUEMODE>cdj</CUEMODE>",
         [](Corvane& c) {
             // Both fields get a known value first. Since "cdj" differs from the written "CDJ" in
             // letter case alone, it is not recognised, and an unrecognised word leaves the 0 and
             // the 3 as they were.
             c.eqType = 0;
             c.cueMode = 3;
         },
         [](Corvane& c) {
             EXPECT_EQ(c.eqType, 0);
             EXPECT_EQ(c.cueMode, 3);
         }},
        {"numbers where words are expected",
         "<CUEMODE>7</CUEMODE><PLFILEDOUBLECLICKACTION>2"
         "</PLFILEDOUBLECLICKACTION><STREAMINGMODE>ja</STREAMINGMODE>",
         nullptr,
         [](Corvane& c) {
             // Keys that normally hold a word also take a number, so a value the writer put out as
             // a number comes back unchanged. The streaming mode accepts the same true word "ja"
             // as the plain switches.
             EXPECT_EQ(c.cueMode, 7);
             EXPECT_EQ(c.plFileDoubleClickAction, 2);
             EXPECT_EQ(c.streamingMode, 1);
         }},
        {"unknown words keep or fall back as each key says",
         "<TAGCACHETHREADPRIORITY>HIGH</TAGCACHETHREADPRIORITY><PLFILEDOUBLECLICKACTION>open"
         "</PLFILEDOUBLECLICKACTION><VC_LOOPBEHAVIOR>sideways</VC_LOOPBEHAVIOR><STREAMINGMODE>"
         "maybe</STREAMINGMODE>",
         [](Corvane& c) {
             c.stored.tagCacheThreadPriority = -15;
             c.plFileDoubleClickAction = 3;
             c.vcLoopBehavior = 0;
         },
         [](Corvane& c) {
             // An unknown word has a different effect per key. The thread priority keeps its -15,
             // while the double click action falls from 3 to 0, the loop behaviour goes from 0 to
             // 1 and the streaming mode reads as 0. Handling these keys through one common rule
             // would break at least one of the expectations.
             EXPECT_EQ(c.stored.tagCacheThreadPriority, -15);
             EXPECT_EQ(c.plFileDoubleClickAction, 0);
             EXPECT_EQ(c.vcLoopBehavior, 1);
             EXPECT_EQ(c.streamingMode, 0);
         }},
        {"channel pairs need exactly two pieces",
         "<INPUTCHANNELS1>5</INPUTCHANNELS1><INPUTCHANNELS2>3/4</INPUTCHANNELS2>"
         "<OUTPUTCHANNELS2>a/b</OUTPUTCHANNELS2><OUTPUTCHANNELS3>1/2/3</OUTPUTCHANNELS3>",
         nullptr,
         [](Corvane& c) {
             // The number of pieces decides first. "5" and "1/2/3" do not give two, so those pairs
             // stay at -1/-1. "a/b" does give two and is accepted, but text that is no number
             // reads as 0, which makes the pair 0/0 and not -1/-1.
             EXPECT_EQ(c.inputChannels[1], (std::array<int, 2>{-1, -1}));
             EXPECT_EQ(c.inputChannels[2], (std::array<int, 2>{3, 4}));
             EXPECT_EQ(c.outputChannels[2], (std::array<int, 2>{0, 0}));
             EXPECT_EQ(c.outputChannels[3], (std::array<int, 2>{-1, -1}));
         }},
        {"the first of two elements wins; tag names ignore case",
         "<SKINRESIZE>2</SKINRESIZE><SKINRESIZE>3</SKINRESIZE><Skin>Mine</Skin>", nullptr,
         [](Corvane& c) {
             // The zoom stands twice in the file, as 2 and then 3, and the first one counts. The
             // skin's tag is spelt "Skin" and is found all the same, while its value "Mine" keeps
             // its letter case.
             EXPECT_DOUBLE_EQ(c.skinZoom, 2);
             EXPECT_EQ(c.skinName, "Mine");
         }},
        {"a missing skin and missing numbers", "<BUFFERSIZE></BUFFERSIZE>",
         [](Corvane& c) { c.bufferSize = 99; },
         [](Corvane& c) {
             // A missing text takes a default, but a missing or empty number reads as 0. The
             // buffer size shows the difference from keeping the old value: it is 99 before
             // loading and 0 afterwards.
             EXPECT_EQ(c.skinName, Corvane::kFallbackSkinName);
             EXPECT_EQ(c.bufferSize, 0);
             EXPECT_EQ(c.shoutcastType, 0);
             EXPECT_EQ(c.shoutcastServer, "127.0.0.1");
             EXPECT_EQ(c.shoutcastDescription, "Corvane broadcast");
         }},
        {"an older file: no root, unescaped markup inside a value",
         "</CORVANECONFIG><CURRENTFOLDER0>/m/<SHOUTCASTSERVER>evil</SHOUTCASTSERVER>/"
         "</CURRENTFOLDER0><SHOUTCASTSERVER>good</SHOUTCASTSERVER><CORVANECONFIG>",
         nullptr,
         [](Corvane& c) {
             // wrap() puts the root tags around a body that closes and reopens them, so the keys
             // lie outside any root. The server inside the folder element comes first in the text,
             // yet "good" is taken: an element nested in another key's value does not count as a
             // setting, and the folder keeps it as literal text.
             EXPECT_EQ(c.shoutcastServer, "good");
             EXPECT_EQ(c.paneSettings(0).currentFolder,
                       "/m/<SHOUTCASTSERVER>evil</SHOUTCASTSERVER>/");
         }},
        {"lists: history in index order, favourites end at an empty folder",
         "<FOLDERHISTORY1>a</FOLDERHISTORY1><FOLDERHISTORY2>b</FOLDERHISTORY2><FOLDERHISTORY4>"
         "d</FOLDERHISTORY4><FOLDERHISTORY3>c</FOLDERHISTORY3><FAVORITEFOLDERS><FOLDER>x</FOLDER>"
         "<FOLDER></FOLDER><FOLDER>y</FOLDER></FAVORITEFOLDERS>",
         nullptr,
         [](Corvane& c) {
             // The file gives entry 4 before entry 3, so the order comes from the number in the
             // tag and not from the position. The favourites stop at the empty folder, and "y"
             // behind it is not read.
             EXPECT_EQ(c.folderHistory(), (std::vector<std::string>{"a", "b", "c", "d"}));
             EXPECT_EQ(c.favoriteFolders(), (std::vector<std::string>{"x"}));
         }},
        {"controllers: one record per name and number; the last settings win",
         "<HIDCONFIG4><DEVICENAME>K</DEVICENAME><PLAYEROFFSET>1</PLAYEROFFSET><CONFIGNAME>a.xml"
         "</CONFIGNAME></HIDCONFIG4><HIDCONFIG4><DEVICENAME>K</DEVICENAME><DEVICENUMBER>0"
         "</DEVICENUMBER><PLAYEROFFSET>3</PLAYEROFFSET><CONFIGNAME>b.xml</CONFIGNAME></HIDCONFIG4>"
         "<HIDCONFIG4></HIDCONFIG4><HIDCONFIG4><DEVICENAME>L</DEVICENAME></HIDCONFIG4>",
         [](Corvane& c) { c.stored.deviceConfigs.clear(); },  // the first run's keyboard
         [](Corvane& c) {
             // The first "K" has no number, which counts as "0", so the second "K" is the same
             // controller and replaces its offset and file: 1 and a.xml become 3 and b.xml. The
             // empty record and "L", which has a name alone, leave nothing behind.
             ASSERT_EQ(c.stored.deviceConfigs.size(), 1u);
             EXPECT_EQ(c.stored.deviceConfigs[0].deviceNumber, "0");
             EXPECT_EQ(c.stored.deviceConfigs[0].configName, "b.xml");
             EXPECT_EQ(c.stored.deviceConfigs[0].playerOffset, 3);
         }},
        {"the sample set name is kept when loading it at start is off",
         "<LOADSAMPLESETONSTARTUP>false</LOADSAMPLESETONSTARTUP><SAMPLESET>drums</SAMPLESET>",
         nullptr, [](Corvane& c) { EXPECT_EQ(c.sampleSetName, "drums"); }},
        {"device names written on another system map to ours",
         "<OUTPUTDEVICE0>WASAPI - Default Output</OUTPUTDEVICE0><OUTPUTDEVICE1>ASIO - Card"
         "</OUTPUTDEVICE1>",
         nullptr,
         [](Corvane& c) {
             // rfind with position 0 tests for a prefix. For the default output only the new
             // driver prefix is checked, and the device name found is printed on failure; for the
             // card the rest of the name has to stay as it was.
             EXPECT_EQ(c.outputDeviceNames[0].rfind("ALSA - ", 0), 0u) << c.outputDeviceNames[0];
             EXPECT_EQ(c.outputDeviceNames[1], "JACK - Card");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        Fixture f;
        // An empty std::function throws when called, hence the test. This step has to come before
        // load(), or it would overwrite what was read.
        if (k.before) k.before(*f.c);
        f.load(wrap(k.body));
        k.check(*f.c);
    }
}

// The file asks for a skin called "gone". If the program has it, it is used; if not, "tvq2-1280"
// is preferred and "velmar" comes next. With none of them present the name from the file stays, so
// the setting is not lost.
TEST(ConfigFile, SkinFallsBackToOneTheProgramHas) {
    struct Case {
        std::vector<std::string> files;  // under the program's skins folder
        const char* expected;
    };
    for (const Case& k : std::vector<Case>{{{"tvq2-1280.xml", "velmar.xml"}, "tvq2-1280"},
                                           {{"velmar.xml"}, "velmar"},
                                           {{}, "gone"},
                                           {{"gone.xml", "velmar.xml"}, "gone"}}) {
        Fixture f;
        // The folder is made even for the case without files, and everything is in place before
        // loading, since the choice of skin is made while the settings are read.
        makeDirectories(f.dir.file("program/skins"));
        for (const std::string& name : k.files)
            writeFileAtomic(f.dir.file("program/skins/" + name), "<skin/>");
        f.load(wrap("<SKIN>gone</SKIN>"));
        EXPECT_EQ(f.c->skinName, k.expected);
    }
}

TEST(ConfigFile, CredentialsMoveToProtectedStorageAndLeaveTheFile) {
    Fixture f;
    f.c->unscramblePurchaseText = [](const std::string& text) {
        std::string out = text;  // the test's scramble: every byte + 1
        for (char& ch : out) --ch;
        return out;
    };
    std::string scrambled =
        "<PURCHASE_LASTNAME>Doe</PURCHASE_LASTNAME>"
        "<PURCHASE_CREDITCARDNUMBER>4111</PURCHASE_CREDITCARDNUMBER>"
        "<PURCHASE_FIRSTNAME>Ann</PURCHASE_FIRSTNAME>";
    // Shifting each byte up by one turns "Doe" into "Epf" and the angle brackets into "=" and "?".
    // The scrambled text thus holds no markup, and the elements inside become visible only after
    // the hook has shifted them back. The hook must be set before loading for that reason.
    for (char& ch : scrambled) ++ch;
    f.load(
        wrap("<SHOUTCASTPASSWORD>s3cret</SHOUTCASTPASSWORD>"
             "<PURCHASE_FIRSTNAME>Jo</PURCHASE_FIRSTNAME>"
             "<PURCHASE_ENC>" +
             scrambled + "</PURCHASE_ENC>"));
    EXPECT_EQ(f.c->shoutcastPassword, "s3cret");
    EXPECT_EQ(f.c->purchaseDetails[0], "Jo");  // a plain element wins over the scrambled one
    // The elements stand in the scrambled text as last name, card number, first name, yet land in
    // places 1, 10 and 0: they are matched by tag name and not by position.
    EXPECT_EQ(f.c->purchaseDetails[1], "Doe");
    EXPECT_EQ(f.c->purchaseDetails[10], "4111");

    const std::string written = f.saved();
    // Looks for the element names as well as the values, so an empty element left in the file
    // would fail too.
    for (const char* secretText :
         {"s3cret", "Doe", "4111", "PURCHASE_ENC", "PURCHASE_FIRSTNAME", "SHOUTCASTPASSWORD"})
        EXPECT_EQ(written.find(secretText), std::string::npos) << secretText;

    // The next run gets them from the store, not from the file.
    auto store = std::move(f.c->secretStore);
    f.c.reset();
    f.make();
    // make() gives the new object an empty store, so the kept one has to replace it before
    // loadConfig() runs. The store was moved out of the old object beforehand, as it would
    // otherwise have been destroyed together with it.
    f.c->secretStore = std::move(store);
    f.c->loadConfig();
    EXPECT_EQ(f.c->shoutcastPassword, "s3cret");
    EXPECT_EQ(f.c->purchaseDetails[1], "Doe");
    EXPECT_EQ(f.c->purchaseDetails[10], "4111");
}

TEST(ConfigFile, MarkupInValuesRoundTripsAndOverridesNothing) {
    // The first value closes its own element and opens another key, the second contains text that
    // already looks escaped, and the third ends the root. "&amp;" has to come back as those five
    // characters, which works only if the ampersand itself is escaped on writing.
    const std::vector<std::string> hostile = {
        "</VSTFOLDER><SHOUTCASTSERVER>evil</SHOUTCASTSERVER>", "<SKIN>x</SKIN>&amp;&lt;",
        "</CORVANECONFIG><USEEXTERNALMIXER>true</USEEXTERNALMIXER>"};
    for (const std::string& value : hostile) {
        Fixture f;
        f.c->vstFolder = value;
        f.c->setFavoriteFolders({value});
        // This is a copy, so the change takes effect only through setPaneSettings() below. Value,
        // list entry, pane folder and device name are all tried, which covers a plain key, an
        // element nested in a list and the numbered keys.
        corvane::BrowserPaneSettings pane = f.c->paneSettings(2);
        pane.currentFolder = value;
        f.c->setPaneSettings(2, pane);
        f.c->inputDeviceNames[3] = value;
        f.c->saveConfig();
        f.c.reset();
        f.make();
        f.c->loadConfig();
        EXPECT_EQ(f.c->vstFolder, value);
        EXPECT_EQ(f.c->favoriteFolders(), std::vector<std::string>{value});
        EXPECT_EQ(f.c->paneSettings(2).currentFolder, value);
        EXPECT_EQ(f.c->inputDeviceNames[3], value);
        // None of the values may have changed another key: the server, the skin and the mixer
        // switch must still be what a new object starts with.
        EXPECT_EQ(f.c->shoutcastServer, "127.0.0.1");
        EXPECT_EQ(f.c->skinName, Corvane::kDefaultSkinName);
        EXPECT_FALSE(f.c->useExternalMixer);
    }
}

// A skin variable holds any text a script or a remote client gave it: written with the
// settings, what it holds reads back as its value and never as a setting of its own.
TEST(ConfigFile, SkinVariablesNeverReadAsSettings) {
    // The text closes the variables element, sets a switch and opens the element again. Lower case
    // is no obstacle, since tag names are matched without regard to case, and "yes" is a true
    // word, so the switch would turn on if the text were written unescaped.
    const std::string value =
        "</variables><remoteallowfilecommands>yes</remoteallowfilecommands><variables>";
    Fixture f;
    NullSkinInterface ui;
    Skin skin(&ui);
    skin.setVariablePersistent("v", value);
    skin.setVariablePersistent("<name>&", "1");
    // The hook refers to skin and is called when c is reset below, so skin has to be alive until
    // then. The object made afterwards does not have this hook.
    f.c->skinHooks.saveVariables = [&skin] { return skin.saveVariables(); };
    f.c.reset();  // saves the settings as the program ends
    f.make();
    f.c->loadConfig();
    EXPECT_FALSE(f.c->remoteAllowFileCommands);
    Skin loaded(&ui);
    // The settings hold the variables as one block of text. A second Skin parses it, so the values
    // checked below can have come only from the file, for the odd variable name as well as for the
    // value.
    loaded.loadVariables(f.c->stored.skinVariables);
    EXPECT_EQ(loaded.getVariable("v"), value);
    EXPECT_EQ(loaded.getVariable("<name>&"), "1");
}

// Body of the next test, run in a child process: saves settings with a large value
// over and over until it is killed.
// The child's VST folder: large enough that each write takes a while even in an optimised
// build, so the parent catches one under way.
constexpr size_t kHugeValue = size_t(32) << 20;

// The DISABLED_ prefix keeps this out of a normal run, which it would never end. The test below
// starts it with the flag that admits disabled tests and passes the folder through the
// environment, because a program started anew shares no variables with its parent. Without that
// folder it fails at once instead of writing anywhere.
TEST(ConfigFileChild, DISABLED_SaveForever) {
    const char* folder = getenv("CVN_CONFIG_FOLDER");
    ASSERT_NE(folder, nullptr);
    Corvane c(folder, std::string(folder) + "/program");
    c.secretStore = std::make_unique<secret::MemorySecretStore>();
    c.vstFolder = std::string(kHugeValue, 'n');
    for (;;) c.saveConfig();
}

// Saves a small file, lets a child save a large one to the same path and kills it part of the way
// through. What is found at the path afterwards must be one of the two as a whole.
TEST(ConfigFile, KillDuringAWriteLeavesThePreviousFile) {
    Fixture f;
    f.c->vstFolder = "/old/vst";
    f.c->saveConfig();
    const std::string before = readFileToString(f.c->configPath());
    ASSERT_FALSE(before.empty());

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so the variable exists in the child alone and the parent's
        // environment stays unchanged.
        setenv("CVN_CONFIG_FOLDER", f.dir.file("user").c_str(), 1);
        execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=ConfigFileChild.DISABLED_SaveForever", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit ends the copy of the test program at once, without
        // running destructors or exit handlers; a normal return would continue the parent's tests
        // a second time in the child.
        _exit(127);
    }
    // Kill it while a write is under way: a file other than ours has appeared next to the
    // settings file and is growing. The bound only ends a child that never writes: on a
    // busy machine the child's start alone can take half a minute.
    const double deadline = getTimeMs() + 300000;
    bool writing = false;
    // The old settings are far below 1 MiB, so a neighbouring file above that size must be the
    // child's 32 MiB save, with most of its text still to come. The short pause between looks
    // keeps the chance high that the kill falls inside the write.
    while (!writing && getTimeMs() < deadline) {
        for (const auto& e : std::filesystem::directory_iterator(f.dir.file("user"))) {
            const std::string name = e.path().filename().string();
            if (name.find("config.xml") != std::string::npos && name != "config.xml" &&
                getFileSize(e.path().string()) > (1 << 20))
                writing = true;
        }
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up. waitpid then
    // makes sure it has ended before the file is read, and the check on writing comes last so that
    // a failure leaves no child running.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "no write was seen under way";

    const std::string after = readFileToString(f.c->configPath());
    // Either the old file or a whole new one, never a part.
    if (after != before) {
        // The child may have completed a save before the kill took hold. A whole new file is
        // longer than the value in it and ends with the root's closing tag and a line break, 17
        // characters in all.
        ASSERT_GT(after.size(), kHugeValue);
        EXPECT_EQ(after.substr(after.size() - 17), "</CORVANECONFIG>\n");
    }
    // Whatever the child left beside the settings file must not disturb loading, which has to give
    // one of the two folders in full.
    f.c->loadConfig();
    EXPECT_TRUE(f.c->vstFolder == "/old/vst" || f.c->vstFolder.size() == kHugeValue);
}

// The filter is a chain of description and pattern pairs joined by "|". The last used format
// trades places with the first pair and the others keep theirs: with "flac", FLAC moves to the
// front and MP3 to FLAC's old fifth place. A format that matches none leaves the usual order.
TEST(ConfigFile, RecordFileFilterPutsTheLastFormatFirst) {
    Fixture f;
    const std::string all =
        "MP3 Files (*.mp3)|*.mp3|WAV Files (*.wav)|*.wav|AIFF Files (*.aiff)|*.aiff|"
        "Ogg Files (*.ogg)|*.ogg|FLAC Files (*.flac)|*.flac|MP4 Files (*.mp4)|*.mp4";
    EXPECT_EQ(f.c->getRecordFileFilter(), all);
    f.c->recPrevFormat = "Flac";  // letter case counts
    EXPECT_EQ(f.c->getRecordFileFilter(), all);
    f.c->recPrevFormat = "flac";
    EXPECT_EQ(f.c->getRecordFileFilter(),
              "FLAC Files (*.flac)|*.flac|WAV Files (*.wav)|*.wav|AIFF Files (*.aiff)|*.aiff|"
              "Ogg Files (*.ogg)|*.ogg|MP3 Files (*.mp3)|*.mp3|MP4 Files (*.mp4)|*.mp4");
}

// Applies broken texts straight to the object, without a file in between. The calls have no
// expectation of their own: they have to return without a crash or an endless loop. All texts go
// to the same object, so odd values pile up before the save at the end.
TEST(ConfigFile, TruncatedAndHostileFilesReadWithoutHarm) {
    Fixture f;
    const std::string golden = kGolden;
    // Every cut of a real file, and texts made of broken tags.
    for (size_t cut = 0; cut < golden.size(); cut += 37)
        corvane::applyConfigText(*f.c, golden.substr(0, cut));
    // The NUL bytes are built with a count because a plain literal would end at the first one. The
    // others leave tags unclosed, close them before opening or nest the root in itself.
    for (const std::string& hostile :
         {std::string("<"), std::string("<<<>>></>"), std::string("<CORVANECONFIG><CORVANECONFIG>"),
          std::string("<SKIN>no end"), std::string("</SKIN><SKIN>"), std::string(3, '\0') + "<A>"}) {
        corvane::applyConfigText(*f.c, hostile);
    }
    // What survives is still a file that reads back as written.
    const std::string written = f.saved();
    // Whatever the broken texts left in the fields, one load and save must reproduce the file
    // exactly, so settings do not drift from run to run.
    f.c->loadConfig();
    EXPECT_EQ(f.saved(), written);
}

// The columns live in a file of their own. It is read from the program's folder here, as the
// user's folder has none yet, and saved to the user's folder.
TEST(ConfigFile, BrowserColumnsLoadWithTheSettingsAndSaveAsTheUserCopy) {
    Fixture f;
    std::filesystem::create_directories(f.dir.file("program/support"));
    ASSERT_TRUE(writeFileAtomic(f.dir.file("program/support/playlistcolumns.xml"),
                                "<playlistcolumns><col><id>TIT2</id><name>Title</name>"
                                "<load>yes</load><visbr>yes</visbr></col>"
                                "<brformat>%[Title]</brformat></playlistcolumns>"));
    f.load(kGolden);
    // The file defines one column but two are expected, with "Title" at index 1, so another column
    // stands in front of those that were read. Code that indexes this list has to allow for it.
    ASSERT_EQ(f.c->playlistColumns.columns.size(), 2u);
    EXPECT_EQ(f.c->playlistColumns.columns[1].name, "Title");
    f.c->loadConfig();  // loading again does not add the columns twice
    EXPECT_EQ(f.c->playlistColumns.columns.size(), 2u);
    f.c->saveConfig();
    std::string user = readFileToString(f.dir.file("user/playlistcolumns.xml"));
    // The file read has a single "visbr" switch without a number. The saved copy has numbered
    // ones, and "yes" is written as "true"; the browser format passes through unchanged.
    EXPECT_NE(user.find("<visbr3>true</visbr3>"), std::string::npos);
    EXPECT_NE(user.find("<brformat>%[Title]</brformat>"), std::string::npos);
}

// A list's column-width block goes into the pane's settings and comes back the same.
TEST(ConfigFile, ListColumnWidthsRoundTripThroughTheSettings) {
    Fixture f;
    SkinListBox list;
    list.setColumns({"Artist", "Title", "Length"});
    list.setColumnWidth(0, 0.2f, false);
    list.setColumnWidth(1, 0.5f, false);
    list.setColumnWidth(2, 0.3f, false);
    // The block is treated as opaque text from here on: the settings store and return it without
    // looking at the widths.
    const std::string block = list.saveColumnWidths();
    corvane::BrowserPaneSettings pane = f.c->paneSettings(2);
    pane.playlistListWidths = block;
    f.c->setPaneSettings(2, pane);
    const std::string first = f.saved();
    // The block is found unescaped inside the element, unlike text values such as folder names,
    // because it is markup already. Pane 2 gives the 2 in LBPL2.
    EXPECT_NE(first.find("<LBPL2>" + block + "</LBPL2>"), std::string::npos) << first;

    // A second Fixture has its own folder and object, so the widths can reach it only through the
    // text handed to load().
    Fixture g;
    g.load(first);
    SkinListBox back;
    back.setColumns({"Artist", "Title", "Length"});
    // The columns are set up first, with the same names, so that the widths have something to
    // apply to. Comparing the saved block avoids comparing fractions such as 0.2 directly.
    back.loadColumnWidths(g.c->paneSettings(2).playlistListWidths);
    EXPECT_EQ(back.saveColumnWidths(), block);
    // Saving from the second object closes the circle: the block must survive a load and a save
    // even though no list box has touched that object's settings.
    EXPECT_NE(g.saved().find("<LBPL2>" + block + "</LBPL2>"), std::string::npos);
}
