// Reading config.xml, with the read rule of each setting: "with default" (a missing or
// empty element gives the default), "plain" (missing gives empty) and "when present" (only
// a non-empty value changes the setting). Credentials found in older files move to
// protected storage.
#include "app/ConfigText.h"
#include "app/Corvane.h"
#include "audio_io/devices/DeviceNames.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "engine/deck/CorvanePlayer.h"

namespace corvane {

// Turns the settings file into the program's settings and moves credentials found there to the
// secret store. loadConfig is the entry: it chooses the store, loads the credentials kept in it,
// then gives the file's text to applyConfigText, which passes one ConfigReader through the group
// readers. That order matters, because importCredentials lays the file's values over the loaded
// ones and storeCredentials writes the merged set back. On a first run there is no file, so the
// readers do not run and the settings keep the values they had. The element names below serve both
// the file and the stored text.
const char* const kPurchaseElements[kPurchaseDetailCount] = {"PURCHASE_FIRSTNAME",
                                                             "PURCHASE_LASTNAME",
                                                             "PURCHASE_ADDRESS1",
                                                             "PURCHASE_ADDRESS2",
                                                             "PURCHASE_CITY",
                                                             "PURCHASE_STATE",
                                                             "PURCHASE_ZIPCODE",
                                                             "PURCHASE_COUNTRY",
                                                             "PURCHASE_PHONENUMBER",
                                                             "PURCHASE_EMAIL",
                                                             "PURCHASE_CREDITCARDNUMBER",
                                                             "PURCHASE_CREDITEXPIREMONTH",
                                                             "PURCHASE_CREDITEXPIREYEAR"};

namespace {

// Names of the credentials in protected storage.
constexpr const char* kPasswordSecret = "Corvane broadcast password";
// Holds the text made by purchaseDetailsText, which loadStoredCredentials takes apart again by
// element name.
constexpr const char* kPurchaseSecret = "Corvane purchase details";
// Kept apart from the readable details: storeCredentials overwrites or removes the entry above,
// and loadStoredCredentials parses that entry as elements, which scrambled text is not.
constexpr const char* kScrambledPurchaseSecret = "Corvane scrambled purchase details";

// Gives the read rules of the settings over one parsed text. Callers write element names in
// capitals and the methods lower them before the lookup; code that goes to the member e directly
// must pass lower case itself.
class ConfigReader {
public:
    explicit ConfigReader(const std::string& text) : e(text) {}

    std::string withDefault(const std::string& tag, const std::string& def) const {
        return e.withDefault(toLowerCase(tag), def);
    }
    std::string plain(const std::string& tag) const { return e.plain(toLowerCase(tag)); }
    // The text settings: values were escaped when written.
    std::string textWithDefault(const std::string& tag, const std::string& def) const {
        // The default is unescaped along with a value from the file, so a default that contains an
        // escape sequence would be changed too.
        return unescapeConfigText(withDefault(tag, def));
    }
    std::string textPlain(const std::string& tag) const { return unescapeConfigText(plain(tag)); }
    // Returns false and leaves value untouched for a missing or empty element, so the caller's
    // earlier setting survives. The emptiness test looks at the raw text, before unescaping.
    bool textWhenPresent(const std::string& tag, std::string& value) const {
        std::string v = plain(tag);
        if (v.empty()) return false;
        value = unescapeConfigText(v);
        return true;
    }

    // Unlike textWhenPresent, this writes value each time: without an element in the file, the
    // default replaces what the setting held before. integer and number behave the same way.
    void boolean(const std::string& tag, const char* def, bool& value) const {
        value = parseBool(withDefault(tag, def));
    }
    void integer(const std::string& tag, const char* def, int& value) const {
        value = parseInt(withDefault(tag, def));
    }
    void number(const std::string& tag, const char* def, double& value) const {
        value = parseDouble(withDefault(tag, def));
    }
    // An enumeration word (exact, letter case included); an unknown word leaves value.
    void word(const std::string& tag, const char* def,
              std::initializer_list<std::pair<const char*, int>> words, int& value) const {
        // The default takes part in the comparison as well. A default that matches no word
        // therefore leaves value as the caller set it, which VC_LOOPBEHAVIOR relies on.
        const std::string v = withDefault(tag, def);
        for (const auto& w : words)
            if (v == w.first) {
                value = w.second;
                return;
            }
    }

