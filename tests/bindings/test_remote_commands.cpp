// What a remote client may do: its commands run as scripts, but those that write, move or
// delete files or start programs are refused with a log line unless the user's setting
// allows them; deck, mixer and variable commands run either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/NetworkConnection.h"
#include "skin/Skin.h"
#include "bindings/actions/CorvaneActionTable.h"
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

TEST(RemoteCommands, TheOneListOfFileAndProgramCommands) {
    struct Case {
        int32_t value;
        const char* spec;
        bool listed;
    };
    const Case cases[] = {
        {kMoveFile, "/a||/b", true},
        {kDeleteFile, "/a", true},
        {kRenameFile, "/a||/b", true},
        {kCopyFile, "/a||/b", true},
        {kSavePlaylist, "/tmp/x.m3u", true},
        {kConvertTrack, "mp3", true},
        {kRecordQuick, "/tmp/rec.wav", true},
        {kRecordQuick, "", false},  // the user picks the file in a dialog
        {skinvalues::kSkinPreset, "save:/tmp/x", true},
        {skinvalues::kSkinPreset, "load:/tmp/x", false},
        {kHidLearn, "save:name", true},
        {kHidLearn, "learn", false},
        {kEffectVstLoad, "1++/tmp/evil.so", true},
        {skinvalues::kOpenUrl, "http://x", true},
        {skinvalues::kShowInExplorer, "/home", true},
        {skinvalues::kOption, "opensettingsfolder", true},
        {skinvalues::kOption, "tooltips", false},
        {kPlay, "", false},
        {kLoadSong, "/music/a.mp3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corvane::actions::fileOrProgramCommand(c.value, c.spec) != nullptr, c.listed)
            << c.value << " " << c.spec;
}
