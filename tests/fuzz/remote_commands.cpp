// The remote session's framing on arbitrary streams: the first byte of the input sets how
// the rest is cut into reads; the commands taken read by read are the commands taken from
// the whole stream at once, and what waits in the buffer never grows past the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/RemoteSession.h"

using corvane::takeRemoteCommands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = 1 + data[0] % 16;  // bytes per read
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole = stream;
    const std::vector<std::string> expected = takeRemoteCommands(whole);

    std::vector<std::string> got;
    std::string buffer;
    for (size_t at = 0; at < stream.size(); at += cut) {
        buffer += stream.substr(at, cut);
        for (std::string& c : takeRemoteCommands(buffer)) got.push_back(std::move(c));
        if (buffer.size() > stream.size()) __builtin_trap();
    }
    if (got != expected || buffer != whole) __builtin_trap();
    return 0;
}
