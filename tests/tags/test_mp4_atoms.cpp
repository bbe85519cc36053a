/*
 * Builds small MP4 files in memory out of nested atoms, drives M4ATag through reading, setting
 * items and writing, and compares the outcome byte for byte. The usual path is a file in a
 * temporary directory, readFile with its third argument true, setData on the root box, writeFile
 * with the size taken right after reading, and then a fresh M4ATag that reads the result. Some
 * tests leave the disk out and work on an M4ABox tree alone; the last one brings in ffmpeg and
 * mutagen as outside readers.
 */
#include <gtest/gtest.h>

#include "tags/M4ATag.h"
#include "tests/tags/Mp4TestUtil.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;
using mp4test::atom;
using testsupport::runCommand;
using testsupport::TempDir;

namespace {

// The first byte of this item type is 0xA9. The hex escape ends at 'n', which is not a hex digit,
// so the literal is four bytes; a name that went on with a letter from a to f would have to be
// split into two literals.
const std::string kNam = "\xA9nam";

// A data atom's body opens with a 32-bit type code and a 32-bit locale, both big-endian, in front
// of the value. getData hands back the value without these 8 bytes.
std::string dataAtom(int typeCode, const std::string& value) {
    return atom("data", be32(uint32_t(typeCode)) + be32(0) + value);
}

// ftyp, moov with a title item and a trkn item, a free atom of freeSize bytes, mdat.
std::string sampleFile(size_t freeSize, const std::string& media) {
    // The trkn value is track 3 of 9: two zero bytes, the number and the total as 16-bit values,
    // and two more zero bytes.
    std::string ilst = atom("ilst", atom(kNam, dataAtom(1, "Title")) +
                                        atom("trkn", dataAtom(0, bytes({0, 0, 0, 3, 0, 9, 0, 0}))));
    std::string meta = atom("meta", be32(0) + atom("hdlr", std::string(25, 'h')) + ilst);
    // freeSize counts the free atom's own 8-byte header, so it must be at least 8; less would wrap
    // the unsigned subtraction. With moov in front of mdat, a change in moov's size has to be
    // absorbed by the free atom, or the media moves.
    return atom("ftyp", "M4A mp42isom") + atom("moov", atom("udta", meta)) +
           atom("free", std::string(freeSize - 8, '\0')) + atom("mdat", media);
}

struct Opened {
    M4ATag tag;
    uint64_t size = 0;
};

// The ASSERT needs a function that returns void, and on failure it leaves this helper alone, so
// the caller carries on. The size is taken before any edit and is what the tests later hand to
// writeFile.
void openForWriting(Opened& o, const std::string& path) {
    ASSERT_TRUE(o.tag.readFile(path, nullptr, true));
    o.size = o.tag.getSize();
}

}  // namespace

TEST(M4ATag, ReadsItemsAndFreeform) {
    TempDir dir;
    writeFile(dir.file("a.m4a"), sampleFile(100, "MEDIA"));
    M4ATag tag;
    int64_t size = 0;
    ASSERT_TRUE(tag.readFile(dir.file("a.m4a"), &size, false));
    EXPECT_EQ(size, int64_t(readFile(dir.file("a.m4a")).size()));
    EXPECT_EQ(tag.getData("moov.udta.meta.ilst." + kNam + ".data"), "Title");
    EXPECT_EQ(tag.getData("moov.udta.meta.ilst.trkn.data"), bytes({0, 0, 0, 3, 0, 9, 0, 0}));
    // An absent item reads as an empty string, so this result alone does not tell a missing item
    // from an empty one.
    EXPECT_EQ(tag.getData("moov.udta.meta.ilst.covr.data"), "");

    tag.root().setFreeformText("replaygain_track_gain", "-6.20 dB", "com.apple.iTunes");
    EXPECT_EQ(tag.getFreeformText("replaygain_track_gain"), "-6.20 dB");
    // Setting the same name again has to replace the item. If a second one were added, the lookup
    // could go on returning -6.20 dB.
    tag.root().setFreeformText("replaygain_track_gain", "-1.00 dB", "com.apple.iTunes");
    EXPECT_EQ(tag.getFreeformText("replaygain_track_gain"), "-1.00 dB");
}

