// What the browser and controller lists do with the pointer and keys: rows dragged out
// of a list, clicks on column headers and the column popup, rows deleted with a key, the
// click, double-click and context menus of rows, and where named menu files are found.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "browser/PlaylistEditing.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "controllers/DeviceDescriptions.h"
#include "library/TagCacheDirectory.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"

namespace corvane {

using namespace appvalues;

namespace {

// Browser values take a pane 0 to 3; anything else is pane 0.
int paneOf(const SkinObject* object) {
    // Callers index the pane array with this result unchecked, so a player of -1 or one past the
    // last pane has to become 0 here.
    return object && object->player >= 0 && object->player < kPaneCount ? object->player : 0;
}

// A null row and a row without the column both give an empty string, so callers can test the name
// without looking at the row first.
std::string fileNameOf(SkinListItem* row) {
    const std::string* text = row ? row->getColumnText("FileName") : nullptr;
    return text ? *text : std::string();
}

std::string columnOf(SkinListItem* row, const char* name) {
    const std::string* text = row ? row->getColumnText(name) : nullptr;
    return text ? *text : std::string();
}

// Reads by position rather than by column name. A row with too few columns gives an empty string
// instead of reading past its end.
std::string rowColumn(SkinListItem* row, size_t i) {
    return row && i < row->getColumnCount() ? row->getColumn(i) : std::string();
}

bool isBrowserFileList(int32_t value) {
    return value == kValueFiles || value == kValuePlaylist;
}

// The window instance a pane's popup opens on: the pane's own when it is open.
int popupInstance(const SkinObject* object, int pane) {
    SkinWindow* w = object ? object->window : nullptr;
    // A window can have fewer open instances than there are panes, and a slot may be null. The
    // range test comes first because pane is used as the index right after it.
    if (w && pane >= 0 && pane < kWindowInstances && w->instances[size_t(pane)] &&
        w->instances[size_t(pane)]->wanted)
        return pane;
    // No window, or the pane's instance not open: the popup falls back to the first instance.
    return 0;
}

// Files of a folder in name order (case folded), names only.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form does not throw when the folder cannot be opened: the loop then has
    // nothing to walk and the result is empty, which the mapping menu takes as no section at all.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
    return names;
}

}  // namespace

// --- drags ----------------------------------------------------------------------------------------

void CorvaneSkinInterface::beginDrag(SkinObject* object, int32_t value,
                                     const std::vector<std::string>& items) {
    SkinInterface::beginDrag(object, value, items);
    if (!dragCursorTried) {
        // Set before the attempt, so a cursor file that fails to load is not tried again on each
        // later drag.
        dragCursorTried = true;
        if (loadDragCursor)
            dragCursorLoaded = loadDragCursor(app_.programFolder() + "/support/multiplefiles.cur");
    }
    if (dragCursorLoaded && showDragCursor) showDragCursor();
}

void CorvaneSkinInterface::beginListDrag(SkinObject* listObject,
                                         const std::vector<SkinListItem*>& rows) {
    // Rows of other lists, such as folder trees, do not start a drag here.
    if (!listObject || !isBrowserFileList(listObject->value)) return;
    std::vector<std::string> files;
    // Null rows and rows without a file name are left out, so the dragged list can be shorter than
    // the selection.
    for (SkinListItem* row : rows)
        if (const std::string* name = row ? row->getColumnText("FileName") : nullptr)
            files.push_back(*name);
    // The pane number travels as the drag's value, beside the file names as its items.
    beginDrag(listObject, paneOf(listObject), files);
}

// --- column headers ----------------------------------------------------------------------------------

