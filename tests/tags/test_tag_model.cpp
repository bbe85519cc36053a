// The tag model: frame lookup, the central setter, text decoding, reference counts,
// bitrate.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using tagtest::bytes;

namespace {

// Puts a frame in with exactly these bytes, past the conversions of setFrameText and without
// marking the tag as modified. The tests never delete the frame; the returned pointer is for use
// while the tag still holds it.
CID3Frame* add(CID3v2Tag& tag, const std::string& id, const std::string& data,
               const std::string& ah) {
    auto* f = new CID3Frame(id, data, ah);
    tag.addFrame(f);
    return f;
}

}  // namespace

// The index counts from 0 among frames of the same id, not by position in the tag: "Two" is the
// third frame but TPE1 number 1. An index of -1 finds a frame as well. A miss gives a null
// pointer, so check before dereferencing; getFrameText gives "" instead.
TEST(TagModel, FindFrameCountsPerIdAndMatchesWholeIds) {
    CID3v2Tag tag;
    add(tag, "TIT2", "Song", bytes({0}));
    add(tag, "TPE1", "One", bytes({0}));
    add(tag, "TPE1", "Two", bytes({0}));
    EXPECT_EQ(tag.findFrame("TIT2", false, 1), nullptr);
    ASSERT_NE(tag.findFrame("TIT2", false, -1), nullptr);
    EXPECT_EQ(*tag.findFrame("TIT2", false, -1), "Song");
    EXPECT_EQ(*tag.findFrame("TPE1", true, 1), "Two");
    EXPECT_EQ(tag.findFrame("TIT", false, 0), nullptr);  // never a prefix match
    EXPECT_EQ(tag.findFrame("", false, 0), nullptr);
    EXPECT_EQ(tag.getFrameText("TALB"), "");
}

TEST(TagModel, GetTextDecodesEachEncoding) {
    // The first byte of ah selects the decoding. In the big-endian row 04 14 is U+0414, which is
    // D0 94 in UTF-8; keeping just the low bytes would lose it. Texts with a zero byte inside need
    // the explicit length, or the string would end there.
    struct Case {
        const char* why;
        std::string ah, data, text;
    } cases[] = {
        {"Windows-1252: 0x80 is the euro sign, 0xE9 e acute", bytes({0}), "\x80 caf\xE9",
         "\xE2\x82\xAC caf\xC3\xA9"},
        {"UTF-16 little-endian with mark", bytes({1}), bytes({0xFF, 0xFE, 'a', 0, 'b', 0}), "ab"},
        {"UTF-16 big-endian with mark is decoded, not cut to its low bytes", bytes({1}),
         bytes({0xFE, 0xFF, 0x00, 'a', 0x04, 0x14}), "a\xD0\x94"},
        {"UTF-16 without mark, many zero bytes at odd offsets: little-endian", bytes({1}),
         bytes({'a', 0, 'b', 0}), "ab"},
        {"bytes that are not UTF-16 come back unchanged", bytes({1}), "ABCD", "ABCD"},
        {"encoding 2: big-endian without mark, as ID3v2.4 defines it", bytes({2}),
         bytes({0, 'h', 0, 'i'}), "hi"},
        {"UTF-8 as it is", bytes({3}), "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"each string of a UTF-16 list has its own mark", bytes({1}),
         bytes({0xFF, 0xFE, 'd', 0, 0, 0, 0xFE, 0xFF, 0, 'v'}), std::string("d\0v", 3)},
    };
    for (const Case& c : cases) {
        CID3Frame f("TIT2", c.data, c.ah);
        EXPECT_EQ(f.getText(), c.text) << c.why;
    }
    // The body alternates zero and other bytes like big-endian UTF-16, yet a picture frame is not
    // decoded: its bytes come back as they are.
    CID3Frame pic("APIC", bytes({0, 'x', 0, 1}), "");
    EXPECT_EQ(pic.getText(), pic.data);
}