    // Not const, because importCredentials adds the unscrambled elements to it while reading.
    ConfigElements e;
};

// Needs exactly two pieces: "3/4" gives {3, 4}, while "3" or "1/2/3" leaves the pair as it was.
void readChannels(const ConfigReader& r, const std::string& tag, std::array<int, 2>& pair) {
    const std::string v = r.plain(tag);
    if (v.empty()) return;
    TextList pieces = splitString(v, "/");
    if (pieces.size() != 2) return;
    pair = {parseInt(pieces[0]), parseInt(pieces[1])};
}

// Reads the settings of deck n, whose number is the suffix of each element name, as in
// INPUTDEVICE0. It works on decks without a player too: their values stay in the stored settings.
void readDeckGroup(Corvane& c, const ConfigReader& r, int n) {
    const std::string i = intToText(n);
    c.inputDeviceNames[n] = mapImportedDeviceName(r.textPlain("INPUTDEVICE" + i));
    c.outputDeviceNames[n] = mapImportedDeviceName(r.textPlain("OUTPUTDEVICE" + i));
    readChannels(r, "INPUTCHANNELS" + i, c.inputChannels[n]);
    readChannels(r, "OUTPUTCHANNELS" + i, c.outputChannels[n]);

    // Three sources are laid over each other, the later one winning: the stored settings, the
    // player's present values when the deck has a player, and last the non-empty elements of the
    // file. A file without DEFAULTVINYL1 thus leaves deck 1 on the timecode kind its player has
    // now.
    DeckTimecodeSettings t = c.stored.deckTimecode[n];
    if (CorvanePlayer* d = c.players[n]) {
        t.kind = d->timecodeKind;
        t.relativeMode = d->relativeMode;
        t.superRelative = d->superRelative;
    }
    std::string v = r.plain("DEFAULTVINYL" + i);
    if (!v.empty()) t.kind = parseInt(v);
    v = r.plain("VC_RELATIVEMODE" + i);
    if (!v.empty()) t.relativeMode = parseBool(v);
    v = r.plain("VC_SUPERRELATIVE" + i);
    if (!v.empty()) t.superRelative = parseBool(v);
    // The decoder keeps these in single precision.
    t.pitchVariance =
        static_cast<float>(parseDouble(r.withDefault("VC_PITCHVARIANCE" + i, "0.0003")));
    t.gain = static_cast<float>(parseDouble(r.withDefault("VC_GAIN" + i, "1")));
    t.leadIn = static_cast<float>(parseDouble(r.withDefault("VC_LEADIN" + i, "2000")));
    t.generation = parseInt(r.withDefault("MP_GENERATION" + i, "4"));

    // The merged settings go to both places, so the stored copy and the player agree after a read.
    c.stored.deckTimecode[n] = t;
    if (CorvanePlayer* d = c.players[n]) {
        d->timecodeKind = t.kind;
        d->relativeMode = t.relativeMode;
        d->superRelative = t.superRelative;
        d->pitchVariance = t.pitchVariance;
        d->timecodeGain = t.gain;
        d->timecodeLeadIn = t.leadIn;
        d->recordGeneration = t.generation;
    }
}

void readBrowser(Corvane& c, const ConfigReader& r) {
    StoredSettings& st = c.stored;
    for (int p = 0; p < 4; ++p) {
        const std::string i = intToText(p);
        // Starts from the pane's present settings, so the folder and playlist stay when the file
        // has no value for them, and any field not read here passes through setPaneSettings
        // unchanged.
        BrowserPaneSettings pane = c.paneSettings(p);
        // The column widths are taken raw, without unescaping, unlike the sort order below.
        pane.fileListWidths = r.plain("LBFILES" + i);
        pane.playlistListWidths = r.plain("LBPL" + i);
        pane.sortOrder = r.textWithDefault("LBSORTORDER" + i, "TPE1");
        // A search saved by an older version is no folder to start in: the music
        // folder stands instead.
        std::string folder;
        if (r.textWhenPresent("CURRENTFOLDER" + i, folder) && !folder.empty() &&
            !startsWithLiteral(folder, "search:"))
            pane.currentFolder = folder;
        // Restored too: the command line may still replace pane 0's list.
        r.textWhenPresent("CURRENTPLAYLIST" + i, pane.currentPlaylist);
        c.setPaneSettings(p, pane);
    }
    std::vector<std::string> history;
    // Empty entries are skipped and the rest close up in order: with only FOLDERHISTORY0 and
    // FOLDERHISTORY2 filled, the history has two folders.
    for (int n = 0; n <= 9; ++n) {
        std::string folder;
        if (r.textWhenPresent("FOLDERHISTORY" + intToText(n), folder)) history.push_back(folder);
    }
    c.setFolderHistory(history);
    std::vector<std::string> favouriteFolders;
    const std::string favourites = r.plain("FAVORITEFOLDERS");
    // The search runs on the lowered copy, but the text is cut from the original, so folder names
    // keep their letter case. Both strings share the same offsets.
    const std::string lowered = toLowerCase(favourites);
    size_t offset = 0;
    for (;;) {
        size_t end = offset;
        const std::string folder =
            findTagValueInLowered(favourites, lowered, "folder", offset, end);
        if (folder.empty()) break;  // an empty FOLDER element ends the list
        favouriteFolders.push_back(unescapeConfigText(folder));
        // Moves the search past the element just read. Without this step the loop would find the
        // same folder again and never end.
        offset = end;
    }
    c.setFavoriteFolders(favouriteFolders);

    r.number("PLAYLISTFONTSIZEINC", "0", c.playlistFontSizeInc);
    // Accepts a number or a word. The number is parsed first and word() then replaces it when the
    // text is one of the four words: "preview" ends as 3 by the table, while "2" matches no word
    // and stays 2. With no element the earlier action is kept.
    const std::string action = r.withDefault("PLFILEDOUBLECLICKACTION", "");
    if (!action.empty()) {
        c.plFileDoubleClickAction = parseInt(action);
        r.word("PLFILEDOUBLECLICKACTION", "",
               {{"load", 0}, {"addtoplaylist", 1}, {"donothing", 2}, {"preview", 3}},
               c.plFileDoubleClickAction);
    }
    r.boolean("COLUMNMODE", "yes", c.columnMode);
    r.boolean("SIDEPICTUREMODE", "no", c.sidePictureMode);
    r.boolean("FOLDEROPENCLOSEMODE", "no", c.folderOpenCloseMode);
    r.boolean("READLENGTHWHILEBROWSING", "yes", c.readLengthWhileBrowsing);
    r.boolean("SEARCHWHILETYPING", "yes", c.searchWhileTyping);
    // An unknown word keeps the priority stored before; a missing element means normal, 0.
    r.word("TAGCACHETHREADPRIORITY", "normal",
           {{"normal", 0}, {"high", 1}, {"low", -1}, {"idle", -15}}, st.tagCacheThreadPriority);
    r.boolean("DELETEFROMWAITLISTONLOAD", "no", c.deleteFromWaitlistOnLoad);
    r.boolean("WRITETAGS", "yes", c.writeTags);
    r.boolean("OVERWRITEREADONLYFILES", "no", c.overwriteReadOnlyFiles);
    c.copiedSongs = r.textWithDefault("COPIEDSONGS", "");
}

void readDecksAndMixer(Corvane& c, const ConfigReader& r) {
    r.boolean("WARNWHENLOADINGTRACK", "yes", c.warnWhenLoadingTrack);
    r.boolean("AUTOMATCHBPM", "yes", c.autoMatchBpm);
    r.word("DEFAULTMATCHMODE", "single", {{"single", 0}, {"syncbeats", 1}, {"syncmode", 3}},
           c.defaultMatchMode);
    r.boolean("CUEPREFX", "no", c.cuePreFx);
    r.boolean("TEMPOCONTROL_ENABLEONSTARTUP", "no", c.tempoControlEnableOnStartup);
    r.boolean("TEMPOCONTROL_DYNAMICQUALITY", "yes", c.tempoControlDynamicQuality);
    r.boolean("LOOPSETSTART", "no", c.loopSetStart);
    const std::string streaming = r.withDefault("STREAMINGMODE", "smart");
    // The word "smart" has to be tested first, since it is no yes or no. It gives 2; of other
    // texts, those parseBool takes as true give 1 and the rest 0.
    c.streamingMode = streaming == "smart" ? 2 : parseBool(streaming) ? 1 : 0;
    r.boolean("ACCURATEMP3TIME", "no", c.accurateMp3Time);
    r.word("EQTYPE", "passing", {{"shelving", 0}, {"passing", 1}, {"fullspectrum", 2}}, c.eqType);
    r.word("AUTOMIXMODE", "basic",
           {{"basic", 0}, {"onedeck", 1}, {"beatmatching", 2}, {"fullyautomatic", 3}},
           c.automixMode);
    r.boolean("AUTOMIXREPEAT", "true", c.automixRepeat);
    r.number("AUTOMIXSTARTPOSITION", "0", c.automixStartPosition);
    r.boolean("DISABLECROSSFADER", "no", c.crossfaderDisabled);
    r.boolean("VIDEOCROSSFADERAUTO", "no", c.videoCrossfaderAuto);
    r.boolean("LOADFIRSTCUEPOINTONLOAD", "no", c.loadFirstCuePointOnLoad);
    r.boolean("HOTCUES", "yes", c.hotCues);
    r.boolean("REPLAYGAIN", "yes", c.useReplayGain);
    r.number("REPLAYGAIN_PREAMP", "6", c.replayGainPreamp);
    r.boolean("WAVEFORMCOLORED", "true", c.waveformColored);
    r.boolean("WAVEFORMOVERVIEWCOLORED", "true", c.waveformOverviewColored);
    r.integer("CROSSFADERTYPE", "0", c.crossfaderCurve);
    r.number("CROSSFADERSPEED", "1", c.crossfaderSpeed);
    r.number("CROSSFADERCURVE", "0", c.crossfaderShape);
    r.integer("BPMDETECTIONMINACCURACY", "40", c.bpmDetectionMinAccuracy);
    const std::string cue = r.withDefault("CUEMODE", "CDJ");
    // The value before the word lookup is kept to tell whether a word changed it. A word can also
    // map to the mode already set, so the four names are ruled out as well before the text is
    // tried as a number. "3" matches no word, leaves the mode as it was, and is then parsed to 3;
    // text that is neither a word nor a number changes nothing.
    const int before = c.cueMode;
    r.word("CUEMODE", "CDJ", {{"Corvane", 0}, {"CDJ", 1}, {"LUMO_A", 2}, {"LUMO_B", 3}}, c.cueMode);
    if (c.cueMode == before && cue != "CDJ" && cue != "Corvane" && cue != "LUMO_A" &&
        cue != "LUMO_B" && isNumeric(cue))
        c.cueMode = parseInt(cue);

    // Controllers: an empty HIDCONFIG4 element ends the list.
    if (const std::vector<std::string>* configs = r.e.all("hidconfig4")) {
        for (const std::string& value : *configs) {
            if (value.empty()) break;
            // Each element holds a small block of its own, so its parts are looked up in a lowered
            // copy and cut from the original, which keeps the letter case of the names.
            const std::string lowered = toLowerCase(value);
            const std::string configName =
                unescapeConfigText(getTagValue(value, lowered, "configname", ""));
            const std::string deviceName =
                unescapeConfigText(getTagValue(value, lowered, "devicename", ""));
            const std::string deviceNumber =
                unescapeConfigText(getTagValue(value, lowered, "devicenumber", "0"));
            // Two elements with the same device name and number share one entry, and the later one
            // sets its configuration and offset. The reference is used at once, before the next
            // round can add an entry.
            DeviceConfig& d = c.setDeviceConfig(deviceName, deviceNumber, configName);
            // The offset turns the deck map (deck = (offset + i) mod 4): kept as that remainder,
            // so no number in the file can overflow the sum or name a negative deck.
            d.playerOffset =
                (parseInt(getTagValue(value, lowered, "playeroffset", "0")) % 4 + 4) % 4;
        }
    }
    r.boolean("HIDJOGBACKSPINDETECTION", "true", c.hidJogBackspinDetection);
    r.boolean("HIDJOGFORWARDSPINDETECTION", "false", c.hidJogForwardSpinDetection);
    r.boolean("HIDRELATIVEPITCHSLIDER", "true", c.hidRelativePitchSlider);
    r.number("HIDJOGWHEELSCRATCHSENSITIVITY", "1.0", c.hidJogWheelScratchSensitivity);
    r.number("HIDJOGWHEELBENDSENSITIVITY", "1.0", c.hidJogWheelBendSensitivity);
    r.integer("HIDSEEKMODE", "2", c.hidSeekMode);

    r.boolean("LOADSAMPLESETONSTARTUP", "no", c.loadSampleSetOnStartup);
    // Read whatever the start-up flag says: the name is always written back, so skipping
    // it here would erase it at the next save.
    c.sampleSetName = r.textWithDefault("SAMPLESET", "");
}

// Driven by the table: each row names an element, its default and the member to fill through a
// pointer to member. A service setting added to kOnlineServiceKeys is read here without further
// code.
void readOnlineServiceSettings(OnlineServiceSettings& s, const ConfigReader& r) {
    for (const OnlineServiceKey& key : kOnlineServiceKeys)
        s.*key.field = r.textWithDefault(key.tag, key.defaultValue);
}

void readSkinVideoAndRecording(Corvane& c, const ConfigReader& r) {
    StoredSettings& st = c.stored;
    r.boolean("SHOWTOOLTIPS", "yes", c.showTooltips);
    c.skinName = r.textPlain("SKIN");
    // An element that is missing or empty gives the fallback name. Whether that skin, or a
    // configured one, exists on disk is tested later, in loadConfig.
    if (c.skinName.empty()) c.skinName = c.fallbackSkinName;
    r.number("SKINRESIZE", "-1", c.skinZoom);
    r.boolean("FASTERGRAPHICS", "true", st.fasterGraphics);
    r.boolean("HIGHQUALITYSKINRESIZE", "false", st.highQualitySkinResize);
    st.skinVariables = r.plain("VARIABLES");
    st.skinTabOrder = r.plain("SKINTABORDER");
    c.slideShowFolder = r.textWithDefault("SLIDESHOWFOLDER", "");
    r.number("SLIDESHOWTIME", "3000", c.slideShowTime);
    c.webcamSource = r.textWithDefault("WEBCAMSOURCE", "");
    // The font settings are read without unescaping because the value is itself a block of
    // elements, as the default shows. The track font below follows the same rule.
    c.videoTextFont = r.withDefault(
        "VIDEOTEXTFONT",
        "<font><name>videotextoverlay</name><face>Arial</face><size>65</size></font>");
    c.videoTextLast = r.textWithDefault("VIDEOTEXTLAST", "");
    r.boolean("VIDEOTRACKOVERLAY", "no", c.videoTrackOverlay);
    c.videoTrackFont = r.withDefault(
        "VIDEOTRACKFONT",
        "<font><name>videotrackfont</name><face>Calibri</face><size>42</size></font>");
    c.purchaseOutputFolder = r.textWithDefault("PURCHASE_OUTPUTDIR", "");
    c.vinylPluginServer = r.textWithDefault("VINYLPLUGINSERVER", "");
    st.backgroundWorkerTasks = r.withDefault("BACKGROUNDWORKERTASKS", "");
    r.boolean("MSNSTATUSUPDATES", "yes", c.msnStatusUpdates);

    c.shoutcastServer = r.textWithDefault("SHOUTCASTSERVER", "127.0.0.1");
    c.shoutcastServerPort = r.textWithDefault("SHOUTCASTSERVERPORT", "");
    c.shoutcastDescription = r.textWithDefault("SHOUTCASTDESCRIPTION",
                                               std::string(Corvane::kProductName) + " broadcast");
    c.shoutcastMount = r.textWithDefault("SHOUTCASTMOUNT", "/corvane");
    r.integer("SHOUTCASTTYPE", "", c.shoutcastType);
    r.integer("SHOUTCASTBITRATE", "128", c.shoutcastBitrate);
    c.recPrevFormat = r.textWithDefault("RECPREVFORMAT", "");
    c.recPrevFolder = r.textWithDefault("RECPREVFOLDER", "");
    r.integer("RECORDERMP3BITRATE", "192", c.recorderMp3Bitrate);
    r.integer("RECORDERMP4BITRATE", "192", c.recorderMp4Bitrate);
    c.recorderOggQuality =
        static_cast<float>(parseDouble(r.withDefault("RECORDEROGGQUALITY", "5")));
    r.integer("RECORDERSAMPLERATE", "44100", c.recorderSampleRate);
    c.vstFolder = r.textWithDefault("VSTFOLDER", "");
    c.remotePort = r.textWithDefault("REMOTEPORT", "81");
    c.remoteInterface = r.textWithDefault("REMOTEINTERFACE", "127.0.0.1");
    c.remoteAllowedClients = r.textWithDefault("REMOTEALLOWEDCLIENTS", "127.0.0.1 ::1");
    r.boolean("REMOTEALLOWFILECOMMANDS", "no", c.remoteAllowFileCommands);
    readOnlineServiceSettings(c.onlineServices, r);
}

// Writes all the details, empty ones included, in the order of kPurchaseElements. Values are
// escaped so that a bracket typed into a detail cannot end its element early;
// loadStoredCredentials unescapes them.
std::string purchaseDetailsText(const PurchaseDetails& details) {
    std::string out;
    for (int k = 0; k < kPurchaseDetailCount; ++k)
        out += std::string("<") + kPurchaseElements[k] + ">" + escapeConfigText(details[k]) + "</" +
               kPurchaseElements[k] + ">";
    return out;
}

// Older files kept the broadcast password and the buyer's details in the file: they move
// to protected storage, and the next save leaves them out.
void importCredentials(Corvane& c, ConfigReader& r) {
    // Stays false when scrambled text was merely passed on to the store, since no readable
    // credential has changed then.
    bool imported = false;
    const std::string password = r.textPlain("SHOUTCASTPASSWORD");
    if (!password.empty()) {
        c.shoutcastPassword = password;
        imported = true;
    }
    const std::string scrambled = r.plain("PURCHASE_ENC");
    if (!scrambled.empty()) {
        if (c.unscramblePurchaseText) {
            // Plain elements of the file were read first, so they win.
            r.e.add(c.unscramblePurchaseText(scrambled));
        } else if (c.secretStore) {
            // Nothing here can read it yet; it leaves the file all the same.
            c.secretStore->store(kScrambledPurchaseSecret, scrambled);
            c.log("Settings: the scrambled purchase details were moved to protected storage");
        }
    }
    // Must come after the unscrambled elements were added, so that they are picked up here too. An
    // empty detail does not erase the one loaded from the store: a file with just a city changes
    // the city and leaves the other details.
    for (int k = 0; k < kPurchaseDetailCount; ++k) {
        const std::string v = r.textPlain(kPurchaseElements[k]);
        if (!v.empty()) {
            c.purchaseDetails[k] = v;
            imported = true;
        }
    }
    // With nothing imported the store is not rewritten.
    if (!imported) return;
    // Writes the password and the details together, from the live settings and not from the file.
    // If the stored credentials had not been loaded before, a file holding just the password would
    // make this call remove the stored purchase details.
    c.storeCredentials();
    c.log(c.secretStore && c.secretStore->isPersistent()
              ? "Settings: credentials of the settings file moved to the keyring"
              : "Settings: credentials of the settings file are kept for this run only (no "
                "keyring); they are no longer in the settings file");
}

// Fills the live credentials from the store. An entry the store does not return leaves the live
// value alone, but when the details entry is there, a detail missing from its text becomes empty.
void loadStoredCredentials(Corvane& c) {
    if (!c.secretStore) return;
    if (auto v = c.secretStore->load(kPasswordSecret)) c.shoutcastPassword = *v;
    if (auto v = c.secretStore->load(kPurchaseSecret)) {
        const std::string lowered = toLowerCase(*v);
        for (int k = 0; k < kPurchaseDetailCount; ++k)
            c.purchaseDetails[k] =
                unescapeConfigText(getTagValue(*v, lowered, toLowerCase(kPurchaseElements[k]), ""));
    }
}

}  // namespace

// Applies a whole settings text to c. The reader is not const here because importCredentials adds
// elements to it.
void applyConfigText(Corvane& c, const std::string& text) {
    ConfigReader r(text);
    r.boolean("USEEXTERNALMIXER", "no", c.useExternalMixer);
    for (int n = 0; n < CorvaneCore::kDeckCount; ++n) readDeckGroup(c, r, n);
    // Any word but the two others, the default too, means "switch to relative mode".
    c.vcLoopBehavior = 1;
    // The default "-1" matches neither word, so the 1 set just before stays. Without that
    // assignment, a 0 or 2 from an earlier read would survive a file that names neither word.
    r.word("VC_LOOPBEHAVIOR", "-1", {{"exitvinylcontrol", 2}, {"stayincurrentmode", 0}},
           c.vcLoopBehavior);
    r.number("VC_MINSENSITIVITY", "-1", c.vcMinSensitivity);
    r.number("VC_LATENCY", "7", c.vcLatency);
    r.number("VC_MP_BUFFERSIZE", "64", c.vcMpBufferSize);
    r.number("VC_MP_THRESHOLD", "-25", c.vcMpThreshold);
    r.number("VC_MP_CUTOFF", "1", c.vcMpCutoff);
    r.boolean("VC_TRACKSELECTIONAREA", "true", c.vcTrackSelectionArea);
    r.boolean("VC_CORRECTPITCHONDISABLE", "true", c.vcCorrectPitchOnDisable);
    r.integer("VC_SMOOTHINGMODE", "2", c.vcSmoothingMode);
    r.integer("BUFFERSIZE", "", c.bufferSize);
    c.preferredSampleRate = parseInt(r.withDefault("PREFEREDSAMPLERATE", ""));
    r.boolean("PREFERSHAREDMODE", "false", c.preferSharedMode);
    r.integer("SOUNDQUALITY", "2", c.soundQuality);
    r.boolean("CHANGEVOLUMEWITHPITCH", "false", c.changeVolumeWithPitch);

    readBrowser(c, r);
    readDecksAndMixer(c, r);
    readSkinVideoAndRecording(c, r);
    importCredentials(c, r);
    // The group reader wrote the field directly; this hands the same value to the setter once the
    // whole text has been read.
    c.setEqType(c.eqType);
}

// Finds the entry by device name and number together and changes just its configuration name,
// keeping its offset; otherwise it adds an entry with offset 0. The returned reference points into
// the stored list, so do not hold it across a later call that may add an entry.
DeviceConfig& Corvane::setDeviceConfig(const std::string& deviceName,
                                       const std::string& deviceNumber,
                                       const std::string& configName) {
    for (DeviceConfig& d : stored.deviceConfigs)
        if (d.deviceName == deviceName && d.deviceNumber == deviceNumber) {
            d.configName = configName;
            return d;
        }
    stored.deviceConfigs.push_back({deviceName, deviceNumber, 0, configName});
    return stored.deviceConfigs.back();
}

// Brings the store in line with the live credentials: an empty password, or details that are all
// empty, removes the entry instead of storing an empty one. Without a store it does nothing.
void Corvane::storeCredentials() {
    if (!secretStore) return;
    bool ok = shoutcastPassword.empty() ? secretStore->remove(kPasswordSecret)
                                        : secretStore->store(kPasswordSecret, shoutcastPassword);
    bool any = false;
    for (const std::string& v : purchaseDetails) any = any || !v.empty();
    // The earlier result stands last in the condition on purpose: && skips its right side after a
    // failure, so with ok in front a failed password write would keep the details from being
    // written at all.
    ok = (any ? secretStore->store(kPurchaseSecret, purchaseDetailsText(purchaseDetails))
              : secretStore->remove(kPurchaseSecret)) &&
         ok;
    if (!ok) log("Settings: the credentials could not be kept in protected storage");
}

void Corvane::loadConfig() {
    // A store set before this call is kept; one is chosen just when there is none.
    if (!secretStore) {
        secret::SecretStoreChoice choice = secret::chooseSecretStore();
        secretStore = std::move(choice.store);
        if (!choice.fallbackReason.empty())
            log("No keyring for credentials (" + choice.fallbackReason +
                "); they are kept for this run only");
    }
    // Runs before the file is read, so credentials still in the file win over the stored ones, and
    // on a first run too, when a keyring may hold them without any settings file.
    loadStoredCredentials(*this);

    const std::string path = configPath();
    firstRun = !fileExists(path);
    if (!firstRun) applyConfigText(*this, readFileToString(path));
    // Done on a first run as well, when the settings hold the values they had before the call.
    setOnlineServiceSettings(onlineServices);
    // Before any list object is bound.
    playlistColumns.columns.clear();
    // Reads into the list just emptied, so columns from an earlier loadConfig do not linger.
    readPlaylistColumns(playlistColumns, userDataFolder(), programFolder());

    // A configured skin found nowhere falls back to one the program has.
    auto present = [](const std::string& p) { return fileExists(p); };
    const std::string programSkins = programFolder() + "/skins/";
    const std::string userSkins = userDataFolder() + "/skins/";
    // A skin counts as present as an xml file in either folder, or as a zip in the user's folder;
    // a zip in the program's folder is not looked for.
    if (!present(programSkins + skinName + ".xml") && !present(userSkins + skinName + ".xml") &&
        !present(userSkins + skinName + ".zip")) {
        // Replacements are sought in the program's folder alone, the fallback skin before the
        // default one. If neither is there, the configured name stays.
        if (present(programSkins + kFallbackSkinName + std::string(".xml")))
            skinName = kFallbackSkinName;
        else if (present(programSkins + kDefaultSkinName + std::string(".xml")))
            skinName = kDefaultSkinName;
    }
    // The browser's column file is read here once the browser exists.
}

}  // namespace corvane
