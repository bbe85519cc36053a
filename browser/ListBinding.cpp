/*
 * Hands each skin list object the row list it shows, building that list on first use. Pane lists
 * are kept per pane and shared lists per value id, so several objects can show the same rows. A
 * new list gets its columns, formats and widths first, is then stored in its pane, and is filled
 * last through BrowserPanes or a callback. The object map holds plain pointers; they stay good
 * because a filled slot is not replaced while the binding lives.
 */
#include "browser/ListBinding.h"

#include "common/ColumnWidths.h"
#include "common/Strings.h"

namespace corvane {

namespace {

// Fixed colours of the mapping and editor lists (as the skin stores colours).
const std::vector<NamedColor> kFixedListColors = {
    {"playlist-background-color", 0xFFFFFF},   {"playlist-background-color2", 0xDEDEDE},
    {"playlist-font-color", 0x000000},         {"playlist-selected-font-color", 0xFFFFFF},
    {"playlist-selected-back-color", 0xE1552D},
};

// Scales the widths to a sum of 1, so {2, 1, 1} becomes {0.5, 0.25, 0.25}. An empty list or a sum
// of 0 is left as it is, which avoids a division by zero.
void normalise(std::vector<float>& widths) {
    float sum = 0;
    for (float w : widths) sum += w;
    if (sum <= 0) return;
    for (float& w : widths) w /= sum;
}

}  // namespace

ListBinding::ListBinding(BrowserPanes& panes, const PlaylistColumnSet& columns)
    : panes_(panes), columns_(columns) {}

BrowserListRows* ListBinding::bindListObject(int valueId, int player, const void* object,
                                             float objectWidth) {
    // Nothing is made or remembered before the skin is fitted, so the same object can be bound
    // again later and then gets its list.
    if (!skinFitted) return nullptr;
    auto known = byObject_.find(object);
    // A known object gets its list whatever valueId, player and width are passed this time.
    if (object && known != byObject_.end()) return known->second;
    // Objects of no deck (player 7 and the like) show pane 0.
    int pane = player >= 0 && player < kPaneCount ? player : 0;
    BrowserListRows* list = nullptr;
    switch (valueId) {
    case kListPlaylist:
    case kListFiles:
    case kListFolderTree:
    case kListFolderTree2: list = bindPaneList(valueId, pane, objectWidth); break;
    case kListDevices:
    case kListMapping:
    case kListEditor: list = bindShared(valueId); break;
    default: return nullptr;
    }
    // A null object is not remembered, since it would stand for different lists; binding with null
    // goes through the slots each time.
    if (object && list) byObject_[object] = list;
    return list;
}

BrowserListRows* ListBinding::bindPaneList(int valueId, int pane, float objectWidth) {
    BrowserPane& p = panes_.panes[pane];
    if (valueId == kListFolderTree || valueId == kListFolderTree2) {
        // Both tree value ids share the pane's one tree.
        if (trees_[pane]) return trees_[pane].get();
        trees_[pane] = std::make_unique<BrowserListRows>();
        // The path is the row's data, not a text to read: the tree shows one line, the name.
        trees_[pane]->columns = {"Name", "Path"};
        trees_[pane]->columnVisible = {true, true};
        trees_[pane]->columnMode = false;
        // The fill is told just the pane number, so the pane must point to the tree before it
        // runs.
        p.tree = trees_[pane].get();
        panes_.fillBrowserTree(pane);
        return p.tree;
    }
    bool playlist = valueId == kListPlaylist;
    std::unique_ptr<BrowserListRows>& slot = playlist ? playlists_[pane] : files_[pane];
    if (slot) return slot.get();
    slot = std::make_unique<BrowserListRows>();
    BrowserListRows& list = *slot;
    std::vector<const PlaylistColumn*> loaded;
    for (const PlaylistColumn& c : columns_.columns) {
        // From here on a column's index counts loaded columns alone. The names, ids, visibility
        // and widths of the list all use that index, as does loaded, but columns_.columns does
        // not.
        if (!c.load) continue;
        loaded.push_back(&c);
        list.columns.push_back(c.name);
        list.columnIds.push_back(c.id);
        list.columnVisible.push_back(playlist ? c.visiblePlaylist[pane] : c.visibleBrowser[pane]);
    }
    list.typeAheadColumn = 2;
    const std::string& formats = playlist ? columns_.playlistFormat : columns_.browserFormat;
    // "A///B" gives A for the first row and B for the second. Without the separator the whole text
    // is the first row's format; the test below is needed because npos + 3 would wrap round to a
    // small offset.
    size_t split = formats.find("///");
    list.rowFormat = formats.substr(0, split);
    if (split != std::string::npos) list.secondRowFormat = formats.substr(split + 3);
    list.columnMode = columnMode;
    list.sidePictureMode = sidePictureMode;

    // Sized before the saved block is read, with equal shares as the starting point.
    list.columnWidths.assign(loaded.size(), 1.0f);
    // The pane's settings keep the widths as the list's <COLUMNWIDTHS> block.
    const std::string& saved = playlist ? playlistColumnWidths[pane] : fileColumnWidths[pane];
    if (!saved.empty()) {
        readColumnWidthBlock(saved, list.columnWidths, list.columnVisible);
    } else {
        if (measureText && objectWidth > 30)
            for (size_t k = 0; k < loaded.size(); ++k)
                if (list.columnVisible[k] && !loaded[k]->defaultLength.empty()) {
                    // A font that cannot measure leaves the column its share.
                    const float measured = measureText(loaded[k]->defaultLength);
                    // The default width is the sample text's share of the object less 30 pixels: a
                    // text of 100 pixels in an object 530 wide gives 100 / 500 = 0.2. The width
                    // test above keeps the divisor above zero.
                    if (measured > 0) list.columnWidths[k] = measured / (objectWidth - 30);
                }
        normalise(list.columnWidths);
    }

    if (playlist) {
        // The list is complete and stored in the pane before the refresh, which gets just the pane
        // number.
        p.playlistList = &list;
        panes_.refreshPlaylistPane(pane);
    } else {
        p.fileList = &list;
        panes_.requestPaneRefresh(pane);
    }
    return &list;
}

BrowserListRows* ListBinding::bindShared(int valueId) {
    // One list per value id for all players. The setup and fill below run again for each object
    // not bound before, on the same list.
    std::unique_ptr<BrowserListRows>& slot = shared_[valueId];
    bool made = !slot;
    if (made) slot = std::make_unique<BrowserListRows>();
    BrowserListRows& list = *slot;
    if (valueId == kListDevices) {
        list.columns = {"DeviceName", "ConfigName", "Connected", "DeviceNumber", "DeviceType"};
        list.rowFormat = "%[1]";
        list.secondRowFormat = "%[2]-[%[3]]";
        if (refreshDeviceList) refreshDeviceList(list);
    } else if (valueId == kListMapping) {
        list.columns = {"Bytes", "Type", "Value", "ValueSpecifier", "Player"};
        list.rowFormat = "%[2]-%[1]";
        list.secondRowFormat = "%[3]-%[4]-%[5]";
        list.columnMode = true;
        list.colors = kFixedListColors;
        list.columnWidths = {1.0f / 6, 1.0f / 9, 1.0f / 5, 1.0f / 5, 1.0f / 20};
        // The shares above add up to about 0.728, so the first column ends at about 0.229 of the
        // width.
        normalise(list.columnWidths);
        if (fillMappingList) fillMappingList(list);
    } else {
        list.columns = {"Line"};
        list.rowFormat = "%[1]";
        list.columnMode = false;
        list.colors = kFixedListColors;
        fillSmartListEditor();
    }
    list.columnVisible.assign(list.columns.size(), true);
    return &list;
}

void ListBinding::fillSmartListEditor() {
    // Looked up with find, as indexing the map would leave an empty slot behind when the editor
    // has not been bound yet. In that case the lines wait in editorLines until bindShared calls
    // this.
    auto it = shared_.find(kListEditor);
    if (it == shared_.end() || !it->second) return;
    BrowserListRows& list = *it->second;
    list.clear();
    {
        // Held while the new rows go in, one single-text row for each editor line.
        std::lock_guard<std::mutex> hold(list.lock);
        for (const std::string& line : editorLines) {
            auto item = std::make_unique<BrowserListItem>();
            item->texts = {line};
            list.rows.push_back(std::move(item));
        }
    }
    list.highlighted = editorCurrentLine;
}

}  // namespace corvane
