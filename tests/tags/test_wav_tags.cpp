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
    const std::string exif =
        runCommand("exiftool -s -Title -Artist -Genre -Comment -RootNote -Meter '" + wav + "'");
    EXPECT_NE(exif.find("Title                           : Title \xC3\xA9"), std::string::npos)
        << exif;
    EXPECT_NE(exif.find("Artist                          : Artist"), std::string::npos) << exif;
    EXPECT_NE(exif.find("Genre                           : House"), std::string::npos) << exif;
    EXPECT_NE(exif.find("Comment                         : Note"), std::string::npos) << exif;
    // The acid chunk added for the tempo says C and 4/4 (its 16-bit fields little-endian).
    EXPECT_NE(exif.find("RootNote                        : C\n"), std::string::npos) << exif;
    EXPECT_NE(exif.find("Meter                           : 4/4"), std::string::npos) << exif;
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
        "-metadata artist=Band -metadata genre=House -metadata album=Record -metadata date=2001 "
        "-metadata track=3 -y '" +
            wav + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFile(wav));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TCON"), "House");
    // IPRD, ICRD and IPRT: album, year and track were not read.
    EXPECT_EQ(tag.getFrameText("TALB"), "Record");
    EXPECT_EQ(tag.getYear(), 2001);
    EXPECT_EQ(tag.getFrameText("TRCK"), "3");
}

namespace {

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// What ffprobe reads of a file: its tags, one key=value line each, sorted.
std::string ffprobeTags(const std::string& path) {
    return runCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                      quoted(path) + " | sed 's/^TAG://' | sort");
}

std::string audioMd5(const std::string& path) {
    return runCommand("ffmpeg -v error -i " + quoted(path) + " -map 0:a -f md5 -");
}

const std::string kTone = std::string(4410 * 4, '\x21');

}  // namespace

