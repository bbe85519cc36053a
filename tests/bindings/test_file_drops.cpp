// Files dropped on the skin: timecode tables and controller definitions installed (after
// the question), tracks dropped on decks' and sampler slots' boxes, rows moved within
// their list, lists and tracks dropped on a pane's lists, and files dropped on a folder of
// the tree moved after the question.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bindings/actions/CorvaneFileActions.h"
#include "browser/BrowserPanes.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/sampler/Sampler.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "platform/shell/Dialogs.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

struct DropRig : EditorRig {
    DropRig() {
        shell::resetScriptedAnswers();
        app->showDeviceMessage = [this](const std::string& text, const std::string& caption) {
            notices.push_back(caption + ": " + text);
        };
    }
    // Drops the paths on a fresh object of the value (and specifier) for a player.
    void drop(int32_t value, int player, const std::vector<std::string>& paths,
              const std::string& spec = "") {
        target = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
        target->value = value;
        target->player = player;
        target->valueSpecifier = spec;
        ui->dropFiles(target.get(), 0, paths, 1, 1);
    }
    // A drag of deck i's track from an object whose left action drags it.
    void dragTrackOf(int i) {
        source = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
        source->leftAction = kActionDragTrack;
        source->player = i;
        ui->beginDrag(source.get(), i, {deck(i).getTag()->path});
    }
    void answer(const std::string& lines) {
        writeFileAtomic(dir.file("answers.txt"), lines);
        shell::resetScriptedAnswers();
    }
    BrowserPanes& panes() { return *app->browserPanes; }
    std::vector<std::string> notices;
    std::unique_ptr<SkinObject> target, source;
    testsupport::ScopedEnv scripted{"CVN_DIALOG_ANSWERS", dir.file("answers.txt")};
};

}  // namespace

TEST(DroppedFiles, TimecodeTablesInstallByTheirKnownNames) {
    DropRig rig;
    const std::string a = rig.dir.file("MsPinky.DAT"), b = rig.dir.file("other.dat");
    writeFileAtomic(a, "table");
    writeFileAtomic(b, "other");
    rig.drop(0, 0, {a, b});
    const std::string folder = rig.app->userDataFolder() + "/vinylcontrol/";
    EXPECT_EQ(readFileToString(folder + "mspinky.dat"), "table");
    EXPECT_FALSE(fileExists(folder + "other.dat"));
    EXPECT_EQ(rig.notices, std::vector<std::string>{"Installed VC plugin: mspinky.dat installed."});
    // An empty drop does nothing.
    rig.drop(0, 0, {});
    EXPECT_EQ(rig.notices.size(), 1u);
}

// A definition from elsewhere is offered for installing, then for overwriting; one of the
// program's own is never offered; other XML asks nothing.
TEST(DroppedFiles, ControllerDefinitionAsksToInstallThenToOverwrite) {
    DropRig rig;
    const std::string definition = "<device><name>Pad</name><descriptor>x</descriptor></device>";
    const std::string mine = rig.dir.file("pad.xml");
    writeFileAtomic(mine, definition);
    const std::string installed = rig.app->userDataFolder() + "/devices/pad.xml";
    rig.answer("yes\n");
    rig.drop(0, 0, {mine});
    ASSERT_EQ(rig.ui->asked.size(), 1u);
    EXPECT_EQ(rig.ui->asked[0].text, "Do you want to install this controller mapping? (pad.xml)");
    EXPECT_EQ(rig.ui->asked[0].value, kCopyFile);
    EXPECT_EQ(rig.ui->asked[0].specifier, mine + "||" + installed);
    ASSERT_TRUE(rig.ui->waitForDialogResult(60000));
    rig.ui->runDialogResults();
    EXPECT_EQ(readFileToString(installed), definition);

    rig.drop(0, 0, {mine});
    ASSERT_EQ(rig.ui->asked.size(), 2u);
    EXPECT_EQ(rig.ui->asked[1].text, "Do you want to overwrite this controller mapping? (pad.xml)");

    const std::string shipped = rig.app->programFolder() + "/devices/pad2.xml";
    makeDirectories(rig.app->programFolder() + "/devices");
    writeFileAtomic(shipped, definition);
    const std::string plain = rig.dir.file("notes.xml");
    writeFileAtomic(plain, "<notes/>");
    rig.drop(0, 0, {installed});
    rig.drop(0, 0, {shipped});
    rig.drop(0, 0, {plain});
    EXPECT_EQ(rig.ui->asked.size(), 2u);
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(60000));
}

