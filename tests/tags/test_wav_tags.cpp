// WAV chunks: INFO texts, cue points, acid tempo and rgad, against exiftool and sox, and
// hostile chunk sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "TagTestUtil.h"
#include "common/Files.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

std::string chunk(const std::string& id, const std::string& content) {
    return id + le32(uint32_t(content.size())) + content +
           (content.size() & 1 ? std::string(1, '\0') : "");
}

std::string fmt(uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t bits) {
    return chunk("fmt ", le16(1) + le16(channels) + le32(rate) + le32(byteRate) +
                             le16(uint16_t(channels * bits / 8)) + le16(bits));
}

std::string riff(const std::string& chunks) {
    return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string cuePoint(uint32_t id, uint32_t offset) {
    return le32(id) + le32(id) + "data" + le32(0) + le32(0) + le32(offset);
}

// The data chunk of a RIFF file with everything after it.
std::string fromData(const std::string& file) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + at + 4;
        const size_t size = p[0] | p[1] << 8 | p[2] << 16 | size_t(p[3]) << 24;
        if (file.compare(at, 4, "data") == 0) return file.substr(at);
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

TEST(WavTags, ExiftoolReadsOurInfoAndTheAudioStays) {
    if (!have("sox") || !have("exiftool")) GTEST_SKIP() << "sox and exiftool needed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("a.wav");
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1 sine 440 2>/dev/null");
    const std::string audio = fromData(readFile(wav));
    ASSERT_GT(audio.size(), 176400u);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFile(wav));
    EXPECT_EQ(tag.getFrameText("TLEN"), "1000");
    tag.setFrameText("TIT2", "Title \xC3\xA9", kEncodingUtf8, 0);
    tag.setFrameText("TPE1", "Artist", kEncodingUtf8, 0);
    tag.setFrameText("TCON", "House", kEncodingUtf8, 0);
    tag.setComment("Note");
    tag.setBpm(128);
    tag.setReplayGain(0.9f, -6.5f, 0);
    tag.addEvent(1000, kTagEventCuePoint);
    tag.addEvent(250, kTagEventCuePoint);
    ASSERT_TRUE(tag.writeToFile(wav));
    const std::string file = readFile(wav);
    EXPECT_TRUE(fromData(file) == audio);
    const std::string exif = runCommand("exiftool -s -Title -Artist -Genre -Comment '" + wav + "'");
    EXPECT_NE(exif.find("Title                           : Title \xC3\xA9"), std::string::npos)
        << exif;
    EXPECT_NE(exif.find("Artist                          : Artist"), std::string::npos) << exif;
    EXPECT_NE(exif.find("Genre                           : House"), std::string::npos) << exif;
    EXPECT_NE(exif.find("Comment                         : Note"), std::string::npos) << exif;
    // 1000 ms at 176.4 bytes per ms.
    EXPECT_NE(file.find(cuePoint(1, 176400)), std::string::npos);
    EXPECT_EQ(runCommand("sox '" + wav + "' -n stat 2>&1 | grep -c Samples"), "1\n");

    CID3v2Tag back;
    ASSERT_TRUE(back.readFromFile(wav));
    EXPECT_EQ(back.getFrameText("TIT2"), "Title \xC3\xA9");  // our UTF-8 comes back unchanged
    EXPECT_EQ(back.getFrameText("TCON"), "House");
    EXPECT_EQ(back.getBpm(), 128);
    EXPECT_EQ(back.getEventTime(kTagEventCuePoint, 0), 250);
    EXPECT_EQ(back.getEventTime(kTagEventCuePoint, 1), 1000);
    float track, album, peak;
    back.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -6.5f);

    // Rewriting with the same values leaves the same bytes; a deleted cue point is gone.
    ASSERT_TRUE(back.writeToFile(wav));
    EXPECT_TRUE(readFile(wav) == file);
    back.removeEvent(250, kTagEventCuePoint);
    back.removeEvent(1000, kTagEventCuePoint);
    ASSERT_TRUE(back.writeToFile(wav));
    EXPECT_EQ(readFile(wav).find("cue "), std::string::npos);
}

