// Writing config.xml: every setting in a fixed order and line layout (some elements share
// a line), built in memory and put in place whole, so a crash or a full disk during the
// write leaves the previous file.
#include "app/ConfigText.h"
#include "app/BrowserListHookup.h"
#include "app/Corvane.h"
#include "browser/PlaylistColumns.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/System.h"
#include "engine/deck/CorvanePlayer.h"
#include "platform/shell/XdgDirs.h"

namespace corvane {

namespace {

// Collects the elements in out, so the order of the calls is the order in the file. Passing false
// for lineBreak leaves the next element on the same line, which makes no difference to the reader.
class ConfigWriter {
public:
    // An element whose value is written as it is (numbers, words, embedded records).
    void raw(const std::string& tag, const std::string& value, bool lineBreak = true) {
        out += "<" + tag + ">" + value + "</" + tag + ">";
        if (lineBreak) out += "\n";
    }
    // For strings that can hold any character: escaping keeps a '<' in a folder name from opening
    // or closing an element. A value that already holds elements must go through raw, or its tags
    // would become plain text.
    void text(const std::string& tag, const std::string& value, bool lineBreak = true) {
        raw(tag, escapeConfigText(value), lineBreak);
    }
    void boolean(const std::string& tag, bool value, bool lineBreak = true) {
        raw(tag, boolToText(value), lineBreak);
    }
    void integer(const std::string& tag, int value, bool lineBreak = true) {
        raw(tag, intToText(value), lineBreak);
    }
    void number(const std::string& tag, double value) { raw(tag, doubleToText(value)); }
    // The decimals come before the value; swapped arguments would still compile, since int and
    // double convert into each other.
    void fixed(const std::string& tag, int decimals, double value) {
        raw(tag, doubleToTextFixed(decimals, value));
    }

