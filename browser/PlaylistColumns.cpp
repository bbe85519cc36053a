/*
 * Reads the column set from tagged text and writes it back in the same form. The text is lowered
 * once and searched alongside the original, first for whole columns and then for the fields inside
 * each one. Index 0 is the built-in file name column: reading puts it in and writing leaves it
 * out, so the set passed to a read should have no columns yet.
 */
#include "browser/PlaylistColumns.h"

#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"

namespace corvane {

namespace {

PlaylistColumn fileNameColumn() {
    PlaylistColumn c;
    c.name = "FileName";
    c.id = "FileName";
    // Loaded but with no visibility flag set, so the lists carry the file path as data in their
    // first column without showing it by default.
    c.load = true;
    return c;
}

// The search starts at the beginning of the given text each time, so the order of the fields
// inside a column doesn't matter. The end position is not needed here.
std::string field(const std::string& value, const std::string& lowered, const char* name) {
    size_t end = 0;
    return findTagValueInLowered(value, lowered, name, 0, end);
}

// A numbered flag ("visbr2") that is missing or empty takes its plain element's value.
void readFlags(std::array<bool, kColumnPanes>& flags, const std::string& value,
               const std::string& lowered, const std::string& base) {
    // With visbr true and visbr2 false, panes 0, 1 and 3 get true and pane 2 gets false.
    bool plain = parseBool(field(value, lowered, base.c_str()));
    for (int n = 0; n < kColumnPanes; ++n) {
        std::string text = field(value, lowered, (base + std::to_string(n)).c_str());
        flags[n] = text.empty() ? plain : parseBool(text);
    }
}

PlaylistColumn readColumn(const std::string& value) {
    std::string lowered = toLowerCase(value);
    PlaylistColumn c;
    c.id = field(value, lowered, "id");
    c.name = field(value, lowered, "name");
    std::string type = toLowerCase(field(value, lowered, "type"));
    // A missing or unknown type counts as normal.
    c.type = type == "integer" ? 1 : type == "float" ? 2 : 0;
    readFlags(c.visibleBrowser, value, lowered, "visbr");
    readFlags(c.visiblePlaylist, value, lowered, "vispl");
    c.load = parseBool(field(value, lowered, "load"));
    c.defaultLength = field(value, lowered, "defaultlength");
    return c;
}

const char* flagText(bool flag) { return flag ? "true" : "false"; }

}  // namespace

void parsePlaylistColumns(PlaylistColumnSet& set, const std::string& text) {
    set.columns.push_back(fileNameColumn());
    std::string lowered = toLowerCase(text);
    size_t from = 0;
    for (;;) {
        size_t end = 0;
        std::string value = findTagValueInLowered(text, lowered, "col", from, end);
        // The first missing or empty column ends the list.
        if (value.empty()) break;
        set.columns.push_back(readColumn(value));
        // The next search goes on behind this column; without this the first column would be found
        // again and again.
        from = end;
    }
    size_t end = 0;
    set.playlistFormat = findTagValueInLowered(text, lowered, "plformat", 0, end);
    set.browserFormat = findTagValueInLowered(text, lowered, "brformat", 0, end);
}

void readPlaylistColumns(PlaylistColumnSet& set, const std::string& userFolder,
                         const std::string& programFolder) {
    // The user's file replaces the program's copy as a whole; the two are not merged.
    std::string path = joinPath(userFolder, kPlaylistColumnsFile);
    if (!fileExists(path))
        path = joinPath(joinPath(programFolder, "support"), kPlaylistColumnsFile);
    if (!fileExists(path)) {
        set.columns.push_back(fileNameColumn());
        return;
    }
    parsePlaylistColumns(set, readFileToString(path));
}

std::string playlistColumnsText(const PlaylistColumnSet& set) {
    std::string out = "<playlistcolumns>\n";
    // Starts at 1 because the reader adds column 0 itself, and a written one would come back
    // twice.
    for (size_t i = 1; i < set.columns.size(); ++i) {
        const PlaylistColumn& c = set.columns[i];
        out += "<col><id>" + c.id + "</id><name>" + c.name + "</name><type>";
        out += c.type == 1 ? "integer" : c.type == 2 ? "float" : "normal";
        out += "</type><load>";
        out += flagText(c.load);
        out += "</load>";
        // Each pane's flag is written out, so the plain visbr and vispl elements are not needed
        // when this text is read back.
        for (int n = 0; n < kColumnPanes; ++n) {
            std::string tag = "visbr" + std::to_string(n);
            out += "<" + tag + ">" + flagText(c.visibleBrowser[n]) + "</" + tag + ">";
        }
        for (int n = 0; n < kColumnPanes; ++n) {
            std::string tag = "vispl" + std::to_string(n);
            out += "<" + tag + ">" + flagText(c.visiblePlaylist[n]) + "</" + tag + ">";
        }
        out += "<defaultlength>" + c.defaultLength + "</defaultlength></col>\n";
    }
    out += "<plformat>" + set.playlistFormat + "</plformat><brformat>" + set.browserFormat +
           "</brformat></playlistcolumns>\n";
    return out;
}

bool writePlaylistColumns(const PlaylistColumnSet& set, const std::string& userFolder) {
    return writeFileAtomic(joinPath(userFolder, kPlaylistColumnsFile), playlistColumnsText(set));
}

}  // namespace corvane
