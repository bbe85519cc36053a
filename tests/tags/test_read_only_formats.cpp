// Read-only tag formats: AIFF (ID3 chunk), Monkey's Audio (APE and ID3v1 tags) and WMA
// (ASF header), against mutagen and ffmpeg, and hostile headers.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

std::string le64(uint64_t v) {
    // Low half first: 0x100000002 becomes le32(2) followed by le32(1). The cast drops the upper 32
    // bits, which the shift then supplies.
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}

// Puts a zero byte after each character, which is right for ASCII input only. No terminator is
// added; callers append two zero bytes where the field needs one.
std::string utf16le(const std::string& ascii) {
    std::string s;
    for (char c : ascii) s += std::string(1, c) + std::string(1, '\0');
    return s;
}

const std::string kHeaderGuid = bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9,
                                       0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const std::string kExtendedGuid = bytes({0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0,
                                         0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50});

// One attribute: name length, name, type, value length, value. Lengths are in bytes and the name's
// includes its terminator, so "WM/BPM" gives 6 * 2 + 2 = 14. In these tests type 0 is text, 1 is
// binary and 3 is a 32-bit number.
std::string descriptor(const std::string& name, int type, const std::string& value) {
    const std::string n = utf16le(name) + std::string(2, '\0');
    return le16(uint32_t(n.size())) + n + le16(uint32_t(type)) + le16(uint32_t(value.size())) +
           value;
}

std::string asfObject(const std::string& guid, const std::string& content) {
    // An object's size covers its own 16-byte id and 8-byte size field, hence the 24: ten bytes of
    // content give 34.
    return guid + le64(content.size() + 24) + content;
}

std::string asfFile(const std::vector<std::string>& objects) {
    std::string body;
    for (const auto& o : objects) body += o;
    // The header is an object as well, with a 4-byte object count and two fixed bytes after its
    // size: 16 + 8 + 4 + 2 = 30 bytes before the first inner object.
    return kHeaderGuid + le64(body.size() + 30) + le32(uint32_t(objects.size())) + bytes({1, 2}) +
           body;
}

// A Monkey's Audio file of the current format: descriptor, header (4 frames of 73728
// blocks, 1000 blocks in the last, 44100 Hz) and some bytes in place of the audio.
std::string monkeysAudio() {
    // The descriptor states its own length, 52 = 4 + 2 + 2 + 7 * 4 + 16, then the header's length
    // of 24 and the 100 bytes of audio. These must match what is built here, since they tell a
    // reader where the next part starts.
    std::string d = "MAC " + le16(3990) + le16(0) + le32(52) + le32(24) + le32(0) + le32(0) +
                    le32(100) + le32(0) + le32(0) + std::string(16, '\0');
    // The play time follows from these fields: 3 * 73728 + 1000 = 222184 blocks at 44100 Hz is
    // about 5038 ms.
    std::string h = le16(2000) + le16(0) + le32(73728) + le32(1000) + le32(4) + le16(16) + le16(2) +
                    le32(44100);
    return d + h + std::string(100, '\x55');
}

}  // namespace

