#pragma once
// The position tables of the foreign timecode records: binary files in the user data
// folder's "vinylcontrol" folder that map the code words read off a record to positions in
// 1/48 ms. All integers are little-endian:
//   offset 0 magic 123, 4 version (456; 457 for the Serato tables), 8 record kind,
//   12 record count n, 16 the records, sorted by key ascending:
//     kind 0 "finalscratch_binary.dat":   uint16 low key, uint16 high key, int32 position
//     kind 1 "virtualdj_binary.dat":      int32 first key, int32 second key, int32 position
//     kind 2 "ssl_binary.dat" / "ssl_binary_cd.dat": int32 key, int32 position
//     kind 6 "traktorscratch_binary.dat": int32 first key, int32 second key, int32 position
//
// Each kind's table is read once per process, by the first deck switched to that kind, and
// is never changed afterwards; the decoders on the audio threads pick it up through an
// acquire load of the pointer that the loader publishes with release ordering.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TimecodeTable {
public:
    static constexpr int32_t kMagic = 123;
    static constexpr int32_t kVersion = 456;
    static constexpr int32_t kSeratoVersion = 457;

    // Reads the file of a kind (0, 1, 2 or 6; 7 reads as 2). Null when it cannot be opened,
    // when magic, version or kind do not match, or when its record count is negative. A
    // count larger than the file holds keeps only the records present.
    static std::unique_ptr<TimecodeTable> read(const std::string& path, int kind);

    // The position (1/48 ms) of a key, or 0: no such key, a zero key, or fewer than two
    // records. Kind 1 refuses a pair with either key zero, kind 6 only a pair of two zeros;
    // the one-key kinds pass second = 0.
    int32_t lookup(int64_t first, int64_t second = 0) const;

    int kind() const { return kind_; }
    size_t size() const { return positions.size(); }

private:
    int kind_ = 0;
    std::vector<int64_t> firstKeys;
    std::vector<int64_t> secondKeys;
    std::vector<int32_t> positions;
};

// The process-wide tables. load reads a kind's file once: a later call for the same kind
// returns at once, also when the file could not be opened; a file with the wrong header is
// tried again at the next call. Runs on the UI thread (a mutex keeps two loaders apart).
bool loadTimecodeTable(int kind, const std::string& path);
// The loaded table of a kind, or null; for the audio threads (one acquire load).
const TimecodeTable* timecodeTable(int kind);

inline bool loadFinalScratchTable(const std::string& path) { return loadTimecodeTable(0, path); }
inline bool loadVirtualDjTable(const std::string& path) { return loadTimecodeTable(1, path); }
// Both Serato files fill the one kind-2 table: the first loaded serves both.
inline bool loadSslTable(const std::string& path) { return loadTimecodeTable(2, path); }
inline bool loadTraktorScratchTable(const std::string& path) { return loadTimecodeTable(6, path); }
