// Counts the allocations of the status readings a drawn frame makes: once a status line has
// been read in a context, reading it again (every frame) allocates nothing, also when it
// holds variables, until a variable it reads changes.
#include <gtest/gtest.h>

#include <string>

#include "tests/skin/ScriptTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using allocationcount::tAllocations;
using allocationcount::tCounting;
using scripttest::ScriptRig;

TEST(SkinAllocations, StatusLinesReadAgainAllocateNothing) {
    ScriptRig r;
    r.ui.at("pitch", 2) = 25;
    r.ui.at("pitch", 3) = 75;
    r.skin.setVariable("deck", "2");
    SkinScript& compared = r.script("status pitch %player% >50");
    SkinScript& variable = r.script("status pitch %deck% valuerel");
    SkinScript& text = r.script("status title\nstatustext title %player%");
    std::string shown;
    double sum = 0;
    auto frame = [&] {
        for (int context = 0; context < 4; ++context) {
            sum += compared.isStatusActive(context) ? 1 : 0;
            sum += variable.getStatusValue(context, false);
            text.getStatusText(shown, context);
        }
    };
    frame();  // the first frame reads the lines
    tAllocations = 0;
    tCounting = true;
    for (int n = 0; n < 100; ++n) frame();
    tCounting = false;
    EXPECT_EQ(tAllocations, 0);
    EXPECT_DOUBLE_EQ(sum, 101 * (1 + 4 * 0.25));
    // A changed variable is read again.
    r.skin.setVariable("deck", "3");
    EXPECT_DOUBLE_EQ(variable.getStatusValue(0, false), 0.75);
}

}  // namespace
