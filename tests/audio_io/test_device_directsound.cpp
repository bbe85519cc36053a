// The DirectSound device: its buffer arithmetic, format attempts and lost buffer with
// a scripted output, and a real run into a PulseAudio null sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "audio_io/devices/DirectSoundDevice.h"
#include "common/Clock.h"
#include "platform/audio/PulseStream.h"
#include "test_device_Support.h"
#include "tests/support/TestSupport.h"

// libpulse is not built with ThreadSanitizer, so the hand-over between its own
// threaded main loop and the caller looks like a race inside it.
extern "C" const char* __tsan_default_suppressions() {
    // Each line is one suppression, and the star covers the version in the shared library's file
    // name.
    return "race:libpulsecommon-*.so\nrace:libpulse.so\nrace:libpulse-simple.so\n";
}

using devtest::InstalledStep;
using devtest::RecordingHost;

namespace {

// Stands in for the sound back end. The device owns it through a unique_ptr, so the logs are held
// by raw pointer and must be declared before the device in a test, to outlive it.
struct ScriptedOutput : SegmentOutput {
    struct Attempt {
        int channels, rate;
        bool extensible;
        bool operator==(const Attempt& o) const {
            return channels == o.channels && rate == o.rate && extensible == o.extensible;
        }
    };
    std::vector<std::string> names = {"Default Output", "Desk Speakers"};
    std::vector<Attempt>* attempts;
    std::function<bool(const Attempt&)> accept = [](const Attempt&) { return true; };
    // A question mark, because the device passes an empty string for the default output. A test
    // can thus tell "opened the default" from "never opened".
    std::string openedDevice = "?";
    uint32_t openedBuffer = 0, openedSegment = 0;
    int failWrites = 0;  // the next writes that report a lost buffer
    // Stays null unless a test wants the log; write() then records nothing.
    std::vector<std::pair<uint32_t, uint32_t>>* writes = nullptr;  // (offset-free) sizes
    int restores = 0;

    explicit ScriptedOutput(std::vector<Attempt>* log) : attempts(log) {}
    std::vector<std::string> deviceNames() override { return names; }
    bool open(const std::string& device, int channels, int rate, bool extensible, uint32_t buffer,
              uint32_t segment) override {
        // Logged before the verdict, so refused formats show up in the order they were tried.
        attempts->push_back({channels, rate, extensible});
        if (!accept({channels, rate, extensible})) return false;
        openedDevice = device, openedBuffer = buffer, openedSegment = segment;
        return true;
    }
    bool write(const uint8_t*, uint32_t bytes) override {
        // The size is recorded before the failure is decided, so a lost write followed by its
        // retry leaves two entries.
        if (writes) writes->push_back({bytes, 0});
        if (failWrites > 0) {
            --failWrites;
            return false;
        }
        return true;
    }
    bool restore() override {
        ++restores;
        return true;
    }
    void close() override {}
};

}  // namespace

