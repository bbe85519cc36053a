#pragma once
// Skin folders made by the tests: a skin file at <root>/skins/<name>.xml, its folder
// beside it, the user support folder <root>/support and the program's
// <root>/program/support.
#include <filesystem>
#include <fstream>
#include <string>

#include "SkinTestSupport.h"
#include "common/LogHook.h"

namespace skintest {

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The value names the playlist conversion and the skin files of these tests use.
class LoadFakeInterface : public FakeSkinInterface {
public:
    int32_t valueIdFromName(const std::string& name) override {
        static constexpr NameId kMore[] = {
            {"moveable", kValueMoveable}, {"searchfield", kValueSearchField},
            {"playlist", kValuePlaylist}, {"files", kValueFiles},
            {"cases", kValueCases},       {"sortmenu", kValueSortMenu},
            {"modemenu", kValueModeMenu}, {"selectdrive", kValueSelectDrive},
        };
        const int32_t id = lookup(name, kMore, std::size(kMore));
        return id ? id : FakeSkinInterface::valueIdFromName(name);
    }
};

struct SkinFolder {
    TempDir root{"cvn-skinload"};
    LoadFakeInterface ui;

    SkinFolder() { ui.programFolder = root.path() + "/program"; }
    std::string skinPath(const std::string& name = "test") const {
        return root.path() + "/skins/" + name + ".xml";
    }
    // Writes the skin file and returns its path.
    std::string writeSkin(const std::string& text, const std::string& name = "test") const {
        writeText(skinPath(name), text);
        return skinPath(name);
    }
    // A file in the skin's folder.
    void writeSkinFile(const std::string& relative, const std::string& text,
                       const std::string& name = "test") const {
        writeText(root.path() + "/skins/" + name + "/" + relative, text);
    }
};

// Collects the log lines of a test.
struct LogLines {
    static std::vector<std::string>& lines() {
        static std::vector<std::string> all;
        return all;
    }
    LogLines() {
        lines().clear();
        // Every load reports its time; the tests look at the other lines.
        setLogSink([](const std::string& line) {
            if (line.find(" ms to load skin from ") == std::string::npos) lines().push_back(line);
        });
    }
    ~LogLines() { setLogSink(nullptr); }
};

inline std::string window(const std::string& name, const std::string& body = "") {
    return "<window><name>" + name + "</name>" + body + "</window>";
}

inline std::string sized(int w, int h, int x = 0, int y = 0) {
    return "<startposition_1><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) +
           "</y><width>" + std::to_string(w) + "</width><height>" + std::to_string(h) +
           "</height></startposition_1>";
}

}  // namespace skintest
