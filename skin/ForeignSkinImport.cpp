// Zipped skins of the foreign layout format: the layout that best fits the primary
// monitor is unpacked into a private folder and built as the skin's one window "main",
// with panel groups as tab groups and each element as an object.
#include <unistd.h>

#include "common/Files.h"
#include "common/Lock.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "platform/zip/Zip.h"
#include "skin/ForeignSkin.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "video/Picture.h"

namespace {

// A layout text is a few hundred kilobytes at most; a larger entry is not unpacked.
constexpr int kMaxLayoutTextBytes = 64 << 20;
// The largest picture file that can be read is an uncompressed 32-bit BMP of as many
// pixels as a picture may hold, with its headers; a larger entry is not unpacked.
constexpr int kMaxPictureEntryBytes = int(kMaxPicturePixels * 4 + (1 << 20));

// The element kinds of a layout, in the order their objects join a tab (which is also
// the drawing order).
constexpr const char* kElementKinds[] = {"button",  "dropzone", "slider",   "grabzone", "video",
                                         "songpos", "rhythm",   "textzone", "visual",   "browser"};

// The process's own folder for unpacked skins: made with mkdtemp on first use and removed
// when the process that made it ends (the pictures are in memory by then).
struct PrivateFolder {
    std::string path = makePrivateTempFolder("corvane-skins-");
    pid_t owner = getpid();
    ~PrivateFolder() {
        if (!path.empty() && getpid() == owner) removeTree(path);
    }
};

const std::string& privateSkinFolder() {
    static PrivateFolder folder;
    return folder.path;
}

bool isPlainEntryName(const std::string& entry) {
    return !entry.empty() && zipEntryFileName(entry) == entry;
}

// The screen size the layout is chosen for: the right and bottom edges of the primary
// monitor's whole rectangle (the first monitor when none is marked primary).
void primaryScreen(const Skin& skin, int& width, int& height) {
    width = height = 0;
    if (!skin.monitors) return;
    const std::vector<win::MonitorInfo> list = skin.monitors();
    const win::MonitorInfo* found = nullptr;
    for (const win::MonitorInfo& m : list)
        if (m.primary) found = &m;
    if (!found && !list.empty()) found = &list.front();
    if (!found) return;
    width = found->full.right;
    height = found->full.bottom;
}

// Calls visit(value, attributes) for every element of the name, in text order.
template <typename Visit>
void forEachForeignElement(const std::string& text, std::string& lowered, const char* lowerName,
                           Visit visit) {
    size_t start = 0;
    for (;;) {
        size_t end = std::string::npos;
        const std::string value = findTagValueWithAttributes(lowerName, text, lowered, start, end);
        if (end == std::string::npos || end <= start) break;
        visit(value, foreignAttributes(lowerName, text, lowered, start));
        start = end;
    }
}

}  // namespace

std::string chooseForeignLayout(const std::vector<std::string>& entries, int screenWidth,
                                int screenHeight) {
    // Two running choices: a layout that fits always beats one that does not.
    struct Choice {
        std::string name;
        int width = 0;
    } fits, tooBig;
    for (const std::string& entry : entries) {
        if (!endsWith(entry, ".xml") || !isPlainEntryName(entry)) continue;
        const std::string layoutName = entry.substr(0, entry.size() - 4);
        const TextList pieces = splitString(layoutName, "x");
        if (pieces.size() != 2) continue;
        const int w = parseInt(pieces[0]), h = parseInt(pieces[1]);
        if (w < 0 || h < 0 || w > kMaxForeignLayoutSide || h > kMaxForeignLayoutSide) continue;
        if (w > screenWidth || h > screenHeight) {
            if (tooBig.width == 0 || (w > 0 && w < tooBig.width)) tooBig = {layoutName, w};
        } else if (w > fits.width) {
            fits = {layoutName, w};
        }
    }
    return fits.width > 0 ? fits.name : tooBig.name;
}

