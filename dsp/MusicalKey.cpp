/*
 * Turns key text into a key index and mode, and those back into a note name and wheel code.
 * Parsing strips hyphens and spaces, tries the wheel form first, then the note form, and may leave
 * the index one step outside 0..11. The name and wheel lookups wrap it, so a parsed key can go
 * straight to them.
 */
#include "dsp/MusicalKey.h"

#include <cctype>

namespace {
constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

// Wheel numbers by key index.
struct WheelRow {
    int major, minor;
};
// Each column holds 1..12 once, so a wheel number finds exactly one key. A semitone up adds 7,
// wrapping past 12: C major is 8, C# major 15 - 12 = 3.
constexpr WheelRow kWheel[12] = {{8, 5},  {3, 12}, {10, 7}, {5, 2},  {12, 9}, {7, 4},
                                 {2, 11}, {9, 6},  {4, 1},  {11, 8}, {6, 3},  {1, 10}};

// Natural notes by their letter.
struct Note {
    const char* name;
    int key;
};
constexpr Note kNotes[] = {{"c", 0}, {"d", 2}, {"e", 4}, {"f", 5}, {"g", 7}, {"a", 9}, {"b", 11}};

int wrapKey(int key) {
    // The remainder of a negative number is negative or zero in C++, hence the added 12: -1 gives
    // 11.
    return (key % 12 + 12) % 12;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The key whose wheel number in the given column is n (1..12), -1 when none.
int keyOfWheel(int n, bool minor) {
    for (int k = 0; k < 12; ++k)
        if ((minor ? kWheel[k].minor : kWheel[k].major) == n) return k;
    return -1;
}
}  // namespace

int parseMusicalKey(const std::string& text, int* mode) {
    std::string t;
    for (char c : text)
        if (c != '-' && c != ' ') t += c;
    *mode = 0;
    if (t.empty()) return 0;

    if (isDigit(t[0])) {
        const int n = t.size() > 1 && isDigit(t[1]) ? (t[0] - '0') * 10 + (t[1] - '0') : t[0] - '0';
        const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(t.back())));
        // "8A" finds 8 in the minor column at index 9, A minor. A number outside 1..12 falls
        // through to the note form.
        if ((last == 'a' || last == 'b') && n >= 1 && n <= 12) {
            *mode = last == 'a' ? 1 : 0;
            return keyOfWheel(n, last == 'a');
        }
    }

    // Only a lower-case "m" marks minor and only a lower-case "b" a flat: "AB" and "AM"
    // are not read as A flat or A minor.
    if (t.back() == 'm') {
        *mode = 1;
        t.pop_back();
    }
    int accidental = 0;
    // A lone "b" is taken as a flat without a note: it gives -1, which wraps to 11, still B.
    if (!t.empty() && t.back() == '#') {
        accidental = 1;
        t.pop_back();
    } else if (!t.empty() && t.back() == 'b') {
        accidental = -1;
        t.pop_back();
    }
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Note& n : kNotes)
        if (t == n.name) return n.key + accidental;
    return accidental;
}

std::string getMusicalKeyName(int key, int mode) {
    std::string name = kNames[wrapKey(key)];
    if (mode == 1 || key >= 12) name += 'm';
    return name;
}

int getCamelotNumber(int key, int mode) {
    const WheelRow& row = kWheel[wrapKey(key)];
    return mode == 1 ? row.minor : row.major;
}

std::string getCamelotCode(int key, int mode) {
    return std::to_string(getCamelotNumber(key, mode)) + (mode != 0 ? "A" : "B");
}

std::string musicalKeyText(const std::string& text) {
    int mode = 0;
    const int key = parseMusicalKey(text, &mode);
    return getMusicalKeyName(key, mode) + " - " + getCamelotCode(key, mode);
}
