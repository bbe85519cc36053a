// The browser's file and playlist lists while the library fills the folder they show:
// the bar follows the folder, and once the folder is complete its rows are listed and the
// bar goes. A quit while a list fills ends the fill before the list goes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "browser/BrowserPanes.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "library/TagCacheDirectory.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/bindings/ValueRig.h"
#include "tests/skin_ui/DrawRig.h"
#include "tests/skin_ui/ObjectRig.h"

namespace {

using valuetest::ValueRig;

struct ProgressRig : ValueRig {
    ProgressRig() {
        app->skinReady = true;  // lists bind only once the skin is fitted
        music = dir.file("music/");
        makeDirectories(music);
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            makeTrack(std::string("music/") + name, "synth 0.2 sine 440");
        EXPECT_TRUE(target.open(false, 300, 100, 0xFF000000u));
    }
    // The lists' pictures have textures on the target's device: they go first.
    ~ProgressRig() {
        ui.reset();
        app.reset();
    }
    // A list object of pane 0, bound to its widget.
    std::unique_ptr<SkinObject> list(int32_t value) {
        auto o = objectrig::object(kObjectListBox, 0, objectrig::rect(0, 0, 300, 100));
        o->value = value;
        o->player = 0;
        widget = ui->getListBox(o.get());
        EXPECT_NE(widget, nullptr);
        EXPECT_TRUE(settled());
        return o;
    }
    // True once no refill of the panes runs (within a bound).
    bool settled() {
        const double until = getTimeMs() + 20000;
        while (panes().isUpdateRunning() && getTimeMs() < until) sleepMs(5);
        return !panes().isUpdateRunning();
    }
    // A folder of the library as the panes ask for it, filled by the library's worker,
    // which has left it.
    TagCacheDirectory* filled(const std::string& path) {
        TagCacheDirectory* f = app->library->getDirectory(path, true, true, false, 0);
        const double until = getTimeMs() + 20000;
        while ((f->getProgress() < 1 || app->library->getCurrentDirectory() == f) &&
               getTimeMs() < until)
            sleepMs(5);
        EXPECT_NE(app->library->getCurrentDirectory(), f);
        EXPECT_EQ(f->getProgress(), 1);
        return f;
    }
    // The same, then marked as being filled again. The worker marks the folder complete
    // after its disk pass and once more after the commit that follows: the mark is undone
    // only once the worker has left the folder, or that second mark would land after it.
    TagCacheDirectory* unfilled(const std::string& path) {
        TagCacheDirectory* f = filled(path);
        f->resetProgress();
        return f;
    }
    void draw(SkinObject& o) { ui->drawObject(*target.device, &o, 0, nullptr); }
    corvane::BrowserPanes& panes() { return *app->browserPanes; }
    corvane::BrowserPane& pane() { return panes().panes[0]; }

