// JACK's registry of servers as the test servers read it to tell a full registry (every
// entry taken by others' servers, an environment limit) from a jackd that failed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/JackRegistry.h"
#include "tests/support/TestSupport.h"

TEST(JackRegistry, ARunningTestServerIsFoundUnderItsNameAndUser) {
    jacktest::JackServer server("registry");
    CVN_JACK_OR_SKIP(server);
    const testsupport::JackRegistry registry = testsupport::readJackRegistry();
    ASSERT_TRUE(registry.read) << "jackd's registry is not where or what it is taken to be";
    EXPECT_EQ(registry.capacity, 8);
    bool found = false;
    for (const auto& e : registry.taken)
        found |= e.server == server.name() && e.uid == int(getuid()) && e.running;
    EXPECT_TRUE(found) << registry.describe();
}

TEST(JackRegistry, AFullRegistryHasRoomOnlyForTheNameOfAKilledServerOfThisUser) {
    // jackd2's layout: a 24-byte head, then eight entries of a pid and a 257-byte name,
    // padded to 264 bytes.
    constexpr int kEntry = 264, kHead = 24;
    std::string bytes(kHead + 8 * kEntry, '\0');
    const uint32_t magic = 0x4a41434b;
    const int32_t headerSize = kHead + 8 * kEntry;
    std::memcpy(&bytes[0], &magic, 4);
    std::memcpy(&bytes[16], &headerSize, 4);
    // A process number that no longer runs: a child that has ended.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string me = std::to_string(getuid()), other = std::to_string(getuid() + 1);
    const std::vector<std::pair<pid_t, std::string>> entries = {
        {getpid(), "jack-" + me + ":default:"}, {getpid(), "jack-" + other + ":studio:"},
        {getpid(), "jack-" + me + ":a:"},       {getpid(), "jack-" + me + ":b:"},
        {getpid(), "jack-" + me + ":c:"},       {getpid(), "jack-" + me + ":d:"},
        {gone, "jack-" + me + ":cvnkilled:"},   {gone, "jack-" + other + ":theirs:"}};
    for (size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(&bytes[kHead + i * kEntry], &entries[i].first, sizeof(pid_t));
        std::memcpy(&bytes[kHead + i * kEntry + sizeof(pid_t)], entries[i].second.data(),
                    entries[i].second.size());
    }
    testsupport::TempDir dir;
    std::ofstream(dir.file("registry"), std::ios::binary) << bytes;

    const testsupport::JackRegistry registry = testsupport::readJackRegistry(dir.file("registry"));
    ASSERT_TRUE(registry.read);
    EXPECT_EQ(registry.taken.size(), 8u);
    // jackd takes back the entry of a killed server of its own user and name only.
    EXPECT_TRUE(registry.hasRoomFor("cvnkilled"));
    EXPECT_FALSE(registry.hasRoomFor("theirs")) << "another user's entry";
    EXPECT_FALSE(registry.hasRoomFor("fresh"));
    EXPECT_FALSE(registry.hasRoomFor("default")) << "running";
    const std::string text = registry.describe();
    EXPECT_NE(text.find("6 by running servers"), std::string::npos) << text;
    EXPECT_NE(text.find("2 by servers that were killed \"cvnkilled\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"studio\" (user " + other), std::string::npos) << text;
}
