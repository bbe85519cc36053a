// The foreign layout reader on arbitrary layout texts: panels, groups, tabs and every
// element kind, then the same text as one element of each kind on a small layout
// picture, so that picture pieces and masks reach anywhere on and off the picture.
// An input that starts like a zip is a zipped skin instead, imported whole (the chosen
// layout and picture unpacked, read and built).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInputFile.h"
#include "FuzzSkinInterface.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "video/Picture.h"

namespace {

void importZipped(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-foreign-skin", "skin.zip");
    if (!input.write(data, size)) return;
    FuzzSkinInterface ui;
    ui.programFolder = "/nonexistent-program-folder";
    Skin skin(&ui);
    skin.monitors = [] {
        win::MonitorInfo m;
        m.full = m.work = {0, 0, 1920, 1200};
        m.primary = true;
        return std::vector<win::MonitorInfo>{m};
    };
    skin.importZipSkin(input.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) {
        importZipped(data, size);
        return 0;
    }
    static FuzzSkinInterface ui;
    static Skin skin(&ui);
    static Picture picture(64, 48);
    static bool once = [] {
        ui.programFolder = "/nonexistent-program-folder";
        skin.folder = "/nonexistent-skin-folder/";
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        SkinWindow window(&skin, ForeignLayout{text}, "main");
        SkinTab* tab = window.tabGroups[0]->tabs[0].get();
        for (const char* kind : {"pannel", "button", "dropzone", "slider", "grabzone", "video",
                                 "songpos", "rhythm", "textzone", "visual", "browser"})
            tab->addForeignObject(kind, text, text, &picture);
        window.layout(640, 480);
    }
    // Every window adds its background to the skin's cache; the next input starts afresh.
    skin.pictures.clear();
    skin.picturePaths.clear();
    skin.fonts.clear();
    return 0;
}
