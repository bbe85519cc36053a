// The texts of deck and program values, asked of the real skin interface with real decks
// holding a tagged MP3 made by sox, ffmpeg and mid3v2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <vector>

#include "common/Files.h"
#include "common/Strings.h"
#include "controllers/HIDObject.h"
#include "browser/BrowserPanes.h"
#include "browser/PlaylistEditing.h"
#include "dsp/EffectGroup.h"
#include "engine/player/VinylControl.h"
#include "library/TagCacheDirectory.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/ValueRig.h"

using namespace valuetest;

namespace {

// Compares the strings the skin interface returns for a value id, a specifier and a player number
// with fixed or computed texts. The suite builds one WAV and one tagged MP3; a test creates its
// own ValueRig, usually loads a copy of one of them, then writes deck and program fields directly
// to reach the state it wants. Tables of TextCase run through expectTexts, while single
// getValueText calls cover states that change between questions. Where a value should fall back to
// the base text, the test asks SkinInterface::getValueText by qualified name and compares with
// that.
struct TextCase {
    const char* what;
    int32_t id;
    const char* spec;
    // Only a pointer is kept. Rows that pass the c_str() of a temporary string work because the
    // temporary lives until the end of the full expression, which includes the whole expectTexts
    // call; a table stored in a variable first would leave it dangling.
    const char* expected;
    // Rows that leave it out ask for player 0. The sampler rows put a slot number here instead of
    // a deck.
    int player = 0;
};

// Each text both as a new string and as the frame's reading writes it, over whatever the
// reused storage held before (a longer text of another value).
void expectTexts(ValueRig& rig, const std::vector<TextCase>& cases) {
    // Declared outside the loop, so a case also overwrites the text of the case before it. A
    // reading that appended, or that left the tail of a longer text in place, would fail the
    // second comparison.
    std::string reused = "a stale text, longer than any of the expected ones";
    for (const TextCase& c : cases) {
        EXPECT_EQ(rig.ui->getValueText(c.id, c.spec, c.player), c.expected) << c.what;
        rig.ui->readValueText(c.id, c.spec, c.player, reused);
        EXPECT_EQ(reused, c.expected) << c.what << " (read into reused storage)";
    }
}

// Runs one shell command and returns its output, with stderr merged in so that a failure message
// shows the tool's own complaint. The status starts at -1, so a status that is never filled in
// counts as a failure. Since the function returns a value it can't use ASSERT_EQ; the caller
// carries on after a failed command.
std::string run(const std::string& command) {
    int status = -1;
    std::string out = testsupport::runCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    return out;
}

// A 312 s tone as MP3 with a key, BPM, rating, comment and year, made once for the suite.
class ValueTexts : public ::testing::Test {
protected:
    // The order matters: the MP3 is encoded from the WAV, and the tags go into the finished MP3.
    // The WAV itself is given no tags here.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempDir("cvn-texts");
        wav_ = folder_->file("tone.wav");
        const std::string& wav = wav_;
        mp3_ = folder_->file("tone.mp3");
        // 312 seconds is 5 minutes 12, the "05:12" that the time tests expect as the length.
        run("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 312 sine 440 vol 0.1");
        // With -y ffmpeg replaces an existing file instead of stopping to ask, and -v error keeps
        // its normal chatter out of the captured output.
        run("ffmpeg -v error -y -i '" + wav + "' -b:a 64k '" + mp3_ + "'");
        // These frames are the source of many expected texts, so a change here must be carried
        // into the tests. The rating of 128 is on POPM's scale up to 255: 128 / 255 is 50.2%,
        // shown as "50%".
        run("mid3v2 -a 'Tone Artist' -t 'Tone Title' --TKEY 8A --TBPM 95.5 --TYER 2011 "
            "-c 'a comment' --POPM 'dj@corvane:128:0' '" + mp3_ + "'");
        // Measured on the WAV, since the MP3 may decode to a slightly different length.
        lengthMs_ = ValueRig::soxLengthMs(wav);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // The suite's file copied into the rig's own folder (under the same name): a deck that
    // closes writes what it learned (a BPM, markers) into the file it played, and a later
    // test must find the file as the suite made it.
    static std::string copyFor(ValueRig& rig, const std::string& file) {
        // Keeping the name matters to the tag editor test, which expects "tone.mp3". The WAV and
        // the MP3 can share one rig folder because their extensions differ.
        const std::string copy = rig.dir.file(getFileName(file));
        EXPECT_TRUE(copyFile(file, copy)) << file;
        return copy;
    }
    // Owned by the suite: created in SetUpTestSuite and deleted after the last test. It is a
    // pointer so that the folder is made when the suite starts, not during static initialisation.
    static testsupport::TempDir* folder_;
    static std::string mp3_, wav_;
    static double lengthMs_;
};

testsupport::TempDir* ValueTexts::folder_ = nullptr;
std::string ValueTexts::mp3_;
std::string ValueTexts::wav_;
double ValueTexts::lengthMs_ = 0;

}  // namespace

