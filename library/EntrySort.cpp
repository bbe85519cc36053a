// The order of a folder's entries: sorting by a list column, shuffling, and the
// callbacks through which the generic callback sort reaches the two parallel lists.
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include "common/CallbackSort.h"
#include "common/Clock.h"
#include "common/Strings.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace {

// The one generator of every shuffle, seedable so that a shuffle can be repeated.
std::mutex shuffleLock;
// Shared by every list, so shuffleLock must be held while drawing or seeding.
std::mt19937 shuffleGenerator{std::random_device{}()};

// compareEntries has its own branch for most of these names. A column missing here is looked up as
// a frame name instead, and such a branch is never reached.
constexpr const char* kSpecialColumns[] = {
    "Color",    "kbps",      "Order",    "CamelotKey", "TimePlayed", "Playcount", "FileNameOnly",
    "PathOnly", "Extension", "FileName", "TBPM",       "TYER",       "POPM",
};

bool isSpecialColumn(const std::string& column) {
    for (const char* name : kSpecialColumns) {
        if (column == name) return true;
    }
    return false;
}

template <typename T>
int compareNumbers(T a, T b) {
    return a > b ? 1 : (a < b ? -1 : 0);
}

// The extension as the list shows it: the last three characters after a ".", else the
// last four; nothing for paths of five characters or fewer.
std::string extensionText(const std::string& path) {
    // "song.mp3" gives "mp3"; "song.flac" has an "f" fourth from the end and gives "flac";
    // "x.mp3", with five characters, gives nothing.
    if (path.size() <= 5) return std::string();
    if (path[path.size() - 4] == '.') return path.substr(path.size() - 3);
    return path.substr(path.size() - 4);
}

// The item is the position itself packed into a pointer. After a swap it names whichever entry now
// stands there, and position 0 is a valid item.
void* entrySortItem(void*, int index) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(index));
}

void swapEntriesCallback(void* context, int i, int j) {
    static_cast<TagCacheDirectory*>(context)->swapEntries(i, j);
}

int entrySortCompare(void* context, void* a, void* b) {
    return static_cast<TagCacheDirectory*>(context)->compareEntries(
        static_cast<int>(reinterpret_cast<intptr_t>(a)),
        static_cast<int>(reinterpret_cast<intptr_t>(b)));
}

struct SubfolderContext {
    std::vector<std::string>* names;
};

void* subfolderSortItem(void* context, int index) {
    // Points at the slot in the vector: a swap changes the text there but not the address, as the
    // vector does not grow during the sort.
    return &(*static_cast<SubfolderContext*>(context)->names)[index];
}

void swapSubfolders(void* context, int i, int j) {
    std::swap((*static_cast<SubfolderContext*>(context)->names)[i],
              (*static_cast<SubfolderContext*>(context)->names)[j]);
}

int subfolderSortCompare(void*, void* a, void* b) {
    return compareNoCase(*static_cast<std::string*>(a), *static_cast<std::string*>(b));
}

}  // namespace

// The same seed repeats a shuffle only if the entries start in the same order and number and no
// other shuffle has drawn in between.
void TagCacheDirectory::seedShuffle(uint32_t seed) {
    std::lock_guard<std::mutex> hold(shuffleLock);
    shuffleGenerator.seed(seed);
}

void TagCacheDirectory::sortBy(const std::string& column, bool toggle) {
    EntriesHold hold(*this);
    // Asking again for the current column either changes nothing or, with toggle, reverses the
    // direction; a new column starts ascending.
    if (column == sortColumn && sorted) {
        if (!toggle) return;
        sortDescending = !sortDescending;
    } else {
        sortDescending = false;
    }
    const double start = getTimeMs();
    // compareEntries reads these three fields, so they must be set before the sort starts.
    sortColumn = column;
    sortSpecial = isSpecialColumn(column);
    sortNumeric = column == "TRCK" || column == "TLEN";
    const int count = getEntryCount();
    if (column == "Shuffle") {
        // Held for the whole loop, so that draws for another list cannot mix into this sequence.
        // With no entries the loop does not run, and the remainder by zero never happens.
        std::lock_guard<std::mutex> hold(shuffleLock);
        for (int i = 0; i < count; ++i) {
            const int j = static_cast<int>(shuffleGenerator() % static_cast<unsigned>(count));
            if (j != i) swapEntries(i, j);
        }
    } else if (count > 1) {
        sortWithCallbacks(this, entrySortItem, 0, static_cast<unsigned>(count), swapEntriesCallback,
                          entrySortCompare);
    }
    // Set after a shuffle too: asking for "Shuffle" again without toggle keeps the order, and with
    // toggle draws a new one.
    sorted = true;
    const double took = getTimeMs() - start;
    if (took > 20 || count > 300) {
        std::printf("Sorting %d items took %.2f ms\n", count, took);
    }
}

