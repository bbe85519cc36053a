// The timecode table files: header checks, keys and lookups, short and damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_io/timecode/TableDecoder.h"
#include "audio_io/timecode/TimecodeTable.h"
#include "tests/support/TestSupport.h"

namespace {

// A table file from raw little-endian words (the host is little-endian).
std::string writeFile(const testsupport::TempDir& dir, const std::string& name,
                      const std::vector<int32_t>& header, const std::vector<uint8_t>& body = {}) {
    const std::string path = dir.file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(header.data(), 4, header.size(), f);
    if (!body.empty()) std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    return path;
}

void addWords(std::vector<uint8_t>& body, const std::vector<int32_t>& words) {
    for (int32_t w : words)
        for (int b = 0; b < 4; ++b) body.push_back(static_cast<uint8_t>(uint32_t(w) >> (8 * b)));
}

// Kind 0 records: low key, high key (uint16 each), position.
void addKind0(std::vector<uint8_t>& body, uint16_t low, uint16_t high, int32_t position) {
    body.push_back(low & 0xff);
    body.push_back(low >> 8);
    body.push_back(high & 0xff);
    body.push_back(high >> 8);
    addWords(body, {position});
}

}  // namespace

TEST(TimecodeTable, HeaderMustMatchTheKind) {
    testsupport::TempDir dir("cvn-tables");
    std::vector<uint8_t> body;
    addKind0(body, 1, 0, 100);
    addKind0(body, 2, 0, 200);
    struct Case {
        std::vector<int32_t> header;
        int kind;
        bool loads;
    };
    for (const Case& c : {Case{{123, 456, 0, 2}, 0, true}, Case{{123, 456, 1, 2}, 0, false},
                          Case{{123, 457, 0, 2}, 0, false}, Case{{124, 456, 0, 2}, 0, false},
                          Case{{123, 457, 2, 2}, 2, true}, Case{{123, 456, 2, 2}, 2, false},
                          Case{{123, 457, 2, 2}, 7, true}, Case{{123, 456, 0, 2}, 4, false}}) {
        const std::string path = writeFile(dir, "t.dat", c.header, body);
        EXPECT_EQ(TimecodeTable::read(path, c.kind) != nullptr, c.loads)
            << c.header[1] << " " << c.header[2] << " as " << c.kind;
    }
    EXPECT_EQ(TimecodeTable::read(dir.file("missing.dat"), 0), nullptr);
    EXPECT_EQ(TimecodeTable::read(writeFile(dir, "short.dat", {123, 456}), 0), nullptr);
}

TEST(TimecodeTable, KeysAndLookups) {
    testsupport::TempDir dir("cvn-tables");
    std::vector<uint8_t> body;
    addKind0(body, 0x0005, 0x0000, 10);
    addKind0(body, 0x0001, 0x0002, 20);  // 1 + 65536 x 2
    addKind0(body, 0xffff, 0xffff, 30);
    auto t0 = TimecodeTable::read(writeFile(dir, "fs.dat", {123, 456, 0, 3}, body), 0);
    ASSERT_TRUE(t0);
    EXPECT_EQ(t0->lookup(131073), 20);
    EXPECT_EQ(t0->lookup(5), 10);
    EXPECT_EQ(t0->lookup(4294967295LL), 30);
    EXPECT_EQ(t0->lookup(131074), 0);
    EXPECT_EQ(t0->lookup(0), 0);

    // Kind 1: either key zero is no word; kind 6: only both.
    std::vector<uint8_t> pairs;
    addWords(pairs, {0, 7, 70, 3, 0, 30, 3, 9, 39, 5, 1, 51});
    auto t1 = TimecodeTable::read(writeFile(dir, "vdj.dat", {123, 456, 1, 4}, pairs), 1);
    auto t6 = TimecodeTable::read(writeFile(dir, "ts.dat", {123, 456, 6, 4}, pairs), 6);
    ASSERT_TRUE(t1 && t6);
    EXPECT_EQ(t1->lookup(3, 9), 39);
    EXPECT_EQ(t1->lookup(0, 7), 0);
    EXPECT_EQ(t1->lookup(3, 0), 0);
    EXPECT_EQ(t6->lookup(0, 7), 70);
    EXPECT_EQ(t6->lookup(3, 0), 30);
    EXPECT_EQ(t6->lookup(5, 1), 51);
    EXPECT_EQ(t6->lookup(5, 2), 0);

    // A table of one record answers nothing.
    std::vector<uint8_t> one;
    addWords(one, {42, 4200});
    auto t2 = TimecodeTable::read(writeFile(dir, "ssl.dat", {123, 457, 2, 1}, one), 2);
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->lookup(42), 0);
}

