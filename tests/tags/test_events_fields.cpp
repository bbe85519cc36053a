// Timing events (cue points, loops, beats), other programs' markers, and the single-value
// accessors.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;

namespace {

// Five bytes: the type, then the time in milliseconds, big-endian. Events have this fixed width,
// so a body can be walked in steps of five.
std::string event(int type, uint32_t ms) {
    return bytes({type}) + be32(ms);
}

// A missing frame and an empty one both give an empty string here.
std::string etco(const CID3v2Tag& tag) {
    const std::string* d = tag.findFrame("ETCO", true, 0);
    return d ? *d : std::string();
}

// A 12-byte header, made of the four-character id, the body size and the number of child chunks,
// both little-endian, then the body. Children are nested by passing finished chunks as the body
// and giving their count.
std::string chunk(const std::string& id, const std::string& body, uint32_t children = 0) {
    return id + le32(uint32_t(body.size())) + le32(children) + body;
}

}  // namespace

TEST(TagEvents, CuePointsAreKeptInTimeOrder) {
    CID3v2Tag tag;
    for (uint32_t ms : {5000u, 1000u, 3000u}) tag.addEvent(ms, kTagEventCuePoint);
    // The format byte 2 (milliseconds) and three events of five bytes, sorted although they were
    // added out of order: 0x03E8 is 1000, 0x0BB8 is 3000 and 0x1388 is 5000.
    EXPECT_EQ(etco(tag), bytes({0x02, 0xE0, 0, 0, 0x03, 0xE8, 0xE0, 0, 0, 0x0B, 0xB8, 0xE0, 0, 0,
                                0x13, 0x88}));
    EXPECT_TRUE(tag.getFrameAt(0)->ah.empty());
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1000);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 2), 5000);
    // An index past the last event of a type gives -1, as does a type with no events at all.
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 3), -1);
    EXPECT_EQ(tag.getEventTime(kTagEventUserBeat, 0), -1);
}

TEST(TagEvents, SameTimeKeepsOrderAndDuplicatesChangeNothing) {
    CID3v2Tag tag;
    tag.addEvent(2000, kTagEventLoopStart);
    tag.addEvent(2000, kTagEventCuePoint);
    // The later addition goes behind the one with the same time, even though its type number is
    // lower, so types play no part in the sorting.
    EXPECT_EQ(etco(tag), bytes({2}) + event(0xE1, 2000) + event(0xE0, 2000));
    // Cleared so that the check below sees the effect of the next call alone.
    tag.modified = false;
    tag.addEvent(2000, kTagEventCuePoint);
    EXPECT_FALSE(tag.modified);
    tag.addEvent(1000, kTagEventLoopStart);
    tag.addEvent(9000, kTagEventLoopEnd);
    tag.addEvent(3000, kTagEventLoopEnd);
    // The index counts within one type and in time order: loop starts are at 1000 and 2000, loop
    // ends at 3000 and 9000.
    EXPECT_EQ(tag.getEventTime(kTagEventLoopStart, 1), 2000);
    EXPECT_EQ(tag.getEventTime(kTagEventLoopEnd, 1), 9000);
}

TEST(TagEvents, RemoveTakesTheFirstExactMatch) {
    CID3v2Tag tag;
    tag.addEvent(1000, kTagEventCuePoint);
    tag.modified = false;
    tag.removeEvent(1000, kTagEventUserBeat);  // other type: nothing
    EXPECT_FALSE(tag.modified);
    tag.removeEvent(1000, kTagEventCuePoint);
    EXPECT_TRUE(tag.modified);
    EXPECT_EQ(etco(tag), bytes({2}));  // the format byte stays

    CID3v2Tag older;  // written without the format byte: events stay aligned
    // The first time stamp contains a 0xE0 byte of its own, the same value as a cue point's type.
    // Taking the first byte for a format byte would shift the steps of five by one and read times
    // as types. Removal also writes the body back with the format byte 2 in front.
    older.addFrame(new CID3Frame("ETCO", event(0xE0, 0x00E00000) + event(0xE0, 9000)));
    older.removeEvent(9000, kTagEventCuePoint);
    EXPECT_EQ(etco(older), bytes({2}) + event(0xE0, 0x00E00000));
}