TEST(AiffTags, ReadsTheId3ChunkMutagenWrote) {
    if (!have("sox")) GTEST_SKIP() << "sox needed";
    testsupport::TempDir dir;
    // The name has the form "artist - title", so the fallback can still supply an artist when the
    // tag is damaged below.
    const std::string aiff = dir.file("Some - Name.aiff");
    runCommand("sox -n -r 44100 -c 1 -b 16 '" + aiff + "' synth 0.2 sine 440 2>/dev/null");
    int status = -1;
    runCommand(
        "/usr/bin/python3 -c \"import sys;from mutagen.aiff import AIFF;from mutagen.id3 import "
        "TIT2,TPE1;"
        "f=AIFF(sys.argv[1]);f.add_tags();f.tags.add(TIT2(encoding=3,text=['Caf\\xe9']));"
        "f.tags.add(TPE1(encoding=1,text=['Band']));f.save()\" '" +
            aiff + "'",
        &status);
    ASSERT_EQ(status, 0);
    const std::string file = readFile(aiff);
    ASSERT_GT(file.find("ID3 "), file.find("SSND"));  // the ID3 chunk after the audio
    CID3v2Tag tag;
    tag.readFromFile(aiff);
    // The title was stored as UTF-8 and the artist as UTF-16; both come back as UTF-8.
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");

    // Cut inside the ID3 chunk, and a chunk claiming more than the file: no crash, the
    // file name still fills in.
    for (size_t cut : {file.size() - 5, file.find("ID3 ") + 6}) {
        writeFile(aiff, file.substr(0, cut));
        CID3v2Tag t;
        t.readFromFile(aiff);
        // Only checked for being non-empty, because the artist may come from what is left of the
        // tag or from the file name.
        EXPECT_FALSE(t.getFrameText("TPE1").empty());
    }
    // The chunk's data would start at offset 20, and 20 + 0xFFFFFFF0 wraps to 4 in 32 bits, so an
    // end computed that way would look as if it lay inside the file. The four bytes present are
    // also too few for an ID3v2 header, which takes ten.
    writeFile(aiff, "FORM" + be32(100) + "AIFC" + "ID3 " + be32(0xFFFFFFF0) + "ID3\x03");
    CID3v2Tag t;
    EXPECT_FALSE(t.readAiffTags(aiff));
}

TEST(ApeTags, ReadsApeV2AndId3v1Tags) {
    testsupport::TempDir dir;
    const std::string ape = dir.file("Artist - Title.ape");
    writeFile(ape, monkeysAudio());
    int status = -1;
    // The script prints mutagen's own length in whole milliseconds, which gives an independent
    // value to hold TLEN against.
    const std::string length = runCommand(
        "/usr/bin/python3 -c \"import sys;from mutagen.apev2 import APEv2;from "
        "mutagen.monkeysaudio import "
        "MonkeysAudio;t=APEv2();t['TITLE']='Caf\\xe9';t['Artist']='Band';t['Rating']='50';"
        "t['Album']='One\\x00Two';t.save(sys.argv[1]);print(int(MonkeysAudio(sys.argv[1]).info."
        "length*1000))\" '" +
            ape + "'",
        &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readApeTags(ape));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");  // keys compare without case
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TALB"), "One");  // the first of several values
    // 50 * 255 / 99 is 128.79, and the fraction is dropped.
    EXPECT_EQ(tag.getRating(), 128);             // 50 * 255 / 99
    // The newline is added because print ends its output with one.
    EXPECT_EQ(tag.getFrameText("TLEN") + "\n", length);

    // Only an ID3v1 tag.
    std::string v1 = "TAG" + std::string("Old Title") + std::string(21, '\0') + "Old Artist" +
                     std::string(20, '\0') + std::string(30 + 4 + 30, '\0') + bytes({0xFF});
    writeFile(ape, monkeysAudio() + v1);
    CID3v2Tag old;
    EXPECT_TRUE(old.readApeTags(ape));
    EXPECT_EQ(old.getFrameText("TIT2"), "Old Title");

    // Not Monkey's Audio, and an APE footer whose size runs past the file.
    for (const std::string& bad : {std::string("not an ape file"),
                                   monkeysAudio() + "APETAGEX" + le32(2000) + le32(0x7FFFFFF0) +
                                       le32(5) + le32(0) + std::string(8, '\0')}) {
        writeFile(ape, bad);
        CID3v2Tag t;
        EXPECT_FALSE(t.readApeTags(ape));
    }
    CID3v2Tag named;
    // The file on disk is still the last bad one from the loop, so this depends on the loop's
    // order. The title comes from "Artist - Title.ape".
    named.readFromFile(ape);  // the reader failed: the file name fills in
    EXPECT_EQ(named.getFrameText("TIT2"), "Title");
}

