/*
 * Checks listing and extraction of zip archives by building small ones in temporary folders,
 * unpacking them and looking at the result code and the files left on disk. Most archives come
 * from makeZip, which runs a generated Python script; the encrypted one is written with libzip
 * directly. In the unzipEntries calls an empty name list selects all entries and a last argument
 * of 0 sets no size limit.
 */
#include "platform/zip/Zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>

#include "tests/support/TestSupport.h"

using testsupport::runCommand;
using testsupport::TempDir;

namespace {

// Writes a zip with Python's zipfile (an outside writer); entries as name=size pairs,
// each entry's bytes are its name repeated.
std::string makeZip(const TempDir& dir, const std::string& name,
                    const std::vector<std::pair<std::string, int>>& entries) {
    std::string script =
        "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
    for (const auto& [entry, size] : entries) {
        // The name goes between single quotes in the Python source, so it must hold no quote, and
        // a backslash must arrive doubled to survive Python's own escapes.
        script += "n=" + std::string("'") + entry + "'\n";
        // Repeats the name size times, which is always enough, then cuts to size: "notes.txt" with
        // 5 gives "notes".
        script += "z.writestr(n,(n.encode()*" + std::to_string(size) +
                  ")[:" + std::to_string(size) + "])\n";
    }
    script += "z.close()\n";
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before Python reads it.
    std::ofstream(dir.file("make.py")) << script;
    int status = -1;
    runCommand("/usr/bin/python3 " + dir.file("make.py") + " " + dir.file(name), &status);
    EXPECT_EQ(status, 0);
    return dir.file(name);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty text, so a missing file fails the size and
    // content checks.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

TEST(Zip, ListsInArchiveOrderAndExtractsWithoutFolders) {
    TempDir dir;
    std::string zip =
        makeZip(dir, "song.zip",
                {{"Artist - Song.mp3", 3000}, {"cdg/Artist - Song.cdg", 1200}, {"notes.txt", 5}});
    EXPECT_EQ(listZipEntries(zip), (std::vector<std::string>{
                                       "Artist - Song.mp3", "cdg/Artist - Song.cdg", "notes.txt"}));

    TempDir out;
    // Longer than the 5 bytes that replace it, so leftovers of the old text would show in the
    // check below.
    std::ofstream(out.file("notes.txt")) << "an older file of the same name";
    EXPECT_EQ(unzipEntries(zip, {}, out.path(), 0), kZipOk);
    EXPECT_EQ(readAll(out.file("Artist - Song.cdg")).size(), 1200u);  // no cdg/ folder
    EXPECT_FALSE(exists(out.file("cdg")));
    EXPECT_EQ(readAll(out.file("notes.txt")), "notes");  // overwritten without a question

    TempDir some;
    // Entries are chosen by their full archive name, folder included, although the folder is
    // dropped when the file is written.
    EXPECT_EQ(unzipEntries(zip, {"cdg/Artist - Song.cdg"}, some.path(), 0), kZipOk);
    EXPECT_TRUE(exists(some.file("Artist - Song.cdg")));
    EXPECT_FALSE(exists(some.file("Artist - Song.mp3")));
    EXPECT_EQ(unzipEntries(zip, {"missing.mp3"}, some.path(), 0), kZipNoMatch);
}

TEST(Zip, SizeLimitStopsAtTheFirstLargeEntry) {
    TempDir dir;
    std::string zip =
        makeZip(dir, "big.zip", {{"a.txt", 100}, {"big.bin", 128000}, {"c.txt", 100}});
    TempDir out;
    // The limit itself is already too large: 128000 bytes stop at a limit of 128000 and pass at
    // 128001. Stopping ends the whole run, so a.txt stays but the small c.txt after the big entry
    // is never written.
    EXPECT_EQ(unzipEntries(zip, {}, out.path(), 128000), kZipStopped);
    EXPECT_TRUE(exists(out.file("a.txt")));
    EXPECT_FALSE(exists(out.file("big.bin")));
    EXPECT_FALSE(exists(out.file("c.txt")));
    TempDir all;
    EXPECT_EQ(unzipEntries(zip, {}, all.path(), 128001), kZipOk);
    EXPECT_EQ(readAll(all.file("big.bin")).size(), 128000u);
}

TEST(Zip, HostileNamesStayInsideTheTarget) {
    TempDir dir;
    // Each name should shrink to its last part, with backslashes counting as separators too:
    // win\folder\inner.txt becomes inner.txt. For ".." that leaves no usable file name.
    std::string zip = makeZip(dir, "evil.zip",
                              {{"../../escaped.txt", 4},
                               {"/tmp/absolute.txt", 4},
                               {"win\\\\folder\\\\inner.txt", 4},
                               {"..", 2}});
    TempDir out;
    EXPECT_EQ(unzipEntries(zip, {}, out.path(), 0), kZipWarning);  // ".." is skipped
    EXPECT_TRUE(exists(out.file("escaped.txt")));
    EXPECT_TRUE(exists(out.file("absolute.txt")));
    EXPECT_TRUE(exists(out.file("inner.txt")));
    EXPECT_FALSE(exists(out.path() + "/../escaped.txt"));
}

TEST(Zip, EncryptedEntriesAreSkipped) {
    TempDir dir;
    const std::string path = dir.file("locked.zip");
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    // libzip reads these buffers only when zip_close writes the archive, so they must live until
    // then. The lengths 4 and 6 leave out the terminating zero.
    static const char kOpen[] = "open", kSecret[] = "secret";
    zip_int64_t a = zip_file_add(z, "open.txt", zip_source_buffer(z, kOpen, 4, 0), 0);
    zip_int64_t b = zip_file_add(z, "secret.txt", zip_source_buffer(z, kSecret, 6, 0), 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    if (zip_file_set_encryption(z, static_cast<zip_uint64_t>(b), ZIP_EM_AES_256, "pw") != 0) {
        zip_discard(z);
        GTEST_SKIP() << "this libzip cannot write encrypted entries";
    }
    ASSERT_EQ(zip_close(z), 0);

    TempDir out;
    EXPECT_EQ(unzipEntries(path, {}, out.path(), 0), kZipWarning);
    EXPECT_EQ(readAll(out.file("open.txt")), "open");
    EXPECT_FALSE(exists(out.file("secret.txt")));
}

TEST(Zip, MissingOrBrokenZips) {
    TempDir dir;
    EXPECT_TRUE(listZipEntries(dir.file("none.zip")).empty());
    EXPECT_EQ(unzipEntries(dir.file("none.zip"), {}, dir.path(), 0), kZipNotAZip);

    std::string good = makeZip(dir, "good.zip", {{"a.txt", 2000}});
    std::string bytes = readAll(good);
    // A zip keeps its directory at the end, so even losing the last 5 bytes damages it. The cuts
    // run from an empty file to an almost whole one.
    for (size_t cut : {size_t(0), size_t(10), bytes.size() / 2, bytes.size() - 5}) {
        std::ofstream(dir.file("cut.zip"), std::ios::binary) << bytes.substr(0, cut);
        TempDir out;
        listZipEntries(dir.file("cut.zip"));  // no crash
        EXPECT_NE(unzipEntries(dir.file("cut.zip"), {}, out.path(), 0), kZipOk) << cut;
    }
}
