// ID3v2 tags that are malformed or only partly readable. Those mutagen reads are read as
// mutagen reads them and may be written; those the reader cannot take whole are never
// rewritten, since a rewrite would keep only the frames that were read.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

const std::string kAudio = bytes({0xFF, 0xFB, 0x90, 0x00}) + std::string(400, '\x55');

// The text frames mutagen finds, one "ID=text" line each, sorted; "error" when it
// refuses the tag.
std::string mutagenTexts(const std::string& path) {
    return runCommand("/usr/bin/python3 - '" + path +
                      "' <<'EOF'\n"
                      "import sys\n"
                      "from mutagen.id3 import ID3\n"
                      "try:\n"
                      "    t = ID3(sys.argv[1])\n"
                      "except Exception:\n"
                      "    print('error'); sys.exit()\n"
                      "print('\\n'.join(sorted(f.FrameID + '=' + str(f) for f in t.values()\n"
                      "                        if f.FrameID[0] == 'T' and str(f))))\n"
                      "EOF\n");
}

std::string ourTexts(CID3v2Tag& tag) {
    std::vector<std::string> lines;
    for (int i = 0; i < tag.getFrameCount(); ++i) {
        CID3Frame* f = tag.getFrameAt(i);
        if (f->id[0] == 'T' && !f->getText().empty()) lines.push_back(f->id + "=" + f->getText());
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

const std::string kTitle = frame("TIT2", bytes({0}) + "Title");
const std::string kArtist = frame("TPE1", bytes({0}) + "Artist");

}  // namespace

// Each was read short before (refused, or cut at the odd frame), so the next write
// dropped frames mutagen keeps.
TEST(Id3Unread, MalformedTagsMutagenReadsAreReadAsItReadsThem) {
    if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 with mutagen is not installed";
    // Early iTunes wrote ID3v2.4 frame sizes as plain numbers: 200 = 00 00 00 C8.
    const std::string longTitle = bytes({0}) + std::string(199, 'x');
    struct Case {
        const char* why;
        std::string tag;
    } cases[] = {
        {"experimental flag", id3tag(3, kTitle + kArtist, 0x20)},
        {"extended-header flag without an extended header", id3tag(3, kTitle + kArtist, 0x40)},
        {"last frame past the tag's end",
         id3tag(3, kTitle + kArtist + "TALB" + be32(500) + bytes({0, 0, 0}) + "Album")},
        {"ID3v2.4 with plain frame sizes",
         id3tag(4, "TIT2" + be32(200) + bytes({0, 0}) + longTitle + "TPE1" + be32(7) +
                       bytes({0, 0, 0}) + "Artist")},
        {"ID3v2.2 ids in an ID3v2.3 tag",
         id3tag(3, frame(std::string("TT2\0", 4), bytes({0}) + "Title") + kArtist)},
        {"ID3v2.2 ending in a short frame",
         id3tag(2, frame22("TT2", bytes({0}) + "Title") + frame22("TP1", bytes({0}) + "A"))},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.file("malformed.mp3");
        writeFile(path, c.tag + kAudio);
        const std::string theirs = mutagenTexts(path);
        ASSERT_NE(theirs, "error\n");
        CID3v2Tag tag;
        tag.readFromFile(path);
        EXPECT_EQ(ourTexts(tag), theirs);
        // Understood whole, so a write (a deck adding the length) keeps every text.
        tag.setFrameText("TLEN", "1000", kEncodingAnsi, 0);
        ASSERT_TRUE(tag.writeToFile(path));
        std::string after = mutagenTexts(path);
        const size_t at = after.find("TLEN=1000\n");
        ASSERT_NE(at, std::string::npos) << after;
        EXPECT_EQ(after.erase(at, 10), theirs);
        EXPECT_EQ(audioAfterTag(readFile(path)), kAudio);
    }
}

// Tags the reader cannot take whole: the write is refused with one log line and the file
// keeps every byte.
TEST(Id3Unread, TagsNotReadWholeAreNeverRewritten) {
    const std::string privateFrame = frame("PRIV", std::string("owner\0", 6) + "secret bytes");
    struct Case {
        const char* why;
        std::string tag;
    } cases[] = {
        {"undefined ID3v2.4 header flags", id3tag(4, kTitle + kArtist + privateFrame, 0x0F)},
        {"ID3v2.2 compression", id3tag(2, frame22("TT2", bytes({0}) + "T"), 0x40)},
        {"an ID3v2.2 frame without an ID3v2.3 id",
         id3tag(2, frame22("TT2", bytes({0}) + "T") +
                       frame22("CRM", std::string("owner\0what\0", 11) + "sealed"))},
        {"an unreadable extended header", id3tag(3, be32(1000) + kTitle + privateFrame, 0x40)},
        {"ID3v2.5", header(5, 0, uint32_t(kTitle.size())) + kTitle},
        {"an unreadable tag size", "ID3" + bytes({3, 0, 0, 0x80, 0, 0, 0}) + kTitle},
        {"a tag longer than the file", header(3, 0, 100000) + kTitle + privateFrame},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.file("unread.mp3");
        const std::string file = c.tag + kAudio + "TAG" + std::string(125, 'v');
        writeFile(path, file);
        LogCapture log;
        const std::vector<std::string>& logLines = log.lines;
        CID3v2Tag tag;
        tag.readFromFile(path);
        tag.setFrameText("TLEN", "1000", kEncodingAnsi, 0);  // as a deck adds at close
        EXPECT_FALSE(tag.writeToFile(path));
        EXPECT_EQ(readFile(path), file);
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_NE(logLines[0].find(path), std::string::npos) << logLines[0];
    }
}
