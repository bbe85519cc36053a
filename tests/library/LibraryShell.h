#pragma once
// What the library tests share: the sqlite3 shell as the outside reader of the
// database files, and a main library opened quietly.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/TestSupport.h"

// Runs SQL through the sqlite3 shell on the file; its output, one line per row.
inline std::string shell(const std::string& path, const std::string& sql) {
    const std::string script = path + ".sql";
    std::ofstream(script) << sql << "\n";
    int status = 0;
    std::string out =
        testsupport::runCommand("sqlite3 -batch '" + path + "' < '" + script + "'", &status);
    std::remove(script.c_str());
    EXPECT_EQ(status, 0) << sql;
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

inline void expectIntact(const std::string& path) {
    EXPECT_EQ(shell(path, "PRAGMA integrity_check;"), "ok\n");
}

// Opens a main library quietly.
inline std::unique_ptr<TagCache> openLibrary(const std::string& path,
                                             LibraryScanner* scanner = nullptr) {
    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(path, scanner);
    testing::internal::GetCapturedStdout();
    return cache;
}

inline const std::string kFixtures = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/";

// A text as one shell word in single quotes.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The paths of a folder's entries in list order.
inline std::vector<std::string> entryPaths(const TagCacheDirectory& folder) {
    std::vector<std::string> out;
    EntriesHold hold(folder);
    for (int k = 0; k < folder.getEntryCount(); ++k) out.push_back(folder.getEntry(k)->path);
    return out;
}
