/*
 * Builds list rows from tags and keeps a list's played marks, bold row and selection current.
 * fillListRow prepares a whole row first, with its texts from columnText and then its icon and
 * colour, and takes the list's lock only to append it, so a draw waits briefly. highlightFileRow
 * and stampPlayedRows find rows again by path through rowFilePath, which expects the lock to be
 * held already. The other functions that touch the rows lock for themselves, and the lock is a
 * plain mutex, so calling them with it held would deadlock. The relative selection moves share
 * moveSelection.
 */
#include "browser/BrowserRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/Format.h"
#include "common/Strings.h"
#include "dsp/MusicalKey.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

BrowserListItem::~BrowserListItem() { setTag(nullptr); }

// The new reference is taken before the old one is dropped, so setting the tag the row already
// holds cannot release its last reference in between.
void BrowserListItem::setTag(CID3v2Tag* tag) {
    if (tag) tag->addRef();
    if (tag_) tag_->release();
    tag_ = tag;
}

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kShowDateAfter = 79200;  // 22 hours

// A time of 0 means never played and gives an empty text.
std::string playedText(int64_t when, int64_t now) {
    if (when == 0) return std::string();
    time_t t = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[32];
    // A play 23 hours ago (82800 s) is past the limit and shows its date, as in "03/05 21:30". One
    // an hour ago shows only "21:30". Just under a day is the limit because a bare time would
    // otherwise be taken for today's.
    if (now - when > kShowDateAfter)
        std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    return buf;
}

std::string bpmText(double bpm, int type) {
    // A track not analysed yet has no tempo to show (a zero would read as one).
    if (!(bpm > 0)) return std::string();
    char buf[64];
    // Zero padding makes tempos below 1000 compare as texts in numeric order: 95.5 gives "095.50"
    // for type 2, and 95.4 gives "095" for the others.
    if (type == 2)
        std::snprintf(buf, sizeof buf, "%06.2f", bpm);
    else
        std::snprintf(buf, sizeof buf, "%03.0f", bpm);
    return buf;
}

// With a dot fourth from the end the last three characters are the extension ("mp3"), otherwise
// the last four are taken ("flac"). Paths of five characters or fewer give nothing.
std::string extensionText(const std::string& path) {
    size_t n = path.size();
    if (n <= 5) return std::string();
    if (path[n - 4] == '.') return path.substr(n - 3);
    return path.substr(n - 4);
}

bool kindShown(int kind, const RowContext& c) {
    switch (kind) {
    case kMediaVideo: return c.showVideo;
    case kMediaKaraokeZip:
    case kMediaCdg: return c.showKaraoke;
    default: return c.showAudio;
    }
}

// The first name that matches wins. The result points into the caller's vector, so it holds only
// while that vector is unchanged.
const NamedColor* findColor(const std::vector<NamedColor>* colors, const std::string& name) {
    if (!colors || name.empty()) return nullptr;
    for (const NamedColor& c : *colors)
        if (equalsNoCase(c.name, name)) return &c;
    return nullptr;
}

}  // namespace

