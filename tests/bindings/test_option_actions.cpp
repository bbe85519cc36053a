// The settings buttons through the real dispatch: switches and cycles kept in the settings
// file, the choice popups, the skin choice, controller mapping files and the store buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Strings.h"
#include "platform/shell/Dialogs.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"
#include "audio_io/devices/DeviceNames.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/bindings/ActionRig.h"

using namespace actiontest;
using namespace corvane::appvalues;
using Rows = std::vector<std::vector<std::string>>;

namespace {

constexpr int32_t kOption = skinvalues::kOption;

// The rig with a skin holding the popup window.
struct PopupRig : ActionRig {
    // The skin takes the pointer of the base's ui. As a member of the derived struct it is built
    // after ui and destroyed before it. A rig that replaces ui, as SettingsRig::restart does,
    // could not keep this member as it stands.
    Skin skin{ui.get()};
    PopupRig() { skin.addBuiltInWindows(dir.file("skins/test/skin.xml")); }
    // Looks the popup's list up anew on each call: the first object on the first tab of the first
    // tab group. The window and its groups are used unchecked, so the built-in windows must have
    // been added before.
    SkinListBox* list() {
        SkinWindow* w = skin.findWindow("_popupwindow");
        return ui->getListBox(w->tabGroups[0]->tabs[0]->getObject(0));
    }
    // Copies every row's columns. As the expectations below show, they are the label, the value's
    // name, the option text that a choice presses, and the player number as text.
    Rows rows() {
        Rows out;
        for (size_t i = 0; i < list()->getItemCount(); ++i) out.push_back(list()->getItem(i)->columns);
        return out;
    }
    // A press whose dialog the user answers with Ok and the text; false when no answer came.
    bool pressAnswering(int32_t value, const std::string& spec, const std::string& answer) {
        const std::string answers = dir.file("answers.txt");
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the press can open a dialog that reads it.
        std::ofstream(answers) << "ok " << answer << "\n";
        setenv("CVN_DIALOG_ANSWERS", answers.c_str(), 1);
        // The reset follows the change of the variable, here and again at the end, so that neither
        // an earlier script nor this one answers a dialog it was not meant for.
        shell::resetScriptedAnswers();
        press(value, spec, 0);
        const bool answered = ui->waitForDialogResult(20000);
        // Waiting only tells that a result has come; this call carries it out. It runs even after
        // a wait that gave nothing, so the clean-up below is reached either way.
        ui->runDialogResults();
        unsetenv("CVN_DIALOG_ANSWERS");
        shell::resetScriptedAnswers();
        return answered;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& r : rows()) out.push_back(r[0]);
        return out;
    }
};

// The rig whose main object restarts on the same folders: settings go through config.xml.
struct SettingsRig : ActionRig {
    // Tears down in the order of dependence: ui was built on *app, so it goes first. The old app
    // must be gone before the new one is built, because both use the same folders and the new one
    // has to find the settings already saved.
    void restart() {
        ui.reset();
        app.reset();
        app = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
        // The new app gets its memory store before the interface is built on it, because the store
        // given to the old app went with that app.
        app->secretStore = std::make_unique<secret::MemorySecretStore>();
        ui = std::make_unique<NotingInterface>(*app, windows);
    }
};

// Makes the parent folders first, since an ofstream creates none. The content is the single letter
// x, which later shows whether a file was left alone; an existing file is cut and written again.
void touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

}  // namespace

