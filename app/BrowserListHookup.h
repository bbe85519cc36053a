#pragma once
// The skin's list objects shown with the browser's lists. Each browser list gets one list
// widget (a list shown in two windows is one widget), refilled from the list's rows on the
// UI thread whenever those rows changed; the update pass keeps writing only the rows.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/ListBinding.h"
#include "skin/widgets/SkinListBox.h"
#include "video/Picture.h"

class CID3v2Tag;
class SkinFont;
class SkinObject;
class SkinWindow;

namespace corvane {

class BrowserListHookup {
public:
    BrowserListHookup(BrowserPanes& panes, const PlaylistColumnSet& columns);
    ~BrowserListHookup();

    // The widget of a list object for a pane; null before the skin is fitted and for an
    // object whose value is no browser list.
    SkinListBox* bind(SkinObject* object, int pane, bool skinFitted);
    // The widget showing rows; null when none does.
    SkinListBox* widgetOf(const BrowserListRows* rows);
    // The <COLUMNWIDTHS> block a pane's list keeps: the widget's when it is shown, else
    // the block read from the settings.
    std::string columnWidths(int pane, bool playlist);
    // Before the drawing device goes: the widgets' row pictures give back their textures
    // and are drawn again on the next device.
    void releaseDeviceResources();

    ListBinding binding;

    // The nine icons of a list (track icons, or folder-tree icons when tree is set) from
    // the window that holds the list object: the window's icon when it has one, else the
    // skin picture of the fallback name. Given to the widget, which asks for each row's
    // icon by the row's icon number.
    struct ListIcons {
        ~ListIcons();
        std::array<Picture*, 9> pictures{};
        std::vector<std::unique_ptr<Picture>> owned;  // pieces cut from window icons
        // Side-picture mode: a row shows its tag's picture (the row picture) where it has
        // one. The tags whose pictures the widget shows are held until its rows go.
        BrowserListRows* rows = nullptr;
        std::atomic<bool> sidePictures{false};
        std::function<Picture*(CID3v2Tag* tag, int size)> rowPicture;
        std::mutex heldLock;
        std::vector<CID3v2Tag*> held;
        void releaseHeld();
    };
    static void loadListIcons(ListIcons& icons, SkinWindow* window, bool tree);
    static Picture* getListIcon(SkinListItem* row, int iconWidth, void* icons);

    // Width of a text in a list's font (default widths of columns); by default the font's
    // text face measures. Null font: the widget's own default font.
    std::function<float(SkinFont* font, const std::string& text)> measureWith;

    // The panels the track lists show while a button is held: the selected row's track
    // panel (the row's tag) and the list panel of the folder a pane's list shows.
    std::function<void(Picture& target, int left, int top, int right, int bottom,
                       CID3v2Tag* tag)>
        drawRowPanel;
    std::function<void(Picture& target, int left, int top, int right, int bottom, int pane,
                       bool playlist)>
        drawListPanel;

    // The row picture of side-picture mode, and whether that mode is on (read at each
    // paint: the options page switches it).
    std::function<Picture*(CID3v2Tag* tag, int size)> rowPicture;
    std::function<bool()> sidePictureMode;
    // The font-size step of the playlist lists (setting PLAYLISTFONTSIZEINC), applied once
    // to each window font they use; the first such font.
    int playlistFontSizeStep = 0;
    SkinFont* playlistFont = nullptr;
    // The steps the playlist font stands above (below) the skin's size by the setting and
    // the DJ's own enlargements; the step itself while no playlist list is shown.
    int playlistFontSteps() const;

private:
    struct Shown {
        // The widget goes first: its going ends the icon loader that reads the icons.
        std::unique_ptr<ListIcons> icons;
        std::unique_ptr<SkinListBox> widget;
        bool columnsSet = false;
        size_t count = 0;
        int layouts = -1;
        int edits = 0;
        bool sidePictures = false;
        // The scroll positions last exchanged: the widget's, and the list's (NaN: the
        // widget's rows were made again and take the list's position).
        float widgetScroll = 0;
        double rowsScroll = std::numeric_limits<double>::quiet_NaN();
        const void* first = nullptr;
        const void* last = nullptr;
        std::vector<int> selected;
        int highlighted = -2;
    };
    void sync(BrowserListRows& rows, Shown& shown);
    // The tag of a widget row while the list row of its index still holds the same file;
    // a new reference, or null.
    static CID3v2Tag* takeRowTag(BrowserListRows& rows, SkinListItem* row);
    // The playlist lists' size step, once per window font, before a list measures with it.
    void stepPlaylistFonts(SkinWindow* window);
    // Fonts, colours and scrollbar pictures of a new widget.
    void styleWidget(SkinListBox& widget, SkinObject* object, const BrowserListRows& rows);

    BrowserPanes& panes_;
    std::map<const BrowserListRows*, Shown> shown_;
    std::set<SkinFont*> stepped_;  // window fonts the playlist step was applied to
    std::unique_ptr<SkinFont> plainFont_;
};

}  // namespace corvane
