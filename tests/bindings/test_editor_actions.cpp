// The editors' buttons: the smart-list editor's lines and its ".spl" file, skin presets,
// the tag editor's toggle and its length fill, the genre popup, the broadcast button,
// conversions queued on the worker and the worker's popup.
#include <gtest/gtest.h>

#include "browser/BackgroundTask.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "library/TagCacheDirectory.h"
#include "platform/shell/Dialogs.h"
#include "skin/SkinColor.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

// Id passed to rig.click by the preset test. It has to match the id under which the application
// handles preset clicks, or the save and load clicks below would land on another action.
constexpr int32_t kSkinPreset = 49;

// Sets the three parts of a line but adds nothing: the field and operator go in as clicks with an
// "a:" or "b:" prefix, the value as typed text. A click on "add" or "addor" must follow. Since
// adding clears the value, each line needs its own call.
void compose(EditorRig& rig, const std::string& field, const std::string& op,
             const std::string& value) {
    rig.click(kSplEditor, "a:" + field, 0);
    rig.click(kSplEditor, "b:" + op, 0);
    rig.ui->setValueText(kSplEditor, "c", 0, value);
}

}  // namespace

TEST(SmartListEditor, LinesOfAddAndAddOrAreWrittenWithCrLf) {
    EditorRig rig;
    Corvane& app = *rig.app;
    const std::string path = rig.dir.file("lists/party.spl");
    makeDirectories(rig.dir.file("lists"));
    rig.click(kOpenTagEditor, path, 0);  // a missing file opens an empty editor
    EXPECT_TRUE(rig.shown("_spleditor"));
    EXPECT_TRUE(app.smartListLines.empty());

    struct Case {
        const char *field, *op, *value, *button;
    };
    // Five clicks give four lines, because "addor" joins its condition to the line before it with
    // OR. The operator decides what happens to the value: "group by range" with an empty one
    // yields "range 5", and "sort by" drops the word "ignored".
    const Case cases[] = {
        {"artist", "contains", "night club", "add"},
        {"bpm", "group by range", "", "add"},
        {"genre", "sort by", "ignored", "add"},
        {"year", ">=", "1990", "add"},
        {"year", "<", "1970", "addor"},
    };
    for (const Case& c : cases) {
        compose(rig, c.field, c.op, c.value);
        rig.click(kSplEditor, c.button, 0);
        EXPECT_TRUE(app.smartListParts[2].empty()) << c.button << " clears the value";
    }
    const std::vector<std::string> expected = {
        "artist contains \"night club\"",
        "group by bpm range 5",
        "sort by genre",
        "year >= \"1990\" OR year < \"1970\"",
    };
    EXPECT_EQ(app.smartListLines, expected);
    // The editor's list shows the lines, the last added one current.
    SkinWindow* editor = rig.skin->findWindow("_spleditor");
    ASSERT_NE(editor, nullptr);
    SkinListBox* list = rig.ui->getListBox(editor->tabGroups[0]->tabs[0]->getObject(0));
    ASSERT_EQ(list->getItemCount(), 4u);
    // Rows count from 0, so 3 is the fourth line. The "addor" click extended that line and left it
    // current.
    EXPECT_EQ(list->highlightedRow, 3);

    rig.click(kSplEditor, "save", 0);
    // Each line ends in CR LF, the last one too. The comparison is on raw bytes, so a bare LF or
    // an absent final line end would fail.
    const std::string bytes =
        "artist contains \"night club\"\r\ngroup by bpm range 5\r\nsort by genre\r\n"
        "year >= \"1990\" OR year < \"1970\"\r\n";
    EXPECT_EQ(readFileToString(path), bytes);
    rig.click(kSplEditor, "save", 0);
    EXPECT_EQ(readFileToString(path), bytes);  // saving twice gives the same file
    // Reopened, the lines come back without stray characters.
    app.smartListLines.clear();
    // The lines in memory were emptied first, so a match can only come from reading the file. A CR
    // left at the end of a line would make the strings differ.
    rig.click(kOpenTagEditor, path, 0);
    EXPECT_EQ(app.smartListLines, expected);
    EXPECT_EQ(app.smartListLine, 0u);
}