// Taggers that know no APE tags put an ID3v2 tag in front of the stream; it was not read.
TEST(ApeTags, ReadsAnId3v2TagInFront) {
    testsupport::TempDir dir;
    const std::string ape = dir.file("Name - Only.ape");
    writeFile(ape, monkeysAudio());
    CID3v2Tag plain;
    // Read before any tag is added, to keep the length of the bare stream for the comparison
    // below.
    plain.readApeTags(ape);
    int status = -1;
    runCommand(
        "/usr/bin/python3 -c \"import sys;from mutagen.id3 import ID3,TIT2,TPE1,TALB,TBPM;"
        "t=ID3();t.add(TIT2(encoding=3,text='Id3 Title'));t.add(TPE1(encoding=3,text='Band'));"
        "t.add(TALB(encoding=3,text='Record'));t.add(TBPM(encoding=3,text='124'));"
        "t.save(sys.argv[1])\" '" +
            ape + "'",
        &status);
    ASSERT_EQ(status, 0);
    // Makes sure the tag really sits at the start; otherwise the checks below would prove nothing
    // about skipping it.
    ASSERT_EQ(readFile(ape).substr(0, 3), "ID3");
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readApeTags(ape));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Id3 Title");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TALB"), "Record");
    EXPECT_EQ(tag.getBpm(), 124);
    // An equal length shows that the stream's descriptor is found behind the ID3v2 tag and not
    // just at offset 0.
    EXPECT_EQ(tag.getFrameText("TLEN"), plain.getFrameText("TLEN"));
    // With an APE tag at the end as well, its fields win.
    ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import sys;from mutagen.apev2 import APEv2;"
                         "t=APEv2();t['Title']='Ape Title';t.save(sys.argv[1]);print('saved')\" '" +
                         ape + "'"),
              "saved\n");
    CID3v2Tag both;
    EXPECT_TRUE(both.readFromFile(ape));
    // Title is in both tags and the APE one is taken. The album is only in the ID3v2 tag and must
    // survive the merge.
    EXPECT_EQ(both.getFrameText("TIT2") + "|" + both.getFrameText("TALB"), "Ape Title|Record");
}

TEST(WmaTags, ReadsWhatFfmpegWrote) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    testsupport::TempDir dir;
    const std::string wma = dir.file("a.wma");
    int status = -1;
    runCommand(
        "ffmpeg -v error -f lavfi -i sine=f=440:d=2 -c:a wmav2 -b:a 64k -metadata "
        "title='Caf\xC3\xA9' "
        "-metadata artist=Band -metadata album=Record -y '" +
            wma + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(wma));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TALB"), "Record");
    // The length is the file size over the stream's average byte rate.
    const double bitRate =
        parseDouble(runCommand("ffprobe -v error -select_streams a -show_entries "
                               "stream=bit_rate -of csv=p=0 '" +
                               wma + "'"));
    // Stops here if ffprobe gave no usable rate, since the next check divides by it.
    ASSERT_GT(bitRate, 0);
    // Bits per second over 8000 is bytes per millisecond: at 64000 bit/s that is 8, so a
    // 16000-byte file would last 2000 ms. The tolerance of 1 ms allows for rounding.
    EXPECT_NEAR(parseDouble(tag.getFrameText("TLEN")),
                double(readFile(wma).size()) / (bitRate / 8000), 1);
    EXPECT_FALSE(tag.writeToFile(wma));  // never written
}

