// Dialogs answered from a script: the answer fills "%value%" and the action runs on the UI
// thread; a cancelled dialog runs nothing; saved names get their type's extension. Open
// dialogs end with the program.
#include "PopupTestSupport.h"
#include "common/Files.h"
#include "platform/shell/Dialogs.h"
#include "../support/VirtualDisplay.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

using popuptest::PopupFixture;

namespace {

// The shell's own lookup gives the answer: `command -v` ends with 0 only when it finds the name.
// The status starts at 1, so a command that never reports one counts as a missing program. The
// name goes into the shell line as it is, so it must be a plain word.
bool haveProgram(const std::string& name) {
    int status = 1;
    testsupport::runCommand("command -v " + name + " >/dev/null", &status);
    return status == 0;
}

// One line of the script answers one dialog, in the order the dialogs ask. Members are destroyed
// in reverse order, so env goes before dir and the variable's scope ends while the answers file
// still exists.
struct ScriptedDialogs {
    testsupport::TempDir dir{"cvn-dialogs"};
    std::unique_ptr<testsupport::ScopedEnv> env;
    explicit ScriptedDialogs(const std::string& lines) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before the variable names it.
        std::ofstream(dir.file("answers")) << lines;
        env = std::make_unique<testsupport::ScopedEnv>("CVN_DIALOG_ANSWERS", dir.file("answers"));
        // Tests and loop passes share one process, so each new script has to start again at its
        // first line.
        shell::resetScriptedAnswers();
    }
};

}  // namespace

TEST(Dialogs, AnswersRunTheirActionOnTheUiThread) {
    ScriptedDialogs script("ok Night Set\ncancel\nyes\nno\nok /music/mix\n");
    PopupFixture f;
    const std::thread::id ui = std::this_thread::get_id();
    // Waiting and running are separate steps: the first lets the dialogs close, the second runs
    // their results on the calling thread. A failed ASSERT here leaves only the lambda; the test
    // itself goes on.
    auto settle = [&] {
        ASSERT_TRUE(f.ui.waitForDialogsClosed(20000));
        f.ui.runDialogResults();
    };
    // The specifier holds "%value%" twice, and the one answer "Night Set" has to fill both places.
    f.ui.showInputBox(70, "name:%value%|%value%", 1, "Name?", "old");
    settle();
    f.ui.showInputBox(70, "name:%value%", 1, "Name?", "old");  // cancel
    settle();
    f.ui.showMessageBox(71, "sure:%value%", 2, "Sure?");  // yes: the specifier as it is
    settle();
    f.ui.showMessageBox(71, "no", 2, "Sure?");  // no
    settle();
    // The scripted "/music/mix" has no extension, so the first type's pattern "*.m3u" makes it
    // "/music/mix.m3u" before it fills the specifier.
    f.ui.showFileDialog(72, "save:%value%", 0, "Save", "mix", "/music", false, "Lists|*.m3u|All|*.*");
    settle();
    // Each of the three answered dialogs adds two actions, so their first ones stand at 0, 2 and
    // 4. The cancel and the "no" add none.
    ASSERT_EQ(f.ui.actions.size(), 6u);
    EXPECT_EQ(f.ui.actions[0].specifier, "name:Night Set|Night Set");
    EXPECT_EQ(f.ui.actions[0].player, 1);
    EXPECT_EQ(f.ui.actions[2].value, 71);
    EXPECT_EQ(f.ui.actions[2].specifier, "sure:%value%");
    EXPECT_EQ(f.ui.actions[4].specifier, "save:/music/mix.m3u");
    for (const auto& a : f.ui.actions) EXPECT_EQ(a.thread, ui);
    // No line left: a cancel.
    f.ui.showFolderDialog(73, "%value%", 0, "Folder", "/", "");
    // The five answers are used up by now, so the count must stay at 6.
    settle();
    EXPECT_EQ(f.ui.actions.size(), 6u);
}

