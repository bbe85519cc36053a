// Reading a skin file: includes spliced in as text, the skin's settings, pictures,
// fonts and colours, window definitions handed to the loader pool, then the steps that
// finish the windows (built-in windows, default visibility, legacy playlist objects,
// default tabs, start-up scripts).
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/TagElements.h"
#include "skin/interface/SkinInterface.h"
#include "skin/script/SkinScript.h"
#include "video/Picture.h"

namespace {

// A skin that includes itself, or files that include each other, would otherwise grow
// without end; real skins stay far below both.
constexpr int kMaxIncludes = 1000;
constexpr size_t kMaxExpandedText = size_t(64) << 20;

constexpr char kResizeGrip[] =
    "<OBJECT><TYPE>ResizeWindow</TYPE><POSITION><XPRCNT>100</XPRCNT><YPRCNT>100</YPRCNT>"
    "<WIDTH>-15</WIDTH><HEIGHT>-15</HEIGHT></POSITION><LEFT-ACTION>default</LEFT-ACTION>"
    "</OBJECT>";

constexpr char kMoveBar[] =
    "<OBJECT><TYPE>MoveWindow</TYPE><POSITION><X>0</X><Y>0</Y><WIDTHPRCNT>100</WIDTHPRCNT>"
    "<HEIGHT>25</HEIGHT></POSITION><LEFT-ACTION>default</LEFT-ACTION></OBJECT>";

}  // namespace

// The popup menu window: one list box filling the window, bound to "popupmenu".
extern const char kPopupWindowText[] =
    "<playlist-selected-back-color><r>45</r><g>85</g><b>225</b></playlist-selected-back-color>"
    "<playlist-background-color><r>255</r><g>255</g><b>255</b></playlist-background-color>"
    "<playlist-side-color><r>220</r><g>220</g><b>220</b></playlist-side-color>"
    "<playlist-font-color><r>0</r><g>0</g><b>0</b></playlist-font-color>"
    "<OBJECT><TYPE>ListBox</TYPE><VALUE>popupmenu</VALUE><POSITION><LEFT>0</LEFT><TOP>0</TOP>"
    "<WIDTHPRCNT>100</WIDTHPRCNT><HEIGHTPRCNT>100</HEIGHTPRCNT></POSITION>"
    "<LEFT-ACTION>default</LEFT-ACTION><RIGHT-ACTION>default</RIGHT-ACTION></OBJECT>";

