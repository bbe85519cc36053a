/*
 * Loads binary tables that map code words to positions, at most one per kind for the whole
 * process, and looks positions up in them. loadTimecodeTable takes a mutex, has read check the
 * header and fill three parallel vectors, then stores the table and publishes its pointer.
 * timecodeTable hands that pointer out without the mutex and returns null until a load of that
 * kind has succeeded. lookup then searches the sorted keys by halving.
 */
#include "audio_io/timecode/TimecodeTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Record layouts: bytes per record and whether a second key is stored.
int recordSize(int kind) {
    switch (kind) {
        case 0: return 8;
        case 1: return 12;
        case 2: return 8;
        case 6: return 12;
        // A size of 0 marks a kind without a layout; read then returns null before it opens the
        // file.
        default: return 0;
    }
}

int32_t readInt32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // overflow a signed int.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

uint16_t readUint16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::unique_ptr<TimecodeTable> TimecodeTable::read(const std::string& path, int kind) {
    if (kind == 7) kind = 2;
    const int size = recordSize(kind);
    if (size == 0) return nullptr;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    unsigned char header[16];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return nullptr;
    const int32_t version = kind == 2 ? kSeratoVersion : kVersion;
    if (readInt32(header) != kMagic || readInt32(header + 4) != version ||
        readInt32(header + 8) != kind)
        return nullptr;
    const int32_t count = readInt32(header + 12);
    if (count < 0) return nullptr;

    // A damaged count must not size the arrays: keep only the records the file holds.
    long available = 0;
    const long start = std::ftell(file.get());
    if (start >= 0 && std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(file.get());
        // The division drops a cut-off last record: 30 bytes of 8-byte records count as 3. If the
        // size cannot be measured, available stays 0 and the table comes out empty, not null.
        available = end > start ? (end - start) / size : 0;
        std::fseek(file.get(), start, SEEK_SET);
    }
    const size_t n = static_cast<size_t>(std::min<long>(count, available));

    auto table = std::unique_ptr<TimecodeTable>(new TimecodeTable());
    table->kind_ = kind;
    table->firstKeys.reserve(n);
    table->secondKeys.reserve(n);
    table->positions.reserve(n);
    unsigned char record[12];
    for (size_t i = 0; i < n; ++i) {
        if (std::fread(record, 1, size, file.get()) != static_cast<size_t>(size)) break;
        int64_t first = 0, second = 0;
        int32_t position = 0;
        if (kind == 0) {
            // The two halves join as an unsigned value in 64 bits: low 2 and high 0x8000 give
            // 2147483650. The int32 keys of the other kinds keep their sign, and lookup compares
            // them signed.
            first = int64_t(readUint16(record)) + 65536 * int64_t(readUint16(record + 2));
            position = readInt32(record + 4);
        } else if (kind == 2) {
            first = readInt32(record);
            position = readInt32(record + 4);
        } else {
            first = readInt32(record);
            second = readInt32(record + 4);
            position = readInt32(record + 8);
        }
        table->firstKeys.push_back(first);
        table->secondKeys.push_back(second);
        table->positions.push_back(position);
    }
    return table;
}

int32_t TimecodeTable::lookup(int64_t first, int64_t second) const {
    if (positions.size() < 2) return 0;
    if (kind_ == 1 ? (first == 0 || second == 0) : (first == 0 && second == 0)) return 0;
    // Records before lo are below the key and records from hi on are not, so the search ends at
    // the first record not below it. This relies on the file's order, which read does not check.
    size_t lo = 0, hi = positions.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const bool less = firstKeys[mid] < first ||
                          (firstKeys[mid] == first && secondKeys[mid] < second);
        if (less)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < positions.size() && firstKeys[lo] == first && secondKeys[lo] == second)
        return positions[lo];
    return 0;
}

namespace {

constexpr int kKinds = 8;

struct Tables {
    std::mutex loading;
    std::array<std::unique_ptr<TimecodeTable>, kKinds> owned;
    std::array<std::atomic<const TimecodeTable*>, kKinds> published{};
    std::array<bool, kKinds> unopenable{};
};

Tables& tables() {
    // Kept until the process ends: decoders on audio threads may read them to the last.
    static Tables* t = new Tables();
    return *t;
}

}  // namespace

bool loadTimecodeTable(int kind, const std::string& path) {
    if (kind == 7) kind = 2;
    if (kind < 0 || kind >= kKinds) return false;
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.loading);
    if (t.published[kind].load(std::memory_order_relaxed)) return true;
    if (t.unopenable[kind]) return false;
    // read returns null both for a file that does not open and for a bad header; the probe tells
    // them apart, since only the first is remembered.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        t.unopenable[kind] = true;
        return false;
    }
    std::unique_ptr<TimecodeTable> table = TimecodeTable::read(path, kind);
    if (!table) return false;  // a wrong header: the next switch-on tries again
    t.owned[kind] = std::move(table);
    // Stored last, so a thread whose acquire load sees the pointer also sees the filled vectors.
    // owned keeps them alive.
    t.published[kind].store(t.owned[kind].get(), std::memory_order_release);
    return true;
}

const TimecodeTable* timecodeTable(int kind) {
    if (kind == 7) kind = 2;
    if (kind < 0 || kind >= kKinds) return nullptr;
    return tables().published[kind].load(std::memory_order_acquire);
}
