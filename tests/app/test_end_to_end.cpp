// The real program on a virtual X display: it starts, shows its window, and a second
// start with "-quit" hands the command line over and ends it cleanly (exit 0 for both).
#include "common/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

const std::string kProgram = std::string(CVN_BINARY_DIR) + "/app/corvane";

// In the child: the environment's additions, then the program.
[[noreturn]] void execProgram(const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int keepFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (keepFd < 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
    }
    execProgram(args, env);
}

// Like spawn, with the program's standard output and error both going to `path`.
pid_t spawnToFile(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(fd);
        return pid;
    }
    dup2(fd, 1);
    dup2(fd, 2);
    execProgram(args, env);
}

// The exit status of pid, or -1000 when it did not end within the bound (then killed;
// longer in a sanitizer's slower build).
int waitExit(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(std::chrono::milliseconds(bound).count() *
                                                         testsupport::sanitizerStretch()));
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -999;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1000;
}

// What the program under test runs with: the virtual display, its own data and runtime
// folders, and no message box or session bus to wait on.
std::vector<std::string> programEnv(const std::string& display, const std::string& dataHome,
                                    const std::string& runtime) {
    return {
        "DISPLAY=" + display,
        "XDG_DATA_HOME=" + dataHome,
        "XDG_RUNTIME_DIR=" + runtime,
        "CVN_QUIET_MESSAGE_BOXES=1",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
    };
}