TEST_F(ValueTexts, TimesOfTheLoadedTrack) {
    // Exact equality holds because 312 s at 44100 Hz is a whole number of frames, 13759200. The
    // expected texts below are worked out from this length, so there is no point in going on
    // without it.
    ASSERT_EQ(lengthMs_, 312000);
    ValueRig rig;
    CorvanePlayer& d = rig.load(0, copyFor(rig, wav_));
    ASSERT_EQ(d.getLengthMs(), lengthMs_);
    // 83460 ms is 1:23.46, which tells rounding from cutting off: one decimal must give 23.5, not
    // 23.4. What remains is 312000 - 83460 = 228540 ms, or 3:48.54.
    d.seekMs(false, 83460);
    ASSERT_NEAR(d.getPositionMs(), 83460, 1e-6);
    // An empty specifier gives one decimal and, for the remaining time, a minus sign. "mm:ss:ff"
    // gives two decimals and drops the sign. The length has no decimals.
    expectTexts(rig, {
                         {"elapsed / length", kTimeInfo, "", "01:23.5/05:12"},
                         {"elapsed", kTimeElapsed, "", "01:23.5"},
                         {"elapsed two decimals", kTimeElapsed, "mm:ss:ff", "01:23.46"},
                         {"remaining", kTimeRemaining, "", "-03:48.5"},
                         {"remaining two decimals", kTimeRemaining, "mm:ss:ff", "03:48.54"},
                         {"length", kTrackLength, "", "05:12"},
                         {"elapsed-remaining shows elapsed", kTimeElapsedRemaining, "", "01:23.5"},
                         {"opposite shows remaining", kTimeElapsedRemaining, "opposite", "-03:48.5"},
                     });
    // The flag swaps the first part of the combined text as well as the elapsed-remaining value,
    // and "opposite" then has to swap the other way.
    d.showRemainingTime = true;
    expectTexts(rig, {
                         {"remaining / length", kTimeInfo, "", "-03:48.5/05:12"},
                         {"elapsed-remaining shows remaining", kTimeElapsedRemaining, "", "-03:48.5"},
                         {"opposite shows elapsed", kTimeElapsedRemaining, "opposite", "01:23.5"},
                     });

    // The MP3 of the same tone: its decoder keeps a little of the encoder's padding, so
    // the remaining time comes from the length the deck plays.
    CorvanePlayer& m = rig.load(1, copyFor(rig, mp3_));
    // The 60 ms allow for the encoder's padding, too little to move the length text off "05:12".
    ASSERT_NEAR(m.getLengthMs(), lengthMs_, 60);
    m.seekMs(false, 83460);
    char remaining[32];
    // Built from the deck's own length in seconds. Were it exactly 312000 ms, r would be 228.54: 3
    // minutes, and 228.54 - 180 = 48.54 seconds, giving "-03:48.5/05:12". The %04.1f pads seconds
    // below ten with a zero, as in "08.5".
    const double r = (m.getLengthMs() - 83460) / 1000;
    std::snprintf(remaining, sizeof remaining, "-%02d:%04.1f/05:12", int(r / 60), r - 60 * int(r / 60));
    m.showRemainingTime = true;
    EXPECT_EQ(rig.ui->getValueText(kTimeInfo, "", 1), remaining);
    // The elapsed time depends only on the position, so a fixed text can be expected here even for
    // the MP3.
    m.showRemainingTime = false;
    EXPECT_EQ(rig.ui->getValueText(kTimeInfo, "", 1), "01:23.5/05:12");
}

