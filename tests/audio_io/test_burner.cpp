// Burning one track: through the image burner the written sectors are read back by
// libcdio's tools and compared with what the decoder gives; real libburn is checked as far
// as this machine allows (no drive, and the file pseudo-drive refusing audio).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "audio_io/burner/AudioBurner.h"
#include "tests/support/TestSupport.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

using testsupport::runCommand;
using testsupport::TempDir;

namespace {

// Reads in binary so sample bytes come through unchanged. A file that cannot be opened gives an
// empty string, not an error, which is why the callers compare sizes before they look at contents.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The decoder's 16-bit little-endian stereo output of the whole file.
std::string decodedPcm(const std::string& path) {
    AudioDecoder d;
    // A file that does not open gives an empty string, which the caller's check for empty PCM
    // turns into a failure.
    if (d.open(path, true) != 0) return {};
    std::string pcm;
    int16_t l, r;
    while (d.readSamplePair(&l, &r)) {
        // Left goes before right, low byte before high. The cast to uint16_t comes before the
        // shift so a negative sample keeps its plain bit pattern: -2 is 0xFFFE and is stored as FE
        // FF.
        for (int16_t s : {l, r}) {
            pcm.push_back(char(uint16_t(s) & 0xff));
            pcm.push_back(char(uint16_t(s) >> 8));
        }
    }
    return pcm;
}

// The shell prints one line for each tool it finds and wc counts them; the output is compared with
// its newline still on it.
bool haveTools() {
    return runCommand("for t in sox ffmpeg cd-info cd-read; do command -v $t; done | wc -l") ==
           "4\n";
}

}  // namespace

