/*
 * Decides which vector extensions the program may use and describes the processor as text. cpuHas
 * combines the compiler's run-time check with an environment mask, whose text it keeps from its
 * first call. cpuVectorExtensions lists the flags from /proc/cpuinfo and marks the masked ones
 * instead of leaving them out. Both apply the mask through cpuMaskRemoves.
 */
#include "common/CpuFeatures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool present(CpuFeature feature) {
#if defined(__GNUC__) && defined(__x86_64__)
    switch (feature) {
        case CpuFeature::kAvx2:
            return __builtin_cpu_supports("avx2");
        case CpuFeature::kAvx512:
            // Tests the foundation subset only; a yes says nothing about the other AVX-512
            // subsets.
            return __builtin_cpu_supports("avx512f");
    }
#endif
    (void)feature;
    // Other compilers and architectures report no feature.
    return false;
}

// The processor's own flag names a mask of the feature hides.
bool flagRemovedBy(const std::string& flag, const std::string& mask) {
    // The prefix takes in every subset flag, such as avx512bw, and either mask word hides those.
    const bool wide = flag.rfind("avx512", 0) == 0;
    if (wide && cpuMaskRemoves(mask, CpuFeature::kAvx512)) return true;
    return (wide || flag == "avx2") && cpuMaskRemoves(mask, CpuFeature::kAvx2);
}

std::string maskText() {
    const char* mask = std::getenv("CORVANE_CPU_MASK");
    return mask ? mask : "";
}

// The value of the first "key : value" line of /proc/cpuinfo.
std::string cpuInfoField(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The name is padded before the colon, so it is trimmed to compare equal to the key.
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != key) continue;
        const size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

}  // namespace

bool cpuMaskRemoves(const std::string& mask, CpuFeature feature) {
    std::string text = mask;
    for (char& c : text)
        if (c == ',') c = ' ';
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word == "avx2") return true;  // anything wider goes with it
        if (word == "avx512" && feature == CpuFeature::kAvx512) return true;
    }
    return false;
}

bool cpuHas(CpuFeature feature) {
    // Initialised once even when threads race; later changes to the environment have no effect
    // here.
    static const std::string mask = maskText();
    return present(feature) && !cpuMaskRemoves(mask, feature);
}

std::string cpuModelName() {
    const std::string name = cpuInfoField("model name");
    return name.empty() ? "unknown" : name;
}

std::string cpuVectorExtensions() {
    const std::string mask = maskText();
    std::istringstream flags(cpuInfoField("flags"));
    std::string flag, out;
    while (flags >> flag) {
        // "ssse3" does not begin with "sse" and needs its own test.
        const bool vector = flag.rfind("sse", 0) == 0 || flag.rfind("ssse", 0) == 0 ||
                            flag.rfind("avx", 0) == 0 || flag == "fma";
        if (!vector) continue;
        if (!out.empty()) out += ' ';
        out += flag;
        if (flagRemovedBy(flag, mask)) out += "(masked)";
    }
    return out;
}