// Each row sets a field, presses the option once and compares the field twice: in the running app,
// then in a second app that can only know the value from the settings file.
TEST(OptionActions, SimpleRulesAreKeptInTheSettingsFile) {
    struct Case {
        const char* spec;
        // Reading and setting go through plain function pointers, so that bool switches and int
        // settings fit into one table; lambdas without captures convert to them.
        int (*read)(Corvane&);
        void (*set)(Corvane&, int);
        int before, after;
        bool stored = true;  // the settings file has a word for the result
    };
// Expands to two initialisers, the reader and the setter, for one member. The int() turns a bool
// into 0 or 1, so writetags can be listed as going from 1 to 0.
#define INT_SETTING(m) [](Corvane& c) { return int(c.m); }, [](Corvane& c, int v) { c.m = v; }
    // Several rows for one option pin its rule. vc_loopbehavior goes from 0 to 2 and from 2 to 1,
    // and the unknown 7 also ends at 1. The streamingmode suffix picks the two values to switch
    // between: noyes takes 0 to 1, smartno takes 2 to 0, and the unknown maybe leaves 1. A
    // buffersize that is no number gives 0, while a cuemode name in the wrong letter case changes
    // nothing.
    const Case cases[] = {
        {"defaultmatchmode", INT_SETTING(defaultMatchMode), 0, 1},
        {"defaultmatchmode", INT_SETTING(defaultMatchMode), 3, 0},
        {"defaultmatchmode", INT_SETTING(defaultMatchMode), 2, 2, false},
        {"pldoubleclickaction", INT_SETTING(plFileDoubleClickAction), 3, 2},
        {"vc_loopbehavior", INT_SETTING(vcLoopBehavior), 0, 2},
        {"vc_loopbehavior", INT_SETTING(vcLoopBehavior), 2, 1},
        {"vc_loopbehavior", INT_SETTING(vcLoopBehavior), 7, 1},
        {"eqtype", INT_SETTING(eqType), 2, 1},
        {"streamingmode", INT_SETTING(streamingMode), 0, 2},
        {"streamingmode:noyes", INT_SETTING(streamingMode), 0, 1},
        {"streamingmode:smartno", INT_SETTING(streamingMode), 2, 0},
        {"streamingmode:maybe", INT_SETTING(streamingMode), 1, 1},
        {"defaultseekmode", INT_SETTING(hidSeekMode), 2, 0},
        {"buffersize:512", INT_SETTING(bufferSize), 0, 512},
        {"buffersize:abc", INT_SETTING(bufferSize), 256, 0},
        {"cuemode:LUMO B", INT_SETTING(cueMode), 0, 3},
        {"cuemode:lumo b", INT_SETTING(cueMode), 1, 1},
        {"writetags", INT_SETTING(writeTags), 1, 0},
        {"ExternalMixer", INT_SETTING(useExternalMixer), 0, 1},
        {"disablecrossfader", INT_SETTING(crossfaderDisabled), 0, 1},
        {"multicoloredwaveform", INT_SETTING(waveformColored), 0, 1},
        {"nosuchoption", INT_SETTING(defaultMatchMode), 1, 1},
    };
#undef INT_SETTING
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + " from " + std::to_string(c.before));
        // A rig for each row gives it folders of its own, so the restart cannot read a value that
        // an earlier row saved.
        SettingsRig rig;
        c.set(*rig.app, c.before);
        rig.press(kOption, c.spec, 0);
        EXPECT_EQ(c.read(*rig.app), c.after);
        // Without a word in the file the value cannot come back, so such a row, as
        // defaultmatchmode at 2, ends with the check in the running app.
        if (!c.stored) continue;
        rig.restart();
        EXPECT_EQ(c.read(*rig.app), c.after);
    }
    // The table server has no default and is kept once set.
    SettingsRig rig;
    EXPECT_EQ(rig.app->vinylPluginServer, "");
    // Assigned directly, with no press that could save it. That it survives the restart shows that
    // the settings are written at the latest while the old app is torn down.
    rig.app->vinylPluginServer = "http://tables.example/";
    rig.restart();
    EXPECT_EQ(rig.app->vinylPluginServer, "http://tables.example/");
}

TEST(OptionActions, SharedTimecodeSwitchesAndReleaseRules) {
    PopupRig rig;
    // The press names player 2, yet all four decks must follow.
    rig.press(kOption, "vc_relativemode", 2);
    for (int d = 0; d < 4; ++d) EXPECT_TRUE(rig.deck(d).relativeMode);
    // Only deck 0 is switched on and the press comes from player 3, and still all decks end up
    // off. The new state is therefore taken from deck 0 and given to all; if each deck flipped its
    // own, those that were off would come on.
    rig.deck(0).superRelative = true;
    rig.press(kOption, "vc_superrelativemode", 3);
    for (int d = 0; d < 4; ++d) EXPECT_FALSE(rig.deck(d).superRelative);

    // Release rules ignore case; their presses do nothing.
    const bool columns = rig.app->columnMode;
    rig.press(kOption, "COLUMN MODE", 0);
    EXPECT_EQ(rig.app->columnMode, columns);
    rig.release(kOption, "COLUMN MODE", 0);
    EXPECT_EQ(rig.app->columnMode, !columns);
    rig.release(kOption, "SidePictureMode", 0);
    EXPECT_TRUE(rig.app->sidePictureMode);
}

