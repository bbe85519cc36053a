// Title, artist, album and track derived from a file name, for files without tags.
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

namespace {

// The clearest separator wins, so a hyphen inside a word survives when " - " is present: "A-B - C"
// gives "A-B" and "C".
TextList splitName(const std::string& name) {
    TextList pieces;
    if (name.find(" - ") != std::string::npos) {
        pieces = splitString(name, " - ");
    } else if (name.find('-') != std::string::npos) {
        pieces = splitString(name, "-");
    } else {
        const size_t pair = name.find("  ");
        // Double spaces separate only when there is one such gap. The second search starts three
        // characters on, so a run of three or four spaces still counts as one.
        if (pair != std::string::npos && name.find("  ", pair + 3) == std::string::npos) {
            pieces = splitString(name, "  ");
        } else {
            pieces.push_back(name);
        }
    }
    for (std::string& p : pieces) p = trimSpaces(p);
    return pieces;
}

// "Title (Artist)" or "Title [Artist]": false when the name has no such pair.
bool splitBracketed(const std::string& name, char open, char close, std::string& title,
                    std::string& artist) {
    const size_t o = name.find(open);
    if (o == std::string::npos) return false;
    const size_t c = name.find(close, o + 1);
    if (c == std::string::npos) return false;
    // Text after the bracket joins the title: "Song (Band) live" gives "Song live" by "Band".
    title = (o != 0 ? trimSpaces(name.substr(0, o)) + " " : std::string()) +
            trimSpaces(name.substr(c + 1));
    artist = trimSpaces(name.substr(o + 1, c - o - 1));
    return true;
}

}  // namespace

// Guesses the fields from the number of pieces and from which of them are numeric, then sets only
// those the tag lacks.
bool CID3v2Tag::fillFromFileName(const std::string& filePath) {
    path = filePath;
    std::string name = replaceAll(getFileName(filePath), "_", " ");
    // Drops an extension of three or four characters, provided something stands before the dot;
    // other endings stay in the name.
    if (name.size() >= 5 && name[name.size() - 4] == '.') {
        name.resize(name.size() - 4);
    } else if (name.size() >= 6 && name[name.size() - 5] == '.') {
        name.resize(name.size() - 5);
    }
    const TextList p = splitName(name);
    std::string title, artist, album, track;
    switch (p.size()) {
        case 0:
            break;
        case 1:
            // A failed try leaves title and artist empty, so the square brackets start afresh.
            if (!splitBracketed(name, '(', ')', title, artist) &&
                !splitBracketed(name, '[', ']', title, artist)) {
                title = name;
            }
            break;
        // "01 - Song" gives a track, "Band - Song" an artist.
        case 2:
            (isNumeric(p[0]) ? track : artist) = p[0];
            title = p[1];
            break;
        case 3:
            if (isNumeric(p[0])) {
                track = p[0];
                artist = p[1];
            } else if (isNumeric(p[1]) || p[1].size() == 2) {
                // Two characters in the middle pass as a track even if not numeric, as in "Band -
                // A1 - Song".
                artist = p[0];
                track = p[1];
            } else {
                album = p[0];
                artist = p[1];
            }
            title = p[2];
            break;
        case 4:
            // The test order decides when several pieces are numeric: first, third, then second.
            if (isNumeric(p[0])) {
                track = p[0];
                album = p[1];
                artist = p[2];
            } else if (isNumeric(p[2])) {
                artist = p[0];
                album = p[1];
                track = p[2];
            } else if (isNumeric(p[1])) {
                album = p[0];
                track = p[1];
                artist = p[2];
            } else {
                // With no number to go by, all but the last piece become the artist.
                artist = p[0] + " - " + p[1] + " - " + p[2];
            }
            title = p[3];
            break;
        default:
            // Five or more pieces are too ambiguous to assign, so the whole name is the title.
            title = name;
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"TIT2", &title}, {"TPE1", &artist}, {"TALB", &album}, {"TRCK", &track}};
    for (const auto& [id, text] : fields) {
        if (!text->empty() && !findFrame(id, true, 0)) setFrameText(id, *text, kEncodingUtf8, 0);
    }
    // A title such as "Track 07" also gives the track number, here "07"; the length limit leaves
    // room for three characters after the word.
    if (track.empty() && title.size() >= 6 && title.size() <= 8 && !findFrame("TRCK", true, 0) &&
        toLowerCase(title.substr(0, 5)) == "track") {
        const std::string rest = trimSpaces(title.substr(5));
        if (!rest.empty() && isNumeric(rest)) setFrameText("TRCK", rest, kEncodingUtf8, 0);
    }
    return true;
}
