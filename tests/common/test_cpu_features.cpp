/*
 * Checks how a mask string switches off vector extensions, first by asking cpuMaskRemoves about
 * single features, then by setting the mask in the environment and reading the text description of
 * the processor back word by word.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/CpuFeatures.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(CpuFeatures, MaskNamesTheExtensionsItTakesAway) {
    struct Case {
        const char* mask;
        bool noAvx2, noAvx512;
    };
    const Case cases[] = {
        {"", false, false},
        {"avx512", false, true},
        {"avx2", true, true},  // nothing wider survives without AVX2
        {"sse4, avx512", false, true},
        {"avx512,avx2", true, true},
        {"AVX512 avx5120 avx", false, false},  // names are exact
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpuMaskRemoves(c.mask, CpuFeature::kAvx2), c.noAvx2) << c.mask;
        EXPECT_EQ(cpuMaskRemoves(c.mask, CpuFeature::kAvx512), c.noAvx512) << c.mask;
    }
}

TEST(CpuFeatures, DescriptionMarksEveryMaskedExtension) {
    EXPECT_NE(cpuModelName(), "");
    testsupport::ScopedEnv mask("CORVANE_CPU_MASK", "avx512");
    std::istringstream words(cpuVectorExtensions());
    std::string word;
    int seen = 0;
    while (words >> word) {
        ++seen;
        const bool masked = word.find("(masked)") != std::string::npos;
        // The rfind call tests for a prefix, so a word must carry "(masked)" exactly when it
        // starts with "avx512", and the mark must be joined to the word without a blank.
        EXPECT_EQ(masked, word.rfind("avx512", 0) == 0) << word;
    }
#if defined(__x86_64__)
    EXPECT_GT(seen, 0) << "an x86-64 processor has SSE2 at least";
#endif
}

}  // namespace
