// The settings file reader: the element scan, the lookups every key makes and unescaping.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/ConfigText.h"
#include "common/Strings.h"

// Scans the input once, then looks up a few fixed names in it; results are discarded, so only a
// crash, hang or sanitizer report fails an input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    corvane::ConfigElements elements(text);
    for (const char* name : {"skin", "vc_gain0", "hidconfig4", "favoritefolders", "cuemode"}) {
        const std::string value = elements.withDefault(name, "x");
        corvane::unescapeConfigText(value);
        parseDouble(value);
        // Null is skipped; each value found is scanned again as a text of its own.
        if (const auto* all = elements.all(name))
            for (const std::string& v : *all) corvane::ConfigElements inner(v);
    }
    // Runs on the whole input, even when no name matched.
    corvane::unescapeConfigText(corvane::escapeConfigText(text));
    return 0;
}