TEST(TagModel, SetFrameTextKeepsTheFramesEncoding) {
    CID3v2Tag tag;
    add(tag, "TIT2", bytes({0xFF, 0xFE, 'o', 0}), bytes({1}));
    add(tag, "TPE1", "old", bytes({0}));
    add(tag, "TALB", "old", bytes({0}));
    // The 3 describes the text passed in, not how it is stored: the frame already has encoding 1,
    // so "abc" is converted to little-endian UTF-16 with a mark.
    tag.setFrameText("TIT2", "abc", 3, 0);
    EXPECT_EQ(*tag.findFrame("TIT2", true, 0), bytes({0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0}));
    EXPECT_EQ(tag.getFrameAt(0)->encoding(), 1);
    EXPECT_TRUE(tag.modified);

    // UTF-8 given to an 8-bit frame is stored in Windows-1252 ...
    tag.setFrameText("TPE1", "caf\xC3\xA9 \xE2\x82\xAC", 3, 0);
    EXPECT_EQ(*tag.findFrame("TPE1", true, 0), "caf\xE9 \x80");
    // ... unless the code page cannot hold it: then the frame becomes UTF-16, never '?'.
    tag.setFrameText("TALB", "\xD0\x94\xE6\x97\xA5", 3, 0);
    // TALB was added third, so it is frame 2. U+0414 and U+65E5 have no place in Windows-1252,
    // which forces the change of encoding.
    EXPECT_EQ(tag.getFrameAt(2)->encoding(), 1);
    EXPECT_EQ(tag.getFrameText("TALB"), "\xD0\x94\xE6\x97\xA5");

    // Two strings (a description and a value or URL): each UTF-16 string has its own mark
    // and terminator, and a URL stays 8-bit text.
    const std::string mark = bytes({0xFF, 0xFE}), nul = bytes({0, 0});
    add(tag, "TXXX", mark + bytes({'a', 0}) + nul + mark + bytes({'b', 0}), bytes({1}));
    add(tag, "WXXX", mark + bytes({'a', 0}) + nul + "http://b", bytes({1}));
    // The caller parts the two strings with a single zero byte, whatever the frame's encoding; the
    // setter turns it into the two-byte UTF-16 terminator. The last string gets no terminator.
    tag.setFrameText("TXXX", std::string("m\0v", 3), 3, 0);
    EXPECT_EQ(*tag.findFrame("TXXX", true, 0),
              mark + bytes({'m', 0}) + nul + mark + bytes({'v', 0}));
    tag.setFrameText("WXXX", std::string("s\0http://c", 10), 3, 0);
    EXPECT_EQ(*tag.findFrame("WXXX", true, 0), mark + bytes({'s', 0}) + nul + "http://c");
}

TEST(TagModel, SetFrameTextModifiedOnlyOnRealChange) {
    CID3v2Tag tag;
    add(tag, "TIT2", "Same", bytes({0}));
    tag.setFrameText("TIT2", "Same", 0, 0);
    EXPECT_FALSE(tag.modified);
    // Empty text means removal, so it must not create an empty TPE1 frame either.
    tag.setFrameText("TPE1", "", 0, 0);  // nothing to remove
    EXPECT_FALSE(tag.modified);
    EXPECT_EQ(tag.getFrameCount(), 1);
}

TEST(TagModel, SetFrameTextRemovesOnlyTheNthFrame) {
    CID3v2Tag tag;
    add(tag, "TXXX", std::string("a\0x", 3), bytes({0}));
    add(tag, "TXXX", std::string("b\0y", 3), bytes({0}));
    // Index 1 is the second TXXX. The frame left over must be "a", which shows that the removal
    // did not start from the first match.
    tag.setFrameText("TXXX", "", 0, 1);
    ASSERT_EQ(tag.getFrameCount(), 1);
    EXPECT_EQ(tag.getFrameAt(0)->data, std::string("a\0x", 3));
    EXPECT_TRUE(tag.modified);
}