    std::string music;
    drawrig::Rig target;
    SkinListBox* widget = nullptr;
};

// Holds the panes' update pass where it asks for the played files, once per fill: after
// it cleared the list it fills and before it writes the rows. The pass goes on once it is
// told to stop, or once the test lets it go. Made before the rig, so that it outlives the
// panes.
struct PassHold {
    void install(corvane::BrowserPanes& panes) {
        panes.playedPaths = [this, &panes] {
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            // The stop is a flag the pass polls, as its fill loop does.
            const double until = getTimeMs() + 60000;
            while (!letGo && !panes.updateAbort.load() && getTimeMs() < until)
                changed.wait_for(lock, std::chrono::milliseconds(2));
            stopped = panes.updateAbort.load();
            return std::vector<std::string>();
        };
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        changed.notify_all();
    }
    ~PassHold() { release(); }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, letGo = false;
    bool stopped = false;  // the pass went on because it was told to stop
};

TEST(ListProgress, AFileListShowsItsFolderFillingThenListsIt) {
    ProgressRig rig;
    auto o = rig.list(kValueFiles);
    ASSERT_NE(rig.pane().fileList, nullptr);
    TagCacheDirectory* folder = rig.unfilled(rig.music);
    rig.panes().setLocation(0, rig.music);
    rig.pane().shownFolder = folder;
    rig.pane().fileList->setProgress(0.5, true);
    // The bar follows the folder, not what the rows held before.
    ASSERT_TRUE(rig.settled());
    rig.draw(*o);
    EXPECT_TRUE(rig.widget->isShowingProgress());
    EXPECT_EQ(rig.widget->progress, 0);
    EXPECT_EQ(rig.pane().fileList->count(), 0u);
    // The folder is complete: the pane is refilled, and the bar goes with the rows.
    folder->fill();
    ASSERT_EQ(folder->getProgress(), 1);
    rig.draw(*o);
    EXPECT_TRUE(rig.settled());
    EXPECT_EQ(rig.pane().fileList->count(), 3u);
    EXPECT_FALSE(rig.pane().fileList->showingProgress.load());
    rig.ui->getListBox(o.get());  // the widget takes the rows
    EXPECT_FALSE(rig.widget->isShowingProgress());
    EXPECT_EQ(rig.widget->getItemCount(), 3u);
}

TEST(ListProgress, APlaylistShowsItsFillUnscaledAndIsRefilledWhenComplete) {
    ProgressRig rig;
    auto o = rig.list(kValuePlaylist);
    ASSERT_NE(rig.pane().playlistList, nullptr);
    const std::string m3u = rig.dir.file("three.m3u");
    writeFileAtomic(m3u, rig.music + "a.wav\n" + rig.music + "b.wav\n" + rig.music + "c.wav\n");
    TagCacheDirectory* list = rig.unfilled(m3u);
    rig.pane().currentPlaylist = m3u;
    rig.pane().shownPlaylist = list;
    rig.pane().playlistList->setProgress(0.5, true);
    rig.draw(*o);
    EXPECT_TRUE(rig.widget->isShowingProgress());
    EXPECT_EQ(rig.widget->progress, 0);
    list->fill();
    ASSERT_EQ(list->getProgress(), 1);
    rig.draw(*o);
    EXPECT_FALSE(rig.widget->isShowingProgress());
    EXPECT_EQ(rig.pane().playlistList->count(), 3u);
}

TEST(ListProgress, AListWithoutABarOrAFolderIsLeftAlone) {
    ProgressRig rig;
    auto o = rig.list(kValueFiles);
    // No folder shown: the bar stays as the rows have it.
    rig.pane().shownFolder = nullptr;
    rig.pane().fileList->setProgress(0.5, true);
    rig.draw(*o);
    EXPECT_EQ(rig.widget->progress, 0.5);
    // A list that shows its rows keeps them, whatever the folder does.
    rig.pane().fileList->setProgress(0, false);
    rig.ui->getListBox(o.get());
    rig.pane().shownFolder = rig.unfilled(rig.music);
    rig.draw(*o);
    EXPECT_FALSE(rig.widget->isShowingProgress());
    EXPECT_FALSE(rig.panes().isUpdateRunning());
}

// A DJ quits while a file list fills: the exit ends the pass before the lists it fills go
// with the main object. The pass is held between clearing the list and writing its rows
// while the main object goes; it writes the rows only once the exit told it to stop.
TEST(ListProgress, QuittingWhileAFileListFillsEndsThePassBeforeTheListsGo) {
    PassHold hold;
    ProgressRig rig;
    auto o = rig.list(kValueFiles);
    ASSERT_NE(rig.pane().fileList, nullptr);
    rig.filled(rig.music);
    rig.panes().setLocation(0, rig.music);
    hold.install(rig.panes());
    rig.panes().requestPaneRefresh(0);
    ASSERT_TRUE(hold.waitHeld()) << "no fill of the list reached its rows";
    rig.ui.reset();
    rig.app.reset();
    hold.release();
    EXPECT_TRUE(hold.stopped);
}

}  // namespace
