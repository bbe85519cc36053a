#pragma once
// The loaded skin: its windows and everything they share (named colours, image
// references, fonts, the picture cache, song and genre colours). This file holds the
// lookups windows and objects make while they are built; loading the skin file, the
// loader threads and zooming build on it.
//
// Windows are built on loader threads: loadPicture and getFont take skinLock() for their
// list operations and never hold it while a file is read. Colours, image references and
// named fonts are only read while loader threads run.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/WindowSystem.h"
#include "skin/SkinColor.h"
#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"

class CriticalSection;
class Picture;
class SkinInterface;
class SkinWindow;

// The process-wide lock of the skin engine: the loader queue, the picture cache and the
// creation of the default fonts. It outlives every Skin.
CriticalSection& skinLock();

class Skin {
public:
    explicit Skin(SkinInterface* skinInterface);
    virtual ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // A picture by a name without extension, looked up in the skin folder, the folder
    // holding it, the fallback skin beside it and the support folders; cached by path,
    // so every user of one file shares one Picture. Null when no file is found.
    Picture* loadPicture(const std::string& name);
    // <r><g><b> (each clamped at 255), a named skin colour, or "#" and hexadecimal digits
    // taken as 0x00BBGGRR; 0 (black) otherwise.
    uint32_t parseColor(const std::string& text);
    // Never null: an unknown or empty name gives the "default" font, made once.
    SkinFont* getFont(const std::string& name);
    SkinFont* addFont(const std::string& text);
    // A new reference owned by the caller: by <name> (a copy of a named one), by <file>
    // (the whole picture), or the whole text as a name. Null when nothing matches.
    std::unique_ptr<SkinImageRef> getImageRef(const std::string& text);
    // Appends one colour per <genre> of the file, in file order.
    void loadGenreColors(const std::string& path);

    // The monitor whose full rectangle holds the point, with its work area. Windows
    // with a "max" start size ask it; the application points it at the window layer.
    bool monitorAt(int x, int y, win::MonitorInfo& monitor) const;
    std::function<std::vector<win::MonitorInfo>()> monitors;

    std::vector<std::unique_ptr<SkinColor>> colors;
    std::vector<std::unique_ptr<SkinImageRef>> imageRefs;
    std::string folder;  // the skin folder, with a trailing "/"
    std::string name;
    bool loaded = false;
    std::vector<std::unique_ptr<SkinFont>> fonts;
    // The picture cache: parallel lists of pictures and the paths they came from.
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<std::string> picturePaths;
    std::vector<std::unique_ptr<SkinColor>> songColors;
    std::vector<std::unique_ptr<SkinColor>> genreColors;
    std::vector<std::unique_ptr<SkinWindow>> windows;
    SkinInterface* skinInterface = nullptr;
    float originX = 0, originY = 0;
    double targetZoom = 1.0;
    double zoom = 1.0;

private:
    std::string findPictureFile(const std::string& name) const;
    SkinFont* findFont(const std::string& name) const;
    SkinFont* findOrAddFont(const char* fontName, const char* text);
};
