#pragma once
// TagCacheDirectory: one list the browser can show. A disk folder, a playlist file or
// smart list, a "search:"/"recurse:" query, an "itunes:" list, an audio CD or an
// online store folder; the kind is chosen once from the path. The listed tracks are
// entries (one CID3v2Tag each, with a parallel PlaylistEntryInfo); a disk folder also
// keeps its plain listing (sub-folder and file names) and its rows in the library
// database: a `folders` row, and per file a `files` row with its `frames` rows.
//
// Ownership: the tag cache owns every folder object. A folder holds one reference of
// every entry tag and gives it back when the entry leaves the list (clear, removeEntry,
// a file gone from disk). appendEntry takes over one reference from the caller, so a
// filler that appends a tag another folder lists takes a reference of its own first.
//
// Threads: one thread fills a folder at a time (fill() holds the fill lock: the tag
// cache's worker, or the caller with queue off). Other threads read getProgress() and
// set cancelRequested at any time.
//
// The entries (the tags, their PlaylistEntryInfo and their order) follow one rule: every
// read and every change of them, on any thread, filler included, holds the folder's entry
// lock (EntriesHold). getEntry, getEntryInfo and getEntryCount take no lock themselves:
// a caller that walks or picks entries holds it from the count to its last read, so a
// fill, a sort or an edit on another thread cannot move an entry under it. The changers
// (append, erase, sort, move, clear) take it themselves. The lock is held for short
// steps only: never across a disk or tag read, a wait for the worker, or the tag cache's
// own locks (it is taken last, after those and after a database transaction). A tag
// an entry holds stays alive while the lock is held; a caller keeping it longer takes
// a reference. A tag's play count and last play are atomic: plays change them on
// whatever thread logs the play.
//
// Paths are native ("/"); a folder path ends with "/". Path identity is exact: two
// files whose names differ only in case are two files, so the database is asked for a
// path by "=" only.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "video/PictureFolder.h"

class CID3v2Tag;
class Picture;
class SQLDatabase;
class SQLStatement;
class TagCache;

enum DirectoryKind : int {
    DiskFolder = 0,
    PlaylistFile = 1,  // ".m3u", ".m3u8", ".wpl", ".spl" and a smart list's group folders
    QueryList = 2,     // "search:" and "recurse:"
    ItunesList = 3,    // "itunes:"
    AudioCd = 4,       // a "cdda:" root whose tracks are all ".cda"
    VideoStore = 5,    // "vidalto:"
    MusicStore = 6,    // "medianet:"
};

// The media kinds isSupportedMediaFile reports.
enum MediaKind : int {
    kMediaAudio = 0,
    kMediaVideo = 1,
    kMediaKaraokeZip = 2,
    kMediaCdg = 3,
    kMediaCueSheet = 4,
};

// True for a folder that is there and holds anything. Only such a folder tells that a
// sub-folder missing from it is gone: an empty one is what an unmounted mount point (or
// a share not up yet) leaves behind.
bool folderHoldsAnything(const std::string& folder);

// The one table of media files the browser lists, by the last four characters of the
// path in any case. An existing ".zip" counts only when one of its entries ends with
// ".cdg". kind (optional) gets 0 first, then the matching row's kind.
bool isSupportedMediaFile(const std::string& path, int* kind = nullptr);

// libcurl write callback: appends size x count bytes to the std::string given as the
// callback's user data and reports them all taken.
size_t appendResponseBody(void* data, size_t size, size_t count, void* target);

// True for paths ending in ".m3u" or ".spl" in any case: the lists the user edits.
bool isPlaylistPath(const std::string& path);
// "." and ".." resolved and doubled "/" collapsed, by text alone (no length limit, no
// look at the disk); ".." above the root of an absolute path stays at the root.
std::string normalisePathText(const std::string& path);
// How a playlist line named its file, so that a save writes it back the same way.
enum class PlaylistLineForm : uint8_t {
    Unknown,  // added by an edit, or a bare name: written in the list's own style
    Native,   // "/" separates; a "\" belongs to the name
    Windows,  // "\" separates (a drive letter, a UNC prefix, or no "/" in the line)
    FileUri,  // "file://" with "%XX" escapes
};

