#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/AlignedMemory.h"
#include "common/ByteOrder.h"
#include "common/CallbackSort.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ByteOrder, ReadWriteAndSwapRoundTrip) {
    // Expected values written out by hand; the second row has high bits set so that a
    // sign extension through char or int shows.
    const struct {
        uint8_t bytes[8];
        uint16_t be16, le16;
        uint32_t be32, le32;
        uint64_t le64;
    } cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         0x0102,
         0x0201,
         0x01020304,
         0x04030201,
         0x0807060504030201},
        {{0xFF, 0x80, 0x7F, 0x00, 0x01, 0xFE, 0x10, 0xEF},
         0xFF80,
         0x80FF,
         0xFF807F00,
         0x007F80FF,
         0xEF10FE01007F80FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readBe16(c.bytes), c.be16);
        EXPECT_EQ(readLe16(c.bytes), c.le16);
        EXPECT_EQ(readBe32(c.bytes), c.be32);
        EXPECT_EQ(readLe32(c.bytes), c.le32);
        EXPECT_EQ(readLe64(c.bytes), c.le64);

        // Each write fills exactly its own width with the bytes it was read from.
        uint8_t out[10];
        auto check = [&](int width, const char* name) {
            EXPECT_EQ(std::memcmp(out, c.bytes, size_t(width)), 0) << name;
            EXPECT_EQ(out[width], 0xAA) << name << " wrote past its width";
        };
        std::memset(out, 0xAA, sizeof out);
        writeBe16(out, c.be16);
        check(2, "writeBe16");
        std::memset(out, 0xAA, sizeof out);
        writeLe16(out, c.le16);
        check(2, "writeLe16");
        std::memset(out, 0xAA, sizeof out);
        writeBe32(out, c.be32);
        check(4, "writeBe32");
        std::memset(out, 0xAA, sizeof out);
        writeLe32(out, c.le32);
        check(4, "writeLe32");
        std::memset(out, 0xAA, sizeof out);
        writeLe64(out, c.le64);
        check(8, "writeLe64");

        uint8_t swapped[4];
        std::memcpy(swapped, c.bytes, 4);
        EXPECT_EQ(swapBytes32(swapped), swapped);
        EXPECT_EQ(readLe32(swapped), c.be32);
        swapBytes16(swapped);
        EXPECT_EQ(swapped[0], c.bytes[2]);
        EXPECT_EQ(swapped[1], c.bytes[3]);
        EXPECT_EQ(swapped[2], c.bytes[1]);
        EXPECT_EQ(swapped[3], c.bytes[0]);
    }
}

