#pragma once
// The main object's tag lookup: turns a file path into the one in-memory tag of that
// file for this run, shared by the decks, the sampler and the browser. A tag handed out
// once is handed out again; a tag stored in the library wins over the file's own.
//
// Paths compare exactly: two files whose names differ only in case are two files here.
//
// Threads: the UI thread and "LoadSong_Thread" ask at the same time, so the list is
// guarded. The file is read outside the lock; when two threads read the same new path
// at once, the first to append wins and the other's copy is dropped, so one path
// always gives one object.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CID3v2Tag;
class TrackLibrary;

class TagLookup {
public:
    using LogFunction = std::function<void(const std::string&)>;

    TagLookup(TrackLibrary* library, LogFunction log);
    // Drops the list's references without writing anything.
    ~TagLookup();
    TagLookup(const TagLookup&) = delete;
    TagLookup& operator=(const TagLookup&) = delete;

    void setLibrary(TrackLibrary* library) { library_ = library; }

    // The tag of a file, or null when the file does not exist and allowMissing is off.
    // The list keeps the tag (and one reference) until writeModifiedTags.
    CID3v2Tag* getTag(const std::string& path, bool allowMissing);

    // Exit: every modified tag goes into its file (writeTags on), or into the library
    // when it cannot be written or writeTags is off; then the list lets go of them.
    // A read-only file is only written with overwriteReadOnly on (its write permission
    // is restored first); otherwise the tag goes to the library.
    void writeModifiedTags(bool writeTags, bool overwriteReadOnly);

    size_t getLoadedCount();

    // A file moved on disk: every tag of the old path takes the new one. The tag keeps
    // its place and references; the number of tags that changed.
    int renamePath(const std::string& oldPath, const std::string& newPath);

private:
    CID3v2Tag* findLocked(const std::string& path) const;

    TrackLibrary* library_;
    LogFunction log_;
    std::mutex mutex_;
    std::vector<CID3v2Tag*> loadedTags_;  // in the order first asked for; one reference each
};
