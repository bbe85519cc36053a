#pragma once
// Editing playlists from the browser: new playlist files, files appended to the list a
// pane shows (or to any list and every pane showing it), and the active list that the
// keyboard's and controllers' selection steps move in.
//
// Appended entries live in the list's folder object, which marks itself modified; the
// file is written when the program ends. UI thread only; the rows appended here may meet
// the "playlistUpdate" pass filling the same list, which the list's lock allows.
#include <functional>
#include <string>

class TagCache;
class TagCacheDirectory;

namespace corvane {

class BrowserListRows;
class BrowserPanes;

// The kinds of selectActiveList.
enum ActiveListKind : int {
    kActiveListCycle = 0,
    kActiveListPlaylist = 1,  // pane 0's playlist list
    kActiveListFiles = 2,     // pane 0's file list
    kActiveListTree = 3,      // pane 0's folder tree
};

class PlaylistEditing {
public:
    PlaylistEditing(BrowserPanes& panes, TagCache& library);

    // Creates the playlist file (empty) unless it exists, and shows it in the pane's
    // file list (fileList) or playlist list. A name without ".m3u" or ".spl" gets ".m3u";
    // a name that is no absolute path lies in the playlists folder.
    void createPlaylist(const std::string& name, int pane, bool fileList);
    // Appends the file to the pane's playlist; position 0 or more moves it there (-1:
    // the end).
    void addToPlaylist(const std::string& filePath, int pane, int position);
    // Appends the file to the ".m3u" list the pane's file list shows.
    void addToFileList(int pane, const std::string& filePath, int position);
    // Appends the file to the list of listPath and to every pane list showing it.
    void addToListsShowing(const std::string& filePath, const std::string& listPath);

    // Chooses the active list (ActiveListKind); the result is activeList.
    void selectActiveList(int kind);
    // A list of the pane (kActiveListPlaylist, Files or Tree) becomes the active list, as
    // when the DJ clicks it; nothing when the pane has no such list.
    void selectPaneList(int pane, int kind);
    // The active list, chosen first when there is none; null without any list.
    BrowserListRows* currentActiveList();
    // One row up or down in the active list (chosen first when there is none); extend
    // keeps the rows selected so far (shift or control held).
    void selectPreviousInActiveList(bool extend = false);
    void selectNextInActiveList(bool extend = false);

    BrowserListRows* activeList = nullptr;

    // What editing reaches outside the browser: the karaoke mode; a skin action run with
    // a press and a release (value id, specifier, player); the skin's focus moving to the
    // active list's object; and the program clock (ms). Unset hooks do nothing.
    std::function<bool()> karaokeMode;
    std::function<void(int valueId, const std::string& specifier, int player)> executeAction;
    std::function<void(BrowserListRows& list)> focusList;
    std::function<double()> clockMs;

    // A list the renderer looked at within this time counts as on screen.
    static constexpr double kOnScreenMs = 4000;
    // The skin's "setsinger" value.
    static constexpr int kValueSetSinger = 212;

private:
    // Appends the tag of filePath to the folder (and a row to list when there is one),
    // moving both to position when it is 0 or more. False without a tag.
    bool appendEntry(TagCacheDirectory& folder, BrowserListRows* list, const std::string& filePath,
                     int position, bool filter);

    BrowserPanes& panes_;
    TagCache& library_;
};

}  // namespace corvane
