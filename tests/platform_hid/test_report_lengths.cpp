// The largest input and output report of a device, from its report descriptor, plus one
// byte for the report number.
#include <gtest/gtest.h>

#include <vector>

#include "platform/hid/HidSystem.h"

using platform_hid::reportLengthsFromDescriptor;

TEST(ReportLengths, FromDescriptors) {
    const struct {
        const char* name;
        std::vector<uint8_t> descriptor;
        int input, output;
        bool numbered;
    } cases[] = {
        {"four bytes each way, unnumbered",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x95, 0x04, 0x09, 0x01, 0x81, 0x02, 0x95, 0x04, 0x09, 0x02, 0x91, 0x02, 0xC0},
         5,
         5,
         false},
        // Report 1: 8 bytes in; report 2: 3 buttons + 5 bits padding in; report 3: 16 bits out.
        {"numbered reports: the largest of each direction",
         {0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85,
          0x02, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01,
          0x81, 0x01, 0x85, 0x03, 0x75, 0x10, 0x95, 0x01, 0x91, 0x02, 0xC0},
         9,
         3,
         true},
        {"bits round up to a byte", {0x75, 0x01, 0x95, 0x0B, 0x81, 0x02}, 3, 0, false},
        // Push keeps size 8 count 2; inside, size 1 count 4 (4 bits); after pop 2 bytes more.
        {"push and pop",
         {0x75, 0x08, 0x95, 0x02, 0xA4, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02, 0xB4, 0x81, 0x02},
         4,
         0,
         false},
        {"a long item is skipped whole",
         {0xFE, 0x02, 0x00, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x91, 0x02},
         0,
         2,
         false},
        {"cut short inside an item", {0x75, 0x08, 0x96, 0x01}, 0, 0, false},
        {"empty", {}, 0, 0, false},
        {"an absurd size is capped",
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
         4097,
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lengths = reportLengthsFromDescriptor(c.descriptor.data(), c.descriptor.size());
        EXPECT_EQ(lengths.input, c.input);
        EXPECT_EQ(lengths.output, c.output);
        EXPECT_EQ(lengths.numbered, c.numbered);
    }
}
