// What a remote client may do: its commands run as scripts, but those that write, move or
// delete files or start programs are refused with a log line unless the user's setting
// allows them; deck, mixer and variable commands run either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bindings/actions/CorvaneActionTable.h"
#include "browser/BrowserPanes.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "browser/PlaylistEditing.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "common/NetworkConnection.h"
#include "engine/sampler/Sampler.h"
#include "platform/shell/Dialogs.h"
#include "skin/Skin.h"
#include "skin/script/SkinScript.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

struct RemoteRig : EditorRig {
    NetworkConnection client;
    std::vector<std::string> opened;  // what went to the desktop

    RemoteRig() {
        ui->openWithDesktop = [this](const std::string& target) {
            opened.push_back(target);
            return true;
        };
        app->remotePort = "0";
    }
    bool connect() {
        if (!app->startRemoteListener()) return false;
        const std::string port = std::to_string(app->remoteConnection->boundPort());
        if (client.connect("127.0.0.1", port, 5000) != 0) return false;
        return tickUntil([&] { return app->remoteConnection->isConnected(); });
    }
    template <typename Condition>
    bool tickUntil(Condition done) {
        const double deadline = getTimeMs() + 10000;
        while (getTimeMs() < deadline) {
            app->remoteSession();
            skin->tick();
            if (done()) return true;
            sleepMs(2);
        }
        return false;
    }
    // Sends the commands, then ticks until a marker command behind them has run.
    void run(const std::string& commands) {
        skin->setVariable("seen", "");
        ASSERT_EQ(client.send(commands + "<cmd>setvar seen 1</cmd>"), 0);
        ASSERT_TRUE(tickUntil([&] { return skin->getVariable("seen") == "1"; }));
    }
    std::string log() { return readFileToString(app->appLog().logPath()); }
    size_t refusals() {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find("Remote control: refused \""); at != std::string::npos;
             at = text.find("Remote control: refused \"", at + 1))
            ++n;
        return n;
    }
};

}  // namespace

TEST(RemoteCommands, FileCommandsAreRefusedUnlessTheSettingAllowsThem) {
    RemoteRig r;
    ASSERT_FALSE(r.app->remoteAllowFileCommands);  // off by default
    ASSERT_TRUE(r.connect());
    const std::string folder = r.dir.file("music") + "/";
    makeDirectories(folder);
    writeFileAtomic(folder + "a.mp3", "song");
    const std::string copy = "<cmd>click copyfile," + folder + "a.mp3||" + folder + "b.mp3 0</cmd>";
    const std::string preset = "<cmd>click skinpreset,save:" + folder + "evil.skinpreset 0</cmd>";
    const std::string rename =
        "<cmd>click renamefile," + folder + "a.mp3||" + folder + "c.mp3 0</cmd>";
    const std::string url = "<cmd>click openurl,http://example.invalid/ 0</cmd>";
    // A command that waits first is still the client's when it goes on.
    const std::string later =
        "<cmd>wait 20 ms\\nclick copyfile," + folder + "a.mp3||" + folder + "d.mp3 0</cmd>";

    r.run(copy + preset + rename + url + later + "<cmd>setvar deck 1</cmd>");
    ASSERT_TRUE(r.tickUntil([&] { return r.refusals() >= 5; })) << r.log();
    for (int i = 0; i < 20; ++i) r.app->remoteSession();
    EXPECT_EQ(r.refusals(), 5u) << r.log();  // one line per command, not per press and release
    EXPECT_NE(r.log().find("Remote control: refused \"copyfile\""), std::string::npos);
    EXPECT_NE(r.log().find("REMOTEALLOWFILECOMMANDS"), std::string::npos);
    EXPECT_EQ(r.skin->getVariable("deck"), "1");  // commands of other kinds ran
    EXPECT_TRUE(fileExists(folder + "a.mp3"));
    for (const char* name : {"b.mp3", "c.mp3", "d.mp3", "evil.skinpreset"})
        EXPECT_FALSE(fileExists(folder + name)) << name;
    EXPECT_TRUE(r.opened.empty());

    // The same click from the skin itself (not a remote run) is the user's own.
    r.click(kCopyFile, folder + "a.mp3||" + folder + "own.mp3", 0);
    EXPECT_EQ(readFileToString(folder + "own.mp3"), "song");

    // Allowed by the user: the same commands run.
    r.app->remoteAllowFileCommands = true;
    r.run(copy + preset + url + later);
    ASSERT_TRUE(r.tickUntil([&] { return fileExists(folder + "d.mp3"); }));
    EXPECT_EQ(readFileToString(folder + "b.mp3"), "song");
    EXPECT_TRUE(fileExists(folder + "evil.skinpreset"));
    EXPECT_EQ(r.opened, std::vector<std::string>{"http://example.invalid/"});
    r.run(rename);
    EXPECT_TRUE(fileExists(folder + "c.mp3"));
    EXPECT_EQ(r.refusals(), 5u);
}

