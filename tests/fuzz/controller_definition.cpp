// The controller definition reader on arbitrary files, ordinary messages (a note-on, a
// note-off and a controller change on every channel) matched against what it read, the
// writer on it, and the reader and writer again on what was written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSkinInterface.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One private folder for the run, removed at exit.
    static const struct Folder {
        std::string path = makePrivateTempFolder("cvn-fuzz-definition");
        ~Folder() {
            if (!path.empty()) removeTree(path);
        }
    } kFolder;
    const std::string& folder = kFolder.path;
    if (folder.empty()) return 0;
    const std::string input = folder + "/input.xml", first = folder + "/first.xml",
                      second = folder + "/second.xml";
    if (!writeFileAtomic(input, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    FuzzSkinInterface ui;
    HIDDevice device(&ui);
    device.readDefinition(input);
    device.findTab("x");
    // Numbers the file gives (offsets, players) meet the channel of a message only here.
    for (int channel = 0; channel < 16; ++channel)
        for (int kind : {0x90, 0x80, 0xB0})
            for (int data : {0x24, 0x25, 0x07})
                device.processInput({kind | channel, data, 0x7F}, 0);
    if (!device.writeDefinition(first)) return 0;
    HIDDevice reread(&ui);
    reread.readDefinition(first);
    reread.writeDefinition(second);
    return 0;
}