namespace {

constexpr std::string_view kIncludeOpen = "<include>";
constexpr std::string_view kIncludeClose = "</include>";
constexpr size_t npos = std::string::npos;

// A text and its lower-case copy, always of one length.
struct CasedText {
    std::string plain, lower;
    size_t size() const { return plain.size(); }
};

// The text from the search offset on, with room in front of it: putting an included
// file's text before it and taking bytes off its front cost only the bytes moved.
class TextAhead {
public:
    TextAhead(std::string&& plain, std::string&& lower)
        : plain_(std::move(plain)), lower_(std::move(lower)) {}
    size_t size() const { return plain_.size() - front_; }
    // Where what first starts at or after from (in the lower-case copy), or npos.
    size_t find(std::string_view what, size_t from) const {
        const size_t at = lower_.find(what.data(), front_ + from, what.size());
        return at == npos ? npos : at - front_;
    }
    std::string plainPart(size_t from, size_t to) const {
        return plain_.substr(front_ + from, to - from);
    }
    std::string lowerPart(size_t from, size_t to) const {
        return lower_.substr(front_ + from, std::min(to, size()) - from);
    }
    void drop(size_t n) { front_ += n; }
    void moveTo(CasedText& done, size_t n) {
        done.plain.append(plain_, front_, n);
        done.lower.append(lower_, front_, n);
        front_ += n;
    }
    void putInFront(std::string_view plain, std::string_view lower) {
        if (front_ < plain.size()) makeRoom(plain.size());
        front_ -= plain.size();
        plain_.replace(front_, plain.size(), plain);
        lower_.replace(front_, lower.size(), lower);
    }
    void appendTo(CasedText& done) { moveTo(done, size()); }

private:
    // Room for what comes and as much again as the text holds, so the copies made here add
    // up to a small multiple of the bytes put in front.
    void makeRoom(size_t coming) {
        const size_t room = coming + size();
        std::string plain(room, '\0'), lower(room, '\0');
        plain.append(plain_, front_);
        lower.append(lower_, front_);
        plain_ = std::move(plain);
        lower_ = std::move(lower);
        front_ = room;
    }
    std::string plain_, lower_;
    size_t front_ = 0;
};

// Splices every <include> into text (and its lowered copy) in time linear in the text it
// ends with. The next include is searched from where the replaced element ended, taken in
// the text before the replacement, so an include inside an included file is expanded only
// when it lies after that offset; the bytes passed over stay as they are. The element
// replaced is the first occurrence of its text, which lies before the search offset only
// when a copy of it was passed over: those copies are remembered, so nothing is searched
// twice from the start.
void spliceIncludes(const std::string& folder, std::string& text, std::string& lowered) {
    CasedText done;  // the text before the search offset
    TextAhead ahead(std::move(text), std::move(lowered));
    std::vector<size_t> passed;  // offsets in done of <include> tags the search passed over
    size_t work = 0;             // bytes compared with passed copies and searched again
    int count = 0;
    for (;;) {
        const size_t open = ahead.find(kIncludeOpen, 0);
        if (open == npos) break;
        const size_t valueStart = open + kIncludeOpen.size();
        const size_t close = ahead.find(kIncludeClose, valueStart);
        // A tag without its end, or an empty value, ends the expansion.
        if (close == npos || close == valueStart) break;
        const size_t textSize = done.size() + ahead.size();
        if (++count > kMaxIncludes || textSize > kMaxExpandedText || work > kMaxExpandedText) {
            logToSink("Skin includes stopped after " + std::to_string(count - 1) + " files (" +
                      std::to_string(textSize) + " bytes of text): an include cycle?");
            break;
        }
        const std::string value = ahead.plainPart(valueStart, close);
        // Skins written on Windows separate folders with "\". A name with a NUL byte
        // would name a different file than the text says, and a pipe or a device would
        // never end: they count as missing.
        const std::string file = folder + replaceAll(value, "\\", "/");
        const bool readable = value.find('\0') == npos && isRegularFile(file);
        if (readable && static_cast<uint64_t>(getFileSize(file)) > kMaxExpandedText) {
            logToSink("Skin include " + value.substr(0, 200) + " is too large: includes stopped");
            break;
        }
        const std::string included = readable ? readFileToString(file) : std::string();
        const std::string element = ahead.lowerPart(open, close + kIncludeClose.size());
        ahead.moveTo(done, open);  // searched: nothing in it to expand

        size_t at = done.size();
        for (const size_t copy : passed) {
            work += element.size();
            if (done.lower.compare(copy, element.size(), element) == 0) {
                at = copy;
                break;
            }
        }
        if (at == done.size()) {
            ahead.drop(element.size());
        } else {
            // The copy passed over is replaced; what followed it is searched again.
            const size_t tail = at + element.size();
            ahead.putInFront(std::string_view(done.plain).substr(tail),
                             std::string_view(done.lower).substr(tail));
            work += done.size() - tail;
            done.plain.resize(at);
            done.lower.resize(at);
            std::erase_if(passed, [&](size_t p) { return p >= at; });
        }
        ahead.putInFront(included, toLowerCase(included));
        ahead.moveTo(done, std::min(element.size(), ahead.size()));
        // Tags that begin in the bytes passed over, or that the splice made at its edge.
        const size_t from = at >= kIncludeOpen.size() ? at - kIncludeOpen.size() + 1 : 0;
        const std::string edge =
            done.lower.substr(from) + ahead.lowerPart(0, kIncludeOpen.size() - 1);
        for (size_t p = edge.find(kIncludeOpen); p != npos && from + p < done.size();
             p = edge.find(kIncludeOpen, p + 1))
            passed.push_back(from + p);
    }
    ahead.appendTo(done);
    text = std::move(done.plain);
    lowered = std::move(done.lower);
}

// The folder holding path, with its trailing "/"; empty when there is none.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string valueOrDefault(const std::string& text, const std::string& lowered, const char* key,
                           const char* def) {
    std::string v = getTagValue(text, lowered, key, "");
    return v.empty() ? std::string(def) : v;
}

}  // namespace