TEST(OptionActions, ChoicePopups) {
    PopupRig rig;
    // The rows stand in the order of the setting's numbers, from Corvane as 0 to LUMO B as 3, so a
    // cueMode of 2 highlights row 2.
    rig.app->cueMode = 2;
    rig.press(kOption, "cuemode", 1);
    // The last column repeats the player of the press, here 1, so that choosing a row acts for the
    // same player.
    EXPECT_EQ(rig.rows(), (Rows{{"Corvane", "Option", "cuemode:Corvane", "1"},
                                {"CDJ", "Option", "cuemode:CDJ", "1"},
                                {"LUMO A", "Option", "cuemode:LUMO A", "1"},
                                {"LUMO B", "Option", "cuemode:LUMO B", "1"}}));
    EXPECT_EQ(rig.list()->highlightedRow, 2);

    // An open 512-frame device at 48 kHz shows its block and 10 ms.
    auto* dev = new CorvaneAudioDevice("ALSA - test", nullptr);
    dev->isOutput = true;
    dev->outputChannelCount = 8;
    dev->blockSize = 512;
    dev->sampleRate = 48000;
    // No hardware is opened: the flag and the fields above are set by hand, and the popups read
    // their numbers from them.
    dev->openFlag = true;
    rig.app->soundDevices.audioDevices.push_back(dev);
    // The setting differs from the device's block of 512 on purpose. The highlight must follow the
    // setting, which is row 3, while the device's block appears only below the Current heading.
    rig.app->bufferSize = 256;
    rig.press(kOption, "buffersize", 0);
    // 512 frames at 48000 Hz last 10.67 ms and the label says 10, so the time is cut, not rounded.
    EXPECT_EQ(rig.labels(), (std::vector<std::string>{"Auto", "64", "128", "256", "512", "1024",
                                                      "2048", "4096", "8192", " -- Current --",
                                                      "512 (10 ms)"}));
    EXPECT_EQ(rig.list()->highlightedRow, 3);
    EXPECT_EQ(rig.rows()[10][2], "");

    // Channels of the routing's device: eight, then three.
    rig.app->outputDeviceNames[0] = "ALSA - test";
    // Channels are stored from 0 and shown from 1. Twice the same channel means mono, so {1, 1} is
    // the row 2/2, the seventh after the Stereo heading at row 0.
    rig.app->outputChannels[0] = {1, 1};
    rig.press(kOption, "OutputChannels", 0);
    EXPECT_EQ(rig.labels(),
              (std::vector<std::string>{"-- Stereo", "1/2", "3/4", "5/6", "7/8", "-- Mono",
                                        "1/1 - Left", "2/2 - Right", "3/3", "4/4", "5/5", "6/6",
                                        "7/7", "8/8"}));
    // The option text leaves out the Right that the label adds, so a press has only the two
    // numbers to read.
    EXPECT_EQ(rig.rows()[7][2], "OutputChannels:2/2");
    EXPECT_EQ(rig.list()->highlightedRow, 7);
    // Three channels still give two stereo rows, 1/2 and 3/4: an odd count is rounded up to whole
    // pairs.
    dev->outputChannelCount = 3;
    rig.press(kOption, "OutputChannels", 0);
    EXPECT_EQ(rig.labels()[1], "1/2");
    EXPECT_EQ(rig.labels()[2], "3/4");
    EXPECT_EQ(rig.labels()[3], "-- Mono");
    // The pair 5/6 is stored as {4, 5} although the device now has three channels, so the press is
    // not checked against the device. The text without a slash that follows is ignored.
    rig.press(kOption, "OutputChannels:5/6", 0);
    EXPECT_EQ(rig.app->outputChannels[0], (std::array<int, 2>{4, 5}));
    rig.press(kOption, "OutputChannels:7", 0);
    EXPECT_EQ(rig.app->outputChannels[0], (std::array<int, 2>{4, 5}));

    // "None" only from routing 2; choosing it clears the channels.
    rig.press(kOption, "OutputDevice", 0);
    // The machine may have no output device at all, so an empty list is accepted; only a first row
    // named None would be wrong.
    EXPECT_TRUE(rig.rows().empty() || rig.rows()[0][0] != "None");
    // A name is put in first, so that the clearing further down has something to remove.
    rig.app->outputDeviceNames[2] = "x";
    rig.press(kOption, "OutputDevice", 2);
    ASSERT_FALSE(rig.rows().empty());
    EXPECT_EQ(rig.rows()[0], (std::vector<std::string>{"None", "Option", "OutputDevice:", "2"}));
    rig.press(kOption, "OutputDevice:", 2);
    EXPECT_EQ(rig.app->outputDeviceNames[2], "");
    EXPECT_EQ(rig.app->outputChannels[2], (std::array<int, 2>{-1, -1}));
}

