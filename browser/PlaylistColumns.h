#pragma once
// The column set of the browser's lists ("playlistcolumns.xml"): which columns exist,
// which pane shows them in its file list and its playlist list, their default widths and
// the two row-format texts. Column 0 ("FileName") is fixed: it carries the row's file path
// and is never read from nor written to the file.
#include <array>
#include <string>
#include <vector>

namespace corvane {

constexpr int kColumnPanes = 4;

struct PlaylistColumn {
    std::string name;  // header text; other code finds a column by it
    std::string id;    // a tag frame id or a special id ("FileName", "Order", ...)
    int type = 0;      // 0 normal, 1 integer, 2 float
    std::array<bool, kColumnPanes> visiblePlaylist{};
    std::array<bool, kColumnPanes> visibleBrowser{};
    bool load = false;  // false: the column is left out of every list
    std::string defaultLength;  // sample text whose width is the default width
};

struct PlaylistColumnSet {
    std::vector<PlaylistColumn> columns;
    std::string playlistFormat;  // one or two row formats separated by "///"
    std::string browserFormat;
};

inline constexpr const char* kPlaylistColumnsFile = "playlistcolumns.xml";

// Appends column 0, then the columns of the user's file, or of the program's
// "support" copy when the user has none. Neither present: column 0 alone, formats kept.
void readPlaylistColumns(PlaylistColumnSet& set, const std::string& userFolder,
                         const std::string& programFolder);
// Column set from a file's text (column 0 appended first).
void parsePlaylistColumns(PlaylistColumnSet& set, const std::string& text);
// The file's text for the set (LF line ends; no escaping, as the reader expects).
std::string playlistColumnsText(const PlaylistColumnSet& set);
// Replaces the user's file atomically, so a failed write keeps the previous column set.
bool writePlaylistColumns(const PlaylistColumnSet& set, const std::string& userFolder);

}  // namespace corvane
