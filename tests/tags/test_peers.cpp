// Real peers: tags written by id3v2, eyeD3 and mutagen read back here, and tags written
// here read back by mutagen and ffprobe, with the audio bytes unchanged.
#include <gtest/gtest.h>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

// The script path stands in single quotes because runCommand takes one command string, so a source
// directory with spaces stays one argument. Callers append the subcommand, dump or write, and its
// own quoted arguments.
const std::string kTool =
    std::string("/usr/bin/python3 '") + CVN_SOURCE_DIR + "/tests/fixtures/tags_mutagen.py'";

// The picture the fixture script stores.
std::string picture() {
    std::string p = bytes({0xFF, 0xD8, 0xFF, 0xE0});
    // Every byte value occurs once here, zero and 0xFF included, so a reader that stops at a null
    // byte or mishandles 0xFF returns different data. The whole picture is 4 + 256 + 4 = 264
    // bytes.
    for (int i = 0; i < 256; ++i) p.push_back(static_cast<char>(i));
    return p + bytes({0, 0, 0xFF, 0xD9});
}

std::string mutagenDump(const std::string& path) {
    return runCommand(kTool + " dump '" + path + "'");
}

// Size of the ID3v2 tag (header, body, footer) in front of the audio.
size_t tagRegion(const std::string& path) {
    const std::string file = readFile(path);
    // Total size minus what remains behind the tag: a 5000-byte file with 4000 bytes of audio
    // gives 1000. Padding inside the tag counts too, which lets the write test tell an in-place
    // write from a rewrite.
    return file.size() - audioAfterTag(file).size();
}

// The audio of two files, each after its own tag, compared by cmp.
bool sameAudio(const std::string& a, const std::string& b) {
    // Starting at -1 makes a status that is never filled in count as different audio.
    int status = -1;
    // The -i option takes one skip count per file, so tags of different sizes don't shift the
    // comparison. cmp returns 0 only if the remaining bytes and their number agree.
    runCommand("cmp -s -i " + std::to_string(tagRegion(a)) + ":" + std::to_string(tagRegion(b)) +
                   " '" + a + "' '" + b + "'",
               &status);
    return status == 0;
}

// These values must stay in step with what the fixture script stores. The ASSERT inside leaves
// only this function, so a caller goes on with its own checks after a missing picture; who tells
// which tag version failed.
void expectFixtureValues(CID3v2Tag& tag, const char* who) {
    EXPECT_EQ(tag.getFrameText("TIT2"), "T\xC3\xAFtle \xE6\x97\xA5\xE6\x9C\xAC") << who;
    EXPECT_EQ(tag.getFrameText("TPE1"), "Artist \xD0\x94") << who;
    EXPECT_EQ(tag.getComment(), "Comment \xE2\x82\xAC") << who;
    EXPECT_EQ(tag.getRating(), 196) << who;
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, \xA9 and d would form one escape that is too large for a char.
    EXPECT_EQ(tag.getUserText("Color"),
              "r\xC3\xA9"
              "d")
        << who;
    const std::string* apic = tag.findFrame("APIC", true, 0);
    ASSERT_NE(apic, nullptr) << who;
    // Byte 0 of an APIC frame is the text encoding, and the MIME type follows with its terminator:
    // 10 characters plus a null make 11. The explicit length keeps that null in the expected
    // string.
    EXPECT_EQ(apic->substr(1, 11), std::string("image/jpeg\0", 11)) << who;
    // The image is the last field of the frame, so comparing the tail avoids parsing the
    // description, whose length depends on its encoding.
    EXPECT_EQ(apic->substr(apic->size() - picture().size()), picture()) << who;
    // The index counts within one event type: cue point 1 is the one at 3000, and the loop start
    // at 4000 is again number 0.
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 0), 1000) << who;
    EXPECT_EQ(tag.getEventTime(kTagEventCuePoint, 1), 3000) << who;
    EXPECT_EQ(tag.getEventTime(kTagEventLoopStart, 0), 4000) << who;
    EXPECT_EQ(tag.getEventTime(kTagEventLoopEnd, 0), 8000) << who;
    float track, album, peak;
    tag.getReplayGain(track, album, peak);
    EXPECT_FLOAT_EQ(track, -6.5f) << who;
    EXPECT_FLOAT_EQ(album, 0) << who;
    EXPECT_FLOAT_EQ(peak, 0.9f) << who;
}

// Prints the whole searched text on failure, since the dump is otherwise lost with the temporary
// file.
void expectContains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing " << part << " in " << text;
}

}  // namespace