TEST_F(ValueTexts, TwoHoursLeftShowNoDecimals) {
    ValueRig rig;
    const std::string path = rig.dir.file("silence.flac");
    // 7200 seconds of silence; the low rate and single channel keep such a long file cheap to
    // make.
    run("sox -n -r 8000 -c 1 '" + path + "' trim 0 7200");
    CorvanePlayer& d = rig.deck(1);
    d.loadSong(path, true, true, false);
    // An assertion, because the length and position below mean nothing unless the track has
    // loaded.
    ASSERT_TRUE(d.trackLoaded.get());
    ASSERT_NEAR(d.getLengthMs(), 7200000, 1);
    ASSERT_NEAR(d.getPositionMs(), 0, 1);
    // From an hour up the default text gains an hours field and loses its decimal. "mm:ss:ff"
    // gains the hours too, but keeps both decimals.
    expectTexts(rig, {
                         {"hours without decimals", kTimeRemaining, "", "-02:00:00", 1},
                         {"two decimals, no sign", kTimeRemaining, "mm:ss:ff", "02:00:00.00", 1},
                         {"length", kTrackLength, "", "02:00:00", 1},
                     });
}

TEST_F(ValueTexts, CuePointsLoopsAndTrackInformation) {
    ValueRig rig;
    CorvanePlayer& d = rig.load(0, copyFor(rig, mp3_));
    // In milliseconds, so specifier "0" and the active cue both read "00:01.5".
    d.cuePoint = 1500;
    CuePoint first;
    first.start = 12340;
    first.set = true;
    first.name = "Drop";
    CuePoint second;
    // 5 ms away from the cue on purpose: asked without a number, the name must still be "Intro",
    // so the cue's point is found by nearness and not by exact equality.
    second.start = 1505;
    second.set = true;
    second.name = "Intro";
    // The later position comes first, which shows that specifiers count from 1 in list order, not
    // in order of time: "1" is "Drop" at 12340 ms.
    d.cuePoints = {first, second};
    CuePoint loop;
    loop.start = 2000;
    loop.end = 6260;
    loop.kind = 1;
    loop.set = true;
    // Slot 1 has the length 6260 - 2000 = 4260 ms, rounded to "00:04.3". Slot 2 exists but is not
    // set, so its text must be the base one, unlike a cue point past the count, which gives
    // "n.a.".
    d.loopSlots = {loop, CuePoint{}};
    // In the custom text only the %[Title] part is replaced; the outer brackets stay as literal
    // characters. Deck 2 has nothing loaded and supplies the text for an empty deck.
    expectTexts(rig, {
                         {"cue point 1", kCuePoint, "1", "00:12.3"},
                         {"cue point past the count", kCuePoint, "3", "n.a."},
                         {"cue point 0: the cue", kCuePoint, "0", "00:01.5"},
                         {"no specifier: the cue", kCuePointActive, "", "00:01.5"},
                         {"name by number", kCuePointName, "1", "Drop"},
                         {"name past the count", kCuePointName, "5", "n.a."},
                         {"name of the cue's point", kCuePointName, "", "Intro"},
                         {"saved loop start", kLoopRetrieve, "1", "00:02.0"},
                         {"saved loop length", kLoopLengthMove, "1", "00:04.3"},
                         {"unset loop slot: base", kLoopRetrieve, "2",
                          rig.ui->SkinInterface::getValueText(kLoopRetrieve, "2", 0).c_str()},
                         {"artist - title", kTrackInfo, "", "Tone Artist - Tone Title"},
                         {"artist", kTrackInfoArtist, "", "Tone Artist"},
                         {"title", kTrackInfoTitle, "", "Tone Title"},
                         {"custom", kTrackInfoCustom, "[%[Title]]", "[Tone Title]"},
                         {"empty deck title", kTrackInfoTitle, "", "- No track loaded -", 2},
                         {"cue switch", kCuePreFx, "", "No"},
                         {"slip switch", kSlipMode, "", "No"},
                     });
    d.slipMode = true;
    EXPECT_EQ(rig.ui->getValueText(kSlipMode, "", 0), "Yes");
}