TEST(TagEvents, OddBodies) {
    struct Case {
        const char* why;
        std::string before, afterAdd;
        double firstCue;
    } cases[] = {
        {"MPEG-frame stamps are never changed and read as none", bytes({1}) + event(0xE0, 5),
         bytes({1}) + event(0xE0, 5), -1},
        {"the older form without format byte", event(0xE0, 500) + event(0xE0, 9000),
         bytes({2}) + event(0xE0, 500) + event(0xE0, 700) + event(0xE0, 9000), 500},
        {"a broken tail is replaced when the event belongs at the end",
         bytes({2}) + event(0xE0, 100) + bytes({0xE0, 0}), bytes({2}) + event(0xE0, 700), 100},
        {"a body of 2 to 5 bytes is replaced", bytes({2, 0xE0, 0}), bytes({2}) + event(0xE0, 700),
         -1},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        // Reading and adding use separate tags, so firstCue is checked against the body exactly as
        // stored.
        tag.addFrame(new CID3Frame("ETCO", c.before));
        EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), c.firstCue) << c.why;
        CID3v2Tag adding;
        adding.addFrame(new CID3Frame("ETCO", c.before));
        adding.addEvent(700, kTagEventCuePoint);
        EXPECT_EQ(etco(adding), c.afterAdd) << c.why;
    }
}

TEST(TagMarkers, PrivChunkTreeIsWalkedSafely) {
    const std::string cue = chunk("PEUC", "cuepoints");
    const std::string tree =
        chunk("DMRT", chunk("ABCD", "skipped body") + chunk("INFO", cue, 1), 2);
    CID3v2Tag tag;
    // The other owner's frame has a PEUC chunk too, so if it were kept and searched, "wrong" could
    // come back.
    tag.addFrame(new CID3Frame("PRIV", std::string("OTHER\0", 6) + chunk("PEUC", "wrong")));
    tag.setPrivData(tree);  // sets the first PRIV frame: the other owner goes
    EXPECT_EQ(tag.findPrivChunk("PEUC"), "cuepoints");
    EXPECT_EQ(tag.findPrivChunk("ABCD"), "skipped body");
    EXPECT_EQ(tag.findPrivChunk("NONE"), "");

    // Sizes that point past the frame end the walk, never read past it.
    CID3v2Tag hostile;
    hostile.addFrame(new CID3Frame(
        "PRIV", std::string("TRAKTOR4\0", 9) + "DMRT" + le32(0xFFFFFFF0u) + le32(1) + "PEUC"));
    EXPECT_EQ(hostile.findPrivChunk("PEUC"), "");
}

TEST(TagMarkers, GeobByDescription) {
    CID3v2Tag tag;
    // After the encoding byte come the MIME type, an empty file name, the description and the
    // object, the first three each ended by a zero. The lower-case search below finds the
    // description, so its case doesn't matter.
    tag.addFrame(new CID3Frame("GEOB", bytes({0}) + std::string("application/octet-stream\0", 25) +
                                           std::string("\0Serato Markers_\0", 17) + "OBJ1"));
    // Encoding 1: two-byte terminators at even offsets of each string. The file name "a"
    // followed by U+0100 has a zero pair at an odd offset that is no terminator.
    tag.addFrame(new CID3Frame(
        "GEOB", bytes({1}) + std::string("x/y\0", 4) +
                    bytes({0xFF, 0xFE, 'a', 0, 0, 1, 0, 0, 0xFF, 0xFE, 'W', 0, 'i', 0, 0, 0}) +
                    "OBJ2"));
    EXPECT_EQ(tag.findGeobData("serato markers_"), "OBJ1");
    EXPECT_EQ(tag.findGeobData("Wi"), "OBJ2");
    EXPECT_EQ(tag.findGeobData("missing"), "");
}

TEST(TagFields, Bpm) {
    struct Case {
        std::string stored;
        double bpm;
    } cases[] = {{"128.50", 128.5}, {"1285", 128.5}, {"50000", 500}, {"0", 0}, {"12800", 128}};
    for (const Case& c : cases) {
        CID3v2Tag tag;
        tag.setFrameText("TBPM", c.stored, 0, 0);
        EXPECT_DOUBLE_EQ(tag.getBpm(), c.bpm) << c.stored;
    }
    CID3v2Tag tag;
    EXPECT_EQ(tag.getBpm(), 0);
    // The text has two decimals and is rounded, not cut, which would give 127.99.
    tag.setBpm(127.999);
    EXPECT_EQ(tag.getFrameText("TBPM"), "128.00");
}

TEST(TagFields, Year) {
    struct Case {
        const char *tyer, *tdrc;
        int year;
    } cases[] = {{"98", nullptr, 1998},
                 {"05", nullptr, 2005},
                 {"2011", nullptr, 2011},
                 {nullptr, "2009-05-01", 2009},
                 {"", "2009", 2009},
                 {"00", nullptr, 2000},
                 {nullptr, nullptr, 0},
                 // A blank year some taggers write, and text that is no number: no year
                 // (these showed as 2000 in the lists, the info panel and the deck).
                 {"0000", nullptr, 0},
                 {"x", nullptr, 0},
                 {nullptr, "0000-00-00", 0},
                 {"unknown", "2009", 0}};
    for (const Case& c : cases) {
        CID3v2Tag tag;
        // A null pointer leaves the frame out altogether, while "" adds one with no text; the
        // table needs both.
        if (c.tyer) tag.addFrame(new CID3Frame("TYER", c.tyer, bytes({0})));
        if (c.tdrc) tag.addFrame(new CID3Frame("TDRC", c.tdrc, bytes({3})));
        EXPECT_EQ(tag.getYear(), c.year) << (c.tyer ? c.tyer : "-") << (c.tdrc ? c.tdrc : "-");
    }
    CID3v2Tag tag;
    tag.addFrame(new CID3Frame("TYER", "98", bytes({0})));
    // With true the text comes back as stored, with false as the full year, or empty when there is
    // none.
    EXPECT_EQ(tag.getYearText(true), "98");
    EXPECT_EQ(tag.getYearText(false), "1998");
    CID3v2Tag blank;
    blank.addFrame(new CID3Frame("TYER", "0000", bytes({0})));
    EXPECT_EQ(blank.getYearText(false), "");
}

