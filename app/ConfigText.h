#pragma once
// The settings file's text: one element per setting inside the root element. The reader
// takes only the elements of the top level (and those directly inside the root), so text
// inside a value - a folder name, an embedded record - can never stand for another setting.
// Values written by the settings code escape '&', '<' and '>'; older files without escaping
// still read, since unescaping leaves text without entities alone.
#include <map>
#include <string>
#include <vector>

namespace corvane {

class Corvane;

class ConfigElements {
public:
    ConfigElements() = default;
    explicit ConfigElements(const std::string& text) { add(text); }
    // Adds the top-level elements of text; names compare without regard to case.
    void add(const std::string& text);

    // Every value of the lower-case name in file order (an element may repeat).
    const std::vector<std::string>* all(const std::string& lowerName) const;
    // The first value; empty when missing.
    std::string plain(const std::string& lowerName) const;
    // The first value, or def when missing or empty.
    std::string withDefault(const std::string& lowerName, const std::string& def) const;
    bool has(const std::string& lowerName) const { return all(lowerName) != nullptr; }

private:
    void scan(const std::string& text, const std::string& lowered, size_t from, size_t to);
    std::map<std::string, std::vector<std::string>> values_;
};

std::string escapeConfigText(const std::string& text);
std::string unescapeConfigText(const std::string& text);

// The whole file for the main object's current settings.
std::string buildConfigText(Corvane& c);
// Applies a file's text to the main object (the credentials of older files included).
void applyConfigText(Corvane& c, const std::string& text);

}  // namespace corvane
