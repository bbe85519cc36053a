#pragma once
// Binding the skin's list objects to the browser's lists: the panes' playlist and file
// lists and folder trees, and the shared device, mapping and smart-list editor lists.
// Lists are made at the first bind after the skin is fitted and never made again.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserPanes.h"
#include "browser/PlaylistColumns.h"

namespace corvane {

// The list value names of the skin.
enum ListValueId : int {
    kListPlaylist = 26,
    kListFolderTree = 27,
    kListFolderTree2 = 28,
    kListFiles = 29,
    kListDevices = 200,
    kListMapping = 201,
    kListEditor = 203,
};

class ListBinding {
public:
    ListBinding(BrowserPanes& panes, const PlaylistColumnSet& columns);

    // The list for a list object; null before the skin is fitted and for value ids that
    // are no browser list (the skin then makes a plain list). object identifies the
    // object's state: binding it again returns its list at once.
    BrowserListRows* bindListObject(int valueId, int player, const void* object,
                                    float objectWidth);
    // Refills the editor list from editorLines.
    void fillSmartListEditor();

    bool skinFitted = false;
    bool columnMode = true;
    int sidePictureMode = 0;
    // The panes' saved <COLUMNWIDTHS> blocks (settings LBPLn and LBFILESn).
    std::array<std::string, kPaneCount> playlistColumnWidths, fileColumnWidths;
    // Width of a text in the list object's font; without it default widths are equal.
    std::function<float(const std::string&)> measureText;
    std::vector<std::string> editorLines;
    int editorCurrentLine = 0;
    // Called when the device or mapping list is bound (their fills live with the
    // controllers).
    std::function<void(BrowserListRows&)> refreshDeviceList, fillMappingList;

private:
    BrowserListRows* bindPaneList(int valueId, int pane, float objectWidth);
    BrowserListRows* bindShared(int valueId);

    BrowserPanes& panes_;
    const PlaylistColumnSet& columns_;
    std::array<std::unique_ptr<BrowserListRows>, kPaneCount> playlists_, files_, trees_;
    std::map<int, std::unique_ptr<BrowserListRows>> shared_;
    std::map<const void*, BrowserListRows*> byObject_;
};

}  // namespace corvane