// The reference is the decoder's output, not the generated tone, because the mp3 is lossy and may
// decode to another length than the wav. Each channel has its own tone, so a burn that swapped
// left and right would not compare equal.
TEST(AudioBurner, TracksBurnToAnImageThatReadsBackSampleForSample) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg and libcdio's tools are needed";
    TempDir dir;
    const std::string wav = dir.file("tone.wav"), mp3 = dir.file("tone.mp3");
    // Starts as a failure, so zero has to come from a command that really ended well.
    int status = -1;
    // 1.003 s: 44 232 frames, so the last of 76 sectors is partly music.
    runCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1.003 sine 440 sine 660 vol 0.5 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    runCommand("ffmpeg -v error -y -i " + wav + " -b:a 192k " + mp3 + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    for (const std::string& source : {wav, mp3}) {
        SCOPED_TRACE(source);
        const std::string cue = dir.file("disc.cue");
        AudioBurner burner(burn::makeImageBurner(cue));
        std::vector<double> seen;
        // Has to be set before burn(). The list is later compared exactly, so an extra, missing or
        // repeated report fails the test.
        burner.onProgress = [&](double p) { seen.push_back(p); };
        ASSERT_EQ(burner.openTrack(source), 0);
        // This runs a decoder of its own, so the one the burner opened is not moved forward before
        // the burn.
        const std::string pcm = decodedPcm(source);
        ASSERT_FALSE(pcm.empty());
        // Four bytes make a frame and 588 frames a sector; adding 587 rounds up. For the wav,
        // (44232 + 587) / 588 = 76, with 132 frames of music in the last sector and 456 of
        // silence.
        const size_t sectors = (pcm.size() / 4 + 587) / 588;
        ASSERT_EQ(burner.burn(), kBurnDone);
        EXPECT_EQ(burner.result, kBurnDone);
        EXPECT_EQ(seen, (std::vector<double>{0.8, 0.9, 1.0}));

        const std::string info = runCommand("cd-info --no-device-info --cue-file " + cue + " 2>&1");
        EXPECT_NE(info.find("  1: 00:02:00  000000 audio"), std::string::npos) << info;
        // Sectors count from 0, so the lead-out begins at the number equal to the track's length.
        EXPECT_NE(info.find(std::to_string(sectors) + " leadout"), std::string::npos) << info;
        const std::string out = dir.file("read.bin");
        runCommand("cd-read --cue-file " + cue + " -m audio -s 0 -n " + std::to_string(sectors) +
                       " -o " + out + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        const std::string read = readAll(out);
        // A sector is 588 x 4 = 2352 bytes. This check must stop the test on a short read: the
        // substr calls and the subtraction below need read to be at least as long as pcm.
        ASSERT_EQ(read.size(), sectors * 2352);
        EXPECT_EQ(read.substr(0, pcm.size()), pcm);
        EXPECT_EQ(read.substr(pcm.size()), std::string(read.size() - pcm.size(), '\0'));
    }
}

// A disc plays 44.1 kHz: a source at another rate is resampled, so it keeps its length and
// pitch. sox's own resampling of the same file is the reference.
TEST(AudioBurner, OtherSampleRatesBurnAtTheirLengthAndPitch) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg and libcdio's tools are needed";
    TempDir dir;
    int status = -1;
    // One rate that has to be raised to 44.1 kHz and two that have to be lowered.
    for (const int rate : {22050, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const std::string source = dir.file("tone" + std::to_string(rate) + ".wav");
        const std::string reference = dir.file("ref" + std::to_string(rate) + ".raw");
        runCommand("sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + source +
                       " synth 2 sine 1000 sine 1500 vol 0.5 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        runCommand("sox " + source + " -t raw -r 44100 -e signed -b 16 -c 2 " + reference +
                       " rate -v 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        const std::string expected = readAll(reference);
        ASSERT_EQ(expected.size(), size_t(2 * 44100 * 4));

        const std::string cue = dir.file("disc" + std::to_string(rate) + ".cue");
        AudioBurner burner(burn::makeImageBurner(cue));
        ASSERT_EQ(burner.openTrack(source), 0);
        ASSERT_EQ(burner.burn(), kBurnDone);
        const size_t sectors = 2 * 44100 / 588;  // 150, exactly two seconds
        const std::string info = runCommand("cd-info --no-device-info --cue-file " + cue + " 2>&1");
        EXPECT_NE(info.find(std::to_string(sectors) + " leadout"), std::string::npos) << info;
        const std::string out = dir.file("read" + std::to_string(rate) + ".bin");
        runCommand("cd-read --cue-file " + cue + " -m audio -s 0 -n " + std::to_string(sectors) +
                       " -o " + out + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        const std::string read = readAll(out);
        // 150 sectors of 2352 bytes are 352800, the same as sox's two seconds, so one index
        // addresses the same sample in both strings.
        ASSERT_EQ(read.size(), expected.size());
        // Away from the edges, where the two resamplers' filters start and end differently,
        // the disc holds sox's signal to within a small error.
        auto sample = [](const std::string& pcm, size_t i) {
            // Here i counts 16-bit samples, not frames. Going through uint8_t keeps a low byte
            // above 0x7f from spreading its sign over the high byte; the outer int16_t restores
            // the sample's own sign.
            return double(int16_t(uint16_t(uint8_t(pcm[2 * i])) |
                                  uint16_t(uint8_t(pcm[2 * i + 1])) << 8));
        };
        double signal = 0, error = 0;
        // Leaves out 2000 frames, about 45 ms, at each end; the factor 2 is for the two
        // interleaved channels.
        for (size_t i = 2 * 2000; i < expected.size() / 2 - 2 * 2000; ++i) {
            signal += sample(expected, i) * sample(expected, i);
            const double d = sample(read, i) - sample(expected, i);
            error += d * d;
        }
        // A silent reference would make the ratio below a division by zero.
        ASSERT_GT(signal, 0);
        // -40 dB means an error power below a ten-thousandth of the signal's, about 1 % in
        // amplitude. A shift of a single frame would already give about -15 dB with these tones,
        // so timing is checked as well as pitch.
        EXPECT_LT(10 * std::log10(error / signal), -40.0);
    }
}

TEST(AudioBurner, EachFailingStepGivesItsCode) {
    if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.2 sine 440 2>&1", &status);
    ASSERT_EQ(status, 0);

    // No track was opened, so burn() has to answer with a code of its own.
    AudioBurner nothing(burn::makeImageBurner(dir.file("none.cue")));
    EXPECT_EQ(nothing.burn(), kBurnNoTrack);

    struct Case {
        const char* step;
        int code;
    };
    for (const Case& c : {Case{"initialise", kBurnUnavailable}, Case{"scan", kBurnNoDriveList},
                          Case{"grab", kBurnNoDrive}, Case{"accept", kBurnNoAudioFormat},
                          Case{"track", kBurnTrackFailed}, Case{"write", kBurnWriteFailed}}) {
        SCOPED_TRACE(c.step);
        // The second argument names the step that fails. Each round has a new burner, so no result
        // or progress carries over from the round before.
        AudioBurner burner(burn::makeImageBurner(dir.file("x.cue"), c.step));
        ASSERT_EQ(burner.openTrack(wav), 0);
        EXPECT_EQ(burner.burn(), c.code);
        EXPECT_EQ(burner.result, c.code);
        // A complete burn reports 0.8 first, so even a failed write must leave progress below
        // that.
        EXPECT_LT(burner.progress.load(), 0.8);
        if (c.code == kBurnUnavailable) {
            // Nothing was read: the decoder still gives the file's first frame.
            AudioDecoder fresh;
            ASSERT_EQ(fresh.open(wav, true), 0);
            int16_t l1, r1, l2, r2;
            ASSERT_TRUE(fresh.readSamplePair(&l1, &r1));
            ASSERT_TRUE(burner.decoder->readSamplePair(&l2, &r2));
            EXPECT_EQ(l1, l2);
            EXPECT_EQ(r1, r2);
        }
    }
}

TEST(AudioBurner, ProgressIsReadWhileABurnRuns) {
    if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 440 2>&1", &status);
    ASSERT_EQ(status, 0);
    AudioBurner burner(burn::makeImageBurner(dir.file("disc.cue")));
    ASSERT_EQ(burner.openTrack(wav), 0);
    std::atomic<bool> done{false};
    // Plain variables are enough here: the reader thread alone touches them while it runs, and
    // they are looked at after its join.
    double last = 0;
    bool monotonic = true;
    std::thread reader([&] {
        while (!done.load()) {
            const double p = burner.progress.load();
            monotonic = monotonic && p >= last;
            last = p;
        }
    });
    std::thread worker([&] {
        burner.burn();
        // Set after burn() has returned, whatever its result, because the reader loops until it
        // sees this.
        done.store(true);
    });
    worker.join();
    reader.join();
    EXPECT_EQ(burner.result, kBurnDone);
    EXPECT_TRUE(monotonic);
    // Checked apart from the reader, which may stop before it has seen the last value.
    EXPECT_EQ(burner.progress.load(), 1.0);
}

// libburn itself: no optical drive here gives -4; its file pseudo-drive takes data only,
// so an audio track is refused before anything is written.
TEST(AudioBurner, LibburnWithoutAnAudioCapableDrive) {
    if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.2 sine 440 2>&1", &status);
    ASSERT_EQ(status, 0);
    // Patterns that match nothing complain on stderr, which is dropped, so empty output means no
    // drive node. On a machine with a drive this part is skipped, as the answer would depend on
    // it.
    if (runCommand("ls /dev/sr* /dev/scd* 2>/dev/null").empty()) {
        AudioBurner burner(burn::makeLibburnBurner());
        ASSERT_EQ(burner.openTrack(wav), 0);
        EXPECT_EQ(burner.burn(), kBurnNoDrive);
    }
    // The file gets known contents first, so that any write by the refused burn would show. The
    // stream is a temporary, closed at the end of its statement and so before libburn is given the
    // path.
    const std::string image = dir.file("pseudo.img");
    { std::ofstream(image) << "untouched"; }
    AudioBurner burner(burn::makeLibburnBurner("stdio:" + image));
    ASSERT_EQ(burner.openTrack(wav), 0);
    EXPECT_EQ(burner.burn(), kBurnNoAudioFormat);
    EXPECT_EQ(readAll(image), "untouched");
}
