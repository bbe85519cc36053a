#pragma once
// The rows of a browser list as data: per-column texts, the row's tag, icon and colour,
// and the list's lock that makes appending and clearing safe against a draw in progress.
// Each row holds a reference on its tag, so a row stays drawable while the folder that
// owns the tag is refilled, cleared or destroyed (an unmounted drive).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/PlaylistColumns.h"

class CID3v2Tag;
struct PlaylistEntryInfo;

namespace corvane {

// Icon numbers of the track icon set.
enum RowIcon : int {
    kIconNone = -1,
    kIconAudio = 0,
    kIconNew = 1,        // made within the last 31 days
    kIconHot = 2,        // made within the last 7 days
    kIconPlayed = 4,
    kIconKaraoke = 5,
    kIconKaraokePlayed = 6,
    kIconVideo = 7,
    kIconVideoPlayed = 8,
};

struct NamedColor {
    std::string name;
    uint32_t color = 0;
};

class BrowserListItem {
public:
    BrowserListItem() = default;
    ~BrowserListItem();
    BrowserListItem(const BrowserListItem&) = delete;
    BrowserListItem& operator=(const BrowserListItem&) = delete;

    // Takes a reference on tag (null allowed) and drops the one held before.
    void setTag(CID3v2Tag* tag);
    CID3v2Tag* getTag() const { return tag_; }

    std::vector<std::string> texts;  // one per loaded column
    int icon = kIconNone;
    bool hasColor = false;
    uint32_t color = 0;
    int measuredWidth = -1;  // -1: measure again before drawing
    int measuredHeight = -1;
    int depth = 0;  // tree rows: nesting level

private:
    CID3v2Tag* tag_ = nullptr;
};

class BrowserListRows {
public:
    virtual ~BrowserListRows() = default;

    // Guards rows, the selection and the highlighted row: the update thread appends and
    // clears while the UI thread draws.
    std::mutex lock;
    std::vector<std::unique_ptr<BrowserListItem>> rows;
    std::vector<int> selected;  // first selected first
    int highlighted = -1;

    // Rows, selection, highlighted row and scroll position.
    virtual void clear() {
        std::lock_guard<std::mutex> hold(lock);
        rows.clear();
        selected.clear();
        highlighted = -1;
        scrollOffset = 0;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return rows.size();
    }
    virtual void reserve(size_t n) {
        std::lock_guard<std::mutex> hold(lock);
        rows.reserve(n);
    }
    // The progress bar the list shows while it fills.
    virtual void setProgress(double fraction, bool shown) {
        progress = fraction;
        showingProgress = shown;
    }
    virtual void layoutRows() { ++layoutCount; }
    void selectAlone(int row) {
        std::lock_guard<std::mutex> hold(lock);
        selected.assign(1, row);
    }
    // Moves row `from` to `to` (both clamped to the rows), the rows between shifting by one.
    void moveItemTo(int from, int to);
    // Moves the selection n rows down (up); extend keeps the rows selected so far (shift
    // or control held). Without a selection the first (last) row is chosen.
    void selectNextRows(int n, bool extend);
    void selectPreviousRows(int n, bool extend);
    // Moves the selection by a number of rows that may be fractional (an encoder's steps
    // scaled down): the fractions add up until they make a whole row.
    void moveSelectionBy(double steps);
    // Program-clock ms at which the renderer last looked at the list; below 0: never. A
    // list looked at within the last few seconds counts as on screen.
    std::atomic<double> lookedAt{-1};

    // Set when the list is bound: headers, which are shown, width fractions and the
    // row formats of the non-table mode ("%[n]" or "%[header]").
    std::vector<std::string> columns;
    std::vector<std::string> columnIds;  // what each column shows ("FileName", "TIT2", ...)
    std::vector<bool> columnVisible;
    std::vector<float> columnWidths;
    std::string rowFormat = "%[1]";
    std::string secondRowFormat;
    int typeAheadColumn = 0;
    bool columnMode = true;
    int sidePictureMode = 0;
    std::vector<NamedColor> colors;  // fixed list colours, when the list has its own

    std::atomic<double> progress{0};
    std::atomic<bool> showingProgress{false};
    std::atomic<double> scrollOffset{0};
    std::atomic<int> sortMarker{-1};  // column index of the sort marker, -1 none
    std::atomic<int> layoutCount{0};
    // Counts changes made to the texts or icons of rows in place (a played file stamped):
    // the widget takes the rows again without losing its scroll position.
    std::atomic<int> rowEdits{0};
    // Set when the column buttons changed columns or columnVisible: the widget takes
    // them again.
    std::atomic<bool> columnsChanged{false};

private:
    double stepRemainder_ = 0;  // moveSelectionBy's fraction of a row not moved yet
};

// What a row's texts, icon and colour depend on besides the tag.
struct RowContext {
    const std::vector<PlaylistColumn>* columns = nullptr;
    bool filter = false;  // the file-type filter is on
    bool showAudio = true, showVideo = true, showKaraoke = true;
    const std::vector<std::string>* playedPaths = nullptr;  // played since the start
    const std::vector<NamedColor>* songColors = nullptr;
    const std::vector<NamedColor>* genreColors = nullptr;
    int64_t now = 0;  // seconds since 1970
    // The file the mix is being recorded into (empty: none): its length column says so,
    // as the length its tag was read with is already stale.
    std::string recordingPath;
};

// What the length column of the file being recorded shows.
inline constexpr const char* kRecordingLengthText = "REC";

// The text a column of this id shows for the tag (and entry information when the row
// comes from a playlist).
std::string columnText(const PlaylistColumn& column, CID3v2Tag& tag,
                       const PlaylistEntryInfo* entry, int64_t now);

// Appends the tag's row. A supported file whose kind the filter switches off is left out
// of the list: false, nothing appended.
bool fillListRow(BrowserListRows& list, CID3v2Tag& tag, const PlaylistEntryInfo* entry,
                 const RowContext& context);

// The path of a row: its tag's, else its "FileName" column. Call under the list's lock.
std::string rowFilePath(const BrowserListRows& list, const BrowserListItem& row);

// The deck loaded path: the row drawn bold is the first selected row when it holds the
// file, else the first row that does, else none. keepWhenEmpty: an empty list keeps the
// row it had (the file lists, whose rows may still be filling).
void highlightFileRow(BrowserListRows& list, const std::string& path, bool keepWhenEmpty);

// path was played, started at timePlayed ("HH:MM"): every row of it shows the time in its
// "TimePlayed" column and the played icon of its kind. Answers whether a row changed.
bool stampPlayedRows(BrowserListRows& list, const std::string& path,
                     const std::string& timePlayed);

}  // namespace corvane