    std::string out;
};

// Null for a value without a word. Callers must test for it: some then write the number, others
// leave the element out.
const char* wordFor(int value, std::initializer_list<std::pair<int, const char*>> words) {
    for (const auto& w : words)
        if (w.first == value) return w.second;
    return nullptr;
}

std::string channels(const std::array<int, 2>& pair) {
    return intToText(pair[0]) + "/" + intToText(pair[1]);
}

// A deck that exists answers for itself; the stored record counts only for a deck that is not
// there. Only a copy is filled, so c.stored can hold older values than the file.
DeckTimecodeSettings deckTimecode(Corvane& c, int n) {
    DeckTimecodeSettings s = c.stored.deckTimecode[n];
    if (CorvanePlayer* d = c.players[n]) {
        s.kind = d->timecodeKind;
        s.relativeMode = d->relativeMode;
        s.superRelative = d->superRelative;
        s.gain = static_cast<float>(d->timecodeGain);
        s.leadIn = static_cast<float>(d->timecodeLeadIn);
        s.pitchVariance = static_cast<float>(d->pitchVariance);
        s.generation = d->recordGeneration;
    }
    return s;
}

}  // namespace

// Only gathers and returns the text; saveConfig puts it on disk. Several values come from live
// objects (decks, browser lists, skin hooks), so it has to run before those are taken down. The
// destructor of Corvane saves before destroyDecks and before it resets the browser lists.
std::string buildConfigText(Corvane& c) {
    ConfigWriter w;
    StoredSettings& st = c.stored;
    w.out = "<CORVANECONFIG>\n";
    w.boolean("USEEXTERNALMIXER", c.useExternalMixer);

    // Suffixes count from 0: the first deck writes INPUTDEVICE0, the second INPUTDEVICE1. The deck
    // count must not pass the four entries of stored.deckTimecode.
    for (int n = 0; n < CorvaneCore::kDeckCount; ++n) {
        const std::string i = intToText(n);
        const DeckTimecodeSettings t = deckTimecode(c, n);
        w.text("INPUTDEVICE" + i, c.inputDeviceNames[n]);
        w.text("OUTPUTDEVICE" + i, c.outputDeviceNames[n]);
        w.raw("INPUTCHANNELS" + i, channels(c.inputChannels[n]));
        w.raw("OUTPUTCHANNELS" + i, channels(c.outputChannels[n]));
        w.integer("DEFAULTVINYL" + i, t.kind);
        w.boolean("VC_RELATIVEMODE" + i, t.relativeMode);
        w.number("VC_GAIN" + i, t.gain);
        w.number("VC_LEADIN" + i, t.leadIn);
        w.number("VC_PITCHVARIANCE" + i, t.pitchVariance);
        // These two open the next line.
        w.boolean("VC_SUPERRELATIVE" + i, t.superRelative, false);
        w.integer("MP_GENERATION" + i, t.generation, false);
    }

    // Any value other than 0 and 2 is written as switchtorelativemode. The line is still open
    // here: the last deck's two elements, this one and VC_MINSENSITIVITY share it.
    w.raw("VC_LOOPBEHAVIOR",
          c.vcLoopBehavior == 2   ? "exitvinylcontrol"
          : c.vcLoopBehavior == 0 ? "stayincurrentmode"
                                  : "switchtorelativemode",
          false);
    w.fixed("VC_MINSENSITIVITY", 1, c.vcMinSensitivity);
    w.fixed("VC_LATENCY", 1, c.vcLatency);
    w.fixed("VC_MP_BUFFERSIZE", 0, c.vcMpBufferSize);
    w.fixed("VC_MP_THRESHOLD", 2, c.vcMpThreshold);
    w.fixed("VC_MP_CUTOFF", 2, c.vcMpCutoff);
    w.boolean("VC_TRACKSELECTIONAREA", c.vcTrackSelectionArea);
    w.boolean("VC_CORRECTPITCHONDISABLE", c.vcCorrectPitchOnDisable);
    w.integer("VC_SMOOTHINGMODE", c.vcSmoothingMode);

    for (int p = 0; p < 4; ++p) {
        const std::string i = intToText(p);
        const BrowserPaneSettings pane = c.paneSettings(p);
        // Column widths are records of the list objects, kept verbatim.
        if (!pane.fileListWidths.empty()) w.raw("LBFILES" + i, pane.fileListWidths);
        w.text("LBSORTORDER" + i, pane.sortOrder);
        if (!pane.playlistListWidths.empty()) w.raw("LBPL" + i, pane.playlistListWidths);
        w.text("CURRENTFOLDER" + i, pane.currentFolder);
        w.text("CURRENTPLAYLIST" + i, pane.currentPlaylist);
    }

    // The newest four history entries, the newest as index 4, so that reading them back in
    // index order restores them oldest first.
    const std::vector<std::string> history = c.folderHistory();
    // Signed, because count - k has to go below zero to end the loop on a short history. With six
    // entries, k = 1 writes history[5] as FOLDERHISTORY4 and k = 4 writes history[2] as
    // FOLDERHISTORY1; with two entries only the indices 4 and 3 are written.
    const int count = static_cast<int>(history.size());
    for (int k = 1; k <= 4 && count - k >= 0; ++k)
        w.text("FOLDERHISTORY" + intToText(5 - k), history[count - k]);

    // Each path is escaped alone and the finished FOLDER elements go out through raw; escaping the
    // joined string would turn the tags into text as well. With no favourites the element is
    // written empty.
    std::string favourites;
    for (const std::string& f : c.favoriteFolders())
        favourites += "<FOLDER>" + escapeConfigText(f) + "</FOLDER>";
    w.raw("FAVORITEFOLDERS", favourites);

    // How far the playlist font stands from the skin's size now (the wheel zooms it).
    w.number("PLAYLISTFONTSIZEINC",
             c.browserLists && c.browserLists->playlistFont ? c.browserLists->playlistFontSteps()
                                                            : c.playlistFontSizeInc);
    // A value without a word is kept as a number here. The thread priority, match mode, EQ type
    // and automix mode below leave their element out instead.
    if (const char* word =
            wordFor(c.plFileDoubleClickAction,
                    {{0, "load"}, {1, "addtoplaylist"}, {2, "donothing"}, {3, "preview"}}))
        w.raw("PLFILEDOUBLECLICKACTION", word);
    else
        w.integer("PLFILEDOUBLECLICKACTION", c.plFileDoubleClickAction);
    w.boolean("WARNWHENLOADINGTRACK", c.warnWhenLoadingTrack);
    w.boolean("COLUMNMODE", c.columnMode);
    w.boolean("SIDEPICTUREMODE", c.sidePictureMode);
    w.boolean("FOLDEROPENCLOSEMODE", c.folderOpenCloseMode);
    w.boolean("READLENGTHWHILEBROWSING", c.readLengthWhileBrowsing);
    w.boolean("SEARCHWHILETYPING", c.searchWhileTyping);
    if (const char* word = wordFor(st.tagCacheThreadPriority,
                                   {{0, "normal"}, {1, "high"}, {-1, "low"}, {-15, "idle"}}))
        w.raw("TAGCACHETHREADPRIORITY", word);
    w.boolean("SHOWTOOLTIPS", c.showTooltips);
    w.boolean("AUTOMATCHBPM", c.autoMatchBpm);
    // The number beside each word decides, not its place: 3 is syncmode, and a 2 writes no
    // element.
    if (const char* word =
            wordFor(c.defaultMatchMode, {{0, "single"}, {1, "syncbeats"}, {3, "syncmode"}}))
        w.raw("DEFAULTMATCHMODE", word);
    w.boolean("CUEPREFX", c.cuePreFx);
    w.boolean("TEMPOCONTROL_ENABLEONSTARTUP", c.tempoControlEnableOnStartup);
    w.boolean("TEMPOCONTROL_DYNAMICQUALITY", c.tempoControlDynamicQuality);
    w.boolean("LOOPSETSTART", c.loopSetStart);
    // Everything but 1 and 2 is written as no, so this element is always present.
    w.raw("STREAMINGMODE", c.streamingMode == 2 ? "smart" : c.streamingMode == 1 ? "yes" : "no");
    w.boolean("ACCURATEMP3TIME", c.accurateMp3Time);
    if (const char* word =
            wordFor(c.eqType, {{0, "shelving"}, {1, "passing"}, {2, "fullspectrum"}}))
        w.raw("EQTYPE", word);
    if (const char* word =
            wordFor(c.automixMode,
                    {{0, "basic"}, {2, "beatmatching"}, {3, "fullyautomatic"}, {1, "onedeck"}}))
        w.raw("AUTOMIXMODE", word);
    w.boolean("AUTOMIXREPEAT", c.automixRepeat);
    w.number("AUTOMIXSTARTPOSITION", c.automixStartPosition);
    w.boolean("MSNSTATUSUPDATES", c.msnStatusUpdates);
    w.boolean("DISABLECROSSFADER", c.crossfaderDisabled);
    w.boolean("VIDEOCROSSFADERAUTO", c.videoCrossfaderAuto);
    w.boolean("LOADFIRSTCUEPOINTONLOAD", c.loadFirstCuePointOnLoad);
    w.boolean("HOTCUES", c.hotCues);
    w.boolean("REPLAYGAIN", c.useReplayGain);
    w.raw("REPLAYGAIN_PREAMP", roundDoubleToText(c.replayGainPreamp));
    w.integer("BUFFERSIZE", c.bufferSize);
    w.integer("PREFEREDSAMPLERATE", static_cast<int>(c.preferredSampleRate));
    w.boolean("PREFERSHAREDMODE", c.preferSharedMode);
    w.integer("SOUNDQUALITY", c.soundQuality);
    w.boolean("CHANGEVOLUMEWITHPITCH", c.changeVolumeWithPitch);
    w.text("SKIN", c.skinName);
    w.fixed("SKINRESIZE", 3, c.skinZoom);
    w.boolean("FASTERGRAPHICS", st.fasterGraphics);
    w.boolean("HIGHQUALITYSKINRESIZE", st.highQualitySkinResize);
    w.boolean("WAVEFORMCOLORED", c.waveformColored, false);
    w.boolean("WAVEFORMOVERVIEWCOLORED", c.waveformOverviewColored);

    w.boolean("DELETEFROMWAITLISTONLOAD", c.deleteFromWaitlistOnLoad);
    w.boolean("WRITETAGS", c.writeTags);
    w.boolean("OVERWRITEREADONLYFILES", c.overwriteReadOnlyFiles);
    w.integer("CROSSFADERTYPE", c.crossfaderCurve);
    w.fixed("CROSSFADERSPEED", 2, c.crossfaderSpeed);
    w.fixed("CROSSFADERCURVE", 4, c.crossfaderShape);
    w.integer("BPMDETECTIONMINACCURACY", c.bpmDetectionMinAccuracy);

    // Both branches leave the line open for VARIABLES, so the layout is the same with a word or a
    // number.
    if (const char* word =
            wordFor(c.cueMode, {{0, "Corvane"}, {1, "CDJ"}, {2, "LUMO_A"}, {3, "LUMO_B"}}))
        w.raw("CUEMODE", word, false);
    else
        w.integer("CUEMODE", c.cueMode, false);
    // The skin owns its variables once it is loaded.
    w.raw("VARIABLES", c.skinHooks.saveVariables ? c.skinHooks.saveVariables() : st.skinVariables);
    // Chosen like the variables: the skin's answer when its hook is set, else the stored text.
    // Both are embedded records, and the reader takes such a value whole without looking for
    // settings inside it.
    w.raw("SKINTABORDER", c.skinHooks.saveState ? c.skinHooks.saveState() : st.skinTabOrder);

    // The element repeats, once per controller, and ConfigElements::all gives the records back in
    // this order. The strings inside are escaped one by one while the tags around them stay tags.
    // The reader does not search a value for settings, so DEVICENAME and its neighbours are not
    // taken for top-level elements.
    for (const DeviceConfig& d : st.deviceConfigs)
        w.raw("HIDCONFIG4", "<DEVICENAME>" + escapeConfigText(d.deviceName) + "</DEVICENAME>" +
                                "<DEVICENUMBER>" + escapeConfigText(d.deviceNumber) +
                                "</DEVICENUMBER><PLAYEROFFSET>" + intToText(d.playerOffset) +
                                "</PLAYEROFFSET><CONFIGNAME>" + escapeConfigText(d.configName) +
                                "</CONFIGNAME>");

    w.boolean("HIDJOGBACKSPINDETECTION", c.hidJogBackspinDetection);
    w.boolean("HIDJOGFORWARDSPINDETECTION", c.hidJogForwardSpinDetection);
    w.boolean("HIDRELATIVEPITCHSLIDER", c.hidRelativePitchSlider);
    w.number("HIDJOGWHEELSCRATCHSENSITIVITY", c.hidJogWheelScratchSensitivity);
    w.number("HIDJOGWHEELBENDSENSITIVITY", c.hidJogWheelBendSensitivity);
    w.integer("HIDSEEKMODE", c.hidSeekMode);
    w.boolean("LOADSAMPLESETONSTARTUP", c.loadSampleSetOnStartup, false);
    w.text("SAMPLESET", c.sampleSetName);

    w.text("SLIDESHOWFOLDER", c.slideShowFolder);
    w.fixed("SLIDESHOWTIME", 1, c.slideShowTime);
    w.text("WEBCAMSOURCE", c.webcamSource);
    w.raw("VIDEOTEXTFONT", c.videoTextFont);
    // An empty videoText falls back to videoTextLast, so clearing the current text does not wipe
    // the remembered one from the file.
    w.text("VIDEOTEXTLAST", c.videoText.empty() ? c.videoTextLast : c.videoText);
    w.boolean("VIDEOTRACKOVERLAY", c.videoTrackOverlay);
    w.raw("VIDEOTRACKFONT", c.videoTrackFont);
    w.text("COPIEDSONGS", c.copiedSongs);
    w.text("PURCHASE_OUTPUTDIR", c.purchaseOutputFolder);
    // No default host: written only once the user has set one.
    if (!c.vinylPluginServer.empty()) w.text("VINYLPLUGINSERVER", c.vinylPluginServer);
    w.raw("BACKGROUNDWORKERTASKS", st.backgroundWorkerTasks);

    w.text("SHOUTCASTSERVER", c.shoutcastServer);
    w.text("SHOUTCASTSERVERPORT", c.shoutcastServerPort);
    w.text("SHOUTCASTDESCRIPTION", c.shoutcastDescription);
    w.text("SHOUTCASTMOUNT", c.shoutcastMount);
    w.integer("SHOUTCASTTYPE", c.shoutcastType);
    w.integer("SHOUTCASTBITRATE", c.shoutcastBitrate);
    w.text("RECPREVFORMAT", c.recPrevFormat);
    w.text("RECPREVFOLDER", c.recPrevFolder);
    w.integer("RECORDERMP3BITRATE", c.recorderMp3Bitrate);
    w.integer("RECORDERMP4BITRATE", c.recorderMp4Bitrate);
    w.raw("RECORDEROGGQUALITY", roundFloatToText(c.recorderOggQuality));
    w.integer("RECORDERSAMPLERATE", c.recorderSampleRate);
    w.text("VSTFOLDER", c.vstFolder);
    // The remote-control listener's port, interface, allowed clients and whether they
    // may give commands that touch files or start programs.
    w.text("REMOTEPORT", c.remotePort);
    w.text("REMOTEINTERFACE", c.remoteInterface);
    w.text("REMOTEALLOWEDCLIENTS", c.remoteAllowedClients);
    w.boolean("REMOTEALLOWFILECOMMANDS", c.remoteAllowFileCommands);
    // The table drives this loop: a new row in kOnlineServiceKeys gets its element here without
    // further change, and empty values are written too. key.field is a pointer to a member that
    // picks the string inside c.onlineServices.
    for (const OnlineServiceKey& key : kOnlineServiceKeys) w.text(key.tag, c.onlineServices.*key.field);
    w.out += "</CORVANECONFIG>\n";
    return w.out;
}

// The settings and the columns go into separate files, and a failure of the first does not stop
// the second. Failures are only logged; the caller is not told.
void Corvane::saveConfig() {
    const std::string text = buildConfigText(*this);
    if (!writeFileAtomic(configPath(), text))
        log("The settings could not be saved to " + configPath() +
            "; the previous settings file stays");
    if (!writePlaylistColumns(playlistColumns, userDataFolder()))
        log("The browser's columns could not be saved; the previous column file stays");
}

// Returns six pairs of description and pattern joined by '|', with the entry that contains
// recPrevFormat moved to the front. The search is case-sensitive and matches any part of an entry:
// "*.flac" finds the fifth pair, while a text found nowhere leaves the order as listed.
std::string Corvane::getRecordFileFilter() const {
    std::vector<std::string> entries = {"MP3 Files (*.mp3)|*.mp3",    "WAV Files (*.wav)|*.wav",
                                        "AIFF Files (*.aiff)|*.aiff", "Ogg Files (*.ogg)|*.ogg",
                                        "FLAC Files (*.flac)|*.flac", "MP4 Files (*.mp4)|*.mp4"};
    if (!recPrevFormat.empty())
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].find(recPrevFormat) != std::string::npos) {
                // Only two places change: with FLAC at the front, MP3 moves to fifth and the rest
                // stay put.
                std::swap(entries[0], entries[i]);
                // A text such as "Files" occurs in every entry; without the stop, later swaps
                // would push the first match off the front again.
                break;
            }
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) out += (i ? "|" : "") + entries[i];
    return out;
}

// The directory tests run at each call, so a folder that has been removed or unmounted since it
// was chosen falls through to the next choice. The home folder, as the last resort, is returned
// unchecked.
std::string Corvane::recordFolder() const {
    if (!recPrevFolder.empty() && isDirectory(recPrevFolder)) return recPrevFolder;
    const std::string music = getMusicFolder();
    if (!music.empty() && isDirectory(music)) return music;
    return getHomeFolder();
}

}  // namespace corvane