// True for a line that is a URL other than a "file://" one ("http://host/x.mp3"): it
// is listed and written as it is, never taken for a path.
bool isUrlLine(const std::string& line);
// True for a line whose "\" separate (a drive letter, a UNC prefix, or no "/" in it).
// Elsewhere "\" is a character of a file name, as Linux allows.
bool isWindowsPathLine(const std::string& line);
// The file a playlist line names: absolute lines as they are, then (rooted at a drive)
// under the list's mount point; relative lines under the list's folder; then the same
// for the line read as Windows-1252 (not in .m3u8 lists). A Windows path is read with
// "\" as its separator; a bare name holding "\" is also tried as it is written. The
// first candidate that exists, else the first form; exists and form tell which.
std::string resolvePlaylistLine(const std::string& line, const std::string& listPath, bool* exists,
                                PlaylistLineForm* form = nullptr);

// One look at a file: its modification and creation times (seconds) and its size.
struct ListedFile {
    int64_t modified = 0;
    int64_t created = 0;
    uint64_t size = 0;
};

// The creation time a track shows: the earlier of the file's (onDisk) and the one the
// library stored for its path (0 when none). Tag writes replace files, and the new file's
// birth time is the write's.
int64_t earlierCreationTime(int64_t onDisk, int64_t stored);

struct PlaylistEntryInfo {
    int id = 0;                              // insertion number; the "Order" sort key
    std::unique_ptr<std::string> extraText;  // the karaoke singer, made on first set
    int64_t lastPlayTime = 0;                // seconds since 1970, 0 = none
    PlaylistLineForm lineForm = PlaylistLineForm::Unknown;  // as the list file wrote it
};

// A disk folder is also the picture folder the slide show lists.
class TagCacheDirectory : public PictureFolder {
public:
    // path: as the tag cache normalised it. queue: the tag cache hands the filling to
    // its worker (off: filled here, now). deferred: the tag cache's wait mode is not 0.
    TagCacheDirectory(const std::string& path, SQLDatabase* database, TagCache* tagCache,
                      bool queue, bool probeLengths, bool deferred);
    virtual ~TagCacheDirectory();
    TagCacheDirectory(const TagCacheDirectory&) = delete;
    TagCacheDirectory& operator=(const TagCacheDirectory&) = delete;

    DirectoryKind getKind() const { return kind; }
    const std::string& getPath() const override { return path; }
    const std::string& getFolderId() const { return folderId; }
    // The connection a running query list is reading (so that the tag cache can
    // interrupt it), else the folder's own.
    SQLDatabase* getDatabase() const {
        SQLDatabase* scanning = scanDatabase.load();
        return scanning ? scanning : database;
    }
    // The database that holds the folder's own rows (a drive's for a folder on it).
    SQLDatabase* getOwnDatabase() const { return database; }
    // The database a query list is reading now, else null.
    SQLDatabase* getScannedDatabase() const { return scanDatabase.load(); }
    // Waits for a fill running on another thread and keeps fills out while held.
    CriticalSection& getFillLock() { return fillLock; }

    // Empties the entries (giving their references back) and, unless keepListing, the
    // disk listing. Progress 0, not complete, modified.
    void clear(bool keepListing);
    void resetProgress() { progress = 0; }
    // Fills the folder by its kind; the caller's thread does the work.
    void fill();
    double getProgress() const { return progress; }
    bool isComplete() const { return fillComplete; }
    bool isExpanded() const { return expanded; }
    void setExpanded(bool value) { expanded = value; }
    bool isModified() const { return modified; }

    // The entry lock (see the rule above); EntriesHold takes it for a scope.
    CriticalSection& getEntryLock() const { return entryLock; }
    int getEntryCount() const { return static_cast<int>(entries.size()); }
    // The count, read under the entry lock (for a single look).
    int getEntryCountHeld() const {
        ScopedLock hold(entryLock);
        return getEntryCount();
    }
    CID3v2Tag* getEntry(int index) const { return entries[index]; }  // index in range
    PlaylistEntryInfo* getEntryInfo(int index) const;                // null outside
    std::string getEntryText(int index) const;
    void setEntryText(int index, const std::string& text);
    void setEntryPlayTime(int index, int64_t time);
    // Appends the tag, taking over one reference from the caller.
    void appendEntry(CID3v2Tag* tag);
    // Adds one file as an entry: its tag from the database when useDatabase and a row is
    // there, else read from the file and stored. foreign: the file need not lie in this
    // folder (its own folder's row is looked up). The tag is the folder's.
    CID3v2Tag* addFile(const std::string& filePath, bool foreign, bool useDatabase);
    // Removes the entry of filePath (at hint when it holds that path, else the first
    // that does; an empty path means the entry at hint) and gives its reference back.
    void removeEntry(const std::string& filePath, int hint);
    // Moves entry `from` to `to` (clamped), the entries between shifting by one.
    void moveEntry(int from, int to);
    void swapEntries(int i, int j);

