#include <gtest/gtest.h>

#include <string>

#include "dsp/MusicalKey.h"

namespace {

TEST(MusicalKey, ParsesNoteNamesAndWheelCodes) {
    struct Case {
        const char* text;
        int key, mode;
    } cases[] =
        {
            {"Am", 9, 1},   {"F#m", 6, 1}, {"Bb", 10, 0}, {"Ebm", 3, 1},
            {"8A", 9, 1},   {"1B", 11, 0}, {"Cb", -1, 0}, {"B#", 12, 0},
            {"AM", 0, 0},   {"AB", 0, 0},  // upper-case M and B are not minor or flat
            {"8-A", 9, 1},  {"8 A", 9, 1}, {"8a", 9, 1},   // separators and case are ignored
            {"10A", 11, 1}, {"10", 0, 0},  {"13A", 0, 0},  // no mode letter; no such number
            {"08B", 0, 0},                                 // two leading digits are one number
            {"C#", 1, 0},   {"Db", 1, 0},  {"db", 1, 0},  {"12B", 4, 0},
            {"5A", 0, 1},   {"Gm", 7, 1},  {"x", 0, 0},   {"- ", 0, 0},
        };
    for (const auto& c : cases) {
        int mode = -7;
        EXPECT_EQ(parseMusicalKey(c.text, &mode), c.key) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}

TEST(MusicalKey, Notation) {
    struct Case {
        int key, mode;
        const char* name;
        const char* code;
    } cases[] = {
        {21, 0, "Am", "11B"},  // the 24-key form: 21 is A minor by name
        {-3, 1, "Am", "8A"},  {9, 0, "A", "11B"},    {9, 1, "Am", "8A"},
        {0, 0, "C", "8B"},    {4, 0, "E", "12B"},    {1, 1, "C#m", "12A"},
        {11, 0, "B", "1B"},   {13, 1, "C#m", "12A"}, {-1, 0, "B", "1B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getMusicalKeyName(c.key, c.mode), c.name) << c.key << " " << c.mode;
        EXPECT_EQ(getCamelotCode(c.key, c.mode), c.code) << c.key << " " << c.mode;
    }
    // The wheel round trip: every key and mode reads back from its own code.
    for (int key = 0; key < 12; ++key)
        for (int mode : {0, 1}) {
            int parsed = -1;
            EXPECT_EQ(parseMusicalKey(getCamelotCode(key, mode), &parsed), key);
            EXPECT_EQ(parsed, mode);
            EXPECT_EQ(parseMusicalKey(getMusicalKeyName(key, mode), &parsed), key);
            EXPECT_EQ(parsed, mode);
        }
    EXPECT_EQ(getCamelotNumber(9, 1), 8);
    EXPECT_EQ(getCamelotNumber(9, 0), 11);
}

}  // namespace
