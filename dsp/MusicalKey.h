#pragma once
// Musical keys as tags store them: note names ("C#m", "Bb") and key-wheel codes ("8A",
// "12B", where neighbouring numbers are a fifth apart, A minor and B major). Keys are
// indices 0 (C) to 11 (B); the mode is 1 for minor, 0 for major. Keys are read from tags
// and shown; nothing here estimates a key from audio.
#include <string>

// The key of a tag text and its mode. Unreadable text gives 0 with mode 0 (plus what its
// last characters spelled); the result may be -1 ("Cb") or 12 ("B#"), which callers wrap.
int parseMusicalKey(const std::string& text, int* mode);
// "C" .. "B" for the wrapped key, with "m" for mode 1 or a key of 12 or more (the 24-key
// form, 12..23 being the minor keys).
std::string getMusicalKeyName(int key, int mode);
// The wheel number (1..12) of the wrapped key: minor column for mode 1, else major.
int getCamelotNumber(int key, int mode);
// The wheel number followed by "A" for a mode other than 0, else "B".
std::string getCamelotCode(int key, int mode);
// A tag's key as decks and lists show it: the note name and the wheel code, "Am - 8A".
std::string musicalKeyText(const std::string& text);