TEST(TimecodeTable, ShortAndDamagedCounts) {
    testsupport::TempDir dir("cvn-tables");
    std::vector<uint8_t> body;
    addWords(body, {10, 1000, 20, 2000, 30, 3000});
    // Five records announced, three present: those match, the missing ones never do (and
    // no zero records follow to mislead the search).
    auto shortTable = TimecodeTable::read(writeFile(dir, "a.dat", {123, 457, 2, 5}, body), 2);
    ASSERT_TRUE(shortTable);
    EXPECT_EQ(shortTable->size(), 3u);
    EXPECT_EQ(shortTable->lookup(10), 1000);
    EXPECT_EQ(shortTable->lookup(30), 3000);
    EXPECT_EQ(shortTable->lookup(40), 0);

    // A negative count is refused; 2^31 - 1 in a small file keeps what is there.
    EXPECT_EQ(TimecodeTable::read(writeFile(dir, "b.dat", {123, 457, 2, -1}, body), 2), nullptr);
    auto huge = TimecodeTable::read(writeFile(dir, "c.dat", {123, 457, 2, INT32_MAX}, body), 2);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), 3u);
    EXPECT_EQ(huge->lookup(20), 2000);
    // 2^31 does not fit the signed count: it reads as negative and is refused too.
    EXPECT_EQ(TimecodeTable::read(writeFile(dir, "e.dat", {123, 457, 2, INT32_MIN}, body), 2),
              nullptr);
    // A trailing partial record is not a record.
    std::vector<uint8_t> ragged = body;
    ragged.push_back(1);
    auto r = TimecodeTable::read(writeFile(dir, "d.dat", {123, 457, 2, 4}, ragged), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 3u);
}

TEST(TimecodeTable, EachKindLoadsOncePerProcess) {
    testsupport::TempDir dir("cvn-tables");
    std::vector<uint8_t> first, second;
    addWords(first, {1, 0, 11, 2, 0, 22});
    addWords(second, {1, 0, 99, 2, 0, 98});
    EXPECT_EQ(timecodeTable(1), nullptr);
    // A wrong header leaves the kind unloaded and is tried again.
    EXPECT_FALSE(loadVirtualDjTable(writeFile(dir, "bad.dat", {123, 456, 6, 2}, first)));
    EXPECT_EQ(timecodeTable(1), nullptr);
    EXPECT_TRUE(loadVirtualDjTable(writeFile(dir, "v1.dat", {123, 456, 1, 2}, first)));
    ASSERT_NE(timecodeTable(1), nullptr);
    const TimecodeTable* loaded = timecodeTable(1);
    // Later loads keep the first table.
    EXPECT_TRUE(loadVirtualDjTable(writeFile(dir, "v2.dat", {123, 456, 1, 2}, second)));
    EXPECT_EQ(timecodeTable(1), loaded);
    EXPECT_EQ(timecodeTable(1)->lookup(1, 0), 0);  // kind 1 needs both keys

    // The Serato vinyl and CD files share one table; a file that cannot be opened is not
    // tried again.
    EXPECT_FALSE(loadSslTable(dir.file("none.dat")));
    std::vector<uint8_t> ssl;
    addWords(ssl, {5, 50, 6, 60});
    EXPECT_FALSE(loadTimecodeTable(7, writeFile(dir, "ssl.dat", {123, 457, 2, 2}, ssl)));
    EXPECT_EQ(timecodeTable(2), nullptr);
}

TEST(TimecodeTable, SeratoAndTraktorWordsMustAgree) {
    // Each word one code bit older than the one before: less than 150 units back.
    EXPECT_EQ(seratoPosition(1000, 851, 702), 1000);
    EXPECT_EQ(seratoPosition(1000, 850, 702), 0);
    EXPECT_EQ(seratoPosition(1000, 900, 750), 0);
    EXPECT_EQ(seratoPosition(1000, 1000, 900), 0);
    EXPECT_EQ(seratoPosition(1000, 900, 0), 0);
    EXPECT_EQ(traktorPosition(5000, 4851), 5000);
    EXPECT_EQ(traktorPosition(5000, 4850), 0);
    EXPECT_EQ(traktorPosition(5000, 5001), 0);
}
