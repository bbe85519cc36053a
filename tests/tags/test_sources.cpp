// Tags from cue sheets and file names, and the reader's dispatch by file kind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;

// An empty expected string does not tell an absent frame from an empty one, because getFrameText
// returns "" for both.
TEST(FileNameTags, NamesSplitIntoFields) {
    // Two-byte parts decide between otherwise equal shapes: "01 - Artist - Title" starts with a
    // track, "Album - Artist - Title" with an album. Of four parts, a second one of two bytes
    // gives album, track, artist and title; otherwise the last is the title and "a - b - c" stays
    // whole as the artist. Five parts are not split at all. The bracket forms keep the blank
    // before the bracket, hence "Song ".
    struct Case {
        const char* name;
        const char *title, *artist, *album, *track;
    } cases[] = {
        {"Artist - Title.mp3", "Title", "Artist", "", ""},
        {"01 - Artist - Title.mp3", "Title", "Artist", "", "01"},
        {"Album - 07 - Artist - Title.flac", "Title", "Artist", "Album", "07"},
        {"Artist_-_Title.wav", "Title", "Artist", "", ""},
        {"Song (Remix).mp3", "Song ", "Remix", "", ""},
        {"Song [Someone].mp3", "Song ", "Someone", "", ""},
        {"Track 05.wav", "Track 05", "", "", "05"},
        {"Artist  Title.ogg", "Title", "Artist", "", ""},
        {"Artist - AB - Title.mp3", "Title", "Artist", "", "AB"},  // two bytes: a track
        {"Album - Artist - Title.mp3", "Title", "Artist", "Album", ""},
        {"a - b - c - d - e.mp3", "a - b - c - d - e", "", "", ""},
        {"a - b - c - Title.mp3", "Title", "a - b - c", "", ""},
        {"Plain.flac", "Plain", "", "", ""},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        EXPECT_TRUE(tag.fillFromFileName(std::string("/music/") + c.name));
        EXPECT_EQ(tag.path, std::string("/music/") + c.name);
        EXPECT_EQ(tag.getFrameText("TIT2"), c.title) << c.name;
        EXPECT_EQ(tag.getFrameText("TPE1"), c.artist) << c.name;
        EXPECT_EQ(tag.getFrameText("TALB"), c.album) << c.name;
        EXPECT_EQ(tag.getFrameText("TRCK"), c.track) << c.name;
    }
    // A frame the tag already has wins over the name: the split yields "Title" and "Artist", but
    // only the missing TPE1 is added.
    CID3v2Tag kept;
    kept.setFrameText("TIT2", "Own title", 3, 0);
    kept.fillFromFileName("/music/Artist - Title.mp3");
    EXPECT_EQ(kept.getFrameText("TIT2"), "Own title");
    EXPECT_EQ(kept.getFrameText("TPE1"), "Artist");
}

TEST(CueSheet, DiscPerformerTitleAndLength) {
    testsupport::TempDir dir;
    // The sheet names x.mp3, but x.wav lies beside it too and comes first; an MP3 with a
    // TLEN frame stands in as the audio file here.
    writeFile(dir.file("x.mp3"), id3tag(3, frame("TLEN", bytes({0}) + "183000")) + "audio");
    // Only the lines before the first TRACK describe the disc, so the track's own TITLE and
    // PERFORMER must not replace them. Keywords match in any case. No x.flac is written, so the
    // length can come only from x.mp3, which shares its stem.
    const std::string sheet =
        "REM GENRE Electronic\r\nperformer \"The Artist\"\r\nTITLE \"Live \xE9t\xE9\"\r\n"
        "FILE \"x.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"Track one\"\r\n"
        "    PERFORMER \"Someone else\"\r\n";
    writeFile(dir.file("live.cue"), sheet);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readCueSheet(dir.file("live.cue")));
    EXPECT_EQ(tag.getFrameText("TPE1"), "The Artist");
    EXPECT_EQ(tag.getFrameText("TIT2"), "Live \xC3\xA9t\xC3\xA9");  // Windows-1252 sheet
    EXPECT_EQ(tag.getFrameText("TLEN"), "183000");

    writeFile(dir.file("utf8.cue"), "TITLE \"\xC3\xA9t\xC3\xA9\"\n");  // UTF-8 sheet, no performer
    CID3v2Tag titleOnly;
    // False does not mean an untouched tag: the title has been set all the same.
    EXPECT_FALSE(titleOnly.readCueSheet(dir.file("utf8.cue")));
    EXPECT_EQ(titleOnly.getFrameText("TIT2"), "\xC3\xA9t\xC3\xA9");

    CID3v2Tag missing;
    EXPECT_FALSE(missing.readCueSheet(dir.file("none.cue")));

    // Through the dispatch the cue sheet keeps its values and the file-name fill only
    // adds what is missing; nothing counts as modified.
    CID3v2Tag viaFile;
    EXPECT_TRUE(viaFile.readFromFile(dir.file("live.cue")));
    EXPECT_EQ(viaFile.getFrameText("TIT2"), "Live \xC3\xA9t\xC3\xA9");
    // setFrameText marks a tag as modified when it changes something, so a load has to end with
    // the flag false, or merely reading a file would look like an edit.
    EXPECT_FALSE(viaFile.modified);
}