TEST(SmartListEditor, OpensLfAndCrLfFilesAndRefusesAQuoteInAValue) {
    EditorRig rig;
    Corvane& app = *rig.app;
    // The same two lines with three kinds of line end. The last file has no line end after "limit
    // 10", while the others do, so a final line end must not produce an empty third line either.
    const struct {
        const char* name;
        const char* text;
    } files[] = {{"lf.spl", "genre is \"rock\"\nlimit 10\n"},
                 {"crlf.spl", "genre is \"rock\"\r\nlimit 10\r\n"},
                 {"cr.spl", "genre is \"rock\"\rlimit 10"}};
    for (const auto& f : files) {
        const std::string path = rig.dir.file(f.name);
        ASSERT_TRUE(writeFileAtomic(path, f.text));
        rig.click(kOpenTagEditor, path, 0);
        EXPECT_EQ(app.smartListLines, (std::vector<std::string>{"genre is \"rock\"", "limit 10"}))
            << f.name;
    }
    // A value holding a quote would read back as other tokens: it stays in the field.
    compose(rig, "title", "contains", "12\" mix");
    rig.click(kSplEditor, "add", 0);
    rig.click(kSplEditor, "addor", 0);
    EXPECT_EQ(app.smartListLines.size(), 2u);
    EXPECT_EQ(app.smartListLines[0], "genre is \"rock\"");
    EXPECT_EQ(app.smartListParts[2], "12\" mix");
    EXPECT_NE(readFileToString(rig.dir.file("user/Corvane/log_dx.txt")).find("double quote"),
              std::string::npos);
    // Delete on an editor row removes that line.
    SkinObject editor(std::string(), std::string(), nullptr, nullptr);
    // A hand-made object and row are enough here: the object's value says that the row belongs to
    // the smart-list editor, and index 0 picks the genre line, leaving "limit 10".
    editor.value = kSplEditor;
    SkinListItem row;
    row.index = 0;
    bool keep = false;
    rig.ui->deleteListRow(&editor, &row, keep);
    EXPECT_FALSE(keep);
    EXPECT_EQ(app.smartListLines, (std::vector<std::string>{"limit 10"}));
}

TEST(SmartListEditor, FieldAndOperatorPopups) {
    EditorRig rig;
    rig.click(kSplEditor, "a", 2);
    const auto fields = rig.popupRows();
    ASSERT_EQ(fields.size(), 13u);
    // A popup row holds its label, the action's name, the parameter to run it with and the number
    // from the click that opened the popup, here 2. Choosing a row is therefore the same as
    // running that action.
    EXPECT_EQ(fields[0], (std::vector<std::string>{"title", "SPLEditor", "a:title", "2"}));
    EXPECT_EQ(fields[12][2], "a:filename");
    rig.click(kSplEditor, "b", 0);
    const auto ops = rig.popupLabels();
    ASSERT_EQ(ops.size(), 11u);
    EXPECT_EQ(ops[10], "group by range");
    // Choosing a row sets the operator through the same value.
    rig.ui->executeAction(rig.ui->valueIdFromName("SPLEditor"), "B:group by", 0);
    // The row was run with a capital "B:", so the case of this prefix does not matter. The
    // operator is stored without the prefix.
    EXPECT_EQ(rig.app->smartListParts[1], "group by");
}