TEST(M4ATag, SetDataLayouts) {
    M4ABox root;
    // Empty values create nothing.
    root.setData("moov.udta.meta.ilst." + kNam + ".data", "", 1);
    EXPECT_TRUE(root.children.empty());

    const struct {
        const char* item;
        const char* value;
        int type;
        std::string payload;  // after the 8 bytes of type and locale
    } cases[] = {
        {"trkn", "5/12", 0, bytes({0, 0, 0, 5, 0, 12, 0, 0})},
        {"disk", "2", 0, bytes({0, 0, 0, 2, 0, 0, 0, 0})},
        // Full 16-bit values: a 300-track compilation and a tempo of 300 keep them.
        {"trkn", "300/400", 0, bytes({0, 0, 1, 44, 1, 144, 0, 0})},
        {"tmpo", "300", 21, bytes({1, 44})},
        {"tmpo", "128", 21, bytes({0, 128})},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty root, so setData has to create the boxes along the dotted
        // path itself. Numbers become big-endian 16-bit values: 300 is 1 * 256 + 44 and 400 is 1 *
        // 256 + 144, hence the bytes 1, 44 and 1, 144.
        M4ABox box;
        box.setData(std::string("moov.udta.meta.ilst.") + c.item + ".data", c.value, c.type);
        std::string typeBytes = c.type == 21 ? be32(21) : std::string(4, '\0');
        EXPECT_EQ(box.getData(std::string("moov.udta.meta.ilst.") + c.item + ".data"), c.payload)
            << c.item << " " << c.value;
        // getData leaves out the type code, so the box itself is looked up to check the first 4
        // bytes of its raw data.
        M4ABox* data =
            box.child("moov")->child("udta")->child("meta")->child("ilst")->child(c.item)->child(
                "data");
        EXPECT_EQ(data->data.substr(0, 4), typeBytes);
    }
}

TEST(M4ATag, RewriteKeepsMediaInPlaceThroughTheFreeAtom) {
    TempDir dir;
    const std::string media(5000, 'M');
    const std::string original = sampleFile(100, media);
    const size_t mediaAt = original.size() - media.size();

    // The free atom has 100 bytes and gives up what the title gains: 60 more leave 40, and 92 more
    // leave 8, which is just its own header. After 93 there would be 7, too few for a header, so
    // the file has to be rewritten. A title 4 bytes shorter makes it 104.
    struct Case {
        const char* what;
        std::string title;
        bool inPlace;
        size_t freeAfter;  // in place: the free atom's new size
    } cases[] = {
        {"grows by 60", "Title" + std::string(60, '+'), true, 40},
        {"grows by 92: the free atom drops to 8", "Title" + std::string(92, '+'), true, 8},
        {"grows by 93: the file is rewritten and the media moves", "Title" + std::string(93, '+'),
         false, 0},
        {"shrinks by 4", "T", true, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("a.m4a"), original);
        Opened o;
        openForWriting(o, dir.file("a.m4a"));
        o.tag.root().setData("moov.udta.meta.ilst." + kNam + ".data", c.title, 1);
        ASSERT_TRUE(o.tag.writeFile(dir.file("a.m4a"), o.size));

        std::string after = readFile(dir.file("a.m4a"));
        EXPECT_TRUE(mp4test::topLevelWhole(after));
        if (c.inPlace) {
            ASSERT_EQ(after.size(), original.size());
            EXPECT_EQ(after.substr(mediaAt - 8), atom("mdat", media));  // not moved, not changed
        } else {
            EXPECT_GT(after.size(), original.size());
            EXPECT_EQ(after.substr(after.size() - media.size() - 8), atom("mdat", media));
        }
        EXPECT_EQ(after.substr(0, 20), original.substr(0, 20));  // ftyp as it was
        M4ATag reread;
        ASSERT_TRUE(reread.readFile(dir.file("a.m4a"), nullptr, true));
        EXPECT_EQ(reread.getData("moov.udta.meta.ilst." + kNam + ".data"), c.title);
        if (c.inPlace) {
            EXPECT_EQ(reread.getData("free").size(), c.freeAfter - 8);
        }
        // The meta atom keeps its version and flags.
        EXPECT_EQ(reread.root().child("moov")->child("udta")->child("meta")->extra, be32(0));
    }
}

TEST(M4ATag, MoovAfterMediaIsRewrittenWhereItIs) {
    TempDir dir;
    std::string moov =
        atom("moov",
             atom("udta", atom("meta", be32(0) + atom("ilst", atom(kNam, dataAtom(1, "Late"))))));
    // The free atom takes 100 bytes and the title gains 10, so the growth would fit there. It
    // still has to stay as it is: moov comes last and can grow at the end of the file while
    // everything before it, media included, keeps its place.
    const std::string head =
        atom("ftyp", "M4A ") + atom("free", std::string(92, '\0')) + atom("mdat", "MEDIA");
    writeFile(dir.file("late.m4a"), head + moov);
    M4ATag reader;
    ASSERT_TRUE(reader.readFile(dir.file("late.m4a"), nullptr, false));
    EXPECT_EQ(reader.getData("moov.udta.meta.ilst." + kNam + ".data"), "Late");

    Opened o;
    openForWriting(o, dir.file("late.m4a"));
    o.tag.root().setData("moov.udta.meta.ilst." + kNam + ".data", "A longer title", 1);
    ASSERT_TRUE(o.tag.writeFile(dir.file("late.m4a"), o.size));
    const std::string after = readFile(dir.file("late.m4a"));
    EXPECT_EQ(after.substr(0, head.size()), head);  // the free atom before the media unused
    EXPECT_TRUE(mp4test::topLevelWhole(after));
    EXPECT_EQ(after.find("moov"), after.rfind("moov"));  // one moov
    M4ATag reread;
    ASSERT_TRUE(reread.readFile(dir.file("late.m4a"), nullptr, false));
    EXPECT_EQ(reread.getData("moov.udta.meta.ilst." + kNam + ".data"), "A longer title");
}