TEST(OptionActions, DevicePopupsListTheSystemsDevicesAndJackServers) {
    jacktest::JackServer server("opt");
    // Ends the test early on a machine where no JACK server can be started, since all checks below
    // need its name.
    CVN_JACK_OR_SKIP(server);
    PopupRig rig;
    rig.app->outputDeviceNames[1] = "JACK - " + server.name();
    rig.press(kOption, "OutputDevice", 1);
    const auto labels = rig.labels();
    // The ALSA and PulseAudio names in the settings page's order, then the servers.
    const auto names = listOutputDeviceNames();
    // The count is a lower bound, because further JACK servers may be running on the machine. For
    // the same reason the server's row is searched for instead of computed.
    ASSERT_GE(labels.size(), names.size() + 1);
    EXPECT_TRUE(std::equal(names.begin(), names.end(), labels.begin()));
    const auto at = std::find(labels.begin(), labels.end(), "JACK - " + server.name());
    // This has to be an ASSERT: the position is used as an index below, and the end of the list
    // would read past the last row.
    ASSERT_NE(at, labels.end());
    EXPECT_EQ(rig.list()->highlightedRow, int(at - labels.begin()));
    EXPECT_EQ(rig.rows()[size_t(at - labels.begin())][2], "OutputDevice:JACK - " + server.name());

    // Input: "None" always, then the capture names.
    rig.app->inputDeviceNames[0].clear();
    rig.press(kOption, "InputDevice", 0);
    EXPECT_EQ(rig.rows()[0], (std::vector<std::string>{"None", "Option", "InputDevice:", "0"}));
    EXPECT_EQ(rig.list()->highlightedRow, 0);
    // The name is stored as pressed. The expectation holds on a machine that lists no capture
    // device of that name, too.
    rig.press(kOption, "InputDevice:ALSA - default", 0);
    EXPECT_EQ(rig.app->inputDeviceNames[0], "ALSA - default");
}

TEST(OptionActions, TimecodePopupOffersThePresentTables) {
    PopupRig rig;
    rig.app->vinylControlFolder = rig.dir.file("vc");
    // Each table file in the folder brings one row, so these three files decide which names appear
    // above the separator. Kinds without a file, such as Traktor Scratch, are not offered.
    touch(rig.dir.file("vc/ssl_binary.dat"));
    touch(rig.dir.file("vc/corvanevc.dat"));  // the name a dropped table is installed under
    touch(rig.dir.file("vc/mspinky.dat"));
    rig.press(kOption, "DefaultVinylType", 1);
    EXPECT_EQ(rig.rows(),
              (Rows{{"Serato Scratch Live", "Option", "DefaultVinylType:Serato Scratch Live", "1"},
                    {"Corvane", "Option", "DefaultVinylType:Corvane", "1"},
                    {"MsPinky...", "Option", "DefaultVinylType:MsPinky", "1"},
                    {"---", "Option", "", "1"},
                    {"Download plugins...", "Option", "DownloadVinylPlugins", "1"}}));
    // The deck's present kind is none of the offered tables, so no row is highlighted.
    EXPECT_EQ(rig.list()->highlightedRow, -1);

    // Pressing a name directly works without its table file: the kind becomes 6 though the popup
    // did not offer it.
    rig.press(kOption, "DefaultVinylType:Traktor Scratch", 1);
    EXPECT_EQ(rig.deck(1).timecodeKind, 6);
    // Set before MsPinky is chosen, because that choice opens a second popup with the generations.
    // There the row number equals the generation: generation 5 highlights row 5, and row 6 carries
    // MsPinkyGeneration:6.
    rig.deck(1).recordGeneration = 5;
    rig.press(kOption, "DefaultVinylType:MsPinky", 1);
    EXPECT_EQ(rig.deck(1).timecodeKind, 3);
    EXPECT_EQ(rig.rows().size(), 7u);
    EXPECT_EQ(rig.rows()[6][2], "MsPinkyGeneration:6");
    EXPECT_EQ(rig.list()->highlightedRow, 5);
    // An unknown table name leaves the kind at 3.
    rig.press(kOption, "DefaultVinylType:Nothing", 1);
    EXPECT_EQ(rig.deck(1).timecodeKind, 3);
    rig.press(kOption, "MsPinkyGeneration:2", 1);
    EXPECT_EQ(rig.deck(1).recordGeneration, 2);
}

