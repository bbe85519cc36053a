// The progress bar of the browser's file and playlist lists while the library fills the
// folder they show: the bar follows the folder, and a folder that is complete is listed.
#include "app/BrowserListHookup.h"
#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "browser/BrowserPanes.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"

namespace corvane {

void CorvaneSkinInterface::updateListProgress(SkinObject& list, int pane) {
    BrowserPanes* panes = app_.browserPanes.get();
    if (!panes || !app_.browserLists || pane < 0 || pane >= kPaneCount) return;
    BrowserPane& p = panes->panes[size_t(pane)];
    const bool files = list.value == kValueFiles;
    BrowserListRows* rows = files ? p.fileList : p.playlistList;
    TagCacheDirectory* folder = files ? p.shownFolder.load() : p.shownPlaylist;
    SkinListBox* widget = rows ? app_.browserLists->widgetOf(rows) : nullptr;
    // The rows carry the bar; the widget takes it from them whenever it is bound, so they
    // say whether it is shown even before the widget has caught up.
    if (!folder || !widget || !rows->showingProgress.load()) return;
    auto show = [&](double fraction, bool shown) {
        rows->setProgress(fraction, shown);
        widget->setProgress(fraction, shown);
    };
    const double before = rows->progress.load();
    const double filled = folder->getProgress();
    if (files) {
        // A refill that runs sets the bar itself.
        if (panes->isUpdateRunning()) return;
        // The last tenth of the bar is the listing of the rows.
        show(filled * 0.9, true);
        if (filled == 1) {
            panes->requestPaneRefresh(pane);
            const DirectoryKind kind = folder->getKind();
            if (kind == ItunesList && app_.library) {
                TagCacheDirectory* all = app_.library->findCachedDirectory("itunes:");
                if (!all || all->getProgress() < 1)
                    app_.library->getDirectory("itunes:", true, false, false, 1);
                panes->fillBrowserTree(pane);
            }
            if ((kind == ItunesList || kind == PlaylistFile) && folder->getSubfolderCount() > 0)
                panes->fillBrowserTree(pane);
        }
    } else if (filled == 1) {
        show(0, false);
        panes->refreshPlaylistPane(pane);
    } else {
        show(filled, true);
    }
    if (rows->progress.load() != before) widget->invalidate(false);
}

}  // namespace corvane