TEST(DroppedFiles, SkinIsOfferedThenExplained) {
    DropRig rig;
    const std::string skin = rig.dir.file("look.xml");
    writeFileAtomic(skin, "<skin><window/></skin>");
    rig.answer("yes\n");
    rig.drop(0, 0, {skin});
    ASSERT_TRUE(rig.ui->waitForDialogResult(60000));
    rig.ui->runDialogResults();
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(
        rig.notices[0].rfind("Under construction: This feature is still under construction.", 0),
        0u);
}

// A deck's track dropped on its own box does nothing; on another deck's box that deck
// becomes a copy; a file from the desktop loads; a sampler box takes it into its slot, at a
// level that is heard.
TEST(DroppedFiles, DeckAndSamplerBoxes) {
    if (!haveSox()) GTEST_SKIP() << "sox missing";
    DropRig rig;
    rig.load(0, 120);
    const std::string path = rig.deck(0).getTag()->path;
    rig.deck(0).seekMs(false, 3000);
    rig.dragTrackOf(0);
    rig.drop(kDropbox, 0, {path});
    EXPECT_EQ(rig.deck(1).getTag(), nullptr);
    rig.drop(kDropbox, 1, {path});
    ASSERT_NE(rig.deck(1).getTag(), nullptr);
    EXPECT_EQ(rig.deck(1).getTag()->path, path);
    EXPECT_NEAR(rig.deck(1).getPositionMs(), rig.deck(0).getPositionMs(), 50);
    rig.ui->listDragRunning = false;

    rig.drop(kDropbox, 3, {path}, "Sampler");
    EXPECT_EQ(rig.app->sampler->getSlot(3).fileName, path);
    // A slot starts silent: filled by a drop it plays at full level, and one whose level
    // the DJ set keeps it.
    EXPECT_EQ(rig.app->sampler->getSlotVolume(3), 1);
    rig.app->sampler->setSlotVolume(2, 0.4);
    rig.drop(kDropbox, 2, {path}, "Sampler");
    EXPECT_EQ(rig.app->sampler->getSlot(2).fileName, path);
    EXPECT_EQ(rig.app->sampler->getSlotVolume(2), 0.4);
}

namespace {

// Files a.wav to f.wav in folder (made); the text of a list of them in that order.
std::string sixFilesList(const std::string& folder) {
    makeDirectories(folder);
    std::string text = "#EXTM3U\n";
    for (char c = 'a'; c <= 'f'; ++c) {
        writeFileAtomic(folder + c + ".wav", "RIFF");
        text += folder + c + ".wav\n";
    }
    return text;
}

}  // namespace

// The selected rows move as one block onto the target row, in their order, in the list
// and in the playlist behind it; the selection follows them.
TEST(DroppedFiles, SelectedRowsMoveAsABlock) {
    struct Case {
        std::vector<int> selected;
        int target;
        const char* order;
        std::vector<int> selectedAfter;
    };
    const Case cases[] = {
        {{1, 2, 3}, 5, "aefbcd", {3, 4, 5}},  // down: after the target
        {{3, 4, 5}, 1, "adefbc", {1, 2, 3}},  // up: before it
        {{5, 0}, 2, "bfacde", {1, 2}},        // the first selected decides the side
        {{1, 2}, 2, "abcdef", {}},            // the target itself selected: nothing
        {{1}, 9, "abcdef", {}},               // no such row
    };
    DropRig rig;
    const std::string folder = rig.dir.file("six") + "/";
    const std::string text = sixFilesList(folder);
    for (const Case& c : cases) {
        const std::string m3u = rig.dir.file(std::string("list") + c.order + ".m3u");
        writeFileAtomic(m3u, text);
        TagCacheDirectory* list = rig.app->library->getDirectory(m3u, false, false, false, 0);
        ASSERT_EQ(list->getEntryCount(), 6);
        BrowserListRows rows;
        for (int i = 0; i < 6; ++i) {
            auto row = std::make_unique<BrowserListItem>();
            row->setTag(list->getEntry(i));
            rows.rows.push_back(std::move(row));
        }
        const bool moved = drops::moveSelectedRows(rows, list, c.selected, c.target);
        EXPECT_EQ(moved, !c.selectedAfter.empty()) << c.order;
        std::string rowOrder, entryOrder;
        for (auto& row : rows.rows) rowOrder += getFileName(row->getTag()->path)[0];
        for (int i = 0; i < 6; ++i) entryOrder += getFileName(list->getEntry(i)->path)[0];
        EXPECT_EQ(rowOrder, c.order);
        EXPECT_EQ(entryOrder, c.order);
        if (moved) {
            EXPECT_EQ(rows.selected, c.selectedAfter) << c.order;
        }
    }
}

