#include "app/BrowserListHookup.h"

#include <cmath>
#include <mutex>

#include "app/Corvane.h"
#include "browser/PictureCanvas.h"
#include "platform/gfx/Font.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"
#include "video/Picture.h"

namespace corvane {

namespace {

const Skin* skinOf(const SkinObject* object) {
    return object && object->window ? object->window->skin : nullptr;
}

}  // namespace

BrowserListHookup::BrowserListHookup(BrowserPanes& panes, const PlaylistColumnSet& columns)
    : binding(panes, columns), panes_(panes) {
    measureWith = [this](SkinFont* font, const std::string& text) {
        // Without a window font the widget draws with a plain default font.
        if (!font && !plainFont_) plainFont_ = std::make_unique<SkinFont>("");
        gfx::Font* face = (font ? font : plainFont_.get())->textFont();
        int w = 0, h = 0;
        if (face) face->measure(text, &w, &h);
        return float(w);
    };
}

// The owner stops the panes' update pass first: the binding owns the rows it fills.
BrowserListHookup::~BrowserListHookup() = default;

SkinListBox* BrowserListHookup::bind(SkinObject* object, int pane, bool skinFitted) {
    if (!object) return nullptr;
    binding.skinFitted = skinFitted;
    // A new list sizes its columns with the font it will show: the window's list font,
    // enlarged first for the playlist lists.
    SkinWindow* holder = object->window;
    const int p = pane >= 0 && pane < kPaneCount ? pane : 0;
    if (skinFitted && object->value == kListPlaylist && !panes_.panes[size_t(p)].playlistList)
        stepPlaylistFonts(holder);
    SkinFont* listFont = holder ? holder->playlistFont : nullptr;
    binding.measureText = [this, listFont](const std::string& text) {
        return measureWith ? measureWith(listFont, text) : 0.0f;
    };
    const float width = object->position ? object->position->width : 0;
    BrowserListRows* rows = binding.bindListObject(object->value, pane, object, width);
    if (!rows) return nullptr;
    Shown& shown = shown_[rows];
    if (!shown.widget) {
        const int value = object->value;
        const bool shared = value == kListDevices || value == kListMapping || value == kListEditor;
        SkinWindow* window = object->window;
        // The shared lists borrow the playlist window's scrollbar when their window has
        // none; the widget takes the window's pictures when made.
        if (shared && window && window->skin && !window->scrollbarPictures[2])
            if (SkinWindow* lists = window->skin->findWindow("playlist"))
                for (int i = 0; i < 4; ++i) window->scrollbarPictures[i] = lists->scrollbarPictures[i];
        shown.widget = std::make_unique<SkinListBox>(nullptr, nullptr, object);
        if (value == kListPlaylist || value == kListFiles || value == kListFolderTree ||
            value == kListFolderTree2) {
            shown.icons = std::make_unique<ListIcons>();
            const bool tree = value == kListFolderTree || value == kListFolderTree2;
            loadListIcons(*shown.icons, window, tree);
            shown.widget->showIcons = true;
            shown.widget->setIconCallback(&BrowserListHookup::getListIcon, shown.icons.get());
            if (!tree) {
                shown.icons->rows = rows;
                shown.icons->rowPicture = rowPicture;
                const bool playlist = value == kListPlaylist;
                shown.widget->rowPreviewCallback = [this, rows](Picture& target, int left,
                                                                int top, int right, int bottom,
                                                                SkinListItem* row) {
                    CID3v2Tag* tag = takeRowTag(*rows, row);
                    if (!tag) return;
                    if (drawRowPanel) drawRowPanel(target, left, top, right, bottom, tag);
                    tag->release();
                };
                shown.widget->scrollbarPreviewCallback = [this, p, playlist](
                                                             Picture& target, int left, int top,
                                                             int right, int bottom) {
                    if (drawListPanel) drawListPanel(target, left, top, right, bottom, p, playlist);
                };
            }
        }
        styleWidget(*shown.widget, object, *rows);
    } else if (skinOf(shown.widget->listObject) != skinOf(object)) {
        // A skin switch: the list shows in the new skin's object, whose window takes its
        // menus and fonts. Its icons stay those of the replaced skin, which is kept (rows
        // hold them and the icon loader may be reading them).
        shown.widget->listObject = object;
        styleWidget(*shown.widget, object, *rows);
        shown.widget->invalidate(true);
    }
    sync(*rows, shown);
    return shown.widget.get();
}

void BrowserListHookup::styleWidget(SkinListBox& widget, SkinObject* object,
                                    const BrowserListRows& rows) {
    SkinWindow* window = object->window;
    const int value = object->value;
    if (value == kListDevices || value == kListMapping || value == kListEditor) {
        if (window && window->skin) {
            widget.setFont(window->skin->getFont("default"));
            widget.setBoldFont(window->skin->getFont("defaultbold"));
        }
    } else if (window) {
        SkinFont* normal = window->playlistFont;
        SkinFont* bold = window->playlistFontSelected;
        if (normal) widget.setFont(normal);
        if (bold) widget.setBoldFont(bold);
    }
    // Lists with colours of their own use them in place of the window's.
    static const struct {
        const char* name;
        SkinListBox::Colour colour;
    } kColourNames[] = {
        {"playlist-background-color", SkinListBox::kBackground},
        {"playlist-background-color2", SkinListBox::kBackground2},
        {"playlist-font-color", SkinListBox::kFont},
        {"playlist-selected-font-color", SkinListBox::kSelectedFont},
        {"playlist-selected-back-color", SkinListBox::kSelectedBack},
    };
    for (const NamedColor& c : rows.colors)
        for (const auto& known : kColourNames)
            if (c.name == known.name) widget.colours[known.colour] = c.color;
    if (!rows.colors.empty())
        widget.colours[SkinListBox::kHeaderBack] = widget.colours[SkinListBox::kSelectedBack];
}

void BrowserListHookup::stepPlaylistFonts(SkinWindow* window) {
    if (!window) return;
    SkinFont* normal = window->playlistFont;
    if (normal && !playlistFont) playlistFont = normal;
    // The fonts belong to the window: four panes' lists in one window share them and must
    // not be enlarged four times.
    for (SkinFont* f : {normal, window->playlistFontSelected})
        if (f && playlistFontSizeStep != 0 && stepped_.insert(f).second)
            f->changeSize(playlistFontSizeStep);
}

int BrowserListHookup::playlistFontSteps() const {
    // The setting's step, applied once at binding, and the DJ's own steps since. Not the
    // height's distance from the skin's size: a zoom (a window manager's resize) moves the
    // height too.
    if (!playlistFont) return playlistFontSizeStep;
    return playlistFontSizeStep + playlistFont->chosenSteps;
}

SkinListBox* BrowserListHookup::widgetOf(const BrowserListRows* rows) {
    auto it = shown_.find(rows);
    return it == shown_.end() ? nullptr : it->second.widget.get();
}

std::string BrowserListHookup::columnWidths(int pane, bool playlist) {
    if (pane < 0 || pane >= kPaneCount) return std::string();
    const BrowserPane& p = panes_.panes[size_t(pane)];
    if (SkinListBox* widget = widgetOf(playlist ? p.playlistList : p.fileList))
        if (widget->getColumnCount() > 0) return widget->saveColumnWidths();
    return playlist ? binding.playlistColumnWidths[size_t(pane)]
                    : binding.fileColumnWidths[size_t(pane)];
}

void BrowserListHookup::releaseDeviceResources() {
    for (auto& [rows, shown] : shown_) {
        if (shown.widget && shown.widget->offscreen) {
            shown.widget->offscreen->releaseTexture();
            shown.widget->invalidate(false);
        }
        if (shown.icons)
            for (const auto& piece : shown.icons->owned) piece->releaseTexture();
    }
}

void BrowserListHookup::loadListIcons(ListIcons& icons, SkinWindow* window, bool tree) {
    // Per icon number: the window's icon entry and the skin picture used without it.
    struct Source {
        int windowIcon;
        const char* fallback;
    };
    static const Source kTrack[9] = {
        {0, "file"},        {1, "file_new"}, {2, "file_hot"},    {3, "file_lnk"},
        {4, "file_played"}, {5, "file"},     {6, "file_played"}, {7, "file"},
        {8, "file_played"},
    };
    static const Source kTree[9] = {
        {9, "folder_closed"},  {10, "folder_open"}, {11, "folder_autoplay"},
        {16, "folder_closed"}, {15, "folder_open"}, {17, "folder_autoplay"},
        {13, "folder_closed"}, {12, "folder_open"}, {14, "folder_autoplay"},
    };
    const Source* table = tree ? kTree : kTrack;
    icons.owned.clear();
    for (size_t i = 0; i < 9; ++i) {
        icons.pictures[i] = nullptr;
        SkinImageRef* ref = window ? window->icons[table[i].windowIcon] : nullptr;
        if (ref && ref->picture) {
            icons.owned.push_back(ref->extractPicture());
            icons.pictures[i] = icons.owned.back().get();
        } else if (window && window->skin) {
            icons.pictures[i] = window->skin->loadPicture(table[i].fallback, true);
        }
    }
}

CID3v2Tag* BrowserListHookup::takeRowTag(BrowserListRows& rows, SkinListItem* row) {
    if (!row) return nullptr;
    // The widget row stands for the list row of its index while their files agree (the
    // list may have been refilled since the widget took it).
    std::lock_guard<std::mutex> hold(rows.lock);
    if (row->index < 0 || size_t(row->index) >= rows.rows.size()) return nullptr;
    CID3v2Tag* tag = rows.rows[size_t(row->index)]->getTag();
    if (!tag || row->columns.empty() || row->columns[0] != tag->path) return nullptr;
    tag->addRef();
    return tag;
}

BrowserListHookup::ListIcons::~ListIcons() { releaseHeld(); }

void BrowserListHookup::ListIcons::releaseHeld() {
    std::lock_guard<std::mutex> hold(heldLock);
    for (CID3v2Tag* tag : held) tag->release();
    held.clear();
}

Picture* BrowserListHookup::getListIcon(SkinListItem* row, int iconWidth, void* icons) {
    if (!row || !icons) return nullptr;
    ListIcons& set = *static_cast<ListIcons*>(icons);
    if (set.sidePictures && set.rowPicture && set.rows) {
        if (CID3v2Tag* tag = takeRowTag(*set.rows, row)) {
            // The picture belongs to the tag, which is held while the widget shows it.
            Picture* picture = set.rowPicture(tag, iconWidth);
            std::lock_guard<std::mutex> hold(set.heldLock);
            set.held.push_back(tag);
            if (picture) return picture;
        }
    }
    const int n = row->userData;
    if (n < 0 || n >= 9) return nullptr;
    return set.pictures[size_t(n)];
}

void BrowserListHookup::sync(BrowserListRows& rows, Shown& shown) {
    SkinListBox& widget = *shown.widget;
    if (!shown.columnsSet || rows.columnsChanged.exchange(false)) {
        // The binding chose headers, shown columns, widths and formats once; the column
        // buttons change them later.
        widget.setColumns(rows.columns);
        for (size_t i = 0; i < rows.columnVisible.size(); ++i)
            widget.setColumnVisible(i, rows.columnVisible[i]);
        for (size_t i = 0; i < rows.columnWidths.size(); ++i)
            widget.setColumnWidth(i, rows.columnWidths[i], false);
        widget.normalizeColumnWidths();
        widget.rowFormat = rows.rowFormat;
        widget.rightFormat = rows.secondRowFormat;
        widget.searchColumn = rows.typeAheadColumn;
        widget.showColumns = rows.columnMode;
        shown.columnsSet = true;
    }
    // Side pictures switched on or off: every row asks for its picture again.
    const bool sidePictures = shown.icons && shown.icons->rows && sidePictureMode &&
                              sidePictureMode();
    bool rebuild = false;
    if (shown.icons && sidePictures != shown.sidePictures) {
        shown.icons->sidePictures = sidePictures;
        shown.sidePictures = sidePictures;
        rebuild = true;
    }
    const bool filling = rows.showingProgress.load();
    widget.setProgress(rows.progress.load(), filling);

    std::lock_guard<std::mutex> hold(rows.lock);
    const void* first = rows.rows.empty() ? nullptr : rows.rows.front().get();
    const void* last = rows.rows.empty() ? nullptr : rows.rows.back().get();
    const int layouts = rows.layoutCount.load();
    const int edits = rows.rowEdits.load();
    const bool rowsChanged = rebuild || rows.rows.size() != shown.count ||
                             layouts != shown.layouts || first != shown.first ||
                             last != shown.last;
    if (rowsChanged) {
        // While a pass appends, only the new rows are copied: thousands of rows filling
        // over many frames are copied once.
        const bool appended = !rebuild && shown.count > 0 && rows.rows.size() > shown.count &&
                              layouts == shown.layouts && first == shown.first &&
                              rows.rows[shown.count - 1].get() == shown.last &&
                              widget.getItemCount() == shown.count;
        size_t from = appended ? shown.count : 0;
        if (!appended) {
            widget.clear();  // joins the icon loader
            if (shown.icons) shown.icons->releaseHeld();
        }
        widget.reserveItems(rows.rows.size());
        // The icon loader may run over the rows shown so far: new rows are complete before
        // it can see them.
        widget.lock();
        for (size_t i = from; i < rows.rows.size(); ++i) {
            const BrowserListItem& row = *rows.rows[i];
            SkinListItem* item = widget.addItem(row.texts);
            // The icon callback runs on the widget's loader thread: the row carries its
            // icon number itself.
            item->userData = row.icon;
            item->index = int(i);
            item->indent = row.depth;
            if (row.hasColor) item->textColour = row.color;
        }
        widget.unlock();
        shown.count = rows.rows.size();
        // Rows copied before are brought up to date below.
        if (!appended) shown.edits = edits;
        shown.layouts = layouts;
        shown.first = first;
        shown.last = last;
        if (!appended) {
            shown.selected.clear();
            shown.highlighted = -2;
            shown.widgetScroll = widget.getScrollOffset();
            shown.rowsScroll = std::numeric_limits<double>::quiet_NaN();
        }
    }
    if (edits != shown.edits && widget.getItemCount() == rows.rows.size()) {
        // Rows changed in place (a played file stamped): texts and icons are taken again,
        // the scroll position and the selection stay.
        // The icon loader reads a row's icon number outside the list's lock.
        widget.stopLoader();
        widget.lock();
        for (size_t i = 0; i < rows.rows.size(); ++i) {
            const BrowserListItem& row = *rows.rows[i];
            SkinListItem* item = widget.getItem(i);
            if (item->columns != row.texts) {
                item->columns = row.texts;
                item->forgetCache();
            }
            if (item->userData != row.icon) {
                item->userData = row.icon;
                item->icon = nullptr;
                item->iconAsked = false;
            }
        }
        widget.unlock();
        widget.invalidate(false);
        shown.edits = edits;
    }
    // The scroll position: the user's scrolling in the widget is the list's (the panes keep
    // it per folder); a position the list was given (a folder shown again) is the widget's.
    const float widgetScroll = widget.getScrollOffset();
    const double rowsScroll = rows.scrollOffset.load();
    if (widgetScroll != shown.widgetScroll) {
        rows.scrollOffset = shown.rowsScroll = shown.widgetScroll = widgetScroll;
    } else if (!(rowsScroll == shown.rowsScroll)) {
        widget.setScrollOffset(float(rowsScroll));
        shown.rowsScroll = rowsScroll;
        shown.widgetScroll = widget.getScrollOffset();
    }
    // The pointer selects in the widget: that selection becomes the list's, which the
    // decks and the keys read. Compared in place: a selection that stayed is not copied.
    const size_t pickedCount = widget.getSelectedCount();
    bool samePick = pickedCount == shown.selected.size();
    for (size_t i = 0; samePick && i < pickedCount; ++i)
        samePick = widget.getSelectedItem(i)->index == shown.selected[i];
    if (!samePick) {
        std::vector<int> picked;
        for (size_t i = 0; i < pickedCount; ++i) picked.push_back(widget.getSelectedItem(i)->index);
        rows.selected = shown.selected = picked;
    }
    if (rows.selected != shown.selected) {
        widget.selectItem(nullptr, false);
        bool add = false;
        for (int i : rows.selected)
            if (i >= 0 && size_t(i) < widget.getItemCount()) {
                widget.selectItem(widget.getItem(size_t(i)), add);
                add = true;
            }
        shown.selected = rows.selected;
    }
    if (rows.highlighted != shown.highlighted) {
        widget.setHighlightedRow(rows.highlighted);
        shown.highlighted = rows.highlighted;
    }
}

void Corvane::hookUpBrowserLists() {
    BrowserPanes& panes = *browserPanes;
    browserLists = std::make_unique<BrowserListHookup>(panes, playlistColumns);
    ListBinding& binding = browserLists->binding;
    // From here on the panes and their lists hold the settings read so far.
    for (int p = 0; p < kPaneCount; ++p) setPaneSettings(p, stored.panes[size_t(p)]);
    setFolderHistory(stored.folderHistory);
    setFavoriteFolders(stored.favoriteFolders);
    panes.folderOpenCloseMode = folderOpenCloseMode;
    panes.columnMode = columnMode;
    binding.columnMode = columnMode;
    binding.sidePictureMode = sidePictureMode ? 1 : 0;
    panes.rowContext.columns = &playlistColumns.columns;
    browserLists->rowPicture = [this](CID3v2Tag* tag, int size) {
        return getRowPicture(tag, size);
    };
    browserLists->sidePictureMode = [this] { return sidePictureMode; };
    browserLists->drawRowPanel = [this](Picture& target, int left, int top, int right,
                                        int bottom, CID3v2Tag* tag) {
        // The tag's picture cache is the row pictures' too.
        std::lock_guard<std::mutex> hold(rowPictureLock);
        PictureCanvas canvas(target);
        infoPanels.drawRowInfoPanel(canvas, tag, PanelRect{left, top, right, bottom});
    };
    browserLists->drawListPanel = [this](Picture& target, int left, int top, int right,
                                         int bottom, int pane, bool playlist) {
        if (!browserPanes) return;
        BrowserPane& p = browserPanes->panes[size_t(pane)];
        TagCacheDirectory* folder = playlist ? p.shownPlaylist : p.shownFolder.load();
        if (!folder) return;
        std::lock_guard<std::mutex> hold(rowPictureLock);
        PictureCanvas canvas(target);
        infoPanels.drawListInfoPanel(canvas, folder, PanelRect{left, top, right, bottom});
    };
    if (!bindListObject)
        bindListObject = [this](SkinObject* object, int pane) -> SkinListBox* {
            if (!browserLists || !browserPanes) return nullptr;
            // The options page switches these on the main object: the tree's next fill
            // follows them.
            browserPanes->folderOpenCloseMode = folderOpenCloseMode;
            browserPanes->columnMode = columnMode;
            browserLists->playlistFontSizeStep = int(std::lround(playlistFontSizeInc));
            return browserLists->bind(object, pane, skinReady);
        };
}

Picture* Corvane::getRowPicture(CID3v2Tag* tag, int size) {
    if (!tag || size <= 0) return nullptr;
    std::lock_guard<std::mutex> hold(rowPictureLock);
    auto cover = [&]() -> Picture* {
        CoverPicture* c = tag->getCoverPicture(size, size);
        return c && c->getWidth() > 0 ? coverPicture(c) : nullptr;
    };
    Picture* picture = cover();
    if (!picture && tag->incomplete) {
        tag->reloadIfIncomplete();
        picture = cover();
    }
    if (picture || !library) return picture;
    // Only a folder the library holds already: asking must not start a folder's fill.
    const size_t slash = tag->path.find_last_of('/');
    if (slash == std::string::npos) return nullptr;
    TagCacheDirectory* folder = library->findCachedDirectory(tag->path.substr(0, slash + 1));
    return folder ? folder->getFolderPicture(size, size) : nullptr;
}

BrowserPaneSettings Corvane::paneSettings(int pane) {
    const size_t p = size_t(pane);
    if (!browserPanes || !browserLists) return stored.panes[p];
    BrowserPane& state = browserPanes->panes[p];
    BrowserPaneSettings now;
    // A search is where the DJ looks, not where they browse: the next start opens the
    // folder the search left.
    now.currentFolder = browserPanes->browsedLocation(pane);
    now.currentPlaylist = state.currentPlaylist;
    now.sortOrder = state.sortOrder;
    now.fileListWidths = browserLists->columnWidths(pane, false);
    now.playlistListWidths = browserLists->columnWidths(pane, true);
    return now;
}

void Corvane::setPaneSettings(int pane, const BrowserPaneSettings& settings) {
    const size_t p = size_t(pane);
    if (!browserPanes || !browserLists) {
        stored.panes[p] = settings;
        return;
    }
    BrowserPane& state = browserPanes->panes[p];
    browserPanes->setLocation(pane, settings.currentFolder);
    state.currentPlaylist = settings.currentPlaylist;
    state.sortOrder = settings.sortOrder;
    // Widths reach a list when it is bound; a list shown already keeps its own.
    browserLists->binding.fileColumnWidths[p] = settings.fileListWidths;
    browserLists->binding.playlistColumnWidths[p] = settings.playlistListWidths;
}

std::vector<std::string> Corvane::folderHistory() {
    // The history is one list, the first pane's.
    return browserPanes ? browserPanes->panes[0].folderHistory : stored.folderHistory;
}

void Corvane::setFolderHistory(const std::vector<std::string>& folders) {
    if (browserPanes)
        browserPanes->panes[0].folderHistory = folders;
    else
        stored.folderHistory = folders;
}

std::vector<std::string> Corvane::favoriteFolders() {
    return browserPanes ? browserPanes->favoriteFolders : stored.favoriteFolders;
}

void Corvane::setFavoriteFolders(const std::vector<std::string>& folders) {
    if (browserPanes)
        browserPanes->favoriteFolders = folders;
    else
        stored.favoriteFolders = folders;
}

}  // namespace corvane