void CorvaneSkinInterface::listHeaderClick(SkinObject* listObject, int column, int button) {
    if (!listObject || !isBrowserFileList(listObject->value) || !app_.browserPanes) return;
    const bool files = listObject->value == kValueFiles;
    const int pane = paneOf(listObject);
    BrowserPanes& panes = *app_.browserPanes;
    SkinListBox* list = getListBox(listObject);
    if (button == 1) {
        // Both kinds of list are the same directory type, so one sort path serves them. The
        // browser's folder pointer is atomic and is loaded once here, so the test and the sort
        // below use the same folder.
        TagCacheDirectory* folder =
            files ? panes.panes[size_t(pane)].shownFolder.load() : panes.panes[size_t(pane)].shownPlaylist;
        if (!folder || !list) return;
        // A negative column is raised to 0 before the cast; -1 would otherwise turn into a huge
        // unsigned index.
        const std::string name = list->getColumnName(size_t(std::max(column, 0)));
        // The header shows a column's display name while sorting goes by its id. A header that
        // matches no known column sorts by its own text.
        std::string key = name;
        for (const PlaylistColumn& c : app_.playlistColumns.columns)
            if (c.name == name) {
                key = c.id;
                break;
            }
        // The pane remembers the key as well as having the directory sorted by it, and the refresh
        // comes last so that the list is refilled in the new order.
        panes.panes[size_t(pane)].sortOrder = key;
        folder->sortBy(key, true);
        if (files) panes.requestPaneRefresh(pane);
        else panes.refreshPlaylistPane(pane);
        return;
    }
    if (button != 2) return;
    SkinListBox* popup = clearedPopupList(*this);
    if (!popup) return;
    const char* action = files ? "ToggleBrowserColumn" : "TogglePlaylistColumn";
    // Visibility is kept per pane and separately for browser and playlist, so the same column can
    // be shown in one list and hidden in another.
    auto visibleHere = [&](const PlaylistColumn& c) {
        return files ? c.visibleBrowser[size_t(pane)] : c.visiblePlaylist[size_t(pane)];
    };
    const auto& columns = app_.playlistColumns.columns;
    // The clicked number counts shown columns, while the table also holds unloaded and hidden
    // ones. With A shown, B hidden, C and D shown, a click on column 2 skips B, counts A as 0 and
    // C as 1, and finds D.
    int counted = 0;
    for (const PlaylistColumn& c : columns) {
        if (!c.load || !visibleHere(c)) continue;
        if (counted++ != column) continue;
        // Column 0 is the fixed one, so column 1 has no place further left to go; the row starts
        // to appear at column 2.
        if (column >= 2) addPopupRow(*popup, "Move Left: " + c.name, action, "Move Left: " + c.name, pane);
        if (list && size_t(column) < list->getColumnCount())
            addPopupRow(*popup, "Move Right: " + c.name, action, "Move Right: " + c.name, pane);
        break;
    }
    // The fixed first column carries the file path: it is never toggled.
    for (size_t i = 1; i < columns.size(); ++i)
        addPopupRow(*popup, columns[i].name, action, columns[i].name, pane,
                    visibleHere(columns[i]) ? 0 : kPopupGrey);
    // At the pointer that pressed the header.
    float x = 0, y = 0;
    // The list reports the pointer relative to itself, so the object's position is added to get
    // window coordinates. Without a position the popup opens at 0, 0.
    if (listObject->position) {
        x = float(listObject->position->x) + (list ? list->lastX : 0.0f);
        y = float(listObject->position->y) + (list ? list->lastY : 0.0f);
    }
    showPopupList(*this, *popup, listObject->window, popupInstance(listObject, pane), x, y);
}

// --- deleting rows ------------------------------------------------------------------------------------

