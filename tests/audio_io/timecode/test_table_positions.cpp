// Absolute positions from the generated records of every kind, forwards and backwards, and
// the rules that keep a wrong word from moving the deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "audio_io/timecode/TableDecoder.h"
#include "audio_io/timecode/TimecodeTable.h"
#include "tests/fixtures/TimecodeSignal.h"
#include "tests/support/TestSupport.h"

using timecodesignal::Player;
using timecodesignal::Record;

namespace {

constexpr double kRate = 44100;

double leadOffsetMs(int kind) {
    return kind == 0 ? 20000 : (kind == 2 || kind == 6) ? 3900 : 0;
}

struct Outcome {
    int firstPosition = -1;  // frames until the first accepted position
    int checked = 0;
    int outside = 0;  // checks further off than one code word
    int positions = 0;
};

// Plays one second of the record from peak 100000 at `speed` and compares the decoded
// position with the generator's every 50 frames once a position was accepted.
Outcome follow(const Record& rec, double speed, const TimecodeTable* table) {
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, rec.kind);
    d.setParameter(kVinylLeadIn, 0);
    d.setTable(table);
    Player p(rec, kRate, 100000);
    Outcome o;
    int frames = 0;
    const double word = timecodesignal::peaksPerWord(rec.kind) * timecodesignal::msPerPeak(rec.kind);
    p.play(speed, int(kRate), [&](float l, float r) {
        d.processSample(l, r);
        ++frames;
        if (d.hasNewPosition()) {
            ++o.positions;
            if (o.firstPosition < 0) o.firstPosition = frames;
        }
        if (o.firstPosition >= 0 && frames % 50 == 0) {
            const double want = rec.positionMs(p.theta) - leadOffsetMs(rec.kind);
            ++o.checked;
            if (std::fabs(d.getPositionMs() - want) > word) ++o.outside;
        }
    });
    return o;
}

std::unique_ptr<TimecodeTable> tableOf(const Record& rec, const testsupport::TempDir& dir) {
    const std::string path = dir.file("table.dat");
    if (!rec.writeTable(path)) return nullptr;
    return TimecodeTable::read(path, rec.kind);
}

}  // namespace

TEST(TablePositions, EveryKindTracksTheRecordBothWays) {
    testsupport::TempDir dir("cvn-tcpos");
    for (int kind : {0, 1, 2, 4, 6}) {
        const Record rec = Record::coded(kind, 200000);
        std::unique_ptr<TimecodeTable> table;
        if (kind != 4) {
            table = tableOf(rec, dir);
            ASSERT_TRUE(table) << kind;
        }
        for (double speed : {1.0, -1.0, 0.7, -1.3}) {
            const Outcome o = follow(rec, speed, table.get());
            if (kind == 1 && speed < 0) {
                // Its words are read forwards only.
                EXPECT_EQ(o.positions, 0);
                continue;
            }
            // A position within 100 ms, and every position after it within one code word.
            EXPECT_GT(o.firstPosition, 0) << kind << " at " << speed;
            EXPECT_LT(o.firstPosition, int(kRate / 10)) << kind << " at " << speed;
            EXPECT_GT(o.checked, 700) << kind << " at " << speed;
            EXPECT_EQ(o.outside, 0) << kind << " at " << speed;
        }
    }
}

TEST(TablePositions, ProcessTableServesEveryDecoderOfTheKind) {
    testsupport::TempDir dir("cvn-tcpos");
    const Record rec = Record::coded(0, 200000);
    ASSERT_TRUE(rec.writeTable(dir.file("finalscratch_binary.dat")));
    ASSERT_TRUE(loadFinalScratchTable(dir.file("finalscratch_binary.dat")));
    const Outcome o = follow(rec, 1.0, nullptr);
    EXPECT_GT(o.positions, 100);
    EXPECT_EQ(o.outside, 0);
    // Without a table for its kind a decoder follows the speed only.
    Record other = Record::coded(6, 200000);
    EXPECT_EQ(follow(other, 1.0, nullptr).positions, 0);
}

TEST(TablePositions, FlippedDataFlagFailsTheParity) {
    // Every odd frame of the system's own record with one of its left data flags inverted:
    // only the even frames give positions, and the deck keeps counting cycles between them.
    Record rec = Record::coded(4, 200000);
    for (int f = 1; 16 * f + 17 <= int(rec.left.size()); f += 2) rec.writeFrame4(f, f, 4 + f % 12);
    for (double speed : {1.0, -1.0}) {
        TableDecoder d(kRate);
        d.setParameter(kVinylKind, 4);
        d.setParameter(kVinylLeadIn, 0);
        Player p(rec, kRate, 100000);
        int positions = 0, oddFrames = 0;
        p.play(speed, int(kRate), [&](float l, float r) {
            d.processSample(l, r);
            if (d.hasNewPosition()) {
                ++positions;
                const long frame = std::lround(d.getPosition() * 2.6 / 16);
                if (frame % 2 != 0) ++oddFrames;
            }
        });
        EXPECT_GT(positions, 70) << speed;  // of the 81 even frames a second
        EXPECT_EQ(oddFrames, 0) << speed;
        EXPECT_NEAR(d.getPositionMs(), rec.positionMs(p.theta), 16 / 2.6) << speed;
    }
}

