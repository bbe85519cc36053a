// The MIDI back ends: recorded byte streams split into messages, the in-process back
// end, RtMidi skipping an API that cannot start, and RtMidi's JACK MIDI on a private
// dummy server with real peers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/Clock.h"
#include "common/Files.h"
#include "platform/midi/MemoryMidiSystem.h"
#include "platform/midi/RtMidiSystem.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/TestSupport.h"

using namespace platform_midi;
using Bytes = std::vector<uint8_t>;

// Messages are listed in the order they are completed, not the order they begin. In 90 24 F8 7F
// the clock byte F8 is whole at once and comes out first, while the note-on still waits for 7F.
TEST(MidiStream, SplitsIntoMessages) {
    struct Case {
        const char* why;
        Bytes stream;
        std::vector<Bytes> messages;
    };
    const Case cases[] = {
        {"two note-ons", {0x90, 0x24, 0x7F, 0x80, 0x24, 0x00}, {{0x90, 0x24, 0x7F}, {0x80, 0x24, 0x00}}},
        {"running status repeats the status", {0xB0, 0x07, 0x10, 0x07, 0x11}, {{0xB0, 0x07, 0x10}, {0xB0, 0x07, 0x11}}},
        {"program change has one data byte", {0xC1, 0x05, 0x06}, {{0xC1, 0x05}, {0xC1, 0x06}}},
        {"a clock byte inside a message stands alone", {0x90, 0x24, 0xF8, 0x7F}, {{0xF8}, {0x90, 0x24, 0x7F}}},
        {"system exclusive runs to F7", {0xF0, 0x01, 0x02, 0xF7, 0x90, 0x01, 0x02}, {{0xF0, 0x01, 0x02, 0xF7}, {0x90, 0x01, 0x02}}},
        {"data without status is skipped", {0x01, 0x02, 0x90, 0x03, 0x04}, {{0x90, 0x03, 0x04}}},
        {"a cut message keeps what came", {0x90, 0x24}, {{0x90, 0x24}}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitMidiStream(c.stream), c.messages) << c.why;
}

TEST(MemoryMidi, DeliversToOpenInputsAndRecordsOutputs) {
    MemoryMidiSystem system;
    const int in = system.addInput("Deck Controller");
    const int out = system.addOutput("Deck Controller");
    EXPECT_EQ(system.inputNames(), std::vector<std::string>{"Deck Controller"});
    // Only one input was added, so index 1 names no port and the result is null.
    EXPECT_EQ(system.openInput(1, nullptr), nullptr);

    std::vector<std::pair<Bytes, double>> got;
    auto port = system.openInput(in, [&](const uint8_t* b, size_t n, double t) {
        got.emplace_back(Bytes(b, b + n), t);
    });
    ASSERT_NE(port, nullptr);
    // The last two bytes carry no status and reuse 0x90, so five bytes make two messages, stamped
    // 5 and 9 in turn. The callbacks have run by the time replay returns, so the list needs
    // neither a lock nor a wait.
    EXPECT_EQ(system.replay(in, {0x90, 0x24, 0x7F, 0x24, 0x00}, {5, 9}), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (std::pair<Bytes, double>{{0x90, 0x24, 0x00}, 9}));
    // The returned object is what keeps the input open: destroying it ends delivery, and deliver
    // then reports false.
    port.reset();
    EXPECT_FALSE(system.deliver(in, {0x90, 1, 2}, 0)) << "a closed input gets nothing";
    EXPECT_EQ(got.size(), 2u);

    auto output = system.openOutput(out);
    ASSERT_NE(output, nullptr);
    const uint8_t note[3] = {0x92, 0x24, 0x7F};
    EXPECT_TRUE(output->send(note, 3));
    EXPECT_EQ(system.sent(out).at(0).bytes, Bytes(note, note + 3));
    // The count follows the life of the output object, from 1 while it is held to 0 once it is
    // reset.
    EXPECT_EQ(system.openOutputCount(out), 1);
    output.reset();
    EXPECT_EQ(system.openOutputCount(out), 0);
}

// Without a sequencer and a JACK server, both APIs are left out in silence: neither
// alsa-lib's, RtMidi's nor libjack's messages reach the terminal; each API leaves one line
// for the log instead.
TEST(RtMidi, SkipsAnApiThatCannotStartWithOneLineForTheLog) {
    struct stat st {};
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    // A server name that should not exist keeps a JACK server already running on this machine from
    // answering.
    testsupport::ScopedEnv server("JACK_DEFAULT_SERVER", "cvn-no-such-server");
    testsupport::TempDir dir;
    // Text already buffered must go out before descriptor 2 is redirected, or it would land in the
    // capture file and fail the test.
    std::fflush(stderr);
    // The redirection works on the descriptor, not on the stream object, so it also catches
    // libraries that write to descriptor 2 directly. The duplicate is what restores the terminal
    // later.
    const int saved = dup(2);
    const int capture = open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    dup2(capture, 2);
    std::vector<std::string> notices, apis;
    {
        // The inner block destroys the system while the capture is still on, so anything printed
        // during shutdown is caught too.
        RtMidiSystem system("cvn-test");
        notices = system.takeNotices();
        apis = system.apiNames();
        EXPECT_TRUE(system.inputNames().empty());
        EXPECT_EQ(system.openOutput(0), nullptr);
    }
    // Flushed again before the terminal is restored, so that buffered library output ends up in
    // the file being checked.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(capture);
    EXPECT_TRUE(apis.empty());
    EXPECT_EQ(readFileToString(dir.file("stderr.txt")), "") << "nothing on the terminal";
    ASSERT_EQ(notices.size(), 2u);
    // Calling rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(notices[0].rfind("MIDI: no ALSA sequencer here", 0), 0u) << notices[0];
    EXPECT_EQ(notices[1].rfind("MIDI: no JACK server answers", 0), 0u) << notices[1];
    EXPECT_NE(notices[1].find("(libjack: "), std::string::npos) << "libjack's own words";
}

namespace {

// A private JACK server for one test, named in JACK_DEFAULT_SERVER for RtMidi and the
// peers.
struct JackMidi {
    // Declaration order matters: the environment entry takes its value from the server, which must
    // therefore be built first and is destroyed last.
    jacktest::JackServer server{"midi"};
    testsupport::ScopedEnv env{"JACK_DEFAULT_SERVER", server.name()};
    testsupport::TempDir dir;
};

// Returns the first match, or -1, which the waiting loops below take as "not there yet".
int indexOf(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(RtMidiJack, VirtualPortsCarryShortAndLongMessages) {
    JackMidi jack;
    CVN_JACK_OR_SKIP(jack.server);
    RtMidiSystem system("cvn-test");
    std::mutex mutex;
    std::vector<Bytes> got;
    auto in = system.openVirtualInput("vin", [&](const uint8_t* b, size_t n, double) {
        std::lock_guard<std::mutex> lock(mutex);
        got.emplace_back(b, b + n);
    });
    ASSERT_NE(in, nullptr);
    // Our own virtual input is one of the outputs the system lists.
    int target = -1;
    // The port is found by its ending because the client name in front of it is not fixed here. If
    // it vanishes between the two listings, indexOf gives -1 and the wait goes on.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const std::string& n : system.outputNames())
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ":vin") == 0)
                    target = indexOf(system.outputNames(), n);
            return target >= 0;
        },
        5000));
    auto out = system.openOutput(target);
    ASSERT_NE(out, nullptr);
    const uint8_t note[3] = {0x92, 0x24, 0x7F};
    const uint8_t sysex[4] = {0xF0, 0x7E, 0x01, 0xF7};
    EXPECT_TRUE(out->send(note, 3));
    // The long message is sent between two notes on purpose: once the second note has arrived, a
    // missing system exclusive was left out rather than merely late.
    EXPECT_TRUE(out->send(sysex, 4));
    EXPECT_TRUE(out->send(note, 3));
    // The input passes short messages on and leaves system exclusive out.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return got.size() >= 2;
        },
        5000));
    // The callback may run on another thread and the input is still open, so the list is compared
    // under the lock. Being declared last, the lock is released before the input closes.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(got, (std::vector<Bytes>{{0x92, 0x24, 0x7F}, {0x92, 0x24, 0x7F}}));
}