TEST(SkinPresets, SaveWritesOneExtensionAndLoadReadsUpperCaseElements) {
    EditorRig rig;
    Skin& skin = *rig.skin;
    skin.setVariablePersistent("deckmode", "Four");
    const std::string folder = rig.app->userDataFolder() + "/skins/" + rig.app->skinName +
                               "/presets/";
    // The name already carries the extension twice. Saving must reduce it to one, so the file is
    // night.skinpreset.
    rig.click(kSkinPreset, "save:" + folder + "night.skinpreset.skinpreset", 0);
    const std::string text = readFileToString(folder + "night.skinpreset");
    EXPECT_FALSE(fileExists(folder + "night.skinpreset.skinpreset"));
    // The expected text calls saveState after the save, so the skin's state must not change
    // between the click and this line.
    EXPECT_EQ(text, "<taborders>" + skin.saveState() + "</taborders>\n<variables>" +
                        "<VARIABLE><NAME>deckmode</NAME><VALUE>Four</VALUE></VARIABLE>" +
                        "</variables>\n");

    const std::string upper = folder + "upper.skinpreset";
    // This preset has no taborders element, and the variables must still load. The value has a
    // space in it to show that the text is taken whole.
    ASSERT_TRUE(writeFileAtomic(upper, "<VARIABLES><VARIABLE><NAME>deckmode</NAME><VALUE>Two "
                                       "Decks</VALUE></VARIABLE></VARIABLES>\n"));
    // The verb is in capitals too, so neither its case nor that of the elements may matter.
    rig.click(kSkinPreset, "LOAD:" + upper, 0);
    EXPECT_EQ(skin.getVariable("deckmode"), "Two Decks");
    rig.click(kSkinPreset, "load:" + folder + "missing.skinpreset", 0);  // nothing happens
    EXPECT_EQ(skin.getVariable("deckmode"), "Two Decks");
}

TEST(TagEditor, SameDeckTogglesOtherDeckSwitchesAndLengthStaysInMemory) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    EditorRig rig;
    rig.load(0, 120, 4);
    rig.load(1, 100, 4);
    Corvane& app = *rig.app;
    CID3v2Tag* first = rig.deck(0).getTag();
    ASSERT_NE(first, nullptr);
    // A tag without a length frame (the WAV reader gives one; drop it in memory).
    first->setFrameText("TLEN", "", 0, 0);
    // Clears the flag after the edit above, so that the later check on it speaks of the editor's
    // own length fill and not of this setup.
    first->modified = false;
    ASSERT_TRUE(first->getFrameText("TLEN").empty());
    const std::string path = rig.dir.file("click120.wav");
    const std::string before = readFileToString(path);

    rig.click(kOpenTagEditor, "", 0);
    EXPECT_EQ(app.tagEditorTag, first);
    EXPECT_TRUE(rig.shown("_tageditor"));
    const double lengthMs = rig.deck(0).getLengthMs();
    // The length is written as whole milliseconds with the fraction cut off: 4000.7 would become
    // "4000".
    EXPECT_EQ(first->getFrameText("TLEN"), std::to_string(int64_t(lengthMs)));
    EXPECT_NEAR(lengthMs, 4000, 600);
    // Filling in the length must not count as an edit. The tag stays unmodified and the file keeps
    // its bytes, so merely opening the editor leads to no write.
    EXPECT_FALSE(first->modified);
    EXPECT_EQ(readFileToString(path), before);

    rig.click(kOpenTagEditor, "", 0);
    EXPECT_FALSE(rig.shown("_tageditor"));
    rig.click(kOpenTagEditor, "", 0);
    EXPECT_TRUE(rig.shown("_tageditor"));
    // The editor is open for deck 0 at this point. A click for deck 1 changes the tag shown and
    // keeps the window open, where a second click for deck 0 would close it.
    rig.click(kOpenTagEditor, "", 1);
    EXPECT_EQ(app.tagEditorTag, rig.deck(1).getTag());
    EXPECT_TRUE(rig.shown("_tageditor"));
    rig.click(kOpenTagEditor, "", 2);  // no track: nothing
    EXPECT_EQ(app.tagEditorTag, rig.deck(1).getTag());
}

