// Loading the lists a query defines: smart lists, searches and "recurse:" lists. Rows
// come from every database of the library; files gone from disk leave the library.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/QueryLanguage.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr double kUnknownEstimateMs = 30000;

// Notes a search that found nothing in "emptysearches.txt" beside the main database.
void noteEmptySearch(const std::string& databasePath, const std::string& text) {
    // Append mode keeps earlier lines; if the file cannot be opened, the note is simply dropped.
    FILE* file = openFileUtf8(getFolder(databasePath) + "emptysearches.txt", "ab");
    if (!file) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    const std::string line =
        "Search for \"" + text + "\" did not return any results on " + when + "\r\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace

// Groups fill the subfolder names, the main query fills the entries, and the sort runs last
// because it needs the entries in place. A missing file or a query error returns before any of
// these steps.
void TagCacheDirectory::readSmartList(const std::string& listPath, const std::string& groupValue,
                                      bool inGroup) {
    if (!fileExists(listPath)) return;
    const SmartListQuery query =
        compileSmartList(readFileToString(listPath), inGroup, groupValue, std::time(nullptr));
    if (query.error) {
        log("Error in query - " + path + " - " + query.errorLine);
        return;
    }
    if (!query.groupQuery.empty()) loadGroups(query.groupQuery);
    initFromDynamicList(query.mainQuery);
    // A cancelled fill may hold only part of the rows, so it is not sorted.
    if (!query.sortFrame.empty() && !cancelRequested) {
        progress = 0.9;
        sortBy(query.sortFrame, false);
    }
}

// The argument goes unused, as the text comes from path: "recurse:/music/" loses 8 characters and
// walks "/music/", while a search loses 7 and is compiled to SQL. Even when that SQL is empty,
// finishFill still runs.
void TagCacheDirectory::initFromSearch(const std::string&) {
    const double start = getTimeMs();
    clear(false);
    if (startsWithLiteralNoCase(path, "recurse:")) {
        fillRecursive(path.substr(8));
    } else {
        const std::string sql = compileSearch(path.size() > 7 ? path.substr(7) : std::string());
        if (!sql.empty()) initFromDynamicList(sql);
    }
    const double took = getTimeMs() - start;
    if (took > 20 || getEntryCount() > 300)
        std::printf("Query %d items from DB took %.2f ms\n", getEntryCount(), took);
    finishFill();
}

// Runs one query against each database in turn and appends the files it finds. Rows must start
// with the file ID, and a second column must be the path. The run time goes into the list's own
// folder row, from which the next run estimates its progress.
void TagCacheDirectory::initFromDynamicList(const std::string& query) {
    const double start = getTimeMs();
    SQLDatabase* own = database;
    double estimate = parseDouble(own->queryString("SELECT timetoupdate FROM folders WHERE ID=" +
                                                   (folderId.empty() ? "-1" : folderId)));
    // Keeps the divisor of the progress ratio away from zero: a stored time under 10 ms becomes
    // 30000.
    if (estimate < 10) estimate = kUnknownEstimateMs;

    const std::vector<SQLDatabase*> databases =
        tagCache ? tagCache->getDatabaseList() : std::vector<SQLDatabase*>{own};
    for (SQLDatabase* db : databases) {
        if (cancelRequested) break;
        // The tag cache interrupts the connection named here, and an unmount waits until
        // this list has left it; a drive unmounted since the list was taken is passed over.
        if (!tagCache)
            scanDatabase = db;
        else if (!tagCache->beginReading(db, scanDatabase))
            continue;
        // The query's own steps stop at a cancel; the rest of the library's work on this
        // thread (a tag read and stored) runs whole.
        sqlite3_stmt* statement = nullptr;
        auto fetch = [&](SQLRow& into) {
            StopStatementsWhile stop(cancelRequested);
            return db->fetchRowInto(statement, into);
        };
        {
            StopStatementsWhile stop(cancelRequested);
            statement = db->prepare(query);
        }
        // IDs are unique only within one database, so the seen IDs start afresh for each. Within
        // one, a query that returns a file twice still adds it once.
        std::vector<int64_t> seen;
        SQLRow row;
        fetch(row);
        while (!cancelRequested && !row.empty() && !row[0].empty()) {
            const int64_t id = parseInt64(row[0]);
            if (insertUniqueSorted(seen, id)) {
                SQLRow file = row;
                if (file.size() == 1)
                    file = db->queryRow("SELECT ID, name, modifieddate FROM files WHERE ID=" +
                                        int64ToText(id));
                if (file.size() >= 2) {
                    const std::string& filePath = file[1];
                    if (fileExists(filePath)) {
                        if (tagCache) {
                            // With a cache the tag is only borrowed from it; without one the tag
                            // is loaded here and handed over to the entry.
                            if (CID3v2Tag* tag = tagCache->getFileTag(filePath))
                                appendBorrowed(tag);
                        } else if (CID3v2Tag* tag =
                                       loadTagFromDatabase(file[0], filePath, false, "", db)) {
                            appendEntry(tag);
                        }
                    } else if (isFolderPresent(filePath, db)) {
                        // Gone from a folder that is there; a drive that is not mounted
                        // keeps its rows.
                        const std::string fileId = int64ToText(id);
                        db->beginTransaction();
                        db->execute("DELETE FROM frames WHERE file=" + fileId);
                        db->execute("DELETE FROM waveforms WHERE file=" + fileId);
                        db->execute("DELETE FROM storedtags WHERE file=" + fileId);
                        db->execute("DELETE FROM files WHERE ID=" + fileId);
                        db->commitTransaction();
                        noteLibraryChange();
                    }
                }
            }
            const double ratio = (getTimeMs() - start) / estimate;
            // With an estimate of 1000 ms, a row reached at 2100 ms gives 2.1, so the estimate
            // becomes 2000. progress stays at its cap of 0.95, and the larger estimate enters the
            // average stored below.
            if (ratio > 2) estimate *= 2;
            progress = std::min(ratio, 0.95);
            if (!fetch(row)) break;
        }
        db->finalize(statement);
    }
    // Cleared after a cancel too, since an unmount waits for this list to leave the connection. A
    // cancelled run then returns without storing its time, which covers only part of the work.
    scanDatabase = nullptr;
    if (cancelRequested) return;

    const double elapsed = getTimeMs() - start;
    // A known estimate moves a fifth of the way towards the new time: 1000 ms stored and 2000 ms
    // measured give 0.2 * 2000 + 0.8 * 1000 = 1200.
    const double next = estimate == kUnknownEstimateMs ? elapsed : 0.2 * elapsed + 0.8 * estimate;
    char number[64];
    std::snprintf(number, sizeof number, "%g", next);
    own->beginTransaction();
    own->execute(std::string("UPDATE folders SET timetoupdate=") + number +
                 " WHERE ID=" + (folderId.empty() ? "-1" : folderId));
    own->commitTransaction();

    if (logAll()) {
        char took[64];
        std::snprintf(took, sizeof took, "%.2f", elapsed);
        log("initFromDynamicList: " + std::string(took) + " ms (" + query + ")\n");
    }
    if (entries.empty() && startsWithLiteralNoCase(path, "search:") && tagCache)
        noteEmptySearch(tagCache->getDatabasePath(), path.substr(7));
}

// Takes the first column of each row as a subfolder name, from the list's own database only. After
// a cancel the names may be partial, so listingComplete is not set.
void TagCacheDirectory::loadGroups(const std::string& query) {
    StopStatementsWhile stop(cancelRequested);
    subfolderNames.clear();
    sqlite3_stmt* statement = database->prepare(query);
    SQLRow row;
    while (!cancelRequested && database->fetchRowInto(statement, row)) {
        if (!row.empty() && !row[0].empty()) subfolderNames.push_back(row[0]);
    }
    database->finalize(statement);
    if (!cancelRequested) listingComplete = true;
}

void TagCacheDirectory::fillRecursive(const std::string& folderPath) {
    if (!tagCache) return;
    std::vector<std::string> paths{folderPath};
    // A folder reached twice (a link back up the tree) is walked once, and not filled
    // under its second name.
    std::set<std::pair<dev_t, ino_t>> visited;
    // The walk is breadth first: subfolders are added to the end of paths while the loop runs. It
    // counts by index because push_back may move the storage and invalidate iterators.
    for (size_t k = 0; k < paths.size(); ++k) {
        if (cancelRequested) break;
        const double reached = static_cast<double>(k) / static_cast<double>(paths.size());
        // paths grows during the walk, so the ratio can fall: 1 of 5 is 0.2, but 2 of 20 is 0.1.
        // Only a rise is stored.
        if (reached > progress) progress = reached;
        struct stat info {};
        if (stat(paths[k].c_str(), &info) == 0 &&
            !visited.insert({info.st_dev, info.st_ino}).second)
            continue;
        TagCacheDirectory* folder = tagCache->getDirectory(paths[k], false, false, false, 0);
        // Each snapshot tag carries a reference, which the entry takes over.
        for (CID3v2Tag* tag : folder->takeEntrySnapshot()) appendEntry(tag);
        for (int s = 0; s < folder->getSubfolderCount(); ++s)
            paths.push_back(folder->getPath() + folder->getSubfolderName(s) + "/");
    }
}
