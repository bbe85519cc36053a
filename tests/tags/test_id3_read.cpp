// Reading ID3v2.2/2.3/2.4 and ID3v1 tags, including hostile input.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"
#include "tags/Id3v2Format.h"

using namespace tagtest;

namespace {

// The fixture keeps no state of its own. What its tests share is the global genreNames, which the
// readers use to turn genre numbers into names, so a test that loads another list has to put the
// standard one back.
class Id3Read : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test, so a
    // changed genre list would carry over into the tests that follow.
    static void SetUpTestSuite() { loadGenreNames(std::string(CVN_SOURCE_DIR) + "/data/support/ID3genre.txt"); }
};

// The leading 0 is the encoding byte for ISO-8859-1. Title and artist together are what a complete
// read needs, so most tests below add this pair to whatever they examine.
const std::string kTitle = frame("TIT2", bytes({0}) + "Title");
const std::string kArtist = frame("TPE1", bytes({0}) + "Artist");

}  // namespace

TEST_F(Id3Read, GenreFileHasTheStandardList) {
    // The size is a fatal check because the lines below index the vector, and a list that failed
    // to load would be read out of range.
    ASSERT_EQ(genreNames.size(), 192u);  // 0..191 with the Winamp extensions
    EXPECT_EQ(genreNames[0], "Blues");
    EXPECT_EQ(genreNames[17], "Rock");
    EXPECT_EQ(genreNames[127], "Drum & Bass");
}

TEST_F(Id3Read, GenreNamesReadAnyLineEnds) {
    testsupport::TempDir dir;
    // A lone \r has to split lines too, and \r\n has to count as one break: an empty entry between
    // two names would shift the later genre numbers.
    for (const char* sep : {"\r\n", "\n", "\r"}) {
        writeFile(dir.file("g.txt"), std::string("Blues") + sep + "Classic Rock" + sep + "Country");
        loadGenreNames(dir.file("g.txt"));
        EXPECT_EQ(genreNames, (std::vector<std::string>{"Blues", "Classic Rock", "Country"}));
    }
    // Restores the standard list for the rest of the suite. The check in the loop is an EXPECT, so
    // this line is still reached after a mismatch.
    loadGenreNames(std::string(CVN_SOURCE_DIR) + "/data/support/ID3genre.txt");
}

TEST_F(Id3Read, TitleAndArtistMakeTheReadComplete) {
    CID3v2Tag tag;
    // The result says whether both title and artist were found, not whether the tag could be
    // parsed.
    EXPECT_TRUE(tag.readId3v2Bytes(id3tag(3, kTitle + kArtist, 0, 100)));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Title");
    EXPECT_EQ(tag.version, 3);
    CID3v2Tag noArtist;
    // A false result here does not mean a refused tag: the title frame that was found stays in the
    // object, which lets a caller fill the gaps from another source.
    EXPECT_FALSE(noArtist.readId3v2Bytes(id3tag(3, kTitle)));
    EXPECT_EQ(noArtist.getFrameCount(), 1);
}

TEST_F(Id3Read, UnsynchronisationIsUndone) {
    // A zero is dropped only directly after an FF, in a single pass: FF 00 FF 00 E0 becomes FF FF
    // E0, and the new FF FF pair is not looked at again.
    EXPECT_EQ(undoUnsynchronisation(bytes({0xFF, 0, 0xFF, 0, 0xE0})), bytes({0xFF, 0xFF, 0xE0}));
    EXPECT_EQ(undoUnsynchronisation(bytes({'a', 0xFF})), bytes({'a', 0xFF}));  // ends in FF

    // v2.3: the whole tag; the tag size counts the shortened body.
    const std::string priv = frame("PRIV", bytes({'o', 0, 0xFF, 0xE0}));
    // The size field inside the PRIV frame still says 4 although five bytes are now stored,
    // because v2.3 frame sizes count the data after unsynchronisation is undone.
    std::string stuffed = kTitle + kArtist + priv;
    stuffed.insert(stuffed.size() - 1, 1, '\0');  // FF 00 E0
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readId3v2Bytes(header(3, 0x80, uint32_t(stuffed.size())) + stuffed));
    EXPECT_EQ(*tag.findFrame("PRIV", true, 0), bytes({'o', 0, 0xFF, 0xE0}));
    // One stuffed zero was removed, hence the minus one. The ten bytes of the tag header are not
    // part of this size.
    EXPECT_EQ(tag.tagSize, stuffed.size() - 1);
}