TEST_F(ValueTexts, PitchBpmAndKey) {
    ValueRig rig;
    CorvanePlayer& d = rig.load(0, copyFor(rig, mp3_));
    d.pitchRange = 8;
    // Pitch is a speed factor, with 1 as normal speed: 1.0325 is +3.25%, split into 3 for the
    // coarse text and 25 for the fine one.
    d.pitch = 1.0325;
    expectTexts(rig, {
                         {"signed pitch", kPitch, "+00.00", "+03.25"},
                         {"coarse", kPitch, "coarse_only", "3"},
                         {"fine", kPitch, "fine_only", "25"},
                         {"plain", kPitch, "", "3.25%"},
                         {"range padded", kPitchRange, "000", "008%"},
                         {"range", kPitchRange, "", "8%"},
                     });
    d.pitch = 0.9;
    EXPECT_EQ(rig.ui->getValueText(kPitch, "+00.00", 0), "-10.00");
    // This is -0.004%, which rounds to zero, yet the coarse text has to keep the sign and read
    // "-0". The same distance above 1 reads a plain "0".
    d.pitch = 1 - 0.00004;
    EXPECT_EQ(rig.ui->getValueText(kPitch, "coarse_only", 0), "-0");
    d.pitch = 1 + 0.00004;
    EXPECT_EQ(rig.ui->getValueText(kPitch, "coarse_only", 0), "0");

    // Back to normal speed, so the tag's 95.5 BPM and its key can be expected unchanged. The
    // five-digit form is the BPM in hundredths without a point: 9550, padded to "09550" after the
    // specifier's leading space. The whole number rounds 95.5 up to 96.
    d.pitch = 1;
    expectTexts(rig, {
                         {"BPM as five digits", kBpm, " 00000", " 09550"},
                         {"BPM two decimals", kBpm, "0.00", "95.50"},
                         {"BPM whole", kBpm, "0", "96"},
                         {"BPM", kBpm, "", "95.5"},
                     });
    // 8A is A minor; one semitone up is B flat minor, 3A on the wheel.
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "cam", 0), "8A");
    // 12 * log2(1.06) is about 1.01 semitones, rounded to 1. On the wheel a semitone up adds 7
    // hours: 8 + 7 = 15, less 12 is 3.
    d.pitch = 1.06;
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "cam", 0), "3A");
    // Without a specifier the text joins the key name and the wheel position, both already shifted
    // by the pitch.
    const std::string both = rig.ui->getValueText(kMusicalKey, "", 0);
    EXPECT_EQ(both, rig.ui->getValueText(kMusicalKey, "key", 0) + " - 3A");
    // "track" is the tag's key unshifted, "shift" the shift alone, for a skin that shows
    // them apart.
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "track", 0), "Am - 8A");
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "shift", 0), "+1");
    // A deck without a key shows the shift.
    rig.deck(3).pitch = 1.06;
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "", 3), "+1");
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "track", 3), "-");
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "shift", 3), "+1");
    // 12 * log2(0.89) is about -2.02, so the shift rounds to -2.
    rig.deck(3).pitch = 0.89;
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "", 3), "-2");
    // The plain formula would give about -92 semitones for 0.005. The expected -80 is what a pitch
    // of 0.01 gives (-79.7), so the shift stops growing at very low pitch.
    rig.deck(3).pitch = 0.005;
    EXPECT_EQ(rig.ui->getValueText(kMusicalKey, "", 3), "-80");
}

TEST_F(ValueTexts, BpmDetectionShowsItsConfidence) {
    ValueRig rig;
    CorvanePlayer& d = rig.load(0, copyFor(rig, mp3_));
    // The detection results are written by hand, so the text doesn't depend on what an analysis of
    // the tone would find. The deck's own BPM gets the same number in place of the tag's 95.5.
    d.detectedBpm = 127.9;
    d.detectionConfidence = 86;
    d.bpmLockLevel = 0;
    d.bpm = 127.9;
    EXPECT_EQ(rig.ui->getValueText(kBpmDetection, "", 0), "127.9 (86%)");
}