std::string chooseForeignPicture(const std::vector<std::string>& entries,
                                 const std::string& layoutName) {
    std::string picture = layoutName + ".bmp";
    for (const std::string& entry : entries)
        if (isPlainEntryName(entry) && startsWith(entry, layoutName) && !endsWith(entry, ".xml") &&
            isPictureFileName(entry))
            picture = entry;
    return picture;
}

std::string foreignAttributes(const std::string& lowerName, const std::string& text,
                              std::string& lowered, size_t start) {
    for (;;) {
        size_t end = std::string::npos;
        const std::string attributes = findTagAttributes(lowerName, text, lowered, start, end);
        // "empty" marks a start tag without attributes; real attribute text begins with
        // the blank after the name.
        if (attributes != "empty") return attributes;
        if (end == std::string::npos || end <= start) return std::string();
        start = end;
    }
}

std::string foreignSubAttribute(const std::string& text, std::string& lowered,
                                const std::string& element, const std::string& name) {
    const std::string attributes = foreignAttributes(element, text, lowered, 0);
    return getAttributeValue(attributes, toLowerCase(attributes), name);
}

void Skin::importZipSkin(const std::string& zipPath) {
    const std::vector<std::string> entries = listZipEntries(zipPath);
    const std::string archiveName = getFileName(zipPath);
    std::string extraction = privateSkinFolder();
    if (!extraction.empty()) {
        extraction += "/" + archiveName;
        if (!makeDirectory(extraction) && !isDirectory(extraction)) extraction.clear();
    }
    if (extraction.empty())
        logToSink("No private folder to unpack the skin " + zipPath + " into");
    else
        extraction += "/";

    int screenWidth = 0, screenHeight = 0;
    primaryScreen(*this, screenWidth, screenHeight);
    const std::string layoutName = extraction.empty()
                                       ? std::string()
                                       : chooseForeignLayout(entries, screenWidth, screenHeight);
    const std::string pictureEntry = chooseForeignPicture(entries, layoutName);
    name = layoutName;
    if (const TextList pieces = splitString(layoutName, "x"); pieces.size() == 2) {
        resolutionWidth = parseInt(pieces[0]);
        resolutionHeight = parseInt(pieces[1]);
    }
    std::string text;
    if (!layoutName.empty()) {
        const struct {
            std::string entry;
            int limit;
        } unpacked[] = {{layoutName + ".xml", kMaxLayoutTextBytes},
                        {pictureEntry, kMaxPictureEntryBytes}};
        for (const auto& u : unpacked) {
            if (unzipEntries(zipPath, {u.entry}, extraction, u.limit) == kZipStopped) {
                logToSink("Skin " + zipPath + ": " + u.entry + " is " + std::to_string(u.limit) +
                          " bytes or larger; not unpacked");
            }
        }
        text = readFileToString(extraction + layoutName + ".xml");
    }
    folder = extraction;

    windows.push_back(std::make_unique<SkinWindow>(this, ForeignLayout{text}, "main"));
    windows.front()->instances[0]->wanted = 1;
    addBuiltInWindows(zipPath);
    name = archiveName.substr(0, archiveName.size() >= 4 ? archiveName.size() - 4 : 0) + "(" +
           layoutName + ")";
    loaded = true;
}

SkinWindow::SkinWindow(Skin* owner, ForeignLayout foreign, const std::string& givenName)
    : name(givenName) {
    buildFromForeign(owner, foreign.text);
    name = givenName;
}

