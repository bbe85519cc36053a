// FLAC and Ogg Vorbis tags against the formats' own tools: metaflac and flac, and
// vorbiscomment, ogginfo and oggdec.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "common/Files.h"
#include "tags/ID3v2Tag.h"
#include "tags/TagWriteHook.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

std::string run(const std::string& command, int* status = nullptr) {
    return runCommand(command + " 2>&1", status);
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// A short stereo tone as WAV, the source of the encoded files.
std::string makeWav(const testsupport::TempDir& dir, const std::string& name, double seconds = 1.0,
                    int freq = 440) {
    const std::string wav = dir.file(name);
    runCommand("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth " + std::to_string(seconds) +
               " sine " + std::to_string(freq) + " 2>/dev/null");
    return wav;
}

std::string makeFlac(const testsupport::TempDir& dir, const std::string& name,
                     const std::string& flacOptions = "") {
    const std::string wav = makeWav(dir, name + ".wav");
    const std::string flac = dir.file(name);
    runCommand("flac --silent --force " + flacOptions + " -o " + quoted(flac) + " " + quoted(wav));
    return flac;
}

std::string makeOgg(const testsupport::TempDir& dir, const std::string& name, int freq = 440) {
    const std::string wav = makeWav(dir, name + ".wav", 2.0, freq);
    const std::string ogg = dir.file(name);
    runCommand("oggenc --quiet -q 2 -o " + quoted(ogg) + " " + quoted(wav));
    return ogg;
}

void expectContains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing [" << part << "] in\n" << text;
}

void expectLacks(const std::string& text, const std::string& part) {
    EXPECT_EQ(text.find(part), std::string::npos) << "unexpected [" << part << "] in\n" << text;
}

// The pieces of a FLAC file that flac made, for files whose metadata a test writes itself.
struct FlacParts {
    std::string streamInfo;  // the STREAMINFO block's body
    std::string audio;       // everything after the last metadata block
};

FlacParts splitFlac(const std::string& file) {
    FlacParts parts;
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(file.data()) + at;
        last = (b[0] & 0x80) != 0;
        const size_t length = size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
        if ((b[0] & 0x7F) == 0) parts.streamInfo = file.substr(at + 4, length);
        at += 4 + length;
    }
    parts.audio = file.substr(at);
    return parts;
}

// A metadata block; declared is the length its header gives (the body's own when 0).
std::string flacBlock(int type, const std::string& body, bool last, uint32_t declared = 0) {
    const uint32_t n = declared != 0 ? declared : uint32_t(body.size());
    return bytes(
               {type | (last ? 0x80 : 0), int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF}) +
           body;
}

// A VORBIS_COMMENT body with the vendor "test"; count is what it says it holds.
std::string commentBody(const std::vector<std::string>& entries, uint32_t count) {
    std::string body = le32(4) + "test" + le32(count);
    for (const std::string& e : entries) body += le32(uint32_t(e.size())) + e;
    return body;
}

std::string flacFile(const FlacParts& parts, const std::string& blocks) {
    return "fLaC" + flacBlock(0, parts.streamInfo, false) + blocks + parts.audio;
}

// The text fields of a file as ffprobe or as our reader gives them, one NAME=value line
// each, sorted, in ffprobe's names.
std::string ffprobeFields(const std::string& path) {
    return run(
        "ffprobe -v quiet -show_entries format_tags=ARTIST,GENRE,DATE,track,TITLE -of "
        "default=nw=1 " +
        quoted(path) + " | sed 's/^TAG://' | sort");
}

std::string ourFields(const CID3v2Tag& tag) {
    const std::pair<const char*, const char*> names[] = {{"ARTIST", "TPE1"},
                                                         {"DATE", "TYER"},
                                                         {"GENRE", "TCON"},
                                                         {"TITLE", "TIT2"},
                                                         {"track", "TRCK"}};
    std::string out;
    for (const auto& [name, frame] : names) {
        const std::string value = tag.getFrameText(frame);
        if (!value.empty()) out += std::string(name) + "=" + value + "\n";
    }
    return out;
}