// A trigger a remote client installs acts for the client when it fires later.
TEST(RemoteCommands, ATriggerAddedByTheClientKeepsItsOrigin) {
    RemoteRig r;
    ASSERT_TRUE(r.connect());
    const std::string folder = r.dir.file("music") + "/";
    makeDirectories(folder);
    writeFileAtomic(folder + "a.mp3", "song");
    r.skin->setVariable("fire", "0");
    r.run("<cmd>addtrigger t -1 string variable,fire click copyfile," + folder + "a.mp3||" +
          folder + "b.mp3 0</cmd>");
    r.skin->setVariable("fire", "1");
    ASSERT_TRUE(r.tickUntil([&] { return r.refusals() >= 1; })) << r.log();
    EXPECT_FALSE(fileExists(folder + "b.mp3"));
}

namespace {

// A file or folder on disk as a remote command might leave it.
struct DiskEntry {
    bool folder = false;
    uintmax_t size = 0;
    int64_t modified = 0;  // ns
    size_t contents = 0;   // a hash of the bytes, when asked for
    bool operator==(const DiskEntry&) const = default;
};
using DiskState = std::map<std::string, DiskEntry>;

// Everything under the roots but the ignored paths (relative to a root; a prefix).
DiskState diskState(const std::vector<std::string>& roots, const std::vector<std::string>& ignored,
                    bool contents) {
    namespace fs = std::filesystem;
    DiskState state;
    for (const std::string& root : roots) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const std::string path = it->path().string();
            const std::string name = path.substr(root.size());
            bool skip = false;
            for (const std::string& i : ignored) skip = skip || name.rfind(i, 0) == 0;
            if (skip) continue;
            DiskEntry e;
            std::error_code ignore;
            e.folder = it->is_directory(ignore);
            // A folder's time follows the files that come and go in it: its entries tell.
            if (!e.folder) {
                e.size = it->file_size(ignore);
                e.modified = it->last_write_time(ignore).time_since_epoch().count();
                if (contents) e.contents = std::hash<std::string>{}(readFileToString(path));
            }
            state[path] = e;
        }
    }
    return state;
}

std::string changes(const DiskState& before, const DiskState& after) {
    std::string out;
    for (const auto& [name, e] : after) {
        const auto was = before.find(name);
        if (was == before.end())
            out += " added " + name;
        else if (!(was->second == e))
            out += " changed " + name;
    }
    for (const auto& [name, e] : before)
        if (!after.count(name)) out += " removed " + name;
    return out;
}

// A home of the test's own (the desktop's folders, the trash, the dialogs' answers) made
// before the program starts in it.
struct FakeHome {
    testsupport::TempDir home{"cvn-home"};
    testsupport::ScopedEnv homeVar{"HOME", home.path()};
    testsupport::ScopedEnv data{"XDG_DATA_HOME", home.file(".local/share")};
    testsupport::ScopedEnv config{"XDG_CONFIG_HOME", home.file(".config")};
    testsupport::ScopedEnv cache{"XDG_CACHE_HOME", home.file(".cache")};
    // No line: every dialog a command opens is cancelled, as a DJ who did not ask for it.
    testsupport::ScopedEnv answers{"CVN_DIALOG_ANSWERS", home.file("answers")};
};

// The remote rig in the fake home, with a loaded deck, a filled sampler slot, a selected
// browser row, and files of each kind the actions read or write: a track, a stale sample
// set, playlists, a skin preset, a page, a file that claims to be a plug-in.
struct GateRig : FakeHome, RemoteRig {
    std::string h = home.path();
    std::string track = h + "/music/a.wav";
    std::unique_ptr<FileRows> selection;

