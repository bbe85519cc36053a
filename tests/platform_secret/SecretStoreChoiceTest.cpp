// The store the program picks, checked in child processes of this test program that each
// get their own environment: one inside a private D-Bus session with a real, unlocked
// gnome-keyring and a temporary HOME, one with no session bus at all. Each child process
// runs one of the DISABLED_ tests below, which ctest does not run on their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/secret/LibsecretStore.h"
#include "platform/secret/SecretStore.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Non-ASCII on purpose: the keyring must hand back exactly these bytes.
const std::string kFirstValue = "s3cr\xc3\xa9t-\xe2\x82\xac";
const std::string kSecondValue = std::string("pass\0word 2", 11);
const std::string kKeptValue = "kept-across-runs-\xe2\x82\xac";

std::string findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below root.
std::vector<std::string> filesBelow(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path().string());
    }
    return files;
}

bool anyFileHolds(const std::string& root, const std::string& bytes) {
    for (const std::string& file : filesBelow(root)) {
        if (readFile(file).find(bytes) != std::string::npos) return true;
    }
    return false;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A private HOME and XDG folders below root, as environment assignments for env(1).
std::string privateHomeEnv(const std::string& root) {
    for (const char* sub : {"home", "run", "config", "data", "cache"}) {
        fs::create_directories(root + "/" + sub);
        fs::permissions(root + "/" + sub, fs::perms::owner_all);
    }
    return " HOME='" + root + "/home' XDG_RUNTIME_DIR='" + root + "/run' XDG_CONFIG_HOME='" + root +
           "/config' XDG_DATA_HOME='" + root + "/data' XDG_CACHE_HOME='" + root + "/cache'";
}

std::string selfCommand(const std::string& test) {
    return "'" + fs::read_symlink("/proc/self/exe").string() +
           "' --gtest_also_run_disabled_tests --gtest_filter=" + test;
}

TEST(SecretStoreChoice, UsesTheKeyringWhenItAnswers) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (findTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    testsupport::TempDir dir("cvn-secret");
    ASSERT_FALSE(dir.path().empty());
    const std::string marker = dir.file("keyring-started");
    const std::string script = dir.file("with-keyring.sh");
    {
        // The keyring must be unlocked up front: left to D-Bus activation it would ask
        // for a new login password through a prompter that cannot run here. The two
        // child runs share the daemon, so the second sees what the first kept.
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "out=$(printf 'test-keyring-pw' | gnome-keyring-daemon --unlock "
               "--components=secrets) || exit 77\n"
               "eval \"$out\"\n"
               "export GNOME_KEYRING_CONTROL\n"
               ": > '"
            << marker << "'\n"
            << selfCommand("KeyringSession.DISABLED_StoresLoadsAndRemoves") << " || exit $?\n"
            << "exec " << selfCommand("KeyringSession.DISABLED_LaterRunSeesKeptValue") << "\n";
    }
    fs::permissions(script, fs::perms::owner_all);

    int status = 0;
    const std::string log = testsupport::runCommand(
        "env -u DBUS_SESSION_BUS_ADDRESS CVN_SECRET_ROOT='" + dir.path() + "'" +
            privateHomeEnv(dir.path()) + " dbus-run-session -- '" + script + "' 2>&1",
        &status);
    if (!fs::exists(marker)) {
        GTEST_SKIP() << "gnome-keyring-daemon could not be started and unlocked in a private "
                        "D-Bus session (exit "
                     << status << "):\n"
                     << log;
    }
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(count(log, "[  PASSED  ] 1 test."), 2u) << log;
}

TEST(SecretStoreChoice, FallsBackToMemoryWithAReason) {
    struct Case {
        const char* what;
        std::string environment;  // prefix of the command line, given the private root
        bool needsBus;
    };
    const auto cases = [](const std::string& root) {
        return std::vector<Case>{
            // A bus address that names no socket, and no display to start a bus through.
            {"no session bus",
             "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS='unix:path=" + root +
                 "/no-bus'" + privateHomeEnv(root),
             false},
            // The service is activated on demand but nobody unlocked it, so it has no
            // default collection to keep items in; stores would fail or wait for a prompt.
            {"keyring without a default collection",
             "env -u DBUS_SESSION_BUS_ADDRESS" + privateHomeEnv(root) + " dbus-run-session --",
             true},
        };
    };
    const bool haveBus = !findTool("dbus-run-session").empty();
    for (size_t i = 0; i < 2; ++i) {
        testsupport::TempDir dir("cvn-secret");
        ASSERT_FALSE(dir.path().empty());
        const Case c = cases(dir.path())[i];
        SCOPED_TRACE(c.what);
        if (c.needsBus && !haveBus) continue;  // the first case still covers the fallback
        int status = 0;
        const std::string log = testsupport::runCommand(
            c.environment + " " +
                selfCommand("KeyringSession.DISABLED_NoServiceFallsBackToMemory") + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(count(log, "[  PASSED  ] 1 test."), 1u) << log;
        // Held for this run only: nothing written below HOME or the XDG folders.
        for (const char* sub : {"home", "config", "data", "cache"}) {
            EXPECT_TRUE(filesBelow(dir.path() + "/" + sub).empty()) << sub << " got a file";
        }
    }
}

// --- Run only as child processes of the tests above. Values are compared with
// EXPECT_TRUE so that a failure never prints a secret.

TEST(KeyringSession, DISABLED_StoresLoadsAndRemoves) {
    auto choice = secret::chooseSecretStore();
    ASSERT_TRUE(choice.store);
    ASSERT_TRUE(choice.store->isPersistent()) << choice.fallbackReason;
    EXPECT_TRUE(choice.fallbackReason.empty());
    secret::SecretStore& store = *choice.store;

    EXPECT_FALSE(store.load("broadcast").has_value()) << "a name never stored";
    ASSERT_TRUE(store.store("broadcast", kFirstValue));
    EXPECT_TRUE(store.load("broadcast") == kFirstValue);

    // What we stored, an outside client reads back through the same service.
    if (!findTool("secret-tool").empty()) {
        int status = 0;
        std::string peer = testsupport::runCommand(
            "secret-tool lookup xdg:schema org.corvane.Credential name broadcast", &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(peer == kFirstValue) << "secret-tool read back something else";
    }

    // Overwriting keeps one item with the new value (embedded NUL included).
    ASSERT_TRUE(store.store("broadcast", kSecondValue));
    EXPECT_TRUE(store.load("broadcast") == kSecondValue);
    EXPECT_TRUE(store.remove("broadcast"));
    EXPECT_FALSE(store.load("broadcast").has_value());
    EXPECT_TRUE(store.remove("broadcast")) << "removing what is gone is not a failure";

    EXPECT_FALSE(store.store("", "v")) << "an empty name";
    ASSERT_TRUE(store.store("purchase", kKeptValue));

    // The keyring keeps its items on disk (below XDG_DATA_HOME), but encrypted: no file
    // in the private HOME and XDG folders holds the value.
    const char* root = std::getenv("CVN_SECRET_ROOT");
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(filesBelow(std::string(root) + "/data/keyrings").empty());
    EXPECT_FALSE(anyFileHolds(root, kKeptValue)) << "a secret was written in the clear";
}

TEST(KeyringSession, DISABLED_LaterRunSeesKeptValue) {
    std::string reason;
    auto store = secret::LibsecretStore::open(&reason);
    ASSERT_TRUE(store) << reason;
    EXPECT_TRUE(store->load("purchase") == kKeptValue);
    EXPECT_TRUE(store->remove("purchase"));
    EXPECT_FALSE(store->load("purchase").has_value());
}

TEST(KeyringSession, DISABLED_NoServiceFallsBackToMemory) {
    auto choice = secret::chooseSecretStore();
    ASSERT_TRUE(choice.store);
    EXPECT_FALSE(choice.store->isPersistent());
    EXPECT_FALSE(choice.fallbackReason.empty());
    std::cout << "fallback reason: " << choice.fallbackReason << "\n";
    ASSERT_TRUE(choice.store->store("broadcast", kFirstValue));
    EXPECT_TRUE(choice.store->load("broadcast") == kFirstValue);
    EXPECT_TRUE(choice.store->remove("broadcast"));
}

}  // namespace