TEST_F(ValueTexts, FilterPositionAndTimecode) {
    ValueRig rig;
    CorvanePlayer& d = rig.deck(0);
    EffectGroup* chain = d.getMainEffects();
    ASSERT_NE(chain, nullptr);
    // 0.5 is the middle of the filter's travel, where the text shows a dash instead of a
    // frequency.
    chain->setParameter(EffectGroup::kFilterPair, EffectGroup::kFilterPosition, 0, 0.5);
    EXPECT_EQ(rig.ui->getValueText(kEffect, "filter_position", 0), " - ");
    chain->setParameter(EffectGroup::kFilterPair, EffectGroup::kFilterPosition, 0, 0.9);
    // The frequency is read back from the effect, so the test doesn't depend on the curve that
    // turns position 0.9 into hertz.
    const double f = chain->getParameter(EffectGroup::kFilterPair, 0);
    const std::string text = rig.ui->getValueText(kEffect, "filter_position", 0);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '>');
    // The full text is compared only from 1000 Hz up, where it is in kHz with one decimal: 2500
    // would read ">2.5 kHz". Below that, only the leading sign has been checked.
    if (f >= 1000) {
        char expected[32];
        std::snprintf(expected, sizeof expected, ">%.1f kHz", f / 1000);
        EXPECT_EQ(text, expected);
    }

    // Asked before the timecode fields are filled in below, since these are the texts of a deck
    // without vinyl control.
    EXPECT_EQ(rig.ui->getValueText(kVinylControl, "", 0), "");
    EXPECT_EQ(rig.ui->getValueText(kVinylControlQuality, "", 0), "-Enable VC-");
    d.timecodeKind = 4;
    d.tableDecoder = rig.app->createTableDecoder(44100);
    ASSERT_NE(d.tableDecoder, nullptr);
    d.timecodeActive = true;
    // The leading :: picks the constants of the global namespace. The kind supplies the "CVN" part
    // of the text, and the mode decides between REL for 1 and ABS for 0.
    d.setVinylValue(::kVinylKind, 4);
    d.setVinylValue(::kVinylMode, 1);
    EXPECT_EQ(rig.ui->getValueText(kVinylControl, "", 0), "CVN REL");
    d.setVinylValue(::kVinylMode, 0);
    EXPECT_EQ(rig.ui->getValueText(kVinylControl, "", 0), "CVN ABS");
    EXPECT_EQ(rig.ui->getValueText(kVinylControlCallibrate, "", 0), "Callibrate...");
    EXPECT_EQ(rig.ui->getValueText(kVinylControlSuperRelativeMode, "", 0),
              "Super Relative Mode Disabled");
    d.liveInput = true;
    EXPECT_EQ(rig.ui->getValueText(kLineInput, "", 0), "LINE IN");
}

