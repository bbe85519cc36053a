// The mapping between Vorbis comment lists and the tag model, on lists built in memory.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "common/Codecs.h"
#include "tags/ID3v2Tag.h"
#include "tags/VorbisComments.h"

using namespace tagtest;

namespace {

VorbisCommentList listOf(std::initializer_list<const char*> entries) {
    VorbisCommentList list;
    list.vendor = "vendor";
    for (const char* e : entries) list.entries.emplace_back(e);
    return list;
}

bool hasEntry(const VorbisCommentList& list, const std::string& entry) {
    for (const auto& e : list.entries) {
        if (e == entry) return true;
    }
    return false;
}

std::string flacPicture(uint32_t type, const std::string& mime, const std::string& desc,
                        uint32_t dataLength, const std::string& data) {
    return be32(type) + be32(uint32_t(mime.size())) + mime + be32(uint32_t(desc.size())) + desc +
           std::string(16, '\0') + be32(dataLength) + data;
}

}  // namespace

TEST(VorbisComments, LookupIgnoresCaseButNotBlanksAndTakesTheFirst) {
    CID3v2Tag tag;
    readVorbisComments(listOf({"title=Song", "TITLE=Second", "ARTIST =x", "ALBUM=", "version=V"}),
                       tag, true);
    EXPECT_EQ(tag.getFrameText("TIT2"), "Song");
    EXPECT_EQ(tag.findFrame("TPE1", false, 0), nullptr);  // a blank before "=" is another name
    EXPECT_EQ(tag.findFrame("TALB", false, 0), nullptr);  // an empty value sets nothing
    EXPECT_EQ(tag.getFrameText("TIT3"), "V");

    VorbisCommentList list = listOf({"TITLE=A", "TITLE=B"});
    setVorbisComment(list, "title", "C");
    EXPECT_EQ(list.entries, (std::vector<std::string>{"title=C", "TITLE=B"}));
}

TEST(VorbisComments, ReadsEventsRatingReplayGainAndLength) {
    CID3v2Tag tag;
    readVorbisComments(
        listOf({"CUEPOINT0=1500", "CUEPOINT1=2000.7", "CUEPOINT3=9000", "LOOPSTARTPOINT0=1000",
                "USERBEAT0=250", "RATING=99", "REPLAYGAIN_TRACK_GAIN=-7.03 dB",
                "REPLAYGAIN_TRACK_PEAK=0.5", "LENGTH=0", "COLOR=#ff0000"}),
        tag, true);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1500);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 1), 2000);  // the integer part
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 2), -1);    // the gap ends the list
    EXPECT_EQ(tag.getEventTime(kTagEventLoopStart, 0), 1000);
    EXPECT_EQ(tag.getEventTime(kTagEventLoopEnd, 0), 0);  // a missing end reads 0
    EXPECT_EQ(tag.getEventTime(kTagEventUserBeat, 0), 250);
    EXPECT_EQ(tag.getRating(), 255);
    EXPECT_EQ(tag.findFrame("TLEN", false, 0), nullptr);  // "0" is no length
    EXPECT_EQ(tag.getUserText("Color"), "#ff0000");
    float track, album, peak;
    tag.getReplayGain(track, album, peak);
    EXPECT_NEAR(track, -7.0f, 0.05f);  // RGAD keeps tenths of a dB
    EXPECT_FLOAT_EQ(peak, 0.5f);

    CID3v2Tag flac;
    readVorbisComments(listOf({"LENGTH=5000"}), flac, false);
    EXPECT_EQ(flac.findFrame("TLEN", false, 0), nullptr);  // FLAC takes it from STREAMINFO
}

TEST(VorbisComments, WritesRatingAndReplayGainAsOtherTaggersDo) {
    CID3v2Tag tag;
    tag.setRating(128);
    tag.setReplayGain(0.5f, -7.0f, 0.0f);
    VorbisCommentList list;
    writeVorbisComments(tag, list);
    EXPECT_TRUE(hasEntry(list, "RATING=49"));  // 128 * 99 / 255 = 49.7
    EXPECT_TRUE(hasEntry(list, "REPLAYGAIN_TRACK_GAIN=-7.00 dB"));
    EXPECT_TRUE(hasEntry(list, "REPLAYGAIN_TRACK_PEAK=0.50000000"));
    EXPECT_EQ(getVorbisComment(list, "REPLAYGAIN_ALBUM_GAIN"), "");  // 0 is not written
}