TEST(TagEditor, GenrePopupListsSkinGenresThenTheGenreListWithTheCurrentOneChosen) {
    EditorRig rig;
    rig.skin->genreColors.push_back(std::make_unique<SkinColor>("House", 0x0000FF));
    rig.skin->genreColors.push_back(std::make_unique<SkinColor>("Rock", 0x00FF00));
    // The genre list is shared by the whole program, so it is kept here and put back at the end
    // for the tests that run later.
    const std::vector<std::string> saved = genreNames;
    genreNames = {"Blues", "Rock", "Pop"};
    CID3v2Tag tag;
    tag.setFrameText("TCON", "Rock", 0, 0);
    rig.app->tagEditorTag = &tag;

    rig.click(kTagEditField, "TCON", 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"House", "Rock", "Blues", "Rock", "Pop"}));
    SkinListBox* list = rig.popup();
    EXPECT_EQ(list->rows[0]->textColour, 0x0000FFu);
    EXPECT_EQ(list->rows[0]->getColumn(2), "TCON:House");
    // "Rock" stands at row 1 from the skin's colours and at row 3 from the genre list. Both match
    // the tag, the later one wins, and just one row is selected.
    EXPECT_EQ(list->highlightedRow, 3);  // the last row of the current genre
    ASSERT_EQ(list->getSelectedCount(), 1u);
    EXPECT_EQ(list->getSelectedItem(0), list->rows[3]);

    rig.click(kTagEditField, "TCON:Pop", 0);
    EXPECT_EQ(tag.getFrameText("TCON"), "Pop");
    // The tag is a local declared after the rig, so it is destroyed first. Without this reset the
    // application would hold a dangling pointer while the rig is torn down.
    rig.app->tagEditorTag = nullptr;
    genreNames = saved;
}

TEST(Broadcast, TypeBitrateAndItsPopup) {
    EditorRig rig;
    Corvane& app = *rig.app;
    // The button is a toggle between 0 and 1, and the value 2 also falls back to 0.
    for (auto [from, to] : {std::pair{0, 1}, {1, 0}, {2, 0}}) {
        app.shoutcastType = from;
        rig.click(kShoutcast, "TYPE", 0);
        EXPECT_EQ(app.shoutcastType, to) << from;
    }
    // Without a value the action opens the popup; with one, as in "bitrate:192", it sets the rate.
    // The 1 from this click returns in the last column of the rows.
    rig.click(kShoutcast, "bitrate", 1);
    const auto rows = rig.popupRows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4], (std::vector<std::string>{"192 kbps", "ShoutCast", "bitrate:192", "1"}));
    rig.click(kShoutcast, "bitrate:192", 0);
    EXPECT_EQ(app.shoutcastBitrate, 192);
    rig.click(kShoutcast, "Bitrate:64", 0);  // the value form's prefix is exact
    EXPECT_EQ(app.shoutcastBitrate, 192);
}

TEST(Conversion, TargetNamesFromTheDestinationPath) {
    EditorRig rig;
    Corvane& app = *rig.app;
    CorvaneBackgroundWorker& worker = *app.backgroundWorker;
    // Tasks stay in the queue and are not started, so the invented paths below are never opened.
    worker.autoStart = false;
    struct Case {
        const char *src, *dstpath, *target, *format;
    };
    // The destination path gives the folder and the extension, the source gives the name. The
    // remembered format is the last three characters of the path, so "x.flac" leaves "lac" and
    // "w.aiff" leaves "iff".
    const Case cases[] = {
        {"/music/a song.wav", "/out/x.flac", "/out/a song.flac", "lac"},
        {"/music/b.flac", "/out/y.mp3", "/out/b.mp3", "mp3"},
        {"/music/c.aiff", "/out/z.ogg", "/out/c.ogg", "ogg"},
        {"/music/noext", "/out/w.aiff", "/out/noext.aiff", "iff"},
    };
    for (const Case& c : cases) {
        rig.click(kConvertTrack, std::string("<src>") + c.src + "</src><dstpath>" + c.dstpath +
                                     "</dstpath>",
                  0);
        const auto tasks = worker.getTasks();
        ASSERT_FALSE(tasks.empty());
        EXPECT_EQ(tasks.back()->kind, kTaskConvertSong);
        EXPECT_EQ(tasks.back()->src, c.src);
        EXPECT_EQ(tasks.back()->dst, c.target);
        EXPECT_EQ(app.recPrevFolder, "/out/");
        EXPECT_EQ(app.recPrevFormat, c.format);
    }
    // A given target queues every source to it.
    const size_t before = worker.getTasks().size();
    // With a dst element the path is used as it stands, so both sources get the same target and no
    // name is built from them.
    rig.click(kConvertTrack, "<src>/a.wav</src><src>/b.wav</src><dst>/t/mix.mp3</dst>", 0);
    const auto tasks = worker.getTasks();
    ASSERT_EQ(tasks.size(), before + 2);
    EXPECT_EQ(tasks[before + 1]->src, "/b.wav");
    EXPECT_EQ(tasks[before + 1]->dst, "/t/mix.mp3");
}