    int getSubfolderCount() const { return static_cast<int>(subfolderNames.size()); }
    const std::string& getSubfolderName(int index) const { return subfolderNames[index]; }
    int getFileNameCount() const override { return static_cast<int>(fileNames.size()); }
    const std::string& getFileName(int index) const override { return fileNames[index]; }
    bool isListingComplete() const { return listingComplete; }
    // The next fill reads the disk listing again (a refresh).
    void forgetListing() { listingComplete = false; }

    // --- disk folders and their rows -----------------------------------------------------
    // The listing of a disk folder (of a "cdda:" root: its tracks); nothing for other
    // kinds. Names sorted without regard to case.
    void readFilesAndFoldersFromDisk();
    // The disk pass: new files read and stored, changed files (checkTags) read again,
    // gone files dropped, karaoke pairs listed once.
    void updateFromDisk(bool checkTags);
    // The database pass, then the disk pass: the first fill of a disk folder.
    void initFromDatabase();
    // The `folders` row of a path (found or made); "-1" for query lists.
    std::string storeFolder(const std::string& folderPath, const std::string& parentId);
    // Writes the `files` row of a tag and replaces its `frames` rows; the file ID, or ""
    // when the file's folder has no row. Unless keepFrames, frames the database does not
    // take are removed from the tag, which is then marked incomplete.
    std::string storeFile(CID3v2Tag* tag, const std::string& folderIdOfFile, bool keepFrames,
                          SQLDatabase* db = nullptr);

    // --- tags from the database --------------------------------------------------------------
    // A new tag (one reference, the caller's) built from the rows of a file, or null when
    // there are none. dateCheck: a file changed on disk is read again and stored; a file
    // gone from a present folder loses its rows.
    // known: the file's times and size when the caller has just looked (a listing).
    CID3v2Tag* loadTagFromDatabase(const std::string& fileId, const std::string& filePath,
                                   bool dateCheck, const std::string& folderIdOfFile,
                                   SQLDatabase* db = nullptr, const ListedFile* known = nullptr);
    // Records one play (seconds since 1970) in the play log and the file's row, and in
    // the listed tag at once.
    void logPlay(const std::string& filePath, int64_t playTime);

    // --- the folder's picture ------------------------------------------------------------------
    // The picture that stands for a disk folder (its cover), fitted into width x height; owned
    // by the folder and kept for its life, one per box asked for. Null when the folder has
    // none. UI thread.
    Picture* getFolderPicture(int width, int height);

    // --- order --------------------------------------------------------------------------------
    // Sorts the entries by a column (a frame id or a special column) or shuffles them
    // ("Shuffle"). The same column again: toggle reverses it, else nothing happens.
    void sortBy(const std::string& column, bool toggle);
    // < 0: entry a first; > 0: entry b first; 0: equal for the order.
    int compareEntries(int a, int b) const;
    // Seeds the generator every "Shuffle" draws from (process-wide).
    static void seedShuffle(uint32_t seed);
    // Sorts the sub-folder names without regard to case.
    void sortSubfolders();

    // --- playlist files, smart lists and queries ---------------------------------------------
    // Fills a playlist kind from its file: .m3u/.m3u8, .wpl, a smart list (.spl) or one
    // of its group folders.
    void readPlaylist();
    // Writes the entries as a playlist to target; relative: paths under the target's
    // folder (or mount) are written relative to it. Nothing when unmodified and target
    // is the own path. The old file stays whole when the write fails; false then.
    bool savePlaylist(const std::string& target, bool relative);
    // The numbered "NN. Artist - Title" list.
    bool saveAsText(const std::string& target);
    // Fills a "search:" or "recurse:" list.
    void initFromSearch(const std::string& query);
    // Appends the files a query lists (first column files.ID; second and third name and
    // modifieddate, or a one-column search) from every database of the library.
    void initFromDynamicList(const std::string& query);
    // The sub-folder names of a grouping smart list: the first column of each row.
    void loadGroups(const std::string& query);

