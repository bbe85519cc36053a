/*
 * Builds the shared list of tags, one object per path, and empties it again at the end of a run. A
 * lookup tries the list, then the library's stored text, then the library's own tag object, and
 * last the file. Whatever the source, the list ends up owning one reference, which
 * writeModifiedTags or the destructor releases.
 */
#include "engine/track/TagLookup.h"

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/track/TrackLibrary.h"
#include "tags/ID3v2Tag.h"

namespace {

// Lookups slower than this are logged: the library or the disk is struggling.
constexpr double kSlowLookupMs = 500;

}  // namespace

TagLookup::TagLookup(TrackLibrary* library, LogFunction log)
    : library_(library), log_(std::move(log)) {}

TagLookup::~TagLookup() {
    for (CID3v2Tag* tag : loadedTags_) tag->release();
}

// The caller must hold mutex_. No reference is added for the result.
CID3v2Tag* TagLookup::findLocked(const std::string& path) const {
    for (CID3v2Tag* tag : loadedTags_)
        if (tag->path == path) return tag;
    return nullptr;
}

CID3v2Tag* TagLookup::getTag(const std::string& path, bool allowMissing) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A path already in the list is answered before the disk is checked, so its tag is
        // returned even if the file has since gone.
        if (CID3v2Tag* known = findLocked(path)) return known;
    }
    if (!fileExists(path) && !allowMissing) return nullptr;

    CID3v2Tag* tag = nullptr;
    if (library_) {
        CID3v2Tag* stored = new CID3v2Tag();
        double t = getTimeMs();
        const bool found = library_->loadStoredTag(path, stored);
        double ms = getTimeMs() - t;
        if (ms > kSlowLookupMs) log_("Get stored tag took " + doubleToTextFixed(0, ms) + " ms");
        if (found) {
            log_("Using tag from db for " + stored->path);
            tag = stored;
        } else {
            stored->release();
            t = getTimeMs();
            tag = library_->getFileTag(path);
            ms = getTimeMs() - t;
            if (ms > kSlowLookupMs)
                log_("Get tag by filename took " + doubleToTextFixed(0, ms) + " ms");
            if (tag) {
                // The library lends its tag without a reference. Adding one puts it on the same
                // footing as a newly made tag, so the release or the append below is right for
                // both.
                tag->addRef();
                tag->reloadIfIncomplete();
            }
        }
    }
    if (!tag) {
        tag = new CID3v2Tag();
        tag->readFromFile(path);
        tag->path = path;
    }

    std::lock_guard<std::mutex> hold(mutex_);
    if (CID3v2Tag* raced = findLocked(path)) {
        tag->release();
        return raced;
    }
    loadedTags_.push_back(tag);
    return tag;
}

void TagLookup::writeModifiedTags(bool writeTags, bool overwriteReadOnly) {
    std::vector<CID3v2Tag*> tags;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Taking the whole list at once lets the slow file writes run without the lock. From here
        // on, getTag finds the list empty and looks each path up afresh.
        tags.swap(loadedTags_);
    }
    for (CID3v2Tag* tag : tags) {
        if (tag->modified) {
            bool written = false;
            if (writeTags) {
                const bool readOnly = isReadOnly(tag->path);
                if (readOnly && overwriteReadOnly) clearReadOnly(tag->path);
                // A writable file is always tried, a read-only one only with overwriteReadOnly;
                // otherwise written stays false and the tag goes to the library.
                if (!readOnly || overwriteReadOnly) written = tag->writeToFile(tag->path);
            }
            if (library_) {
                // Once the file holds the changes, the library's copy must go, because getTag
                // prefers it and would keep returning the older text.
                if (written)
                    library_->deleteStoredTag(tag->path);
                else
                    library_->storeTag(tag);
            }
        }
        tag->release();
    }
}

// Changes only the tags in the list; what the library has stored under the old path stays there.
int TagLookup::renamePath(const std::string& oldPath, const std::string& newPath) {
    std::lock_guard<std::mutex> hold(mutex_);
    int changed = 0;
    for (CID3v2Tag* tag : loadedTags_) {
        if (tag->path != oldPath) continue;
        tag->path = newPath;
        ++changed;
    }
    return changed;
}

size_t TagLookup::getLoadedCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return loadedTags_.size();
}