TEST(TagModel, NewFramesGetTheirHeadBytes) {
    CID3v2Tag tag;
    // A new text frame has no encoding to keep, so it takes the caller's, here 3.
    tag.setFrameText("TIT2", "t", 3, 0);
    tag.setFrameText("COMM", "c", 0, 0);
    for (const char* id : {"APIC", "POPM", "ETCO", "RGAD", "PRIV"}) tag.setFrameText(id, "x", 0, 0);
    EXPECT_EQ(tag.getFrameAt(0)->ah, bytes({3}));
    // Encoding 0, the language "eng" and the terminator of an empty description make five bytes.
    EXPECT_EQ(tag.getFrameAt(1)->ah, std::string("\0eng\0", 5));
    // Frames 2 to 6 are the five ids of the loop above. Their bodies have layouts of their own, so
    // an encoding byte put in front would not belong there.
    for (int i = 2; i < 7; ++i) {
        EXPECT_TRUE(tag.getFrameAt(i)->ah.empty()) << tag.getFrameAt(i)->id;
        EXPECT_EQ(tag.getFrameAt(i)->data, "x");
    }
}

TEST(TagModel, SettingAnExistingCommentDropsLanguageAndDescription) {
    CID3v2Tag tag;
    add(tag, "COMM", "old", std::string("\0deuDesc\0", 9));
    // Both the frame and the call use encoding 0, yet the comment ends up as UTF-16, unlike TPE1
    // above, which stays 8-bit. A newly made COMM keeps encoding 0.
    tag.setFrameText("COMM", "new", 0, 0);
    // The empty description is a UTF-16 string too: its mark, then its terminator.
    EXPECT_EQ(tag.getFrameAt(0)->ah, bytes({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0}));
    EXPECT_EQ(tag.getFrameAt(0)->data, bytes({0xFF, 0xFE, 'n', 0, 'e', 0, 'w', 0}));
}

TEST(TagModel, ChangingABodyClearsItsStorageFlags) {
    CID3v2Tag tag;
    CID3Frame* f = add(tag, "TIT2", "a", bytes({0}));
    // The two low bits describe how the old body was stored. Left set on the new plain body, they
    // would make a reader undo an unsynchronisation that was not applied and expect a length field
    // that is not there.
    f->flags = 0x4003;  // read-only status kept, unsynchronised + data length dropped
    tag.setFrameText("TIT2", "b", 0, 0);
    // The frame is changed in place, so the pointer from add is still valid after the set.
    EXPECT_EQ(f->flags, 0x4000);
}

TEST(TagModel, ReferenceCountDeletesOnLastRelease) {
    // The count covers all live tags of the process, so the test compares with its starting value
    // rather than with 0.
    const int before = CID3v2Tag::getLiveTagCount();
    auto* tag = new CID3v2Tag();
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), before + 1);
    // A new tag starts with one reference, held by its creator. addRef and release return the
    // count after the call; once release returns 0 the tag is gone and the pointer must not be
    // used.
    EXPECT_EQ(tag->addRef(), 2);
    EXPECT_EQ(tag->release(), 1);
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), before + 1);
    EXPECT_EQ(tag->release(), 0);
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), before);
}

TEST(TagModel, BitrateFromLengthAndFileSize) {
    CID3v2Tag tag;
    EXPECT_EQ(tag.getBitrate(), 0);
    // Without a length there is nothing to divide by: the result is 0 and is not recorded as
    // known, so a TLEN set later still counts.
    EXPECT_FALSE(tag.bitrateKnown);  // tried again next time
    tag.setFrameText("TLEN", "240000", 0, 0);
    tag.fileSize = 9000000;
    tag.tagSize = 40000;
    // (9 000 000 - 40 000) bytes over 240 s, in kbit/s.
    EXPECT_NEAR(tag.getBitrate(), 8960000.0 * 8 / 240 / 1000, 1e-3);
    EXPECT_TRUE(tag.bitrateKnown);
}

TEST(TagModel, ClearKeepsFileFacts) {
    CID3v2Tag tag;
    tag.path = "/music/a.mp3";
    tag.fileSize = 5;
    tag.modificationTime = 7;
    tag.setFrameText("TIT2", "x", 0, 0);
    tag.clear();
    EXPECT_EQ(tag.getFrameCount(), 0);
    EXPECT_FALSE(tag.modified);
    // The modification time is reset, unlike the path and size, which stay with the tag.
    EXPECT_EQ(tag.modificationTime, 0);
    EXPECT_EQ(tag.path, "/music/a.mp3");
    EXPECT_EQ(tag.fileSize, 5u);
}