TEST(DirectSoundArithmetic, BufferSegmentsAndBlockSize) {
    // 512 requested frames, stereo 16-bit: 3 x 512 / 2 = 768 frames = 3072 bytes.
    EXPECT_EQ(DirectSoundDevice::bufferBytesFor(512, 0, 2, 3), 3072u);
    // Each restart adds 256 frames to what two segments hold: two restarts, 1536 frames.
    EXPECT_EQ(DirectSoundDevice::bufferBytesFor(512, 2, 2, 3), 1536u * 4);
    // Below 64 frames: channels x 16384 bytes.
    EXPECT_EQ(DirectSoundDevice::bufferBytesFor(63, 0, 2, 3), 32768u);
    // Restarts do not lift a request out of this rule: zero frames with five restarts still gives
    // 6 x 16384 = 98304 bytes.
    EXPECT_EQ(DirectSoundDevice::bufferBytesFor(0, 5, 6, 3), 6u * 16384);
    // Integer arithmetic, multiplying before dividing: 3 x 100 / 2 = 150 frames of 12 bytes.
    EXPECT_EQ(DirectSoundDevice::bufferBytesFor(100, 0, 6, 3), 150u * 12);

    DirectSoundDevice::Span s[2];
    // 1024 + 1024 = 2048 stays within the 3072 byte ring, so one span is enough.
    ASSERT_EQ(DirectSoundDevice::lockSpans(3072, 1024, 1024, s), 1);
    EXPECT_EQ(s[0].offset, 1024u);
    // 2560 + 1024 = 3584 runs 512 bytes past the end, so the range is split into 512 bytes at the
    // tail and 512 at the start.
    ASSERT_EQ(DirectSoundDevice::lockSpans(3072, 2560, 1024, s), 2);
    EXPECT_EQ(s[0].offset, 2560u);
    EXPECT_EQ(s[0].bytes, 512u);
    EXPECT_EQ(s[1].offset, 0u);
    EXPECT_EQ(s[1].bytes, 512u);

    InstalledStep st;
    RecordingHost host;
    std::vector<ScriptedOutput::Attempt> log;
    DirectSoundDevice d("DirectSound - Default Output", &host,
                        std::make_unique<ScriptedOutput>(&log));
    // Two bus channels make a stereo stream of 4 bytes a frame, so 512 frames lead to the 3072
    // bytes worked out above.
    d.busChannels[0] = {0, 1};
    d.setBufferSize(512);
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    EXPECT_EQ(d.bufferBytes, 3072u);
    ASSERT_EQ(d.segments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.segments[i].offset, static_cast<uint32_t>(i) * 1024) << i;
        EXPECT_EQ(d.segments[i].bytes, 1024u) << i;  // 256 frames each
    }
    // The block size reported is the 512 frames asked for, not the 256 of a single segment.
    EXPECT_EQ(d.getBlockSize(), 512);
    EXPECT_EQ(d.allocatedBlockSize, 1536) << "buffer bytes / channels: more than a segment";
    d.close();
}

TEST(DirectSoundOpen, AttemptOrderAndTheFormatThatStays) {
    InstalledStep st;
    RecordingHost host;
    std::vector<ScriptedOutput::Attempt> log;
    auto out = std::make_unique<ScriptedOutput>(&log);
    // Rejects everything but 2 channels at 44100 Hz with the plain tag.
    out->accept = [](const ScriptedOutput::Attempt& a) {
        return a.channels == 2 && a.rate == 44100 && !a.extensible;
    };
    // Written in lower case while the output lists "Desk Speakers": the lookup has to ignore case
    // for any attempt to be made.
    DirectSoundDevice d("DirectSound - desk speakers", &host, std::move(out));
    d.busChannels[0] = {0, 1};
    // The cue pair reaches channel index 3, which raises the first channel count tried from 2 to
    // 4.
    d.cueChannels = {2, 3};  // C = 4
    d.setRequestedSampleRate(96000);
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    using A = ScriptedOutput::Attempt;
    // One round for a channel count: the requested rate with both tags, then 48000 and 44100
    // extensible, then the same two rates with the plain tag.
    std::vector<A> expected = {{4, 96000, true}, {4, 96000, false}, {4, 48000, true},
                               {4, 44100, true}, {4, 48000, false}, {4, 44100, false}};
    // The fallback counts repeat that round. Four is tried again even though it was already the
    // starting count.
    for (int n : {6, 4, 2}) {
        expected.push_back({n, 96000, true});
        expected.push_back({n, 96000, false});
        for (A a : {A{n, 48000, true}, A{n, 44100, true}, A{n, 48000, false}, A{n, 44100, false}})
            expected.push_back(a);
    }
    expected.resize(expected.size() - 0);
    while (!(expected.back() == A{2, 44100, false})) expected.pop_back();
    // Four rounds of six make 24 attempts, because the only accepted format is the last of the
    // list. Comparing the sizes first gives readable numbers on failure; the comparison below only
    // yields true or false.
    EXPECT_EQ(log.size(), expected.size());
    EXPECT_TRUE(log == expected);
    EXPECT_EQ(d.outputChannelCount, 2);
    EXPECT_EQ(d.sampleRate, 44100);
    // The host hears one rate, the one that was accepted; neither the requested 96000 nor any
    // refused attempt is reported.
    EXPECT_EQ(host.reported, std::vector<double>{44100});
    d.close();
}