TEST(Conversion, DialogAnswerQueuesAFlacThatDecodes) {
    if (!haveSox() || testsupport::runCommand("command -v flac | wc -l") != "1\n")
        GTEST_SKIP() << "sox and flac are needed";
    EditorRig rig;
    Corvane& app = *rig.app;
    CorvaneBackgroundWorker& worker = *app.backgroundWorker;
    worker.autoStart = false;
    const std::string source = rig.dir.file("in/my track.wav");
    makeDirectories(rig.dir.file("in"));
    makeDirectories(rig.dir.file("out"));
    ASSERT_TRUE(makeClickTrack(source, 120, 3));
    // The scripted reply to the save dialog: "ok" and the chosen path. The variable is set and the
    // answers are reset before the click that asks for them.
    ASSERT_TRUE(writeFileAtomic(rig.dir.file("answers"), "ok " + rig.dir.file("out/x.flac") + "\n"));
    testsupport::ScopedEnv answers("CVN_DIALOG_ANSWERS", rig.dir.file("answers"));
    shell::resetScriptedAnswers();

    rig.click(kConvertTrack, "<src>" + source + "</src>", 0);
    // No destination was given, so the click asks for one. The task is looked for after the answer
    // has arrived and runDialogResults has handled it.
    ASSERT_TRUE(rig.ui->waitForDialogResult(20000));
    rig.ui->runDialogResults();
    const auto tasks = worker.getTasks();
    ASSERT_EQ(tasks.size(), 1u);
    // The answer named x.flac, yet the target takes the source's name, as it does with a dstpath.
    const std::string target = rig.dir.file("out/my track.flac");
    EXPECT_EQ(tasks[0]->dst, target);
    // Automatic start is off, so the test runs the task itself and can check the result straight
    // afterwards.
    ASSERT_TRUE(worker.runNextTask());
    EXPECT_FALSE(tasks[0]->failed.load()) << worker.getErrorText(*tasks[0]);
    int status = -1;
    // The -t option makes flac decode the whole file without writing output, so status 0 means
    // that the conversion produced a readable stream.
    const std::string out = testsupport::runCommand("flac -t -s " + quoted(target) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}

TEST(BackgroundWorkerPopup, RowsCountsAndCancelling) {
    EditorRig rig;
    CorvaneBackgroundWorker& worker = *rig.app->backgroundWorker;
    worker.autoStart = false;
    rig.click(kBackgroundWorker, "", 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"No background tasks running"}));

    BackgroundTask* running = worker.addTask(kTaskAnalyzeSong, "/r.mp3", "", "");
    for (int i = 0; i < 3; ++i) worker.addTask(kTaskAnalyzeSong, "/a.mp3", "", "");
    for (int i = 0; i < 2; ++i) worker.addTask(kTaskConvertSong, "/c.wav", "/c.mp3", "");
    BackgroundTask* failed = worker.addTask(kTaskConvertSong, "/f.wav", "/f.mp3", "");
    // The flags are set by hand because the worker does not start here. The counts in the popup
    // must leave both tasks out: four analyse tasks give 3, and three conversions give 2.
    failed->failed = true;
    running->running = true;
    rig.click(kBackgroundWorker, "", 0);
    const auto rows = rig.popupRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Cancel 3 queued analyse tasks",
                                                 "BackgroundWorker", "cancel:analyzesong", "0"}));
    EXPECT_EQ(rows[1][0], "Cancel 2 queued convert/rip tasks");
    EXPECT_EQ(rows[1][2], "cancel:convertsong");

    rig.click(kBackgroundWorker, "CANCEL:analyzesong", 0);
    for (BackgroundTask* t : worker.getTasks())
        if (t->kind == kTaskAnalyzeSong && t != running) {
            EXPECT_TRUE(t->done.load());
        }
    EXPECT_FALSE(running->done.load());  // the running task goes on
    rig.click(kBackgroundWorker, "cancel:AnalyzeSong", 0);  // the kind is exact: nothing
    rig.click(kBackgroundWorker, "cancel:convertsong", 0);
    // Cancelling touches queued tasks. One that has already failed is not marked done.
    EXPECT_FALSE(failed->done.load());
    // Ends the task that was marked as running by hand, so that the worker is not left with one
    // that seems active when the rig goes.
    running->running = false;
    running->done = true;
}

