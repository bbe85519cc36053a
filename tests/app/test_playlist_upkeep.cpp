// The main object's playlist upkeep at exit: changed .m3u lists written back, other
// lists left alone, and old daily history lists moved into year and month folders.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Corvane.h"
#include "common/Files.h"
#include "common/Format.h"
#include "library/TagCacheDirectory.h"
#include "platform/secret/MemorySecretStore.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

// The main object's data lives under `dir`, so the caller has to declare the TempDir first; it is
// then destroyed last, after the exit has written its files.
std::unique_ptr<Corvane> makeMainObject(const TempDir& dir) {
    auto c = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
    c->secretStore = std::make_unique<secret::MemorySecretStore>();
    return c;
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line runs. Binary mode keeps each "\n" as it is. The folder must already exist: a
// failed open is not reported.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The exit is the main object's destructor at the end of the inner block, so each list is changed
// inside the block and its file is read only after it.
TEST(PlaylistUpkeep, ExitWritesChangedM3uListsOnly) {
    TempDir dir;
    fs::create_directories(dir.file("music"));
    for (const char* name : {"a.mp3", "b.mp3"}) write(dir.file("music/") + name, "");
    const std::string party = dir.file("Party.M3U");
    const std::string utf8 = dir.file("x.m3u8");
    const std::string smart = dir.file("s.spl");
    const std::string emptied = dir.file("emptied.m3u");
    const std::string never = dir.file("never.m3u");
    const std::string loading = dir.file("loading.m3u");
    // The list `never` is left out on purpose: with no file on disk, the check after the exit
    // shows whether asking for a list is enough to create one.
    for (const std::string& list : {party, utf8, emptied, loading}) write(list, "music/a.mp3\n");
    write(smart, "any contains a\n");
    {
        auto c = makeMainObject(dir);
        TagCache& library = *c->library;
        auto addB = [&](TagCacheDirectory* list) {
            CID3v2Tag* tag = library.getFileTag(dir.file("music/b.mp3"));
            tag->addRef();
            list->appendEntry(tag);
        };
        // The upper-case extension counts as .m3u too: this file gains its second line at exit,
        // while the .m3u8 list with the same change keeps its old text.
        addB(library.getDirectory(party, false, false, false, 0));
        addB(library.getDirectory(utf8, false, false, false, 0));
        library.getDirectory(smart, false, false, false, 0)->moveEntry(0, 0);
        TagCacheDirectory* toEmpty = library.getDirectory(emptied, false, false, false, 0);
        // With exactly one entry, removing index 0 leaves the list empty; the exit then has to
        // write a file of zero bytes, not skip or delete it.
        ASSERT_EQ(toEmpty->getEntryCount(), 1);
        toEmpty->removeEntry("", 0);
        library.getDirectory(never, false, false, false, 0);
        // Made but not filled yet: its progress is still 0.
        TagCacheDirectory* unfinished = library.getDirectory(loading, true, false, false, 2);
        // A list already filled would not bring the "not completely loaded" warning looked for
        // below.
        ASSERT_LT(unfinished->getProgress(), 1.0);
    }
    // Outside the playlists folder a list is written relative to its own folder.
    EXPECT_EQ(readFileToString(party), "music/a.mp3\nmusic/b.mp3\n");
    EXPECT_EQ(readFileToString(utf8), "music/a.mp3\n");
    EXPECT_EQ(readFileToString(smart), "any contains a\n");
    EXPECT_TRUE(fileExists(emptied));
    EXPECT_EQ(getFileSize(emptied), 0);
    EXPECT_FALSE(fileExists(never));
    EXPECT_EQ(readFileToString(loading), "music/a.mp3\n");
    // Read after the block, since the warning is logged while the main object goes.
    const std::string log = readFileToString(dir.file("user/Corvane/log_dx.txt"));
    EXPECT_NE(log.find("Warning: " + loading + " not stored because it was not completely loaded yet"),
              std::string::npos)
        << log;
}

TEST(PlaylistUpkeep, HistoryOlderThanFortyDaysIsArchived) {
    TempDir dir;
    const std::string logs = dir.file("user/Corvane/playlists/logs/");
    fs::create_directories(logs);
    const char* names[] = {"24-04-01.m3u", "24-04-15.m3u", "playlist.m3u", "24-04-01 (2).m3u"};
    for (const char* name : names) write(logs + name, "");
    {
        auto c = makeMainObject(dir);
        ASSERT_NE(c->historyList, nullptr);
        EXPECT_EQ(c->historyList->getPath(), c->historyListPath);
        // Today is 2024-05-20, local noon.
        std::tm today{};
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean May 2024. With tm_isdst at
        // -1, mktime works out daylight saving itself.
        today.tm_year = 124;
        today.tm_mon = 4;
        today.tm_mday = 20;
        today.tm_hour = 12;
        today.tm_isdst = -1;
        const int64_t now = std::mktime(&today);
        // Captured by value because `now` is declared after `c` and so is gone when the destructor
        // asks for the time. Set after the start, it leaves today's list named by the real date.
        c->wallSeconds = [now] { return now; };
    }
    EXPECT_TRUE(fileExists(logs + "2024/04/24-04-01.m3u"));  // 49 days
    EXPECT_FALSE(fileExists(logs + "24-04-01.m3u"));
    EXPECT_TRUE(fileExists(logs + "24-04-15.m3u"));  // 35 days
    EXPECT_FALSE(fileExists(logs + "2024/04/24-04-15.m3u"));
    EXPECT_TRUE(fileExists(logs + "2000/00/playlist.m3u"));  // no date: year 2000, month 0
    // As old as the archived 24-04-01.m3u, but the text after the date keeps it in place.
    EXPECT_TRUE(fileExists(logs + "24-04-01 (2).m3u"));
    // Today's list (made at start, dated now) stays.
    EXPECT_TRUE(fileExists(logs + formatLocalTime("%y-%m-%d") + ".m3u"));
}

}  // namespace
