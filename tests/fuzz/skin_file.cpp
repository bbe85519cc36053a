// The skin file reader on arbitrary skin files: includes (the folder holds a file that
// includes itself and two that include each other), settings, window definitions on
// two loader threads, built-in windows, legacy conversion, then a zoom there and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSkinInterface.h"
#include "common/Files.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"

namespace {

struct Folder {
    std::string root;
    Folder() {
        root = makePrivateTempFolder("cvn-fuzz-skin");
        makeDirectories(root + "/skins/f");
        std::ofstream(root + "/skins/f/self.xml")
            << std::string(40, ' ') << "<include>self.xml</include>";
        std::ofstream(root + "/skins/f/a.xml")
            << std::string(40, ' ') << "<include>b.xml</include>";
        std::ofstream(root + "/skins/f/b.xml")
            << std::string(40, ' ') << "<include>a.xml</include>";
        std::ofstream(root + "/skins/f/w.xml") << "<window><name>w</name></window>";
    }
    ~Folder() { removeTree(root); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    static FuzzSkinInterface ui;
    ui.programFolder = folder.root + "/program";
    const std::string path = folder.root + "/skins/f.xml";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Skin skin(&ui);
    setMaxLoaderThreads(2);
    skin.load(path);
    skin.setZoom(1.5);
    skin.setZoom(1.0);
    skin.findWindow("playlist");
    return 0;
}