TEST(OptionActions, PluginIndexQueuesMissingTablesOnly) {
    PopupRig rig;
    std::vector<std::string> messages;
    // Collects the messages instead of showing them, so that their number and order can be
    // compared at each stage.
    rig.app->showDeviceMessage = [&](const std::string& text, const std::string&) {
        messages.push_back(text);
    };
    auto worker = std::make_shared<CorvaneBackgroundWorker>();
    worker->autoStart = false;  // the tasks stay queued
    rig.app->backgroundWorker = worker;
    const std::string folder = rig.app->userDataFolder() + "/vinylcontrol/";
    touch(folder + "have.dat");
    // Stands for a table that came in an archive: packed.zip in the index counts as installed
    // because packed.dat is there.
    touch(folder + "packed.dat");
    // Of the eight entries only new.dat and more.ZIP are to be queued. have.dat and packed.zip are
    // present, two names lead out of the folder, readme.txt is neither a table nor an archive, and
    // the last entry names no file. Tags and file endings are mixed in letter case because both
    // must be accepted.
    const std::string index =
        "<plugins><PLUGIN><file>have.dat</file></PLUGIN><plugin><file>new.dat</file></plugin>"
        "<plugin><FILE>packed.zip</FILE></plugin><plugin><file>more.ZIP</file></plugin>"
        "<plugin><file>../skins/x.xml</file></plugin><plugin><file>../x.dat</file></plugin>"
        "<plugin><file>readme.txt</file></plugin><plugin></plugin></plugins>";
    EXPECT_EQ(actions::queueVinylPluginDownloads(*rig.app, index, "http://127.0.0.1:1/"), 2);
    const auto tasks = worker->getTasks();
    ASSERT_EQ(tasks.size(), 2u);
    // The address is the server, then vinylcontrol/, then the file's name; the target is the same
    // name in the user's folder, with its letter case kept.
    EXPECT_EQ(tasks[0]->src, "http://127.0.0.1:1/vinylcontrol/new.dat");
    EXPECT_EQ(tasks[0]->dst, folder + "new.dat");
    EXPECT_EQ(tasks[1]->dst, folder + "more.ZIP");
    EXPECT_TRUE(messages.empty());

    // Both calls return 0, so only the messages tell them apart: a readable index with nothing to
    // fetch means all is installed, while an empty answer counts as a failed download.
    EXPECT_EQ(actions::queueVinylPluginDownloads(*rig.app, "<plugins></plugins>", "http://h/"), 0);
    EXPECT_EQ(actions::queueVinylPluginDownloads(*rig.app, "", "http://h/"), 0);
    rig.press(kOption, "DownloadVinylPlugins", 0);  // no server set
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "You already have all available plugins installed",
                  "The vinyl control plugins could not be downloaded. Make sure you are "
                  "connected to the internet.",
                  "The vinyl control plugins could not be downloaded. Make sure you are "
                  "connected to the internet."}));

    // The index comes through the worker; a server that does not answer gives the message.
    auto running = std::make_shared<CorvaneBackgroundWorker>();
    // The first worker stays alive through the local pointer, and its two waiting tasks are needed
    // again at the end.
    rig.app->backgroundWorker = running;
    // The context and the callback are set before the press, since the worker may finish the task
    // at once. The callback is a plain function and gets the app only through this pointer.
    running->callbackContext = rig.app.get();
    running->taskDoneCallback = [](BackgroundTask* t, void* app) {
        static_cast<Corvane*>(app)->onTaskDone(t);
    };
    rig.app->vinylPluginServer = "http://127.0.0.1:1";
    rig.press(kOption, "DownloadVinylPlugins", 0);
    // The finished task comes back as a queued action, and nothing is handled until
    // runQueuedActions is called here. Without the action there would be no fourth message to
    // compare.
    ASSERT_TRUE(rig.app->waitForQueuedAction(60000));
    rig.app->runQueuedActions();
    // Stops the worker before the checks, so that no late callback reaches the app while the test
    // goes on.
    running->stop();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3], messages[2]);
    // Puts the first worker back, because the popup's last row is made from the tasks of the app's
    // present worker.
    rig.app->backgroundWorker = worker;

    // The popup's download row follows the queued tasks.
    rig.app->vinylControlFolder = folder;
    rig.press(kOption, "DefaultVinylType", 0);
    EXPECT_EQ(rig.rows().back(),
              (std::vector<std::string>{"Download pending, please wait...", "Option", "", "0"}));
    // This worker never starts, so the state of a running download is written by hand. A progress
    // of 0.426 is 42.6 percent and shown as 43, so here the number is rounded.
    tasks[0]->running = true;
    tasks[0]->progress = 0.426;
    rig.press(kOption, "DefaultVinylType", 0);
    EXPECT_EQ(rig.rows().back()[0], "Downloading new.dat... 43%");
    // Takes the made-up state back before the worker and the rig are torn down, since nothing is
    // really running this task.
    tasks[0]->running = false;
}

