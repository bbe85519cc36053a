// The quick-record button: a path records the mix through the sound device to that file
// and is remembered for the next recording; a short specifier does nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "audio_io/recorder/Recorder.h"
#include "browser/BrowserPanes.h"
#include "common/Clock.h"
#include "engine/sampler/Sampler.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/bindings/ActionRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

TEST(RecordQuick, RecordsToTheGivenPathAndRemembersIt) {
    if (testsupport::runCommand("command -v sox | wc -l") != "1\n") GTEST_SKIP() << "sox is needed";
    jacktest::JackServer server("rq", 44100, 256);
    CVN_JACK_OR_SKIP(server);
    ActionRig rig;
    Corvane& app = *rig.app;
    app.outputDeviceNames[0] = "JACK - " + server.name();
    app.outputChannels = {{{0, 1}, {-1, -1}, {-1, -1}, {-1, -1}}};
    app.recorderSampleRate = 44100;
    app.openAudioDevices();
    CorvaneAudioDevice* main = app.soundDevices.mainDevice();
    ASSERT_TRUE(jacktest::waitUntilOpen(main)) << (main ? main->errorText : "no device");
    rig.load(0, 120, 10);
    rig.deck(0).togglePlay();

    app.recPrevFolder = "unchanged/";
    app.recPrevFormat = "ogg";
    rig.click(kRecordQuick, "abc", 0);
    EXPECT_FALSE(app.isRecording());
    EXPECT_EQ(app.recPrevFolder, "unchanged/");
    EXPECT_EQ(app.recPrevFormat, "ogg");

    const std::string target = rig.dir.file("mixes/first set.wav");
    ASSERT_TRUE(makeDirectories(rig.dir.file("mixes")));
    rig.click(kRecordQuick, target, 0);
    ASSERT_TRUE(app.isRecording()) << app.recordingStatusText();
    EXPECT_EQ(app.recPrevFolder, rig.dir.file("mixes/"));
    EXPECT_EQ(app.recPrevFormat, "wav");

    Recorder* r = app.getActiveRecorder();
    ASSERT_NE(r, nullptr);
    // A second of sound, however long a busy machine takes to run it through.
    const double deadline = getTimeMs() + 120000;
    while (getTimeMs() < deadline && r->getStatus(4) < 1000) {
        app.pollSoundDevices();
        sleepMs(20);
    }
    EXPECT_GE(r->getStatus(4), 1000) << app.recordingStatusText();
    // The same button stops it.
    rig.click(kRecordQuick, "", 0);
    EXPECT_FALSE(app.isRecording());
    app.closeAudioDevices(false);

    int status = -1;
    const std::string info = testsupport::runCommand("sox --i -t " + quoted(target), &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info, "wav\n");
    const double seconds = std::stod(
        testsupport::runCommand("sox --i -D " + quoted(target) + " 2>/dev/null || echo 0"));
    EXPECT_GE(seconds, 1.0);
}

// Without a path the save dialog asks; a cancel records nothing, a chosen name comes back
// as the same action with that path.
TEST(RecordQuick, WithoutAPathTheSaveDialogAsks) {
    ActionRig rig;
    const std::string answers = rig.dir.file("answers.txt");
    const std::string chosen = rig.dir.file("sets/late set.wav");
    writeFileAtomic(answers, "cancel\nok " + chosen + "\n");
    setenv("CVN_DIALOG_ANSWERS", answers.c_str(), 1);
    rig.app->recPrevFolder = "unchanged/";
    rig.click(kRecordQuick, "", 2);
    // The dialog names what is being saved and offers a name; its answer is deck-free.
    ASSERT_EQ(rig.ui->asked.size(), 1u);
    EXPECT_EQ(rig.ui->asked[0].value, kRecordQuick);
    EXPECT_EQ(rig.ui->asked[0].specifier, "%value%");
    EXPECT_EQ(rig.ui->asked[0].text, "Select name for new mix");
    EXPECT_EQ(rig.ui->asked[0].fileName, "default");
    EXPECT_EQ(rig.ui->asked[0].player, 0);
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(10000));
    rig.ui->runDialogResults();
    EXPECT_FALSE(rig.app->isRecording());
    EXPECT_EQ(rig.app->recPrevFolder, "unchanged/");

    rig.click(kRecordQuick, "", 0);
    ASSERT_TRUE(rig.ui->waitForDialogResult(10000));
    rig.ui->runDialogResults();
    unsetenv("CVN_DIALOG_ANSWERS");
    // The answer ran as record_quick with the path: its folder and kind are remembered.
    EXPECT_EQ(rig.app->recPrevFolder, rig.dir.file("sets/"));
    EXPECT_EQ(rig.app->recPrevFormat, "wav");
}