// Ids with a source or format of their own are handled first. What remains is taken as a frame id
// and read from the tag as text.
std::string columnText(const PlaylistColumn& column, CID3v2Tag& tag,
                       const PlaylistEntryInfo* entry, int64_t now) {
    const std::string& id = column.id;
    if (id == "FileName") return tag.path;
    if (id == "TLEN") {
        // The frame holds milliseconds: "215000" becomes 215.0 seconds.
        const std::string* value = tag.findFrameValue("TLEN");
        if (!value) return "00:00";
        return formatDuration(0, std::atof(value->c_str()) / 1000.0);
    }
    if (id == "TBPM") return bpmText(tag.getBpm(), column.type);
    if (id == "TYER") return tag.getYearText(false);
    if (id == "COMM") return tag.getComment();
    // The key as the decks show it, whatever notation the tag was written in.
    if (id == "TKEY") {
        const std::string key = tag.getFrameText(id);
        return key.empty() ? key : musicalKeyText(key);
    }
    if (id == "Order") return entry ? std::to_string(entry->id) : std::string();
    if (id == "Singer")
        return entry && entry->extraText ? *entry->extraText : std::string();
    if (id == "TimePlayed") {
        // The playlist entry's own play time goes first, and the tag's is used when the entry has
        // none or the row comes from no playlist.
        int64_t when =
            entry && entry->lastPlayTime != 0 ? entry->lastPlayTime : tag.lastPlayed.load();
        return playedText(when, now);
    }
    if (id == "Playcount") return std::to_string(tag.playCount.load());
    // A negative rating would turn into a huge length in the cast to size_t, hence the floor of 0.
    if (id == "POPM") return std::string(static_cast<size_t>(std::max(0, tag.getRatingStars())), '*');
    if (id == "PathOnly" || id == "FileNameOnly") {
        // "/music/a.mp3" splits into "/music/", slash kept, and "a.mp3". Without a slash the whole
        // path is the file name.
        size_t slash = tag.path.find_last_of('/');
        if (id == "PathOnly") return slash == std::string::npos ? std::string() : tag.path.substr(0, slash + 1);
        return slash == std::string::npos ? tag.path : tag.path.substr(slash + 1);
    }
    if (id == "Extension") return extensionText(tag.path);
    if (id == "kbps") return std::to_string(static_cast<int>(tag.getBitrate()));
    if (id == "Color") return tag.getUserText("Color");
    return tag.getFrameText(id);
}

bool fillListRow(BrowserListRows& list, CID3v2Tag& tag, const PlaylistEntryInfo* entry,
                 const RowContext& context) {
    int kind = 0;
    bool supported = isSupportedMediaFile(tag.path, &kind);
    if (context.filter && supported && !kindShown(kind, context)) return false;

    auto item = std::make_unique<BrowserListItem>();
    item->setTag(&tag);
    // A column without load adds no text, so an index into texts counts loaded columns only.
    if (context.columns)
        for (const PlaylistColumn& column : *context.columns)
            if (column.load)
                item->texts.push_back(column.id == "TLEN" && !context.recordingPath.empty() &&
                                              tag.path == context.recordingPath
                                          ? std::string(kRecordingLengthText)
                                          : columnText(column, tag, entry, context.now));

    bool played = false;
    if (context.playedPaths)
        for (const std::string& p : *context.playedPaths)
            if (p == tag.path) played = true;
    bool video = kind == kMediaVideo;
    bool karaoke = kind == kMediaKaraokeZip || kind == kMediaCdg;
    if (played) {
        item->icon = video ? kIconVideoPlayed : karaoke ? kIconKaraokePlayed : kIconPlayed;
    } else {
        item->icon = video ? kIconVideo : karaoke ? kIconKaraoke : kIconAudio;
        int64_t made = tag.creationTime != 0 ? tag.creationTime : tag.modificationTime;
        // Division drops the part of a day: 7 days 23 hours is 687600 / 86400 = 7 and still hot,
        // while 32 days is neither hot nor new. These two icons also replace the video and karaoke
        // icons of unplayed files.
        int64_t days = (context.now - made) / kDaySeconds;
        if (days <= 7)
            item->icon = kIconHot;
        else if (days <= 31)
            item->icon = kIconNew;
    }

    // The song's own colour goes first. The genre is looked up only when that colour is missing or
    // not in the list.
    const NamedColor* color = findColor(context.songColors, tag.getUserText("Color"));
    if (!color && context.genreColors && !context.genreColors->empty())
        color = findColor(context.genreColors, tag.getFrameText("TCON"));
    if (color) {
        item->hasColor = true;
        item->color = color->color;
    }

    std::lock_guard<std::mutex> hold(list.lock);
    list.rows.push_back(std::move(item));
    return true;
}

std::string rowFilePath(const BrowserListRows& list, const BrowserListItem& row) {
    if (CID3v2Tag* tag = row.getTag()) return tag->path;
    for (size_t i = 0; i < list.columns.size() && i < row.texts.size(); ++i)
        if (list.columns[i] == "FileName") return row.texts[i];
    return std::string();
}