void Skin::expandIncludes(const std::string& folder, std::string& text, std::string& lowered) {
    spliceIncludes(folder, text, lowered);
}

void Skin::addImageRefs(const std::string& elementsText) {
    const std::string lowered = toLowerCase(elementsText);
    const std::string pictureName = getTagValue(elementsText, lowered, "picture", "");
    if (pictureName.empty()) return;
    Picture* picture = loadPicture(pictureName);
    if (!picture) return;
    size_t start = 0, end = 0;
    for (;;) {
        const std::string element =
            findTagValueInLowered(elementsText, lowered, "element", start, end);
        if (element.empty()) break;
        imageRefs.push_back(std::make_unique<SkinImageRef>(element, picture));
        start = end;
    }
}

void Skin::load(const std::string& path) {
    if (endsWithNoCase(path, ".zip")) {
        if (zipImport)
            zipImport(*this, path);
        else
            logToSink("No importer for zipped skins: " + path);
        return;
    }
    const double startMs = getTimeMs();
    std::string text = readFileToString(path);
    std::string lowered = toLowerCase(text);

    folder = path.substr(0, path.size() >= 4 ? path.size() - 4 : 0) + "/";
    if (const std::string f = getTagValue(text, lowered, "folder", ""); !f.empty())
        folder = folderOf(path) + replaceAll(f, "\\", "/") + "/";
    scriptLookups.clear();  // names of files are looked up in the new folder
    expandIncludes(folder, text, lowered);

    const std::string info = getTagValue(text, lowered, "info", "");
    const std::string infoLowered = toLowerCase(info);
    name = getTagValue(info, infoLowered, "name", "");
    minimalBuild = parseInt(valueOrDefault(info, infoLowered, "minimalbuild", "2000"));

    const std::string general = getTagValue(text, lowered, "general", "");
    const std::string gl = toLowerCase(general);
    players = parseInt(valueOrDefault(general, gl, "players", "2"));
    showBackground = parseBool(valueOrDefault(general, gl, "show-background", "true"));
    showEffects = parseBool(valueOrDefault(general, gl, "show-effects", "true"));
    resolutionWidth = parseInt(valueOrDefault(general, gl, "resolution-width", "1024"));
    resolutionHeight = parseInt(valueOrDefault(general, gl, "resolution-height", "768"));
    if (const std::string b = getTagValue(general, gl, "background", ""); !b.empty())
        background = loadPicture(b);

    forEachTagElement(text, lowered, "elements", [&](const std::string& v) { addImageRefs(v); });
    const auto eachIn = [&](const char* outer, const char* inner, auto visit) {
        const std::string block = getTagValue(text, lowered, outer, "");
        forEachTagElement(block, toLowerCase(block), inner, visit);
    };
    eachIn("fonts", "font", [&](const std::string& v) { addFont(v); });
    eachIn("colors", "color",
           [&](const std::string& v) { colors.push_back(std::make_unique<SkinColor>(v)); });
    eachIn("songcolors", "songcolor",
           [&](const std::string& v) { songColors.push_back(std::make_unique<SkinColor>(v)); });

    const auto queueFirst = [&](const char* key, const char* windowName) {
        std::string v = getTagValue(text, lowered, key, "");
        if (!v.empty())
            queueJob(windowName, jobCreateWindow, new std::string(std::move(v)), nullptr);
    };
    queueFirst("playerwindow", "player");
    queueFirst("main", "main");
    queueFirst("fxwindow", "fx");
    forEachTagElement(text, lowered, "window", [&](const std::string& v) {
        if (!v.empty()) queueJob("", jobCreateWindow, new std::string(v), nullptr);
    });
    queueFirst("playlist", "playlist");
    waitForLoader();

    if (SkinWindow* playlist = findWindow("playlist")) {
        playlist->tabGroups[0]->tabs[0]->addObject(kResizeGrip);
        playlist->layout(playlist->width < 200 ? 1024 : playlist->width,
                         playlist->height < 200 ? 400 : playlist->height);
    }
    addBuiltInWindows(path);
    applyDefaultVisibility();
    convertLegacyPlaylistObjects();
    for (const auto& window : windows)
        for (const auto& group : window->tabGroups) group->selectDefaultTabs(true);
    for (const char* startup : {"startup.cvscript", "startup.cvnscript"})
        if (SkinScript* script = getScript(startup)) script->execute(false, 0, false, 0, 0);
    loaded = true;

    // The path goes out as plain text, never as a format. The line goes to the log: a
    // start that went well leaves the terminal quiet.
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", getTimeMs() - startMs);
    logToSink(std::string(elapsed) + " ms to load skin from " + path);
}

