#pragma once
// Helpers of the decoder tests: a private folder per test, fixtures made by real
// encoders, and whole-file decodes through our decoder and through peer tools.

#include <cstdint>
#include <string>
#include <vector>

#include "utils/modules/AudioDecoder/AudioDecoder.h"

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command with its output discarded; true on exit status 0.
bool runTool(const std::string& command);
// Single-quoted for the shell.
std::string shellQuote(const std::string& text);
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<int16_t> readPcm16(const std::string& path);  // raw little-endian file

// A stereo source with different content per channel (a tone left, noise right) so
// that swapped or shifted channels show: `seconds` long at `rate`.
bool makeSource(const std::string& wavPath, int rate, int channels, double seconds);

// Every sample our decoder gives from its current position to the end. Fails the
// current test when a read returns more than readRoom promised.
std::vector<int16_t> decodeAll(AudioDecoder& decoder, int n = 4608);
// At least `frames` sample frames from the current position (fewer at the end).
std::vector<int16_t> decodeFrames(AudioDecoder& decoder, size_t frames, int n = 4608);

// Compares `got` with `want` from sample offset `from` on, over min(got, rest) samples;
// returns the largest absolute difference (-1 when nothing overlaps).
int maxDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t from);

// Checks that 200 seeks to random frames each read back exactly the full decode from
// that frame on (`slackFrames` allows the start to land up to that many frames later,
// `tolerance` LSBs of difference). Returns the number of mismatching seeks.
int checkRandomSeeks(AudioDecoder& decoder, const std::vector<int16_t>& full, int channels,
                     uint32_t seed, int slackFrames = 0, int tolerance = 0, int count = 200);