TEST(OptionActions, PluginDownloadFromALoopbackServer) {
    PopupRig rig;
    // The folder below the site's root has to be named vinylcontrol, because that is the path the
    // app puts between the server's address and a file's name.
    const std::string site = rig.dir.file("site/vinylcontrol/");
    std::filesystem::create_directories(site);
    // One entry for each outcome: new.dat is missing and gets fetched, have.dat is present and
    // stays, and the last one points out of the folder and is left out.
    std::ofstream(site + "plugins.xml")
        << "<plugins><plugin><file>new.dat</file></plugin><plugin><file>have.dat</file>"
           "</plugin><plugin><file>../evil.dat</file></plugin></plugins>";
    std::ofstream(site + "new.dat") << "table";
    const std::string folder = rig.app->userDataFolder() + "/vinylcontrol/";
    touch(folder + "have.dat");
    const std::string log = rig.dir.file("server.log");
    // Port 0 lets the system pick a free port, which the server then names in its first line. The
    // -u switch turns off Python's buffering, so that the line reaches the log at once, and echo
    // prints the number of the background job.
    const std::string pid = testsupport::runCommand(
        "cd " + quoted(rig.dir.file("site")) + " && python3 -u -m http.server 0 --bind 127.0.0.1 >" +
        quoted(log) + " 2>&1 & echo $!");
    // The destructor sends the kill on every way out, including the early returns of ASSERT and
    // GTEST_SKIP. The object is declared after the rig, so this happens before the rig is torn
    // down.
    struct Stop {
        std::string pid;
        ~Stop() { testsupport::runCommand("kill " + pid + " 2>/dev/null"); }
    } stop{trimSpaces(pid)};
    // Python's start-up takes seconds on a busy machine: wait for the server's line, with
    // a bound that grows with the load.
    int port = 0;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(30 * testsupport::machineLoadStretch());
    while (port == 0 && std::chrono::steady_clock::now() < until) {
        const std::string text = readFileToString(log);
        const size_t at = text.find(" port ");
        // The searched text is six characters long and a port has at most five digits, which gives
        // the two numbers. The port stays 0 until the line is there, and that keeps the loop
        // going.
        if (at != std::string::npos) port = parseInt(text.substr(at + 6, 5));
        if (port == 0) usleep(50000);
    }
    ASSERT_GT(port, 0) << readFileToString(log);
    // Programs differ in which spelling they read, so both are set; otherwise a proxy configured
    // on the machine could receive the loopback requests.
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);

    if (!rig.app->backgroundWorker) GTEST_SKIP() << "no background worker here";
    rig.app->vinylPluginServer = "http://127.0.0.1:" + std::to_string(port) + "/";
    rig.press(kOption, "DownloadVinylPlugins", 0);
    ASSERT_TRUE(rig.app->waitForQueuedAction(60000));
    // The first action delivers the index. Handling it queues the table's own download, which runs
    // on after this call, hence the polling below.
    rig.app->runQueuedActions();
    bool fetched = false;
    // Looks up to 600 times with 50 ms between, about 30 seconds in all. The content is compared,
    // not the mere presence, because a file may exist before it is complete.
    for (int i = 0; i < 600 && !fetched; ++i) {
        fetched = readFileToString(folder + "new.dat") == "table";
        if (!fetched) usleep(50000);
    }
    EXPECT_TRUE(fetched);
    // Still the letter that touch wrote, so the present table was not fetched again.
    EXPECT_EQ(readFileToString(folder + "have.dat"), "x");
    // Taken from the vinylcontrol folder, the entry's path would end here, one level up.
    EXPECT_FALSE(fileExists(rig.app->userDataFolder() + "/evil.dat"));
    EXPECT_FALSE(fileExists(folder + actions::kVinylIndexFile));
}

TEST(OptionActions, SkinPopupAndChoice) {
    PopupRig rig;
    const std::string program = rig.app->programFolder() + "/skins/";
    const std::string user = rig.app->userDataFolder() + "/skins/";
    touch(program + "Basic.xml");
    // A file that is no skin, to show that it gets no row.
    touch(program + "readme.txt");
    rig.app->skinName = "Basic";
    rig.press(kOption, "Skin", 0);
    // With skins from the program folder alone the list has no headings, and the file ending is
    // cut from the name.
    EXPECT_EQ(rig.rows(), (Rows{{"Basic", "Option", "Skin:Basic", "0"}}));
    EXPECT_EQ(rig.list()->highlightedRow, 0);

    touch(user + "Mine.zip");
    touch(user + "Other.xml");
    // The same skin as folder file and as archive must give one row, not two.
    touch(user + "Other.zip");
    rig.press(kOption, "Skin", 0);
    EXPECT_EQ(rig.labels(), (std::vector<std::string>{" -- User skins --", "Mine", "Other",
                                                      " -- Default Skins --", "Basic"}));
    // The two headings count as rows, so Basic has moved from row 0 to row 4 although the chosen
    // skin is the same.
    EXPECT_EQ(rig.list()->highlightedRow, 4);

    // A name without a file changes neither the setting nor the pending file.
    rig.press(kOption, "Skin:Nowhere", 0);
    EXPECT_EQ(rig.app->skinName, "Basic");
    EXPECT_EQ(rig.ui->pendingSkinFile, "");
    rig.press(kOption, "Skin:Mine", 0);
    EXPECT_EQ(rig.app->skinName, "Mine");
    // The press does not load the skin itself; it leaves the full path here, with the ending that
    // was found on disk.
    EXPECT_EQ(rig.ui->pendingSkinFile, user + "Mine.zip");
}