// The sample rate field of the COMM chunk in an AIFF written by sox.
bool readAiffRate(const fs::path& file, uint8_t rate[10]) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | uint8_t(bytes[at + k]);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "FORM") != 0 || bytes.compare(8, 4, "AIFF") != 0) {
        return false;
    }
    // Chunks: 4-byte id, 4-byte big-endian size, data padded to an even length.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const size_t size = be32(at + 4);
        // COMM: channels (2), frames (4), bits (2), then the 10-byte rate.
        if (bytes.compare(at, 4, "COMM") == 0 && size >= 18 && at + 8 + 18 <= bytes.size()) {
            std::memcpy(rate, bytes.data() + at + 16, 10);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

TEST(ByteOrder, ExtendedFloatAgreesWithSoxAiff) {
    testsupport::TempDir dir("cvn-byteorder");
    ASSERT_FALSE(dir.path().empty());
    const struct {
        const char* rate;
        uint32_t value;
        bool exact;  // an integer rate, so our own encoding must match sox's bytes
    } cases[] = {
        {"8000", 8000, true},       {"22050", 22050, true}, {"44100", 44100, true},
        {"48000", 48000, true},     {"96000", 96000, true}, {"192000", 192000, true},
        {"11025.5", 11026, false},  // a half rounds up
        {"11025.25", 11025, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const fs::path file = dir.file(std::string(c.rate) + ".aiff");
        const std::string command =
            "sox -n -r " + std::string(c.rate) + " -c 2 -b 16 '" + file.string() + "' trim 0 0.01";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        uint8_t soxRate[10];
        ASSERT_TRUE(readAiffRate(file, soxRate));
        EXPECT_EQ(extendedToUint(soxRate), c.value);
        if (!c.exact) continue;
        uint8_t ours[10];
        std::memset(ours, 0xAA, sizeof ours);
        uintToExtended(c.value, ours);
        ours[0] = 0x40;
        EXPECT_EQ(std::memcmp(ours, soxRate, 10), 0);
    }
}

TEST(ByteOrder, ExtendedFloatLimits) {
    // value = mantissa * 2^(exponent - 16383 - 63), exponent = 0x40 << 8 | byte 1.
    const struct {
        uint8_t bytes[10];
        uint32_t value;
        const char* why;
    } cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44}, 44100, "44100"},
        {{0x40, 0x0E, 0xBB, 0x80}, 48000, "48000"},
        {{0x40, 0x00, 0x80}, 2, "the smallest, 2"},
        {{0x40, 0x00, 0xA0}, 3, "2.5 rounds half up"},
        {{0x40, 0x00, 0x90}, 2, "2.25 rounds down"},
        {{0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, "the largest exponent read"},
        {{0x40, 0x1F, 0x80}, 0, "2^32 does not fit"},
        {{0x3F, 0xFF, 0x80}, 0, "1.0: its exponent byte reads as out of range"},
    };
    for (const auto& c : cases) EXPECT_EQ(extendedToUint(c.bytes), c.value) << c.why;

    const struct {
        uint32_t value;
        uint8_t bytes[10];
    } encodings[] = {
        {2, {0x40, 0x00, 0x80}},
        {3, {0x40, 0x00, 0xC0}},
        {4, {0x40, 0x01, 0x80}},
        {0xFFFFFFFF, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& e : encodings) {
        uint8_t out[10];
        std::memset(out, 0xAA, sizeof out);
        uintToExtended(e.value, out);
        out[0] = 0x40;
        EXPECT_EQ(std::memcmp(out, e.bytes, 10), 0) << e.value;
        EXPECT_EQ(extendedToUint(out), e.value) << e.value;
    }
}

// A sequence of ints seen by the sort only through the callbacks; it records every index
// the sort touches and every swap.
struct SortSubject {
    std::vector<int> values;
    int low = 0, high = -1;  // the range the sort may touch
    int outOfRange = 0;
    int swaps = 0;
    int distantSwaps = 0;  // swaps of elements that are not neighbours
    int (*order)(int, int) = [](int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); };

    void note(int index) {
        if (index < low || index > high) ++outOfRange;
    }
    static void* get(void* context, int index) {
        auto* s = static_cast<SortSubject*>(context);
        s->note(index);
        if (index < 0 || index >= int(s->values.size())) return nullptr;
        return &s->values[size_t(index)];
    }
    static void swap(void* context, int a, int b) {
        auto* s = static_cast<SortSubject*>(context);
        s->note(a);
        s->note(b);
        ++s->swaps;
        if (std::abs(a - b) != 1) ++s->distantSwaps;
        if (a < 0 || b < 0 || a >= int(s->values.size()) || b >= int(s->values.size())) return;
        std::swap(s->values[size_t(a)], s->values[size_t(b)]);
    }
    static int compare(void* context, void* a, void* b) {
        auto* s = static_cast<SortSubject*>(context);
        if (a == nullptr || b == nullptr) return 0;
        return s->order(*static_cast<int*>(a), *static_cast<int*>(b));
    }
    void sort(int first, unsigned count) {
        low = first;
        high = first + int(count) - 1;
        sortWithCallbacks(this, get, first, count, swap, compare);
    }
};

TEST(CallbackSort, MatchesStdSort) {
    std::mt19937 random(7);
    const unsigned sizes[] = {0, 1, 2, 31, 32, 33, 100, 1000};
    const char* kinds[] = {"random", "few distinct", "all equal", "sorted", "reverse sorted"};
    for (const unsigned size : sizes) {
        for (int kind = 0; kind < int(std::size(kinds)); ++kind) {
            SCOPED_TRACE(std::to_string(size) + " " + kinds[kind]);
            SortSubject s;
            for (unsigned k = 0; k < size; ++k) {
                const int v = kind == 0   ? int(random() % 100000)
                              : kind == 1 ? int(random() % 3)
                              : kind == 2 ? 5
                              : kind == 3 ? int(k)
                                          : int(size - k);
                s.values.push_back(v);
            }
            std::vector<int> expected = s.values;
            std::sort(expected.begin(), expected.end());
            s.sort(0, size);
            EXPECT_EQ(s.values, expected);
            EXPECT_EQ(s.outOfRange, 0);
            if (size <= 1) {
                EXPECT_EQ(s.swaps, 0);
            }
            // Below 32 elements only the insertion sort runs, which swaps neighbours only.
            if (size < 32) {
                EXPECT_EQ(s.distantSwaps, 0);
            }
        }
    }
}