// The library reads what the editor wrote: a five-track library tagged by mutagen.
TEST(SmartListEditor, SavedListListsTheMatchingTracksInOrder) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    EditorRig rig;
    Corvane& app = *rig.app;
    const std::string music = rig.dir.file("music/");
    makeDirectories(music);
    const std::string script = R"PY(
import shutil, sys
from mutagen.id3 import ID3, TPE1, TIT2
folder = sys.argv[1]
for name, artist, title in [("a.mp3", "Band A", "Rock Song"), ("b.mp3", "The Trio", "Remix"),
                            ("c.mp3", "Solo", "Blue Moon"), ("d.mp3", "River Band", "Moon River"),
                            ("e.mp3", "Someone", "Blue Sky")]:
    shutil.copy(folder + "/base.mp3", folder + "/" + name)
    tags = ID3()
    tags.add(TPE1(encoding=3, text=[artist]))
    tags.add(TIT2(encoding=3, text=[title]))
    tags.save(folder + "/" + name, v2_version=3)
)PY";
    ASSERT_TRUE(writeFileAtomic(rig.dir.file("make.py"), script));
    int status = -1;
    // The steps are joined with &&, so a failure in any of them reaches the status. The base file
    // is removed last, which leaves exactly the five tagged copies to count.
    const std::string out = testsupport::runCommand(
        "sox -R -n -r 44100 -c 1 " + quoted(music + "base.mp3") + " synth 0.2 sine 440 2>&1 && " +
            "/usr/bin/python3 " + quoted(rig.dir.file("make.py")) + " " + quoted(music) +
            " 2>&1 && rm " + quoted(music + "base.mp3"),
        &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(app.library->getDirectory(music, false, false, false, 0)->getEntryCount(), 5);

    const std::string path = rig.dir.file("band.spl");
    rig.click(kOpenTagEditor, path, 0);
    // The lower-case "band" must find "Band A" and "River Band", so matching ignores case. The OR
    // part then adds "Blue Sky", whose artist does not match.
    compose(rig, "artist", "contains", "band");
    rig.click(kSplEditor, "add", 0);
    compose(rig, "title", "contains", "sky");
    rig.click(kSplEditor, "addor", 0);
    compose(rig, "title", "sort by", "");
    rig.click(kSplEditor, "add", 0);
    rig.click(kSplEditor, "save", 0);

    TagCacheDirectory* list = app.library->getDirectory(path, false, false, true, 0);
    ASSERT_EQ(list->getEntryCount(), 3);
    // Title order, not file order: the files e, d and a come out in that sequence. "Remix" and
    // "Blue Moon" meet neither condition.
    const char* titles[] = {"Blue Sky", "Moon River", "Rock Song"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->getEntry(i)->getFrameText("TIT2"), titles[i]);
}
