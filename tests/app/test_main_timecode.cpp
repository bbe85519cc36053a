// The main object's timecode seams: switching a deck to timecode control makes the table
// decoder and loads its kind's table from the user data folder's "vinylcontrol" folder.
#include <gtest/gtest.h>

#include <memory>

#include "app/Corvane.h"
#include "audio_io/timecode/TableDecoder.h"
#include "audio_io/timecode/TimecodeTable.h"
#include "platform/secret/MemorySecretStore.h"
#include "tests/fixtures/TimecodeSignal.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;

TEST(MainTimecode, DeckSwitchedToTimecodeGetsTheTableDecoderAndItsTable) {
    testsupport::TempDir dir;
    auto c = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
    c->secretStore = std::make_unique<secret::MemorySecretStore>();
    const timecodesignal::Record record = timecodesignal::Record::coded(6, 2000);
    ASSERT_TRUE(record.writeTable(dir.file("user/Corvane/vinylcontrol/traktorscratch_binary.dat")));

    CorvanePlayer& deck = *c->players[0];
    deck.timecodeKind = 6;
    deck.setupVinylControl(true, 0);
    auto* decoder = dynamic_cast<TableDecoder*>(deck.tableDecoder);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getParameter(kVinylKind, 0), 6);
    // The deck's own control mode reached it.
    EXPECT_EQ(decoder->getMode(), deck.relativeMode ? 1 : 0);
    const TimecodeTable* table = timecodeTable(6);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size(), record.entries.size());
    const timecodesignal::TableEntry& e = record.entries[100];
    EXPECT_EQ(table->lookup(e.first, e.second), e.position);
    deck.setupVinylControl(false, 0);
}
