/*
 * Keeps the one HID back end that the process shares, and works out report buffer sizes from a raw
 * report descriptor. The parser uses no shared state.
 */
#include "platform/hid/HidSystem.h"

#include <map>
#include <mutex>

#include "platform/hid/HidapiSystem.h"

namespace platform_hid {

namespace {
std::mutex gSystemLock;
std::unique_ptr<HidSystem> gSystem;
}  // namespace

// Destroys the previous system, so pointers obtained from hidSystem() before become invalid. After
// a null, the next hidSystem() call makes the default one.
void setHidSystem(std::unique_ptr<HidSystem> system) {
    std::lock_guard<std::mutex> hold(gSystemLock);
    gSystem = std::move(system);
}

HidSystem* hidSystem() {
    std::lock_guard<std::mutex> hold(gSystemLock);
    if (!gSystem) gSystem = std::make_unique<HidapiSystem>();
    return gSystem.get();
}

ReportLengths reportLengthsFromDescriptor(const uint8_t* d, size_t size) {
    // Short items only (long items are skipped whole); global state is kept across main
    // items as the descriptor grammar says, with push and pop.
    struct Globals {
        uint32_t reportSize = 0, reportCount = 0, reportId = 0;
    };
    Globals g;
    std::vector<Globals> stack;
    std::map<uint32_t, uint64_t> inputBits, outputBits;
    ReportLengths lengths;
    size_t i = 0;
    while (i < size) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: size in the next byte
            if (i + 1 >= size) break;
            // Prefix, size byte and tag byte come before the data, hence 3.
            i += 3 + size_t(d[i + 1]);
            continue;
        }
        size_t n = prefix & 3;
        // The two size bits can say 0, 1, 2 or 4 bytes; code 3 means 4.
        if (n == 3) n = 4;
        // A truncated last item ends the parse, and what was gathered so far still counts.
        if (i + 1 + n > size) break;
        uint32_t value = 0;
        for (size_t k = 0; k < n; ++k) value |= uint32_t(d[i + 1 + k]) << (8 * k);
        // Masks out the size bits, leaving tag and type.
        switch (prefix & 0xFC) {
            case 0x74:
                g.reportSize = value;
                break;
            case 0x94:
                g.reportCount = value;
                break;
            case 0x84:
                g.reportId = value;
                lengths.numbered = true;
                break;
            case 0xA4:
                stack.push_back(g);
                break;
            case 0xB4:
                if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                break;
            case 0x80:
                // Fields with the same report ID add up; the 64-bit product cannot overflow.
                inputBits[g.reportId] += uint64_t(g.reportSize) * g.reportCount;
                break;
            case 0x90:
                outputBits[g.reportId] += uint64_t(g.reportSize) * g.reportCount;
                break;
            default:
                break;
        }
        i += 1 + n;
    }
    auto largest = [](const std::map<uint32_t, uint64_t>& bits) {
        uint64_t most = 0;
        for (const auto& [id, b] : bits) most = std::max(most, b);
        // Absurd descriptors must not ask for gigantic buffers.
        most = std::min<uint64_t>(most, 8 * 4096);
        // Rounds up to whole bytes and adds one for the report ID: 12 bits give 2 + 1 = 3. Without
        // any fields the length is 0.
        return most == 0 ? 0 : int((most + 7) / 8) + 1;
    };
    lengths.input = largest(inputBits);
    lengths.output = largest(outputBits);
    return lengths;
}

}  // namespace platform_hid