TEST(WmaTags, AttributesPictureAndHostileSizes) {
    testsupport::TempDir dir;
    const std::string wma = dir.file("b.wma");
    const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    // Picture type, data size, MIME type, description, data. The size counts the 7 image bytes
    // only, so a reader has to step over both terminated strings to find where they begin.
    const std::string picture = bytes({3}) + le32(uint32_t(jpeg.size())) + utf16le("image/jpeg") +
                                std::string(2, '\0') + utf16le("front") + std::string(2, '\0') +
                                jpeg;
    // The leading count must equal the number of descriptors that follow. The track counts from 0,
    // so 0 is expected as "1", and the shared rating runs to 99, which maps to 99 * 255 / 99 =
    // 255.
    const std::string ext = le16(5) + descriptor("WM/Track", 3, le32(0)) +
                            descriptor("WM/SharedUserRating", 3, le32(99)) +
                            descriptor("WM/BPM", 3, le32(300)) +  // 300 is ignored
                            descriptor("WM/Picture", 1, picture) +
                            descriptor("WM/AlbumTitle", 0, utf16le("Album") + std::string(2, '\0'));
    writeFile(wma, asfFile({asfObject(kExtendedGuid, ext)}));
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readWma(wma));
    EXPECT_EQ(tag.getFrameText("TRCK"), "1");
    EXPECT_EQ(tag.getRating(), 255);
    // A tempo out of range leaves no frame at all, not an empty one.
    EXPECT_EQ(tag.findFrame("TBPM", false, 0), nullptr);
    EXPECT_EQ(tag.getFrameText("TALB"), "Album");
    const std::string* apic = tag.findFrame("APIC", true, 0);
    ASSERT_NE(apic, nullptr);
    // The frame is rebuilt in ID3 layout: encoding 0, MIME type with its null (11 bytes), picture
    // type 3 and an empty description, 14 bytes in all. The length is passed because the literal
    // contains nulls.
    EXPECT_EQ(*apic,
              std::string("\0image/jpeg\0\x03\0", 14) + jpeg);  // the description is not data

    // Lengths that run past their object, an object size past the header, a zero size,
    // and a cut file: each read ends cleanly with what came before.
    const std::vector<std::string> hostile = {
        asfFile({asfObject(kExtendedGuid, le16(1) + le16(0xFFFF) + "x")}),
        asfFile({asfObject(kExtendedGuid, le16(60000))}),
        kHeaderGuid + le64(1000) + le32(3) + bytes({1, 2}) + kExtendedGuid +
            le64(0xFFFFFFFFFFFFull),
        kHeaderGuid + le64(1000) + le32(0xFFFFFFFF) + bytes({1, 2}) + kExtendedGuid + le64(0),
        asfFile({asfObject(kExtendedGuid, ext)}).substr(0, 80),
    };
    for (const std::string& bad : hostile) {
        writeFile(wma, bad);
        CID3v2Tag t;
        // A recognised header is enough for true, even if no attribute could be read; only a file
        // that doesn't start as ASF gives false, as checked after the loop.
        EXPECT_TRUE(t.readWma(wma));
    }
    writeFile(wma, "not asf at all");
    CID3v2Tag t;
    EXPECT_FALSE(t.readWma(wma));
}

// The standard set's track number, tempo and key were not read (only WM/Track and
// WM/BPM were). WM/TrackNumber counts from 1, WM/Track from 0.
TEST(WmaTags, StandardTrackNumberTempoAndKey) {
    testsupport::TempDir dir;
    const std::string wma = dir.file("c.wma");
    // The two-byte terminator of a UTF-16 text value.
    const std::string text = std::string(2, '\0');
    struct Case {
        const char* why;
        // Written as the descriptor count, so it has to be changed together with the descriptors.
        uint32_t count;
        std::string descriptors;
        // Expected frame texts; an empty one means the file holds no such attribute.
        const char *track, *bpm, *key;
    } cases[] = {
        {"as text", 3,
         descriptor("WM/TrackNumber", 0, utf16le("5") + text) +
             descriptor("WM/BeatsPerMinute", 0, utf16le("124") + text) +
             descriptor("WM/InitialKey", 0, utf16le("Am") + text),
         "5", "124", "Am"},
        {"as numbers", 2,
         descriptor("WM/TrackNumber", 3, le32(5)) + descriptor("WM/BeatsPerMinute", 3, le32(124)),
         "5", "124", ""},
    };
    for (const Case& c : cases) {
        writeFile(wma, asfFile({asfObject(kExtendedGuid, le16(c.count) + c.descriptors)}));
        CID3v2Tag tag;
        EXPECT_TRUE(tag.readWma(wma));
        // The same number must come out whether it was stored as text or as a 32-bit value, and 5
        // stays 5, with no 1 added as for WM/Track.
        EXPECT_EQ(tag.getFrameText("TRCK"), c.track) << c.why;
        EXPECT_EQ(tag.getFrameText("TBPM"), c.bpm) << c.why;
        EXPECT_EQ(tag.getFrameText("TKEY"), c.key) << c.why;
    }
    // Placed after the table so that the hand-built files are checked even on a machine without
    // ffmpeg.
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    int status = -1;
    runCommand(
        "ffmpeg -v error -f lavfi -i sine=d=1 -c:a wmav2 -metadata track=7 -y '" + wma + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag made;
    made.readFromFile(wma);
    // Checks the track number as a real encoder stores it, besides the descriptors built by hand
    // above.
    EXPECT_EQ(made.getFrameText("TRCK"), "7");
}