TEST(TagPeers, ReadsWhatMutagenWrote) {
    if (!have("lame") || !have("sox")) GTEST_SKIP() << "lame and sox are needed";
    for (int version : {3, 4}) {
        testsupport::TempDir dir;
        const std::string mp3 = makeMp3(dir, "a.mp3");
        runCommand(kTool + " write '" + mp3 + "' " + std::to_string(version) + " 300");
        CID3v2Tag tag;
        EXPECT_TRUE(tag.readFromFile(mp3));
        // The field holds the number after "ID3v2.", so it is directly comparable with the
        // script's argument.
        EXPECT_EQ(tag.version, version);
        expectFixtureValues(tag, version == 3 ? "mutagen v2.3" : "mutagen v2.4");
        // Reading fills the tag without marking it as changed; only edits may do that.
        EXPECT_FALSE(tag.modified);
    }
}

TEST(TagPeers, ReadsWhatId3v2AndEyeD3Wrote) {
    if (!have("id3v2") || !have("eyeD3") || !have("lame")) GTEST_SKIP() << "tools missing";
    testsupport::TempDir dir;
    const std::string a = makeMp3(dir, "a.mp3");
    // id3v2 (id3lib) writes ID3v2.3 in Latin-1; the UTF-8 argument is converted by it.
    runCommand(
        "id3v2 -t 'T\xC3\xAFtle' -a Artist -c desc:'Comment text':eng --TXXX 'Color:red' "
        "--TBPM 128 '" +
        a + "' 2>/dev/null");
    CID3v2Tag tag;
    tag.readFromFile(a);
    EXPECT_EQ(tag.getFrameText("TIT2"), "T\xC3\xAFtle");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Artist");
    // The comment was stored with the description "desc", which must neither hide it nor appear in
    // its text.
    EXPECT_EQ(tag.getComment(), "Comment text");
    EXPECT_EQ(tag.getUserText("Color"), "red");
    EXPECT_EQ(tag.getBpm(), 128);

    writeFile(dir.file("cover.jpg"), picture());
    // The option also becomes part of the file name, giving b--to-v2.4.mp3 and b--to-v2.3.mp3, so
    // the second pass starts from a fresh file.
    for (const char* version : {"--to-v2.4", "--to-v2.3"}) {
        const std::string b = makeMp3(dir, std::string("b") + version + ".mp3");
        // eyeD3 splits these arguments at colons: the popularity is name, rating and play count,
        // and the comment has an empty description before its language.
        runCommand(std::string("eyeD3 -Q ") + version +
                   " -t 'T\xC3\xAFtle \xE6\x97\xA5' -a 'Artist \xD0\x94' "
                   "--add-comment 'Comment \xE2\x82\xAC::eng' --user-text-frame 'Color:r\xC3\xA9"
                   "d' "
                   "--add-popularity 'Corvane:196:7' --add-image '" +
                   dir.file("cover.jpg") + ":FRONT_COVER' '" + b + "' >/dev/null 2>&1");
        CID3v2Tag e;
        e.readFromFile(b);
        EXPECT_EQ(e.getFrameText("TIT2"), "T\xC3\xAFtle \xE6\x97\xA5") << version;
        EXPECT_EQ(e.getFrameText("TPE1"), "Artist \xD0\x94") << version;
        EXPECT_EQ(e.getComment(), "Comment \xE2\x82\xAC") << version;
        EXPECT_EQ(e.getUserText("Color"),
                  "r\xC3\xA9"
                  "d")
            << version;
        EXPECT_EQ(e.getRating(), 196) << version;
        const std::string* apic = e.findFrame("APIC", true, 0);
        ASSERT_NE(apic, nullptr) << version;
        EXPECT_EQ(apic->substr(apic->size() - picture().size()), picture()) << version;
    }
}