void CorvaneSkinInterface::deleteListRow(SkinObject* listObject, SkinListItem* row, bool& keep) {
    // The caller's keep flag is touched only where the row must stay; on the other paths it is
    // left as it came in.
    if (!listObject || !row) return;
    // The row's place in its list (layout numbers rows only when it runs).
    int index = row->index;
    if (SkinListBox* list = getListBox(listObject)) {
        const auto at = std::find(list->rows.begin(), list->rows.end(), row);
        // The search result wins over the row's own number; that number remains only when the row
        // is not found in the list.
        if (at != list->rows.end()) index = int(at - list->rows.begin());
    }
    const int pane = paneOf(listObject);
    BrowserPanes* panes = app_.browserPanes.get();
    // The lists of other panes that show the same list follow it.
    auto refreshShowing = [&](TagCacheDirectory* d, bool exceptPlaylist, bool exceptFiles) {
        // Needs the browser panes to exist, which both callers check. Each exception covers one
        // list of the pane where the key was pressed: a row deleted from pane 1's playlist list
        // skips that list, but pane 1's file list is still refilled if it shows the same playlist.
        for (int i = 0; i < kPaneCount; ++i) {
            BrowserPane& p = panes->panes[size_t(i)];
            if (p.shownPlaylist == d && !(exceptPlaylist && i == pane)) panes->refreshPlaylistPane(i);
            if (p.shownFolder.load() == d && !(exceptFiles && i == pane)) panes->fillBrowserTree(i);
        }
    };
    switch (listObject->value) {
        case kValuePlaylist:
            if (panes) {
                if (TagCacheDirectory* d = panes->panes[size_t(pane)].shownPlaylist) {
                    // The place goes along with the name because a playlist can hold the same file
                    // twice, and the name alone would not tell the two rows apart.
                    d->removeEntry(fileNameOf(row), index);
                    refreshShowing(d, true, false);
                }
            }
            return;
        case kValueFoldersAndCases:
        case kValueFolders:
            keep = true;
            return;
        case kValueFiles: {
            // A file list can also show a playlist's contents; only for an .m3u does the key
            // remove an entry, and it is the list entry that goes, not the file on disk.
            if (!panes || !endsWithNoCase(panes->location(pane), ".m3u")) {
                keep = true;  // files in disk folders are never deleted from here
                return;
            }
            if (TagCacheDirectory* d = panes->panes[size_t(pane)].shownFolder.load()) {
                d->removeEntry(fileNameOf(row), index);
                refreshShowing(d, false, true);
            }
            return;
        }
        case kValueSplEditor:
            if (index >= 0 && size_t(index) < app_.smartListLines.size()) {
                app_.smartListLines.erase(app_.smartListLines.begin() + index);
                if (app_.smartListLine >= app_.smartListLines.size() && app_.smartListLine > 0)
                    app_.smartListLine = app_.smartListLines.size() - 1;
            }
            return;
        default:
            return;
    }
}

// --- menus --------------------------------------------------------------------------------------------

SkinListBox* CorvaneSkinInterface::loadPopupMenu(SkinWindow* window, int instance,
                                                 const std::string& menu, int deck,
                                                 const std::string& valueText, float x, float y,
                                                 int reserved, bool show) {
    // The skin's own menu file wins over the program's support folder. When neither has one, the
    // name is passed on as it was given.
    std::string chosen = menu;
    if (skin && fileExists(skin->folder + menu + ".lst")) chosen = skin->folder + menu + ".lst";
    else if (fileExists(app_.programFolder() + "/support/" + menu + ".lst"))
        chosen = app_.programFolder() + "/support/" + menu + ".lst";
    return SkinInterface::loadPopupMenu(window, instance, chosen, deck, valueText, x, y, reserved,
                                        show);
}

