#pragma once
// Helpers the picture tests share: outside tools that make and read picture files, and
// comparisons of a picture with the bytes those tools give.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/TestSupport.h"
#include "video/Picture.h"

namespace pictest {

using testsupport::runCommand;
using testsupport::TempDir;

inline bool have(const char* tool) {
    int status = 0;
    runCommand(std::string("command -v ") + tool + " >/dev/null", &status);
    return status == 0;
}

#define CVN_NEED_TOOL(tool) \
    if (!pictest::have(tool)) GTEST_SKIP() << tool << " is not installed"

// Runs a command the test wrote; fails the test when it does not succeed.
inline std::string run(const std::string& command) {
    int status = 0;
    std::string out = runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// ImageMagick's reading of a file: blue, green, red, alpha bytes, top row first.
inline std::string magickBgra(const std::string& path, int depth = 8) {
    return run("convert '" + path + "' -depth " + std::to_string(depth) + " bgra:-");
}

inline std::array<int, 4> pixel(const Picture& p, int x, int y) {
    const uint8_t* q = p.row(y) + x * 4;
    return {q[0], q[1], q[2], q[3]};
}

// Every pixel's colour (and, when asked, its alpha byte) equals the tool's; stops at the
// first difference. bytesPerSample 2 reads 16-bit output and takes the high bytes.
inline void expectSamePixels(const Picture& p, const std::string& bgra, bool withAlpha,
                             int bytesPerSample = 1, const std::string& what = "") {
    ASSERT_TRUE(p.hasPixels()) << what;
    ASSERT_EQ(bgra.size(), size_t(p.width) * p.height * 4 * bytesPerSample) << what;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const size_t at = (size_t(y) * p.width + x) * 4 * bytesPerSample;
            std::array<int, 4> want;
            for (int c = 0; c < 4; ++c) {
                // 16-bit output of ImageMagick is little-endian: the high byte comes second.
                want[c] = uint8_t(bgra[at + c * bytesPerSample + bytesPerSample - 1]);
            }
            std::array<int, 4> got = pixel(p, x, y);
            if (!withAlpha) got[3] = want[3] = 0;
            ASSERT_EQ(got, want) << what << " at " << x << "," << y;
        }
    }
}

}  // namespace pictest
