#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

#include "common/Format.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Format, Duration) {
    struct Case {
        int decimals;
        double seconds;
        const char* expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 62, "01:02"},
        {1, 3723.26, "01:02:03.3"},
        {0, 59.6, "00:60"},     // the rounded seconds do not carry into the minutes
        {1, -0.04, "00:00.0"},  // too small to show: no sign
        {1, -0.1, "-00:00.1"},
        {0, -61, "-01:01"},
        {0, -0.0, "00:00"},
        {2, 5.5, "00:05.50"},
        {2, 12.345, "00:12.35"},  // 12.345 is stored a little above .345
        {0, 3600, "01:00:00"},
        {0, 36000 + 61, "10:01:01"},
        {0, 400 * 3600.0, "400:00:00"},
        {0, nan, "00:00"},
        {0, std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDuration(c.decimals, c.seconds), c.expected)
            << c.decimals << " " << c.seconds;
    }
}

TEST(Format, ByteSize) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1024, "1024 bytes"},
        {1025, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1024.0 KB"},
        {1048577, "1.0 MB"},
        {1073741824, "1024.0 MB"},
        {1073741825, "1.0 GB"},
        {4294967295u, "4.0 GB"},
        {6ull << 30, "6.0 GB"},  // a long video: past 32 bits
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(formatByteSize(bytes), expected) << bytes;
}

TEST(Format, Padding) {
    EXPECT_EQ(padWithZeros("7", 3), "007");
    EXPECT_EQ(padWithZeros("1234", 3), "1234");
    EXPECT_EQ(padWithZeros("", 2), "00");
    struct Case {
        const char* pad;
        const char* text;
        size_t width;
        const char* expected;
    };
    const Case cases[] = {
        {" ", "ab", 5, "   ab"}, {" ", "abcdef", 5, "abcdef"},
        {"xy", "a", 6, "xyxya"},  // 5 missing / 2 = 2 repeats: one short of the width
        {"xyz", "a", 3, "xyza"},  // 2 missing / 3 = 0, still once: past the width
        {"xy", "abc", 3, "abc"}, {"", "abc", 6, "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(padLeft(c.pad, c.text, c.width), c.expected) << c.pad << "|" << c.text;
    }
}

TEST(Format, LocalTime) {
    {
        // 1234567890 is 2009-02-13 23:31:30 UTC.
        const int64_t time = 1234567890;
        testsupport::ScopedEnv zone("TZ", "UTC0");
        EXPECT_EQ(formatLocalTime("%Y-%m-%d %H:%M:%S", &time), "2009-02-13 23:31:30");
        EXPECT_EQ(formatLocalTime("Zeit ♫ %H Uhr", &time), "Zeit ♫ 23 Uhr");
        setenv("TZ", "CET-1", 1);  // one hour east of UTC; zone still restores the old one
        EXPECT_EQ(formatLocalTime("%Y-%m-%d %H:%M", &time), "2009-02-14 00:31");
        // Now: the current year in this zone.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        EXPECT_EQ(formatLocalTime("%Y"), std::to_string(local.tm_year + 1900));
        EXPECT_EQ(formatLocalTime("", &time), "");
    }
    tzset();
}

TEST(Format, BlendColors) {
    struct Case {
        uint32_t a;
        uint32_t b;
        float factor;
        uint32_t expected;
    };
    const Case cases[] = {
        {0xFF0000, 0x0000FF, 0.5f, 0x7F007F},  // 127.5 truncates to 127
        {0x102030, 0x405060, 1.0f, 0x102030},
        {0x102030, 0x405060, 0.0f, 0x405060},
        {0xFF000000, 0xFF000000, 0.5f, 0},      // the top byte never passes
        {0x000080, 0x0000FF, 2.0f, 0x000001},   // 256 - 255
        {0x0000FF, 0x000000, -1.0f, 0x000001},  // -255, low 8 bits kept
        {0x000001, 0x000000, 0.5f, 0x000000},   // 0.5 truncates toward zero
        {0x000001, 0x000000, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blendColors(c.a, c.b, c.factor), c.expected)
            << std::hex << c.a << " " << c.b << " " << c.factor;
    }
}

TEST(Format, ContrastRatio) {
    EXPECT_NEAR(contrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9);  // either order
    EXPECT_NEAR(contrastRatio(0x336699, 0x336699), 1.0, 1e-9);
    // WCAG's own examples: mid grey on white just misses AA, #767676 just passes it.
    EXPECT_NEAR(contrastRatio(0x808080, 0xFFFFFF), 3.95, 0.01);
    EXPECT_NEAR(contrastRatio(0x767676, 0xFFFFFF), 4.54, 0.01);
}

// Text between two fields that holds no letter or digit shows only between two texts.
TEST(Format, FieldFormatsJoinOnlyFieldsWithText) {
    const std::map<std::string, std::string> fields = {
        {"Artist", "Band"}, {"Title", "Song"}, {"None", ""}, {"Key", "8A"}};
    const FieldLookup lookup = [&](const std::string& name, std::string& value) {
        auto it = fields.find(name);
        if (it == fields.end()) return false;
        value = it->second;
        return true;
    };
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"%[Artist] - %[Title]", "Band - Song"},
        {"%[None] - %[Title]", "Song"},
        {"%[Artist] - %[None]", "Band"},
        {"%[None] - %[None]", ""},
        {"%[None] %[Key], %[Title]", "8A, Song"},
        {"%[None] in %[Title]", " in Song"},       // words are no joint: they stay
        {"[%[None]]", "[]"},                        // nor is the text around the fields
        {"%[Unknown] - %[Title]", "%[Unknown] - Song"},  // an unknown field stays as written
        {"%[Title", "%[Title"},
        {"", ""},
    };
    std::string out = "a longer text that was there before";
    for (const Case& c : cases) {
        fillFieldFormat(out, c.format, lookup);
        EXPECT_EQ(out, c.text) << c.format;
    }
}

TEST(Format, Wrapping) {
    const std::pair<std::pair<int, int>, int> indexes[] = {
        {{-1, 4}, 3}, {{9, 4}, 1}, {{4, 4}, 0},       {{0, 4}, 0}, {{-4, 4}, 0},
        {{-5, 4}, 3}, {{3, 4}, 3}, {{INT_MIN, 3}, 1},  // 2147483648 = 3 x 715827882 + 2
        {{5, 0}, 0},                                   // no count: no division by zero
    };
    for (const auto& [in, expected] : indexes) {
        EXPECT_EQ(wrapIndex(in.first, in.second), expected) << in.first << " " << in.second;
    }
    const std::pair<std::pair<double, double>, double> values[] = {
        {{370, 360}, 10},
        {{-10, 360}, 350},
        {{720, 360}, 0},
        {{0.25, 1}, 0.25},
        {{-2.5, 1}, 0.5},
        {{1e300, 1}, 0},  // huge values end (1e300 is a whole number)
        {{-1e300, 1}, 0},
        {{5, 0}, 0},  // no range: no endless loop
        {{std::numeric_limits<double>::infinity(), 360}, 0},
    };
    for (const auto& [in, expected] : values) {
        EXPECT_DOUBLE_EQ(wrapValue(in.first, in.second), expected) << in.first << " " << in.second;
    }
}

}  // namespace