void highlightFileRow(BrowserListRows& list, const std::string& path, bool keepWhenEmpty) {
    std::lock_guard<std::mutex> hold(list.lock);
    if (list.rows.empty() && keepWhenEmpty) return;
    // The selected row is tried first so that, with the same file in several rows, the chosen one
    // turns bold. Its index is checked against the rows, as the selection may be older than they
    // are.
    const int first = list.selected.empty() ? -1 : list.selected[0];
    if (first >= 0 && size_t(first) < list.rows.size() &&
        rowFilePath(list, *list.rows[size_t(first)]) == path) {
        list.highlighted = first;
        return;
    }
    list.highlighted = -1;
    for (size_t i = 0; i < list.rows.size(); ++i)
        if (rowFilePath(list, *list.rows[i]) == path) {
            list.highlighted = int(i);
            return;
        }
}

bool stampPlayedRows(BrowserListRows& list, const std::string& path,
                     const std::string& timePlayed) {
    int kind = 0;
    isSupportedMediaFile(path, &kind);
    const int icon = kind == kMediaVideo                             ? kIconVideoPlayed
                     : kind == kMediaKaraokeZip || kind == kMediaCdg ? kIconKaraokePlayed
                                                                     : kIconPlayed;
    std::lock_guard<std::mutex> hold(list.lock);
    // The column that shows play times; its header may be any name.
    size_t column = list.columns.size();
    for (size_t i = 0; i < list.columns.size(); ++i)
        if ((i < list.columnIds.size() && list.columnIds[i] == "TimePlayed") ||
            list.columns[i] == "TimePlayed") {
            column = i;
            break;
        }
    bool changed = false;
    for (const std::unique_ptr<BrowserListItem>& row : list.rows) {
        if (rowFilePath(list, *row) != path) continue;
        row->icon = icon;
        if (column < list.columns.size()) {
            // A row may have fewer texts than the list has columns, so it is grown before the
            // write.
            if (row->texts.size() <= column) row->texts.resize(column + 1);
            row->texts[column] = timePlayed;
        }
        changed = true;
    }
    if (changed) ++list.rowEdits;
    return changed;
}

void BrowserListRows::moveItemTo(int from, int to) {
    std::lock_guard<std::mutex> hold(lock);
    const int last = int(rows.size()) - 1;
    if (last < 0) return;
    from = std::clamp(from, 0, last);
    to = std::clamp(to, 0, last);
    if (from == to) return;
    std::unique_ptr<BrowserListItem> item = std::move(rows[size_t(from)]);
    rows.erase(rows.begin() + from);
    // The erase has already closed the gap, so `to` is the final index in both directions: moving
    // 0 to 2 in A B C D leaves B C D, then gives B C A D.
    rows.insert(rows.begin() + to, std::move(item));
}

namespace {

// Moves from the row selected last, which is kept at the back. Extending [3] by 2 gives [3, 5],
// then [3, 5, 7]; the rows jumped over are not selected.
void moveSelection(BrowserListRows& list, int delta, bool extend) {
    std::lock_guard<std::mutex> hold(list.lock);
    const int last = int(list.rows.size()) - 1;
    if (last < 0) return;
    int row;
    if (list.selected.empty())
        row = delta > 0 ? 0 : last;
    else
        row = std::clamp(list.selected.back() + delta, 0, last);
    if (!extend) list.selected.clear();
    auto& sel = list.selected;
    // Removing the row before adding it again keeps it from appearing twice and makes it the start
    // of the next move.
    sel.erase(std::remove(sel.begin(), sel.end(), row), sel.end());
    sel.push_back(row);
}

}  // namespace

void BrowserListRows::selectNextRows(int n, bool extend) {
    moveSelection(*this, n, extend);
}

void BrowserListRows::selectPreviousRows(int n, bool extend) {
    moveSelection(*this, -n, extend);
}

// Three steps of 0.4 add up to 0.4, 0.8 and 1.2: the third moves one row and leaves 0.2.
// Truncating towards zero makes upward steps behave the same way.
void BrowserListRows::moveSelectionBy(double steps) {
    // A NaN or infinity would stay in the remainder and spoil every later step.
    if (!std::isfinite(steps)) return;
    stepRemainder_ += steps;
    const double whole = std::trunc(stepRemainder_);
    if (whole == 0) return;
    stepRemainder_ -= whole;
    // The clamp keeps the conversion to int defined for huge values; moveSelection then limits the
    // move to the rows.
    moveSelection(*this, int(std::clamp(whole, -1e6, 1e6)), false);
}

}  // namespace corvane