void fillTag(CID3v2Tag& tag) {
    tag.setFrameText("TIT2", "T\xC3\xAFtle", kEncodingUtf8, 0);
    tag.setFrameText("TPE1", "Artist", kEncodingUtf8, 0);
    tag.setBpm(128);
    tag.setRating(255);
    tag.addEvent(1000, kTagEventCuePoint);
    tag.addEvent(2500, kTagEventCuePoint);
    tag.addEvent(3000, kTagEventCuePoint);
    tag.addEvent(4000, kTagEventLoopStart);
    tag.addEvent(8000, kTagEventLoopEnd);
}

}  // namespace

class FlacTags : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("flac") || !have("metaflac") || !have("sox"))
            GTEST_SKIP() << "flac and sox needed";
    }
    testsupport::TempDir dir;
};

TEST_F(FlacTags, ReadsWhatMetaflacWrote) {
    const std::string flac = makeFlac(dir, "a.flac");
    const std::string jpeg1 = dir.file("1.jpg"), jpeg2 = dir.file("2.jpg");
    writeFile(jpeg1, bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 0xFF, 0xD9}));
    writeFile(jpeg2, bytes({0xFF, 0xD8, 0xFF, 0xE0, 2, 0xFF, 0xD9}));
    run("metaflac --set-tag='TITLE=Song \xC3\xA9' --set-tag=artist=Someone --set-tag=CUEPOINT0=1234"
        " --set-tag=RATING=99 --import-picture-from=" +
        quoted("3|image/jpeg||1x1x24|" + jpeg1) +
        " --import-picture-from=" + quoted("4|image/jpeg||1x1x24|" + jpeg2) + " " + quoted(flac));
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(flac));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Song \xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Someone");
    EXPECT_EQ(tag.getFrameText("TLEN"), "1000");  // 44100 samples at 44100 Hz
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1234);
    EXPECT_EQ(tag.getRating(), 255);
    const std::string* apic = tag.findFrame("APIC", true, 0);
    ASSERT_NE(apic, nullptr);
    // The last PICTURE block wins; its type byte follows the MIME type.
    EXPECT_EQ(*apic, std::string("\x03image/jpeg\0\x04\0", 14) + readFile(jpeg2));
    EXPECT_FALSE(tag.modified);
}

TEST_F(FlacTags, InPlaceWriteKeepsTheAudioAndMetaflacReadsIt) {
    const std::string flac = makeFlac(dir, "b.flac");  // flac leaves 8 KiB of padding
    const std::string md5 = run("metaflac --show-md5sum " + quoted(flac));
    const std::string audioBefore = run("metaflac --list --block-type=STREAMINFO " + quoted(flac));
    const int64_t sizeBefore = getFileSize(flac);
    CID3v2Tag tag;
    tag.readFromFile(flac);
    fillTag(tag);
    ASSERT_TRUE(tag.writeToFile(flac));
    EXPECT_EQ(getFileSize(flac), sizeBefore);  // the metadata fitted the padding
    const std::string tags = run("metaflac --export-tags-to=- " + quoted(flac));
    expectContains(tags, "TITLE=T\xC3\xAFtle");
    expectContains(tags, "ARTIST=Artist");
    expectContains(tags, "BPM=128.00");
    expectContains(tags, "RATING=99");
    expectContains(tags, "CUEPOINT0=1000\nCUEPOINT1=2500\nCUEPOINT2=3000");
    expectContains(tags, "LOOPSTARTPOINT0=4000\nLOOPENDPOINT0=8000");
    int status = -1;
    run("flac --silent -t " + quoted(flac), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run("metaflac --show-md5sum " + quoted(flac)), md5);
    EXPECT_EQ(run("metaflac --list --block-type=STREAMINFO " + quoted(flac)), audioBefore);

    // Deleting a cue point and the title removes their entries from the file.
    CID3v2Tag again;
    again.readFromFile(flac);
    again.removeEvent(2500, kTagEventCuePoint);
    again.removeEvent(3000, kTagEventCuePoint);
    again.setFrameText("TIT2", "", kEncodingUtf8, 0);
    ASSERT_TRUE(again.writeToFile(flac));
    const std::string after = run("metaflac --export-tags-to=- " + quoted(flac));
    expectContains(after, "CUEPOINT0=1000");
    expectLacks(after, "CUEPOINT1=");
    expectLacks(after, "CUEPOINT2=");
    expectLacks(after, "TITLE=");
    CID3v2Tag reread;
    reread.readFromFile(flac);
    EXPECT_EQ(reread.getEventTime(kTagEventCuePoint, 1), -1);
}

