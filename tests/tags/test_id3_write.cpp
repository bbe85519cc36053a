// Writing the ID3v2 tag of an MP3 file: layout, padding, conversions, and that the
// original survives every failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "TagTestUtil.h"
#include "common/Clock.h"
#include "tags/ID3v2Tag.h"
#include "tags/TagWriteHook.h"

using namespace tagtest;

namespace {

// A stand-in for MPEG audio: any bytes the writer must carry over unchanged. Starts
// with a frame sync so that it does not look like padding.
const std::string kAudio = bytes({0xFF, 0xFB, 0x90, 0x64}) + std::string(5000, '\x5A') + "END";

std::string privFrame(size_t bodySize) {
    return frame("PRIV", "o" + std::string(bodySize - 1, 'x'));
}

// The tag's region: header, declared size and an optional footer.
size_t tagRegion(const std::string& file) {
    return file.size() - audioAfterTag(file).size();
}

}  // namespace

TEST(Id3Write, PaddingAndLayout) {
    struct Case {
        const char* why;
        std::string before;  // the file's tag (and stray padding) in front of the audio
        size_t newBodySize;  // PRIV body of the new tag
        size_t region;       // expected size of the new tag in front of the audio
    } cases[] = {
        // 10 + 10 + 880 = 900 bytes into the space of a 1000-byte tag: in place, 100 zeros.
        {"fits the old space", id3tag(3, privFrame(500), 0, 480), 880, 1000},
        {"exactly the old size", id3tag(3, privFrame(500), 0, 480), 980, 1000},
        // 1100 bytes do not fit: a new layout with 256 bytes to grow into.
        {"larger than the old space", id3tag(3, privFrame(500), 0, 480), 1080, 1100 + 256},
        {"no tag before", "", 100, 120 + 256},
        {"zero padding behind the declared size counts as space",
         id3tag(3, privFrame(500)) + std::string(480, '\0'), 880, 1000},
        {"a v2.4 footer belongs to the old tag",
         id3tag(4, frame("PRIV", "o" + std::string(499, 'x'), 4), 0x10) + "3DI" +
             bytes({4, 0, 0x10}) + synchsafe(510),
         100, 530},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir.file("a.mp3");
        writeFile(path, c.before + kAudio);
        CID3v2Tag tag;
        tag.readFromFile(path);
        tag.clear();
        tag.setFrameText("PRIV", "o" + std::string(c.newBodySize - 1, 'y'), 0, 0);
        ASSERT_TRUE(tag.writeToFile(path)) << c.why;
        EXPECT_FALSE(tag.modified) << c.why;
        const std::string after = readFile(path);
        EXPECT_EQ(audioAfterTag(after), kAudio) << c.why;
        EXPECT_EQ(tagRegion(after), c.region) << c.why;
        EXPECT_EQ(after.find("3DI"), std::string::npos) << c.why;
        CID3v2Tag back;
        back.readFromFile(path);
        EXPECT_EQ(*back.findFrame("PRIV", true, 0), "o" + std::string(c.newBodySize - 1, 'y'))
            << c.why;
    }
}

TEST(Id3Write, NothingToWriteLeavesTheFileAlone) {
    testsupport::TempDir dir;
    const std::string path = dir.file("a.mp3");
    const std::string original = id3tag(3, frame("TIT2", bytes({0}) + "T")) + kAudio;
    writeFile(path, original);
    CID3v2Tag none;
    EXPECT_FALSE(none.writeToFile(path));
    CID3v2Tag empty;
    empty.addFrame(new CID3Frame("TIT2", "", bytes({0})));
    empty.addFrame(new CID3Frame("APIC", ""));
    EXPECT_FALSE(empty.writeToFile(path));
    EXPECT_EQ(readFile(path), original);
}

