#pragma once
// Zip listing and extraction (karaoke zips, zipped skins, zipped timecode plug-ins).
//
// Extraction writes every entry straight into the target folder under its own file
// name, without the folders it had in the zip (so no entry name can write outside the
// target), overwrites silently, and skips encrypted entries. Calls from different
// threads are serialised.
#include <string>
#include <vector>

// Result codes of unzipEntries, as the callers compare them.
enum ZipResult {
    kZipOk = 0,
    kZipWarning = 1,     // some entries were skipped (encrypted, or unsafe names)
    kZipNotAZip = 9,     // missing, unreadable or not a zip
    kZipNoMatch = 11,    // none of the named entries is in the zip
    kZipDiskError = 50,  // a file could not be written
    kZipStopped = 80,    // stopped at an entry of at least the size limit
};

// Entry names in archive order; empty for a missing or broken zip.
std::vector<std::string> listZipEntries(const std::string& zipPath);

// The file name an entry is extracted under: the part after its last folder separator
// (zips written on Windows may use '\'). Empty for names that are no plain file name
// ("", ".", ".."), which are never extracted.
std::string zipEntryFileName(const std::string& entry);

// Extracts the named entries (every entry when names is empty) into targetFolder.
// sizeLimit > 0: extraction stops, with kZipStopped, at the first entry whose size is
// at least the limit (that entry is not written).
int unzipEntries(const std::string& zipPath, const std::vector<std::string>& names,
                 const std::string& targetFolder, int sizeLimit);