TEST_F(Id3Read, V24FrameFlagsAreHonoured) {
    // Frame-level unsynchronisation (0x02) with a data-length field (0x01), and a
    // grouping byte (0x40): all undone, the flags that described them cleared.
    const std::string value = bytes({0, 'o', 0, 0xFF, 0xE1, 0xFF});
    // The length field holds 6, the size of value, while eight bytes follow it: one zero is
    // stuffed after the FF before E1 and one after the final FF. The four length bytes have to
    // come off before the value starts.
    const std::string stored =
        synchsafe(uint32_t(value.size())) + bytes({0, 'o', 0, 0xFF, 0, 0xE1, 0xFF, 0});
    // PRIV carries 0x4003, that is 0x4000 with the two format bits 0x02 and 0x01. In TALB the 7 is
    // the grouping byte in front of the encoding byte 3; left in place, it would be taken for the
    // encoding.
    const std::string frames = frame("TIT2", bytes({3}) + "T", 4) +
                               frame("TPE1", bytes({3}) + "A", 4) +
                               frame("PRIV", stored, 4, 0x4003) +
                               frame("TALB", bytes({7}) + bytes({3}) + "Album", 4, 0x0040);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readId3v2Bytes(id3tag(4, frames)));
    ASSERT_NE(tag.findFrame("PRIV", true, 0), nullptr);
    EXPECT_EQ(*tag.findFrame("PRIV", true, 0), value);
    // 0x4003 loses only the bits 0x0003, whose transformations are no longer present in the stored
    // data. Keeping them would make a later reader undo them a second time.
    EXPECT_EQ(tag.getFrameAt(2)->flags, 0x4000);  // tag-alter status stays
    EXPECT_EQ(tag.getFrameText("TALB"), "Album");
    EXPECT_EQ(tag.getFrameAt(3)->flags, 0);
}

TEST_F(Id3Read, V24TagUnsynchronisationIsPerFrame) {
    // The frame size of v2.4 counts the stuffed bytes, so undoing the whole tag first
    // would break every size after it.
    const std::string stuffedBody = bytes({'o', 0, 0xFF, 0, 0xE0});
    const std::string frames = frame("PRIV", stuffedBody, 4) + kTitle.substr(0, 0) +
                               frame("TIT2", bytes({0}) + "T", 4) +
                               frame("TPE1", bytes({0}) + "A", 4);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readId3v2Bytes(id3tag(4, frames, 0x80)));
    EXPECT_EQ(*tag.findFrame("PRIV", true, 0), bytes({'o', 0, 0xFF, 0xE0}));
}

TEST_F(Id3Read, ExtendedHeaderIsSkippedAndOtherFlagsRefused) {
    // The v2.3 size field does not count itself, so 6 stands for ten bytes in total. Unless they
    // are skipped, the leading zeros sit where a frame ID is expected and look like padding.
    const std::string ext = be32(6) + bytes({0, 0, 0, 0, 0, 0});
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readId3v2Bytes(id3tag(3, ext + kTitle + kArtist, 0x40)));
    EXPECT_EQ(tag.getFrameText("TPE1"), "Artist");
    // The experimental flag marks a tag of ordinary frames (mutagen reads it too).
    CID3v2Tag experimental;
    EXPECT_TRUE(experimental.readId3v2Bytes(id3tag(3, kTitle + kArtist, 0x20)));
    // These bits have no meaning in a v2.3 header. The frames behind them are well formed, so the
    // zero frame count shows that the flags alone cause the refusal.
    for (int flags : {0x01, 0x0F}) {
        CID3v2Tag refused;
        EXPECT_FALSE(refused.readId3v2Bytes(id3tag(3, kTitle + kArtist, flags))) << flags;
        EXPECT_EQ(refused.getFrameCount(), 0);
    }
}

TEST_F(Id3Read, GenreNumbersBecomeNames) {
    // Names as mutagen gives them; genre 0 (Blues) and the Winamp extensions (up to 191)
    // were shown as numbers before. Unnamed numbers and 255 (none) stay as written.
    struct Case {
        // The forms covered are a number with or without parentheses, a number followed by its
        // name, and two references in a row, where the first wins: (3)(32) gives genre 3, Dance.
        // Text that names no listed genre keeps its exact spelling, parentheses included, so (200)
        // does not turn into 200.
        std::string stored, read;
    } cases[] = {{"(17)", "Rock"},     {"17", "Rock"},        {"(0)", "Blues"},
                 {"0", "Blues"},       {"(17)Rock", "Rock"},  {"(3)Dance", "Dance"},
                 {"(3)(32)", "Dance"}, {"128", "Club-House"}, {"(130)", "Terror"},
                 {"255", "255"},       {"(200)", "(200)"},    {"(RX)", "(RX)"},
                 {"1999", "1999"}};
    for (const Case& c : cases) {
        CID3v2Tag tag;
        // The result is ignored because a tag holding only a genre has no title or artist and
        // cannot be complete.
        tag.readId3v2Bytes(id3tag(3, frame("TCON", bytes({0}) + c.stored)));
        EXPECT_EQ(tag.getFrameText("TCON"), c.read) << c.stored;
    }
}