void SkinWindow::buildFromForeign(Skin* owner, const std::string& foreignText) {
    skin = owner;
    displayZoom = scale = 1.0;
    for (auto& instance : instances) instance = std::make_unique<SkinWindowInstance>();
    width = height = 100;
    minWidth = minHeight = 0;
    std::string text = foreignText;
    std::string lowered = toLowerCase(text);

    const std::string size = foreignAttributes("skin", text, lowered, 0);
    const std::string sizeLowered = toLowerCase(size);
    width = static_cast<float>(parseDouble(getAttributeValue(size, sizeLowered, "width")));
    height = static_cast<float>(parseDouble(getAttributeValue(size, sizeLowered, "height")));
    if (width > kMaxForeignLayoutSide || height > kMaxForeignLayoutSide) {
        logToSink("Skin layout of " + std::to_string(truncateToInt(width)) + " x " +
                  std::to_string(truncateToInt(height)) + " pixels is too large; not used");
        text.clear();
        lowered.clear();
        width = height = 0;
    }

    Picture* layoutPicture = skin ? skin->loadPicture(skin->name) : nullptr;
    if (skin) {
        SkinRect whole;
        whole.width = whole.x2 = width;
        whole.height = whole.y2 = height;
        std::unique_ptr<Picture> background = SkinImageRef(layoutPicture, whole).extractPicture();
        backgroundPicture = background.get();
        ScopedLock lock(skinLock());
        skin->pictures.push_back(std::move(background));
        skin->picturePaths.push_back("background");
    }

    tabGroups.push_back(std::make_unique<SkinTabGroup>(this));
    tabGroups[0]->addTab(std::make_unique<SkinTab>(tabGroups[0].get(), this));
    SkinTab* defaultTab = tabGroups[0]->tabs[0].get();

    forEachForeignElement(
        text, lowered, "pannel", [&](const std::string& value, const std::string& attributes) {
            const std::string al = toLowerCase(attributes);
            const std::string groupName = getAttributeValue(attributes, al, "group");
            const std::string id = getAttributeValue(attributes, al, "id");
            const std::string pannel = getAttributeValue(attributes, al, "pannel");
            SkinTabGroup* group = nullptr;
            for (const auto& g : tabGroups)
                if (g->groupName == groupName) {
                    group = g.get();
                    break;
                }
            if (!group) {
                tabGroups.push_back(std::make_unique<SkinTabGroup>(this));
                group = tabGroups.back().get();
                group->groupName = groupName;
            }
            SkinTab* tab = nullptr;
            for (const auto& t : group->tabs)
                if (t->name == id) {
                    tab = t.get();
                    break;
                }
            if (!tab) {
                group->addTab(std::make_unique<SkinTab>(group, this));
                tab = group->tabs.back().get();
                tab->name = id;
            }
            // The panel starts hidden behind an empty page of its own. The saved layout reads
            // one tab order entry per tab, so the empty page takes position 0 and every
            // other entry moves up with its tab.
            const std::string emptyName = pannel + "_empty";
            if (!pannel.empty() && (group->tabs.empty() || group->tabs[0]->name != emptyName)) {
                auto empty = std::make_unique<SkinTab>(group, this);
                empty->name = emptyName;
                group->tabs.insert(group->tabs.begin(), std::move(empty));
                for (int32_t& entry : group->tabOrder) ++entry;
                group->tabOrder.insert(group->tabOrder.begin(), 0);
            }
            tab->addForeignObject("pannel", value, attributes, layoutPicture);
        });

    for (const char* kind : kElementKinds)
        forEachForeignElement(
            text, lowered, kind, [&](const std::string& value, const std::string& attributes) {
                const std::string pannel =
                    getAttributeValue(attributes, toLowerCase(attributes), "pannel");
                SkinTab* tab = pannel.empty() ? nullptr : findTabByName(pannel);
                (tab ? tab : defaultTab)->addForeignObject(kind, value, attributes, layoutPicture);
            });

    readIcons(text, lowered);
    layout(width, height);
}

SkinObject* SkinTab::addForeignObject(const std::string& elementName, const std::string& value,
                                      const std::string& attributes, Picture* layoutPicture) {
    appendObject(
        std::make_unique<SkinObject>(elementName, value, attributes, layoutPicture, window, this));
    return objects.back().get();
}