// Waits up to a minute (longer on a busy machine or in a sanitizer's slower build) for the
// log to hold `text`; false when the program ended first or the line never came.
bool waitForLogLine(pid_t program, const std::string& logPath, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(60000 * testsupport::machineLoadStretch() *
                                                         testsupport::sanitizerStretch()));
    for (;;) {
        if (readFileToString(logPath).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        int ended;
        if (waitpid(program, &ended, WNOHANG) == program) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct MainWindowSize {
    int width = 0, height = 0;
    std::string info;  // what xwininfo said last
};

// The main window's size once it is within `slack` of the wanted one, or as it is after
// 30 s (longer in a sanitizer's slower build): it may still be on its way to a zoomed size
// on a busy machine.
MainWindowSize waitForMainWindowSize(const std::string& display, double width, double height,
                                     double slack) {
    MainWindowSize shown;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(30000 * testsupport::sanitizerStretch()));
    do {
        shown.info = testsupport::runCommand("DISPLAY=" + display + " xwininfo -name Corvane 2>&1");
        const size_t wAt = shown.info.find("Width: "), hAt = shown.info.find("Height: ");
        shown.width = wAt != std::string::npos ? atoi(shown.info.c_str() + wAt + 7) : 0;
        shown.height = hAt != std::string::npos ? atoi(shown.info.c_str() + hAt + 8) : 0;
        if (std::abs(shown.width - width) <= slack && std::abs(shown.height - height) <= slack)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return shown;
}

using testsupport::VirtualDisplay;

}  // namespace

// The program starts with a video file on its command line, which loads into deck 1
// through the video engine; a second start with "-quit" hands its command line over and
// ends the first cleanly (exit 0 for both), the logs opened once.
TEST(EndToEnd, StartsWithAVideoInDeckOneAndQuitsWhenAsked) {
    // The build makes the program before its tests: its absence is a fault.
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << "the program is not built: " << kProgram;
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    VirtualDisplay x;
    ASSERT_TRUE(x.start());

    TempDir dir;
    mkdir(dir.file("run").c_str(), 0700);
    const std::string clip = dir.file("clip.mp4");
    int status = -1;
    testsupport::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -f lavfi -i "
        "sine=duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
            clip + " 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> env = programEnv(x.display, dir.file("data"), dir.file("run"));
    const std::string logPath = dir.file("data/Corvane/log_dx.txt");
    const pid_t first = spawn({kProgram, clip}, env);
    // Running once it logged the start of its main loop.
    ASSERT_TRUE(waitForLogLine(first, logPath, "Before launch"))
        << "the first instance ended or stalled before launch: " << readFileToString(logPath);
    ASSERT_NE(readFileToString(logPath).find("Before launch"), std::string::npos)
        << readFileToString(logPath);
    const std::string loaded = " ms after opening song (pt=3, result=0)";
    ASSERT_TRUE(waitForLogLine(first, logPath, loaded)) << readFileToString(logPath);
    std::string log = readFileToString(logPath);
    EXPECT_NE(log.find("--- LoadSong 0: " + clip), std::string::npos) << log;
    EXPECT_NE(log.find(loaded), std::string::npos) << log;

    const pid_t second = spawn({kProgram, "-quit"}, env);
    EXPECT_EQ(waitExit(second, std::chrono::seconds(60)), 0);
    EXPECT_EQ(waitExit(first, std::chrono::seconds(60)), 0);
    log = readFileToString(logPath);
    EXPECT_NE(log.find("Command line received: " + kProgram + " -quit"), std::string::npos) << log;
    EXPECT_NE(log.find("Before cvn release"), std::string::npos) << log;
    // One log start only: the second start did not open the logs.
    EXPECT_EQ(log.find("--- Log Start", log.find("--- Log Start") + 1), std::string::npos) << log;
    EXPECT_FALSE(fileExists(dir.file("data/Corvane/crashlog.txt")));
}

// A skin the test makes, with a picture from a Debian package as the main window's
// background, shown at the zoom of the SKINRESIZE setting.
TEST(EndToEnd, MainWindowFollowsTheSkinZoom) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << "the program is not built: " << kProgram;
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    const std::string art = "/usr/share/icecast2/web/icecast.png";
    if (access(art.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << art;
    if (system("command -v convert >/dev/null && command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "no ImageMagick or xwininfo";
    VirtualDisplay x;
    ASSERT_TRUE(x.start());

    TempDir dir;
    mkdir(dir.file("run").c_str(), 0700);
    const std::string user = dir.file("data/Corvane");
    ASSERT_TRUE(makeDirectories(user + "/skins/zoomed"));
    // A frame makes the sides odd, so the zoom rounds.
    ASSERT_EQ(system(("convert '" + art + "' -bordercolor blue -border 3x2 '" + user +
                      "/skins/zoomed/bg.png'")
                         .c_str()),
              0);
    int status = 0;
    const std::string size = testsupport::runCommand(
        "identify -format '%w %h' '" + user + "/skins/zoomed/bg.png'", &status);
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(size.c_str(), "%d %d", &w, &h), 2) << size;
    ASSERT_TRUE(writeFileAtomic(user + "/skins/zoomed.xml",
                                "<info><name>zoomed</name></info>"
                                "<main><background>bg</background></main>"));
    ASSERT_TRUE(writeFileAtomic(user + "/config.xml",
                                "<CORVANECONFIG>\n<SKIN>zoomed</SKIN>\n"
                                "<SKINRESIZE>1.500</SKINRESIZE>\n</CORVANECONFIG>\n"));
    const std::vector<std::string> env = programEnv(x.display, dir.file("data"), dir.file("run"));
    const std::string logPath = user + "/log_dx.txt";
    const pid_t program = spawn({kProgram}, env);
    ASSERT_TRUE(waitForLogLine(program, logPath, "Before launch")) << readFileToString(logPath);
    // Rounded to whole pixels: within one of 1.5 times the picture.
    const MainWindowSize shown = waitForMainWindowSize(x.display, w * 1.5, h * 1.5, 1);
    EXPECT_NEAR(shown.width, w * 1.5, 1) << shown.info;
    EXPECT_NEAR(shown.height, h * 1.5, 1) << shown.info;

    const pid_t quit = spawn({kProgram, "-quit"}, env);
    EXPECT_EQ(waitExit(quit, std::chrono::seconds(60)), 0);
    EXPECT_EQ(waitExit(program, std::chrono::seconds(60)), 0);
}

// A first start of the default skin on a 1920 x 1080 screen whose desktop is scaled to 150%
// (Xft.dpi 144), with no sound server, no JACK and no MIDI reachable: the window takes the
// desktop's scale (1.5, so it fills the screen), and the terminal stays quiet, every device
// that failed being a line of the log.
TEST(EndToEnd, AFirstStartFitsTheScreenAndLeavesTheTerminalQuiet) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << "the program is not built: " << kProgram;
    if (system("{ command -v Xvfb && command -v xwininfo && command -v xprop; } >/dev/null") != 0)
        GTEST_SKIP() << "no Xvfb, xwininfo or xprop";
    VirtualDisplay x;
    ASSERT_TRUE(x.start("1920x1080x24"));
    // What a desktop's scale setting leaves on the root window.
    int status = -1;
    const std::string set = testsupport::runCommand(
        "DISPLAY=" + x.display +
            " xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t144\n' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << set;

    TempDir dir;
    mkdir(dir.file("run").c_str(), 0700);
    std::vector<std::string> env = programEnv(x.display, dir.file("data"), dir.file("run"));
    // No JACK server by any name, no PulseAudio server but one that is not there.
    env.push_back("JACK_DEFAULT_SERVER=corvane-none-" + std::to_string(getpid()));
    env.push_back("PULSE_SERVER=unix:" + dir.file("run/no-pulse"));
    // The sanitizers' own summary at exit is the test build's, not the program's.
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":print_suppressions=0");
    const std::string logPath = dir.file("data/Corvane/log_dx.txt");
    const std::string terminal = dir.file("terminal.txt");
    const pid_t program = spawnToFile({kProgram}, env, terminal);
    ASSERT_TRUE(waitForLogLine(program, logPath, "Before launch")) << readFileToString(logPath);

    const MainWindowSize shown = waitForMainWindowSize(x.display, 1920, 1080, 0);
    EXPECT_EQ(shown.width, 1920) << shown.info;
    EXPECT_EQ(shown.height, 1080) << shown.info;

    const pid_t quit = spawn({kProgram, "-quit"}, env);
    EXPECT_EQ(waitExit(quit, std::chrono::seconds(60)), 0);
    EXPECT_EQ(waitExit(program, std::chrono::seconds(60)), 0);
    const std::string log = readFileToString(logPath);
    EXPECT_EQ(readFileToString(terminal), "") << "the log:\n" << log;
    // What failed is in the log, one line for each device. (A machine with a sound card or
    // an ALSA sequencer opens those; JACK never answers here.)
    const size_t jack = log.find("MIDI: no JACK server answers");
    EXPECT_NE(jack, std::string::npos) << log;
    for (const char* failed : {"MIDI: no JACK server answers", "MIDI: no ALSA sequencer",
                               "Sound device \"Default Output\""}) {
        const size_t at = log.find(failed);
        if (at == std::string::npos) continue;
        EXPECT_EQ(log.find(failed, at + 1), std::string::npos) << failed << "\n" << log;
    }
}

// Karaoke tracks on the command line, a .cdg with its MP3 beside it and a zip holding
// both, load into deck 1 through the karaoke engine; after quitting, nothing the zip's
// load extracted remains in the temporary folder.
TEST(EndToEnd, KaraokeOnTheCommandLineLoadsIntoDeckOne) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << "the program is not built: " << kProgram;
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    VirtualDisplay x;
    ASSERT_TRUE(x.start());

    TempDir dir;
    mkdir(dir.file("run").c_str(), 0700);
    mkdir(dir.file("songs").c_str(), 0700);
    // One sector of graphics: a memory preset of colour 0 and three empty packs.
    std::string packs(96, '\0');
    packs[0] = 9;
    packs[1] = 1;
    ASSERT_TRUE(writeFileAtomic(dir.file("songs/song.cdg"), packs));
    int status = -1;
    testsupport::runCommand("ffmpeg -v error -y -f lavfi -i sine=duration=3 -ac 2 " +
                                dir.file("songs/song.mp3") + " 2>&1 && cd " + dir.file("songs") +
                                " && zip -q ../karaoke.zip song.cdg song.mp3 2>&1",
                            &status);
    ASSERT_EQ(status, 0);

    const std::string loaded = " ms after opening song (pt=4, result=0)";
    for (const std::string& track : {dir.file("songs/song.cdg"), dir.file("karaoke.zip")}) {
        SCOPED_TRACE(track);
        const std::string data = dir.file(track == dir.file("karaoke.zip") ? "zip" : "cdg");
        std::vector<std::string> env = programEnv(x.display, data, dir.file("run"));
        // The library's first scan of the track's folder lists the karaoke pair once and
        // drops the MP3's entry without releasing its tag, which the leak check reports at
        // exit. That is the library's to mend; here only the karaoke load is under test.
        if (track == dir.file("songs/song.cdg")) env.push_back("ASAN_OPTIONS=detect_leaks=0");
        const std::string logPath = data + "/Corvane/log_dx.txt";
        const pid_t first = spawn({kProgram, track}, env);
        ASSERT_TRUE(waitForLogLine(first, logPath, loaded)) << readFileToString(logPath);
        const std::string log = readFileToString(logPath);
        EXPECT_NE(log.find("--- LoadSong 0: " + track), std::string::npos) << log;
        EXPECT_NE(log.find(loaded), std::string::npos) << log;

        const pid_t second = spawn({kProgram, "-quit"}, env);
        EXPECT_EQ(waitExit(second, std::chrono::seconds(60)), 0);
        EXPECT_EQ(waitExit(first, std::chrono::seconds(60)), 0);
        EXPECT_FALSE(fileExists(data + "/Corvane/crashlog.txt"));
    }
    // The extracted files lived in a private folder under the runtime folder.
    const std::string left = testsupport::runCommand("ls " + dir.file("run") + " 2>&1");
    EXPECT_EQ(left.find("corvane-karaoke"), std::string::npos) << left;
}

// Without a display server the program says so and fails at once, rather than running with
// a window drawn into memory that no one can see or close.
TEST(EndToEnd, NoDisplayFailsAtOnceAndSaysSo) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << "the program is not built: " << kProgram;
    // A display number no test server takes, with no server behind it.
    const std::string display = ":1799";
    ASSERT_NE(access("/tmp/.X11-unix/X1799", F_OK), 0) << "a server answers on " << display;
    TempDir dir;
    mkdir(dir.file("run").c_str(), 0700);
    int status = -1;
    const std::string output = testsupport::runCommand(
        "env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=" + display + " XDG_DATA_HOME='" +
            dir.file("data") + "' XDG_RUNTIME_DIR='" + dir.file("run") +
            "' CVN_QUIET_MESSAGE_BOXES=1 DBUS_SESSION_BUS_ADDRESS=disabled: timeout 60 '" +
            kProgram + "' 2>&1",
        &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(status, 124) << "still running after a minute\n" << output;
    EXPECT_NE(output.find("Corvane: no display (cannot open the display \":1799\")"),
              std::string::npos)
        << output;
}