// Bytes the tree does not understand go back as they came when nothing is set in them.
TEST(M4ATag, ReadForWritingGivesBackEveryByte) {
    const std::string ilst = atom("ilst", atom(kNam, dataAtom(1, "T")));
    const std::string hdlr = atom("hdlr", std::string(25, 'h'));
    // In the QuickTime case the first word of meta is the size of hdlr, 33, where the other cases
    // have a zero version word, so the parser has to tell the two layouts apart.
    const struct {
        const char* what;
        std::string moovBody;
    } cases[] = {
        {"udta ends in a 32-bit zero", atom("udta", atom("meta", be32(0) + hdlr + ilst) + be32(0))},
        {"QuickTime meta: no version word", atom("meta", hdlr + atom("keys", be32(0) + be32(0)))},
        {"meta padded with zero bytes",
         atom("udta", atom("meta", be32(0) + ilst + std::string(3, '\0')))},
        {"a child runs past its parent", atom("udta", be32(90) + "meta" + "abc")},
        {"an item whose data child is cut",
         atom("udta", atom("meta", be32(0) + atom("ilst", atom(kNam, be32(40) + "data"))))},
    };
    for (const auto& c : cases) {
        // No file is involved: the body is parsed into a moov box and serialized at once. In the
        // cut cases a size word claims more than is there (90 bytes where 11 are present, 40 where
        // 8 are), yet the bytes have to come out unchanged.
        M4ABox moov("moov", 0);
        M4ATag::parseAtoms(moov, reinterpret_cast<const uint8_t*>(c.moovBody.data()),
                           c.moovBody.size(), false, true);
        EXPECT_EQ(moov.serialize(), atom("moov", c.moovBody)) << c.what;
    }
}