TEST_F(FlacTags, WithoutPaddingOrCommentBlockTheFileIsRewrittenWhole) {
    const std::string flac = makeFlac(dir, "c.flac", "--no-padding");
    run("metaflac --remove --block-type=VORBIS_COMMENT --dont-use-padding " + quoted(flac));
    ASSERT_EQ(run("metaflac --list --block-type=VORBIS_COMMENT " + quoted(flac)), "");
    const std::string md5 = run("metaflac --show-md5sum " + quoted(flac));
    CID3v2Tag tag;
    tag.readFromFile(flac);
    fillTag(tag);
    ASSERT_TRUE(tag.writeToFile(flac));
    expectContains(run("metaflac --export-tags-to=- " + quoted(flac)), "CUEPOINT2=3000");
    int status = -1;
    run("flac --silent -t " + quoted(flac), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run("metaflac --show-md5sum " + quoted(flac)), md5);
    // Nothing but the file itself is left in the folder (no temporary files).
    EXPECT_EQ(runCommand("ls -A " + quoted(dir.path()) + " | grep -v wav"), "c.flac\n");
}

TEST_F(FlacTags, BrokenAndReadOnlyFilesAreRefusedUnchanged) {
    const std::string flac = makeFlac(dir, "d.flac");
    const std::string original = readFile(flac);
    // Truncated inside the metadata, and a file that is not FLAC at all.
    const std::string cut = dir.file("cut.flac"), text = dir.file("text.flac");
    writeFile(cut, original.substr(0, 60));
    writeFile(text, "not a flac file at all");
    for (const std::string& bad : {cut, text}) {
        const std::string before = readFile(bad);
        CID3v2Tag tag;
        EXPECT_FALSE(tag.readFlac(bad));
        tag.setFrameText("TIT2", "x", kEncodingUtf8, 0);
        EXPECT_FALSE(tag.writeToFile(bad));
        EXPECT_EQ(readFile(bad), before);
    }
    chmod(flac.c_str(), 0444);
    CID3v2Tag tag;
    tag.setFrameText("TIT2", "x", kEncodingUtf8, 0);
    EXPECT_FALSE(tag.writeToFile(flac));
    EXPECT_EQ(readFile(flac), original);
}

