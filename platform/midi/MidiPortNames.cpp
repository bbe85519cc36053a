#include "platform/midi/MidiPortNames.h"

#include <array>
#include <cctype>
#include <string_view>

namespace platform_midi {

namespace {

// Words that say only which way a port carries messages.
constexpr std::array<std::string_view, 12> kDirectionWords = {
    "in",      "out",      "input",  "output", "inputs", "outputs",
    "capture", "playback", "source", "sink",   "rx",     "tx"};

bool isDirectionWord(const std::string& word) {
    for (std::string_view w : kDirectionWords)
        if (word == w) return true;
    return false;
}

bool isLower(char c) {
    return std::islower(static_cast<unsigned char>(c)) != 0;
}
bool isUpper(char c) {
    return std::isupper(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
// Bytes of UTF-8 sequences belong to words (names in other scripts stay apart).
bool isLetter(char c) {
    return isLower(c) || isUpper(c) || static_cast<unsigned char>(c) >= 0x80;
}

// A word ends between i - 1 and i: letters meet digits, lower meets upper case
// ("midiIn"), or the last capital of a run starts a capitalised word ("MIDIIn").
bool wordBreak(const std::string& s, size_t i) {
    const char a = s[i - 1], b = s[i];
    if (isDigit(a) != isDigit(b)) return true;
    if (isLower(a) && isUpper(b)) return true;
    return isUpper(a) && isUpper(b) && i + 1 < s.size() && isLower(s[i + 1]);
}

}  // namespace

std::string midiDeviceKey(const std::string& portName) {
    std::string key, word;
    auto endWord = [&] {
        if (!word.empty() && !isDirectionWord(word)) key += (key.empty() ? "" : " ") + word;
        word.clear();
    };
    for (size_t i = 0; i < portName.size(); ++i) {
        const char c = portName[i];
        if (!isLetter(c) && !isDigit(c)) {
            endWord();  // blanks and punctuation part words
            continue;
        }
        if (!word.empty() && wordBreak(portName, i)) endWord();
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    endWord();
    return key;
}

bool sameMidiDevice(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::string key = midiDeviceKey(a);
    return !key.empty() && key == midiDeviceKey(b);
}

}  // namespace platform_midi