    // --- fillers of the other kinds ------------------------------------------------------------
    void fillFromItunes();
    void fillFromAudioCd();
    void fillFromVideoStore();
    void fillFromMusicStore();
    // Reads the video service's genre list into `genres` once (cached for 5 days).
    void loadVideoGenres();

    // Set by the tag cache when it adds a single file or creates the folder unfilled:
    // fills compare with the disk, and tags erased by a fill are given back at the next.
    void setDiskUpdate(bool value) { diskUpdate = value; }
    // Set by the tag cache on a folder made for a tree scan, cleared when anyone else
    // asks for it: its fill brings the rows in step with the disk and builds no tags for
    // unchanged files (a scan of a whole library would otherwise hold every tag of it).
    void setTreeScanOnly(bool value) { treeScanOnly = value; }
    // A tree scan's folder whose rows that fill brought in step (a scan passes it by).
    bool isInStepForTreeScan() const { return treeScanOnly && rowsInStep; }
    bool needsDiskUpdate() const { return diskUpdate; }
    // Program clock (ms) at the end of the last fill.
    double getFillTime() const { return fillTime; }

    // Number of folder objects alive in the process.
    static int getLiveDirectoryCount();

    // Set by other threads to stop a running fill early; the filler clears it.
    std::atomic<bool> cancelRequested{false};

    // Sort state, owned by the sorting code.
    std::string sortColumn;
    std::string secondarySortColumn = "TIT2";
    bool sortSpecial = false;
    bool sortNumeric = false;
    bool sortDescending = false;
    bool sorted = false;
    // Owned by the playlist files, the video store and the browser. backslashStyle: the
    // list file was written the Windows way (its paths all use "\"), so entries added
    // since are written that way too; read entries keep the form of their own line.
    bool backslashStyle = false;
    // The list file's lines end with CR LF: a save writes them so again.
    bool crlfLineEnds = false;
    std::vector<std::string> genres;
    std::string replyText;
    int expectedReplySize = 0;
    double scrollOffset = 0;

private:
    // Both lists in step; the tag's reference is given back when release is set.
    void eraseEntry(int index, bool release);
    // Erases an entry the disk no longer has. While the tag cache may have handed its
    // tag out (diskUpdate), the reference is kept in retiredTags until the next fill
    // begins, by which time the holder has taken its own; otherwise given back now.
    void retireEntry(int index);
    void releaseRetiredTags();
    // The end of a playlist or query fill: complete unless cancelled.
    void finishFill();
    void readPlaylistFile();
    void readWindowsMediaPlaylist();
    // A stream's URL as an entry of its own (no file to read or row to store).
    void appendUrlEntry(const std::string& url);
    // The line form of the row just appended (the fill thread, while the screen reads).
    void setLastLineForm(PlaylistLineForm form);
    // The line savePlaylist writes for an entry: a URL as it is, a path in its line's form
    // (relative to relativeTo, or rooted at root, when one begins it).
    std::string playlistLineOf(const std::string& filePath, PlaylistLineForm form,
                               const std::string& relativeTo, const std::string& root) const;
    void readSmartList(const std::string& listPath, const std::string& groupValue, bool inGroup);
    void fillRecursive(const std::string& folderPath);
    // Appends a tag another owner lists, taking a reference of its own.
    void appendBorrowed(CID3v2Tag* tag);
    // Whether the folder of a file just found missing tells that it is gone: it is there
    // (for a file of a drive's database, db, it holds anything, as an unmounted drive's
    // empty mount point does not), and the file is still missing after that look.
    bool isFolderPresent(const std::string& filePath, const SQLDatabase* db) const;
    // The listing's look at a file of this folder: false when the listing cannot tell
    // (not listed from the disk, another folder); a file it did not see gets times 0.
    bool findListedFile(const std::string& filePath, ListedFile& file) const;
    void deleteFileRows(const std::string& fileId);
    // The database pass over the folder's file rows: an unchanged file's tag is built
    // from its row and frames (one statement each for the whole folder), a changed file
    // is read again, and the rows of a file gone from a present folder go. Entries are
    // appended in the listing's order. useListing: the listing's looks tell the times.
    void loadFileRows(bool useListing);
    // The start of a fill from the rows: the entries cleared, the fill's transaction
    // begun, the folder listed when it is there (unless a listing is at hand), and the
    // rows of sub-folders gone from a present folder dropped. True when the listing
    // tells the files on disk.
    bool beginFillFromRows();
    // A tree scan's fill: every file row compared with the listing, changed and new
    // files read and stored, the rows of files gone from a present folder dropped;
    // unchanged files cost no tag. False when the folder needs the whole fill instead.
    bool bringRowsInStep();
    // A tag (one reference) of a file's row as the listing or a look saw the file; its
    // creation time is the earliest of the file's and the row's (storedCreation, 0 when
    // the row has none).
    static CID3v2Tag* newTagOfRow(const std::string& filePath, const ListedFile& file,
                                  bool incomplete, int playCount, int64_t lastPlayed,
                                  int64_t storedCreation);
    // Adds the frame of a row whose columns first.. are name, value and incomplete.
    static void addFrameOfRow(CID3v2Tag& tag, const SQLStatement& row, int first);
    void log(const std::string& text) const;
    bool logAll() const;
    // The folder `name` beside the library database (made when missing), with a
    // trailing "/"; empty when there is none to use.
    std::string serviceCacheFolder(const std::string& name) const;
    // The end of a store or catalogue fill: complete unless cancelled.
    void finishStoreFill();
    // GET of a catalogue file into replyText; true when it arrived whole.
    bool fetchCatalogueFile(const std::string& url);
    void noteLibraryChange() const;

