#include "library/TagCache.h"

TagCache::TagCache(const std::string& databasePath, LibraryScanner* scanner)
    : databasePath(databasePath), scanner(scanner) {
    databases.push_back(std::make_unique<SQLDatabase>(databasePath));
    roots.emplace_back();
    openDatabase("", databases.front().get());
}

TagCache::~TagCache() = default;

void TagCache::queueFolderForReading(const std::string& path) {
    if (scanner) scanner->queueFolder(path);
}

void TagCache::buildTagCache(const std::string& path) {
    if (scanner) scanner->scanTree(path);
}
