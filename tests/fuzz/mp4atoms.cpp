// The MP4 atom parser on arbitrary bytes taken as the body of a "moov" atom. Read for
// writing, the bytes must come back as they went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tags/M4ATag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kEmpty = 0;
    M4ABox moov("moov", static_cast<uint32_t>(size + 8));
    M4ATag::parseAtoms(moov, data ? data : &kEmpty, size, false);
    moov.getData("udta.meta.ilst.\xA9nam.data");
    moov.findFreeformData("iTunNORM");
    moov.setData("udta.meta.ilst.trkn.data", "3/9", 0);
    moov.absorbSizeChange(-16);
    moov.serialize();

    M4ABox exact("moov", 0);
    M4ATag::parseAtoms(exact, data ? data : &kEmpty, size, false, true);
    const std::string body(reinterpret_cast<const char*>(data ? data : &kEmpty), size);
    if (exact.serialize().substr(8) != body) abort();
    return 0;
}