TEST(VorbisComments, PictureFromMetadataBlockPicture) {
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    struct Case {
        std::string structure;
        std::string expectData;  // empty: no picture
    } cases[] = {
        {flacPicture(3, "image/png", "d", uint32_t(png.size()), png), png},
        // A data length past the end takes the bytes that are there.
        {flacPicture(3, "image/png", "d", 1000, png), png},
        // A MIME type running past the end: no picture, the rest still read.
        {be32(3) + be32(5000) + "image/png", ""},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        VorbisCommentList list;
        list.entries = {"METADATA_BLOCK_PICTURE=" + encodeBase64(c.structure), "TITLE=T"};
        readVorbisComments(list, tag, true);
        EXPECT_EQ(tag.getFrameText("TIT2"), "T");
        const std::string* apic = tag.findFrame("APIC", true, 0);
        if (c.expectData.empty()) {
            EXPECT_EQ(apic, nullptr);
        } else {
            ASSERT_NE(apic, nullptr);
            EXPECT_EQ(*apic, std::string("\x03image/png\0\x03"
                                         "d\0",
                                         14) +
                                 c.expectData);
        }
    }
}

// Deleted cue points, loops and beats, and cleared fields, must not come back from the
// entries the file still holds.
TEST(VorbisComments, WritingRemovesWhatTheTagNoLongerHas) {
    VorbisCommentList list =
        listOf({"TITLE=Old", "title=Older", "ARTIST=Keep", "CUEPOINT0=1", "CUEPOINT1=2",
                "CUEPOINT2=3", "cuepoint3=4", "CUEPOINT03=other", "USERBEAT0=5",
                "LOOPSTARTPOINT0=10", "LOOPENDPOINT0=20", "LOOPSTARTPOINT1=30", "LOOPENDPOINT1=40",
                "RATING=50", "COLOR=red", "REPLAYGAIN_TRACK_GAIN=-3 dB",
                "REPLAYGAIN_TRACK_PEAK=0.9", "REPLAYGAIN_ALBUM_PEAK=0.8", "ENCODER=x"});
    CID3v2Tag tag;
    readVorbisComments(list, tag, true);
    tag.setFrameText("TIT2", "", kEncodingUtf8, 0);
    tag.removeEvent(3, kTagEventCuePoint);
    tag.removeEvent(4, kTagEventCuePoint);
    tag.removeEvent(5, kTagEventUserBeat);
    tag.removeEvent(30, kTagEventLoopStart);
    tag.removeEvent(40, kTagEventLoopEnd);
    tag.setRating(0);
    tag.setUserText("Color", "");
    while (tag.findFrame("RGAD", true, 0)) tag.setFrameText("RGAD", "", 0, 0);
    writeVorbisComments(tag, list);
    EXPECT_EQ(list.entries, (std::vector<std::string>{"ARTIST=Keep", "CUEPOINT0=1", "CUEPOINT1=2",
                                                      "CUEPOINT03=other", "LOOPSTARTPOINT0=10",
                                                      "LOOPENDPOINT0=20",
                                                      "REPLAYGAIN_ALBUM_PEAK=0.8", "ENCODER=x"}));
    EXPECT_EQ(list.vendor, "vendor");
}

// Taggers that follow the ID3 name write the key as INITIALKEY; it was not read. A changed
// key goes under each name the list uses, so no stale copy is left to read.
TEST(VorbisComments, InitialKeyIsTheKey) {
    struct Case {
        const char* why;
        VorbisCommentList list;
        std::string read;
        std::vector<std::string> written;  // after the key becomes Fm
    } cases[] = {
        {"INITIALKEY alone", listOf({"INITIALKEY=Am"}), "Am", {"INITIALKEY=Fm"}},
        {"KEY wins over INITIALKEY",
         listOf({"initialkey=Am", "KEY=Cm"}),
         "Cm",
         {"INITIALKEY=Fm", "KEY=Fm"}},
        {"KEY alone", listOf({"KEY=Cm"}), "Cm", {"KEY=Fm"}},
        {"no key yet", listOf({"TITLE=x"}), "", {"TITLE=x", "KEY=Fm"}},
    };
    for (Case& c : cases) {
        CID3v2Tag tag;
        readVorbisComments(c.list, tag, false);
        EXPECT_EQ(tag.getFrameText("TKEY"), c.read) << c.why;
        tag.setFrameText("TKEY", "Fm", kEncodingUtf8, 0);
        writeVorbisComments(tag, c.list);
        EXPECT_EQ(c.list.entries, c.written) << c.why;
        tag.setFrameText("TKEY", "", kEncodingUtf8, 0);
        writeVorbisComments(tag, c.list);
        CID3v2Tag cleared;
        readVorbisComments(c.list, cleared, false);
        EXPECT_EQ(cleared.findFrame("TKEY", false, 0), nullptr) << c.why;
    }
}
