// The texts of the values that belong to the program as a whole: the active list's title,
// automix, recording and broadcasting, the tag editor, the purchase form, the smart-list
// editor, video, controller learning, the version line and the background worker. One row
// per value.
#include <ctime>

#include "app/Corvane.h"
#include "audio_io/recorder/Recorder.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "bindings/values/CorvaneValueTexts.h"
#include "browser/BrowserPanes.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "controllers/BytePattern.h"
#include "controllers/HIDObject.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace corvane::valuetexts {

namespace {

using namespace appvalues;

// One question as the writers see it. It holds references into the caller's arguments and is built
// by appText for a single call, so a writer may use it while it runs but must not keep it.
struct Ask {
    CorvaneSkinInterface& ui;
    Corvane& app;
    int32_t id;
    const std::string& spec;
    int player;
};

using Writer = Text (*)(const Ask&);

// A row ties a value id to the function that writes its text. Writer is a plain function pointer,
// so a writer has no state of its own and reaches everything through Ask.
struct TextRow {
    int32_t id;
    Writer text;
};

// Returned when a writer has no text to give for the value. It is not the same as an empty string,
// which is an answer in its own right and shows as a blank text.
constexpr std::optional<std::string> kBase = std::nullopt;
// The skin engine names the version line; the application writes it.
constexpr int32_t kVersionInfo = 46;

// Takes the on/off state from the interface's own isActive, so a text such as "On" cannot disagree
// with what that method reports for the same value, specifier and player.
bool lit(const Ask& a) { return a.ui.isActive(a.id, a.spec, a.player, nullptr); }

// --- lists, automix and program ------------------------------------------------------------

Text searchField(const Ask& a) { return a.spec; }

// The name of a folder shown in a list: the last part of its path, a trailing separator
// left out.
std::string folderName(const std::string& path) {
    // Only one separator is cut: "/music/House/" is looked up as "/music/House". A path of just
    // "/" becomes empty before getFileName sees it.
    if (!path.empty() && path.back() == '/') return getFileName(path.substr(0, path.size() - 1));
    return getFileName(path);
}

// Gives "Files - House" for a folder whose path ends in House, and the bare kind while the pane
// shows no folder.
std::string directoryTitle(const char* kind, const TagCacheDirectory* folder) {
    if (!folder) return kind;
    return std::string(kind) + " - " + folderName(folder->getPath());
}

// Finds which pane owns the active list by comparing pointers, then titles it from what that pane
// shows. The folder tree and the file list share one shown folder, so they differ only in the
// leading word.
Text activeListTitle(const Ask& a) {
    PlaylistEditing* editing = a.app.playlistEditing.get();
    BrowserPanes* panes = a.app.browserPanes.get();
    if (!editing || !panes) return kBase;
    // Asking for the title can change state: with no active list yet, one is selected here. The
    // pointer is read again afterwards because the selection may still leave it null.
    if (!editing->activeList) editing->selectActiveList(kActiveListCycle);
    const BrowserListRows* active = editing->activeList;
    // This check also protects the loop below: a null active list would match a pane whose own
    // list pointers are null.
    if (!active) return kBase;
    for (BrowserPane& pane : panes->panes) {
        if (active == pane.playlistList) return directoryTitle("Playlist", pane.shownPlaylist);
        // The atomic is loaded once and the result handed on, so the null test and the getPath
        // call in directoryTitle work on the same pointer.
        if (active == pane.tree) return directoryTitle("Folders", pane.shownFolder.load());
        if (active == pane.fileList) return directoryTitle("Files", pane.shownFolder.load());
    }
    return kBase;
}

Text playlist(const Ask& a) { return a.spec == "active" ? activeListTitle(a) : kBase; }

// The "folder" specifier shows the source's name only while there is a source. With an empty path
// it falls through to the same On/Off text as the other specifiers.
Text autoAdvance(const Ask& a) {
    if (a.spec == "folder") {
        const std::string source = a.app.automix.getAutomixSourcePath();
        if (!source.empty()) return folderName(source);
    }
    return std::string(lit(a) ? "On" : "Off");
}

Text automixMode(const Ask& a) {
    constexpr const char* kModes[] = {"Basic", "One Deck", "Beatmatching", "Fully Automatic"};
    const int mode = a.app.automixMode;
    // The mode is a plain number used as an index, so it is checked against the four names first.
    // A new mode needs both a name in the array and a higher bound here.
    return mode >= 0 && mode < 4 ? Text(kModes[mode]) : kBase;
}

Text automixStart(const Ask& a) {
    // The position is kept as a fraction, so 0.25 is shown as 25 percent.
    return roundDoubleToText(a.app.automixStartPosition * 100) + "%";
}

// Zero and negative amounts both read "Off"; only a positive one is shown, as a duration with a
// plus sign.
Text hyperdrive(const Ask& a) {
    if (a.app.hyperdrive > 0) return "+" + duration(a.app.hyperdrive, 1);
    return std::string("Off");
}

Text productName(const Ask&) { return std::string(Corvane::kProductName); }

// The running executable's modification time, read once: it does not change while it runs.
int64_t executableTime() {
    // The static is initialised by the first call, and C++ makes other threads wait for that. A
    // failed lookup is stored as 0 as well, so it is not tried again. The creation time and size
    // are fetched only because getFileInfo fills them too.
    static const int64_t modified = [] {
        int64_t time = 0, created = 0;
        uint64_t size = 0;
        if (!getFileInfo("/proc/self/exe", &time, &created, &size)) return int64_t(0);
        return time;
    }();
    return modified;
}

Text versionInfo(const Ask&) {
    const int64_t modified = executableTime();
    // doubleToTextFixed takes the number of decimals first and the value second, so this part
    // reads "v1.02". The date after it is the executable's modification time in local time.
    return "v" + doubleToTextFixed(2, 1.02) + " - " + formatLocalTime("%Y-%m-%d %H:%M", &modified);
}

// The load is a fraction without decimals in the text: 0.07 becomes "07%", the zero keeping the
// field's width steady below ten percent.
Text cpuUsage(const Ask& a) {
    return padWithZeros(doubleToTextFixed(0, a.app.getAudioLoad() * 100), 2) + "%";
}

// The worker's own status comes first, and the library's progress is looked at only when that is
// empty. Progress of exactly 0 or 1 counts as nothing running, and the result is then an empty
// string rather than kBase.
Text backgroundWorker(const Ask& a) {
    std::string text = a.app.backgroundWorker ? a.app.backgroundWorker->getStatusText() : "";
    if (text.empty() && a.app.library) {
        const double progress = a.app.library->getProgress();
        if (progress > 0 && progress < 1) return std::string("Tag Database working...");
    }
    return text;
}

// --- recording and broadcasting --------------------------------------------------------------

Text recording(const Ask& a) {
    // A null recorder means nothing is being recorded, and the branches below depend on it: each
    // must either handle null or come after the test for r.
    Recorder* r = a.app.getActiveRecorder();
    const std::string& s = a.spec;
    if (s == "recording") {
        if (!r) return std::string("Idle");
        return std::string(r->getStatus(8) > 0.5 ? "Waiting..." : "Recording");
    }
    if (s == "start") return std::string(r ? "Stop recording" : "Start recording...");
    // Short enough for the narrow time field beside the button.
    if (!r && a.ui.isDialogOpenFor(kRecordQuick)) return std::string("Save as...");
    // With a recorder these three specifiers get their own figures. Without one, or with an
    // unknown specifier, the general status text below is used, so this writer does not return
    // kBase.
    if (r) {
        if (s == "filename") return getFileName(r->getFileName());
        if (s == "time") return duration(r->getStatus(4), 0);
        // The byte count is 64-bit: a recording passes 4 GiB.
        if (s == "size") return formatByteSize(static_cast<uint64_t>(r->getStatus(5)));
    }
    return a.app.recordingStatusText();
}

// Answers the form's fields from the settings by specifier. A broadcast type outside the three
// names, or an unknown specifier, gives kBase.
Text broadcast(const Ask& a) {
    Corvane& app = a.app;
    const std::string& s = a.spec;
    if (s == "server") return app.shoutcastServer;
    if (s == "port") return app.shoutcastServerPort;
    if (s == "password") return app.shoutcastPassword;
    if (s == "description") return app.shoutcastDescription;
    if (s == "mount") return app.shoutcastMount;
    if (s == "type") {
        constexpr const char* kTypes[] = {"Shoutcast", "Icecast", "Live365"};
        const int type = app.shoutcastType;
        return type >= 0 && type < 3 ? Text(kTypes[type]) : kBase;
    }
    if (s == "status") return app.recordingStatusText();
    if (s == "bitrate") return intToText(app.shoutcastBitrate) + " kbps";
    if (s == "connect") return std::string(app.isRecording() ? "Disconnect" : "Connect");
    return kBase;
}

// --- tag editor, purchase form, smart-list editor ---------------------------------------------

Text tagField(const Ask& a) {
    CID3v2Tag* tag = a.app.tagEditorTag;
    const std::string& s = a.spec;
    // An empty specifier must stop here, because whatever is not matched below is passed to
    // getFrameText as a frame name.
    if (!tag || s.empty()) return kBase;
    if (s == "FileName") return tag->path;
    if (s == "FileNameOnly") return getFileName(tag->path);
    if (s == "PathOnly") return getFolder(tag->path);
    if (s == "POPM") {
        const int rating = tag->getRating();
        if (rating == 0) return std::string("No Rating");
        // Ratings run from 0 to 255 and the integer division rounds down: 128 gives 12800 / 255 =
        // 50, and 255 gives 100. A rating of 1 reads "0%", which is why the unrated case is told
        // apart above.
        return intToText(rating * 100 / 255) + "%";
    }
    if (s == "kbps") return intToText(static_cast<int>(tag->getBitrate()));
    if (s == "TYER") return tag->getYearText(true);
    if (s == "COMM") return tag->getComment();
    // Frames that need special formatting have to be matched before this line, which returns the
    // frame's text as it stands.
    return tag->getFrameText(s);
}

// The form's fields in the order of the main object's purchase details.
constexpr const char* kPurchaseFields[kPurchaseDetailCount] = {
    "firstname", "lastname",  "address1",         "address2",          "city",
    "state",     "zipcode",   "country",          "phonenumber",       "email",
    "creditcardnumber", "creditexpiremonth", "creditexpireyear"};

// Field names are compared in lower case, so the specifier's spelling may vary in case. The first
// two fields live in members of their own; the others share an index between kPurchaseFields and
// purchaseDetails, "lastname" being 1 in both.
Text purchaseDetails(const Ask& a) {
    const std::string field = toLowerCase(a.spec);
    if (field == "ccv") return a.app.purchaseCardCode;
    if (field == "outputdir") return a.app.purchaseOutputFolder;
    for (int k = 0; k < kPurchaseDetailCount; ++k) {
        if (field != kPurchaseFields[k]) continue;
        // Without a "++" find returns npos, and substr then yields the whole text.
        const std::string& text = a.app.purchaseDetails[size_t(k)];
        // The country keeps its code after "++" ("Belgium++BE").
        if (field == "country") return text.substr(0, text.find("++"));
        return text;
    }
    return kBase;
}

Text smartListEditor(const Ask& a) {
    Corvane& app = a.app;
    if (a.spec == "currentline")
        return app.smartListLine < app.smartListLines.size()
                   ? Text(app.smartListLines[app.smartListLine])
                   : kBase;
    // Comparing with the three whole strings keeps the index below within 0 to 2: "b" gives 'b' -
    // 'a' = 1.
    if (a.spec == "a" || a.spec == "b" || a.spec == "c")
        return app.smartListParts[size_t(a.spec[0] - 'a')];
    return kBase;
}

// --- video -----------------------------------------------------------------------------------

Text videoTextOverlay(const Ask& a) {
    const std::string& text = a.app.videoText;
    // The marker "xclearx" means deliberately blank and gives an empty string. An empty videoText
    // means something else: the last text is shown instead.
    if (text == "xclearx") return std::string();
    return text.empty() ? a.app.videoTextLast : text;
}

Text videoSource(const Ask& a) {
    constexpr const char* kSources[] = {"Default", "Slide Show", "Webcam", "Visuals"};
    const int mode = a.app.videoSourceMode;
    return mode >= 0 && mode < 4 ? Text(kSources[mode]) : kBase;
}

Text videoTransition(const Ask& a) {
    const std::string& name = a.app.videoTransitionName;
    if (name.empty()) return std::string("Default");
    // The three characters cut are the ".ps" ending, so "Fade.ps" is shown as "Fade".
    return endsWith(name, ".ps") ? name.substr(0, name.size() - 3) : name;
}

// --- controller learning ---------------------------------------------------------------------

Text learn(const Ask& a) {
    HIDObject* e = a.app.learnObject;
    const std::string& s = a.spec;
    // With no object being learned every field is blank rather than kBase, and so is an unknown
    // specifier at the end.
    if (!e) return std::string();
    if (s == "type") return a.ui.getObjectTypeName(e->objectType);
    if (s == "value") return a.ui.getValueName(e->valueId);
    if (s == "valuespecifier") return e->specifier;
    if (s == "player") {
        // Either a negative player or the active kind reads "Active". Fixed players count from 0
        // inside and from 1 on screen, so player 0 shows "1".
        if (e->player < 0 || e->playerKind == kPlayerActive) return std::string("Active");
        return intToText(e->player + 1);
    }
    // Maps the specifier to the pattern's index, with -1 for names that are not byte patterns so
    // that the array is not indexed for them.
    const int kind = s == "bytes" ? kPatternValueBytes : s == "bytes_up" ? kPatternUp
                     : s == "bytes_down"                             ? kPatternDown
                                                                     : -1;
    if (kind >= 0) return BytePattern::toText(e->patterns[0][kind], e);
    return std::string();
}

// The table appText searches. Ids are matched by value, so the order of rows is free, but if an id
// were listed twice only its first row would be used.
const TextRow kRows[] = {
    {kSearchField, searchField},
    {kValuePlaylist, playlist},
    {kValueAutoAdvance, autoAdvance},
    {kAutoPlayMode, automixMode},
    {kAutoPlayStartPosition, automixStart},
    {kHyperdrive, hyperdrive},
    {kValueProductName, productName},
    {kVersionInfo, versionInfo},
    {kCpuUsage, cpuUsage},
    {kBackgroundWorker, backgroundWorker},
    {kRecordQuick, recording},
    {kShoutcast, broadcast},
    {kTagEditField, tagField},
    {kPurchaseSongDetails, purchaseDetails},
    {kSplEditor, smartListEditor},
    {kVideoTextOverlay, videoTextOverlay},
    {kVideoSource, videoSource},
    {kVideoTransition, videoTransition},
    {kHidLearn, learn},
};

}  // namespace

// Entry point for these values: finds the id's row and lets its writer answer. An id without a row
// gives kBase. The temporary Ask lives until the writer has returned its text by value.
Text appText(CorvaneSkinInterface& ui, int32_t id, const std::string& spec, int player) {
    for (const TextRow& row : kRows)
        if (row.id == id) return row.text(Ask{ui, ui.app(), id, spec, player});
    return kBase;
}

}  // namespace corvane::valuetexts