TEST_F(ValueTexts, TagEditorPurchaseFormAndProgramValues) {
    ValueRig rig;
    const std::string mp3 = copyFor(rig, mp3_);
    CorvanePlayer& d = rig.load(0, mp3);
    // The tag editor is given the deck's own tag, so the rating changed through the deck further
    // down shows up in the editor's text.
    rig.app->tagEditorTag = d.getTag();
    expectTexts(rig, {
                         {"rating", kTagEditField, "POPM", "50%"},
                         {"year", kTagEditField, "TYER", "2011"},
                         {"comment", kTagEditField, "COMM", "a comment"},
                         {"key frame", kTagEditField, "TKEY", "8A"},
                         {"file name", kTagEditField, "FileNameOnly", "tone.mp3"},
                         {"path", kTagEditField, "PathOnly", getFolder(mp3).c_str()},
                         {"no hyperdrive", kHyperdrive, "", "Off"},
                         {"no recording", kRecordQuick, "recording", "Idle"},
                         {"start", kRecordQuick, "start", "Start recording..."},
                         {"search text", kSearchField, "house", "house"},
                         {"automix mode", kAutoPlayMode, "", "Basic"},
                         {"product", kValueProductName, "", "Corvane"},
                         {"no learn element", kHidLearn, "player", ""},
                     });
    // Taken from the program instead of being spelled out; the "size" specifier and the empty one
    // must both give this same text.
    const std::string status = rig.app->recordingStatusText();
    EXPECT_EQ(rig.ui->getValueText(kRecordQuick, "size", 0), status);
    EXPECT_EQ(rig.ui->getValueText(kRecordQuick, "", 0), status);

    // A rating of zero gets words of its own, not "0%".
    d.getTag()->setRating(0);
    EXPECT_EQ(rig.ui->getValueText(kTagEditField, "POPM", 0), "No Rating");

    // Milliseconds again: 2500 reads "+00:02.5", with a plus sign, while the untouched value above
    // read "Off".
    rig.app->hyperdrive = 2500;
    EXPECT_EQ(rig.ui->getValueText(kHyperdrive, "", 0), "+00:02.5");

    // The entry holds a name and a code joined by "++", and only the part before the separator is
    // shown. The loop checks that the specifier's case doesn't matter.
    rig.app->purchaseDetails[7] = "Belgium++BE";
    for (const char* spec : {"country", "Country", "COUNTRY"})
        EXPECT_EQ(rig.ui->getValueText(kPurchaseSongDetails, spec, 0), "Belgium") << spec;

    corvane::HIDObject element(nullptr, nullptr, "", false, false);
    // Players count from 0 inside the program and from 1 in the text, so 1 is shown as "2".
    element.player = 1;
    element.specifier = "pitch";
    rig.app->learnObject = &element;
    EXPECT_EQ(rig.ui->getValueText(kHidLearn, "player", 0), "2");
    EXPECT_EQ(rig.ui->getValueText(kHidLearn, "valuespecifier", 0), "pitch");
    // The kind takes precedence over the number: player is still 1, but the text becomes "Active".
    element.playerKind = corvane::kPlayerActive;
    EXPECT_EQ(rig.ui->getValueText(kHidLearn, "player", 0), "Active");
    // The program holds a plain pointer to a local object that is destroyed before the rig, so it
    // has to be cleared here.
    rig.app->learnObject = nullptr;

    // The running executable's own modification time, as date prints it.
    char exe[PATH_MAX] = {};
    // readlink adds no terminating zero. The array starts zeroed and one byte is held back, so the
    // path always ends properly.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string when = run(std::string("date -r '") + exe + "' '+%Y-%m-%d %H:%M'");
    // The substr drops the newline that date prints at the end.
    EXPECT_EQ(rig.ui->getValueText(46, "", 0), "v1.02 - " + when.substr(0, when.size() - 1));
}

TEST_F(ValueTexts, ActiveListTitleAndRows) {
    ValueRig rig;
    corvane::Corvane& app = *rig.app;
    ASSERT_TRUE(app.browserPanes && app.playlistEditing && app.library);
    const std::string house = rig.dir.file("Music/House/");
    // The folder is created on disk before the library is asked for it.
    ASSERT_EQ(0, system(("mkdir -p '" + house + "'").c_str()));
    corvane::BrowserListRows tree;
    tree.columns = {"Name", "Path"};
    corvane::BrowserPane& pane = app.browserPanes->panes[2];
    pane.tree = &tree;
    pane.shownFolder = app.library->getDirectory(house, false, false, false, 0);
    ASSERT_NE(pane.shownFolder.load(), nullptr);
    // The active list is the pane's folder tree, so the title is made of "Folders" and the last
    // part of the shown folder's path.
    app.playlistEditing->activeList = &tree;
    EXPECT_EQ(rig.ui->getValueText(kValuePlaylist, "active", 0), "Folders - House");

    // Rows of the active list: title - artist, neighbours by offset, and the selection
    // that a list without one gets.
    corvane::BrowserListRows list;
    // The texts of a row match these columns by position. The second row has neither artist nor
    // title, which makes its text fall back to the name.
    list.columns = {"Artist", "Title", "Name"};
    for (const auto& texts : std::vector<std::vector<std::string>>{
             {"A1", "T1", "n1"}, {"", "", "only name"}}) {
        auto row = std::make_unique<corvane::BrowserListItem>();
        row->texts = texts;
        list.rows.push_back(std::move(row));
    }
    app.playlistEditing->activeList = &list;
    const std::string base = rig.ui->SkinInterface::getValueText(kTrackInfo, "pl_active", 0);
    // With nothing selected the first question still returns the base text, but it leaves row 0
    // selected, as the assertion checks. The table below relies on that selection.
    EXPECT_EQ(rig.ui->getValueText(kTrackInfo, "pl_active", 0), base);
    ASSERT_EQ(list.selected, std::vector<int>{0});
    // The first row also shows that the specifier's case doesn't matter. Offsets count from the
    // selected row, and one that leads outside the list gives an empty text; the check after the
    // table does the same past the last row.
    expectTexts(rig, {
                         {"selected row", kTrackInfo, "PL_Active", "T1 - A1"},
                         {"next row: its name", kTrackInfo, "pl_active+1", "only name"},
                         {"before the first row", kTrackInfo, "pl_active-1", ""},
                         {"artist of the row", kTrackInfoArtist, "pl_active", "A1"},
                         {"title of the row", kTrackInfoTitle, "pl_active", "T1"},
                     });
    list.selected = {1};
    EXPECT_EQ(rig.ui->getValueText(kTrackInfo, "pl_active+1", 0), "");

    // The folder list's selected name: pane 2's, else pane 0's, else the base text.
    auto row = std::make_unique<corvane::BrowserListItem>();
    row->texts = {"House", house};
    tree.rows.push_back(std::move(row));
    tree.selected = {0};
    EXPECT_EQ(rig.ui->getValueText(kTrackInfoTitle, "pl_folder", 2), "House");
    EXPECT_EQ(rig.ui->getValueText(kTrackInfoTitle, "pl_folder", 1),
              rig.ui->SkinInterface::getValueText(kTrackInfoTitle, "pl_folder", 1));
    // The list and the tree are locals and are destroyed before the rig. Both pointers are cleared
    // so that the rig's own teardown doesn't meet them.
    app.playlistEditing->activeList = nullptr;
    pane.tree = nullptr;
}

