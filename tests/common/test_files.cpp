/*
 * Checks the file helpers against a real file system: opening, reading, renaming, copying,
 * permissions, folders, safe replacement of a file, the trash and temporary folders. The tests on
 * the FilesTest fixture work in a temporary folder of their own and look at the outcome through
 * plain streams and stat instead of the functions under test. Safe writing goes through
 * SafeFileWriter in the order open, write, commit, and the target must stay as it was until the
 * commit succeeds. Two tests fork a child, one to be killed in mid-write and one to mount a
 * separate file system.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/Files.h"
#include "common/Strings.h"
#include "platform/shell/Trash.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// GoogleTest builds a new fixture object for each test, so temp_ is a fresh folder and files from
// one test cannot disturb another.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty folder path.
        ASSERT_FALSE(dir_.empty());
    }

    // Builds the name without creating anything.
    std::string path(const std::string& name) const { return temp_.file(name); }

    // Replaces earlier contents. The stream closes with the statement, so the data can be read
    // back at once.
    static void put(const std::string& file, const std::string& data) {
        std::ofstream(file, std::ios::binary) << data;
    }
    // A missing file reads as "", so comparing the result with non-empty text also proves that the
    // file exists.
    static std::string get(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Hidden names are included, which lets the safe-write tests notice leftover temp files, as
    // those start with a dot. A missing folder makes the iterator throw.
    static std::set<std::string> listing(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // Links are followed.
    static mode_t modeOf(const std::string& file) {
        struct stat info {};
        stat(file.c_str(), &info);
        return info.st_mode & 07777;
    }

    testsupport::TempDir temp_{"cvn-files"};
    std::string dir_;
};

TEST_F(FilesTest, OpenFileReportsSizeAndLeavesPositionByMode) {
    const std::string file = path("five.bin");
    struct Case {
        const char* mode;
        long expectedPosition;
    };
    // Only exactly "ab" stays at the end; every other mode goes back to the start.
    for (const Case& c : {Case{"rb", 0}, Case{"ab", 5}, Case{"rb+", 0}}) {
        // Written anew for each mode, so the expected size of 5 does not depend on the round
        // before.
        put(file, "12345");
        int64_t size = -1;
        FILE* f = openFileUtf8(file, c.mode, &size);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(size, 5) << c.mode;
        EXPECT_EQ(ftell(f), c.expectedPosition) << c.mode;
        // Close-on-exec keeps the open file from leaking into programs started later.
        EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) << c.mode;
        fclose(f);
    }
    int64_t size = -1;
    EXPECT_EQ(openFileUtf8(path("missing"), "rb", &size), nullptr);
}

// Reading starts at the byte offset: from "hello", offset 3 gives "lo". An offset at or past the
// end and a missing file both give an empty string.
TEST_F(FilesTest, ReadFileToStringFromOffset) {
    put(path("hello"), "hello");
    put(path("empty"), "");
    struct Case {
        const char* name;
        uint64_t offset;
        const char* expected;
    };
    const Case cases[] = {
        {"hello", 0, "hello"}, {"hello", 3, "lo"},
        {"hello", 4, "o"},     {"hello", 5, ""},  // offset equal to the size
        {"hello", 6, ""},                         // past the end
        {"empty", 0, ""},      {"missing", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readFileToString(path(c.name), c.offset), c.expected)
            << c.name << " @" << c.offset;
    }
    // A folder opens like a file and reports a huge size: it reads as nothing.
    ASSERT_TRUE(makeDirectory(path("folder")));
    EXPECT_EQ(readFileToString(path("folder")), "");
}

TEST_F(FilesTest, Utf8NamesAndExactCase) {
    const std::string name = path("Ünïcødé ♫ Bjørk – 東京.mp3");
    ASSERT_TRUE(writeFileAtomic(name, "data"));
    EXPECT_TRUE(fileExists(name));
    EXPECT_EQ(readFileToString(name), "data");
    EXPECT_EQ(getFileSize(name), 4);
    // Two names that differ only in case are two files here.
    EXPECT_FALSE(fileExists(path("ÜNÏCØDÉ ♫ BJØRK – 東京.MP3")));

    const std::string moved = path("Ελληνικά.mp3");
    ASSERT_TRUE(renameFile(name, moved));
    EXPECT_FALSE(fileExists(name));
    EXPECT_EQ(get(moved), "data");
    // The second argument chooses between deleting for good (false) and moving to the trash
    // (true).
    EXPECT_TRUE(deleteFile(moved, false));
    EXPECT_FALSE(fileExists(moved));
}

TEST_F(FilesTest, FileTestsAndInfo) {
    put(path("a.txt"), "abc");
    EXPECT_TRUE(fileExists(path("a.txt")));
    EXPECT_FALSE(isDirectory(path("a.txt")));
    EXPECT_TRUE(fileExists(dir_));
    EXPECT_TRUE(isDirectory(dir_));
    EXPECT_FALSE(fileExists(path("missing")));
    EXPECT_FALSE(isDirectory(path("missing")));

    // A known modification time, set the way touch does.
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a.txt").c_str(), times, 0), 0);
    int64_t modified = 0;
    int64_t created = 0;
    uint64_t size = 0;
    ASSERT_TRUE(getFileInfo(path("a.txt"), &modified, &created, &size));
    EXPECT_EQ(modified, 1234567890);
    EXPECT_EQ(getFileModifiedTime(path("a.txt")), 1234567890);
    EXPECT_EQ(size, 3u);
    // The birth time as stat(1) reports it ("0" where the file system keeps none,
    // and then the modification time stands in).
    const std::string birthText = testsupport::runCommand("stat -c %W '" + path("a.txt") + "'");
    long long birth = -1;
    ASSERT_EQ(sscanf(birthText.c_str(), "%lld", &birth), 1);
    // A zero from stat means that no birth time is known, and the modification time set above is
    // expected in its place.
    EXPECT_EQ(created, birth != 0 ? birth : 1234567890);
    EXPECT_EQ(getFileCreatedTime(path("a.txt")), created);
    // A birth time cannot be set: the call says so and the file keeps its own.
    EXPECT_FALSE(setFileCreationTime(path("a.txt"), 42));
    EXPECT_EQ(getFileCreatedTime(path("a.txt")), created);

    // Sizes past 4 GiB (a sparse file takes no space).
    const off_t big = 5LL * 1024 * 1024 * 1024 + 7;
    int fd = open(path("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, big), 0);
    close(fd);
    // Outputs that are not wanted may be passed as null.
    ASSERT_TRUE(getFileInfo(path("big"), nullptr, nullptr, &size));
    EXPECT_EQ(size, static_cast<uint64_t>(big));
    EXPECT_EQ(getFileSize(path("big")), big);

    EXPECT_FALSE(getFileInfo(path("missing"), &modified, &created, &size));
    // For a missing file the times read as 0 but the size as -1, since 0 is a valid size.
    EXPECT_EQ(getFileModifiedTime(path("missing")), 0);
    EXPECT_EQ(getFileCreatedTime(path("missing")), 0);
    EXPECT_EQ(getFileSize(path("missing")), -1);
}

TEST_F(FilesTest, RenameNeverReplacesAnExistingTarget) {
    put(path("old"), "old");
    put(path("taken"), "taken");
    // Plain rename(2) would replace the target silently, so both files are checked afterwards.
    EXPECT_FALSE(renameFile(path("old"), path("taken")));
    EXPECT_EQ(get(path("old")), "old");
    EXPECT_EQ(get(path("taken")), "taken");

    ASSERT_TRUE(makeDirectory(path("sub")));
    EXPECT_TRUE(renameFile(path("old"), path("sub/new")));
    EXPECT_EQ(get(path("sub/new")), "old");
    EXPECT_FALSE(fileExists(path("old")));
    // The source has moved away by now, so this must fail.
    EXPECT_FALSE(renameFile(path("old"), path("again")));
    // Folders move too.
    EXPECT_TRUE(renameFile(path("sub"), path("sub2")));
    EXPECT_EQ(get(path("sub2/new")), "old");
}

TEST_F(FilesTest, CopyOverwritesAndKeepsTheTargetOnFailure) {
    put(path("src"), "new contents");
    put(path("dst"), "old");
    // 0600 differs from the usual mode of a new file, so a copy that ignored the source's mode
    // would be noticed.
    ASSERT_EQ(chmod(path("src").c_str(), 0600), 0);
    EXPECT_TRUE(copyFile(path("src"), path("dst")));
    EXPECT_EQ(get(path("dst")), "new contents");

    // A new copy takes the source's permission bits (less the umask, as cp does).
    put(path("umask-probe"), "");
    EXPECT_TRUE(copyFile(path("src"), path("fresh")));
    EXPECT_EQ(get(path("fresh")), "new contents");
    // The probe was created with 0666 less the umask, so its mode shows which bits the umask lets
    // through. With umask 022 that is 0644, and 0600 & 0644 gives 0600.
    EXPECT_EQ(modeOf(path("fresh")), 0600 & modeOf(path("umask-probe")));

    // Copying a file onto itself leaves it whole.
    EXPECT_TRUE(copyFile(path("src"), path("src")));
    EXPECT_EQ(get(path("src")), "new contents");

    EXPECT_FALSE(copyFile(path("missing"), path("dst")));
    EXPECT_EQ(get(path("dst")), "new contents");
    // The full listing also shows that neither the copies nor the failed one left a temp file.
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"src", "dst", "fresh", "umask-probe"}));
}

TEST_F(FilesTest, ReadOnlyFollowsTheOwnersWriteBit) {
    put(path("ro"), "x");
    put(path("rw"), "x");
    ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
    ASSERT_EQ(chmod(path("rw").c_str(), 0644), 0);
    EXPECT_TRUE(isReadOnly(path("ro")));
    EXPECT_FALSE(isReadOnly(path("rw")));
    // A missing file counts as read-only, yet clearing the flag on it succeeds and does not create
    // it.
    EXPECT_TRUE(isReadOnly(path("missing")));

    EXPECT_TRUE(clearReadOnly(path("ro")));
    EXPECT_FALSE(isReadOnly(path("ro")));
    // Starting from 0444, just the owner's write bit is added, not those of group and others.
    EXPECT_EQ(modeOf(path("ro")), 0644u);
    EXPECT_TRUE(clearReadOnly(path("missing")));
    EXPECT_FALSE(fileExists(path("missing")));
}

TEST_F(FilesTest, MakeDirectoryOneLevelOrAll) {
    EXPECT_TRUE(makeDirectory(path("one")));
    EXPECT_TRUE(isDirectory(path("one")));
    EXPECT_FALSE(makeDirectory(path("one")));        // already there
    EXPECT_FALSE(makeDirectory(path("two/three")));  // parent missing
    // The slash at the end is accepted and adds no extra level.
    EXPECT_TRUE(makeDirectories(path("two/three/four/")));
    EXPECT_TRUE(isDirectory(path("two/three/four")));
    EXPECT_TRUE(makeDirectories(path("two/three")));  // nothing missing
    put(path("file"), "");
    // A plain file stands where a parent folder is needed.
    EXPECT_FALSE(makeDirectories(path("file/sub")));
}

TEST_F(FilesTest, SafeWriteReplacesTheFileAndKeepsItsMode) {
    const std::string target = path("settings.xml");
    put(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    SafeFileWriter writer;
    ASSERT_TRUE(writer.open(target));
    // The temp file lives beside the target under a name of its own.
    EXPECT_EQ(writer.tempPath().rfind(path(".settings.xml."), 0), 0u) << writer.tempPath();
    EXPECT_TRUE(writer.write("new "));
    EXPECT_TRUE(writer.write(std::string("contents")));
    EXPECT_EQ(get(target), "old");  // nothing visible before the commit
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(get(target), "new contents");
    // The replacement is a new file, so the old mode must be carried over to it.
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(listing(dir_), std::set<std::string>{"settings.xml"});

    // A new file gets the mode any newly made file gets (0666 less the umask).
    put(path("probe"), "");
    ASSERT_TRUE(writeFileAtomic(path("fresh"), "x"));
    EXPECT_EQ(modeOf(path("fresh")), modeOf(path("probe")));

    // Through a link the linked file is replaced and the link stays.
    ASSERT_EQ(symlink("settings.xml", path("link").c_str()), 0);
    ASSERT_TRUE(writeFileAtomic(path("link"), "via link"));
    EXPECT_TRUE(fs::is_symlink(path("link")));
    // Read through the target's own name, which shows that the data did not land in a file that
    // took the link's place.
    EXPECT_EQ(get(target), "via link");
}

TEST_F(FilesTest, SafeWriteKilledBeforeCommitLeavesTheOriginal) {
    const std::string target = path("library.db");
    put(target, "original");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // SIGKILL cannot be caught, so no destructor tidies up after the writer. The exits use _exit
    // so that the child does not run the parent's cleanup. Status 2 means that the writer failed,
    // and 3 that the signal did not end the process.
    if (child == 0) {
        SafeFileWriter writer;
        if (!writer.open(target) || !writer.write("half a new fi")) _exit(2);
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(get(target), "original");
    // What the kill left behind is a separate temp file, never the target.
    std::set<std::string> names = listing(dir_);
    // The target and the one leftover.
    EXPECT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        if (name != "library.db") {
            EXPECT_EQ(name.rfind(".library.db.corvane-", 0), 0u) << name;
            EXPECT_TRUE(isSafeWriteTempName(name)) << name;
        }
    }
    // The next write of the file takes the leftover away; a live writer's temp file of
    // the same target stays (its lock shows it is in use).
    SafeFileWriter live;
    // This writer stays open while another one replaces the same target, so two temp files of one
    // target are told apart: the dead child's goes and this one stays.
    ASSERT_TRUE(live.open(target));
    ASSERT_TRUE(writeFileAtomic(target, "second"));
    EXPECT_EQ(get(target), "second");
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"library.db", getFileName(live.tempPath())}));
    live.discard();
    EXPECT_EQ(listing(dir_), std::set<std::string>{"library.db"});
}

// A name must have a leading dot, something before ".corvane-", exactly six letters or digits, and
// ".tmp" at the end. The near misses below each break one part of this.
TEST(SafeWriteTempNames, AreRecognisedByTheirWholePattern) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {".song.mp3.corvane-Ab12Z9.tmp", true},
        {".a.corvane-000000.tmp", true},
        {".song.mp3.corvane-Ab12Z.tmp", false},  // five letters
        {".song.mp3.corvane-Ab12Z9!.tmp", false},
        {".song.mp3.corvane-Ab1_Z9.tmp", false},
        {"song.mp3.corvane-Ab12Z9.tmp", false},  // not hidden
        {".song.mp3.Ab12Z9.tmp", false},         // another program's temp file
        {".song.mp3.corvane-Ab12Z9.mp3", false},
        {"song.mp3", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafeWriteTempName(c.name), c.ours) << c.name;
}

TEST_F(FilesTest, SafeWriteFailuresKeepTheOriginalAndLeaveNoTemp) {
    const std::string target = path("tags.mp3");
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and get the target as an
        // argument. An ASSERT in a lambda returns from that lambda only, and the checks after the
        // call still run.
        void (*run)(const std::string& target);
    };
    const Case cases[] = {
        {"write fails (disk full)",
         [](const std::string& target) {
             SafeFileWriter writer;
             ASSERT_TRUE(writer.open(target));
             // Writes to /dev/full fail with "no space left". The dup2 call puts it behind the
             // writer's own descriptor number, so the writer meets the error without knowing of
             // the swap.
             int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
             ASSERT_GE(full, 0);
             ASSERT_GE(dup2(full, writer.fd()), 0);
             close(full);
             EXPECT_FALSE(writer.write("new data"));
             EXPECT_FALSE(writer.write("more"));
             EXPECT_FALSE(writer.commit());
         }},
        {"never committed",
         [](const std::string& target) {
             // The writer goes out of scope without a commit, and its destructor has to remove the
             // temp file.
             SafeFileWriter writer;
             ASSERT_TRUE(writer.open(target));
             EXPECT_TRUE(writer.write("abandoned"));
         }},
        {"discarded",
         [](const std::string& target) {
             SafeFileWriter writer;
             ASSERT_TRUE(writer.open(target));
             EXPECT_TRUE(writer.write("abandoned"));
             writer.discard();
             // After a discard there is nothing left to put in place, so the commit must report
             // failure.
             EXPECT_FALSE(writer.commit());
         }},
    };
    for (const Case& c : cases) {
        // Every case starts from the same contents, so what one leaves behind cannot hide a fault
        // in the next.
        put(target, "original");
        c.run(target);
        EXPECT_EQ(get(target), "original") << c.what;
        EXPECT_EQ(listing(dir_), std::set<std::string>{"tags.mp3"}) << c.what;
    }
    EXPECT_FALSE(writeFileAtomic(path("no such folder/file"), "x"));
    EXPECT_EQ(listing(dir_), std::set<std::string>{"tags.mp3"});
}

TEST_F(FilesTest, RecycleMovesToTheTrashWithInfo) {
    // Points the home trash into the test folder, so the user's own trash is not touched.
    ScopedEnv dataHome("XDG_DATA_HOME", path("data"));
    const std::string trash = path("data/Trash");
    const std::string name = "My Song ♫.mp3";
    // U+266B is E2 99 AB in UTF-8; the temp folder's name needs no escapes.
    ASSERT_TRUE(std::regex_match(dir_, std::regex("[A-Za-z0-9/._-]+")));
    // The info file stores the path percent-encoded: a blank becomes %20 and the note sign one
    // escape for each of its three bytes.
    const std::string expectedPath = "Path=" + dir_ + "/My%20Song%20%E2%99%AB.mp3";
    const std::regex infoForm(
        "\\[Trash Info\\]\nPath=[^\n]+\nDeletionDate="
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");

    for (const char* contents : {"first", "second"}) {
        put(path(name), contents);
        ASSERT_TRUE(deleteFile(path(name), true)) << contents;
        EXPECT_FALSE(fileExists(path(name)));
    }
    // Same name twice: two entries, each with its own info file.
    std::set<std::string> files = listing(trash + "/files");
    ASSERT_EQ(files.size(), 2u);
    // One entry keeps the original name, and the other has to be stored under a different one.
    EXPECT_EQ(files.count(name), 1u);
    std::set<std::string> contents;
    for (const std::string& file : files) {
        contents.insert(get(trash + "/files/" + file));
        std::string info = get(trash + "/info/" + file + ".trashinfo");
        EXPECT_TRUE(std::regex_match(info, infoForm)) << info;
        // Both info files give the same original path even though the stored names differ.
        EXPECT_NE(info.find(expectedPath + "\n"), std::string::npos) << info;
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
    EXPECT_EQ(listing(trash + "/info").size(), 2u);

    // A folder goes whole; a missing path fails.
    ASSERT_TRUE(makeDirectory(path("album")));
    put(path("album/track"), "t");
    EXPECT_TRUE(deleteFile(path("album"), true));
    EXPECT_EQ(get(trash + "/files/album/track"), "t");
    // The folder has already moved to the trash, so both ways of deleting find nothing.
    EXPECT_FALSE(deleteFile(path("album"), true));
    EXPECT_FALSE(deleteFile(path("album"), false));
}

TEST_F(FilesTest, RecycleRefusesAFileOnAnotherMount) {
    std::string pattern = "/dev/shm/cvn-trash-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here pattern holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    struct stat here {};
    struct stat there {};
    stat(dir_.c_str(), &here);
    stat(pattern.c_str(), &there);
    // Equal device numbers mean one file system, where the move would be allowed and the test
    // would prove nothing.
    if (here.st_dev == there.st_dev) {
        fs::remove_all(pattern);
        GTEST_SKIP() << "/dev/shm is on the same file system as the temp folder";
    }
    const std::string file = pattern + "/elsewhere.wav";
    put(file, "keep me");
    EXPECT_FALSE(moveToTrashFolder(file, path("Trash")));
    EXPECT_EQ(get(file), "keep me");
    // Listing a missing folder throws, so these lines also require that the trash folders were
    // created although the move was refused.
    EXPECT_TRUE(listing(path("Trash/files")).empty());
    EXPECT_TRUE(listing(path("Trash/info")).empty());
    fs::remove_all(pattern);
}

// A file on another file system goes to that file system's own trash, at its top folder:
// "$top/.Trash-$uid", or "$top/.Trash/$uid" when an administrator made a sticky ".Trash".
// The other file system is a tmpfs in a private mount namespace of a child process.
TEST_F(FilesTest, RecycleUsesTheTrashOfTheFilesOwnFileSystem) {
    // Created before the fork, so that the child has a mount point and the parent can look at the
    // same folder afterwards.
    const std::string top = path("stick");
    fs::create_directories(top);
    testsupport::ScopedEnv data("XDG_DATA_HOME", path("data"));
    const std::string uid = std::to_string(getuid());
    const pid_t child = fork();
    if (child == 0) {
        // The child gets its own mount table, and making it private from the root down keeps the
        // tmpfs from showing up in the parent's. Without the needed rights a step fails, and
        // status 77 tells the parent to skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", top.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        mkdir((top + "/music").c_str(), 0755);
        put(top + "/music/a.wav", "a");
        if (!deleteFile(top + "/music/a.wav", true)) _exit(1);
        const std::string own = top + "/.Trash-" + uid;
        if (get(own + "/files/a.wav") != "a" ||
            get(own + "/info/a.wav.trashinfo").find("Path=" + top + "/music/a.wav") ==
                std::string::npos)
            _exit(2);
        if (fs::exists(path("data/Trash"))) _exit(3);  // nothing went to the home trash
        mkdir((top + "/.Trash").c_str(), 01777);
        // The umask trims the mode given to mkdir (with 022 it becomes 01755), so chmod sets the
        // full mode with the sticky bit.
        chmod((top + "/.Trash").c_str(), 01777);
        put(top + "/music/b.wav", "b");
        if (!deleteFile(top + "/music/b.wav", true)) _exit(4);
        if (get(top + "/.Trash/" + uid + "/files/b.wav") != "b") _exit(5);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    // Statuses 1 to 5 name the step that failed in the child, since its checks cannot report
    // through GoogleTest here.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(listing(top).empty());  // the tmpfs went with the child
}

TEST_F(FilesTest, PrivateTempFolderAndRemoveTree) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir_);
    const std::string made = makePrivateTempFolder("cvn-");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.rfind(dir_ + "/cvn-", 0), 0u) << made;
    EXPECT_EQ(modeOf(made), 0700u);
    // A second call with the same prefix must make a folder of its own.
    EXPECT_NE(makePrivateTempFolder("cvn-"), made);
    {
        // A runtime folder that does not exist falls back to the next candidate.
        ScopedEnv gone("XDG_RUNTIME_DIR", path("gone"));
        // The slash at the end must not be doubled in the result, which is expected to begin with
        // the folder, one slash and "x".
        ScopedEnv tmp("TMPDIR", dir_ + "/");
        EXPECT_EQ(makePrivateTempFolder("x").rfind(dir_ + "/x", 0), 0u);
    }

    // Links inside the tree are removed, never followed.
    put(path("outside"), "keep");
    ASSERT_TRUE(makeDirectory(made + "/sub"));
    put(made + "/sub/file", "x");
    // This link points back to the folder that holds the tree. Following it would delete the rest
    // of the test's files as well.
    ASSERT_EQ(symlink(dir_.c_str(), (made + "/sub/link-to-parent").c_str()), 0);
    ASSERT_EQ(symlink(path("outside").c_str(), (made + "/link-to-file").c_str()), 0);
    EXPECT_TRUE(removeTree(made));
    // symlink_status looks at the path itself, so a dangling link left there would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_EQ(get(path("outside")), "keep");
    EXPECT_FALSE(removeTree(made));
}

}  // namespace