TEST(TagFields, Rating) {
    CID3v2Tag tag;
    // The body is a zero-ended owner text, the rating byte and a four-byte play counter. Setting a
    // rating changes that one byte, here clamped from 300 to 255, and the counter must stay at 7.
    tag.addFrame(new CID3Frame("POPM", std::string("Corvane\0", 8) + bytes({200, 0, 0, 0, 7})));
    EXPECT_EQ(tag.getRating(), 200);
    EXPECT_EQ(tag.getRatingStars(), 4);
    tag.setRating(300);
    EXPECT_EQ(*tag.findFrame("POPM", true, 0),
              std::string("Corvane\0", 8) + bytes({255, 0, 0, 0, 7}));
    struct Stars {
        int rating, stars;
    } stars[] = {{0, 0}, {1, 1}, {51, 1}, {52, 2}, {204, 4}, {205, 5}, {255, 5}};
    // Stars are the rating divided by 51, rounded up: 51 is still one star, 52 is two, 204 is four
    // and 205 is five.
    for (const Stars& s : stars) {
        CID3v2Tag t;
        t.setRating(s.rating);
        EXPECT_EQ(t.getRatingStars(), s.stars) << s.rating;
    }
    CID3v2Tag fresh;
    fresh.setRating(-5);
    EXPECT_EQ(*fresh.findFrame("POPM", true, 0),
              std::string("Corvane\0", 8) + bytes({0, 0, 0, 0, 0}));
}

// iTunes keeps its loudness, gapless and encoder figures in COMM frames with a
// description; the comment is the frame without one.
TEST(TagFields, CommentChoice) {
    const std::string norm = " 0000021C 00000209 00001B8A 00001A2C 00011F06";
    auto itunes = [&](CID3v2Tag& tag) {
        // For COMM, ah holds what comes before the text: encoding, language and the zero-ended
        // description, here 1 + 3 + 8 + 1 = 13 bytes.
        tag.addFrame(new CID3Frame("COMM", norm, std::string("\0engiTunNORM\0", 13)));
        tag.addFrame(new CID3Frame("COMM", "0", std::string("\0engiTunPGAP\0", 13)));
        // UTF-16 with marks, as later iTunes versions write the description.
        tag.addFrame(
            new CID3Frame("COMM", bytes({0xFF, 0xFE, '0', 0}),
                          bytes({1,   'e', 'n', 'g', 0xFF, 0xFE, 'i', 0, 'T', 0, 'u', 0,
                                 'n', 0,   'S', 0,   'M',  0,    'P', 0, 'B', 0, 0,   0})));
    };
    {
        CID3v2Tag tag;
        itunes(tag);
        // Three COMM frames exist, yet none counts as the comment, so the edit below has to add a
        // fourth instead of overwriting one.
        EXPECT_EQ(tag.getComment(), "");
        tag.setComment("mine");
        ASSERT_EQ(tag.getFrameCount(), 4);
        EXPECT_EQ(tag.getFrameAt(0)->data, norm);  // iTunes' own frames untouched
        EXPECT_EQ(tag.getFrameAt(1)->data, "0");
        EXPECT_EQ(tag.getFrameAt(2)->getText(), "0");
        EXPECT_EQ(tag.getComment(), "mine");
        tag.setComment("again");  // the same frame, not a second comment
        EXPECT_EQ(tag.getFrameCount(), 4);
        EXPECT_EQ(tag.getFrameAt(3)->getText(), "again");
        // An empty text removes the comment's frame rather than leaving a blank one.
        tag.setComment("");
        EXPECT_EQ(tag.getFrameCount(), 3);
        EXPECT_EQ(tag.getComment(), "");
    }
    {
        // iTunes' comment of the user's own comes after its figures.
        CID3v2Tag tag;
        itunes(tag);
        // A blank comment ahead of the real one is passed over in reading and in writing: the edit
        // lands in frame 4 and frame 3 stays empty.
        tag.addFrame(new CID3Frame("COMM", "", std::string("\0eng\0", 5)));
        tag.addFrame(new CID3Frame("COMM", "from iTunes", std::string("\0eng\0", 5)));
        EXPECT_EQ(tag.getComment(), "from iTunes");
        tag.setComment("mine");
        ASSERT_EQ(tag.getFrameCount(), 5);
        EXPECT_EQ(tag.getFrameAt(3)->data, "");
        EXPECT_EQ(tag.getFrameAt(4)->getText(), "mine");
        EXPECT_EQ(tag.getFrameAt(0)->data, norm);
    }
    {
        // A tagger's described comment is shown while there is no other; an edit adds ours.
        CID3v2Tag tag;
        tag.addFrame(new CID3Frame("COMM", "their note", std::string("\0engdesc\0", 9)));
        EXPECT_EQ(tag.getComment(), "their note");
        tag.setComment("mine");
        EXPECT_EQ(tag.getFrameAt(0)->data, "their note");
        EXPECT_EQ(tag.getComment(), "mine");
    }

    CID3v2Tag fresh;
    fresh.setComment("first");
    // The literal is split because the "e" of "eng" would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(fresh.getFrameAt(0)->ah, std::string("\x04"
                                                   "eng\0",
                                                   5));
    fresh.setComment("second");
    EXPECT_EQ(fresh.getFrameAt(0)->encoding(), 1);
    EXPECT_EQ(fresh.getComment(), "second");
    EXPECT_EQ(fresh.getFrameCount(), 1);
}

