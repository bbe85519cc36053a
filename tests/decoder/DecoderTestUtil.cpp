/*
 * Runs external tools to make fixtures, reads their output back as bytes or 16-bit samples, and
 * compares a decoder's output with a reference. The whole-file and seek checks share one read
 * loop, which collects samples until enough frames have come or the decoder ends. The seek check
 * compares what follows each seek with a full decode supplied by the caller, so that decode has to
 * be made first.
 */
#include "DecoderTestUtil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cvn-decoder-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy. If it
    // fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool runTool(const std::string& command) {
    // The braces make the redirection cover a whole pipeline or list; a redirection inside the
    // command still takes effect.
    return std::system(("{ " + command + " ; } >/dev/null 2>&1").c_str()) == 0;
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<int16_t> readPcm16(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    // An odd last byte is dropped.
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

bool makeSource(const std::string& wavPath, int rate, int channels, double seconds) {
    std::string synth = channels == 1 ? "synth " + std::to_string(seconds) + " sine 440"
                                      : "synth " + std::to_string(seconds) + " sine 440 pinknoise";
    return runTool("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                   " -b 16 " + shellQuote(wavPath) + " " + synth + " vol 0.5");
}

std::vector<int16_t> decodeAll(AudioDecoder& decoder, int n) {
    return decodeFrames(decoder, SIZE_MAX / 4, n);
}

std::vector<int16_t> decodeFrames(AudioDecoder& decoder, size_t frames, int n) {
    std::vector<int16_t> out;
    int room = decoder.readRoom(n);
    std::vector<uint8_t> buffer(size_t(room) + 64, 0xA5);
    int channels = std::max(1, std::min(decoder.getChannels(), 2));
    if (decoder.getKind() == kDecoderWav || decoder.getKind() == kDecoderAiff)
        channels = std::max(1, decoder.getChannels());
    int zeros = 0;
    // Whole reads are appended, so the result can run past `frames` by part of a read.
    while (out.size() / channels < frames) {
        int got = decoder.read(buffer.data(), n);
        if (got < 0) break;
        EXPECT_LE(got, room) << "a read wrote more than readRoom promised";
        if (got == 0) {
            // 0 is "nothing this time"; a run of them is the end for sources that say so.
            if (++zeros > 16) break;
            continue;
        }
        // Only consecutive empty reads count towards the limit: the seventeenth in a row ends the
        // loop.
        zeros = 0;
        size_t old = out.size();
        out.resize(old + size_t(got) / 2);
        std::memcpy(out.data() + old, buffer.data(), size_t(got / 2) * 2);
    }
    return out;
}

int maxDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t from) {
    if (from >= want.size() || got.empty()) return -1;
    size_t count = std::min(got.size(), want.size() - from);
    int worst = 0;
    for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(got[i] - want[from + i]));
    return worst;
}

int checkRandomSeeks(AudioDecoder& decoder, const std::vector<int16_t>& full, int channels,
                     uint32_t seed, int slackFrames, int tolerance, int count) {
    std::mt19937 rng(seed);
    size_t frames = full.size() / channels;
    // Too short to test: every seek is reported as failed, so the caller's check for 0 cannot pass
    // by accident.
    if (frames < 2) return count;
    std::uniform_int_distribution<uint32_t> pick(0, uint32_t(frames - 1));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        // The first two seeks always go to the first and last frame; the rest are random but
        // repeatable from the seed.
        uint32_t target = i == 0 ? 0 : i == 1 ? uint32_t(frames - 1) : pick(rng);
        decoder.seek(target);
        std::vector<int16_t> got = decodeFrames(decoder, 2048);
        // A target in the last few frames may be cut away whole by the slack.
        bool ok = got.empty() && frames - target <= size_t(slackFrames);
        if (!got.empty()) {
            for (int slack = 0; slack <= slackFrames && !ok; ++slack) {
                size_t from = size_t(target + slack) * channels;
                if (from >= full.size()) break;
                // Near the end fewer than 2048 frames remain: with 1000 frames, target 900 and
                // slack 3, 97 frames are needed, or 194 stereo samples. maxDifference compares
                // only the overlap, so a short read has to be caught by this size.
                size_t need = std::min<size_t>(2048, frames - target - slack) * channels;
                int diff = maxDifference(got, full, from);
                ok = diff >= 0 && diff <= tolerance && got.size() >= need;
            }
        }
        if (!ok) {
            ++failures;
            if (failures <= 3)
                ADD_FAILURE() << "seek to frame " << target << " of " << frames << " read back "
                              << got.size() << " samples that differ from the full decode";
        }
    }
    return failures;
}