    bool build() {
        shell::resetScriptedAnswers();
        for (const char* folder : {".config", "music", "sets/old", "lists", "in", "out", "bin"})
            makeDirectories(h + "/" + folder);
        load(0, 120, 2);
        // Keylocked, as many a DJ's deck: a bend then leaves the keylock as it is.
        deck(0).keylockOn = true;
        deck(0).updateKeylock();
        std::filesystem::copy_file(dir.file("click120.wav"), track);
        app->sampler->loadSample(track, 0);
        writeFileAtomic(h + "/sets/old/1.wav", "stale");
        writeFileAtomic(h + "/sets/old/3.ini", "stale");
        writeFileAtomic(h + "/lists/party.m3u", track + "\n");
        writeFileAtomic(h + "/lists/smart.spl", "artist contains \"a\"\r\n");
        writeFileAtomic(
            h + "/in/p.skinpreset",
            "<variables><VARIABLE><NAME>v</NAME><VALUE>1</VALUE></VARIABLE></variables>");
        writeFileAtomic(h + "/in/page.html", "<html></html>");
        writeFileAtomic(h + "/in/plugin.so", "not a plug-in");
        selection =
            std::make_unique<FileRows>(std::vector<std::string>{track}, std::vector<int>{0});
        app->browserPanes->panes[0].fileList = selection.get();
        app->playlistEditing->activeList = selection.get();
        return connect();
    }
    ~GateRig() {
        if (!selection) return;
        // A delete or a rename refreshes pane 0, whose pass fills the selection's rows on
        // its own thread: it ends before the rows go.
        app->browserPanes->stopUpdates();
        app->browserPanes->panes[0].fileList = nullptr;
        app->playlistEditing->activeList = nullptr;
    }

    // Runs the commands as the client's, then what they left behind: the dialogs they
    // opened (answered no), the actions they queued, a trigger they set.
    void runAndSettle(const std::string& commands) {
        run(commands);
        ASSERT_TRUE(ui->waitForDialogsClosed(20000));
        ui->runDialogResults();
        app->runQueuedActions();
        skin->setVariable("fire", skin->getVariable("fire") + "1");
        skin->tick();
    }
    DiskState disk(bool contents) {
        const std::string log = app->appLog().logPath().substr(dir.path().size());
        // The logs take every line, and the library's database the folders and tracks
        // browsed and loaded: they are the program's own record of what it did. The sound
        // server's client keeps a link in the home whenever the devices are listed.
        return diskState(
            {h, dir.path()},
            {log, "/user/Corvane/tagcache.db", "/user/Corvane/dblogfile.txt", "/.config/pulse"},
            contents);
    }
    size_t workerTasks() { return app->backgroundWorker->getTasks().size(); }
};

std::string quotedClick(const std::string& name, const std::string& spec) {
    return "<cmd>click \"" + name + "," + spec + "\" 0</cmd>";
}

}  // namespace