TEST_F(Id3Read, TextFramesAreCutAtTheirTerminator) {
    // The explicit lengths are needed because a std::string built from a plain literal ends at its
    // first zero. In the UTF-16 title the bytes 61 00 00 00 hold a zero pair starting inside the
    // letter a; the terminator is the aligned pair after it. TALB starts with N, which is no
    // encoding value, so that byte belongs to the text.
    const std::string frames =
        frame("TIT2", bytes({1, 0xFF, 0xFE, 'a', 0, 0, 0, 'x', 0})) +  // UTF-16, then junk
        frame("TPE1", bytes({0}) + std::string("Art\0junk", 8)) +
        frame("TXXX", bytes({0}) + std::string("desc\0value", 10)) +  // keeps both
        frame("TALB", "NoEncodingByte");
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readId3v2Bytes(id3tag(3, frames)));
    EXPECT_EQ(tag.getFrameText("TIT2"), "a");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Art");
    EXPECT_EQ(tag.getUserText("desc"), "value");
    EXPECT_EQ(tag.getFrameText("TALB"), "NoEncodingByte");
    EXPECT_EQ(tag.getFrameAt(3)->ah, bytes({0}));
}

TEST_F(Id3Read, CommentLayouts) {
    // A COMM body is an encoding byte, a three-letter language, a description with its terminator,
    // then the text. The terminator is one zero in the 8-bit encodings and UTF-8 but two in
    // UTF-16, where description and text each bring their own byte order mark. A zero that ends
    // the text is not part of the comment.
    struct Case {
        const char* why;
        std::string body, ah, text;
    } cases[] = {
        {"8-bit with description", bytes({0}) + "eng" + std::string("Desc\0Text\0", 10),
         bytes({0}) + "eng" + std::string("Desc\0", 5), "Text"},
        {"8-bit without description", bytes({0}) + "eng" + std::string("\0Text", 5),
         bytes({0}) + "eng" + std::string("\0", 1), "Text"},
        {"UTF-16 with marks on both strings",
         bytes({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 't', 0, 0, 0}),
         bytes({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0}), "t"},
        // U+0100 is 00 01 little-endian: 'a' then U+0100 gives the bytes 61 00 00 01, whose
        // zero pair at an odd offset is not a terminator.
        {"UTF-16 terminator found only at even offsets",
         bytes({1, 'e', 'n', 'g', 0xFF, 0xFE, 'a', 0, 0, 1, 0, 0, 0xFF, 0xFE, 't', 0}),
         bytes({1, 'e', 'n', 'g', 0xFF, 0xFE, 'a', 0, 0, 1, 0, 0}), "t"},
        {"UTF-8", bytes({3}) + "deu" + std::string("\0\xC3\xA9t\xC3\xA9", 6),
         bytes({3}) + "deu" + std::string("\0", 1), "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        tag.readId3v2Bytes(id3tag(3, frame("COMM", c.body)));
        // Fatal, because the next line dereferences frame 0.
        ASSERT_EQ(tag.getFrameCount(), 1) << c.why;
        EXPECT_EQ(tag.getFrameAt(0)->ah, c.ah) << c.why;
        EXPECT_EQ(tag.getComment(), c.text) << c.why;
    }
}

TEST_F(Id3Read, Version22FramesMapToTheirV23Ids) {
    // A v2.2 PIC frame names its image format with three letters instead of a MIME type, so
    // converting it means rewriting the start of the body: JPG becomes image/jpeg with a
    // terminator. The picture type 3, the description and the image bytes follow unchanged.
    const std::string frames =
        frame22("TT2", bytes({0}) + "Title") + frame22("TP1", bytes({0}) + "Artist") +
        frame22("PIC", bytes({0}) + "JPG" + bytes({3}) + std::string("cover\0\xFF\xD8\xFF", 9)) +
        frame22("XYZ", "unknown");
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readId3v2Bytes(id3tag(2, frames)));
    EXPECT_EQ(tag.version, 2);
    ASSERT_NE(tag.findFrame("APIC", true, 0), nullptr);
    EXPECT_EQ(*tag.findFrame("APIC", true, 0), bytes({0}) + std::string("image/jpeg\0", 11) +
                                                   bytes({3}) +
                                                   std::string("cover\0\xFF\xD8\xFF", 9));
    EXPECT_NE(tag.findFrame("XYZ ", true, 0), nullptr);  // kept; such a tag is never rewritten
    // An unknown ID gets a space as its fourth character, as XYZ does above. Three zeros must
    // become four zeros instead, or padding in a v2.2 tag would look like a frame.
    EXPECT_EQ(mapId3v22FrameId(std::string(3, '\0')), std::string(4, '\0'));
    EXPECT_EQ(mapId3v22FrameId("TCO"), "TCON");
}

