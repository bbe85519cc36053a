// The main object's background tasks: unfinished tasks survive a restart through the
// settings file, and the buyer's details and purchase tasks stay out of it (checked
// against a real keyring in a private D-Bus session).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/Corvane.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "tags/ID3v2Tag.h"
#include "tests/browser/WorkerDoubles.h"
#include "tests/support/TestSupport.h"

using corvane::BackgroundTask;
using corvane::Corvane;
using testsupport::runCommand;

namespace {

// The link is resolved here, in the test process, because inside the shell that runs the command
// /proc/self/exe would name another program. The extra flag is needed because the child tests
// carry the DISABLED_ prefix, which gtest otherwise skips.
std::string selfCommand(const std::string& test) {
    return "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
           "' --gtest_also_run_disabled_tests --gtest_filter=" + test;
}

bool haveTool(const char* name) {
    int status = -1;
    runCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// The settings file with the keyring items' names left out: a name carries a random
// number, which may hold any digits the checks below look for.
std::string settingsWithoutSecretNames(const std::string& file) {
    std::string text = readFileToString(file);
    const std::string open = "<protectedsettings>", close = "</protectedsettings>";
    // Only the text between the tags goes, so callers can still check that the element itself is
    // there. After the erase, at stands on the closing tag and the search goes on from there; an
    // element without a closing tag ends the loop.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        text.erase(at, end - at);
    }
    return text;
}

}  // namespace

TEST(BackgroundTasks, SavedTasksRunAfterARestart) {
    testsupport::TempDir dir{"cvn-tasks"};
    // Both variables point into the temporary folder, so the run does not touch the home folder of
    // whoever starts the tests.
    testsupport::ScopedEnv home("HOME", dir.file("home"));
    testsupport::ScopedEnv data("XDG_DATA_HOME", dir.file("home/.local/share"));
    const std::string user = dir.file("user");
    const std::string song = dir.file("tone.wav");
    int status = -1;
    // One second of a 440 Hz tone, made on the spot so that the analysis has real audio to read.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 1 sine 440 vol 0.5", &status);
    ASSERT_EQ(status, 0);
    {
        // The inner block destroys this instance before the settings file is read, as a program
        // exit would.
        Corvane c(user, dir.file("program"));
        c.backgroundWorker->autoStart = false;  // still queued at exit
        c.backgroundWorker->addTask(corvane::kTaskAnalyzeSong, song, "", "<nbstripes>300</nbstripes>");
    }
    const std::string saved = readFileToString(user + "/config.xml");
    EXPECT_NE(saved.find("<BACKGROUNDWORKERTASKS><task><type>analyzesong</type><src>" + song +
                         "</src><dst></dst><settings><nbstripes>300</nbstripes></settings></task>"
                         "</BACKGROUNDWORKERTASKS>\n"),
              std::string::npos)
        << saved;
    {
        Corvane c(user, dir.file("program"));
        // autoStart is left alone this time: the task has to come from the settings file and start
        // without help from the test.
        BackgroundTask* t = c.backgroundWorker->findTask(corvane::kTaskAnalyzeSong, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(workertest::waitUntil([&] { return t->done.load(); }, 60000));
        EXPECT_FALSE(t->failed.load()) << c.backgroundWorker->getErrorText(*t);
    }
    // The tag is read from disk after the second instance is gone, so this checks what was written
    // to the file and not what the program held in memory.
    CID3v2Tag tag;
    tag.readFromFile(song);
    EXPECT_NE(tag.findFrame("RGAD", false, 0), nullptr);  // the analysis wrote its gain
    // A finished task must leave the saved list, otherwise each later start would run it again.
    EXPECT_NE(readFileToString(user + "/config.xml").find("<BACKGROUNDWORKERTASKS></BACKGROUNDWORKERTASKS>"),
              std::string::npos);
}

TEST(BackgroundTasks, PurchaseDetailsStayInTheKeyring) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    testsupport::TempDir dir{"cvn-tasks"};
    const std::string root = dir.path();
    // These become the child's home, runtime, config, data and cache folders, open to the owner
    // only.
    for (const char* sub : {"home", "run", "config", "data", "cache"}) {
        std::filesystem::create_directories(root + "/" + sub);
        chmod((root + "/" + sub).c_str(), 0700);
    }
    const std::string user = root + "/user";
    makeDirectories(user);
    // Starts from a settings file that still holds the details in plain text, so the first child
    // run has something to move into the keyring.
    writeFileAtomic(user + "/config.xml",
                    "<CORVANECONFIG>\n<PURCHASE_LASTNAME>Doe</PURCHASE_LASTNAME>\n"
                    "<PURCHASE_CREDITCARDNUMBER>4111222233334444</PURCHASE_CREDITCARDNUMBER>\n"
                    "<PURCHASE_ENC>Vdudpeohg</PURCHASE_ENC>\n</CORVANECONFIG>\n");
    // The script creates this file only once the keyring daemon has been unlocked. It separates a
    // machine that cannot run a keyring, where the test is skipped, from a failed check, where it
    // must fail.
    const std::string marker = root + "/keyring-started";
    const std::string script = root + "/with-keyring.sh";
    {
        // Each step has its own exit code: 77 for the daemon, the first child's own code, then 3
        // and 4 for the two lookups. The final exec makes the second child's result the script's.
        // The block closes the stream, so the script is complete before it is run.
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "out=$(printf 'test-keyring-pw' | gnome-keyring-daemon --unlock "
               "--components=secrets) || exit 77\n"
               "eval \"$out\"\nexport GNOME_KEYRING_CONTROL\n: > '"
            << marker << "'\n"
            << selfCommand("KeyringRun.DISABLED_FirstRunMovesDetailsOut") << " || exit $?\n"
            << "secret-tool lookup name 'Corvane purchase details' > '" << root << "/found' || exit 3\n"
            << "secret-tool lookup name 'Corvane scrambled purchase details' > '" << root
            << "/scrambled' || exit 4\n"
            << "exec " << selfCommand("KeyringRun.DISABLED_SecondRunReadsTheKeyring") << "\n";
    }
    chmod(script.c_str(), 0700);
    int status = -1;
    // The caller's bus address is removed and dbus-run-session supplies a new bus, which keeps the
    // user's own keyring out of the test. CVN_TASK_ROOT tells the child tests which folder to use.
    const std::string log = runCommand(
        "env -u DBUS_SESSION_BUS_ADDRESS CVN_TASK_ROOT='" + root + "' HOME='" + root +
            "/home' XDG_RUNTIME_DIR='" + root + "/run' XDG_CONFIG_HOME='" + root +
            "/config' XDG_DATA_HOME='" + root + "/data' XDG_CACHE_HOME='" + root +
            "/cache' dbus-run-session -- '" + script + "' 2>&1",
        &status);
    // This has to come before the status check, since a daemon that fails to start also gives a
    // non-zero status.
    if (!std::filesystem::exists(marker))
        GTEST_SKIP() << "no keyring could be started in a private D-Bus session:\n" << log;
    ASSERT_EQ(status, 0) << log;
    // secret-tool fetched this between the two child runs, so the keyring's content is confirmed
    // by a program other than the one under test.
    EXPECT_NE(readFileToString(root + "/found").find("<PURCHASE_LASTNAME>Doe</PURCHASE_LASTNAME>"),
              std::string::npos);
    // The scrambled element cannot be decoded here: it is kept as it was read.
    EXPECT_EQ(readFileToString(root + "/scrambled"), "Vdudpeohg");
    // Read after both children have ended, so the second run must not have written the details
    // back either. 4111 is the start of the seeded card number and 987 the CCV of the first run's
    // task.
    const std::string config = settingsWithoutSecretNames(user + "/config.xml");
    for (const char* absent : {"PURCHASE_ENC", "PURCHASE_LASTNAME", "PURCHASE_CREDITCARDNUMBER",
                               "PURCHASE_CCV", "4111", "Doe", "987"})
        EXPECT_EQ(config.find(absent), std::string::npos) << absent;
}

