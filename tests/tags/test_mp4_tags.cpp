// MP4 items mapped onto the tag model, against mutagen, AtomicParsley and ffprobe.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

const std::string kPy =
    "/usr/bin/python3 -c \"import sys;from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm;";

std::string sha(const std::string& path) {
    return runCommand("sha256sum '" + path + "'").substr(0, 64);
}

std::string makeM4a(const testsupport::TempDir& dir, const std::string& name) {
    const std::string m4a = dir.file(name);
    runCommand("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a aac -movflags +faststart -y '" +
               m4a + "' 2>&1");
    return m4a;
}

void expectContains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing [" << part << "] in\n" << text;
}

}  // namespace

class Mp4Tags : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    }
    testsupport::TempDir dir;
};

TEST_F(Mp4Tags, ReadsWhatMutagenWrote) {
    const std::string m4a = makeM4a(dir, "a.m4a");
    int status = -1;
    runCommand(kPy +
                   "f=MP4(sys.argv[1]);f['\\xa9nam']=['Caf\\xe9'];f['\\xa9ART']=['Band'];"
                   "f['trkn']=[(300,400)];f['tmpo']=[300];f['rate']=['100'];"
                   "f['covr']=[MP4Cover(b'\\x89PNG\\r\\n\\x1a\\nxyz', MP4Cover.FORMAT_PNG)];"
                   "f['----:com.apple.iTunes:CUEPOINT0']=[MP4FreeForm(b'1500')];"
                   "f['----:com.apple.iTunes:CUEPOINT1']=[MP4FreeForm(b'90000.7')];"
                   "f['----:com.apple.iTunes:CUEPOINT3']=[MP4FreeForm(b'5')];"
                   "f['----:com.apple.iTunes:iTunNORM']=[MP4FreeForm(b' 00002710 00002710 0 0 0 0 "
                   "00004000 00002000 0 0')];"
                   "f.save()\" '" +
                   m4a + "'",
               &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(m4a));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TRCK"), "300/400");  // full 16-bit numbers
    EXPECT_EQ(tag.getFrameText("TBPM"), "300");
    EXPECT_EQ(tag.getRating(), 255);
    EXPECT_NEAR(parseDouble(tag.getFrameText("TLEN")), 1000, 50);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1500);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 1), 90000);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 2), -1);  // CUEPOINT3 after a gap
    const std::string* apic = tag.findFrame("APIC", true, 0);
    ASSERT_NE(apic, nullptr);
    EXPECT_EQ(*apic, std::string("\0image/png\0\x03"
                                 "cover\0\x89PNG\r\n\x1a\nxyz",
                                 29));
    float track, album, peak;
    tag.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -10.0f);  // levels of 10000/1000 give -10 dB
    EXPECT_FLOAT_EQ(peak, 0.5f);     // 0x4000 / 32768
    EXPECT_FALSE(tag.modified);
}

TEST_F(Mp4Tags, PeersReadOurItemsAndDeletedCuePointsStayDeleted) {
    const std::string m4a = makeM4a(dir, "b.m4a");
    // mutagen leaves padding in a free atom, which our rewrite grows and shrinks.
    runCommand(kPy +
               "f=MP4(sys.argv[1]);f['\\xa9cmt']=['old'];"
               "f['----:com.apple.iTunes:CUEPOINT2']=[MP4FreeForm(b'7')];f.save()\" '" +
               m4a + "'");
    const std::string audio = runCommand("ffmpeg -v error -i '" + m4a + "' -f md5 - 2>&1");
    CID3v2Tag tag;
    tag.readFromFile(m4a);
    tag.setFrameText("TIT2", "Title", kEncodingUtf8, 0);
    tag.setFrameText("TPE1", "Artist \xD0\x94", kEncodingUtf8, 0);
    tag.setFrameText("TALB", "Album", kEncodingUtf8, 0);
    tag.setFrameText("TRCK", "300/400", kEncodingUtf8, 0);
    tag.setFrameText("COMM", "", kEncodingUtf8, 0);
    tag.setBpm(299.6);
    tag.setRating(200);
    tag.addEvent(1000, kTagEventCuePoint);
    tag.addEvent(2000, kTagEventCuePoint);
    ASSERT_TRUE(tag.writeToFile(m4a));

    int status = -1;
    const std::string seen =
        runCommand(kPy +
                       "f=MP4(sys.argv[1]);print(f['\\xa9nam'][0], f['trkn'][0], f['tmpo'][0], "
                       "f['rate'][0], '\\xa9cmt' in f, sorted(k for k in f if 'CUEPOINT' in k), "
                       "bytes(f['----:com.apple.iTunes:CUEPOINT1'][0]).decode())\" '" +
                       m4a + "'",
                   &status);
    ASSERT_EQ(status, 0) << seen;
    EXPECT_EQ(seen,
              "Title (300, 400) 300 78 False ['----:com.apple.iTunes:CUEPOINT0', "
              "'----:com.apple.iTunes:CUEPOINT1'] 2000\n");
    const std::string probe =
        runCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + m4a + "'");
    expectContains(probe, "TAG:title=Title");
    expectContains(probe, "TAG:artist=Artist \xD0\x94");
    expectContains(probe, "TAG:album=Album");
    if (have("AtomicParsley")) {
        const std::string ap = runCommand("AtomicParsley '" + m4a + "' -t 2>&1");
        expectContains(ap, "contains: Title");
        expectContains(ap, "Atom \"tmpo\" contains: 300");
        expectContains(ap, "Atom \"trkn\" contains: 300 of 400");
    }
    EXPECT_EQ(runCommand("ffmpeg -v error -i '" + m4a + "' -f md5 - 2>&1"), audio);
}

TEST_F(Mp4Tags, AWriteThatDoesNotFitIsRefusedUnchanged) {
    const std::string m4a = makeM4a(dir, "c.m4a");  // only an 8-byte free atom: no room to grow
    const std::string before = sha(m4a);
    CID3v2Tag tag;
    tag.readFromFile(m4a);
    tag.setFrameText("TIT2", std::string(5000, 't'), kEncodingUtf8, 0);
    EXPECT_FALSE(tag.writeToFile(m4a));
    EXPECT_EQ(sha(m4a), before);
    // QuickTime and Flash video are never written.
    const std::string mov = dir.file("c.mov");
    writeFile(mov, readFile(m4a));
    EXPECT_FALSE(tag.writeToFile(mov));
}

TEST_F(Mp4Tags, ReadsWhatAtomicParsleyWrote) {
    if (!have("AtomicParsley")) GTEST_SKIP() << "AtomicParsley needed";
    const std::string m4a = makeM4a(dir, "d.m4a");
    int status = -1;
    runCommand("AtomicParsley '" + m4a +
                   "' --title 'Caf\xC3\xA9' --artist Band --genre Rock --bpm 300 "
                   "--tracknum 3/12 --comment Note --overWrite >/dev/null 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    genreNames.assign(20, "");
    genreNames[17] = "Rock";  // AtomicParsley stores a standard genre as its number + 1
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(m4a));
    genreNames.clear();
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TCON"), "Rock");
    EXPECT_EQ(tag.getFrameText("TBPM"), "300");
    EXPECT_EQ(tag.getFrameText("TRCK"), "3/12");
    EXPECT_EQ(tag.getComment(), "Note");
}