TEST(Dialogs, FileAnswersAndTheirRules) {
    // A filter alternates a type's name and its patterns, parted by bars; several patterns of one
    // type are parted by semicolons.
    struct Case {
        const char* why;
        shell::FileDialogMode mode;
        std::string filter;
        std::string answer;
        // Empty stands for a cancelled dialog; the expected button is derived from this, so a case
        // that expects Ok needs a text here.
        std::string result;
    };
    testsupport::TempDir folder("cvn-dialog-folder");
    const Case cases[] = {
        {"no extension: the first type's is added", shell::FileDialogMode::Save,
         "MP3|*.mp3|Wave|*.wav", "ok /out/take", "/out/take.mp3"},
        {"a dot and three letters are kept", shell::FileDialogMode::Save, "MP3|*.mp3",
         "ok /out/take.wav", "/out/take.wav"},
        {"a dot and four letters are kept", shell::FileDialogMode::Save, "MP3|*.mp3",
         "ok /out/take.flac", "/out/take.flac"},
        {"a star after the dot adds nothing", shell::FileDialogMode::Save, "All|*.*",
         "ok /out/take", "/out/take"},
        {"several patterns hold a star", shell::FileDialogMode::Save, "Audio|*.mp3;*.wav",
         "ok /out/take", "/out/take"},
        {"open keeps the name", shell::FileDialogMode::Open, "MP3|*.mp3", "ok /in/a", "/in/a"},
        {"a folder ends in a slash", shell::FileDialogMode::Folder, "", "ok " + folder.path(),
         folder.path() + "/"},
        {"cancel", shell::FileDialogMode::Open, "", "cancel", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new script for each case keeps an answer left unread by one case from reaching the
        // next.
        ScriptedDialogs script(c.answer + "\n");
        shell::FileDialogRequest request;
        request.mode = c.mode;
        request.filter = c.filter;
        shell::DialogAnswer a = shell::askFile(request);
        EXPECT_EQ(a.text, c.result);
        EXPECT_EQ(a.button == shell::DialogButton::Ok, !c.result.empty());
    }
}

TEST(Dialogs, ZenityArgumentsCarryEveryFileType) {
    shell::FileDialogRequest request;
    request.mode = shell::FileDialogMode::Save;
    request.title = "Save list";
    request.folder = "/music";
    // The space and the semicolon would split a shell command. Here the name must stay inside the
    // one "--filename" argument, unquoted and unchanged.
    request.fileName = "set; rm -rf ~";
    // Names and patterns are taken in pairs, and semicolons become spaces. "odd" is a name with no
    // patterns after it, so it yields no "--file-filter".
    request.filter = "Lists|*.m3u;*.pls|All files|*.*|odd";
    EXPECT_EQ(shell::fileDialogArguments(request),
              (std::vector<std::string>{"zenity", "--file-selection", "--save",
                                        "--confirm-overwrite", "--title=Save list",
                                        "--filename=/music/set; rm -rf ~",
                                        "--file-filter=Lists | *.m3u *.pls",
                                        "--file-filter=All files | *.*"}));
    std::string out;
    // "a b;c" reaches printf as a single argument, and what the program prints comes back in out.
    EXPECT_EQ(shell::runProgram({"printf", "%s", "a b;c"}, out), 0);
    EXPECT_EQ(out, "a b;c");
    // A program that cannot be started gives -1, which no exit status of a program that ran can
    // be.
    EXPECT_EQ(shell::runProgram({"cvn-no-such-program"}, out), -1);
}

TEST(Dialogs, QuietRunsCancelDialogs) {
    testsupport::ScopedEnv quiet("CVN_QUIET_MESSAGE_BOXES", "1");
    // A script set outside the test would supply answers of its own, so the variable has to go for
    // the quiet setting to decide.
    unsetenv("CVN_DIALOG_ANSWERS");
    EXPECT_EQ(shell::askText("t", "p", "x").button, shell::DialogButton::Cancel);
    EXPECT_EQ(shell::askFile({}).button, shell::DialogButton::Cancel);
    EXPECT_EQ(shell::askYesNo("q").button, shell::DialogButton::No);
}

// A real save dialog: the typed name comes back with the first file type's extension.
TEST(DialogsOnScreen, ZenitySaveDialogAddsTheFirstTypesExtension) {
    if (!haveProgram("zenity") || !haveProgram("xdotool"))
        GTEST_SKIP() << "zenity or xdotool is not installed";
    testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.start());
    testsupport::ScopedEnv display("DISPLAY", x.display);
    // With "1" inherited from outside, the dialog would be cancelled without showing, so this test
    // sets "0" for itself.
    testsupport::ScopedEnv quiet("CVN_QUIET_MESSAGE_BOXES", "0");
    unsetenv("CVN_DIALOG_ANSWERS");
    testsupport::TempDir folder("cvn-zenity");
    shell::FileDialogRequest request;
    request.mode = shell::FileDialogMode::Save;
    request.title = "Corvane save test";
    request.folder = folder.path();
    request.filter = "Lists|*.m3u|All files|*.*";
    // askFile returns only once the dialog is closed, so it runs on a second thread while this one
    // types. The lambda holds request by reference; answer is declared later and its destructor
    // waits for the thread, so request outlives its use.
    auto answer = std::async(std::launch::async, [&] { return shell::askFile(request); });
    const std::string xdotool = "DISPLAY=" + x.display + " timeout 20 xdotool ";
    int status = 1;
    // The window may take a while to appear. Each try is cut off after 20 seconds by timeout, and
    // the loop ends at the first one that finds and focuses the window.
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt)
        testsupport::runCommand(xdotool + "search --sync --onlyvisible --name 'Corvane save test'" +
                                    " windowfocus --sync",
                                &status);
    ASSERT_EQ(status, 0);
    testsupport::runCommand(xdotool + "type mixlist", &status);
    // The dialog may still be busy with the typing when the first Enter comes.
    for (int attempt = 0; attempt < 40; ++attempt) {
        testsupport::runCommand(xdotool + "key Return");
        if (answer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready) break;
    }
    // Escape is the last polite way to close the dialog. If that fails too, the program aborts,
    // because the destructor of a future from std::async would otherwise wait for the dialog
    // without end.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        testsupport::runCommand(xdotool + "key Escape");
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
    }
    const shell::DialogAnswer a = answer.get();
    EXPECT_EQ(a.button, shell::DialogButton::Ok);
    EXPECT_EQ(a.text, folder.path() + "/mixlist.m3u");
}

