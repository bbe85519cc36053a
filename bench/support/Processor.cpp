// Linked into every benchmark: the run's header names the processor and its vector
// extensions, so a figure never travels without the machine it came from. With
// CORVANE_CPU_MASK taking AVX-512 away, the C library's own AVX-512 routines (memcpy,
// memset and the like) go too: the program starts itself again once with the C library's
// matching tunable, so the whole process measures as a processor without them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/CpuFeatures.h"

namespace {

constexpr const char* kLibcMask =
    "glibc.cpu.hwcaps=-AVX512F,-AVX512CD,-AVX512BW,-AVX512DQ,-AVX512VL,-AVX512_FP16";
constexpr const char* kLibcMaskWithAvx2 =
    "glibc.cpu.hwcaps=-AVX2,-AVX512F,-AVX512CD,-AVX512BW,-AVX512DQ,-AVX512VL,-AVX512_FP16";

std::string maskOf(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs before main: glibc hands constructors the program's arguments.
__attribute__((constructor)) void describeProcessor(int /*argc*/, char** argv, char** /*envp*/) {
    const std::string mask = maskOf("CORVANE_CPU_MASK");
    const bool noAvx2 = cpuMaskRemoves(mask, CpuFeature::kAvx2);
    const bool noAvx512 = cpuMaskRemoves(mask, CpuFeature::kAvx512);
    const std::string libcMask = noAvx2 ? kLibcMaskWithAvx2 : kLibcMask;
    std::string tunables = maskOf("GLIBC_TUNABLES");
    if (noAvx512 && tunables.find(libcMask) == std::string::npos) {
        tunables = tunables.empty() ? libcMask : tunables + ":" + libcMask;
        setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
        execv("/proc/self/exe", argv);
        // Not started again: the run goes on with the C library's own choice, and says so.
        benchmark::AddCustomContext("cpu_mask_libc", "not applied");
    }
    benchmark::AddCustomContext("cpu_model", cpuModelName());
    benchmark::AddCustomContext("cpu_vector_extensions", cpuVectorExtensions());
    if (!mask.empty()) benchmark::AddCustomContext("cpu_mask", mask);
}

}  // namespace