namespace {

// Holds a reference and a raw pointer, so it is meant to be built and used within one menu call
// and not stored.
struct MenuPlace {
    CorvaneSkinInterface& ui;
    SkinObject* object;
    int pane;
    int instance;
    float x, y;  // in the window's skin units
};

// A row's menu opens at the pointer that pressed the row. The list reports the press's
// x; a menu opened by a key (no press on the row) opens at the row's top.
MenuPlace placeOf(CorvaneSkinInterface& ui, SkinObject* object, SkinListItem* row, int pane,
                  int x) {
    SkinListBox* list = ui.getListBox(object);
    float left = 0, top = 0;
    // An object without a position leaves both coordinates at 0.
    if (object->position) {
        left = float(object->position->x) + float(x);
        top = float(object->position->y);
        if (row && list) {
            const float rowTop = list->getItemTop(row);
            // The remembered y may belong to an earlier press elsewhere, so it counts only if it
            // falls within this row. For a row from 40 to 60, a y of 52 opens the menu at 52,
            // while a y of 200 opens it at 40.
            const bool pressedHere =
                list->lastY >= rowTop && list->lastY < rowTop + float(row->bottom - row->top);
            top += pressedHere ? list->lastY : rowTop;
        }
    }
    return {ui, object, pane, popupInstance(object, pane), left, top};
}

// Controller list, left press: the mapping files to choose from.
void mappingMenu(CorvaneSkinInterface& ui, SkinListItem* row, int deck) {
    Corvane& app = ui.app();
    // The device rows are read by position: name, mapping file, device number in column 3 and type
    // in column 4.
    const std::string name = rowColumn(row, 0), mapping = rowColumn(row, 1);
    const std::string number = rowColumn(row, 3);
    const int type = parseInt(rowColumn(row, 4));
    SkinListBox* list = clearedPopupList(ui);
    // Done before the popup is checked, so pressing a device row selects it for the mapping editor
    // even if no menu can be shown. The learn object is cleared with it, since it may belong to
    // the device selected before.
    app.findDevice(name, number, nullptr, &app.learnDevice);
    app.learnObject = nullptr;
    if (!list) return;
    // Name, number and file are packed into one option string with fixed separators: device Pad,
    // number 1 and file pad.xml give "MidiConfig:Pad:-:1:=pad.xml".
    const std::string base = "MidiConfig:" + name + ":-:" + number + ":=";
    addPopupHeading(*list, "- Modify Mapping -", kPopupSilver);
    if (!mapping.empty())
        addPopupRow(*list, "Edit " + mapping + "...", "Option", "MidiConfigEdit:" + mapping, deck);
    if (type == 1 || type == 2 || type == 5)
        addPopupRow(*list, "Create xml for " + name + "...", "Option",
                    "MidiConfigCreate:" + name + ":-:" + number + ":-:" + std::to_string(type),
                    deck);
    addPopupHeading(*list, "- Mappings -", kPopupSilver);
    addPopupRow(*list, "None", "Option", base + "None", deck);
    // The same file name can turn up in several sections; the first match keeps the highlight, so
    // a user mapping goes before a native one of the same name.
    bool highlighted = false;
    auto addMapping = [&](const std::string& file, uint32_t colour) {
        addPopupRow(*list, file, "Option", base + file, deck, colour);
        if (!highlighted && equalsNoCase(file, mapping)) {
            // The row was just appended, so it is the last one, at count minus one.
            list->setHighlightedRow(int(list->getItemCount()) - 1);
            highlighted = true;
        }
    };
    auto listFolder = [&](const std::string& folder, const char* heading, uint32_t colour) {
        const std::vector<std::string> names = filesIn(folder);
        // Returning before the heading is added keeps an empty or unreadable folder from leaving a
        // heading with nothing under it.
        if (names.empty()) return;
        addPopupHeading(*list, heading, kPopupSilver);
        for (const std::string& file : names) addMapping(file, colour);
    };
    listFolder(app.userDataFolder() + "/devices", "- User Mappings -", 0);
    // Definitions whose descriptor names this very input come first; the rest of the
    // native mappings are then a lesser choice, drawn dark grey. The scan's list is read
    // only once it has finished.
    bool preferred = false;
    if (deviceDescriptionsDone()) {
        for (const DeviceDescription& description : deviceDescriptions()) {
            if (description.inputEndpointName != name) continue;
            // The heading is written with the first match, so no match means no section, and the
            // native files below then keep their normal colour.
            if (!preferred) addPopupHeading(*list, "- Preferred Native Mappings -", kPopupSilver);
            preferred = true;
            addMapping(description.fileName, 0);
        }
    }
    // This section is not filtered: a preferred file that also lies in this folder gets a second
    // row here.
    listFolder(app.programFolder() + "/devices", "- Native Mappings -",
               preferred ? kPopupDarkGrey : 0);
    showPopupList(ui, *list, nullptr, 0, 0, 0);
}

// Controller list, other buttons: which deck the controller's first deck is.
void playerOffsetMenu(CorvaneSkinInterface& ui, SkinListItem* row, int deck) {
    Corvane& app = ui.app();
    const std::string name = rowColumn(row, 0), number = rowColumn(row, 3);
    const DeviceConfig* config = nullptr;
    // There is no early exit, so if two entries share name and number the later one is used. The
    // pointer refers into the stored list, which must not change while the menu is built.
    for (const DeviceConfig& c : app.stored.deviceConfigs)
        if (c.deviceName == name && c.deviceNumber == number) config = &c;
    // A device without a stored configuration has no offset to show. Leaving before the popup is
    // cleared keeps the popup list untouched.
    if (!config) return;
    SkinListBox* list = clearedPopupList(ui);
    if (!list) return;
    addPopupHeading(*list, "- Player offset -", kPopupGrey);
    for (int i = 0; i < 4; ++i) {
        addPopupRow(*list, "+" + std::to_string(i), "Option",
                    "MidiConfigPlayerOffset:" + name + ":-:" + number + ":=" + std::to_string(i),
                    deck);
        // Offsets run from 0 to 3; the stored one is highlighted, and a stored value outside that
        // range highlights nothing.
        if (i == config->playerOffset) list->setHighlightedRow(int(list->getItemCount()) - 1);
    }
    showPopupList(ui, *list, nullptr, 0, 0, 0);
}

// Right press on a playlist or file list.
void fileMenu(const MenuPlace& at, const std::vector<SkinListItem*>& rows) {
    CorvaneSkinInterface& ui = at.ui;
    Corvane& app = ui.app();
    // Relies on rows not being empty, which menuCommand checks before it gets here.
    const std::string file = fileNameOf(rows.front());
    const bool files = at.object->value == kValueFiles;
    SkinWindow* window = at.object->window;
    // These entries are ids rather than files, so they get a short menu of their own in place of
    // the file menu.
    if (startsWithNoCase(file, "vidalto:") || startsWithNoCase(file, "medianet:")) {
        SkinListBox* list = clearedPopupList(ui);
        if (!list) return;
        const bool video = startsWithNoCase(file, "vidalto:");
        // The id is what follows the first colon. The prefix was matched without regard to case,
        // so the video row below puts it back in lower case.
        const std::string id = file.substr(file.find(':') + 1);
        if (video) addPopupRow(*list, "Preview...", "OpenURL", app.videoPreviewAddress + id, at.pane);
        addPopupRow(*list, "Buy Song...", "DownloadSong", video ? "vidalto:" + id : file, at.pane);
        showPopupList(ui, *list, window, at.instance, at.x, at.y);
        return;
    }
    // Loaded without being shown, because the rows below are still to be added; showPopupList
    // opens it at the end.
    SkinListBox* list = ui.loadPopupMenu(window, at.instance, "file_rightclick", at.pane, file,
                                         at.x, at.y, 0, false);
    if (!list) return;
    BrowserPanes* panes = app.browserPanes.get();
    const bool showsM3u = panes && endsWithNoCase(panes->location(at.pane), ".m3u");
    // The singer belongs to a playlist entry, so the row appears for the playlist list, or for a
    // file list that is showing an .m3u. The argument tells the command which of the two it came
    // from.
    if (app.karaokeMode && (!files || showsM3u))
        addPopupRow(*list, "Change Singer...", "SetSinger", files ? "br" : "pl", at.pane);
    // The first row's extension decides whether the entry appears; the argument then holds each
    // selected row, for example "<src>Track01.cda</src><src>Track02.cda</src>".
    if (endsWithNoCase(file, ".cda")) {
        std::string sources;
        for (SkinListItem* r : rows) sources += "<src>" + fileNameOf(r) + "</src>";
        addPopupRow(*list, "Rip selected tracks...", "ConvertTrack", sources, at.pane);
    }
    if (files) {
        // Either this pane's playlist or the first pane's counts as open; with neither, the label
        // speaks of the waitlist.
        const bool playlistOpen =
            panes && (panes->panes[size_t(at.pane)].shownPlaylist || panes->panes[0].shownPlaylist);
        SkinListItem* add = addPopupRow(*list, playlistOpen ? "Add to playlist" : "Add to waitlist",
                                        "Keyboard", "pl_playlist_add", at.pane);
        // Rows are appended at the end, so this one is moved up to the top of the loaded menu.
        list->moveItemTo(0, add);
    }
    showPopupList(ui, *list, window, at.instance, at.x, at.y);
}

// Right press on a folder list.
void folderMenu(const MenuPlace& at, SkinListItem* row) {
    CorvaneSkinInterface& ui = at.ui;
    Corvane& app = ui.app();
    BrowserPanes* panes = app.browserPanes.get();
    std::string path = columnOf(row, "Path");
    // The row carries the plain path. When the pane is showing that folder recursively, the prefix
    // is put back so that the menu's commands name the view and not just the folder.
    if (panes && panes->location(at.pane) == "recurse:" + path) path = "recurse:" + path;
    SkinListBox* list = ui.loadPopupMenu(at.object->window, at.instance, "folder_rightclick",
                                         at.pane, path, at.x, at.y, 0, false);
    if (!list) return;
    const std::string automixFolder = app.automix.listPath;
    // An empty setting must not count as a match. The unset row sends an empty path, the set row
    // the path itself.
    if (!automixFolder.empty() && equalsNoCase(path, automixFolder))
        addPopupRow(*list, "Unset Autoplay Folder", "Autoplay_Folder", "", at.pane);
    else
        addPopupRow(*list, "Set Autoplay Folder", "Autoplay_Folder", path, at.pane);
    if (!isPlaylistPath(path)) {
        if (!app.slideShowFolder.empty() && equalsNoCase(path, app.slideShowFolder))
            addPopupRow(*list, "Unset Picture Slide Show", "PictureSlideShow_Folder", "", at.pane);
        else
            addPopupRow(*list, "Set Picture Slide Show", "PictureSlideShow_Folder", path, at.pane);
    }
    // The slash at the end keeps a neighbour whose name merely begins the same, such as
    // "Playlists2" beside "Playlists", from matching.
    const std::string lists = app.playlistsFolder + "/";
    if (startsWith(path, lists) || startsWith(path, "recurse:" + lists)) {
        // Removes the eight characters of the prefix. The path stays without it for the rest of
        // the function, so the favourites test below compares the plain path too.
        if (startsWith(path, "recurse:")) path = path.substr(8);
        std::string target;
        // New lists are created next to a playlist but inside a folder. For the folder
        // /lists/house the target is "/lists/house/", and the smart playlist row sends
        // "br:/lists/house/.spl", a bare extension with no name yet.
        if (isPlaylistPath(path)) target = getFolder(path);
        else target = endsWith(path, "/") ? path : path + "/";
        addPopupRow(*list, "Create new playlist...", "CreateCase", "br:" + target, at.pane);
        addPopupRow(*list, "Create new smart playlist...", "CreateCase", "br:" + target + ".spl",
                    at.pane);
        const std::string name = getFileName(path);
        if (endsWithNoCase(path, ".spl"))
            addPopupRow(*list, "Edit " + name + "...", "OpenTagEditor", path, at.pane);
        if (endsWithNoCase(path, ".m3u") || endsWithNoCase(path, ".spl")) {
            addPopupRow(*list, "Rename " + name + "...", "RenameFile", path, at.pane);
            addPopupRow(*list, "Delete " + name + "...", "DeleteFile", path, at.pane);
        }
    }
    // The browser's own favourites are used while it exists; the stored ones stand in when it does
    // not.
    const auto& favourites = panes ? panes->favoriteFolders : app.stored.favoriteFolders;
    const bool favourite = std::any_of(favourites.begin(), favourites.end(),
                                       [&](const std::string& f) { return equalsNoCase(f, path); });
    if (favourite) addPopupRow(*list, "Remove from favorites", "RemoveFavouriteFolder", path, at.pane);
    else addPopupRow(*list, "Add to favorites", "AddFavouriteFolder", path, at.pane);
    showPopupList(ui, *list, at.object->window, at.instance, at.x, at.y);
}

// The file list's double click set to add to the current playlist.
void addToCurrentPlaylist(CorvaneSkinInterface& ui, const std::string& file, int pane) {
    Corvane& app = ui.app();
    if (!app.library) return;
    // The target is the first pane's playlist, whichever pane was clicked; if there is none, the
    // automix list, and after that the waitlist.
    std::string target = app.browserPanes ? app.browserPanes->panes[0].currentPlaylist : "";
    if (target.empty()) target = app.automix.listPath;
    if (target.empty()) target = app.waitlistPath();
    TagCacheDirectory* d = app.library->getDirectory(target, false, false, false, 0);
    if (!d) return;
    // The clicked pane is already showing the target list, so adding would only append one of its
    // own entries to it again.
    if (app.browserPanes && app.browserPanes->panes[size_t(pane)].shownFolder.load() == d) return;
    // The editing object is given the path rather than the directory; without it the file is added
    // to the directory directly.
    if (app.playlistEditing) app.playlistEditing->addToListsShowing(file, d->getPath());
    else d->addFile(file, false, true);
    // Runs after the file has been added, with list and file joined by "||" in one argument.
    if (app.karaokeMode) ui.executeAction(kValueSetSinger, d->getPath() + "||" + file, pane);
}

void doubleClick(CorvaneSkinInterface& ui, SkinObject* object, SkinListItem* row, int pane) {
    Corvane& app = ui.app();
    const std::string file = fileNameOf(row);
    if (object->value == kValuePlaylist) {
        app.loadToFreeDeck(file);
        return;
    }
    // The setting applies to the file list only, as playlist rows returned above. A value not
    // listed here, such as 2, does nothing.
    switch (app.plFileDoubleClickAction) {
        case 0: app.loadToFreeDeck(file); break;
        case 1: addToCurrentPlaylist(ui, file, pane); break;
        case 3: app.previewFile(file); break;
        default: break;
    }
}

}  // namespace