TEST(Id3Write, UntrustworthyOldHeaderIsNotOverwritten) {
    for (const std::string& head :
         {std::string("ID3") + bytes({3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}),  // beyond the file
          std::string("ID3") + bytes({3, 0, 0, 0x80, 0, 0, 0}),           // not synchsafe
          std::string("ID3") + bytes({5, 0, 0, 0, 0, 0, 0})}) {           // unknown version
        testsupport::TempDir dir;
        const std::string path = dir.file("a.mp3");
        writeFile(path, head + kAudio);
        CID3v2Tag tag;
        tag.setFrameText("TIT2", "New", 3, 0);
        EXPECT_FALSE(tag.writeToFile(path));
        EXPECT_TRUE(tag.modified);
        EXPECT_EQ(readFile(path), head + kAudio);
    }
}

TEST(Id3Write, Version22BecomesV23WithUtf16Text) {
    testsupport::TempDir dir;
    const std::string path = dir.file("a.mp3");
    writeFile(
        path,
        id3tag(2, frame22("TT2", bytes({0}) + "Old") + frame22("TP1", bytes({0}) + "A")) + kAudio);
    CID3v2Tag tag;
    tag.readFromFile(path);
    tag.setFrameText("TIT2", "caf\xC3\xA9", 3, 0);               // Windows-1252 frame takes it
    tag.setFrameText("TALB", "\xE6\x97\xA5\xE6\x9C\xAC", 3, 0);  // new UTF-8 frame
    tag.setComment("\xD0\x94 comment");
    ASSERT_TRUE(tag.writeToFile(path));
    const std::string after = readFile(path);
    EXPECT_EQ(after[3], 3);
    EXPECT_NE(
        after.find("TALB" + be32(1 + 2 + 4) + bytes({0, 0, 1, 0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67})),
        std::string::npos);
    EXPECT_EQ(audioAfterTag(after), kAudio);
    CID3v2Tag back;
    back.readFromFile(path);
    EXPECT_EQ(back.getFrameText("TIT2"), "caf\xC3\xA9");
    EXPECT_EQ(back.getFrameText("TALB"), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(back.getComment(), "\xD0\x94 comment");
}

// iTunes wrote ID3v2.2 tags with the encoder, compilation and date frames, lyrics and
// sort names; their write was refused for want of an ID3v2.3 id. Mutagen (without its
// date merge) reads them back.
TEST(Id3Write, Version22ITunesFramesAreWritten) {
    if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 with mutagen is not installed";
    testsupport::TempDir dir;
    const std::string path = dir.file("itunes.mp3");
    writeFile(path,
              id3tag(2, frame22("TT2", bytes({0}) + "Old") + frame22("TP1", bytes({0}) + "A") +
                            frame22("TEN", bytes({0}) + "iTunes v7.6") +
                            frame22("TCP", bytes({0}) + "1") + frame22("TDA", bytes({0}) + "0312") +
                            frame22("ULT", bytes({0}) + std::string("eng\0", 4) + "Words") +
                            frame22("TST", bytes({0}) + "Title, The") +
                            frame22("TSA", bytes({0}) + "Album, The") +
                            frame22("TSP", bytes({0}) + "Artist, The") +
                            frame22("TS2", bytes({0}) + "Band, The") +
                            frame22("TSC", bytes({0}) + "Composer, The")) +
                  kAudio);
    CID3v2Tag tag;
    tag.readFromFile(path);
    tag.setFrameText("TIT2", "New", kEncodingUtf8, 0);
    ASSERT_TRUE(tag.writeToFile(path));
    EXPECT_EQ(audioAfterTag(readFile(path)), kAudio);
    const std::string theirs = testsupport::runCommand(
        "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; "
        "print(sorted((f.FrameID, str(f)) for f in ID3(sys.argv[1], translate=False).values()))\" "
        "'" +
        path + "'");
    EXPECT_EQ(theirs,
              "[('TCMP', '1'), ('TDAT', '0312'), ('TENC', 'iTunes v7.6'), ('TIT2', 'New'), "
              "('TPE1', 'A'), ('TSO2', 'Band, The'), ('TSOA', 'Album, The'), "
              "('TSOC', 'Composer, The'), ('TSOP', 'Artist, The'), ('TSOT', 'Title, The'), "
              "('USLT', 'Words')]\n");
}

TEST(Id3Write, Version24KeepsUtf8AndNeverWritesEncoding4) {
    testsupport::TempDir dir;
    const std::string path = dir.file("a.mp3");
    writeFile(path, id3tag(4, frame("TIT2", bytes({3}) + "T", 4)) + kAudio);
    CID3v2Tag tag;
    tag.readFromFile(path);
    tag.setComment("n\xC3\xA9");
    ASSERT_TRUE(tag.writeToFile(path));
    const std::string after = readFile(path);
    EXPECT_EQ(after[3], 4);
    EXPECT_NE(
        after.find("COMM" + synchsafe(8) + bytes({0, 0, 3}) + "eng" + bytes({0}) + "n\xC3\xA9"),
        std::string::npos);
}

// The frames made here that hold a description or a second string (a new comment, a
// user text, a link to the music store's cover), in either version: ffmpeg skips a frame
// with one UTF-16 string that lacks its byte-order mark, and ID3v2.3 knows no UTF-8.
TEST(Id3Write, DescribedFramesWeMakeAreReadByMutagenAndFfprobe) {
    for (const char* tool : {"lame", "sox", "ffprobe", "/usr/bin/python3"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    testsupport::TempDir dir;
    const std::string comment = "\xD0\x94 note", mood = "calme \xE2\x80\x94 nuit",
                      cover = "pochette \xC3\xA9t\xC3\xA9";
    for (int version : {3, 4}) {
        SCOPED_TRACE("ID3v2." + std::to_string(version));
        const std::string mp3 = makeMp3(dir, "v" + std::to_string(version) + ".mp3");
        writeFile(mp3, id3tag(version, frame("TIT2", bytes({0}) + "Old", version)) + readFile(mp3));
        CID3v2Tag tag;
        tag.readFromFile(mp3);
        tag.setComment(comment);
        tag.setUserText("mood", mood);
        tag.setPictureUrl(cover, "http://a.example/c.jpg", 3);
        ASSERT_TRUE(tag.writeToFile(mp3));
        const std::string file = readFile(mp3);
        EXPECT_EQ(file[3], version);
        EXPECT_EQ(describedFrameProblems(file), "");
        EXPECT_EQ(testsupport::runCommand(
                      "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; "
                      "t = ID3(sys.argv[1]); print(t['COMM::eng'].text[0], "
                      "t['TXXX:mood'].text[0], t.getall('APIC')[0].desc, sep='|')\" '" +
                      mp3 + "'"),
                  comment + "|" + mood + "|" + cover + "\n");
        EXPECT_EQ(testsupport::runCommand("ffprobe -v error -show_entries format_tags=comment,mood "
                                          "-of default=nw=1 '" +
                                          mp3 + "' 2>&1"),
                  "TAG:comment=" + comment + "\nTAG:mood=" + mood + "\n");
    }
}

TEST(Id3Write, UrlFramesCarryNoEncodingByte) {
    testsupport::TempDir dir;
    const std::string path = dir.file("a.mp3");
    writeFile(path, id3tag(3, frame("WOAR", "http://a.example/x")) + kAudio);
    CID3v2Tag tag;
    tag.readFromFile(path);
    EXPECT_EQ(tag.getFrameText("WOAR"), "http://a.example/x");
    tag.setFrameText("TIT2", "T", 0, 0);
    ASSERT_TRUE(tag.writeToFile(path));
    EXPECT_NE(readFile(path).find(frame("WOAR", "http://a.example/x")), std::string::npos);
}

namespace {
void killSelf(const std::string&) {
    kill(getpid(), SIGKILL);
}
}  // namespace

TEST(Id3Write, KilledBeforeTheRenameLeavesTheOriginal) {
    for (bool fits : {true, false}) {
        testsupport::TempDir dir;
        const std::string path = dir.file("a.mp3");
        const std::string original = id3tag(3, frame("TIT2", bytes({0}) + "Old"), 0, 200) + kAudio;
        writeFile(path, original);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tagWriteBeforeCommitHook = killSelf;
            CID3v2Tag tag;
            tag.readFromFile(path);
            tag.setFrameText("TIT2", fits ? "New" : std::string(4000, 'N'), 0, 0);
            tag.writeToFile(path);
            _exit(0);  // not reached when the hook ran
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the hook did not run";
        EXPECT_EQ(readFile(path), original);
        // A later write still works and replaces the file.
        CID3v2Tag tag;
        tag.readFromFile(path);
        tag.setFrameText("TIT2", "After", 0, 0);
        EXPECT_TRUE(tag.writeToFile(path));
        EXPECT_EQ(audioAfterTag(readFile(path)), kAudio);
    }
}

TEST(Id3Write, AFileNamedLikeTheOldTempFileIsUntouched) {
    testsupport::TempDir dir;
    const std::string path = dir.file("a.mp3");
    writeFile(path, kAudio);
    writeFile(path + "_tmp", "user data");
    CID3v2Tag tag;
    tag.setFrameText("TIT2", std::string(3000, 'T'), 0, 0);
    ASSERT_TRUE(tag.writeToFile(path));
    EXPECT_EQ(readFile(path + "_tmp"), "user data");
}

TEST(Id3Write, OtherKindsAreNotWritten) {
    testsupport::TempDir dir;
    for (const char* name : {"a.mov", "a.f4v", "a.wma", "a.aif", "a.ape", "a.flac", "a.ogg",
                             "a.wav", "a.m4a", "mp3"}) {
        writeFile(dir.file(name), "original");
        CID3v2Tag tag;
        tag.setFrameText("TIT2", "T", 0, 0);
        EXPECT_FALSE(tag.writeToFile(dir.file(name))) << name;
        EXPECT_EQ(readFile(dir.file(name)), "original") << name;
    }
}

// Tag writes killed at random moments: the music is whole after every kill, and the next
// write of the file leaves no temp file beside it.
TEST(Id3Write, KilledWritesLeaveTheMusicWholeAndTheNextWriteClearsTheirLeftovers) {
    testsupport::TempDir dir;
    const std::string path = dir.file("song.mp3");
    // Megabytes of audio, so that a write lasts long enough to be cut in the middle.
    std::string audio = bytes({0xFF, 0xFB, 0x90, 0x64});
    audio.resize(2 << 20);
    for (size_t i = 4; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7 % 251);
    writeFile(path, id3tag(3, privFrame(500)) + audio);
    // Every write's tag outgrows the space of the one before, so the whole file is
    // written again each time.
    auto writeTag = [&](size_t body) {
        CID3v2Tag tag;
        tag.readFromFile(path);
        tag.clear();
        tag.setFrameText("PRIV", "o" + std::string(body - 1, 'y'), 0, 0);
        return tag.writeToFile(path);
    };
    size_t body = 1000;
    const double start = getTimeMs();
    ASSERT_TRUE(writeTag(body));
    const double writeMs = std::max(getTimeMs() - start, 1.0);

    const unsigned seed = static_cast<unsigned>(getTimeMs());
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> delay(0, writeMs * 1.5);
    int leftovers = 0;
    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
        body += 1000;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(writeTag(body) ? 0 : 1);
        sleepMs(delay(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(audioAfterTag(readFile(path)), audio);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "song.mp3") ++leftovers;
    }
    ASSERT_TRUE(writeTag(body + 1000));
    EXPECT_EQ(audioAfterTag(readFile(path)), audio);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"song.mp3"}) << leftovers << " leftovers seen";
}
