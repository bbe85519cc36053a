/*
 * Checks the system queries against conditions the tests build themselves and against what the
 * machine's own tools report. The fixture gives a test its own temporary folder, and under it go
 * made-up power supplies, a user-dirs.dirs file, a mount point and a recording xdg-open.
 * Environment variables are changed through ScopedEnv, so HOME, PATH and the XDG variables hold
 * test values only for a scope. Plain lookups that need no folder, such as key names and processor
 * counts, use ordinary tests. The mount and the launched xdg-open run in child processes, which
 * the test waits for before it judges the result.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "common/System.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// gtest builds a new fixture object for each test, so temp_ and everything written under it belong
// to one test and cannot leak into the next.
class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
        // an empty folder name and writes relative to the root.
        ASSERT_FALSE(dir_.empty());
    }

    std::string path(const std::string& name) const { return temp_.file(name); }
    static void put(const std::string& file, const std::string& data) {
        // An ofstream does not create missing folders, so the parents have to exist before the
        // file is opened.
        fs::create_directories(fs::path(file).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // on file before the caller's next line. Opening it truncates, so a second put to one name
        // replaces the first.
        std::ofstream(file, std::ios::binary) << data;
    }
    // The first line a command prints.
    static std::string firstLineOf(const std::string& command) {
        const std::string text = testsupport::runCommand(command);
        // Without a newline find gives npos and substr returns the whole text; no output gives an
        // empty string.
        return text.substr(0, text.find('\n'));
    }

    testsupport::TempDir temp_{"cvn-system"};
    std::string dir_;
};

TEST(KeyNames, Table) {
    // Letter codes are the ASCII capitals but are named in lower case: 0x41 is 'A' and reads "a".
    // Digit codes name themselves, 0x30 being "0". Codes with no name give an empty string, also
    // beyond one byte (0x1000).
    const std::pair<unsigned, const char*> cases[] = {
        {0x70, "F1"},
        {0x7B, "F12"},
        {0x11, "CTRL"},
        {0x0D, "ENTER"},
        {0x20, "SPACE"},
        {0x08, "BACK"},
        {0x22, "PGDN"},
        {0x13, "PAUSE"},
        {0x60, "NUM0"},
        {0x69, "NUM9"},
        {0x6A, "NUM*"},
        {0x6B, "NUM+"},
        {0x6D, "NUM-"},
        {0x6E, "NUM."},
        {0x6F, "NUM/"},
        {0x41, "a"},
        {0x5A, "z"},
        {0x30, "0"},
        {0x39, "9"},
        // The number-pad separator is not in the table and falls to the 0x61..0x7A rule.
        {0x6C, "l"},
        // Punctuation keys as a US layout types them.
        {0xBA, ";"},
        {0xBB, "="},
        {0xBC, ","},
        {0xBD, "-"},
        {0xBE, "."},
        {0xBF, "/"},
        {0xC0, "`"},
        {0xDB, "["},
        {0xDC, "\\"},
        {0xDD, "]"},
        {0xDE, "'"},
        // Keys without a character.
        {0x07, ""},
        {0x5B, ""},
        {0x90, ""},
        {0xFF, ""},
        {0x1000, ""},
    };
    for (const auto& [code, name] : cases) {
        // Hex output makes a failing code read like its row in the table.
        EXPECT_EQ(getKeyName(code), name) << std::hex << code;
    }
}

TEST_F(SystemTest, BatteryLevelFromPowerSupplies) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;  // relative path, contents
        float expected;
    };
    // A battery's own reading wins over the mains state: capacity is a percentage (42 gives 0.42),
    // energy is a quotient (25000 / 100000 = 0.25) and the level words map to fixed values. Only
    // when no battery gives a value does the mains decide, with 0.5 for offline and 1 otherwise.
    // BAT1 is listed before BAT0 to show that the name, not the order of creation, picks the
    // battery.
    const Case cases[] = {
        {"nothing at all", {}, 1.0f},
        {"mains online", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, 1.0f},
        {"mains offline, no battery data", {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}}, 0.5f},
        {"battery percentage",
         {{"BAT0/type", "Battery\n"},
          {"BAT0/capacity", "42\n"},
          {"AC/type", "Mains\n"},
          {"AC/online", "1\n"}},
         0.42f},
        {"first battery by name",
         {{"BAT1/type", "Battery\n"},
          {"BAT1/capacity", "30\n"},
          {"BAT0/type", "Battery\n"},
          {"BAT0/capacity", "80\n"}},
         0.8f},
        {"energy left of full",
         {{"BAT0/type", "Battery\n"},
          {"BAT0/energy_now", "25000\n"},
          {"BAT0/energy_full", "100000\n"}},
         0.25f},
        {"level word Full", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity_level", "Full\n"}}, 1.0f},
        {"level word Normal",
         {{"BAT0/type", "Battery\n"}, {"BAT0/capacity_level", "Normal\n"}},
         1.0f},
        {"level word Low", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity_level", "Low\n"}}, 0.25f},
        {"level word Critical",
         {{"BAT0/type", "Battery\n"}, {"BAT0/capacity_level", "Critical\n"}},
         0.05f},
        {"battery says nothing, mains offline",
         {{"BAT0/type", "Battery\n"},
          {"BAT0/capacity_level", "Unknown\n"},
          {"AC/type", "Mains\n"},
          {"AC/online", "0\n"}},
         0.5f},
        {"a mouse battery is not ours",
         {{"hidpp_battery_0/type", "Battery\n"},
          {"hidpp_battery_0/scope", "Device\n"},
          {"hidpp_battery_0/capacity", "10\n"}},
         1.0f},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A new root for each case keeps the files of one from being read in the next.
        const std::string root = path("supply" + std::to_string(index++));
        // The first case has no files, so put never runs for it; this makes its root an existing
        // but empty folder.
        fs::create_directories(root);
        for (const auto& [file, contents] : c.files) put(root + "/" + file, contents);
        EXPECT_FLOAT_EQ(getBatteryLevelFrom(root), c.expected) << c.what;
    }
    // The real machine's charge is unknown here, so only the range can be checked.
    float level = getBatteryLevel();
    EXPECT_TRUE(level >= 0.0f && level <= 1.0f) << level;
}

TEST_F(SystemTest, UserFolders) {
    // The fallbacks are built from HOME, so pointing it at the temporary folder makes them
    // predictable on any account.
    ScopedEnv home("HOME", dir_);
    {
        // The trailing slash is dropped from the result, and the folder need not exist.
        ScopedEnv data("XDG_DATA_HOME", "/data/home/");
        EXPECT_EQ(getLocalAppDataFolder(), "/data/home");
    }
    // The cast gives the three entries one type, const char*, which the braced list needs; a bare
    // nullptr has a type of its own.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        // The null entry means an unset variable. It is set to empty first so that data holds the
        // earlier value, and unset on the next line.
        ScopedEnv data("XDG_DATA_HOME", unusable != nullptr ? unusable : "");
        if (unusable == nullptr) unsetenv("XDG_DATA_HOME");  // put back when data ends
        EXPECT_EQ(getLocalAppDataFolder(), dir_ + "/.local/share");
    }

    // Nothing has been written under cfg yet, so the first expectation meets a missing file and
    // falls back to Music under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", path("cfg"));
    EXPECT_EQ(getMusicFolder(), dir_ + "/Music");  // no user-dirs.dirs
    struct Case {
        const char* line;
        std::string expected;
    };
    // $HOME is expanded, a trailing slash is dropped and \" becomes a plain quote. A relative
    // folder or a commented line counts as no entry and gives the fallback.
    const Case cases[] = {
        {"XDG_MUSIC_DIR=\"$HOME/Musik\"", dir_ + "/Musik"},
        {"XDG_MUSIC_DIR=\"/srv/music/\"", "/srv/music"},
        {"XDG_MUSIC_DIR=\"$HOME/My \\\"Tunes\\\"\"", dir_ + "/My \"Tunes\""},
        {"XDG_MUSIC_DIR=\"relative\"", dir_ + "/Music"},
        {"# XDG_MUSIC_DIR=\"/commented\"", dir_ + "/Music"},
    };
    for (const Case& c : cases) {
        // Each case replaces the file, so the folder has to be read anew on each call. The desktop
        // entry ahead of the tested line shows that other keys are passed over.
        put(path("cfg/user-dirs.dirs"), std::string("# written by xdg-user-dirs-update\n"
                                                    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n") +
                                            c.line + "\n");
        EXPECT_EQ(getMusicFolder(), c.expected) << c.line;
    }
}

TEST(SystemQueries, MatchTheSystemTools) {
    const std::string program = getProgramPath();
    // The name is that of the test binary, so renaming the build target breaks this line.
    EXPECT_EQ(fs::path(program).filename(), "test_common");
    EXPECT_EQ(getProgramFolder(), fs::path(program).parent_path().string());
    EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));

    const std::string counts =
        testsupport::runCommand("getconf _NPROCESSORS_ONLN; getconf _PHYS_PAGES; getconf PAGESIZE");
    long long processors = 0;
    long long pages = 0;
    long long pageSize = 0;
    // The three commands print one number per line, and %lld skips the newlines between them.
    // Fewer than three numbers stops the test before zeros are compared.
    ASSERT_EQ(sscanf(counts.c_str(), "%lld %lld %lld", &processors, &pages, &pageSize), 3);
    EXPECT_EQ(getProcessorCount(), processors);
    // Bytes shifted right by 20 are whole mebibytes: 4194304 pages of 4096 bytes give 16384.
    EXPECT_EQ(getTotalMemoryMb(), (pages * pageSize) >> 20);
    EXPECT_GT(getWindowsVersion(), 6.08);
}

TEST_F(SystemTest, PathRootIsTheMountPointThatHoldsThePath) {
    // A path that does not exist yet belongs where its nearest existing folder is.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {dir_, dir_},
        {path("missing/file.mp3"), dir_},
        {"/proc/self/status", "/proc/self/status"},
        {"/dev/shm/missing", "/dev/shm"},
        {"/sys/class", "/sys/class"},
    };
    for (const auto& [p, existing] : cases) {
        // findmnt is asked about the existing folder while getPathRoot gets the original path, so
        // both must arrive at one mount point. The quotes keep the path a single shell word.
        EXPECT_EQ(getPathRoot(p), firstLineOf("findmnt -n -o TARGET -T '" + existing + "'")) << p;
    }
    EXPECT_EQ(getPathRoot(""), "");

    // A mount point whose name holds a space and a backslash (written escaped in the
    // mount table). Mounting needs privileges: done in a child's own mount namespace,
    // so nothing outlives it.
    const std::string mountPoint = path("usb stick\\1");
    fs::create_directories(mountPoint);
    // This name begins with the whole name of the mount point, so a plain prefix comparison would
    // wrongly put it on that mount.
    fs::create_directories(path("usb stick\\10"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: the child first gets its own mount namespace, then marks its mounts
        // private so that nothing propagates back, and only then mounts the tmpfs.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("cvn", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            // _exit leaves without running the exit handlers or flushing the buffers copied from
            // the parent. The code 77 tells the parent to skip.
            _exit(77);
        }
        // A failed EXPECT in the child would not reach the parent, so the three checks are folded
        // into one exit code: a file that does not exist on the mount, the mount point itself, and
        // the similarly named folder outside it.
        bool ok = getPathRoot(mountPoint + "/song.mp3") == mountPoint &&
                  getPathRoot(mountPoint) == mountPoint &&
                  getPathRoot(path("usb stick\\10/song.mp3")) == getPathRoot(dir_);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to mount";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SystemTest, ShowInExplorerNeverHandsTheNameToAShell) {
    // A stand-in xdg-open that records its arguments, found first on PATH.
    const std::string record = path("argv");
    // The script writes the argument count and then one argument per line. Writing to .tmp and
    // renaming makes the record appear only when it is complete.
    put(path("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record +
                                  ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
    ASSERT_EQ(chmod(path("bin/xdg-open").c_str(), 0755), 0);
    // The system folders stay on PATH because the script itself calls mv.
    ScopedEnv pathVariable("PATH", path("bin") + ":/usr/bin:/bin");

    // The name holds a quote, separators, $() and backticks, so a shell that read it as code would
    // run one of the touch commands.
    const std::string folder = path("a'; touch pwned; echo \"$(touch pwned2)\" `touch pwned3` x");
    put(folder + "/song.mp3", "x");
    ASSERT_TRUE(showInExplorer("/ignored", folder + "/song.mp3"));
    int status = 0;
    // Waits for the child that showInExplorer started; once it has ended, the record is complete.
    ASSERT_GT(waitpid(-1, &status, 0), 0);
    std::ifstream in(record);
    std::stringstream recorded;
    recorded << in.rdbuf();
    // One argument is expected, the folder that holds the song and not the song itself.
    EXPECT_EQ(recorded.str(), "1\n" + folder + "\n");
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        // A touch would create its file in the working directory of the shell, so both the
        // temporary folder and the current directory are searched.
        EXPECT_FALSE(fs::exists(path(name))) << name;
        EXPECT_FALSE(fs::exists(name)) << name;
    }
}

}  // namespace