void actions::makePaneListActive(Corvane& app, int32_t listValue, int pane) {
    if (!app.playlistEditing) return;
    // -1 stands for a list that is none of the pane's own, such as the controller list; the active
    // list then stays as it was.
    int kind = -1;
    if (listValue == kValuePlaylist) kind = kActiveListPlaylist;
    else if (listValue == kValueFiles) kind = kActiveListFiles;
    else if (listValue == kValueFoldersAndCases || listValue == kValueFolders) kind = kActiveListTree;
    if (kind >= 0) app.playlistEditing->selectPaneList(pane, kind);
}

void CorvaneSkinInterface::menuCommand(SkinObject* listObject,
                                       const std::vector<SkinListItem*>& rows, int button, int x) {
    // Everything below takes the first row without checking, so an empty selection ends here.
    if (rows.empty() || !listObject) return;
    SkinListItem* row = rows.front();
    const int pane = paneOf(listObject);
    // Comes before the switch, so any button on a pane's list makes it the active one, not just a
    // left press.
    actions::makePaneListActive(app_, listObject->value, pane);
    switch (listObject->value) {
        case kValueMidiDevices:
            if (button == 1) mappingMenu(*this, row, pane);
            else playerOffsetMenu(*this, row, pane);
            return;
        case kValueHidObjects: {
            // The element the row shows; tab rows stand for none.
            app_.learnObject = nullptr;
            SkinListBox* list = getListBox(listObject);
            // The element table belongs to the mapping editor's list; rows of another widget with
            // the same value have no entry in it.
            if (!list || list != app_.mappingList) return;
            const auto at = std::find(list->rows.begin(), list->rows.end(), row);
            // The elements run parallel to the rows, so whoever fills the list must keep one entry
            // per row, tab rows included. A row that is not found gives the row count as its
            // index, which the range test rejects while the two are the same length.
            const size_t index = size_t(at - list->rows.begin());
            if (index < app_.mappingRowElements.size()) app_.learnObject = app_.mappingRowElements[index];
            return;
        }
        case kValuePlaylist:
        case kValueFiles:
            if (button == 2)
                fileMenu(placeOf(*this, listObject, row, pane, x), rows);
            else if (button == 4) doubleClick(*this, listObject, row, pane);
            return;
        case kValueFoldersAndCases:
        case kValueFolders:
            if (button == 1) {
                BrowserPanes* panes = app_.browserPanes.get();
                const std::string path = columnOf(row, "Path");
                if (!panes) return;
                // Presses left of this limit open or close the folder, presses right of it browse
                // to it. The limit moves with depth: at indent 3 it is 3 * 5 + 10 = 25.
                if (app_.folderOpenCloseMode && x < row->indent * 5 + 10 && app_.library) {
                    TagCacheDirectory* d = app_.library->getDirectory(path, true, false, false, 2);
                    d->setExpanded(!d->isExpanded());
                    panes->fillBrowserTree(pane);
                } else {
                    panes->browseTo(pane, path);
                }
            } else if (button == 2) {
                folderMenu(placeOf(*this, listObject, row, pane, x), row);
            }
            return;
        default:
            // Lists this class does not know keep the base class's handling.
            SkinInterface::menuCommand(listObject, rows, button, x);
            return;
    }
}

}  // namespace corvane