TEST(TablePositions, PositionsMustMoveWithTheRecord) {
    struct Case {
        int direction;
        int32_t previous;
        int32_t next;
        bool accepted;
    };
    for (const Case& c : {Case{1, 100000, 103999, true}, Case{1, 100000, 104000, false},
                          Case{1, 100000, 100000, false}, Case{1, 100000, 99000, false},
                          Case{-1, 100000, 96001, true}, Case{-1, 100000, 96000, false},
                          Case{-1, 100000, 100001, false}}) {
        TableDecoder d(kRate);
        d.setParameter(kVinylKind, 0);
        d.setDirection(c.direction);
        d.acceptDecoded(1, 1, 100, c.previous);  // the first word only sets the previous
        EXPECT_FALSE(d.hasNewPosition());
        d.acceptDecoded(2, 2, 100, c.next);
        EXPECT_EQ(d.hasNewPosition(), c.accepted) << c.previous << " -> " << c.next;
        EXPECT_EQ(d.getParameter(kVinylDecodes, 0), 2);
        // The same pair again is not counted as a decode.
        d.acceptDecoded(2, 2, 100, c.next);
        EXPECT_EQ(d.getParameter(kVinylDecodes, 0), 2);
    }
    // Kind 2 takes any change.
    TableDecoder s(kRate);
    s.setParameter(kVinylKind, 2);
    s.acceptDecoded(1, 1, 100, 500000);
    s.acceptDecoded(2, 2, 100, 10);
    EXPECT_TRUE(s.hasNewPosition());
    EXPECT_EQ(s.getPosition(), 10.0 / 48);
}

TEST(TablePositions, SecondSideOfTheRecordIsVotedIn) {
    testsupport::TempDir dir("cvn-tcpos");
    Record rec = Record::coded(6, 200000);
    for (auto& e : rec.entries) e.position += TableDecoder::kSecondSide;
    auto table = tableOf(rec, dir);
    ASSERT_TRUE(table);
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, 6);
    d.setParameter(kVinylLeadIn, 0);
    d.setTable(table.get());
    EXPECT_EQ(d.getTimecodeLength(), 948000);
    Player p(rec, kRate, 100000);
    p.play(1.0, int(kRate / 2), [&](float l, float r) { d.processSample(l, r); });
    EXPECT_EQ(d.getSideVote(), 10);
    EXPECT_EQ(d.getTimecodeLength(), 948000);
    // Positions of the second side read as lying 57600000 units lower, also where they are
    // compared with the record's length: the needle is not beyond the end.
    EXPECT_NEAR(d.getPositionMs(), rec.positionMs(p.theta) - 3900, 16);
    EXPECT_NEAR(d.getPosition(), rec.positionMs(p.theta), 40);  // the last word's anchor
    EXPECT_EQ(d.getParameter(kVinylBeyondEnd, 0), 0);

    auto firstSide = tableOf(Record::coded(6, 200000), dir);
    ASSERT_TRUE(firstSide);
    TableDecoder first(kRate);
    first.setParameter(kVinylKind, 6);
    first.setTable(firstSide.get());
    Player q(Record::coded(6, 200000), kRate, 100000);
    q.play(1.0, int(kRate / 2), [&](float l, float r) { first.processSample(l, r); });
    EXPECT_EQ(first.getSideVote(), -10);
    EXPECT_EQ(first.getTimecodeLength(), 703200);
}

TEST(TablePositions, NeedleBeyondTheEndOfTheRecord) {
    // The system's own record runs to 999999 ms; a needle past it reads id 5 = 1 while the
    // signal lasts, and 0 once ten cycles pass without a peak.
    const Record rec = Record::coded(4, 2700000);
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, 4);
    Player p(rec, kRate, 2650000);  // 1019231 ms
    p.play(1.0, int(kRate / 10), [&](float l, float r) { d.processSample(l, r); });
    ASSERT_GT(d.getPosition(), d.getTimecodeLength());
    EXPECT_EQ(d.getParameter(kVinylBeyondEnd, 0), 1);
    for (int i = 0; i < 200; ++i) d.processSample(0, 0);
    EXPECT_EQ(d.getParameter(kVinylBeyondEnd, 0), 0);

    TableDecoder inside(kRate);
    inside.setParameter(kVinylKind, 4);
    Player q(rec, kRate, 100000);
    q.play(1.0, int(kRate / 10), [&](float l, float r) { inside.processSample(l, r); });
    EXPECT_EQ(inside.getParameter(kVinylBeyondEnd, 0), 0);
}