void Skin::applyDefaultVisibility() {
    const int shownPlayers = std::min(std::max(players, 0), kWindowInstances);
    SkinWindow* player = nullptr;
    for (const auto& w : windows)
        if (toLowerCase(w->name) == "player") {
            player = w.get();
            break;
        }
    for (const auto& w : windows) {
        const std::string n = toLowerCase(w->name);
        if (n == "main" || n == "mixerwindow-1280" || n == "playlist") {
            w->instances[0]->wanted = 1;
        } else if (n == "player") {
            for (int i = 0; i < shownPlayers; ++i) w->instances[i]->wanted = 1;
        } else if (n == "fx" && showEffects) {
            for (int i = 0; i < shownPlayers; ++i) {
                SkinWindowInstance& fx = *w->instances[i];
                fx.wanted = fx.separateWindow = 1;
                if (fx.x == 0 && fx.y == 0 && player) {
                    fx.x = player->instances[i]->x;
                    fx.y = player->instances[i]->y + player->height;
                }
            }
        }
    }
}

void Skin::addBuiltInWindows(const std::string& skinPath) {
    auto popup = std::make_unique<SkinWindow>(this, kPopupWindowText, "_popupwindow");
    popup->instances[0]->separateWindow = 1;
    windows.push_back(std::move(popup));

    std::string skinsFolder = folderOf(skinPath);
    if (!skinsFolder.empty()) skinsFolder.pop_back();
    const std::string besideSkins = folderOf(skinsFolder) + "support/";
    const std::string programSupport =
        (skinInterface ? skinInterface->programFolder : std::string()) + "/support/";
    struct BuiltIn {
        const char* windowName;
        const char* file;
        bool programFallback;
    };
    static constexpr BuiltIn kBuiltIns[] = {
        {"_options", "optionswindow.xml", true},
        {"_tageditor", "tageditor.xml", true},
        {"_purchasewindow", "purchasewindow.xml", false},
        {"_shoutcast", "shoutcast.xml", true},
        {"_spleditor", "spleditor.xml", true},
    };
    for (const BuiltIn& row : kBuiltIns) {
        if (SkinWindow* own = findWindow(row.windowName)) {
            own->instances[0]->separateWindow = 1;
            continue;
        }
        std::string file = besideSkins + row.file;
        if (!fileExists(file) && row.programFallback) file = programSupport + row.file;
        if (!fileExists(file)) continue;
        if (std::string(row.windowName) == "_options") {
            // Before the window, so its objects can name these references.
            const std::string elements = programSupport + "elements.xml";
            if (fileExists(elements)) addImageRefs(readFileToString(elements));
        }
        auto window = std::make_unique<SkinWindow>(this, readFileToString(file), row.windowName);
        window->instances[0]->separateWindow = 1;
        windows.push_back(std::move(window));
    }
}