TEST(TagPeers, WritesWhatMutagenAndFfprobeRead) {
    if (!have("lame") || !have("ffprobe")) GTEST_SKIP() << "tools missing";
    struct Case {
        const char* why;
        int mutagenVersion;  // 0: the file starts without a tag
        int padding;
        // Whether the tag takes up the same number of bytes after writing as before.
        bool expectSameRegion;
    } cases[] = {
        {"a file without a tag: rewritten through a new file", 0, 0, false},
        {"mutagen v2.4 with room: the audio stays where it was", 4, 3000, true},
        {"mutagen v2.3 without room: rewritten", 3, 0, false},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string mp3 = makeMp3(dir, "a.mp3");
        if (c.mutagenVersion) {
            // The script always gets 100 more than the padding in the table, so the case without
            // room still has a little. The 400-letter title below can't fit in 100 bytes, while
            // 3100 bytes easily hold the edits with the 10-letter one.
            runCommand(kTool + " write '" + mp3 + "' " + std::to_string(c.mutagenVersion) + " " +
                       std::to_string(c.padding + 100));
        }
        // The copy has to be made before writeToFile changes the file, as it is the reference for
        // both the audio and the tag size.
        runCommand("cp '" + mp3 + "' '" + dir.file("orig.mp3") + "'");
        CID3v2Tag tag;
        tag.readFromFile(mp3);
        tag.setFrameText("TIT2", "New \xE2\x82\xAC title " + std::string(c.padding ? 10 : 400, 'x'),
                         3, 0);
        tag.setFrameText("TPE1", "Artist \xD0\x94", 3, 0);
        tag.setComment("Our comment");
        // The fixture already has a Color text, and the dump below must show just the new value,
        // so this replaces and doesn't append.
        tag.setUserText("Color", "blue");
        tag.setRating(255);
        tag.addEvent(7000, kTagEventUserBeat);
        // The peak comes first here, then track and album, whereas getReplayGain returns track,
        // album, peak.
        tag.setReplayGain(0.9f, -6.5f, 0);
        ASSERT_TRUE(tag.writeToFile(mp3)) << c.why;

        const std::string dump = mutagenDump(mp3);
        // The search text ends before the run of x, whose length differs between the cases.
        expectContains(dump, "\"TIT2\": \"New \xE2\x82\xAC title ");
        expectContains(dump, "\"TPE1\": \"Artist \xD0\x94\"");
        expectContains(dump, "[\"eng\", \"\", \"Our comment\"]");
        expectContains(dump, "\"TXXX\": {\"Color\": \"blue\"}");
        // The peak is a little-endian float, 0x3F666666 = 0.9. In 2e41 the top six bits are name
        // and originator, the next is the sign and the low nine are 65 tenths, so -6.5 dB for the
        // track; 4400 has value 0 for the album.
        expectContains(dump, "\"RGAD\": \"6666663f2e414400\"");
        if (c.mutagenVersion) {
            // What we did not touch survives: the picture, the other events, the counter.
            expectContains(dump, "\"POPM\": [\"Corvane\", 255, 7]");
            expectContains(dump, "\"APIC\": [\"image/jpeg\", 3, \"Cover\"");
            // The new 7000 event lands between the stored 4000 and 8000 ones, so events are sorted
            // by time and not appended. Codes 224 to 227 are cue point, loop start, loop end and
            // user beat.
            expectContains(dump,
                           "[[224, 1000], [224, 3000], [225, 4000], [227, 7000], [226, 8000]]");
        } else {
            // Without an earlier POPM frame the play counter starts at 0.
            expectContains(dump, "\"POPM\": [\"Corvane\", 255, 0]");
            expectContains(dump, "\"ETCO\": [2, [[227, 7000]]]");
        }
        const std::string probe = runCommand(
            "ffprobe -v quiet -show_entries format_tags=title,artist -of "
            "default=nw=1 '" +
            mp3 + "'");
        expectContains(probe, "TAG:title=New \xE2\x82\xAC title");
        expectContains(probe, "TAG:artist=Artist \xD0\x94");

        EXPECT_TRUE(sameAudio(dir.file("orig.mp3"), mp3)) << c.why;
        if (c.expectSameRegion) {
            // An equal size means the new tag used up padding, so the audio didn't have to move.
            EXPECT_EQ(tagRegion(mp3), tagRegion(dir.file("orig.mp3"))) << c.why;
        } else {
            EXPECT_NE(tagRegion(mp3), tagRegion(dir.file("orig.mp3"))) << c.why;
        }
    }
}

TEST(TagPeers, CuePointsAreListedInOrderByMutagen) {
    if (!have("lame")) GTEST_SKIP() << "lame is needed";
    testsupport::TempDir dir;
    const std::string mp3 = makeMp3(dir, "a.mp3");
    CID3v2Tag tag;
    tag.readFromFile(mp3);
    // Added out of order on purpose: the file must list 1000, 3000, 5000 whatever the order of the
    // calls.
    for (uint32_t ms : {5000u, 1000u, 3000u}) tag.addEvent(ms, kTagEventCuePoint);
    ASSERT_TRUE(tag.writeToFile(mp3));
    expectContains(mutagenDump(mp3), "\"ETCO\": [2, [[224, 1000], [224, 3000], [224, 5000]]]");
}