// The record dialog opens in the last recording's folder while it exists, else in the user's
// music folder, else at home: never in whatever folder the program was started from.
TEST(RecordQuick, TheDialogOpensInTheLastRecordingsOrTheMusicFolder) {
    ActionRig rig;
    const std::string home = rig.dir.file("home");
    ASSERT_TRUE(makeDirectories(home + "/sets"));
    testsupport::ScopedEnv homeEnv("HOME", home);
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", home + "/.config");  // no user-dirs file
    rig.app->recPrevFolder = home + "/sets/";
    EXPECT_EQ(rig.app->recordFolder(), home + "/sets/");
    rig.app->recPrevFolder = home + "/gone/";
    EXPECT_EQ(rig.app->recordFolder(), home);
    ASSERT_TRUE(makeDirectories(home + "/Music"));
    EXPECT_EQ(rig.app->recordFolder(), home + "/Music");
    rig.app->recPrevFolder.clear();
    EXPECT_EQ(rig.app->recordFolder(), home + "/Music");
}

// The file the mix is being written into is never loaded onto a deck, by whatever name it
// is asked for: the master would play into itself. The deck says why, and the browser's
// rows of the file say it is being recorded instead of the length read while it was short.
TEST(RecordQuick, TheFileBeingRecordedIsRefusedAndListedAsRecording) {
    ActionRig rig;
    Corvane& app = *rig.app;
    ASSERT_TRUE(makeDirectories(rig.dir.file("mixes")));
    const std::string target = rig.dir.file("mixes/set.wav");
    rig.click(kRecordQuick, target, 0);
    ASSERT_TRUE(fileExists(target)) << app.recordingStatusText();
    for (const std::string& name :
         {target, rig.dir.file("mixes/./set.wav"), rig.dir.file("mixes//set.wav")}) {
        rig.deck(1).loadSong(name, false, false, false);
        EXPECT_EQ(rig.deck(1).getTag(), nullptr) << name;
        EXPECT_FALSE(rig.deck(1).trackLoaded) << name;
    }
    app.runQueuedActions();
    EXPECT_EQ(rig.ui->deckNotice(1), "Not loaded: set.wav is being recorded");

    // A row of the file, with the length its tag was read with when the recording began.
    CID3v2Tag* tag = new CID3v2Tag();
    tag->path = target;
    tag->setFrameText("TLEN", "2000", 3, -1);
    PlaylistColumn length;
    length.name = length.id = "TLEN";
    length.load = true;
    const std::vector<PlaylistColumn> columns = {length};
    auto lengthShown = [&] {
        std::vector<std::string> played;
        RowContext context = app.browserPanes->fillContext(false, played);
        context.columns = &columns;
        BrowserListRows list;
        fillListRow(list, *tag, nullptr, context);
        return list.rows.at(0)->texts.at(0);
    };
    EXPECT_EQ(lengthShown(), "REC");
    app.stopRecording();
    EXPECT_EQ(lengthShown(), "00:02");
    tag->release();
}