// --- Run only as child processes of the test above, inside the keyring's session.

TEST(KeyringRun, DISABLED_FirstRunMovesDetailsOut) {
    const std::string root = std::getenv("CVN_TASK_ROOT");
    const std::string user = root + "/user";
    {
        Corvane c(user, root + "/program");
        // Without a persistent store the second process could not get the details back, so the run
        // stops here.
        ASSERT_TRUE(c.secretStore && c.secretStore->isPersistent());
        EXPECT_EQ(c.purchaseDetails[1], "Doe");
        // Set before the task is added, so that the purchase is still queued when the instance is
        // destroyed and has to be saved.
        c.backgroundWorker->autoStart = false;
        c.backgroundWorker->addTask(corvane::kTaskVidaltoDownload, "<id>5</id>", root + "/videos/",
                                    "<PURCHASE_LASTNAME>Doe</PURCHASE_LASTNAME>"
                                    "<PURCHASE_CCV>987</PURCHASE_CCV>");
    }
    const std::string config = settingsWithoutSecretNames(user + "/config.xml");
    // The task itself must still be saved; only its settings move out, leaving a protectedsettings
    // element in their place.
    EXPECT_NE(config.find("<type>vidaltodownload</type>"), std::string::npos);
    EXPECT_NE(config.find("<protectedsettings>"), std::string::npos);
    for (const char* absent : {"PURCHASE_ENC", "PURCHASE_LASTNAME", "PURCHASE_CCV", "987", "Doe"})
        EXPECT_EQ(config.find(absent), std::string::npos) << absent;
}

TEST(KeyringRun, DISABLED_SecondRunReadsTheKeyring) {
    const std::string root = std::getenv("CVN_TASK_ROOT");
    // This is a new process, so the details can only come from what the first run stored. Entries
    // 1 and 10 match the last name and card number that the parent test put in the settings file.
    Corvane c(root + "/user", root + "/program");
    EXPECT_EQ(c.purchaseDetails[1], "Doe");
    EXPECT_EQ(c.purchaseDetails[10], "4111222233334444");
    BackgroundTask* t = c.backgroundWorker->findTask(corvane::kTaskVidaltoDownload, nullptr);
    ASSERT_NE(t, nullptr);
    // The resumed purchase has its details back, but never a saved CCV.
    EXPECT_EQ(t->settings, "<PURCHASE_LASTNAME>Doe</PURCHASE_LASTNAME>");
    // Waits only for the resumed task to finish; whether the purchase succeeded is not checked.
    ASSERT_TRUE(workertest::waitUntil([&] { return t->done.load(); }));
}