// A comment block whose comments run past the length its header declares: libFLAC reads
// fewer comments or none, and a write from that reading dropped the rest. The block is
// read as far as it goes (as ffprobe reads it), and the file is never rewritten.
TEST_F(FlacTags, CommentBlocksHoldingMoreThanTheirHeaderSaysAreNeverRewritten) {
    if (!have("ffprobe")) GTEST_SKIP() << "ffprobe needed";
    const FlacParts parts = splitFlac(readFile(makeFlac(dir, "src.flac")));
    const std::vector<std::string> comments = {"ARTIST=Someone", "GENRE=House", "DATE=2001",
                                               "TRACKNUMBER=3", "TITLE=Song"};
    const std::string body = commentBody(comments, 5);
    const uint32_t beforeComments = 4 + 4 + 4;  // vendor length, "test", count
    struct Case {
        const char* why;
        std::string blocks;
    } cases[] = {
        {"a count past the block", flacBlock(4, commentBody(comments, 1000), true)},
        // The rest of the block spills into where the audio starts.
        {"the last comments past the declared length",
         flacBlock(4, body, true, uint32_t(body.size() - 20))},
        {"no room declared for the first comment", flacBlock(4, body, true, beforeComments + 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.file("lying.flac");
        const std::string file = flacFile(parts, c.blocks);
        writeFile(path, file);
        CID3v2Tag tag;
        tag.readFlac(path);  // without the title the file name would give
        EXPECT_EQ(ourFields(tag), ffprobeFields(path));
        LogCapture log;
        tag.setFrameText("TIT2", "New", kEncodingUtf8, 0);
        EXPECT_FALSE(tag.writeToFile(path));
        EXPECT_TRUE(readFile(path) == file);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(path), std::string::npos) << log.lines[0];
    }
}

// Two comment blocks: the first is the tag (as metaflac and mutagen take it). A write
// changed the first block's artist to the second block's; now the second stays as it is.
TEST_F(FlacTags, ASecondCommentBlockIsKeptAndNeverMixedIn) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    const FlacParts parts = splitFlac(readFile(makeFlac(dir, "src.flac")));
    const std::string second = flacBlock(4, commentBody({"ARTIST=Second", "BPM=100"}, 2), false);
    const std::string path = dir.file("two.flac");
    writeFile(path,
              flacFile(parts, flacBlock(4, commentBody({"ARTIST=First", "TITLE=Old"}, 2), false) +
                                  second + flacBlock(1, std::string(200, '\0'), true)));
    const std::string audioMd5 = "ffmpeg -v error -i " + quoted(path) + " -map 0:a -f md5 -";
    const std::string md5 = run(audioMd5);
    CID3v2Tag tag;
    tag.readFromFile(path);
    EXPECT_EQ(tag.getFrameText("TPE1"), "First");
    EXPECT_EQ(tag.getFrameText("TIT2"), "Old");
    tag.setFrameText("TIT2", "New", kEncodingUtf8, 0);
    ASSERT_TRUE(tag.writeToFile(path));
    const std::string first = run("metaflac --export-tags-to=- " + quoted(path));
    expectContains(first, "ARTIST=First\nTITLE=New\n");
    expectLacks(first, "Second");
    EXPECT_NE(readFile(path).find(second), std::string::npos);
    EXPECT_EQ(run(audioMd5), md5);
    CID3v2Tag back;
    back.readFromFile(path);
    EXPECT_EQ(back.getFrameText("TPE1"), "First");
    EXPECT_EQ(back.getFrameText("TIT2"), "New");
}

// libFLAC keeps a picture's 32-bit type in an enum that ends at 20; a type of 32 or more
// read through it stopped the sanitizer. Types that fit the ID3 byte stay, others read as
// "other".
TEST_F(FlacTags, PictureTypesPastTheDefinedOnesAreRead) {
    const FlacParts parts = splitFlac(readFile(makeFlac(dir, "src.flac")));
    const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 7, 0xFF, 0xD9});
    const std::pair<uint32_t, int> cases[] = {
        {3, 3}, {40, 40}, {255, 255}, {300, 0}, {0xFFFFFFFF, 0}};
    for (const auto& [stored, read] : cases) {
        SCOPED_TRACE(stored);
        const std::string picture = be32(stored) + be32(10) + "image/jpeg" + be32(0) +
                                    std::string(16, '\0') + be32(uint32_t(jpeg.size())) + jpeg;
        const std::string path = dir.file("picture.flac");
        writeFile(path, flacFile(parts, flacBlock(6, picture, true)));
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromFile(path));
        const std::string* apic = tag.findFrame("APIC", true, 0);
        ASSERT_NE(apic, nullptr);
        EXPECT_EQ(*apic, std::string("\x03image/jpeg\0", 12) + char(read) + '\0' + jpeg);
    }
}