TEST(DirectSoundOpen, NamesDefaultsAndFailures) {
    InstalledStep st;
    RecordingHost host;
    // No name, another case and another back end's prefix must all lead to the default output.
    for (const char* n : {"", "DirectSound - default output", "PulseAudio - DEFAULT OUTPUT"}) {
        std::vector<ScriptedOutput::Attempt> log;
        auto out = std::make_unique<ScriptedOutput>(&log);
        // Ownership moves to the device on the next line; this pointer is only for looking at the
        // output while the device still holds it.
        ScriptedOutput* o = out.get();
        DirectSoundDevice d(n, &host, std::move(out));
        d.open();
        EXPECT_TRUE(d.isOpen()) << n;
        EXPECT_EQ(o->openedDevice, "") << "the default device for \"" << n << "\"";
        d.close();
    }
    std::vector<ScriptedOutput::Attempt> log;
    DirectSoundDevice missing("DirectSound - Nowhere", &host,
                              std::make_unique<ScriptedOutput>(&log));
    missing.open();
    EXPECT_TRUE(missing.openFailed);
    EXPECT_EQ(missing.errorText, "Device not found (Nowhere)");
    // The prefix before the name does not count in the match, so a name saved under the other back
    // end still finds this device.
    EXPECT_TRUE(missing.matchesName("PulseAudio - Nowhere"));
    // Here the name is found but every format is refused, which must give a different error from
    // an unknown name.
    auto refusing = std::make_unique<ScriptedOutput>(&log);
    refusing->accept = [](const ScriptedOutput::Attempt&) { return false; };
    DirectSoundDevice none("DirectSound - Desk Speakers", &host, std::move(refusing));
    none.open();
    EXPECT_TRUE(none.openFailed);
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(none.errorText, "Unable to initialize buffers (Desk Speakers)");
}

TEST(DirectSoundRefill, ALostBufferIsRestoredAndRefilledFromTheWriteCursor) {
    InstalledStep st;
    RecordingHost host;
    std::vector<ScriptedOutput::Attempt> log;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    auto out = std::make_unique<ScriptedOutput>(&log);
    ScriptedOutput* o = out.get();
    o->writes = &writes;
    DirectSoundDevice d("", &host, std::move(out));
    d.setClock(devtest::fakeClock);  // a still clock: no drift check resets the count
    d.busChannels[0] = {0, 1};
    d.setBufferSize(512);
    // Opening lays out three segments of 1024 bytes, which the manual refills below rely on.
    d.open();
    d.close();  // the thread is not wanted here: refills by hand
    d.openFlag.store(true);
    d.lastCheckTime.store(devtest::fakeClock());  // a check just ran: none is due
    d.framesSinceCheck.store(0);
    // Drops whatever was written between open() and close(), so that only the manual refills are
    // counted.
    writes.clear();
    d.refillSegment(0);
    d.refillSegment(1);
    EXPECT_EQ(d.nextWriteOffset, 2048u);
    EXPECT_EQ(d.framesSinceCheck.load(), 512) << "one cycle of 256 frames per segment";
    // The buffer is lost while segment 0 is refilled: after restoring, 1024 bytes are
    // locked from the write cursor at 2048 onwards: 1024 bytes, one part. Then once
    // more from 3072 % 3072 = 0.
    writes.clear();
    o->failWrites = 1;
    d.refillSegment(2);
    EXPECT_EQ(o->restores, 1);
    // The write that failed and the one repeated after restore().
    ASSERT_EQ(writes.size(), 2u);
    // Lost again with the cursor inside the last segment: the lock wraps, two cycles.
    d.refillSegment(0);  // cursor 3072 -> 0 + 1024
    o->failWrites = 1;
    writes.clear();
    // Measured as a difference, since the earlier refills have already moved the count.
    const int before = d.framesSinceCheck.load();
    d.refillSegment(2);
    EXPECT_EQ(writes.size(), 2u);
    // An undisturbed refill added 256 frames above; one that loses its first write adds 512.
    EXPECT_EQ(d.framesSinceCheck.load() - before, 256 + 256);
    // The flag was raised by hand with no running thread behind it, so it is lowered again before
    // the device is destroyed.
    d.openFlag.store(false);
}

// ---- real back end: PulseAudio with a null sink, recorded from its monitor ----