int TagCacheDirectory::compareEntries(int a, int b) const {
    // Exchanging the positions reverses the whole order, including the tie-break and the place of
    // missing frames.
    if (sortDescending) std::swap(a, b);
    const CID3v2Tag* A = entries[a];
    const CID3v2Tag* B = entries[b];
    const PlaylistEntryInfo* infoA = getEntryInfo(a);
    const PlaylistEntryInfo* infoB = getEntryInfo(b);

    if (sortSpecial) {
        const std::string& c = sortColumn;
        std::string x, y;
        // The numeric columns return at once, so equal values here do not reach the secondary
        // column.
        if (c == "TBPM") return compareNumbers(A->getBpm(), B->getBpm());
        if (c == "POPM") return compareNumbers(A->getRating(), B->getRating());
        if (c == "Playcount") return compareNumbers(A->playCount.load(), B->playCount.load());
        if (c == "Order") {
            if (!infoA || !infoB) return 0;
            return compareNumbers(infoA->id, infoB->id);
        }
        if (c == "TimePlayed") {
            // Both times of a pair come from the same source: the playlist's when both entries
            // have one, else the tags'.
            if (infoA && infoB && infoA->lastPlayTime > 0 && infoB->lastPlayTime > 0)
                return compareNumbers(infoA->lastPlayTime, infoB->lastPlayTime);
            return compareNumbers(A->lastPlayed.load(), B->lastPlayed.load());
        }
        if (c == "TYER") {
            x = A->getYearText(false);
            y = B->getYearText(false);
        } else if (c == "Extension") {
            x = extensionText(A->path);
            y = extensionText(B->path);
        } else if (c == "FileNameOnly") {
            x = ::getFileName(A->path);
            y = ::getFileName(B->path);
        } else if (c == "FileName" || c == "PathOnly") {
            x = A->path;
            y = B->path;
        } else if (c == "Color") {
            x = A->getUserText("Color");
            y = B->getUserText("Color");
        }
        // "kbps" and "CamelotKey" have no value of their own: the tie-break orders them.
        const int result = compareNoCase(x, y);
        if (result != 0) return result;
    } else {
        const std::string* x = A->findFrame(sortColumn, false, -1);
        const std::string* y = B->findFrame(sortColumn, false, -1);
        // An entry without the frame comes first when ascending; if neither has it, the secondary
        // column decides.
        if (x && !y) return 1;
        if (!x && y) return -1;
        if (x && y) {
            // As text "10" would come before "9"; as numbers 9 comes first.
            if (sortNumeric) return compareNumbers(parseDouble(*x), parseDouble(*y));
            const int result = compareNoCase(*x, *y);
            if (result != 0) return result;
        }
    }

    if (secondarySortColumn.empty()) return 0;
    const std::string* x2 = A->findFrame(secondarySortColumn, false, -1);
    const std::string* y2 = B->findFrame(secondarySortColumn, false, -1);
    if (!x2) return -1;
    if (!y2) return 1;
    return compareNoCase(*x2, *y2);
}

// Sorts the names in place, ignoring case; fewer than two need no sort.
void TagCacheDirectory::sortSubfolders() {
    SubfolderContext context{&subfolderNames};
    if (subfolderNames.size() > 1) {
        sortWithCallbacks(&context, subfolderSortItem, 0,
                          static_cast<unsigned>(subfolderNames.size()), swapSubfolders,
                          subfolderSortCompare);
    }
}