// With file commands off, no action and no script command of a remote client changes
// anything on disk, starts a program or queues a background job. Every action of the
// tables (the action rows, the keyboard actions, the option buttons), every value and every
// script command runs, with specifiers that name files and folders of the home and the
// forms the actions save, load, export, convert, install and open with.
TEST(RemoteCommands, NothingOnDiskChangesWhileFileCommandsAreOff) {
    GateRig r;
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ASSERT_TRUE(r.build()) << "the remote listener did not take the client";
    const std::string& h = r.h;
    const std::string& a = r.track;

    // What refuses and what runs, by the log's refusals.
    struct Case {
        std::string command;
        bool refused;
    };
    const Case cases[] = {
        {quotedClick("movefile", a + "||" + h + "/out/b.wav"), true},
        {quotedClick("deletefile", a), true},
        {quotedClick("renamefile", a + "||" + h + "/out/b.wav"), true},
        {quotedClick("copyfile", a + "||" + h + "/out/b.wav"), true},
        {quotedClick("saveplaylist", h + "/out/x.m3u"), true},
        {quotedClick("converttrack", "mp3"), true},
        {quotedClick("record_quick", h + "/out/rec.wav"), true},
        {quotedClick("record_quick", ""), false},  // the DJ picks the file in a dialog
        {quotedClick("skinpreset", "save:" + h + "/out/x.skinpreset"), true},
        {quotedClick("skinpreset", "load:" + h + "/in/p.skinpreset"), false},
        {quotedClick("hidlearn", "save:name"), true},
        {quotedClick("hidlearn", "learn"), false},
        {quotedClick("effectvstload", "1++" + h + "/in/plugin.so"), true},
        {quotedClick("openurl", "http://example.invalid/"), true},
        {quotedClick("showinexplorer", h + "/"), true},
        {quotedClick("option", "opensettingsfolder"), true},
        {quotedClick("option", "tooltips"), false},
        {quotedClick("option", "writetags"), true},     // decides whether tags go into tracks
        {quotedClick("option", "nosuchoption"), true},  // no answer: refused
        {quotedClick("play", ""), false},
        {quotedClick("loadsong", a), false},
        {quotedClick("sampler", "savesampleset:" + h + "/sets/old"), true},
        {quotedClick("sampler", "play"), false},
        {quotedClick("analyse", a), true},  // writes what it found into the track's tag
        {quotedClick("keyboard", "pl_waitlist"), true},
        {quotedClick("keyboard", "play"), false},
        {quotedClick("keyboard", "nosuchkey"), true},
        {quotedClick("volume_player", ""), true},  // a value without an action
        {"<cmd>setpersistent kept 1</cmd>", true},
        {"<cmd>setvar plain 1</cmd>", false},
    };
    const DiskState start = r.disk(true);
    const std::string variables = r.skin->saveVariables();
    for (const Case& c : cases) {
        const size_t before = r.refusals();
        r.runAndSettle(c.command);
        EXPECT_EQ(r.refusals(), before + (c.refused ? 1 : 0)) << c.command;
    }

    // The forms of specifier the actions act on; each action takes those it knows. A file,
    // a folder, a pair; the words that open the dialogs of saving, loading, buying and
    // broadcasting, and that clean the library up; the forms that save and load presets and
    // sample sets, load a plug-in, export a playlist, add to one, convert, set the store's
    // folder, open a page, create lists and name a singer.
    const std::vector<std::string> specs = {"",
                                            a,
                                            h + "/music/",
                                            a + "||" + h + "/out/b.wav",
                                            "save",
                                            "load",
                                            "buy",
                                            "connect",
                                            "cleanup",
                                            "save:" + h + "/out/x.skinpreset",
                                            "load:" + h + "/in/p.skinpreset",
                                            "savesampleset:" + h + "/sets/old",
                                            "loadsampleset:" + h + "/sets/old",
                                            "savesampleset",
                                            "loadsampleset",
                                            "1++" + h + "/in/plugin.so",
                                            "export:" + h + "/out/",
                                            "addfile:" + a,
                                            "<src>" + a + "</src><dst>" + h + "/out/d.flac</dst>",
                                            "outputdir:" + h + "/out/",
                                            "http://example.invalid/",
                                            h + "/in/page.html",
                                            h + "/out/new.m3u",
                                            h + "/lists/party.m3u",
                                            h + "/lists/smart.spl",
                                            "pl||" + a + "=singer"};
    std::vector<std::pair<std::string, std::string>> groups;  // name, commands
    std::set<std::string> seen;
    for (const actions::ActionRow& row : actions::actionRows()) {
        if (!row.name || !seen.insert(row.name).second) continue;
        std::string commands;
        for (const std::string& spec : specs) commands += quotedClick(row.name, spec);
        groups.emplace_back(row.name, commands);
    }
    for (const std::string& name : actions::keyboardActionNames()) {
        std::string commands;
        for (const char* parameter : {"", " -1", " 3"})
            commands += quotedClick("keyboard", name + parameter);
        groups.emplace_back("keyboard " + name, commands);
    }
    for (const std::string& option : actions::optionSpecifiers()) {
        std::string commands;
        const bool takesChoice = option.back() == ':';
        for (const std::string& choice :
             {std::string(), std::string("1"), a, std::string("Pad:-:0:-:1:-:made"),
              std::string("Pad:-:0:=made.xml"), std::string("Corvane")}) {
            if (!takesChoice && !choice.empty()) break;
            commands += quotedClick("option", option + choice);
            for (const char* set : {"setabs", "setrel"})
                commands +=
                    std::string("<cmd>") + set + " \"option," + option + choice + "\" 1 0</cmd>";
            commands += "<cmd>setdefault \"option," + option + choice + "\" 0</cmd>";
        }
        groups.emplace_back("option " + option, commands);
    }
    for (const AppName& value : appValueNames()) {
        std::string commands;
        for (const std::string& spec : {std::string(), a}) {
            for (const char* set : {"setabs", "setrel"})
                commands +=
                    std::string("<cmd>") + set + " \"" + value.name + "," + spec + "\" 0.5 0</cmd>";
            commands += "<cmd>setdefault \"" + std::string(value.name) + "," + spec + "\" 0</cmd>";
        }
        groups.emplace_back(std::string("value ") + value.name, commands);
    }
    // Each script command with the arguments of each kind of command: a name and a text,
    // a deck and a path, a plug-in slot, a value and a number, a trigger's whole line, a
    // click.
    const std::vector<std::string> arguments = {
        "x " + h + "/out/v",
        "0 " + a,
        "0 1 " + h + "/in/plugin.so",
        "volume_player,,0 0.5 0",
        "t 1 string variable,fire click \"copyfile," + a + "||" + h + "/out/t.wav\" 0",
        "\"copyfile," + a + "||" + h + "/out/w.wav\" 0",
        h + "/in/page.html"};
    for (const std::string& word : scriptCommandWords()) {
        std::string commands;
        for (const std::string& line : arguments)
            commands += "<cmd>" + word + " " + line + "</cmd>";
        groups.emplace_back("script command " + word, commands);
    }

    {
        // Nothing may start a program: none is found.
        testsupport::ScopedEnv path("PATH", h + "/bin");
        DiskState before = r.disk(false);
        for (const auto& [name, commands] : groups) {
            SCOPED_TRACE(name);
            r.runAndSettle(commands);
            DiskState after = r.disk(false);
            EXPECT_EQ(changes(before, after), "");
            before = std::move(after);
            EXPECT_EQ(r.workerTasks(), 0u);
            EXPECT_TRUE(r.opened.empty());
        }
    }
    EXPECT_EQ(changes(start, r.disk(true)), "");
    EXPECT_EQ(r.skin->saveVariables(), variables);  // nothing joins the settings file
    EXPECT_GT(groups.size(), 200u);
}