TEST(OptionActions, NewKeyboardMapIsWrittenAndSelected) {
    PopupRig rig;
    // The parts are separated by :-: and the name is missing, so a dialog asks for it. The refused
    // texts below carry it as a fourth part and need no dialog.
    ASSERT_TRUE(rig.pressAnswering(kOption, "MidiConfigCreate:Keyboard:-:0:-:2", "MyKeys"));

    const std::string file = rig.app->userDataFolder() + "/devices/MyKeys.xml";
    ASSERT_TRUE(fileExists(file));
    // The written file is exactly what newDefinitionText builds from the name, the device and the
    // last number of the option text.
    EXPECT_EQ(readFileToString(file), actions::newDefinitionText("MyKeys", "Keyboard", 2));
    EXPECT_EQ(readFileToString(file).find('\n'), std::string::npos);
    // Starts at a value that is not success, so the check can pass only if xmllint ran and found
    // the text well formed.
    int status = -1;
    testsupport::runCommand("xmllint --noout " + quoted(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string text = readFileToString(file);
    for (const char* part :
         {"<type>keyboard</type>", "<bytes>SHIFT</bytes>", "<bytes>CTRL</bytes>",
          "<bytes>ALT</bytes>", "<valuespecifier>kb_alt</valuespecifier>",
          "<tabs><tab><name>kb_default</name></tab><tab><name>kb_alt</name></tab><tab><name>kb_"
          "ctrl</name></tab><tab><name>kb_shift</name></tab></tabs></device>"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    ASSERT_EQ(rig.app->stored.deviceConfigs.size(), 1u);
    EXPECT_EQ(rig.app->stored.deviceConfigs[0].deviceName, "Keyboard");
    // The selection is stored as a file name with its ending, while the dialog's answer had none.
    EXPECT_EQ(rig.app->stored.deviceConfigs[0].configName, "MyKeys.xml");

    // Names that would leave the folder or break the tag text are refused.
    for (const char* bad : {"MidiConfigCreate:Keyboard:-:0:-:2:-:../x",
                            "MidiConfigCreate:Keyboard:-:0:-:2:-:a/b",
                            "MidiConfigCreate:Keyboard:-:0:-:2:-:a<b",
                            "MidiConfigCreate:Key>board:-:0:-:2:-:fine"}) {
        rig.press(kOption, bad, 0);
    }
    // Where ../x would have ended, seen from the devices folder. In the last refused text the name
    // is fine but the device's name holds a bracket, so that file must not exist either.
    EXPECT_FALSE(fileExists(rig.app->userDataFolder() + "/x.xml"));
    EXPECT_FALSE(fileExists(rig.app->userDataFolder() + "/devices/fine.xml"));
    EXPECT_EQ(rig.app->stored.deviceConfigs.size(), 1u);

    // Choosing None clears the file name but keeps the device's entry, which the offset below then
    // uses.
    rig.press(kOption, "MidiConfig:Keyboard:-:0:=None", 0);
    EXPECT_EQ(rig.app->stored.deviceConfigs[0].configName, "");
    rig.press(kOption, "MidiConfig:Keyboard:-:0", 0);  // no ":=": nothing
    EXPECT_EQ(rig.app->stored.deviceConfigs.size(), 1u);
    rig.press(kOption, "MidiConfigPlayerOffset:Keyboard:-:0:=-1", 0);
    EXPECT_EQ(rig.app->stored.deviceConfigs[0].playerOffset, -1);
}

TEST(PurchaseActions, CountriesBuyAndOutputFolder) {
    PopupRig rig;
    const std::string countries = rig.app->programFolder() + "/support/countries.lst";
    // Called for the folder it creates; the next line replaces the content.
    touch(countries);
    // The last word of a line is the code and all before it is the name. The lines try a Windows
    // line end, a line without a code, a blank one, and doubled and trailing spaces; only the two
    // complete countries may give rows.
    std::ofstream(countries) << "Belgium BE\r\nNo\n  \nUnited Kingdom  GB \n";
    rig.press(kPurchaseSongDetails, "country", 2);
    EXPECT_EQ(rig.rows(),
              (Rows{{"Belgium", "PurchaseSongDetails", "country:Belgium++BE", "2"},
                    {"United Kingdom", "PurchaseSongDetails", "country:United Kingdom++GB", "2"}}));
    rig.press(kPurchaseSongDetails, "country:Belgium++BE", 0);
    EXPECT_EQ(rig.app->purchaseDetails[7], "Belgium++BE");
    // The country option is compared with its letter case, so this press is ignored, while
    // OUTPUTDIR in capitals is accepted below.
    rig.press(kPurchaseSongDetails, "Country:France++FR", 0);
    EXPECT_EQ(rig.app->purchaseDetails[7], "Belgium++BE");
    rig.press(kPurchaseSongDetails, "OUTPUTDIR:/music/bought/", 0);
    EXPECT_EQ(rig.app->purchaseOutputFolder, "/music/bought/");

    // The folder dialog's choice comes back as a new press.
    const std::string chosen = rig.dir.file("bought");
    std::filesystem::create_directories(chosen);
    // The dialog returns the folder without a slash at the end and one is added; the path pressed
    // above already had one and did not get a second.
    ASSERT_TRUE(rig.pressAnswering(kPurchaseSongDetails, "outputdir", chosen));
    EXPECT_EQ(rig.app->purchaseOutputFolder, chosen + "/");

    // Purchases only queue tasks: kind 1 for the music store, else 0.
    if (!rig.app->backgroundWorker)
        rig.app->backgroundWorker = std::make_shared<CorvaneBackgroundWorker>();
    // Keeps the purchases waiting in the queue, so nothing is sent and the tasks can be looked at.
    rig.app->backgroundWorker->autoStart = false;
    // The worker may already hold tasks, so the new ones are counted from here.
    const size_t before = rig.app->backgroundWorker->getTasks().size();
    // The text before the colon is the store and the rest the item, wrapped in an ID tag for this
    // store.
    rig.press(kDownloadSong, "MediaNet:123", 0);
    EXPECT_EQ(rig.app->purchaseStore, "MediaNet");
    EXPECT_EQ(rig.app->purchaseItem, "<ID>123</ID>");
    rig.press(kDownloadSong, "buy", 0);
    rig.press(kDownloadSong, "vidalto:v9", 0);
    rig.press(kDownloadSong, "BUY", 0);
    rig.press(kDownloadSong, "other", 0);
    const auto tasks = rig.app->backgroundWorker->getTasks();
    // Five presses give two tasks: one for each buy, in either letter case, for the store chosen
    // last. The two choices and the unknown word queue nothing.
    ASSERT_EQ(tasks.size(), before + 2);
    EXPECT_EQ(tasks[before]->kind, kTaskMedianetDownload);
    EXPECT_EQ(tasks[before]->src, "<ID>123</ID>");
    EXPECT_EQ(tasks[before + 1]->kind, kTaskVidaltoDownload);
}

// A change of the system's devices rebuilds the skin's video output window on the monitor
// it now belongs to (one may have come or gone); a skin without one gets none.
TEST(OptionActions, DeviceChangeRebuildsTheVideoOutputWindow) {
    PopupRig rig;
    Corvane& app = *rig.app;
    // Only the width and the hidden state are kept, because the width alone tells the two monitors
    // apart.
    struct Placed {
        int width;
        bool hidden;
    };
    std::vector<Placed> placed;
    // The rectangles are left, top, right and bottom, so the second monitor is 3200 - 1920 = 1280
    // wide and stands to the right of the first.
    app.skinHooks.getMonitors = [] {
        win::MonitorInfo one, two;
        one.full = {0, 0, 1920, 1080};
        two.full = {1920, 0, 3200, 720};
        return std::vector<win::MonitorInfo>{one, two};
    };
    app.skinHooks.placeVideoOutputWindow = [&](int, int, int width, int, bool hide,
                                               const std::string&) {
        placed.push_back({width, hide});
        return true;
    };
    // The skin has no video window yet, so the hook must not be called.
    rig.press(kOption, "DeviceChanged", 0);
    EXPECT_TRUE(placed.empty());
    // The window is found by its name, so an empty one is enough to make the same press place it.
    rig.skin.windows.push_back(std::make_unique<SkinWindow>(&rig.skin, "<window/>", "_videooutput"));
    rig.press(kOption, "DeviceChanged", 0);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].width, 1280) << "on the second monitor";
    EXPECT_FALSE(placed[0].hidden);
}
