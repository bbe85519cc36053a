// The tag cache text: round trips, escaping, and the form written before escaping.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using tagtest::bytes;

// The picture starts with each byte value from 0 to 255 and goes on with the cache text's own
// closing tags, zero-byte mark, entity and omission mark. If one of these went through unescaped,
// the value would be cut short or changed when read back.
TEST(TagCacheText, RoundTripKeepsEveryByte) {
    CID3v2Tag tag;
    tag.path = "/music/Tom & Jerry <live>.mp3";
    tag.creationTime = -5;
    tag.modificationTime = 1700000000;
    // This is above 2147483647, the largest signed 32-bit value, so a size that passed through an
    // int would come back wrong.
    tag.fileSize = 4000000000u;
    std::string picture;
    for (int i = 0; i < 256; ++i) picture.push_back(static_cast<char>(i));
    picture += "</data></frame>///0///&amp;<omitted>";
    tag.addFrame(new CID3Frame("APIC", picture));
    tag.addFrame(new CID3Frame("TIT2", "a</data>b & <c>", bytes({0})));
    tag.addFrame(new CID3Frame("COMM", "x", std::string("\0eng\0", 5)));
    tag.addFrame(new CID3Frame("X", "one character id"));

    CID3v2Tag back;
    back.fromCacheText(tag.toCacheText());
    EXPECT_EQ(back.path, tag.path);
    EXPECT_EQ(back.creationTime, -5);
    EXPECT_EQ(back.modificationTime, 1700000000);
    EXPECT_EQ(back.fileSize, 4000000000u);
    // Later lines index into the frames, so a wrong count has to stop the test here.
    ASSERT_EQ(back.getFrameCount(), 3);  // the one-character id is not stored
    EXPECT_EQ(back.getFrameAt(0)->data, picture);
    EXPECT_EQ(back.getFrameAt(1)->data, "a</data>b & <c>");
    EXPECT_EQ(back.getFrameAt(2)->ah, std::string("\0eng\0", 5));
    EXPECT_FALSE(back.incomplete);  // "<omitted>" inside a value is only text
    EXPECT_FALSE(back.modified);
}

TEST(TagCacheText, OldFormIsStillRead) {
    // The names differ in case, even between the opening TAG and the closing tag, and there is no
    // creation date, so that field must come out as 0.
    const std::string old =
        "<TAG><FILE>/m/a.mp3</FILE><modifieddate>12</modifieddate><filesize>99</filesize>"
        "<frame><id>TIT2</id><data>A&amp;B</data><ah>///0///</ah></frame>"
        "<frame><id>PRIV</id><data>own///0///x</data><ah></ah></frame></tag>";
    CID3v2Tag tag;
    tag.fromCacheText(old);
    EXPECT_EQ(tag.path, "/m/a.mp3");
    EXPECT_EQ(tag.creationTime, 0);
    EXPECT_EQ(tag.modificationTime, 12);
    EXPECT_EQ(tag.fileSize, 99u);
    ASSERT_EQ(tag.getFrameCount(), 2);
    EXPECT_EQ(tag.getFrameAt(0)->data, "A&amp;B");  // nothing was escaped then
    EXPECT_EQ(tag.getFrameAt(0)->ah, bytes({0}));
    EXPECT_EQ(tag.getFrameAt(1)->data, std::string("own\0x", 5));
    EXPECT_FALSE(tag.incomplete);

    CID3v2Tag omitted;
    // Unlike the escaped text in the round trip, this bare marker stands for data that was left
    // out.
    omitted.fromCacheText(
        "<tag><file>f</file><frame><id>APIC</id><data><OMITTED></data><ah></ah>"
        "</frame></tag>");
    EXPECT_TRUE(omitted.incomplete);

    CID3v2Tag empty;
    empty.fromCacheText("<tag><file>f</file></tag>");
    EXPECT_EQ(empty.getFrameCount(), 0);
}