TEST(WavTags, ChunksAroundTheAudioAndCuePointIdentity) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("b.wav");
    const std::string audio = chunk("data", std::string(4410 * 4, '\x11'));
    const std::string info = chunk("LIST", "INFO" + chunk("INAM", std::string("Old\0", 4)) +
                                               chunk("ICOP", std::string("(c)\0", 4)) +
                                               chunk("ISRC", std::string("WWW.x\0", 6)));
    // An odd-sized unknown chunk, a foreign cue point 100 bytes from where ours goes,
    // and a chunk after the audio.
    const std::string trailer = chunk("id3 ", "TAGDATA");
    writeFile(wav, riff(fmt(2, 44100, 176400, 16) + chunk("junk", "abc") + info +
                        chunk("cue ", le32(1) + cuePoint(7, 176500)) + audio + trailer));
    CID3v2Tag tag;
    tag.readFromFile(wav);
    EXPECT_EQ(tag.getFrameText("TIT2"), "Old");
    EXPECT_EQ(tag.findFrame("WOAF", false, 0), nullptr);  // "WWW" in capitals is no link here
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1000);
    tag.setFrameText("TIT2", "", kEncodingUtf8, 0);
    tag.setFrameText("WOAF", "http://a", kEncodingUtf8, 0);
    tag.setFrameText("TPE1", "Added", kEncodingUtf8, 0);  // the list has no IART yet
    tag.removeEvent(1000, kTagEventCuePoint);
    tag.addEvent(1001, kTagEventCuePoint);
    ASSERT_TRUE(tag.writeToFile(wav));
    const std::string file = readFile(wav);
    EXPECT_TRUE(file.substr(file.size() - audio.size() - trailer.size()) == audio + trailer);
    EXPECT_NE(file.find(chunk("junk", "abc")), std::string::npos);
    EXPECT_NE(file.find(chunk("ICOP", std::string("(c)\0", 4))), std::string::npos);
    EXPECT_NE(file.find(chunk("ISRC", std::string("http://a\0", 9))), std::string::npos);
    EXPECT_EQ(file.find("INAM"), std::string::npos);  // the cleared title is dropped
    EXPECT_NE(file.find(chunk("IART", std::string("Added\0", 6))), std::string::npos);
    EXPECT_NE(file.find(cuePoint(7, 176500)), std::string::npos);  // kept its id and offset
    // The RIFF size still covers the chunk after the audio.
    EXPECT_EQ(file.substr(4, 4), le32(uint32_t(file.size() - 8)));

    // A list of labels is no place for texts: an INFO list is added beside it.
    const std::string labels = chunk("LIST", "adtl" + chunk("labl", le32(1) + "x"));
    writeFile(wav, riff(fmt(2, 44100, 176400, 16) + labels + audio));
    CID3v2Tag other;
    other.setFrameText("TIT2", "New", kEncodingUtf8, 0);
    ASSERT_TRUE(other.writeToFile(wav));
    const std::string rewritten = readFile(wav);
    EXPECT_NE(rewritten.find(labels), std::string::npos);
    EXPECT_NE(rewritten.find(chunk("INAM", std::string("New\0", 4))), std::string::npos);
}

TEST(WavTags, HostileChunksFailClearly) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        bool readable;
    } cases[] = {
        {"zero rates",
         riff(fmt(0, 0, 0, 0) + chunk("cue ", le32(1) + cuePoint(0, 10)) + chunk("data", "xx")),
         true},
        {"huge cue count",
         riff(fmt(2, 44100, 176400, 16) + chunk("cue ", le32(0x7FFFFFFF) + cuePoint(0, 176400)) +
              chunk("data", "xx")),
         true},
        // A format of one byte a second puts this point at 2^31 s: past any 32-bit time
        // in milliseconds (the conversion was undefined); the nearer point is read.
        {"cue past a 32-bit time",
         riff(fmt(1, 1, 1, 8) +
              chunk("cue ", le32(2) + cuePoint(0, 0x7FFFFFFF) + cuePoint(1, 1000)) +
              chunk("data", "xx")),
         true},
        {"chunk past the end", riff(fmt(2, 44100, 176400, 16) + "LIST" + le32(0xFFFFFF00) + "INFO"),
         true},
        {"info entry past its list",
         riff(chunk("LIST", "INFO" + std::string("INAM") + le32(999) + "x") + chunk("data", "xx")),
         true},
        {"short fmt", riff(chunk("fmt ", "ab") + chunk("data", "xx")), true},
        {"no data chunk", riff(fmt(2, 44100, 176400, 16)), true},
        {"not wave", "RIFF" + le32(100) + "AVI " + std::string(100, '\0'), false},
        {"truncated", "RIF", false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("bad.wav");
        writeFile(path, c.file);
        CID3v2Tag tag;
        EXPECT_EQ(tag.readWav(path), c.readable) << c.name;
        if (std::string(c.name) == "huge cue count") {
            EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1000);
        }
        if (std::string(c.name) == "zero rates") {
            EXPECT_EQ(tag.findFrame("TLEN", false, 0), nullptr);
        }
        if (std::string(c.name) == "cue past a 32-bit time") {
            EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1000000);
            EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 1), -1);
        }
        tag.setFrameText("TIT2", "x", kEncodingUtf8, 0);
        tag.addEvent(5, kTagEventCuePoint);
        const bool written = tag.writeToFile(path);
        if (std::string(c.name) == "zero rates" || std::string(c.name) == "huge cue count" ||
            std::string(c.name) == "short fmt" || std::string(c.name) == "cue past a 32-bit time") {
            EXPECT_TRUE(written) << c.name;
        } else {
            EXPECT_FALSE(written) << c.name;
            EXPECT_EQ(readFile(path), c.file) << c.name;
        }
    }
}

TEST(WavTags, ReadsTheInfoFfmpegWrote) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("c.wav");
    int status = -1;
    runCommand(
        "ffmpeg -v error -f lavfi -i sine=f=440:d=0.5 -metadata title='Caf\xC3\xA9' "
        "-metadata artist=Band -metadata genre=House -y '" +
            wav + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFile(wav));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TCON"), "House");
}
