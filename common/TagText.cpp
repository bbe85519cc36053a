/*
 * Finds elements and attributes in tag text by plain string search and returns their values.
 * Searches run on a lower-cased copy while results are cut from the original at the same offsets,
 * so the two strings must stay equal in length and in step. Lookups of bare "<name>" tags go
 * through findElement; the two that accept attributes step through candidate start tags with
 * nextStartTag. Nothing is kept between calls: the caller owns both strings, and a copy whose
 * length no longer fits is rebuilt. The last two functions turn '&', '<' and '>' into entities and
 * back.
 */
#include "common/TagText.h"

#include <cstring>

#include "common/Strings.h"

namespace {

constexpr size_t npos = std::string::npos;

// Where one element lies: [elementStart, elementEnd) is the whole element,
// [valueStart, valueEnd) its value.
struct ElementRange {
    // npos doubles as the "not found" mark; the other offsets mean nothing until found() is true.
    size_t elementStart = npos;
    size_t valueStart = 0;
    size_t valueEnd = 0;
    size_t elementEnd = 0;
    bool found() const { return elementStart != npos; }
};

std::string openingTag(const std::string& lowerName) {
    return surroundString("<", lowerName, ">");
}

std::string closingTag(const std::string& lowerName) {
    return surroundString("</", lowerName, ">");
}

// The first element of the name at or after start in the lowered copy. The closing tag is
// looked for after the whole opening tag, so it can never overlap it.
ElementRange findElement(const std::string& lowered, const std::string& lowerName, size_t start) {
    ElementRange range;
    std::string open = openingTag(lowerName);
    size_t openAt = lowered.find(open, start);
    if (openAt == npos) return range;
    std::string close = closingTag(lowerName);
    size_t closeAt = lowered.find(close, openAt + open.size());
    // Without a closing tag behind the first opening tag, a later opening tag has none either, so
    // there is no second try.
    if (closeAt == npos) return range;
    // For name "a" in "<a>xy</a>" the value is [3, 5) and the element [0, 9). The first closing
    // tag ends the element, so "<a><a>x</a></a>" gives "<a>x".
    range.elementStart = openAt;
    range.valueStart = openAt + open.size();
    range.valueEnd = closeAt;
    range.elementEnd = closeAt + close.size();
    return range;
}

void cutRange(std::string& text, const ElementRange& range) {
    // Needs a found range: with elementStart at npos, erase throws std::out_of_range.
    text.erase(range.elementStart, range.elementEnd - range.elementStart);
}

// The caller's copy is trusted only when it can index the text.
void refreshLowered(const std::string& text, std::string& lowered) {
    // Only the lengths are compared. A caller that changes text without changing its length must
    // renew lowered itself.
    if (lowered.size() != text.size()) lowered = toLowerCase(text);
}

std::string valueOr(std::string value, const std::string& defaultValue) {
    // An element that is present but empty gets the default too, just like a missing one.
    return value.empty() ? defaultValue : value;
}

// The start tag candidates of findTagValueWithAttributes and findTagAttributes, in text
// order: '<' + name at or after start, with the offset of the byte after the name.
// Returns npos when there is no further candidate with a byte after the name.
size_t nextStartTag(const std::string& lowered, const std::string& prefix, size_t& start) {
    // With prefix "<a" and "<ab><a>", the first call returns 2, the 'b', and the second returns 6,
    // the '>'. The caller judges by that byte whether the name really ended there.
    size_t at = lowered.find(prefix, start);
    if (at == npos) return npos;
    size_t after = at + prefix.size();
    if (after >= lowered.size()) return npos;
    start = after;  // trying again resumes behind this prefix
    return after;
}

}  // namespace

std::string surroundString(const char* prefix, const std::string& text, const char* suffix) {
    size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    size_t suffixLength = suffix ? std::strlen(suffix) : 0;
    std::string result;
    result.reserve(prefixLength + text.size() + suffixLength);
    // A null prefix or suffix counts as empty, and append must not be handed the null pointer
    // itself.
    result.append(prefix ? prefix : "", prefixLength);
    result += text;
    result.append(suffix ? suffix : "", suffixLength);
    return result;
}

std::string findTagValue(const std::string& name, std::string& text, bool remove, size_t start,
                         size_t* endOffset) {
    ElementRange range = findElement(toLowerCase(text), toLowerCase(name), start);
    if (!range.found()) return std::string();
    // The offset refers to the text before any removal. In "<a>x</a>z" it is 8, but once the
    // element is cut the 'z' stands at 0.
    if (endOffset) *endOffset = range.elementEnd;
    std::string value = text.substr(range.valueStart, range.valueEnd - range.valueStart);
    if (remove) cutRange(text, range);
    return value;
}

std::string findTagValueInLowered(const std::string& text, const std::string& lowered,
                                  const std::string& lowerName, size_t start, size_t& endOffset) {
    // lowered is const here, so a copy of the wrong length is replaced by a temporary one for this
    // call alone; a caller that keeps passing it pays for the lowering each time.
    ElementRange range = lowered.size() == text.size()
                             ? findElement(lowered, lowerName, start)
                             : findElement(toLowerCase(text), toLowerCase(lowerName), start);
    if (!range.found()) return std::string();
    // Also reached for an empty element, so a caller that presets endOffset to 0 can tell
    // "<a></a>" from a missing element, although both return an empty string.
    endOffset = range.elementEnd;
    return text.substr(range.valueStart, range.valueEnd - range.valueStart);
}

