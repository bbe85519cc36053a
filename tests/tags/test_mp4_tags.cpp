// MP4 items mapped onto the tag model, against mutagen, AtomicParsley and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Mp4TestUtil.h"
#include "TagTestUtil.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

// Opens a double-quoted shell argument that the caller has to finish: the Python statements, a
// closing quote, then the file path, which the script reads as sys.argv[1]. Python strings inside
// it use single quotes, and an escape such as \xa9 reaches Python intact because the shell keeps a
// backslash in front of x.
const std::string kPy =
    "/usr/bin/python3 -c \"import sys;from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm;";

// One second of a 440 Hz tone as AAC. The faststart flag puts moov in front of the media, so
// growing tags have to take their room from a free atom or shift the audio.
std::string makeM4a(const testsupport::TempDir& dir, const std::string& name) {
    const std::string m4a = dir.file(name);
    runCommand("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a aac -movflags +faststart -y '" +
               m4a + "' 2>&1");
    return m4a;
}

void expectContains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing [" << part << "] in\n" << text;
}

// What other programs read from the file, one per line: ffprobe's container tags, and
// mutagen's items when mutagen reads the file at all (mutagenReads).
std::vector<std::string> foreignFields(const std::string& path, bool* mutagenReads) {
    int status = -1;
    // A file without tags makes the script fail as well, because None has no pprint, so a status
    // of 0 means that mutagen opened the file and found tags in it.
    const std::string items = runCommand(
        "/usr/bin/python3 -c 'import mutagen,sys; print(mutagen.File(sys.argv[1])"
        ".tags.pprint())' '" +
            path + "' 2>/dev/null",
        &status);
    *mutagenReads = status == 0;
    // Anything mutagen printed before failing is dropped. ffprobe's lines are kept either way, so
    // there is still something to compare for a file that mutagen cannot open.
    return splitString(
        (status == 0 ? items : "") + runCommand("ffprobe -v error -show_entries format_tags -of "
                                                "default=nw=1 '" +
                                                path + "' 2>&1"),
        "\n");
}

// With -c copy the packets are hashed as stored, without decoding, so a wrong chunk offset or a
// changed byte of audio gives another sum.
std::string audioMd5(const std::string& path) {
    return runCommand("ffmpeg -v error -i '" + path + "' -map 0:a -c copy -f md5 - 2>&1");
}

}  // namespace

// Each test gets its own fixture object and with it its own temporary directory. Without ffmpeg,
// SetUp skips the test before its body runs; AtomicParsley is looked for in the tests that use it.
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
    // The script leaves out CUEPOINT2 and gives CUEPOINT1 a fraction, two cases that the checks
    // below depend on. The first two words of iTunNORM are hexadecimal: 0x2710 is 10000.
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
    // The rate item goes up to 100 and the tag's rating up to 255, so the top of one scale becomes
    // the top of the other.
    EXPECT_EQ(tag.getRating(), 255);
    // The script set no length, so TLEN comes from the file itself, in milliseconds. The margin of
    // 50 leaves room for AAC's whole frames, about 23 ms each at 44.1 kHz.
    EXPECT_NEAR(parseDouble(tag.getFrameText("TLEN")), 1000, 50);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1500);
    // The fraction of 90000.7 is cut off, not rounded up.
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 1), 90000);
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 2), -1);  // CUEPOINT3 after a gap
    const std::string* apic = tag.findFrame("APIC", true, 0);
    ASSERT_NE(apic, nullptr);
    // The cover becomes an ID3 picture frame: encoding 0, MIME type, picture type 3, the
    // description "cover" and the image, or 1 + 9 + 1 + 1 + 5 + 1 + 11 = 29 bytes. The length is
    // passed because of the embedded zeros, and the literal is split after \x03 because the c of
    // "cover" would be taken as another hex digit.
    EXPECT_EQ(*apic, std::string("\0image/png\0\x03"
                                 "cover\0\x89PNG\r\n\x1a\nxyz",
                                 29));
    float track, album, peak;
    tag.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -10.0f);  // levels of 10000/1000 give -10 dB
    EXPECT_FLOAT_EQ(peak, 0.5f);     // 0x4000 / 32768
    // Turning MP4 items into frames must not count as an edit.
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
    // An empty text stands for no comment, and the write then has to remove the comment item that
    // the file already holds; mutagen prints False for it below.
    tag.setFrameText("COMM", "", kEncodingUtf8, 0);
    // The tempo item holds a whole number, so 299.6 is stored as 300. The rating of 200 is scaled
    // to 200 * 100 / 255, about 78.4, and stored as 78.
    tag.setBpm(299.6);
    tag.setRating(200);
    // The new cue points are numbered from 0, so writing them does not overwrite the CUEPOINT2
    // already in the file. The write has to remove it; otherwise it would follow CUEPOINT1 without
    // a gap and read back as a third cue point.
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

