// Fuzz target: arbitrary bytes read as a timecode table file of every kind, then looked up.
#include <cstddef>
#include <cstdint>

#include "audio_io/timecode/TimecodeTable.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-tctable", "table.dat");
    if (!input.write(data, size)) return 0;
    for (int kind : {0, 1, 2, 6}) {
        auto table = TimecodeTable::read(input.path(), kind);
        if (!table) continue;
        for (int64_t key : {int64_t(0), int64_t(1), int64_t(131073), int64_t(INT32_MAX)})
            table->lookup(key, key + 1);
    }
    return 0;
}
