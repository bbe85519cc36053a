#pragma once
// The smart-list (.spl) and search languages, compiled to SQL text over the files and
// frames tables. What the user wrote reaches the SQL only as the content of quoted
// literals (every "'" doubled) or as a number this code checked and wrote itself.
#include <cstdint>
#include <string>
#include <vector>

// "artist" -> "TPE1" ...; "any" -> ""; other words come back as typed.
std::string fieldToFrameId(const std::string& word);

// Splits at single blanks; a part in double quotes is one word without its quotes; two
// blanks give an empty word, a blank at the end none.
std::vector<std::string> splitQueryWords(const std::string& text);

struct SmartListQuery {
    std::string groupQuery;  // empty: the list has no groups
    std::string mainQuery;   // empty only on an error
    std::string sortFrame;   // the column to sort the loaded entries by
    bool error = false;
    std::string errorLine;   // the line that failed, as compiled
};

// text: the .spl file. inGroup: the list is one of its group folders, groupValue its
// name. now: seconds since 1970 for the day counts.
SmartListQuery compileSmartList(const std::string& text, bool inGroup,
                                const std::string& groupValue, int64_t now);

// The text after "search:"; empty when it holds no word.
std::string compileSearch(const std::string& text);

// Inserts id at its sorted place; false when it was there already.
bool insertUniqueSorted(std::vector<int64_t>& ids, int64_t id);