TEST_F(Mp4Tags, AWriteThatDoesNotFitRewritesTheFileWithRoomForTheNext) {
    const std::string m4a = makeM4a(dir, "c.m4a");  // only an 8-byte free atom: no room to grow
    const std::string audio = audioMd5(m4a);
    const uint64_t sizeBefore = readFile(m4a).size();
    CID3v2Tag tag;
    tag.readFromFile(m4a);
    tag.setFrameText("TIT2", std::string(5000, 't'), kEncodingUtf8, 0);
    ASSERT_TRUE(tag.writeToFile(m4a));
    const uint64_t rewritten = readFile(m4a).size();
    // The growth has to exceed the 5000 bytes of text, because the item's headers and the room for
    // later edits come on top.
    EXPECT_GT(rewritten, sizeBefore + 5000);
    EXPECT_EQ(audioMd5(m4a), audio);
    EXPECT_EQ(runCommand(kPy + "print(len(MP4(sys.argv[1])['\\xa9nam'][0]))\" '" + m4a + "'"),
              "5000\n");
    // The next small edit fits in the room the rewrite left: the file keeps its size.
    tag.setFrameText("TALB", "Album", kEncodingUtf8, 0);
    // The same tag object writes again without reading the file anew, so it has to cope with the
    // layout that its own first write left.
    ASSERT_TRUE(tag.writeToFile(m4a));
    EXPECT_EQ(readFile(m4a).size(), rewritten);
    EXPECT_TRUE(mp4test::topLevelWhole(readFile(m4a)));
    EXPECT_EQ(audioMd5(m4a), audio);

    // QuickTime and Flash video are never written, and the log says so.
    const std::string mov = dir.file("c.mov");
    // The bytes are those of the .m4a that was just written, so the refusal can only come from the
    // file's name.
    writeFile(mov, readFile(m4a));
    LogCapture log;
    EXPECT_FALSE(tag.writeToFile(mov));
    EXPECT_EQ(readFile(mov), readFile(m4a));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Tag of " + mov + " not written: " + tag.getWriteRefusal());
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
    // genreNames is shared state from outside this test, so it is filled for the read and cleared
    // right after it. The stored number 18 leads to index 17. TCON still gives Rock once the table
    // is empty, which shows that the name is looked up while reading.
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

// Files in the layouts other programs write get a new title and album: the audio stays the
// same to the byte, what the other programs wrote is still there, the new values read back
// here and with mutagen, and the top-level atoms add up to the file. A file that cannot be
// written safely is refused with a log line, byte for byte as it was.
TEST_F(Mp4Tags, WritesTheLayoutsOtherProgramsMakeWhole) {
    using mp4test::atom;
    const auto ffmpeg = [](const std::string& path, const std::string& flags) {
        int status = -1;
        runCommand("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a aac " + flags + " -y '" + path +
                       "' 2>&1",
                   &status);
        // A failed ASSERT inside a lambda leaves the lambda and not the test, which is why the
        // loop below asks HasFatalFailure after each make.
        ASSERT_EQ(status, 0);
    };
    const auto edit = [](const std::string& path, const std::string& atomPath,
                         const std::function<std::string(const std::string&)>& change) {
        // The callback gets the whole atom, header included, and returns its replacement. The
        // callbacks below leave the old size word in place, so it is up to editAtom to bring the
        // sizes up to date.
        writeFile(path, mp4test::editAtom(readFile(path), atomPath, change));
    };
    const auto mutagenItems = [](const std::string& path) {
        int status = -1;
        // The two freeform items use namespaces other than com.apple.iTunes. foreignFields lists
        // them before and after the edit, so losing one shows up as a missing line.
        runCommand(kPy +
                       "f=MP4(sys.argv[1]);f['----:com.android:version']=[MP4FreeForm(b'12')];"
                       "f['----:org.example:MOOD']=[MP4FreeForm(b'calm')];f['\\xa9cmt']=['c'];"
                       "f.save()\" '" +
                       path + "'",
                   &status);
        ASSERT_EQ(status, 0);
    };
    // A phone's recording keeps its own items in a QuickTime "meta" of "moov": no
    // version word, a "keys" list and items numbered after it.
    const std::string phoneMeta =
        atom("meta", atom("hdlr", std::string(8, '\0') + "mdta" + std::string(13, '\0')) +
                         atom("keys", be32(0) + be32(1) + atom("mdta", "com.android.version")) +
                         atom("ilst", atom(be32(1), atom("data", be32(1) + be32(0) + "12"))));
    const std::string faststart = "-movflags +faststart";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool written;
        const char* refusal;  // part of the log line when refused
    } cases[] = {
        {"ffmpeg's default: moov after mdat", [&](const std::string& f) { ffmpeg(f, ""); }, true,
         ""},
        {"moov first with an 8-byte free atom", [&](const std::string& f) { ffmpeg(f, faststart); },
         true, ""},
        {"a phone's QuickTime meta without version word",
         [&](const std::string& f) {
             ffmpeg(f, faststart);
             // The item in phoneMeta has the number 1 as its type, which points at the first entry
             // of the keys list, so the two have to stay together to keep their meaning.
             edit(f, "moov", [&](const std::string& a) { return a + phoneMeta; });
         },
         true, ""},
        {"foreign freeform items written by mutagen (with room in a free atom)",
         [&](const std::string& f) {
             ffmpeg(f, faststart);
             mutagenItems(f);
         },
         true, ""},
        // The tag fits in mutagen's room; mutagen then reads no such file (it takes the
        // zero for an atom), so ffprobe is the peer.
        {"the same, then udta ends in a 32-bit zero",
         [&](const std::string& f) {
             ffmpeg(f, faststart);
             mutagenItems(f);
             edit(f, "moov.udta", [](const std::string& a) { return a + be32(0); });
         },
         true, ""},
        {"64-bit chunk offsets, moov first",
         [&](const std::string& f) {
             ffmpeg(f, faststart);
             edit(f, "moov.trak.mdia.minf.stbl.stco", [](const std::string& stco) {
                 // After the 8-byte header come 4 bytes of version and flags and 4 of count, so
                 // the offsets start at byte 16. Each gets a zero upper half, which makes the atom
                 // 4 bytes longer per chunk.
                 std::string co64 = stco.substr(0, 4) + "co64" + stco.substr(8, 8);
                 for (size_t at = 16; at < stco.size(); at += 4)
                     co64 += be32(0) + stco.substr(at, 4);
                 return co64;
             });
         },
         true, ""},
        {"fragmented: its fragments sit at fixed places",
         [&](const std::string& f) { ffmpeg(f, "-movflags frag_keyframe+empty_moov"); }, false,
         "fragmented"},
        {"the media atom claims more bytes than the file holds",
         [&](const std::string& f) {
             ffmpeg(f, "");
             std::string bytes = readFile(f);
             // The size word lies just in front of the name. Adding 1000 makes the atom claim
             // bytes that are not there, which reading has to tolerate and writing has to refuse.
             const size_t mdat = bytes.find("mdat") - 4;
             mp4test::putBe32(bytes, mdat, mp4test::be32At(bytes, mdat) + 1000);
             writeFile(f, bytes);
         },
         false, "past the end of the file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m4a = dir.file("layout" + std::to_string(n++) + ".m4a");
        c.make(m4a);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string before = readFile(m4a);
        const std::string audio = audioMd5(m4a);
        bool mutagenReads = false;
        // The state before the edit is the yardstick, because the layouts differ in what the
        // readers show and in whether mutagen opens them at all.
        const std::vector<std::string> fields = foreignFields(m4a, &mutagenReads);

        LogCapture log;
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromFile(m4a));
        tag.setFrameText("TIT2", "New Title \xE2\x82\xAC", kEncodingUtf8, 0);
        tag.setFrameText("TALB", "New Album", kEncodingUtf8, 0);
        ASSERT_EQ(tag.writeToFile(m4a), c.written);
        // After a refusal the bytes have to be as before and the log has to hold one line, made of
        // the path and the reason. The checks further down are for written files.
        if (!c.written) {
            EXPECT_EQ(readFile(m4a), before);
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0], "Tag of " + m4a + " not written: " + tag.getWriteRefusal());
            expectContains(tag.getWriteRefusal(), c.refusal);
            continue;
        }
        EXPECT_TRUE(log.lines.empty());
        const std::string after = readFile(m4a);
        EXPECT_TRUE(mp4test::topLevelWhole(after));
        int status = -1;
        // The order of the redirections matters: stderr goes to the pipe first and stdout is then
        // thrown away, so any text that arrives is a complaint.
        EXPECT_EQ(
            runCommand("ffprobe -v error -show_format '" + m4a + "' 2>&1 >/dev/null", &status), "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(audioMd5(m4a), audio);
        bool mutagenReadsNow = false;
        const std::vector<std::string> now = foreignFields(m4a, &mutagenReadsNow);
        EXPECT_EQ(mutagenReadsNow, mutagenReads);
        for (const std::string& field : fields) {
            // Title and album are passed over because the edit changes them. Each has two
            // spellings, mutagen's item type in UTF-8 and ffprobe's key. The literal for alb is
            // split because its a would be read as part of the hex escape.
            if (startsWith(field, "\xC2\xA9nam=") ||
                startsWith(field,
                           "\xC2\xA9"
                           "alb=") ||
                startsWith(field, "TAG:title=") || startsWith(field, "TAG:album="))
                continue;
            EXPECT_NE(std::find(now.begin(), now.end(), field), now.end()) << "lost: " << field;
        }
        std::vector<std::string> expected = {"TAG:title=New Title \xE2\x82\xAC",
                                             "TAG:album=New Album"};
        if (mutagenReads) {  // mutagen prints the item types in UTF-8
            expected.push_back("\xC2\xA9nam=New Title \xE2\x82\xAC");
            expected.push_back(
                "\xC2\xA9"
                "alb=New Album");
        }
        for (const std::string& field : expected)
            EXPECT_NE(std::find(now.begin(), now.end(), field), now.end()) << "missing: " << field;
        CID3v2Tag reread;
        reread.readFromFile(m4a);
        EXPECT_EQ(reread.getFrameText("TIT2"), "New Title \xE2\x82\xAC");
        EXPECT_EQ(reread.getFrameText("TALB"), "New Album");
    }
}

// The musical key as other programs store it, in either case.
TEST_F(Mp4Tags, ReadsTheInitialKeyItemAsTheKey) {
    // The key comes through as the text 8A, without conversion to another notation, and both
    // spellings of the item's name have to lead to the same frame.
    for (const char* name : {"initialkey", "INITIALKEY"}) {
        const std::string m4a = makeM4a(dir, std::string(name) + ".m4a");
        int status = -1;
        runCommand(kPy + "f=MP4(sys.argv[1]);f['----:com.apple.iTunes:" + name +
                       "']=[MP4FreeForm(b'8A')];f.save()\" '" + m4a + "'",
                   &status);
        ASSERT_EQ(status, 0);
        CID3v2Tag tag;
        tag.readFromFile(m4a);
        EXPECT_EQ(tag.getFrameText("TKEY"), "8A") << name;
    }
}
