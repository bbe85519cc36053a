#pragma once
// Small file helpers shared by the tag writers of the container formats.
#include <cstdint>
#include <cstdio>
#include <string>

class SafeFileWriter;

// Copies length bytes from the current position of in to the writer; false on a short
// read or a failed write.
bool copyFileBytes(FILE* in, uint64_t length, SafeFileWriter& out);
// Commits a finished rewrite: calls the test seam, then the writer's commit.
bool commitTagRewrite(SafeFileWriter& out);
// Reads exactly length bytes from the current position; false when the file ends first.
bool readExact(FILE* in, void* buffer, size_t length);
// Reads length bytes into text (at most cap; false when the file ends first or the
// length passes cap).
bool readBytes(FILE* in, uint64_t length, std::string& text, uint64_t cap);

// Why the file at path cannot be rewritten at all (missing, not a plain file, read-only);
// empty when it can. The first reason a tag writer gives.
std::string whyNotRewritable(const std::string& path);

// The reasons a rewrite gives when the new file beside the old one fails.
extern const char* const kNoNewFile;
extern const char* const kNewFileNotWritten;
extern const char* const kNewFileNotPlaced;
