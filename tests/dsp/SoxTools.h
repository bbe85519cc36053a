#pragma once
// sox as the reference for the effects: noise and tones made by sox, and sox's own filters
// run over them. Everything goes through headerless 32-bit float files (mono), so no
// dither or integer rounding stands between sox's result and ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace dsptest {

// Our effects work on the 16-bit scale; sox's float files on -1..1.
constexpr float kFullScale = 32768.0f;

inline std::string rawFormat(int rate) {
    return "-t raw -r " + std::to_string(rate) + " -c 1 -e floating-point -b 32";
}

inline std::vector<float> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

inline void writeRaw(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              std::streamsize(samples.size() * sizeof(float)));
}

// Runs sox with -D (no dither) and -R (repeatable noise); fails the test when sox fails.
inline void runSox(const std::string& arguments) {
    int status = 0;
    const std::string out = testsupport::runCommand("sox -D -R " + arguments + " 2>&1", &status);
    ASSERT_EQ(status, 0) << arguments << "\n" << out;
}

// `synth` of sox, e.g. "whitenoise", "pinknoise", "sine 50"; scaled by `volume`.
inline std::vector<float> soxSynth(const testsupport::TempDir& dir, const std::string& name,
                                   int rate, double seconds, const std::string& synth,
                                   double volume) {
    const std::string path = dir.file(name);
    runSox("-n " + rawFormat(rate) + " '" + path + "' synth " + std::to_string(seconds) + " " +
           synth + " vol " + std::to_string(volume));
    return readRaw(path);
}

// sox's effect chain `effects` over the file `input` (made by soxSynth or writeRaw).
inline std::vector<float> soxEffect(const testsupport::TempDir& dir, const std::string& input,
                                    int rate, const std::string& effects) {
    const std::string out = dir.file("sox-out.f32");
    runSox(rawFormat(rate) + " '" + input + "' " + rawFormat(rate) + " '" + out + "' " + effects);
    return readRaw(out);
}

inline std::vector<float> toSixteenBitScale(std::vector<float> v) {
    for (float& s : v) s *= kFullScale;
    return v;
}

// Largest difference of ours (16-bit scale) from sox's (full scale 1), in full scale.
inline double largestDifference(const std::vector<float>& ours, const std::vector<float>& sox) {
    EXPECT_EQ(ours.size(), sox.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size() && i < sox.size(); ++i)
        worst = std::max(worst, std::fabs(double(ours[i]) / kFullScale - double(sox[i])));
    return worst;
}

}  // namespace dsptest
