// The tag as one text for the library's stored-tag table, and back.
//
// Values are escaped (&amp; &lt; &gt; and &#0; for a zero byte), so tag text and binary
// frames holding markup survive. Texts written before escaping (marked by the absence of
// the "<escaped>1</escaped>" element) store values raw with zero bytes as "///0///" and
// are still read that way.
#include <algorithm>
#include <cstring>

#include "common/Strings.h"
#include "common/TagText.h"
#include "tags/ID3v2Tag.h"

namespace {

// Already opens the outer element, so toCacheText only has to close it. fromCacheText looks for it
// in a lowered copy, so it must stay in lower case.
const char kEscapedMark[] = "<tag><escaped>1</escaped>";
const std::string kOldZero = "///0///";

// '&' is escaped along with the brackets because a value that already holds the letters "&lt;"
// would otherwise come back as "<"; it is stored as "&amp;lt;".
std::string escapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size() + value.size() / 8);
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\0':
                out += "&#0;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Scans once from left to right and does not rescan its own output, so "&amp;lt;" becomes "&lt;"
// and not "<". An '&' that starts no known entity is kept.
std::string unescapeValue(const std::string& value) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#0;", '\0'}};
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        bool replaced = false;
        if (value[i] == '&') {
            for (const auto& e : kEntities) {
                if (value.compare(i, strlen(e.entity), e.entity) == 0) {
                    out.push_back(e.c);
                    // One less because the loop adds it: for "&lt;" at 5, i goes to 8 and then to
                    // 9.
                    i += strlen(e.entity) - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(value[i]);
    }
    return out;
}

}  // namespace

std::string CID3v2Tag::toCacheText() const {
    std::string out = kEscapedMark;
    out += "<file>" + escapeValue(path) + "</file>";
    out += "<creationdate>" + int64ToText(creationTime) + "</creationdate>";
    out += "<modifieddate>" + int64ToText(modificationTime) + "</modifieddate>";
    out += "<filesize>" + int64ToText(static_cast<int64_t>(fileSize)) + "</filesize>";
    for (CID3Frame* f : frames_) {
        // A frame whose id has fewer than two characters does not survive the round trip.
        if (f->id.size() <= 1) continue;
        out += "<frame><id>" + escapeValue(f->id) + "</id><data>" + escapeValue(f->data) +
               "</data><ah>" + escapeValue(f->ah) + "</ah></frame>";
    }
    out += "</tag>";
    return out;
}

void CID3v2Tag::fromCacheText(const std::string& text) {
    clear();
    const std::string lowered = toLowerCase(text);
    const bool escaped = startsWithLiteral(lowered, kEscapedMark);
    // In a text without the mark "&amp;" is ordinary text and must not be decoded; only the old
    // zero-byte marker is turned back.
    auto value = [escaped](const std::string& raw) {
        return escaped ? unescapeValue(raw) : replaceAll(raw, kOldZero, std::string(1, '\0'));
    };
    path = escaped ? unescapeValue(getTagValueOrDefault(text, lowered, "file", ""))
                   : getTagValueOrDefault(text, lowered, "file", "");
    creationTime = parseInt64(getTagValue(text, lowered, "creationdate", "0"));
    modificationTime = parseInt64(getTagValue(text, lowered, "modifieddate", "0"));
    // A negative number would turn into a huge unsigned size, so it is read as 0.
    fileSize = static_cast<uint64_t>(
        std::max<int64_t>(0, parseInt64(getTagValue(text, lowered, "filesize", "0"))));
    size_t start = 0;
    for (;;) {
        size_t end = start;
        const std::string frameText = findTagValueInLowered(text, lowered, "frame", start, end);
        // Ends at the first missing or empty frame, and also when the search did not move on,
        // which would otherwise loop for ever.
        if (frameText.empty() || end <= start) break;
        start = end;
        const std::string frameLowered = toLowerCase(frameText);
        auto* f = new CID3Frame();
        const std::string id = getTagValueOrDefault(frameText, frameLowered, "id", "");
        f->id = escaped ? unescapeValue(id) : id;
        f->data = value(getTagValueOrDefault(frameText, frameLowered, "data", ""));
        f->ah = value(getTagValueOrDefault(frameText, frameLowered, "ah", ""));
        frames_.push_back(f);
    }
    // In an escaped text no value can fake this element, since its '<' is stored as "&lt;".
    incomplete = lowered.find("<omitted>") != std::string::npos;
}
