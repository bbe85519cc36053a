// Numbers from other programs' tags that do not fit the fields they map to (ratings far
// above their scale, negative or huge times) and file sizes past 4 GiB. Each clamps to the
// field's range; before, the conversions overflowed (undefined behaviour).
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/VorbisComments.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

}  // namespace

TEST(HostileNumbers, VorbisCommentRatingsAndTimesClamp) {
    VorbisCommentList list;
    list.entries = {"RATING=888888888", "CUEPOINT0=-8", "CUEPOINT1=99999999999",
                    "LOOPSTARTPOINT0=-1", "LOOPENDPOINT0=4294967295",
                    "REPLAYGAIN_TRACK_GAIN=1e300 dB", "REPLAYGAIN_TRACK_PEAK=-1e300"};
    CID3v2Tag tag;
    readVorbisComments(list, tag, true);
    EXPECT_EQ(tag.getRating(), 255);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 0);            // no negative times
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 1), 4294967295.0);  // the 32-bit end
    EXPECT_EQ(tag.getEventTime(kTagEventLoopStart, 0), 0);
    EXPECT_EQ(tag.getEventTime(kTagEventLoopEnd, 0), 4294967295.0);
    float track = 0, album = 0, peak = 0;
    tag.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, 51.0f);  // the RGAD field's largest gain

    // Written back: entries that still read the same stay as they were, a new far cue
    // point is written in full.
    tag.addEvent(4000000000u, kTagEventUserBeat);
    writeVorbisComments(tag, list);
    EXPECT_EQ(getVorbisComment(list, "LOOPSTARTPOINT0"), "-1");
    EXPECT_EQ(getVorbisComment(list, "CUEPOINT0"), "-8");
    EXPECT_EQ(getVorbisComment(list, "USERBEAT0"), "4000000000");
}

TEST(HostileNumbers, Mp4RateAndFarCuePoint) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    testsupport::TempDir dir;
    const std::string m4a = dir.file("a.m4a");
    int status = -1;
    runCommand("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a aac -movflags +faststart -y " +
                   quoted(m4a) + " 2>&1 && /usr/bin/python3 -c \"import sys;from mutagen.mp4 "
                   "import MP4;f=MP4(sys.argv[1]);f['rate']=['8421505'];f.save()\" " +
                   quoted(m4a),
               &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    tag.readFromFile(m4a);
    EXPECT_EQ(tag.getRating(), 255);  // 8421505 x 255 overflowed a 32-bit int
    tag.addEvent(3000000000u, kTagEventCuePoint);
    ASSERT_TRUE(tag.writeToFile(m4a));
    EXPECT_EQ(runCommand("/usr/bin/python3 -c \"import sys;from mutagen.mp4 import MP4;"
                         "print(bytes(MP4(sys.argv[1])['----:com.apple.iTunes:CUEPOINT0'][0])."
                         "decode())\" " +
                         quoted(m4a)),
              "3000000000\n");
}

TEST(HostileNumbers, WmaSharedUserRating) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    testsupport::TempDir dir;
    const std::string wma = dir.file("a.wma");
    int status = -1;
    runCommand("ffmpeg -v error -f lavfi -i sine=f=440:d=0.2 -c:a wmav2 -b:a 64k -metadata "
               "WM/SharedUserRating=8421505 -y " +
                   quoted(wma) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    tag.readFromFile(wma);
    EXPECT_EQ(tag.getRating(), 255);
}

TEST(HostileNumbers, ApeRating) {
    testsupport::TempDir dir;
    const std::string ape = dir.file("a.ape");
    // A minimal Monkey's Audio header (as the fuzz seeds make it), tagged by mutagen.
    int status = -1;
    runCommand("/usr/bin/python3 - " + quoted(ape) +
                   " <<'EOF'\n"
                   "import struct, sys\n"
                   "from mutagen.apev2 import APEv2\n"
                   "d = b'MAC ' + struct.pack('<HHIIIIIII', 3990, 0, 52, 24, 0, 0, 16, 0, 0) + "
                   "bytes(16)\n"
                   "h = struct.pack('<HHIIIHHI', 2000, 0, 73728, 100, 1, 16, 1, 8000)\n"
                   "open(sys.argv[1], 'wb').write(d + h + bytes(16))\n"
                   "t = APEv2(); t['Title'] = 'T'; t['Rating'] = '888888888'; t.save(sys.argv[1])\n"
                   "EOF\n",
               &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readApeTags(ape));
    EXPECT_EQ(tag.getRating(), 255);
}

// A file of 5 GiB (sparse: it costs no disk) whose tag gives the length: the size and the
// bitrate count every byte, and the cache text keeps the size.
TEST(HostileNumbers, FilesOver4GiB) {
    testsupport::TempDir dir;
    const std::string mp3 = dir.file("long.mp3");
    writeFile(mp3, id3tag(3, frame("TLEN", bytes({0}) + "36000000")));  // 10 hours
    const uint64_t size = 5ull << 30;
    int status = -1;
    runCommand("truncate -s " + std::to_string(size) + " " + quoted(mp3), &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    tag.readFromFile(mp3);
    EXPECT_EQ(tag.fileSize, size);
    const double expected = (double(size) - tag.tagSize) / 36000.0 * 8 / 1000;  // kbit/s
    EXPECT_NEAR(tag.getBitrate(), expected, expected * 1e-6);
    CID3v2Tag cached;
    cached.fromCacheText(tag.toCacheText());
    EXPECT_EQ(cached.fileSize, size);
}