TEST_F(ValueTexts, SamplerSlotTextsAskTheLibraryOncePerFile) {
    ValueRig rig;
    SamplerBank& bank = *rig.app->sampler;
    EXPECT_EQ(rig.ui->getValueText(kSamplerText, "title", 2), "");  // an empty slot
    bank.loadSample(copyFor(rig, mp3_), 2);
    ASSERT_NE(bank.getSlotPlayer(2), nullptr);
    // A slot left without a tag by its load (the owner could not read one then): the first
    // text asks the library.
    bank.setSlotTag(2, nullptr);
    // The title row is the one that makes the library read the file; the rows after it can use the
    // tag this left in the slot. An empty or unknown specifier gives an empty text, not the base
    // one.
    expectTexts(rig, {
                         {"title", kSamplerText, "title", "Tone Title", 2},
                         {"artist", kSamplerText, "artist", "Tone Artist", 2},
                         {"track", kSamplerText, "trackinfo", "Tone Artist - Tone Title", 2},
                         {"bpm", kSamplerText, "bpm", "95.50", 2},
                         {"no specifier", kSamplerText, "", "", 2},
                         {"unknown specifier", kSamplerText, "genre", "", 2},
                     });
    // Shows that the answer was stored in the slot and not just used for the text.
    EXPECT_NE(bank.getSlot(2).tag, nullptr);
    // The same file is not asked for again, whatever became of its tag.
    bank.setSlotTag(2, nullptr);
    // An empty title and a tag that is still null together prove that no second question was
    // asked: the file is remembered apart from its tag.
    EXPECT_EQ(rig.ui->getValueText(kSamplerText, "title", 2), "");
    EXPECT_EQ(bank.getSlot(2).tag, nullptr);
}