namespace {

// A private PulseAudio server with a null sink, started and stopped by PID.
class PulseServer {
public:
    // Never fails the test itself: the outcome is either ready_ or a reason in missing_, which the
    // tests print when they skip.
    PulseServer() {
        if (system("command -v pulseaudio >/dev/null 2>&1") != 0) {
            missing_ = "pulseaudio (Debian package pulseaudio) is not installed";
            return;
        }
        if (system("command -v parecord >/dev/null 2>&1") != 0) {
            missing_ = "parecord (Debian package pulseaudio-utils) is not installed";
            return;
        }
        mkdir(dir_.file("run").c_str(), 0700);
        mkdir(dir_.file("home").c_str(), 0700);
        // The same socket path goes to the server's protocol module and to the clients through
        // PULSE_SERVER; the two must stay equal.
        server_ = "unix:" + dir_.file("run/native");
        pid_ = fork();
        if (pid_ == 0) {
            // Set after the fork, so only the server sees these directories and the test process
            // keeps its own HOME.
            setenv("XDG_RUNTIME_DIR", dir_.file("run").c_str(), 1);
            setenv("HOME", dir_.file("home").c_str(), 1);
            const std::string log = "--log-target=file:" + dir_.file("pulse.log");
            const std::string native =
                "module-native-protocol-unix auth-anonymous=1 socket=" + dir_.file("run/native");
            // With -n no default script is loaded, so the null sink is the only sink configured
            // here. Staying in the foreground keeps the server under the forked PID, which the
            // destructor signals, and the idle time of -1 stops it from quitting while no client
            // is connected.
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", log.c_str(), "-L", native.c_str(), "-L",
                   "module-null-sink sink_name=ci_sink rate=48000 channels=2 norewinds=1",
                   static_cast<char*>(nullptr));
            // Reached only if exec fails. _exit skips the exit handlers copied from the test
            // process, and the parent notices the ended child in its wait loop.
            _exit(127);
        }
        // Process-wide, so the device code and the pactl and parecord children all reach this
        // server. Two instances alive at once would overwrite each other's address.
        setenv("PULSE_SERVER", server_.c_str(), 1);
        // Ready when it answers: a bounded wait on the condition.
        const double deadline = getTimeMs() + 20000;
        std::vector<platform_audio::PulseSink> sinks;
        while (getTimeMs() < deadline) {
            if (platform_audio::listPulseSinks(sinks, nullptr, nullptr)) {
                ready_ = true;
                break;
            }
            int status = 0;
            // The server ended early and has now been reaped. Its PID may be reused, so it is
            // forgotten and the destructor will not signal it.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
        }
        if (!ready_) missing_ = "the PulseAudio server did not start (see its log)";
    }
    ~PulseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits until the server is gone, because dir_, holding its socket and log, is
            // destroyed right after this body.
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("PULSE_SERVER");
    }
    bool ready() const { return ready_; }
    const std::string& missing() const { return missing_; }
    std::string file(const std::string& n) const { return dir_.file(n); }
    const std::string& server() const { return server_; }

private:
    testsupport::TempDir dir_;
    std::string server_;
    std::string missing_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST(DirectSoundPulse, SinksAreWhatPactlLists) {
    PulseServer pulse;
    if (!pulse.ready()) GTEST_SKIP() << pulse.missing();
    // Error output is merged in, so a failing pactl shows up as a mismatch in the comparison.
    const std::string listing = testsupport::runCommand("pactl list short sinks 2>&1");
    // The device list starts with this entry of its own, which pactl does not know.
    std::vector<std::string> expected = {"Default Output"};
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        // The second column is the sink name; a blank line leaves it empty and is skipped.
        fields >> index >> name;
        if (!name.empty()) expected.push_back(name);
    }
    std::vector<std::string> ours;
    for (int i = 0;; ++i) {
        const std::string n = DirectSoundDevice::getDeviceName(i);
        if (n.empty()) break;
        ours.push_back(n);
    }
    EXPECT_EQ(ours, expected);
    // The default entry plus ci_sink. Without this, two lists that both lacked the sink would
    // still compare equal.
    EXPECT_EQ(ours.size(), 2u);
}

