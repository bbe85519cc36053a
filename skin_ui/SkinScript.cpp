/*
 * Turns script text, given inline after "script:" or read from a file, into the list of lines an
 * interpreter works through. Both routes end in loadText, which replaces the lines held before.
 * The execute defined here does nothing, so running a script takes a class that overrides it.
 */
#include "skin_ui/SkinScript.h"

#include "common/Files.h"

namespace {
constexpr char kScriptPrefix[] = "script:";
}

bool SkinScript::isInlineText(const std::string& name) {
    return name.compare(0, sizeof kScriptPrefix - 1, kScriptPrefix) == 0;
}

SkinScript::SkinScript(SkinInterface* skinInterface, const std::string& nameOrText)
    : skinInterface(skinInterface), name(nameOrText) {
    if (isInlineText(nameOrText)) loadText(nameOrText.substr(sizeof kScriptPrefix - 1));
}

std::unique_ptr<SkinScript> SkinScript::fromFile(SkinInterface* skinInterface,
                                                 const std::string& path) {
    auto script = std::make_unique<SkinScript>(skinInterface, path);
    script->loadText(readFileToString(path));
    return script;
}

void SkinScript::loadText(const std::string& text) {
    lines.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Stepping past the newline means a final one adds no blank line: "a\n\nb\n" gives "a", ""
        // and "b".
        start = end + 1;
    }
}

void SkinScript::execute(int, int, int, int, double) {}
