#pragma once
// The processor's vector extensions as the program's own fast paths see them: what the
// processor offers less what the environment variable CORVANE_CPU_MASK takes away, so a
// machine with AVX-512 can run (and be measured) as one with AVX2 only, or one with SSE2
// only. The variable is a list of names separated by commas or blanks:
//   avx512  no AVX-512 path (every AVX-512 subset)
//   avx2    no AVX2 path, nor anything wider
// Unknown names are ignored. Read once, at the first question; any thread.
#include <string>

enum class CpuFeature { kAvx2, kAvx512 };

bool cpuHas(CpuFeature feature);

// The processor's model name (from /proc/cpuinfo), or "unknown".
std::string cpuModelName();
// The vector extensions the processor reports (SSE and AVX families and FMA), in the
// processor's own order, separated by blanks; each masked one marked "(masked)".
std::string cpuVectorExtensions();

// The mask's parsing, for tests: whether a CORVANE_CPU_MASK text takes feature away.
bool cpuMaskRemoves(const std::string& mask, CpuFeature feature);
