#include "library/TagCache.h"

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"

TagCache::TagCache(const std::string& databasePath, LibraryScanner* scanner)
    : databasePath(databasePath), scanner(scanner) {
    databases.push_back(std::make_unique<SQLDatabase>(databasePath));
    roots.emplace_back();
    lastChange = getTimeMs();
    openDatabase("", databases.front().get());
}

TagCache::~TagCache() {
    if (logFile) std::fclose(logFile);
}

void TagCache::log(const std::string& text) {
    std::lock_guard<std::mutex> hold(logLock);
    if (!logFile) logFile = openFileUtf8(getFolder(databasePath) + "dblogfile.txt", "wb");
    if (!logFile) return;
    std::fwrite(text.data(), 1, text.size(), logFile);
    std::fflush(logFile);
}

void TagCache::queueFolderForReading(const std::string& path) {
    if (scanner) scanner->queueFolder(path);
}

void TagCache::buildTagCache(const std::string& path) {
    if (scanner) scanner->scanTree(path);
}