    // Erases the entry holding tag, if it is still listed (another thread may have
    // removed or moved it since it was read); retireEntry's rule for its reference.
    void retireTag(CID3v2Tag* tag);
    // The entries as they are now, each with a reference of the caller's, so that a walk
    // can read disks and files without the entry lock.
    std::vector<CID3v2Tag*> takeEntrySnapshot() const;

    std::string path;
    mutable CriticalSection entryLock;
    CriticalSection fillLock;
    std::vector<CID3v2Tag*> entries;
    std::vector<PlaylistEntryInfo*> entryInfos;  // one per entry, same index
    std::vector<CID3v2Tag*> retiredTags;         // erased, given back at the next fill
    int nextEntryId = 1;
    std::vector<std::string> subfolderNames;
    std::vector<std::string> fileNames;
    // What the disk listing saw of each file (same index as fileNames); empty when the
    // names came from elsewhere (the rows, an audio CD).
    std::vector<ListedFile> fileStats;
    SQLDatabase* database;
    TagCache* tagCache;
    std::string folderId;  // "-1" for query lists, "" for the empty path
    DirectoryKind kind = DiskFolder;
    bool fillComplete = false;
    std::atomic<double> progress{0.0};  // read by other threads; 1.0 = complete
    bool expanded = false;
    // Read by the UI thread (F5's question) while the library's worker refills the list.
    std::atomic<bool> modified{false};
    bool probeLengths;
    // Read by the tag cache on other threads (a folder waited for, a refresh asked).
    std::atomic<bool> diskUpdate{false};
    std::atomic<bool> listingComplete{false};
    std::atomic<bool> treeScanOnly{false};
    std::atomic<bool> rowsInStep{false};
    std::atomic<double> fillTime{0};
    // Set while initFromDynamicList reads another database of the library.
    std::atomic<SQLDatabase*> scanDatabase{nullptr};
    // Folder pictures by the box they were made for.
    struct CoverCacheEntry {
        int boxWidth = 0, boxHeight = 0;
        std::shared_ptr<Picture> picture;
    };
    std::vector<CoverCacheEntry> coverCache;
};

// Holds a folder's entry lock for a scope (see TagCacheDirectory's rule).
class EntriesHold : public ScopedLock {
public:
    explicit EntriesHold(const TagCacheDirectory& folder) : ScopedLock(folder.getEntryLock()) {}
};