TEST(RtMidiJack, NotesFromASequencerArriveWithRisingTimeStamps) {
    JackMidi jack;
    CVN_JACK_OR_SKIP(jack.server);
    // A quarter-second loop at 48 kHz: a note at its start lasting 2000 frames.
    testsupport::PeerProgram seq({"jack_midiseq", "cvnseq", "12000", "0", "60", "2000"},
                                 jack.dir.file("seq.txt"));
    ASSERT_TRUE(seq.started());
    RtMidiSystem system("cvn-test");
    int source = -1;
    // The predicate stores the index as it polls, since the sequencer's port appears only some
    // time after its process has started.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return (source = indexOf(system.inputNames(), "cvnseq:out")) >= 0; }, 5000));
    std::mutex mutex;
    std::vector<std::pair<Bytes, double>> got;
    auto in = system.openInput(source, [&](const uint8_t* b, size_t n, double t) {
        std::lock_guard<std::mutex> lock(mutex);
        got.emplace_back(Bytes(b, b + n), t);
    });
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return got.size() >= 6;
        },
        10000));
    // Closed before the lock is taken, so closing never has to wait for a callback that is itself
    // waiting for the mutex.
    in.reset();
    std::lock_guard<std::mutex> lock(mutex);
    // The loop may be joined anywhere: from the first note-on on, ons and offs alternate.
    size_t first = got[0].first.at(0) == 0x90 ? 0 : 1;
    // If the loop was joined at a note-off, first is 1: message 1 must then be a note-on, message
    // 2 a note-off, and so on.
    for (size_t i = first; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first.at(1), 60) << i;
        // The mask drops the channel and leaves the kind of message.
        EXPECT_EQ(got[i].first.at(0) & 0xF0, (i - first) % 2 ? 0x80 : 0x90) << i;
        if (i > 0) {
            // Stamps must be running times, not gaps. Gaps would alternate between 2000 frames (on
            // to off) and 10000 (off to on) and so fail to rise.
            EXPECT_GT(got[i].second, got[i - 1].second) << i;
        }
    }
}