std::string getTagValue(const std::string& text, const std::string& lowered,
                        const std::string& lowerName, const char* defaultValue) {
    size_t end = 0;
    std::string value = findTagValueInLowered(text, lowered, lowerName, 0, end);
    // std::string must not be built from a null pointer, so a null default becomes the empty
    // string.
    if (value.empty()) return defaultValue ? std::string(defaultValue) : std::string();
    return value;
}

std::string getTagValueOrDefault(const std::string& text, const std::string& lowered,
                                 const std::string& lowerName, const std::string& defaultValue) {
    size_t end = 0;
    return valueOr(findTagValueInLowered(text, lowered, lowerName, 0, end), defaultValue);
}

std::string lookupTagValue(const std::string& name, std::string& text,
                           const std::string& defaultValue, bool remove) {
    // With remove, an empty element is cut out of text even though the default is returned.
    return valueOr(findTagValue(name, text, remove, 0, nullptr), defaultValue);
}

std::string takeTagValue(std::string& text, std::string& lowered, const std::string& lowerName,
                         std::string* loweredValue) {
    refreshLowered(text, lowered);
    ElementRange range = findElement(lowered, lowerName, 0);
    if (!range.found()) return std::string();
    size_t valueLength = range.valueEnd - range.valueStart;
    std::string value = text.substr(range.valueStart, valueLength);
    // Lets the caller search inside the value without lowering it again. It stays untouched when
    // the element is missing.
    if (loweredValue) *loweredValue = lowered.substr(range.valueStart, valueLength);
    // Both strings lose the same range, which keeps their offsets aligned for the next call. The
    // values had to be copied before this.
    cutRange(text, range);
    cutRange(lowered, range);
    return value;
}

std::string findTagValueWithAttributes(const std::string& lowerName, const std::string& text,
                                       std::string& lowered, size_t start, size_t& endOffset) {
    refreshLowered(text, lowered);
    const std::string prefix = "<" + lowerName;
    const std::string close = closingTag(lowerName);
    // nextStartTag moves start behind each candidate, so every continue goes on to a later one and
    // the loop ends.
    for (size_t after; (after = nextStartTag(lowered, prefix, start)) != npos;) {
        size_t valueStart;
        if (lowered[after] == ' ') {
            size_t gt = lowered.find('>', after);
            if (gt == npos) continue;
            if (lowered[gt - 1] == '/') {
                endOffset = gt + 1;
                return "empty";
            }
            // In '<a x="1">v</a>' the '>' is at 8, so the value starts at 9 and endOffset becomes
            // 14.
            valueStart = gt + 1;
        } else if (lowered[after] == '>') {
            valueStart = after + 1;
        } else {
            continue;  // a longer name that begins with this one
        }
        size_t closeAt = lowered.find(close, valueStart);
        if (closeAt == npos) continue;
        endOffset = closeAt + close.size();
        return text.substr(valueStart, closeAt - valueStart);
    }
    return std::string();
}

std::string findTagAttributes(const std::string& lowerName, const std::string& text,
                              std::string& lowered, size_t start, size_t& endOffset) {
    // Only the start tag is examined here; a closing tag is not required.
    refreshLowered(text, lowered);
    const std::string prefix = "<" + lowerName;
    for (size_t after; (after = nextStartTag(lowered, prefix, start)) != npos;) {
        if (lowered[after] == '>') {
            endOffset = after + 1;
            return "empty";
        }
        if (lowered[after] != ' ') continue;
        size_t gt = lowered.find('>', after);
        if (gt == npos) continue;
        size_t attributesEnd = gt;
        endOffset = gt + 1;
        // The '/' of a self-closing tag is not attribute text, so '<a x="1"/>' yields ' x="1"'.
        if (lowered[gt - 1] == '/') {
            attributesEnd = gt - 1;
            endOffset = gt;
        }
        return text.substr(after, attributesEnd - after);
    }
    return std::string();
}

std::string getAttributeValue(const std::string& attributes, const std::string& loweredAttributes,
                              const std::string& lowerName) {
    std::string rebuilt;
    if (loweredAttributes.size() != attributes.size()) rebuilt = toLowerCase(attributes);
    const std::string& lowered = rebuilt.empty() ? loweredAttributes : rebuilt;
    size_t at = lowered.find(lowerName + "=");
    if (at == npos) return std::string();
    size_t open = at + lowerName.size() + 1;
    // The double quote must follow the '=' directly; a blank or a single quote there gives an
    // empty result.
    if (open >= lowered.size() || lowered[open] != '"') return std::string();
    size_t close = lowered.find('"', open + 1);
    if (close == npos) return std::string();
    // For ' x="1"' and name "x", open is 3 and close is 5, which leaves the one byte at 4.
    return attributes.substr(open + 1, close - open - 1);
}

std::string escapeTagText(const std::string& text) {
    if (text.find_first_of("&<>") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (char ch : text) {
        // '&' is escaped as well, so that text already holding "&lt;" becomes "&amp;lt;" and
        // survives the way back.
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else
            out += ch;
    }
    return out;
}

std::string unescapeTagText(const std::string& text) {
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    // One pass that never rescans its output: "&amp;lt;" becomes "&lt;" and not '<'.
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 5;
        } else if (text.compare(i, 4, "&lt;") == 0) {
            out += '<';
            i += 4;
        } else if (text.compare(i, 4, "&gt;") == 0) {
            out += '>';
            i += 4;
        } else {
            // An '&' that starts none of the three entities is copied as it is.
            out += text[i++];
        }
    }
    return out;
}