namespace {

struct LegacyPlaylistValue {
    int32_t value;
    int32_t type;
    const char* tooltip;  // null: the button keeps its tooltip and draw type
};

constexpr LegacyPlaylistValue kLegacyPlaylistValues[] = {
    {kValueMoveable, kObjectMoveable, nullptr},
    {kValuePlaylist, kObjectListBox, nullptr},
    {kValueFoldersAndCases, kObjectListBox, nullptr},
    {kValueFolders, kObjectListBox, nullptr},
    {kValueFiles, kObjectListBox, nullptr},
    {kValueAddToPlaylistMenu, kObjectButton, "*-*Add"},
    {kValuePlaylistMenu, kObjectButton, "*-*Playlist"},
    {kValueCases, kObjectButton, "*-*Case"},
    {kValueAutoAdvance, kObjectButton, "*-*AutoAdvance"},
    {kValueModeMenu, kObjectButton, "*-*Mode"},
    {kValueSelectDrive, kObjectButton, "*-*Select Drive..."},
    {kValueFavouriteDirectories, kObjectButton, "*-*Favourites..."},
    {kValueSortMenu, kObjectButton, "*-*Sort"},
};

constexpr int32_t kLegacyButtonDrawType = 5;

void convertLegacyObject(SkinObject& o, bool& hasTitleBar) {
    if (o.type == kObjectPlaylist) {
        for (const LegacyPlaylistValue& row : kLegacyPlaylistValues) {
            if (row.value != o.value) continue;
            o.type = row.type;
            if (row.tooltip) {
                o.drawType = kLegacyButtonDrawType;
                o.tooltip = row.tooltip;
            }
            break;
        }
        o.leftAction = o.centerAction = o.rightAction = o.doubleClickAction = kActionDefault;
    } else if (o.type == kObjectText && o.value == kValueSearchField) {
        o.type = kObjectTextBox;
        if (o.drawType < 0) o.drawType = 0;
        o.leftAction = o.rightAction = o.doubleClickAction = kActionDefault;
    } else if (o.type == kObjectButton && (o.drawType == -1 || o.drawType == 0)) {
        o.drawType = kLegacyButtonDrawType;
    }
    if (o.type == kObjectTitleBar) hasTitleBar = true;
}

}  // namespace

void Skin::convertLegacyPlaylistObjects() {
    for (const auto& window : windows) {
        if (!equalsNoCase(window->name, "playlist")) continue;
        bool hasTitleBar = false;
        for (const auto& group : window->tabGroups)
            for (const auto& tab : group->tabs)
                for (const auto& object : tab->objects) convertLegacyObject(*object, hasTitleBar);
        if (!hasTitleBar && !equalsNoCase(name, "vexa")) {
            window->tabGroups[0]->tabs[0]->addObject(kMoveBar);
            // The window was laid out before: without this the bar would stay 0 wide
            // until the first resize.
            window->layout(window->width, window->height);
        }
    }
}

void Skin::unload() {
    // A zoom being made reads the originals below.
    if (pendingZoom) waitForLoader();
    pendingZoom.reset();
    if (!loaded) return;
    windows.clear();
    activeWindow = nullptr;
    background = nullptr;
    pictures.clear();
    picturePaths.clear();
    originalPictures.clear();
    colors.clear();
    songColors.clear();
    fonts.clear();
    imageRefs.clear();
    loaded = false;
}