TEST(Dialogs, ProgramQuestionsRunTheirAnswerOnTheUiThread) {
    // The first pass gets "no" and the second "yes", so ran must hold one entry although two
    // questions were asked.
    ScriptedDialogs script("no\nyes\n");
    PopupFixture f;
    std::vector<std::thread::id> ran;
    for (int i = 0; i < 2; ++i) {
        f.ui.askYesNo("Load over the playing track?",
                      [&] { ran.push_back(std::this_thread::get_id()); });
        ASSERT_TRUE(f.ui.waitForDialogsClosed(20000));
        f.ui.runDialogResults();
    }
    ASSERT_EQ(ran.size(), 1u);  // only the yes
    EXPECT_EQ(ran[0], std::this_thread::get_id());
}

TEST(Dialogs, TheSkinTickRunsAnsweredDialogs) {
    ScriptedDialogs script("ok 42\n");
    PopupFixture f;
    f.ui.showInputBox(70, "bpm:%value%", 0, "BPM?", "");
    ASSERT_TRUE(f.ui.waitForDialogsClosed(20000));
    // The dialog is closed, but its action waits: nothing runs until the tick collects the
    // results, which this test never does by hand.
    EXPECT_TRUE(f.ui.actions.empty());
    f.skin.tick();
    ASSERT_EQ(f.ui.actions.size(), 2u);
    EXPECT_EQ(f.ui.actions[0].specifier, "bpm:42");
}

namespace {

// A stand-in dialog: a shell that writes its pid (kept by the sleep it becomes) and waits.
std::vector<std::string> lingeringDialog(const std::string& pidFile) {
    // The pid is written to a temporary name and then renamed, so the file appears complete and a
    // reader never sees it half written. The sleep's 120 seconds limit how long a leftover can
    // live.
    return {"sh", "-c", "echo $$ > '" + pidFile + ".tmp' && mv '" + pidFile + ".tmp' '" +
                            pidFile + "' && exec sleep 120"};
}

// Polls up to 2000 times, 10 ms apart, so about 20 seconds at least. An empty text means the file
// is not there yet; -1 means it never came.
pid_t waitForPid(const std::string& pidFile) {
    for (int i = 0; i < 2000; ++i) {
        const std::string text = readFileToString(pidFile);
        if (!text.empty()) return pid_t(std::atoi(text.c_str()));
        usleep(10000);
    }
    return -1;
}

}  // namespace

// The program's exit ends the dialogs still open: their threads get their answer (none).
TEST(DialogChildren, TheProgramsExitEndsOpenDialogs) {
    testsupport::TempDir dir("cvn-dialog-end");
    const std::string pidFile = dir.file("pid");
    auto dialog = std::async(std::launch::async, [&] {
        std::string out;
        return shell::runProgram(lingeringDialog(pidFile), out);
    });
    // The pid shows that the dialog's process is running; without this wait endDialogs could come
    // before there is anything to end.
    const pid_t pid = waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    shell::endDialogs();
    const bool ended = dialog.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A failed ASSERT leaves the test, and the future's destructor then waits for runProgram.
    // Killing the process first keeps that wait from lasting as long as the sleep.
    if (!ended) kill(pid, SIGKILL);
    ASSERT_TRUE(ended) << "the dialog outlived endDialogs";
    EXPECT_EQ(dialog.get(), -1);
    shell::endDialogs();  // none left: nothing happens
}

// A program that dies (a crash, a kill) takes its open dialogs with it: none is left
// behind with parent 1. The test stands in as the orphan's new parent to see it end.
TEST(DialogChildren, ADialogDiesWithTheProgram) {
    testsupport::TempDir dir("cvn-dialog-orphan");
    const std::string pidFile = dir.file("pid");
    // An orphan goes to its nearest subreaper instead of to process 1. This process must be one
    // before the program dies, since waitpid works only on a process's own children.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    // The forked copy must not go back into the test runner. It opens the dialog on a thread,
    // waits until the dialog is up and then kills itself.
    if (program == 0) {
        std::thread([&] {
            std::string out;
            shell::runProgram(lingeringDialog(pidFile), out);
        }).detach();
        waitForPid(pidFile);
        // SIGKILL cannot be caught, so no exit handler or destructor of the program gets a chance
        // to end the dialog.
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    const pid_t dialog = waitForPid(pidFile);
    ASSERT_GT(dialog, 0);
    bool reaped = false;
    for (int i = 0; i < 2000 && !reaped; ++i) {
        // With WNOHANG, waitpid gives 0 while the dialog still runs and its pid once it has ended,
        // so the loop stops at the first sign of the end.
        reaped = waitpid(dialog, nullptr, WNOHANG) == dialog;
        if (!reaped) usleep(10000);
    }
    if (!reaped) {
        kill(dialog, SIGKILL);
        waitpid(dialog, nullptr, 0);
    }
    // Undone before the last check, so that orphans of later tests are not handed to this process.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(reaped) << "the dialog outlived the program";
}