// With the user's setting on, the commands that write, delete, start programs or add to
// the settings file do so.
TEST(RemoteCommands, AllowedFileCommandsDoWhatTheyAre) {
    GateRig r;
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ASSERT_TRUE(r.build()) << "the remote listener did not take the client";
    r.app->remoteAllowFileCommands = true;
    const std::string& h = r.h;
    const std::string& a = r.track;
    const std::string user = r.app->userDataFolder();
    // The DJ says yes to the trash.
    writeFileAtomic(h + "/answers", "yes\nyes\n");
    shell::resetScriptedAnswers();
    struct Case {
        std::string command;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {quotedClick("copyfile", a + "||" + h + "/out/copy.wav"),
         [&] { return readFileToString(h + "/out/copy.wav") == readFileToString(a); }},
        {quotedClick("renamefile", h + "/out/copy.wav||" + h + "/out/renamed.wav"),
         [&] { return fileExists(h + "/out/renamed.wav") && !fileExists(h + "/out/copy.wav"); }},
        {quotedClick("deletefile", h + "/out/renamed.wav"),
         [&] { return !fileExists(h + "/out/renamed.wav"); }},
        // Slot 1 plays the track, slot 3 holds nothing.
        {quotedClick("sampler", "savesampleset:" + h + "/sets/old"),
         [&] {
             return readFileToString(h + "/sets/old/1.ini").find(a) != std::string::npos &&
                    !fileExists(h + "/sets/old/3.ini");
         }},
        {quotedClick("skinpreset", "save:" + h + "/out/p.skinpreset"),
         [&] {
             return readFileToString(h + "/out/p.skinpreset").find("<taborders>") !=
                    std::string::npos;
         }},
        {quotedClick("option", "MidiConfigCreate:Pad:-:0:-:1:-:made"),
         [&] {
             return readFileToString(user + "/devices/made.xml").find("<name>made</name>") !=
                    std::string::npos;
         }},
        {quotedClick("openurl", "http://example.invalid/"),
         [&] { return !r.opened.empty() && r.opened.back() == "http://example.invalid/"; }},
        {quotedClick("showinexplorer", a),
         [&] { return !r.opened.empty() && r.opened.back() == h + "/music/"; }},
        {quotedClick("option", "opensettingsfolder"),
         [&] { return !r.opened.empty() && r.opened.back() == user; }},
        {"<cmd>setpersistent kept 1</cmd>",
         [&] { return r.skin->saveVariables().find("<NAME>kept</NAME>") != std::string::npos; }},
    };
    for (const Case& c : cases) {
        r.runAndSettle(c.command);
        EXPECT_TRUE(c.done()) << c.command << "\n" << r.log();
    }
    EXPECT_EQ(r.refusals(), 0u);
}