// Nor does a sampler slot take it: not from a row dropped on the slot, a sample set that
// names it or the browser's preview (slot 8). The slot keeps what it held, its level and
// settings too, and the status line says why (the sampler has no notice line of its own).
TEST(RecordQuick, TheFileBeingRecordedEntersNoSamplerSlot) {
    ActionRig rig;
    Corvane& app = *rig.app;
    SamplerBank& bank = *app.sampler;
    const std::string sample = rig.dir.file("hit.wav");
    ASSERT_TRUE(makeClickTrack(sample, 120, 2));
    ASSERT_TRUE(makeDirectories(rig.dir.file("mixes")));
    const std::string target = rig.dir.file("mixes/set.wav");
    rig.click(kRecordQuick, target, 0);
    ASSERT_TRUE(fileExists(target)) << app.recordingStatusText();
    const std::string link = rig.dir.file("link.wav");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (int slot : {0, 2, SamplerBank::kPreviewSlot}) ASSERT_TRUE(bank.loadSample(sample, slot));
    bank.setSlotVolume(0, 0.5);
    bank.setSlotVolume(2, 0);  // a slot at rest, which a drop that loads raises

    const std::string set = rig.dir.file("sets/live");
    ASSERT_TRUE(makeDirectories(set));
    writeFileAtomic(set + "/1.ini", "\"SOURCEFILE\",\"" + rig.dir.file("mixes/./set.wav") +
                                        "\"\n\"VOLUME\",1.0000\n");
    auto dropbox = makeObject(kObjectSpecial, kDropbox, "sampler", 2);
    struct Case {
        const char* how;
        int slot;
        double volume;
        std::function<void()> load;
        const char* notice;
    } cases[] = {
        {"dropped", 2, 0, [&] { rig.ui->dropFiles(dropbox.get(), 0, {link}, 1, 1); },
         "Not loaded: link.wav is being recorded"},
        {"previewed", SamplerBank::kPreviewSlot, bank.getSlotVolume(SamplerBank::kPreviewSlot),
         [&] { app.previewFile(rig.dir.file("mixes//set.wav")); },
         "Not loaded: set.wav is being recorded"},
        // Last: a set empties the slots it has no descriptor for.
        {"in a set", 0, 0.5, [&] { app.loadSampleSet(set); },
         "Not loaded: set.wav is being recorded"},
    };
    auto statusLine = [&] {
        app.runQueuedActions();
        return rig.ui->getValueText(skinvalues::kOption, "SoundStatus", 0);
    };
    for (const Case& c : cases) {
        rig.now += 5000;  // the last notice has gone
        c.load();
        EXPECT_EQ(bank.getSlot(c.slot).fileName, sample) << c.how;
        EXPECT_EQ(bank.getSlotVolume(c.slot), c.volume) << c.how;
        EXPECT_FALSE(app.isPreviewing()) << c.how;
        EXPECT_EQ(statusLine(), c.notice) << c.how;
    }
    rig.now += 5000;
    EXPECT_NE(statusLine(), cases[0].notice);
}

// One save dialog at a time. The desktop's dialog stands open (its "replace?" question waits
// in a window of its own): a second press of the button opens no second dialog, the button
// blinks and its time field says what it waits for. Once the dialog is answered the chosen
// file records, and the button opens a dialog again.
TEST(RecordQuick, OneSaveDialogAtATimeAndTheButtonShowsItWaits) {
    ActionRig rig;
    // A dialog that answers once the test lets it (bounded, so that a failed test ends).
    const std::string bin = rig.dir.file("bin");
    ASSERT_TRUE(makeDirectories(bin));
    const std::string chosen = rig.dir.file("late set.wav");
    const std::string opened = quoted(rig.dir.file("opened"));
    const std::string answer = quoted(rig.dir.file("answer"));
    writeFileAtomic(bin + "/zenity", "#!/bin/sh\necho x >> " + opened + "\ni=0\n" +
                                         "while [ ! -e " + answer + " ] && [ $i -lt 1200 ]; do " +
                                         "sleep 0.1; i=$((i+1)); done\n" + "printf '%s\\n' " +
                                         quoted(chosen) + "\n");
    ASSERT_EQ(chmod((bin + "/zenity").c_str(), 0755), 0);
    testsupport::ScopedEnv path("PATH", bin + ":" + std::string(getenv("PATH")));
    testsupport::ScopedEnv answers("CVN_DIALOG_ANSWERS", "");
    testsupport::ScopedEnv quiet("CVN_QUIET_MESSAGE_BOXES", "0");

    rig.click(kRecordQuick, "", 0);
    rig.click(kRecordQuick, "", 0);
    EXPECT_EQ(rig.ui->asked.size(), 1u);
    EXPECT_FALSE(rig.app->isRecording());
    EXPECT_EQ(rig.ui->getValueText(kRecordQuick, "time", 0), "Save as...");
    rig.ui->clockMs = [&rig] { return rig.now; };
    const bool litFirst = rig.ui->isActive(kRecordQuick, "", 0, nullptr);
    rig.now += 500;
    EXPECT_NE(rig.ui->isActive(kRecordQuick, "", 0, nullptr), litFirst) << "no blink";

    writeFileAtomic(rig.dir.file("answer"), "");
    ASSERT_TRUE(rig.ui->waitForDialogResult(120000));
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(120000));
    rig.ui->runDialogResults();
    EXPECT_EQ(readFileToString(rig.dir.file("opened")), "x\n");
    EXPECT_EQ(rig.app->recordControl.fileBeingRecorded(), chosen);
    EXPECT_NE(rig.ui->getValueText(kRecordQuick, "time", 0), "Save as...");
    rig.app->stopRecording();
    // The dialog is closed: the button opens the next one.
    rig.click(kRecordQuick, "", 0);
    EXPECT_EQ(rig.ui->asked.size(), 2u);
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(120000));
    rig.ui->runDialogResults();
    rig.app->stopRecording();
}
