// The OSC datagram reader on arbitrary bytes: whatever it accepts is an address, "==" and
// a number, and it never reads past the datagram (the sanitizers watch the decoder).
#include <cstddef>
#include <cstdint>
#include <string>

#include "controllers/HIDDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the datagram's size, so any read beyond it is caught.
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    std::string text;
    if (corvane::oscDatagramText(datagram, text)) {
        if (text.empty() || text[0] != '/' || text.find("==") == std::string::npos)
            __builtin_trap();
    }
    return 0;
}