// The four characters may or may not include the dot: "flac", "wave" and "aiff" lack it, ".mp3"
// and ".cue" have it. A path that is nothing but ".mp3" has no name before the ending and gets no
// kind.
TEST(TagDispatch, KindsByTheLastFourCharacters) {
    struct Case {
        const char* path;
        TagFileKind kind;
    } cases[] = {{"/a/x.MP3", TagFileKind::kMp3},      {"/a/x.mp3", TagFileKind::kMp3},
                 {"/a/x.mp3.bak", TagFileKind::kNone}, {".mp3", TagFileKind::kNone},
                 {"/a/x.flac", TagFileKind::kFlac},    {"/a/x.wave", TagFileKind::kWav},
                 {"/a/x.aiff", TagFileKind::kAiff},    {"/a/x.cue", TagFileKind::kCueSheet}};
    for (const Case& c : cases) EXPECT_EQ(CID3v2Tag::getFileKind(c.path), c.kind) << c.path;
}

TEST(TagDispatch, ACdTrackWithoutNamesSaysNotHandled) {
    testsupport::TempDir dir;
    writeFile(dir.file("Artist - Title.cda"), "cdda");
    CID3v2Tag tag;
    // The result says whether the kind was handled, not whether the tag holds anything.
    EXPECT_FALSE(tag.readFromFile(dir.file("Artist - Title.cda")));
    EXPECT_EQ(tag.getFrameText("TPE1"), "Artist");  // the file-name fill still runs
    EXPECT_EQ(tag.fileSize, 4u);
    EXPECT_FALSE(tag.modified);
}

TEST(TagDispatch, CdgTakesTheTagsOfItsCompanion) {
    testsupport::TempDir dir;
    // This companion holds no usable tags, so it must not keep the MP3 from being used. "Real"
    // differs from the "Song" of the file name, which shows where the title came from.
    writeFile(dir.file("Some - Song.ogg"), "OggS");
    writeFile(dir.file("Some - Song.mp3"),
              id3tag(3, frame("TIT2", bytes({0}) + "Real") + frame("TPE1", bytes({0}) + "Singer")));
    writeFile(dir.file("Some - Song.cdg"), "graphics");
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(dir.file("Some - Song.cdg")));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Real");
    EXPECT_EQ(tag.getFrameText("TPE1"), "Singer");
    // Only the tags are borrowed; the path still names the graphics file.
    EXPECT_EQ(tag.path, dir.file("Some - Song.cdg"));

    writeFile(dir.file("Alone - Here.cdg"), "graphics");
    CID3v2Tag alone;
    alone.readFromFile(dir.file("Alone - Here.cdg"));
    EXPECT_EQ(alone.getFrameText("TIT2"), "Here");

    // A pipe with a companion's name is no companion: reading it would wait for a writer.
    ASSERT_EQ(mkfifo(dir.file("Piped - Song.mp3").c_str(), 0600), 0);
    writeFile(dir.file("Piped - Song.cdg"), "graphics");
    CID3v2Tag piped;
    auto reading =
        std::async(std::launch::async, [&] { piped.readFromFile(dir.file("Piped - Song.cdg")); });
    // The read runs on its own thread so that a hang becomes a failure after 20 seconds. A future
    // from std::async waits in its destructor, so FAIL alone would hang too. Opening the pipe for
    // writing and closing it again gives the blocked reader its end of file.
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Lets the stuck reader go before failing.
        close(open(dir.file("Piped - Song.mp3").c_str(), O_WRONLY | O_NONBLOCK));
        reading.wait();
        FAIL() << "reading the graphics file waited on the pipe";
    }
    EXPECT_EQ(piped.getFrameText("TIT2"), "Song");
}

TEST(TagDispatch, KnownFileSizeIsKeptAndIncompleteReloads) {
    testsupport::TempDir dir;
    // (The MP3 reader learns the size itself when it opens the file.)
    const std::string path = dir.file("A - B.txt");
    writeFile(path, std::string(100, 'x'));
    CID3v2Tag tag;
    // The preset 42 differs from the real 100 bytes, so a size looked up again would show.
    tag.fileSize = 42;
    tag.readFromFile(path);
    EXPECT_EQ(tag.fileSize, 42u);

    CID3v2Tag cached;
    cached.fromCacheText("<tag><file>" + path +
                         "</file><frame><id>TIT2</id><data><omitted></data>"
                         "<ah></ah></frame></tag>");
    // Without this the next two lines would prove nothing, since a complete tag has no need to
    // reload.
    ASSERT_TRUE(cached.incomplete);
    cached.reloadIfIncomplete();
    EXPECT_FALSE(cached.incomplete);
    // The text file has no tags of its own, so the reload takes "B" from the name "A - B.txt",
    // found through the path in the cache text.
    EXPECT_EQ(cached.getFrameText("TIT2"), "B");
}