// Texts written after the audio: the new INFO went in front of it, yet the old one after it
// still won on reading (ours and ffprobe's). Now every list is rewritten where it stands.
TEST(WavTags, InfoListsAfterTheAudioAreRewrittenInPlace) {
    if (!have("ffprobe")) GTEST_SKIP() << "ffprobe needed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("after.wav");
    auto info = [](const std::string& title, const std::string& extra) {
        return chunk("LIST", "INFO" + chunk("INAM", title + std::string(1, '\0')) + extra);
    };
    const std::string software = chunk("ISFT", std::string("Recorder\0", 9));
    struct Case {
        const char* why;
        std::string file;
    } cases[] = {
        {"after the audio",
         riff(fmt(2, 44100, 176400, 16) + chunk("data", kTone) + info("Old", software))},
        {"before and after the audio",
         riff(fmt(2, 44100, 176400, 16) + info("Older", "") + chunk("data", kTone) +
              info("Old", software) + chunk("junk", "tail"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(wav, c.file);
        const std::string md5 = audioMd5(wav);
        CID3v2Tag tag;
        tag.readFromFile(wav);
        EXPECT_EQ(tag.getFrameText("TIT2"), "Old");
        tag.setFrameText("TIT2", "New", kEncodingUtf8, 0);
        tag.setFrameText("TALB", "Album", kEncodingUtf8, 0);
        ASSERT_TRUE(tag.writeToFile(wav));
        CID3v2Tag back;
        back.readFromFile(wav);
        EXPECT_EQ(back.getFrameText("TIT2"), "New");
        EXPECT_EQ(back.getFrameText("TALB"), "Album");
        const std::string theirs = ffprobeTags(wav);
        EXPECT_NE(theirs.find("title=New\n"), std::string::npos) << theirs;
        EXPECT_NE(theirs.find("album=Album\n"), std::string::npos) << theirs;
        EXPECT_NE(theirs.find("encoder=Recorder\n"), std::string::npos) << theirs;
        const std::string file = readFile(wav);
        EXPECT_EQ(file.find("Old"), std::string::npos);
        EXPECT_EQ(audioMd5(wav), md5);
        EXPECT_EQ(file.substr(4, 4), le32(uint32_t(file.size() - 8)));
    }
}

// The same for the tempo and cue points: an acid or cue chunk after the audio was read
// after the new one in front of it, so the old tempo and deleted cue points came back.
TEST(WavTags, TempoAndCuePointsAfterTheAudioAreRewritten) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("acid.wav");
    const std::string acid = std::string(20, '\0') + bytes({0, 0, 0xC8, 0x42});  // 100.0f
    writeFile(wav, riff(fmt(2, 44100, 176400, 16) + chunk("data", kTone) + chunk("acid", acid) +
                        chunk("cue ", le32(1) + cuePoint(1, 176400))));
    CID3v2Tag tag;
    tag.readFromFile(wav);
    EXPECT_EQ(tag.getBpm(), 100);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1000);
    tag.setBpm(128);
    tag.removeEvent(1000, kTagEventCuePoint);
    tag.addEvent(3000, kTagEventCuePoint);
    ASSERT_TRUE(tag.writeToFile(wav));
    CID3v2Tag back;
    back.readFromFile(wav);
    EXPECT_EQ(back.getBpm(), 128);
    EXPECT_EQ(back.getEventTime(kTagEventCuePoint, 0), 3000);
    EXPECT_EQ(back.getEventTime(kTagEventCuePoint, 1), -1);
    EXPECT_NE(fromData(readFile(wav)).find(kTone), std::string::npos);
}

// An ID3v2 tag in an "id3 " chunk (as mutagen writes it) was not read: album, year,
// track, tempo, key and cover were missing. It is read, wins over INFO, and a write
// keeps both alike, so mutagen (ID3 only) and ffprobe (INFO first) read the new value.
TEST(WavTags, Id3ChunkIsReadAndWrittenWithTheInfo) {
    if (!have("ffmpeg") || !have("/usr/bin/python3")) GTEST_SKIP() << "ffmpeg and mutagen needed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("id3.wav");
    int status = -1;
    runCommand(
        "ffmpeg -v error -f lavfi -i sine=d=0.2 -metadata title=Info -metadata album=Old "
        "-metadata date=2001 -y " +
            quoted(wav) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const std::string mutagen = "/usr/bin/python3 - " + quoted(wav) + " <<'EOF'\n";
    runCommand(
        mutagen +
            "import sys, mutagen.wave\n"
            "from mutagen.id3 import TALB, TDRC, TRCK, TBPM, TKEY, APIC\n"
            "f = mutagen.wave.WAVE(sys.argv[1]); f.add_tags()\n"
            "f.tags.add(TALB(encoding=3, text='Id3 Album')); f.tags.add(TDRC(encoding=3, "
            "text='1999'))\n"
            "f.tags.add(TRCK(encoding=3, text='7/12')); f.tags.add(TBPM(encoding=3, text='126'))\n"
            "f.tags.add(TKEY(encoding=3, text='Am'))\n"
            "f.tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='', "
            "data=b'\\xff\\xd8pic'))\n"
            "f.save()\n"
            "EOF\n",
        &status);
    ASSERT_EQ(status, 0);
    const std::string md5 = audioMd5(wav);
    CID3v2Tag tag;
    tag.readFromFile(wav);
    EXPECT_EQ(tag.getFrameText("TALB"), "Id3 Album");  // the ID3 tag wins over IPRD
    EXPECT_EQ(tag.getYear(), 1999);
    EXPECT_EQ(tag.getFrameText("TRCK"), "7/12");
    EXPECT_EQ(tag.getBpm(), 126);
    EXPECT_EQ(tag.getFrameText("TKEY"), "Am");
    EXPECT_EQ(tag.getFrameText("TIT2"), "Info");  // what only INFO holds
    ASSERT_NE(tag.findFrame("APIC", true, 0), nullptr);

    tag.setFrameText("TALB", "New Album", kEncodingUtf8, 0);
    tag.setFrameText("TKEY", "Fm", kEncodingUtf8, 0);
    tag.setRating(200);  // the ID3 tag has a place for what INFO has not
    ASSERT_TRUE(tag.writeToFile(wav));
    const std::string theirs = runCommand(mutagen +
                                          "import sys, mutagen.wave\n"
                                          "t = mutagen.wave.WAVE(sys.argv[1]).tags\n"
                                          "print(t['TALB'], t['TKEY'], t['TRCK'], t['TDRC'], "
                                          "t['TBPM'], t['TIT2'], t.getall('APIC')[0].data, "
                                          "t.getall('POPM')[0].rating)\n"
                                          "EOF\n");
    EXPECT_EQ(theirs, "New Album Fm 7/12 1999 126 Info b'\\xff\\xd8pic' 200\n");
    const std::string probe = ffprobeTags(wav);
    EXPECT_NE(probe.find("album=New Album\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("date=1999\n"), std::string::npos) << probe;
    EXPECT_EQ(audioMd5(wav), md5);
    CID3v2Tag back;
    back.readFromFile(wav);
    EXPECT_EQ(back.getFrameText("TALB"), "New Album");
    EXPECT_EQ(back.getFrameText("TKEY"), "Fm");
    EXPECT_EQ(back.getRating(), 200);
}

// Without an ID3 tag the RIFF chunks hold only some fields. A write that would drop a
// changed one returned success; now it is refused with a log line and the file stays.
TEST(WavTags, FieldsWithoutAPlaceAreRefusedNeverDropped) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("plain.wav");
    const std::string file = riff(fmt(2, 44100, 176400, 16) + chunk("data", kTone));
    struct Case {
        const char* why;
        void (*change)(CID3v2Tag&);
        const char* named;
    } cases[] = {
        {"a rating", [](CID3v2Tag& t) { t.setRating(200); }, "POPM"},
        {"a key", [](CID3v2Tag& t) { t.setFrameText("TKEY", "Am", kEncodingUtf8, 0); }, "TKEY"},
        {"a loop",
         [](CID3v2Tag& t) {
             t.addEvent(1000, kTagEventLoopStart);
             t.addEvent(2000, kTagEventLoopEnd);
         },
         "loops"},
        {"a tempo the acid chunk does not give back", [](CID3v2Tag& t) { t.setBpm(400); }, "TBPM"},
        {"a source that is no link",
         [](CID3v2Tag& t) { t.setFrameText("WOAF", "a shop", kEncodingUtf8, 0); }, "WOAF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(wav, file);
        CID3v2Tag tag;
        tag.readFromFile(wav);
        tag.setFrameText("TIT2", "Title", kEncodingUtf8, 0);
        c.change(tag);
        LogCapture log;
        EXPECT_FALSE(tag.writeToFile(wav));
        EXPECT_TRUE(readFile(wav) == file);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(wav), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.named), std::string::npos) << log.lines[0];
    }
    // What the file already holds is no change: a file read with a rating (kept by the
    // library) still takes the fields it has a place for.
    writeFile(wav, file);
    CID3v2Tag tag;
    tag.readFromFile(wav);
    tag.setFrameText("TALB", "Album", kEncodingUtf8, 0);
    tag.setFrameText("TYER", "2004", kEncodingUtf8, 0);
    tag.setFrameText("TRCK", "5", kEncodingUtf8, 0);
    tag.setBpm(128);
    tag.setFrameText("TLEN", "99", kEncodingAnsi, 0);  // the deck's length is the file's own
    ASSERT_TRUE(tag.writeToFile(wav));
    CID3v2Tag back;
    back.readFromFile(wav);
    EXPECT_EQ(back.getFrameText("TALB"), "Album");
    EXPECT_EQ(back.getYear(), 2004);
    EXPECT_EQ(back.getFrameText("TRCK"), "5");
    EXPECT_EQ(back.getBpm(), 128);
}

// A list or tag after the audio that claims more than the file holds was read in part;
// a rewrite from that part would drop the rest.
TEST(WavTags, CutChunksAfterTheAudioAreNeverRewritten) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("cut.wav");
    const std::string head = fmt(2, 44100, 176400, 16) + chunk("data", kTone);
    const std::string info = "INFO" + chunk("INAM", std::string("Title\0", 6));
    for (const std::string& id : {std::string("LIST"), std::string("id3 ")}) {
        SCOPED_TRACE(id);
        const std::string body = id == "LIST" ? info : "ID3" + bytes({3, 0, 0, 0, 0, 0, 20});
        const std::string file = riff(head + id + le32(uint32_t(body.size() + 100)) + body);
        writeFile(wav, file);
        CID3v2Tag tag;
        tag.readFromFile(wav);
        tag.setFrameText("TIT2", "New", kEncodingUtf8, 0);
        LogCapture log;
        EXPECT_FALSE(tag.writeToFile(wav));
        EXPECT_TRUE(readFile(wav) == file);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}