TEST(DirectSoundPulse, ToneReachesTheNullSinkMonitor) {
    PulseServer pulse;
    if (!pulse.ready()) GTEST_SKIP() << pulse.missing();
    const std::string rec = pulse.file("monitor.raw");
    // Started before the device, but nothing waits for it to be recording. The capture may
    // therefore begin in the middle of the tone, which is why the phase is fitted later.
    pid_t recorder = fork();
    if (recorder == 0) {
        const std::string out = "--file-format=raw";
        execlp("parecord", "parecord", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
               "--latency-msec=250", "-d", "ci_sink.monitor", rec.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    InstalledStep st;
    // 1000 Hz with a peak of 16384; the ideal sine below uses the same two numbers.
    st.step.setBusTone(0, {1000, 16384});
    RecordingHost host;
    DirectSoundDevice d("PulseAudio - ci_sink", &host);
    d.isMainDevice = true;
    d.busChannels[0] = {0, 1};
    // Half a second in three segments: room for a loaded CI machine; the null sink
    // does not care about latency.
    d.setBufferSize(16000);
    // Equal to the rate of the sink and of the recorder, so no resampling alters the samples and a
    // tolerance of 2 can hold.
    d.setRequestedSampleRate(48000);
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    EXPECT_EQ(d.sampleRate, 48000);
    // 1.5 s of tone, paced by the server.
    const bool mixed = st.step.waitForFrames(72000, 30000);
    d.close();
    kill(recorder, SIGINT);
    // The file is read only after the recorder has exited and finished writing it.
    waitpid(recorder, nullptr, 0);
    // Checked only now, so that a timeout still closes the device and reaps the recorder first.
    ASSERT_TRUE(mixed);
    std::ifstream f(rec, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    // Four bytes a frame: two channels of 16 bits. Only the first channel, at index i * 2, is
    // examined.
    const size_t frames = bytes.size() / 4;
    size_t start = 0;
    while (start < frames && pcm[start * 2] == 0) ++start;
    // Also keeps the 24000 frame loop below inside the recording.
    ASSERT_GE(frames, start + 24000) << "too little came back through the monitor";
    // Half a second from the first sound on follows one sine of 1 kHz sample by
    // sample: fit its phase on the first samples, then no sample may stray.
    const double w = 2 * M_PI * 1000 / 48000;
    // At 48000 Hz a 1 kHz period is exactly 48 samples, so 48 offsets cover every whole-sample
    // phase. The one with the smallest summed error over one period wins.
    int bestOffset = 0;
    double bestErr = 1e18;
    for (int off = 0; off < 48; ++off) {
        double err = 0;
        for (int i = 0; i < 48; ++i)
            err += std::fabs(pcm[(start + i) * 2] - 16384 * std::sin(w * (off + i)));
        if (err < bestErr) bestErr = err, bestOffset = off;
    }
    int worst = 0;
    size_t firstBad = 0;
    for (size_t i = 0; i < 24000; ++i) {
        const double ideal = 16384 * std::sin(w * static_cast<double>(bestOffset + i));
        const int e = static_cast<int>(std::lround(std::fabs(pcm[(start + i) * 2] - ideal)));
        // Tested before worst is updated, so firstBad keeps the first stray sample and not a later
        // one.
        if (e > 2 && worst <= 2) firstBad = i;
        worst = std::max(worst, e);
    }
    if (worst > 2) {
        std::ostringstream os;
        for (size_t i = firstBad; i < firstBad + 20 && start + i < frames; ++i)
            os << pcm[(start + i) * 2] << " ";
        // Run lengths from the first sound on: S for sound, Z for silence, cut off after 40
        // changes. They show whether the tone has gaps and how long these are.
        std::ostringstream runs;
        size_t i = start, count = 0;
        bool zero = false;
        for (int r = 0; r < 40 && i < frames; ++i) {
            // Two zeros in a row are needed, because the sine itself passes through zero at single
            // samples.
            const bool z = pcm[i * 2] == 0 && pcm[i * 2 + 2] == 0;
            if (z != zero) {
                runs << (zero ? "Z" : "S") << count << " ";
                zero = z, count = 0, ++r;
            }
            ++count;
        }
        ADD_FAILURE() << runs.str();
        ADD_FAILURE() << "first stray sample at " << firstBad << " of " << frames - start << ": "
                      << os.str();
    }
    // One dropped frame is enough to fail: it shifts the rest by a 48th of a period, an error of
    // over 2000 near the zero crossings.
    EXPECT_LE(worst, 2) << "a gap or a changed level in the recorded tone";
}