class OggTags : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("oggenc") || !have("vorbiscomment") || !have("ogginfo") || !have("oggdec") ||
            !have("sox")) {
            GTEST_SKIP() << "vorbis-tools and sox needed";
        }
    }
    std::string pcm(const std::string& ogg) {
        const std::string raw = ogg + ".raw";
        runCommand("oggdec --quiet --raw -o " + quoted(raw) + " " + quoted(ogg));
        return readFile(raw);
    }
    testsupport::TempDir dir;
};

TEST_F(OggTags, ReadsWhatVorbiscommentWrote) {
    const std::string ogg = makeOgg(dir, "a.ogg");
    run("vorbiscomment -w -t 'TITLE=Caf\xC3\xA9' -t 'artist=Band' -t 'LENGTH=2000' "
        "-t 'CUEPOINT0=500' -t 'USERBEAT0=10' " +
        quoted(ogg));
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(ogg));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Caf\xC3\xA9");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Band");
    EXPECT_EQ(tag.getFrameText("TLEN"), "2000");
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 500);
    EXPECT_EQ(tag.getEventTime(kTagEventUserBeat, 0), 10);
}

TEST_F(OggTags, RewriteKeepsTheAudioAndTheToolsReadIt) {
    const std::string ogg = makeOgg(dir, "b.ogg");
    run("vorbiscomment -w -t 'CUEPOINT0=1' -t 'CUEPOINT1=2' -t 'CUEPOINT2=3' -t 'ENCODER=x' " +
        quoted(ogg));
    const std::string before = pcm(ogg);
    ASSERT_FALSE(before.empty());
    CID3v2Tag tag;
    tag.readFromFile(ogg);
    tag.removeEvent(1, kTagEventCuePoint);
    tag.removeEvent(2, kTagEventCuePoint);
    tag.removeEvent(3, kTagEventCuePoint);
    fillTag(tag);
    // A comment long enough to spread the header packets over more pages.
    tag.setComment(std::string(70000, 'c'));
    ASSERT_TRUE(tag.writeToFile(ogg));
    const std::string listed = run("vorbiscomment -l " + quoted(ogg));
    expectContains(listed, "TITLE=T\xC3\xAFtle");
    expectContains(listed, "CUEPOINT0=1000\nCUEPOINT1=2500\nCUEPOINT2=3000");
    expectContains(listed, "ENCODER=x");
    expectContains(listed, "COMMENT=ccc");
    int status = -1;
    const std::string info = run("ogginfo " + quoted(ogg), &status);
    EXPECT_EQ(status, 0) << info;
    expectLacks(info, "WARNING");
    expectLacks(info, "ERROR");
    EXPECT_EQ(pcm(ogg), before);

    // And back to a short comment: the file shrinks again and still plays the same.
    CID3v2Tag again;
    again.readFromFile(ogg);
    again.setComment("short");
    ASSERT_TRUE(again.writeToFile(ogg));
    EXPECT_EQ(pcm(ogg), before);
    EXPECT_EQ(run("ogginfo " + quoted(ogg) + " >/dev/null; echo $?"), "0\n");
}

TEST_F(OggTags, OtherLogicalStreamsAndChainedStreamsAreKept) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
    const std::string a = makeWav(dir, "a.wav", 2.0, 440), b = makeWav(dir, "b.wav", 2.0, 660);
    const std::string muxed = dir.file("muxed.ogg");
    run("ffmpeg -v error -i " + quoted(a) + " -i " + quoted(b) +
        " -map 0 -map 1 -c:a:0 libvorbis -c:a:1 flac " + quoted(muxed));
    auto secondStream = [&](const std::string& file) {
        return runCommand("ffmpeg -v error -i " + quoted(file) + " -map 0:1 -f s16le - | md5sum");
    };
    const std::string streamBefore = secondStream(muxed);
    ASSERT_EQ(streamBefore.size(), 36u);
    const std::string vorbisBefore = pcm(muxed);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFile(muxed));
    fillTag(tag);
    tag.setComment(std::string(9000, 'x'));
    ASSERT_TRUE(tag.writeToFile(muxed));
    expectContains(run("vorbiscomment -l " + quoted(muxed)), "CUEPOINT1=2500");
    EXPECT_EQ(secondStream(muxed), streamBefore);
    EXPECT_EQ(pcm(muxed), vorbisBefore);

    // A chained file: everything after the first stream is kept byte for byte.
    const std::string first = makeOgg(dir, "first.ogg", 440),
                      second = makeOgg(dir, "second.ogg", 880);
    const std::string chained = dir.file("chained.ogg");
    writeFile(chained, readFile(first) + readFile(second));
    CID3v2Tag chain;
    chain.readFromFile(chained);
    chain.setFrameText("TIT2", "Chained", kEncodingUtf8, 0);
    ASSERT_TRUE(chain.writeToFile(chained));
    const std::string out = readFile(chained), tail = readFile(second);
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(run("ogginfo " + quoted(chained) + " >/dev/null; echo $?"), "0\n");
}