TEST_F(ValueTexts, WordsOfDeckAndProgramSettings) {
    ValueRig rig;
    CorvanePlayer& d = rig.deck(1);
    corvane::Corvane& app = *rig.app;
    d.jogMode = 2;
    d.setCrossfaderAssign(2);
    d.modulator.shape = 1;
    d.modulator.specifier = "eq_low";
    // The text drops the extension, leaving "ripple".
    d.videoEffectName = "ripple.ps";
    d.calibrating = true;
    d.superRelative = true;
    // 1250 ms is exactly 1.25 s, halfway between two one-decimal texts, and the expected one is
    // the even "1.2".
    d.brakeRamp = 1250;
    app.automixMode = 3;
    // This is 12.5%, again a half, but here the expected text goes up to "13%". Rounding to even
    // would give 12, so the two values can't share one way of rounding.
    app.automixStartPosition = 0.125;
    app.videoTransitionName = "";
    // This word stands for an overlay that was cleared on purpose, so its text is empty; a
    // videoText that is itself empty behaves differently further down.
    app.videoText = "xclearx";
    app.smartListLines = {"Genre is House"};
    app.smartListLine = 0;
    // The parts are kept apart from the lines: "currentline" reads the line at smartListLine,
    // while "c" reads the third part. "House" and "Techno" differ so that a mix-up would show.
    app.smartListParts = {"Genre", "is", "Techno"};
    app.shoutcastType = 1;
    app.shoutcastBitrate = 192;
    app.shoutcastMount = "/live";
    // Automix reads "Off" although its mode is "Fully Automatic": the mode and the running state
    // are separate values.
    expectTexts(rig, {
                         {"jog mode", kDiscMode, "", "browse", 1},
                         {"crossfader side", kCrossfaderSelection, "", "Right", 1},
                         {"LFO shape", kLfoShape, "", "Triangle", 1},
                         {"LFO specifier", kLfoControlValueSpecifier, "", "eq_low", 1},
                         {"video effect", kVideoEffect, "", "ripple", 1},
                         {"no video effect", kVideoEffect, "", "None", 0},
                         {"calibrating", kVinylControlCallibrate, "", "Callibrating...", 1},
                         {"super relative", kVinylControlSuperRelativeMode, "",
                          "Super Relative Mode Enabled", 1},
                         {"brake seconds", kPitchBrakeSpeed, "", "1.2", 1},
                         {"automix mode", kAutoPlayMode, "", "Fully Automatic"},
                         {"automix start", kAutoPlayStartPosition, "", "13%"},
                         {"transition", kVideoTransition, "", "Default"},
                         {"cleared overlay", kVideoTextOverlay, "", ""},
                         {"smart-list line", kSplEditor, "currentline", "Genre is House"},
                         {"smart-list part", kSplEditor, "c", "Techno"},
                         {"stream type", kShoutcast, "type", "Icecast"},
                         {"stream bitrate", kShoutcast, "bitrate", "192 kbps"},
                         {"stream mount", kShoutcast, "mount", "/live"},
                         {"not connected", kShoutcast, "connect", "Connect"},
                         {"automix off", kValueAutoAdvance, "", "Off"},
                     });
    const char* sources[] = {"Default", "Slide Show", "Webcam", "Visuals"};
    for (int mode = 0; mode < 4; ++mode) {
        app.videoSourceMode = mode;
        EXPECT_EQ(rig.ui->getValueText(kVideoSource, "", 2), sources[mode]) << mode;
    }
    // One past the last named source, so the base text has to answer.
    app.videoSourceMode = 4;
    EXPECT_EQ(rig.ui->getValueText(kVideoSource, "", 2),
              rig.ui->SkinInterface::getValueText(kVideoSource, "", 2));
    // The list has a single line, so index 1 is past its end and the base text answers.
    app.smartListLine = 1;
    EXPECT_EQ(rig.ui->getValueText(kSplEditor, "currentline", 0),
              rig.ui->SkinInterface::getValueText(kSplEditor, "currentline", 0));
    // With no text of its own, the overlay value falls back to the last one shown.
    app.videoText = "";
    app.videoTextLast = "last night";
    EXPECT_EQ(rig.ui->getValueText(kVideoTextOverlay, "", 0), "last night");
    // Plug-in slots without a plug-in, and the audio load.
    expectTexts(rig, {
                         {"no plug-in name", kEffectVstName, "0", "", 1},
                         {"no master plug-in preset", kEffectVstPreset, "1MAIN", "", 1},
                         {"short parameter specifier", kEffectVst, "00", "", 1},
                         {"audio load", kCpuUsage, "", "00%", 1},
                     });
    // Without a slot number the base text answers, whereas a numbered slot with no plug-in gives
    // an empty text.
    EXPECT_EQ(rig.ui->getValueText(kEffectVstName, "", 1),
              rig.ui->SkinInterface::getValueText(kEffectVstName, "", 1));
    // A mode that has no word of its own, again left to the base text.
    d.jogMode = 7;
    EXPECT_EQ(rig.ui->getValueText(kDiscMode, "", 1),
              rig.ui->SkinInterface::getValueText(kDiscMode, "", 1));
}
