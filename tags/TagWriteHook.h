#pragma once
// Test seam of the tag writers: when set, called after the new file has been written
// completely and before it replaces the original. Tests use it to kill the process at
// that moment and check that the original survives. Null in the program.
#include <string>

extern void (*tagWriteBeforeCommitHook)(const std::string& tempPath);