// A library list sorted by a column that is mostly empty: equal keys must not make the
// sort quadratic (20,000 equal rows would take 2*10^8 comparisons and freeze the view).
TEST(CallbackSort, EqualKeysStayNearLinearithmic) {
    static long comparisons = 0;
    comparisons = 0;
    SortSubject s;
    s.values.assign(20000, 0);
    for (size_t k = 0; k < s.values.size(); k += 50) s.values[k] = int(k);  // a few filled
    s.order = [](int a, int b) {
        ++comparisons;
        return a < b ? -1 : (a > b ? 1 : 0);
    };
    std::vector<int> expected = s.values;
    std::sort(expected.begin(), expected.end());
    s.sort(0, unsigned(s.values.size()));
    EXPECT_EQ(s.values, expected);
    // n log2 n is about 286,000; allow a generous constant.
    EXPECT_LT(comparisons, 2000000);
}

TEST(CallbackSort, SortsOnlyTheGivenRange) {
    const struct {
        int first;
        unsigned count;
    } ranges[] = {{20, 50}, {5, 10}, {99, 1}, {0, 100}, {37, 0}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.first) + " +" + std::to_string(r.count));
        SortSubject s;
        for (int k = 0; k < 100; ++k) s.values.push_back((k * 37) % 101);
        std::vector<int> expected = s.values;
        std::sort(expected.begin() + r.first, expected.begin() + r.first + int(r.count));
        s.sort(r.first, r.count);
        EXPECT_EQ(s.values, expected);
        EXPECT_EQ(s.outOfRange, 0);
    }
}

// A comparer that breaks the rules (calls an element smaller than itself, answers the same
// whatever it is given, or answers differently when asked again) must not make the sort leave its
// range or run for ever.
TEST(CallbackSort, InconsistentComparerStaysInRange) {
    const struct {
        const char* name;
        int (*order)(int, int);
        bool stillSorts;
    } comparers[] = {
        {"less or equal", [](int a, int b) { return a <= b ? -1 : 1; }, true},
        {"always before", [](int, int) { return -1; }, false},
        {"never before", [](int, int) { return 1; }, false},
        {"before and not before in turn",
         [](int, int) {
             static unsigned calls = 0;
             return ++calls % 2 ? -1 : 1;
         },
         false},
    };
    for (const auto& c : comparers) {
        for (const unsigned size : {2u, 31u, 40u, 1000u}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
            SortSubject s;
            s.order = c.order;
            for (unsigned k = 0; k < size + 20; ++k) s.values.push_back(int((k * 7919) % 13));
            const std::vector<int> before = s.values;
            s.sort(10, size);
            EXPECT_EQ(s.outOfRange, 0);
            EXPECT_TRUE(std::is_permutation(s.values.begin(), s.values.end(), before.begin()));
            EXPECT_TRUE(std::equal(s.values.begin(), s.values.begin() + 10, before.begin()));
            EXPECT_TRUE(std::equal(s.values.end() - 10, s.values.end(), before.end() - 10));
            if (c.stillSorts) {
                EXPECT_TRUE(std::is_sorted(s.values.begin() + 10, s.values.end() - 10));
            }
        }
    }
}

TEST(AlignedMemory, BlocksAreAlignedAndUsable) {
    for (const size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17),
                              size_t(1000), size_t(44100 * 2 * sizeof(float) + 3)}) {
        void* p = allocAligned16(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        std::memset(p, 0x5A, size);  // the sanitizer reports a block shorter than asked
        freeAligned16(p);
    }
    freeAligned16(nullptr);
}

// A track's buffer: small ones as any aligned block, large ones on large-page boundaries
// (where the system's large pages can back them); every byte asked for is usable.
TEST(AlignedMemory, TrackBuffersAreAlignedAndUsable) {
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    for (const size_t size : {size_t(1000), kLargePage - 2, kLargePage, 3 * kLargePage + 6}) {
        void* p = allocTrackBuffer(size);
        ASSERT_NE(p, nullptr) << size;
        const uintptr_t alignment = size >= kLargePage ? kLargePage : 16;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size;
        std::memset(p, 0x5A, size);
        freeAligned16(p);
    }
}

}  // namespace
