// The press cases of the editors and of the actions that queue work: the tag editor and
// its genre popup, skin presets, the smart-list editor and its ".spl" writer, the
// broadcast button, conversions and rips, and the background worker's popup.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BackgroundTask.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "engine/deck/CorvanePlayer.h"
#include "skin/Skin.h"
#include "skin/SkinColor.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

using namespace appvalues;

namespace actions {

namespace editoractions {

using skinvalues::kSkinPreset;
// The two editors are skin windows addressed by these names through the show-window action; a skin
// that names its window differently is not reached from here.
constexpr const char* kTagEditorWindow = "_tageditor";
constexpr const char* kSmartListWindow = "_spleditor";

// --- smart-list editor -------------------------------------------------------------------

// The smart-list editor's list objects show the lines, the current one highlighted.
void refillSmartListEditor(CorvaneSkinInterface& ui) {
    // Walks every tab of every window, since a skin may hold more than one such list; callers run
    // this after each change to the lines or to the current index, as the lists keep their own
    // copy of the rows.
    Corvane& app = ui.app();
    if (!ui.skin) return;
    for (const auto& w : ui.skin->windows)
        for (const auto& g : w->tabGroups)
            for (const auto& t : g->tabs)
                for (size_t k = 0; k < size_t(t->getObjectCount()); ++k) {
                    SkinObject* o = t->getObject(int(k));
                    if (!o || o->type != kObjectListBox || o->value != kValueSplEditor) continue;
                    SkinListBox* list = ui.getListBox(o);
                    if (!list) continue;
                    list->clear();
                    for (const std::string& line : app.smartListLines) list->addItem({line});
                    // An empty smart list has index 0 and size 0, so this test also keeps a
                    // highlight off a list without rows.
                    if (app.smartListLine < app.smartListLines.size())
                        list->setHighlightedRow(int(app.smartListLine));
                }
}

// Lines end at CR, or at LF when the text has no CR; stray LFs go.
std::vector<std::string> smartListFileLines(const std::string& text) {
    // Traced with "a\r\nb\r\n": the separator is CR, the pieces are "a", "\nb" and "\n", removing
    // LFs makes them "a", "b" and "", and the last empty one is dropped. Only that one goes, so
    // blank lines inside the file survive.
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    const char separator = text.find('\r') != std::string::npos ? '\r' : '\n';
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // When no separator follows, npos as the count takes the rest of the text; the same test
        // below then ends the loop.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The last line's own terminator leaves an empty piece behind it.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Replaces whatever lines were being edited, so unsaved changes to the previous list are gone. The
// path kept here is the one a later "save" writes to. An empty text gives an editor without lines.
void openSmartListEditor(ActionCall& c) {
    Corvane& app = c.app;
    app.smartListPath = c.spec;
    app.smartListLines = smartListFileLines(readFileToString(c.spec));
    app.smartListLine = 0;
    refillSmartListEditor(c.ui);
    // The show action is sent only while the window is not active, so a press with the editor
    // already open just swaps its content.
    if (!c.ui.isActive(skinvalues::kShowWindow, kSmartListWindow, c.deck, c.window))
        c.ui.executeAction(skinvalues::kShowWindow, kSmartListWindow, c.deck);
}

// A value between quotes cannot hold a quote: the reader would split it into other tokens.
bool refusesValue(Corvane& app, const std::string& value) {
    if (value.find('"') == std::string::npos) return false;
    app.log("Smart list: a value holding a double quote cannot be written; the condition was "
            "not added");
    return true;
}

// The parts are field, operator and value: {"artist", "contains", "Blue"} becomes artist contains
// "Blue". The value is quoted as it stands, with no escaping, so refusesValue has to run first.
std::string conditionLine(const std::array<std::string, 3>& parts) {
    return parts[0] + " " + parts[1] + " \"" + parts[2] + "\"";
}

// Builds one line from the three parts and appends it. Field and operator persist from press to
// press, so several conditions on the same field need only a new value.
bool smartListAdd(ActionCall& c) {
    Corvane& app = c.app;
    auto& parts = app.smartListParts;
    const std::string& op = parts[1];
    std::string line;
    // Field "bpm" with value "10" gives "group by bpm range 10", and an empty value falls back to
    // 5. The value is written without quotes here, but a quote inside it is refused all the same.
    if (equalsNoCase(op, "group by range")) {
        if (refusesValue(app, parts[2])) return true;
        line = "group by " + parts[0] + " range " + (parts[2].empty() ? "5" : parts[2]);
    } else if (equalsNoCase(op, "sort by") || equalsNoCase(op, "group by")) {
        // Sorting and plain grouping take no value, so the third part is not checked or written:
        // "sort by title".
        line = op + " " + parts[0];
    } else {
        if (refusesValue(app, parts[2])) return true;
        line = conditionLine(parts);
    }
    app.smartListLines.push_back(line);
    // The new line becomes the current one, so an "addor" straight after it extends this line. The
    // push comes first, which keeps the subtraction from wrapping on an empty list.
    app.smartListLine = app.smartListLines.size() - 1;
    refillSmartListEditor(c.ui);
    parts[2].clear();
    return true;
}

// Extends the current line instead of adding one: genre is "House" becomes genre is "House" OR
// genre is "Techno". Without a current line nothing is appended, and on an empty list the quote
// check is passed over too.
bool smartListAddOr(ActionCall& c) {
    Corvane& app = c.app;
    auto& parts = app.smartListParts;
    if (!app.smartListLines.empty() && refusesValue(app, parts[2])) return true;
    if (app.smartListLine < app.smartListLines.size())
        app.smartListLines[app.smartListLine] += " OR " + conditionLine(parts);
    refillSmartListEditor(c.ui);
    parts[2].clear();
    return true;
}

bool smartListSave(ActionCall& c) {
    Corvane& app = c.app;
    // No path means no smart list has been opened, so there is nowhere to write.
    if (app.smartListPath.empty()) return true;
    std::string text;
    // CR LF after each line, the last included, is what smartListFileLines undoes on reading, so
    // lines pass through save and open unchanged. An empty list writes an empty text.
    for (const std::string& line : app.smartListLines) text += line + "\r\n";
    // A failed write keeps the list as it was on disk.
    if (!writeFileAtomic(app.smartListPath, text)) {
        app.log("Smart list: could not write " + app.smartListPath + "; the file is unchanged");
        return true;
    }
    // Runs only after a successful write, and before the panes are asked to refresh, so that they
    // follow the library's fresh look at the file.
    if (app.library) app.library->getDirectory(app.smartListPath, true, false, true, 1);
    if (app.browserPanes)
        for (int pane = 0; pane < kPaneCount; ++pane) app.browserPanes->requestPaneRefresh(pane);
    return true;
}

// Each row presses SPLEditor again with prefix and word joined, such as "a:title" or "b:group by
// range", so the choice comes back through smartListPress, which strips the two-character prefix.
void smartListPopup(ActionCall& c, const char* prefix, std::initializer_list<const char*> words) {
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return;
    for (const char* w : words)
        addPopupRow(*list, w, "SPLEditor", std::string(prefix) + w, c.deck);
    showPopupList(c.ui, *list, nullptr, 0, 0, 0);
}

// Must stay in step with smartListPress, where "save" alone, matched with case, reaches the disk.
bool smartListTouchesFiles(const std::string& spec) {
    return spec == "save";
}

bool smartListPress(ActionCall& c) {
    Corvane& app = c.app;
    const std::string& s = c.spec;
    if (s == "save") return smartListSave(c);
    if (s == "add") return smartListAdd(c);
    if (s == "addor") return smartListAddOr(c);
    if (s == "a") {
        smartListPopup(c, "a:",
                       {"title", "artist", "genre", "album", "bpm", "year", "comments", "any",
                        "createddays", "modifieddays", "playcount", "path", "filename"});
    } else if (s == "b") {
        smartListPopup(c, "b:",
                       {"contains", "is", "startswith", "endswith", ">", ">=", "<", "<=",
                        "sort by", "group by", "group by range"});
    } else if (startsWithNoCase(s, "a:")) {
        app.smartListParts[0] = s.substr(2);
    } else if (startsWithNoCase(s, "b:")) {
        app.smartListParts[1] = s.substr(2);
    }
    return true;
}

// --- tag editor ----------------------------------------------------------------------------

bool openTagEditorPress(ActionCall& c) {
    Corvane& app = c.app;
    if (endsWithNoCase(c.spec, ".spl")) {
        openSmartListEditor(c);
        return true;
    }
    // The deck is looked up only for an empty spec. For a path it stays null, which also skips the
    // length fill further down, as no deck then vouches for the length.
    CorvanePlayer* deck = c.spec.empty() ? c.player() : nullptr;
    CID3v2Tag* tag = nullptr;
    if (c.spec.empty()) {
        if (!deck || !deck->getTag()) return true;
        tag = deck->getTag();
    } else {
        tag = app.getTag(c.spec, false);
        if (!tag) return true;
    }
    if (tag == app.tagEditorTag) {
        c.ui.executeActionState(skinvalues::kShowWindow, kTagEditorWindow, 0, false, 1);
        return true;
    }
    app.tagEditorTag = tag;
    if (deck && tag->getFrameText("TLEN").empty()) {
        // Shown in the editor only: the file is written when the user saves the tag.
        const bool wasModified = tag->modified;
        // The flag is put back after the change, so filling in the length alone does not mark the
        // tag as having edits to save.
        tag->setFrameText("TLEN", std::to_string(int64_t(deck->getLengthMs())), 0, 0);
        tag->modified = wasModified;
    }
    if (!c.ui.isActive(skinvalues::kShowWindow, kTagEditorWindow, 0, nullptr))
        c.ui.executeAction(skinvalues::kShowWindow, kTagEditorWindow, 0);
    return true;
}

// The genre popup: the skin's genres in their colours, then the ID3v1 list; the
// current genre highlighted, and the last row of it selected and scrolled to.
bool tagEditFieldPress(ActionCall& c) {
    // A genre row returns here as "TCON:" plus its name; the name after those five characters goes
    // into the field.
    if (startsWith(c.spec, "TCON:")) {
        c.ui.setValueText(kTagEditField, "TCON", c.deck, c.spec.substr(5));
        return true;
    }
    if (c.spec != "TCON") return true;
    // The edited tag's genre, as the tag editor's field shows it.
    const std::string current =
        c.app.tagEditorTag ? c.app.tagEditorTag->getFrameText("TCON") : std::string();
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    SkinListItem* chosen = nullptr;
    auto add = [&](const std::string& name, uint32_t colour) {
        SkinListItem* row = addPopupRow(*list, name, "TagEditField", "TCON:" + name, c.deck, colour);
        if (row && name == current) {
            // The row just added is the last, so its index is the count less one. A genre in both
            // lists matches twice, and the later match replaces the earlier.
            list->setHighlightedRow(int(list->getItemCount()) - 1);
            chosen = row;
        }
    };
    if (c.ui.skin)
        for (const auto& g : c.ui.skin->genreColors) add(g->name, g->value);
    for (const std::string& name : genreNames) add(name, 0);
    // Waits until both lists are in, so selection and scrolling happen once, for the final match.
    if (chosen) {
        list->selectItem(chosen, false);
        list->scrollToItem(chosen);
    }
    showPopupList(c.ui, *list, nullptr, 0, 0, 0);
    return true;
}

// --- skin presets ----------------------------------------------------------------------------

constexpr const char* kPresetFilter = "Presets (*.skinpreset)|*.skinpreset";

// Loading a preset only reads it; every other press makes the skin's presets folder, and
// saving writes a preset.
bool skinPresetTouchesFiles(const std::string& spec) {
    return !startsWithNoCase(spec, "load:");
}

bool skinPresetPress(ActionCall& c) {
    Corvane& app = c.app;
    const std::string& s = c.spec;
    const std::string skinFolder = app.userDataFolder() + "/skins/" + app.skinName + "/";
    const std::string presets = skinFolder + "presets/";
    if (!startsWithNoCase(s, "load:")) {
        // Parents come before children, since each folder lies inside the one made before it. The
        // dialogs below start in the innermost one.
        makeDirectory(app.userDataFolder() + "/skins");
        makeDirectory(skinFolder);
        makeDirectory(presets);
    }
    Skin* skin = c.ui.skin;
    // The bare "load" and "save" only open a dialog, whose answer returns as "load:" or "save:"
    // with the chosen path in place of %value%.
    if (s == "load") {
        c.ui.showFileDialog(kSkinPreset, "load:%value%", c.deck, "Select preset file to load", "",
                            presets, true, kPresetFilter);
    } else if (s == "save") {
        c.ui.showFileDialog(kSkinPreset, "save:%value%", c.deck, "Enter name of preset to save",
                            "", presets, false, kPresetFilter);
    } else if (startsWithNoCase(s, "load:")) {
        const std::string text = readFileToString(s.substr(5));
        // An empty text stops here, before the skin is touched, so an unreadable or empty preset
        // does not wipe the current state.
        if (text.empty() || !skin) return true;
        const std::string lowered = toLowerCase(text);
        skin->loadState(getTagValueOrDefault(text, lowered, "taborders", ""));
        skin->loadVariables(getTagValueOrDefault(text, lowered, "variables", ""));
    } else if (startsWithNoCase(s, "save:")) {
        std::string path = s.substr(5);
        // A dialog can append the extension to a name that already has it. The suffix is 11
        // characters, so "club.skinpreset.skinpreset" is cut to "club.skinpreset".
        if (endsWithNoCase(path, ".skinpreset.skinpreset")) path.resize(path.size() - 11);
        if (!skin) return true;
        const std::string text = "<taborders>" + skin->saveState() + "</taborders>\n" +
                                 "<variables>" + skin->saveVariables() + "</variables>\n";
        if (!writeFileAtomic(path, text))
            app.log("Skin preset: could not write " + path + "; the file is unchanged");
    }
    return true;
}

// --- broadcast ---------------------------------------------------------------------------------

bool shoutcastPress(ActionCall& c) {
    Corvane& app = c.app;
    const std::string& s = c.spec;
    if (equalsNoCase(s, "connect")) {
        // One button both starts and stops, depending on whether a recording is running.
        if (app.isRecording()) app.stopRecording();
        else app.startRecording("shoutcast");
    } else if (equalsNoCase(s, "bitrate")) {
        SkinListBox* list = clearedPopupList(c.ui);
        if (!list) return true;
        // The row "128 kbps" sends "bitrate:128", which the branch below parses back to 128.
        for (int rate : {64, 96, 128, 160, 192, 256})
            addPopupRow(*list, std::to_string(rate) + " kbps", "ShoutCast",
                        "bitrate:" + std::to_string(rate), c.deck);
        showPopupList(c.ui, *list, nullptr, 0, 0, 0);
    } else if (startsWith(s, "bitrate:")) {
        app.shoutcastBitrate = parseInt(s.substr(8));
    } else if (equalsNoCase(s, "type")) {
        // Flips between 0 and 1; a value other than 0 goes to 0.
        app.shoutcastType = app.shoutcastType == 0 ? 1 : 0;
    }
    return true;
}

// --- conversions and rips -----------------------------------------------------------------------

// The dotted extension of a name whose extension has three or four letters; else empty.
std::string shortExtension(const std::string& name) {
    // For "song.flac" the fourth character from the end is "f" and the fifth is the dot, giving
    // ".flac"; "song.mp3" already matches on the fourth. The size tests keep short names from
    // being indexed before their start.
    const size_t n = name.size();
    if (n >= 4 && name[n - 4] == '.') return name.substr(n - 4);
    if (n >= 5 && name[n - 5] == '.') return name.substr(n - 5);
    return std::string();
}

// Tag text can hold characters that do not belong in a file name: track "3/12" would otherwise
// read as a folder, and becomes "3-12".
std::string cdTrackName(CID3v2Tag& tag, const std::string& extension) {
    std::string name = tag.getFrameText("TRCK") + " - " + tag.getFrameText("TPE1") + " - " +
                       tag.getFrameText("TIT2") + extension;
    for (char& ch : name) {
        if (ch == '*' || ch == '/' || ch == '\\') ch = '-';
        else if (ch == '?') ch = ' ';
    }
    return name;
}

// Runs in up to two rounds. Without "dst" or "dstpath" it asks for a destination and presses
// itself again with the answer; with "dst" it queues at once; with "dstpath" it builds a target
// for each source.
bool convertTrackPress(ActionCall& c) {
    Corvane& app = c.app;
    std::string spec = c.spec;
    const std::string lowered = toLowerCase(spec);
    std::vector<std::string> sources;
    for (size_t from = 0, end = 0;;) {
        std::string src = findTagValueInLowered(spec, lowered, "src", from, end);
        // The search moves end past each match; when it has not moved beyond from, no further
        // "src" is left.
        if (end <= from) break;
        from = end;
        sources.push_back(src);
    }
    if (sources.empty()) return true;
    const std::string dst = getTagValueOrDefault(spec, lowered, "dst", "");
    const std::string dstpath = getTagValueOrDefault(spec, lowered, "dstpath", "");
    CorvaneBackgroundWorker* worker = app.backgroundWorker.get();
    if (dstpath.empty()) {
        if (dst.empty()) {
            // The answer is appended to the whole original spec, so the sources come back with it
            // in the second round.
            c.ui.showFileDialog(kConvertTrack, spec + "<dstpath>%value%</dstpath>", c.deck,
                                "Select destination folder", "track name will be ignored",
                                app.recordFolder(), false, app.getRecordFileFilter());
        } else if (worker) {
            for (const std::string& src : sources) worker->addTask(kTaskConvertSong, src, dst, "");
        }
        return true;
    }
    // Kept as every recording keeps them: the folder, and the name's last three characters.
    app.recPrevFolder = getFolder(dstpath);
    // Of the chosen path only folder and extension count. With "/rec/x.mp3", the source
    // "/music/song.flac" gives "/rec/song.mp3". The pieces are joined without a separator, so the
    // folder text must end in one.
    const std::string extension = shortExtension(dstpath);
    for (const std::string& src : sources) {
        std::string target;
        if (endsWithNoCase(src, ".cda")) {
            // A CD track's file name says nothing about the song, so the target name comes from
            // its tag in the library.
            CID3v2Tag* tag = app.library ? app.library->getFileTag(src) : nullptr;
            if (!tag) return true;
            target = getFolder(dstpath) + cdTrackName(*tag, extension);
        } else {
            std::string name = getFileName(src);
            name.resize(name.size() - shortExtension(name).size());
            target = getFolder(dstpath) + name + extension;
        }
        if (dstpath.size() >= 3) app.recPrevFormat = dstpath.substr(dstpath.size() - 3);
        if (worker) worker->addTask(kTaskConvertSong, src, target, "");
    }
    return true;
}

// --- background worker ---------------------------------------------------------------------------

bool isQueued(const BackgroundTask& t) {
    return !t.done.load() && !t.running.load() && !t.failed.load();
}

int queuedCount(CorvaneBackgroundWorker& worker, BackgroundTaskKind kind) {
    int n = 0;
    // Null starts the search and each found task is the point to continue from; null coming back
    // ends it.
    for (BackgroundTask* t = worker.findTask(kind, nullptr); t; t = worker.findTask(kind, t))
        n += isQueued(*t) ? 1 : 0;
    return n;
}

bool backgroundWorkerPress(ActionCall& c) {
    CorvaneBackgroundWorker* worker = c.app.backgroundWorker.get();
    if (!worker) return true;
    const std::string& s = c.spec;
    // The popup rows below send these specs. Tasks are looked up afresh, so the number cancelled
    // can differ from the number the row showed.
    if (startsWithNoCase(s, "cancel:")) {
        const std::string what = s.substr(7);
        BackgroundTaskKind kind;
        if (what == "analyzesong") kind = kTaskAnalyzeSong;
        else if (what == "convertsong") kind = kTaskConvertSong;
        else return true;
        // Running tasks are left to finish. The search continues from t after its cancel, so
        // cancelling must leave the task usable as a starting point.
        for (BackgroundTask* t = worker->findTask(kind, nullptr); t; t = worker->findTask(kind, t))
            if (isQueued(*t)) worker->cancel(t);
        return true;
    }
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    // A count of zero adds no row, so the popup offers only cancels that have something to act on.
    if (const int n = queuedCount(*worker, kTaskAnalyzeSong))
        addPopupRow(*list, "Cancel " + std::to_string(n) + " queued analyse tasks",
                    "BackgroundWorker", "cancel:analyzesong", c.deck);
    if (const int m = queuedCount(*worker, kTaskConvertSong))
        addPopupRow(*list, "Cancel " + std::to_string(m) + " queued convert/rip tasks",
                    "BackgroundWorker", "cancel:convertsong", c.deck);
    // What the worker's status value shows: the running task's text.
    const std::string current = worker->getStatusText();
    // This row and the next carry an empty spec, so pressing one cancels nothing and simply builds
    // the popup again with current figures.
    if (!current.empty())
        addPopupRow(*list, "Current task: " + current, "BackgroundWorker", "", c.deck);
    else if (list->getItemCount() == 0)
        addPopupRow(*list, "No background tasks running", "BackgroundWorker", "", c.deck);
    showPopupList(c.ui, *list, nullptr, 0, 0, 0);
    return true;
}

}  // namespace editoractions

}  // namespace actions
}  // namespace corvane