TEST(TagFields, UserTexts) {
    CID3v2Tag tag;
    tag.setUserText("Color", "red");
    // The description, a zero and the value share the data: 5 + 1 + 3 = 9 bytes.
    EXPECT_EQ(tag.getFrameAt(0)->data, std::string("Color\0red", 9));
    EXPECT_EQ(tag.getUserText("color"), "");  // descriptions compare exactly
    tag.setUserText("Color", "caf\xC3\xA9");
    // Encoding 3 is UTF-8. Read as Windows-1252, the two bytes of the accented letter would turn
    // into two characters.
    EXPECT_EQ(tag.getFrameAt(0)->encoding(), 3);  // not mistaken for Windows-1252
    EXPECT_EQ(tag.getUserText("Color"), "caf\xC3\xA9");
    tag.setUserText("Color", "");
    EXPECT_EQ(tag.getFrameCount(), 0);

    // UTF-16 frames as other taggers write them (a mark on each string), and the older
    // form without a zero separator.
    tag.addFrame(
        new CID3Frame("TXXX", bytes({0xFF, 0xFE, 'k', 0, 0, 0, 0xFF, 0xFE, 'v', 0}), bytes({1})));
    // The X stands where the separator would be, so reading drops the one character after the
    // description and returns "value".
    tag.addFrame(new CID3Frame("TXXX", "OldFormXvalue", bytes({0})));
    EXPECT_EQ(tag.getUserText("k"), "v");
    EXPECT_EQ(tag.getUserText("OldForm"), "value");
    tag.setUserText("k", "w");
    EXPECT_EQ(tag.getUserText("k"), "w");
}

TEST(TagFields, ReplayGain) {
    CID3v2Tag tag;
    // Arguments go in as peak, track, album but come out below as track, album, peak; mixing them
    // up still compiles, as all are floats.
    tag.setReplayGain(0.9f, -6.5f, 0.0f);
    const std::string* d = tag.findFrame("RGAD", true, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->size(), 8u);
    // 0.9f is 0x3F666666, stored little-endian; track 0x2E41, album 0x4400 big-endian.
    EXPECT_EQ(*d, bytes({0x66, 0x66, 0x66, 0x3F, 0x2E, 0x41, 0x44, 0x00}));
    float track, album, peak;
    tag.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -6.5f);
    EXPECT_FLOAT_EQ(album, 0);
    EXPECT_FLOAT_EQ(peak, 0.9f);

    // Nine bits end at 511 tenths, or 51.1 dB, which is why a gain of 60 can't be stored as it is.
    tag.setReplayGain(1, -30, 60);  // 300 tenths needs bit 8; 60 dB is clamped to 51
    tag.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -30);
    EXPECT_FLOAT_EQ(album, 51);

    CID3v2Tag other;
    // With the binary frame ignored, the values come from the user texts, where the " dB" after
    // the number must not disturb reading.
    other.addFrame(new CID3Frame("RGAD", std::string(7, '\x11')));  // wrong size: ignored
    other.setUserText("replaygain_track_gain", "-7.25 dB");
    other.setUserText("replaygain_track_peak", "0.98");
    other.setUserText("replaygain_album_gain", "-8 dB");
    other.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -7.25f);
    EXPECT_FLOAT_EQ(album, -8);
    EXPECT_FLOAT_EQ(peak, 0.98f);
}
