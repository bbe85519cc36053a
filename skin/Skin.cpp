/*
 * Turns the names found in skin text into pictures, colours, fonts and image references, and ties
 * a Skin to its SkinInterface for its lifetime. An image reference that names a file goes through
 * loadPicture, which searches a fixed chain of folders and caches by path. Pictures and fonts may
 * be added by several loader threads, so their lists are used under skinLock(). The lists hold
 * unique_ptr, so a pointer handed out stays valid when a list grows. Colours and image references
 * are read without the lock and must be complete before loader threads run.
 */
#include "skin/Skin.h"

#include "common/Files.h"
#include "common/Lock.h"
#include "common/Strings.h"
#include "common/System.h"
#include "common/TagText.h"
#include "skin/SkinWindow.h"
#include "skin/TagElements.h"
#include "skin/interface/SkinInterface.h"
#include "skin/script/SkinScript.h"
#include "video/Picture.h"

#include <cctype>
#include <cstdlib>

namespace {

// The order is the priority when one name exists in several formats. The ".png" entry must stay
// first, because a search for png alone stops after the first entry.
constexpr const char* kPictureExtensions[] = {".png", ".jpg", ".gif", ".bmp"};

// The extension is added to whatever name comes in, so a name must not carry one: "logo.png" would
// be sought as "logo.png.png".
std::string findWithExtensions(const std::string& base, bool pngOnly) {
    for (const char* ext : kPictureExtensions) {
        const std::string path = base + ext;
        if (fileExists(path)) return path;
        if (pngOnly) break;
    }
    return {};
}

// The folder holding folder (both with a trailing "/"); empty at the root.
std::string parentFolder(const std::string& folder) {
    // "/app/skins/" gives "/app/", while "skins/" and "/" both give an empty text.
    std::string trimmed = folder;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

}  // namespace

CriticalSection& skinLock() {
    static CriticalSection* lock = new CriticalSection();  // outlives every static user
    return *lock;
}

Skin::Skin(SkinInterface* skinInterface) : skinInterface(skinInterface) {
    skinLock();
    if (skinInterface) skinInterface->skin = this;
    setMaxLoaderThreads(getProcessorCount());
    zipImport = [](Skin& skin, const std::string& path) { skin.importZipSkin(path); };
}

Skin::~Skin() {
    unload();
    // Windows hold pointers into the caches below: they go first.
    windows.clear();
    // Another skin may have registered itself with the interface since, and its pointer must
    // survive the end of this one.
    if (skinInterface && skinInterface->skin == this) skinInterface->skin = nullptr;
}

// With the folder "/app/skins/Blue/", the name "deck\play" is tried as "deck/play" in
// "/app/skins/Blue/", in "/app/skins/", in the fallback skin beside Blue, in "/app/support/" and
// last in the program's support folder. The first file found wins, and the two support folders are
// searched for png alone.
std::string Skin::findPictureFile(const std::string& pictureName) const {
    // Skins written on Windows separate folders with "\".
    const std::string n = replaceAll(pictureName, "\\", "/");
    std::string path = findWithExtensions(folder + n, false);
    if (!path.empty()) return path;
    const std::string containing = parentFolder(folder);
    path = findWithExtensions(containing + n, false);
    if (!path.empty()) return path;
    if (skinInterface && !skinInterface->fallbackSkinName.empty()) {
        path = findWithExtensions(containing + skinInterface->fallbackSkinName + "/" + n, false);
        if (!path.empty()) return path;
    }
    path = findWithExtensions(parentFolder(containing) + "support/" + n, true);
    if (!path.empty()) return path;
    if (skinInterface)
        path = findWithExtensions(skinInterface->programFolder + "/support/" + n, true);
    return path;
}

Picture* Skin::loadPicture(const std::string& pictureName, bool optional) {
    if (pictureName.empty()) return nullptr;
    const std::string path = findPictureFile(pictureName);
    if (path.empty()) {
        if (!optional && skinInterface && skinInterface->logMessage)
            skinInterface->logMessage("Skin picture not found: " + pictureName);
        return nullptr;
    }
    {
        ScopedLock lock(skinLock());
        for (size_t i = 0; i < picturePaths.size(); ++i)
            if (picturePaths[i] == path) return pictures[i].get();
    }
    // Decoded outside the lock; two threads missing the same path both add theirs, and
    // lookups keep returning the first. A file that fails to decode stays cached empty.
    auto picture = std::make_unique<Picture>();
    picture->loadFile(path);
    ScopedLock lock(skinLock());
    // Both lists grow under one lock, so that an index found in picturePaths always fits pictures.
    pictures.push_back(std::move(picture));
    picturePaths.push_back(path);
    return pictures.back().get();
}

// Tries three forms in turn: components when an "r" tag has content, then a named colour, then "#"
// digits. Components 255, 128 and 0 give 0x000080FF.
uint32_t Skin::parseColor(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    if (!getTagValue(text, lowered, "r", "").empty()) {
        const auto component = [&](const char* key) {
            int32_t v = parseInt(getTagValue(text, lowered, key, ""));
            if (v > 254) v = 255;
            return static_cast<uint32_t>(v) & 255u;
        };
        return component("r") | component("g") << 8 | component("b") << 16;
    }
    std::string colorName = getTagValue(text, lowered, "name", "");
    if (colorName.empty()) colorName = trimSpaces(text);
    for (const auto& c : colors)
        if (equalsNoCase(c->name, colorName)) return c->value;
    if (!text.empty() && text[0] == '#') {
        // The digits as they stand: "#0000ff" is pure red in 0x00BBGGRR.
        const char* digits = text.c_str() + 1;
        // strtoul would skip blanks and accept a sign, so the first character after "#" has to be
        // a hexadecimal digit. Parsing then stops at the first character that is none: "#12zz"
        // gives 0x12.
        if (!std::isxdigit(static_cast<unsigned char>(*digits))) return 0;
        return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
    }
    return 0;
}

// Takes no lock itself; findOrAddFont and getFont hold skinLock() around the call.
SkinFont* Skin::findFont(const std::string& fontName) const {
    for (const auto& f : fonts)
        if (equalsNoCase(f->name, fontName)) return f.get();
    return nullptr;
}

SkinFont* Skin::findOrAddFont(const char* fontName, const char* text) {
    // Loader threads ask for the defaults at the same time: one of them makes it.
    ScopedLock lock(skinLock());
    // The name inside text must equal fontName. Otherwise this search would miss the font made
    // earlier, and each call would add another.
    if (SkinFont* f = findFont(fontName)) return f;
    fonts.push_back(std::make_unique<SkinFont>(text));
    return fonts.back().get();
}

SkinFont* Skin::getFont(const std::string& fontName) {
    // Held for the lookups too: another loader thread may be appending a default font,
    // which can move the list under an unlocked reader.
    ScopedLock lock(skinLock());
    // A font the skin defines under a default name is found first and replaces the built-in one.
    // getFont already holds the lock when it calls findOrAddFont, which takes it again, so the
    // lock has to be re-entrant.
    if (!fontName.empty()) {
        if (SkinFont* f = findFont(fontName)) return f;
        if (equalsNoCase(fontName, "defaultbold"))
            return findOrAddFont("defaultbold", "<name>defaultbold</name><bold>yes</bold>");
    }
    return findOrAddFont("default", "<name>default</name>");
}

// Appends without looking for an equal font, so each call adds one. The skin keeps ownership of
// the returned font.
SkinFont* Skin::addFont(const std::string& text) {
    auto font = std::make_unique<SkinFont>(text);
    ScopedLock lock(skinLock());
    fonts.push_back(std::move(font));
    return fonts.back().get();
}

std::unique_ptr<SkinImageRef> Skin::getImageRef(const std::string& text) {
    if (text.empty()) return nullptr;
    const std::string lowered = toLowerCase(text);
    std::string refName = getTagValue(text, lowered, "name", "");
    // A name takes precedence over a file: if the name matches no reference the result is null,
    // even when the text also has a file tag.
    if (refName.empty()) {
        const std::string file = getTagValue(text, lowered, "file", "");
        if (!file.empty()) {
            Picture* picture = loadPicture(file);
            if (!picture) return nullptr;
            SkinRect whole;
            whole.width = whole.x2 = static_cast<float>(picture->width);
            whole.height = whole.y2 = static_cast<float>(picture->height);
            return std::make_unique<SkinImageRef>(picture, whole);
        }
        refName = text;
    }
    for (const auto& ref : imageRefs)
        if (equalsNoCase(ref->name, refName))
            return std::make_unique<SkinImageRef>(ref->picture, *ref->rect);
    return nullptr;
}

// Adds to the colours already there, so a second file extends the list instead of replacing it.
void Skin::loadGenreColors(const std::string& path) {
    const std::string text = readFileToString(path);
    forEachTagElement(text, toLowerCase(text), "genre", [&](const std::string& genre) {
        genreColors.push_back(std::make_unique<SkinColor>(genre));
    });
}

// Returns false when no monitor source is set or the point lies on none, and then leaves monitor
// unwritten.
bool Skin::monitorAt(int x, int y, win::MonitorInfo& monitor) const {
    if (!monitors) return false;
    for (const win::MonitorInfo& m : monitors())
        if (m.full.contains(x, y)) {
            monitor = m;
            return true;
        }
    return false;
}