// Hostile input: each is refused, stops at padding, or keeps the frames as mutagen keeps
// them (a frame past the tag's end keeps what the tag has of it).
TEST_F(Id3Read, HostileTagsAreRefusedOrCut) {
    // Here result is true when title and artist were both read, and frames counts what was kept.
    // The two can differ: with a 2 GiB size, TPE1 is kept as a second frame, but the tag has only
    // its encoding byte left, so the artist is empty and the read is incomplete. 0x80000000 is
    // negative as a signed 32-bit value, and 0x7FFFFFFF overflows one as soon as a position is
    // added. High bits in the tag size refuse the tag, while in a v2.4 frame size they do not.
    struct Case {
        const char* why;
        std::string bytes;
        bool result;
        int frames;
    } cases[] = {
        {"truncated header", "ID3\x03", false, 0},
        {"header only", header(3, 0, 0), false, 0},
        {"unknown major version", header(5, 0, 20) + kTitle, false, 0},
        {"synchsafe tag size with high bits",
         "ID3" + bytes({3, 0, 0, 0x80, 0x80, 0x80, 0x80}) + kTitle, false, 0},
        {"frame size past the tag's end",
         id3tag(3, kTitle + kArtist + "TALB" + be32(500) + bytes({0, 0, 0, 'x'})), true, 3},
        {"2 GiB frame size", id3tag(3, kTitle + "TPE1" + be32(0x80000000u) + bytes({0, 0, 0})),
         false, 2},
        {"just under 2 GiB", id3tag(3, kTitle + "TPE1" + be32(0x7FFFFFFFu) + bytes({0, 0, 0})),
         false, 2},
        {"v2.4 frame size with high bits",
         id3tag(4, frame("TIT2", bytes({0, 'T'}), 4) + "TPE1" + bytes({0, 0x80, 0, 2, 0, 0}) +
                       bytes({0, 'A'})),
         true, 2},
        {"declared tag longer than the file", header(3, 0, 100000) + kTitle + kArtist, true, 2},
        {"padding ends the frames", id3tag(3, kTitle + std::string(20, '\0') + kArtist), false, 1},
        {"extended header longer than the tag", id3tag(3, be32(1000) + kTitle, 0x40), false, 0},
        {"unsynchronised data ending in FF", id3tag(3, kTitle + kArtist + bytes({0xFF}), 0x80),
         true, 2},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        EXPECT_EQ(tag.readId3v2Bytes(c.bytes), c.result) << c.why;
        EXPECT_EQ(tag.getFrameCount(), c.frames) << c.why;
    }
}

