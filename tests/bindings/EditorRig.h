/*
 * Writes two small window files into the rig's temporary program folder, builds a skin on the
 * rig's interface and has it add its built-in windows. Tests then drive the interface through the
 * base rig and read the result back from the popup's list box or a window's shown state. A
 * separate helper splits playlist text into its paths.
 */
#pragma once
// The action rig with a skin: the popup window, a tag editor and a smart-list editor
// window, and the popup rows read back as texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Files.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/bindings/ActionRig.h"

namespace actiontest {

struct EditorRig : ActionRig {
    EditorRig() {
        ui->programFolder = app->programFolder();
        const std::string support = app->programFolder() + "/support/";
        makeDirectories(support);
        const std::string window =
            "<OBJECT><TYPE>ListBox</TYPE><VALUE>spleditor</VALUE><POSITION><LEFT>0</LEFT>"
            "<TOP>0</TOP><WIDTH>200</WIDTH><HEIGHT>100</HEIGHT></POSITION></OBJECT>";
        // Both editors get the same layout, a single list box, and the files are in place before
        // the skin adds its windows.
        writeFileAtomic(support + "tageditor.xml", window);
        writeFileAtomic(support + "spleditor.xml", window);
        makeDirectories(dir.file("skins/test"));
        skin = std::make_unique<Skin>(ui.get());
        skin->folder = dir.file("skins/test/");
        skin->addBuiltInWindows(dir.file("skins/test/skin.xml"));
    }
    // The skin was built on ui's raw pointer, so it goes before the base destructor resets ui.
    ~EditorRig() { skin.reset(); }

    SkinObject* popupObject() {
        // Nothing is checked on the way, so the popup window must already hold an object.
        return skin->findWindow("_popupwindow")->tabGroups[0]->tabs[0]->getObject(0);
    }
    SkinListBox* popup() { return ui->getListBox(popupObject()); }
    std::vector<std::vector<std::string>> popupRows() {
        std::vector<std::vector<std::string>> out;
        for (SkinListItem* r : popup()->rows) out.push_back(r->columns);
        return out;
    }
    std::vector<std::string> popupLabels() {
        std::vector<std::string> out;
        for (SkinListItem* r : popup()->rows) out.push_back(r->getColumn(0));
        return out;
    }
    bool shown(const char* window) {
        return ui->isActive(skinvalues::kShowWindow, window, 0, nullptr);
    }
    std::unique_ptr<Skin> skin;
};

// The lines of a playlist's text that are not comments (CR LF or LF line ends).
inline std::vector<std::string> m3uPaths(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end runs to the end of the text; start then passes the size
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Dropping the CR first makes a blank CR LF line empty, so it is skipped:
        // "#x\r\n\r\na.mp3" gives only "a.mp3".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace actiontest