// Rows moved while another thread changes the same list (as the library's worker does
// when it fills or edits it; here an entry added and dropped again and again): the
// entries are read and moved under their lock, so each move lands where the rows say.
TEST(DroppedFiles, RowsMoveWhileTheListChanges) {
    DropRig rig;
    const std::string folder = rig.dir.file("six") + "/";
    const std::string text = sixFilesList(folder);
    writeFileAtomic(folder + "x.wav", "RIFF");
    const std::string m3u = rig.dir.file("changing.m3u");
    writeFileAtomic(m3u, text);
    TagCacheDirectory* list = rig.app->library->getDirectory(m3u, false, false, false, 0);
    ASSERT_EQ(list->getEntryCountHeld(), 6);
    CID3v2Tag* extra = rig.app->library->getFileTag(folder + "x.wav");
    const std::string extraPath = extra->path;
    // The letters of the list's entries other than the extra one, in order.
    auto letters = [&] {
        std::string out;
        EntriesHold hold(*list);
        for (int i = 0; i < list->getEntryCount(); ++i)
            if (list->getEntry(i) != extra) out += getFileName(list->getEntry(i)->path)[0];
        return out;
    };
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) {
            extra->addRef();
            list->appendEntry(extra);
            list->removeEntry(extraPath, -1);
        }
    });
    // The first row moved after the last each time: the list turns by one.
    std::string expected = "abcdef";
    for (int round = 0; round < 200; ++round) {
        BrowserListRows rows;
        for (char c : letters()) {
            auto row = std::make_unique<BrowserListItem>();
            row->setTag(rig.app->library->getFileTag(folder + c + ".wav"));
            rows.rows.push_back(std::move(row));
        }
        ASSERT_TRUE(drops::moveSelectedRows(rows, list, {0}, 5));
        std::rotate(expected.begin(), expected.begin() + 1, expected.end());
    }
    done = true;
    other.join();
    EXPECT_EQ(letters(), expected);
}

// A list dropped on the playlist list becomes the pane's list; tracks are added to it.
TEST(DroppedFiles, PlaylistListTakesListsAndTracks) {
    DropRig rig;
    BrowserListRows rows;
    BrowserPane& pane = rig.panes().panes[0];
    pane.playlistList = &rows;
    const std::string first = rig.app->playlistsFolder + "/first.m3u";
    const std::string second = rig.dir.file("second.m3u");
    writeFileAtomic(first, "#EXTM3U\n");
    writeFileAtomic(second, "#EXTM3U\n");
    const std::string track = rig.dir.file("t.wav");
    writeFileAtomic(track, "RIFF");
    pane.currentPlaylist = first;
    rig.panes().refreshPlaylistPane(0);
    rig.drop(kValuePlaylist, 0, {track});
    EXPECT_EQ(rig.app->library->getDirectory(first, false, false, false, 0)->getEntryCount(), 1);
    rig.drop(kValuePlaylist, 0, {second});
    EXPECT_EQ(pane.currentPlaylist, second);
    EXPECT_EQ(rig.app->library->getDirectory(second, false, false, false, 0)->getEntryCount(), 0);
}

// A file dropped on a plain folder of the tree moves there after Yes; a folder dropped is
// then shown in the pane.
TEST(DroppedFiles, FolderTreeAsksBeforeMoving) {
    DropRig rig;
    const std::string from = rig.dir.file("from") + "/", to = rig.dir.file("to") + "/";
    makeDirectories(from);
    makeDirectories(to);
    writeFileAtomic(from + "x.wav", "RIFF");
    rig.answer("yes\n");
    drops::dropOnFolderTree(*rig.ui, 2, to, {from + "x.wav"});
    ASSERT_EQ(rig.ui->asked.size(), 1u);
    EXPECT_EQ(rig.ui->asked[0].text, "Do you want to move\n" + from + "x.wav\nto\n" + to + "x.wav");
    EXPECT_TRUE(fileExists(from + "x.wav"));  // nothing before the answer
    ASSERT_TRUE(rig.ui->waitForDialogResult(60000));
    rig.ui->runDialogResults();
    EXPECT_FALSE(fileExists(from + "x.wav"));
    EXPECT_EQ(readFileToString(to + "x.wav"), "RIFF");

    // Already there: no question. A folder dropped without a row is shown.
    drops::dropOnFolderTree(*rig.ui, 2, to, {to + "x.wav"});
    EXPECT_EQ(rig.ui->asked.size(), 1u);
    drops::dropOnFolderTree(*rig.ui, 2, "", {rig.dir.file("from")});
    EXPECT_EQ(rig.panes().location(2), from);
}