TEST_F(Id3Read, Id3v1Fields) {
    testsupport::TempDir dir;
    // Builds the 128-byte trailer: 3 + 30 + 30 + 30 + 4 + 28 + 3. The last three bytes are
    // separate parameters because bytes 125 and 126 are either the end of a 30-byte comment or a
    // zero followed by a track number.
    auto v1 = [](const std::string& title, const std::string& comment, int b125, int b126,
                 int genre) {
        std::string t = "TAG";
        auto field = [&](const std::string& s, size_t n) {
            // Appending n zeros before cutting to n gives a field of exactly n bytes for short and
            // long strings alike, which keeps the later offsets fixed.
            t += (s + std::string(n, '\0')).substr(0, n);
        };
        field(title, 30);
        field("Artist", 30);
        field("Album", 30);
        field("1998", 4);
        field(comment, 28);
        t.push_back(static_cast<char>(b125));
        t.push_back(static_cast<char>(b126));
        t.push_back(static_cast<char>(genre));
        return t;
    };
    const std::string audio(4000, '\x55');
    // A zero in byte 125 with a nonzero byte 126 means a track, so 0 and 7 give track 7, while C
    // and D extend the comment to 30 characters. With both zero there is no track, and the title
    // Track 05 supplies it with its leading zero kept.
    struct Case {
        const char* why;
        std::string file;
        bool result;
        std::string title, comment, track, genre;
    } cases[] = {
        {"ID3v1.1: track in byte 126, 28-character comment",
         audio + v1("Song", "abcdefghijklmnopqrstuvwxyzAB", 0, 7, 17), true, "Song",
         "abcdefghijklmnopqrstuvwxyzAB", "7", "Rock"},
        {"ID3v1.0: the comment runs over 30 bytes",
         audio + v1("Song", "abcdefghijklmnopqrstuvwxyzAB", 'C', 'D', 255), true, "Song",
         "abcdefghijklmnopqrstuvwxyzABCD", "", ""},
        {"a title Track 05 gives the track", audio + v1("Track 05", "", 0, 0, 255), true,
         "Track 05", "", "05", ""},
        {"genre beyond the list", audio + v1("Song", "", 0, 0, 120 + 100), true, "Song", "", "",
         ""},
        // Genre 0 and the extensions from 128 on were dropped (read as a signed byte).
        {"genre 0", audio + v1("Song", "", 0, 0, 0), true, "Song", "", "", "Blues"},
        {"genre 130", audio + v1("Song", "", 0, 0, 130), true, "Song", "", "", "Terror"},
        {"genre 191", audio + v1("Song", "", 0, 0, 191), true, "Song", "", "", "Psybient"},
        {"genre 255 is none", audio + v1("Song", "", 0, 0, 255), true, "Song", "", "", ""},
        {"an APE tag at the end", audio + "APETAGEX" + std::string(121, ' '), false, "", "", "",
         ""},
        {"too short", "TAG", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("a.mp3"), c.file);
        // A new object for each case, so that no frame from the previous file can satisfy the
        // checks.
        CID3v2Tag tag;
        EXPECT_EQ(tag.readId3v1(dir.file("a.mp3")), c.result) << c.why;
        EXPECT_EQ(tag.getFrameText("TIT2"), c.title) << c.why;
        EXPECT_EQ(tag.getComment(), c.comment) << c.why;
        EXPECT_EQ(tag.getFrameText("TRCK"), c.track) << c.why;
        EXPECT_EQ(tag.getFrameText("TCON"), c.genre) << c.why;
    }
    // Byte 127 past the named genres: no genre at all.
    writeFile(dir.file("a.mp3"), audio + v1("Song", "", 0, 0, 220));
    CID3v2Tag tag;
    tag.readId3v1(dir.file("a.mp3"));
    // getFrameText gives an empty string for a missing frame as well, so the loop above cannot
    // tell a missing genre from an empty one. This check can.
    EXPECT_EQ(tag.findFrame("TCON", true, 0), nullptr);
}

TEST_F(Id3Read, ReadingNeverMarksTheTagModified) {
    testsupport::TempDir dir;
    // Again 128 bytes: the 64 zeros cover album (30), year (4) and comment (30), and 17 is the
    // genre byte.
    std::string v1 = "TAG" + std::string("Song") + std::string(26, '\0') + "Artist" +
                     std::string(24, '\0') + std::string(64, '\0') + bytes({17});
    writeFile(dir.file("v1.mp3"), std::string(500, '\x55') + v1);
    // This file has no tag, so its frames can only come from the file name, read as artist and
    // title around the dash.
    writeFile(dir.file("Someone - Something.mp3"), std::string(500, '\x55'));
    writeFile(dir.file("partial.mp3"),
              id3tag(3, kTitle) + std::string(500, '\x55') + v1);  // TPE1 from ID3v1
    for (const char* name : {"v1.mp3", "Someone - Something.mp3", "partial.mp3"}) {
        CID3v2Tag tag;
        EXPECT_TRUE(tag.readFromFile(dir.file(name)));
        // Frames taken from ID3v1 or the file name must not count as edits, or merely reading a
        // file would make it look as if it had changes to save.
        EXPECT_FALSE(tag.modified) << name;
        EXPECT_GT(tag.getFrameCount(), 0) << name;
        EXPECT_GT(tag.modificationTime, 0) << name;
    }
    CID3v2Tag partial;
    partial.readFromFile(dir.file("partial.mp3"));
    // Both tags hold a title, Title in ID3v2 and Song in ID3v1. The ID3v2 one stays, and ID3v1
    // supplies only the missing artist.
    EXPECT_EQ(partial.getFrameText("TIT2"), "Title");
    EXPECT_EQ(partial.getFrameText("TPE1"), "Artist");
    // Index 1 asks for a second TIT2, which would exist if the ID3v1 title had been added beside
    // the first.
    EXPECT_EQ(partial.findFrame("TIT2", true, 1), nullptr);
}