TEST_F(OggTags, NonOggAndBrokenFilesAreRefusedUnchanged) {
    const std::string ogg = makeOgg(dir, "c.ogg");
    const std::string original = readFile(ogg);
    const std::string wavNamedOgg = dir.file("wav.ogg"), cut = dir.file("cut.ogg"),
                      noBos = dir.file("nobos.ogg");
    writeFile(wavNamedOgg, readFile(makeWav(dir, "w.wav")));
    writeFile(cut, original.substr(0, 200));                        // ends inside the headers
    writeFile(noBos, original.substr(original.find("OggS", 100)));  // starts at a later page
    for (const std::string& bad : {wavNamedOgg, cut, noBos}) {
        const std::string before = readFile(bad);
        CID3v2Tag tag;
        EXPECT_FALSE(tag.readOgg(bad)) << bad;
        tag.setFrameText("TIT2", "x", kEncodingUtf8, 0);
        EXPECT_FALSE(tag.writeToFile(bad)) << bad;
        EXPECT_EQ(readFile(bad), before) << bad;
    }
}

namespace {

std::string gOriginalPath, gOriginalBytes;
bool gOriginalIntact = false;

void checkOriginal(const std::string& tempPath) {
    gOriginalIntact = readFile(gOriginalPath) == gOriginalBytes && tempPath != gOriginalPath &&
                      fileExists(tempPath);
}

}  // namespace

// Until the new file is complete the old one is untouched: a crash or a full disk at
// any moment before the rename leaves the old file as it was.
TEST(TagRewrite, TheOriginalIsUntouchedUntilTheCommit) {
    if (!have("flac") || !have("oggenc") || !have("sox") || !have("ffmpeg"))
        GTEST_SKIP() << "flac, oggenc, sox and ffmpeg needed";
    testsupport::TempDir dir;
    const std::string m4a = dir.file("a.m4a");  // its media before "moov": a whole rewrite
    runCommand("ffmpeg -v error -i " + quoted(makeWav(dir, "m4a.wav")) + " -c:a aac " +
               quoted(m4a));
    const std::string files[] = {makeFlac(dir, "a.flac"), makeOgg(dir, "a.ogg"),
                                 makeWav(dir, "a.wav"), m4a};
    tagWriteBeforeCommitHook = checkOriginal;
    for (const std::string& file : files) {
        gOriginalPath = file;
        gOriginalBytes = readFile(file);
        gOriginalIntact = false;
        CID3v2Tag tag;
        tag.readFromFile(file);
        if (file == files[2]) {
            // A WAV file without an ID3v2 tag has no place for a rating or loops (a write
            // of those is refused): only fields its chunks hold.
            tag.setFrameText("TIT2", "T\xC3\xAFtle", kEncodingUtf8, 0);
            tag.setBpm(128);
            tag.addEvent(1000, kTagEventCuePoint);
        } else {
            fillTag(tag);
        }
        ASSERT_TRUE(tag.writeToFile(file)) << file;
        EXPECT_TRUE(gOriginalIntact) << file;
        EXPECT_NE(readFile(file), gOriginalBytes) << file;
    }
    tagWriteBeforeCommitHook = nullptr;
}