// What cannot be rewritten safely is refused with a reason, the file unchanged.
TEST(M4ATag, UnsafeWritesAreRefusedWithAReason) {
    TempDir dir;
    const std::string ftyp = atom("ftyp", "M4A mp42isom");
    const std::string udta = atom("udta", atom("meta", be32(0) + atom("ilst", "")));
    // A track whose one chunk is at `offset`, its media in this file or (url flags 0)
    // in another.
    auto track = [](uint32_t offset, int urlFlags) {
        // Flags of 1 in the url entry mean that the media is in this same file. The stco table
        // holds one absolute file offset, which has to change when moov grows in front of the
        // media.
        const std::string dinf =
            atom("dinf", atom("dref", be32(0) + be32(1) + atom("url ", be32(urlFlags))));
        const std::string stbl = atom("stbl", atom("stco", be32(0) + be32(1) + be32(offset)));
        return atom("trak", atom("mdia", atom("minf", dinf + stbl)));
    };
    // There is no free atom in these files, so a new title makes moov grow. The title item alone
    // takes 29 bytes (8 of item header, 16 of data header, type and locale, 5 of text), and
    // 0xFFFFFFF0 + 29 no longer fits in 32 bits.
    const struct {
        const char* what;
        std::string file;
        const char* why;
    } cases[] = {
        {"the media claims more than the file holds",
         ftyp + atom("moov", udta) + be32(5000) + "mdat" + "MEDIA", "past the end of the file"},
        {"stray bytes after the last atom", ftyp + atom("moov", udta) + atom("mdat", "M") + "xyz",
         "3 stray bytes"},
        {"no moov", ftyp + atom("mdat", "MEDIA"), "no \"moov\""},
        {"a chunk offset that would pass 32 bits",
         ftyp + atom("moov", track(0xFFFFFFF0u, 1) + udta) + atom("mdat", "MEDIA"), "co64"},
        {"media in another file", ftyp + atom("moov", track(200, 0) + udta) + atom("mdat", "MEDIA"),
         "another file"},
        {"a udta that does not divide into atoms",
         ftyp + atom("moov", atom("udta", be32(90) + "meta" + "abc")) + atom("mdat", "M"),
         "\"udta\" atom does not divide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("bad.m4a"), c.file);
        Opened o;
        // Reading has to succeed even for these files; the refusal comes from writeFile, which
        // leaves its reason in whyNotWritten. The udta bytes used here are the ones that pass
        // through unchanged in the test above, where nothing is set in them.
        openForWriting(o, dir.file("bad.m4a"));
        o.tag.root().setData("moov.udta.meta.ilst." + kNam + ".data", "Title", 1);
        EXPECT_FALSE(o.tag.writeFile(dir.file("bad.m4a"), o.size));
        EXPECT_NE(o.tag.whyNotWritten().find(c.why), std::string::npos) << o.tag.whyNotWritten();
        EXPECT_EQ(readFile(dir.file("bad.m4a")), c.file);
    }
}

TEST(M4ATag, HostileAtomsNeverCrash) {
    TempDir dir;
    std::string good = sampleFile(100, "MEDIA");
    std::string deep = "ilst";
    std::string nested = atom("free", "x");
    // Each round wraps one more 8-byte moov header around the last, which gives 5000 levels in
    // about 40 KB. A parser that descends without a limit could run out of stack on it.
    for (int i = 0; i < 5000; ++i) nested = atom("moov", nested);  // far deeper than any file
    const std::string inputs[] = {
        good.substr(0, 20),
        good.substr(0, good.size() / 2),
        atom("moov", be32(0xFFFFFFF0u) + "udta"),           // child past its parent
        be32(0xFFFFFFFFu) + "moov" + "short",               // atom past the file
        atom("moov", atom("udta", atom("meta", "ab"))),     // meta shorter than its flags
        atom("moov", be32(3) + "udta" + be32(1) + "meta"),  // sizes below 8
        nested,
    };
    for (const std::string& input : inputs) {
        writeFile(dir.file("bad.m4a"), input);
        for (bool forWriting : {false, true}) {
            M4ATag tag;
            // Success is expected for each input in both modes. The lookups after it have no
            // expected value; they just have to return on whatever tree was built.
            EXPECT_TRUE(tag.readFile(dir.file("bad.m4a"), nullptr, forWriting));
            tag.getData("moov.udta.meta.ilst." + kNam + ".data");
            tag.getFreeformText("x");
        }
    }
}

// Files from ffmpeg tagged by mutagen: we read what mutagen wrote, mutagen reads what we
// wrote, and the audio decodes to the same samples.
TEST(M4ATag, PeersReadWhatWeWrite) {
    TempDir dir;
    const std::string m4a = dir.file("peer.m4a");
    int status = -1;
    runCommand("ffmpeg -v error -f lavfi -i sine=f=440:d=1 -c:a aac -movflags +faststart -y '" +
                   m4a + "' 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::string py = "/usr/bin/python3 -c \"import sys;from mutagen.mp4 import MP4;";
    runCommand(py +
                   "f=MP4(sys.argv[1]);f['\\xa9nam']=['From Mutagen'];f['trkn']=[(1,2)];"
                   "f.save()\" '" +
                   m4a + "'",
               &status);
    ASSERT_EQ(status, 0);
    // The audio is decoded before it is hashed, so samples are compared and not file bytes. Error
    // text is merged into the output, so a complaint from the decoder also makes the two strings
    // differ.
    const std::string audioBefore = runCommand("ffmpeg -v error -i '" + m4a + "' -f md5 - 2>&1");

    Opened o;
    openForWriting(o, m4a);
    EXPECT_EQ(o.tag.getData("moov.udta.meta.ilst." + kNam + ".data"), "From Mutagen");
    o.tag.root().setData("moov.udta.meta.ilst." + kNam + ".data", "Written Here", 1);
    o.tag.root().setData("moov.udta.meta.ilst.trkn.data", "300/400", 0);
    o.tag.root().setData("moov.udta.meta.ilst.tmpo.data", "174", 21);
    // mutagen names a freeform item by its namespace and name, so this one turns up below as
    // ----:com.apple.iTunes:CUE.
    o.tag.root().setFreeformText("CUE", "1000;5000", "com.apple.iTunes");
    ASSERT_TRUE(o.tag.writeFile(m4a, o.size));

    std::string seen =
        runCommand(py +
                       "f=MP4(sys.argv[1]);print(f['\\xa9nam'][0]);"
                       "print(f['trkn'][0]);print(f['tmpo'][0]);"
                       "print(bytes(f['----:com.apple.iTunes:CUE'][0]).decode())\" '" +
                       m4a + "'",
                   &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(seen, "Written Here\n(300, 400)\n174\n1000;5000\n");
    EXPECT_EQ(runCommand("ffmpeg -v error -i '" + m4a + "' -f md5 - 2>&1"), audioBefore);
}
