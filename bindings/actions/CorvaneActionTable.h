#pragma once
// The press and release cases of the application's buttons, as data: one row per value
// id with its name, its press case, its release case, the group its press case is tried
// in, the file that holds the cases and its answer to whether it touches files or starts
// programs. Every row is in one table (CorvaneActionTable.cpp);
// each family's file defines the cases. A press or release without a case, or whose case
// does not end it, goes to the skin engine's base.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CorvanePlayer;
class SkinObject;
class SkinWindow;

namespace corvane {

class Corvane;
struct PlaylistColumn;
class CorvaneSkinInterface;

namespace actions {

// One press or release of a button object with the default action.
struct ActionCall {
    CorvaneSkinInterface& ui;
    Corvane& app;
    SkinObject& object;
    int keys;  // 1 Shift, 2 Ctrl, 4 Alt
    SkinWindow* window;
    int deck;  // the chosen deck (or pane); may lie outside 0..3 from a script
    bool released;
    const std::string& spec;  // the object's specifier
    int button = 1;           // 1 left, 2 right
    // The click point in the window's skin units, and the window instance clicked in.
    float x = 0, y = 0;
    int instance = 0;
    // The chosen deck's object; null when the deck lies outside 0..3.
    CorvanePlayer* player() const;
};

// True when the case ended the action; false hands it on to the base operation.
using ActionHandler = bool (*)(ActionCall&);

// Whether a press with this specifier writes, moves or deletes files, starts a program or
// writes settings to disk (now, not with the settings the program saves when it ends).
// What goes only to memory - the decks, the mixer, lists, settings the program saves at
// its end - answers false; so do dialogs, whose answer is the DJ's.
using FileAnswer = bool (*)(const std::string& spec);
// The answers of actions whose specifier does not matter.
bool memoryOnly(const std::string& spec);       // false
bool filesOrPrograms(const std::string& spec);  // true

struct ActionRow {
    const char* name;  // the value's name in skins and controller files; null: none
    int32_t value;
    ActionHandler press;    // null: no press case
    ActionHandler release;  // null: no release case
    int group;              // press cases are tried group 1 first, then 2, then 3
    const char* file;       // the file that holds the cases, in bindings/actions/
    // Remote clients get an action that touches files only when the user allowed it; a
    // row without an answer counts as touching them.
    FileAnswer touchesFiles = nullptr;
};

// Every row of every family: transport, cue points, pitch, BPM, beat grid, jog buttons and
// seeking (CorvaneTransportActions.cpp); loops (CorvaneLoopActions.cpp); loading, quick
// recording, quitting and the sampler's release (CorvaneActions.cpp); crossfader, windows,
// inputs and timecode, automix and the overlays (CorvaneMixerActions.cpp); effects,
// plug-ins, the LFO and the video effects and sources (CorvaneEffectActions.cpp); sampler
// commands (CorvaneSamplerActions.cpp); the tag editor, skin presets, the smart-list
// editor, broadcasting, conversions and the background worker (CorvaneEditorActions.cpp);
// settings buttons and their popups, the sound device panel and the store purchase
// (CorvaneOptionActions.cpp); the browser panes' buttons (CorvaneBrowserActions.cpp);
// folders, favourites, drives, adding to a playlist, tabs, library building and the file
// operations (CorvaneFileActions.cpp); the mapping editor's "hidlearn" commands
// (CorvaneMappingEditorActions.cpp).
std::span<const ActionRow> actionRows();
// The pane's list an object of that list value (playlist, files, folders) stands for
// becomes the active list, the one the keyboard's list actions work on; other values
// change nothing.
void makePaneListActive(Corvane& app, int32_t listValue, int pane);
// The text of a new, empty controller definition (type 1 MIDI, 2 keyboard, 4 HID, 5 OSC).
std::string newDefinitionText(const std::string& name, const std::string& device, int type);
// Queues a download into the user's "vinylcontrol" folder for each table the plug-in index
// names that is not there yet (server ends in "/"); the number queued. An empty index, or
// nothing to fetch, tells the user.
// Where the index lies on the server, and the file it is fetched into (in the user's
// "vinylcontrol" folder) before it is read.
inline constexpr const char* kVinylIndexPath = "vinylcontrol/plugins.xml";
inline constexpr const char* kVinylIndexFile = "plugins.index.download";
int queueVinylPluginDownloads(Corvane& app, const std::string& index, const std::string& server);

// The keyboard action named by the object's specifier, on press and on release.
void runKeyboardAction(ActionCall& call);
// The file answer of the keyboard action the specifier names: a translated action's is
// its button's; a name the keyboard does not know has none (true).
bool keyboardActionTouchesFiles(const std::string& spec);
// The names of every keyboard action, and the specifiers of every option button (a rule's
// start for those that take a choice after it), from their tables.
std::vector<std::string> keyboardActionNames();
std::vector<std::string> optionSpecifiers();
// The file of the active list's first selected row (its "FileName" column); empty when
// there is no active list, no selection or no file name.
std::string activeListFirstFile(Corvane& app);
// Shows, hides or moves a column of a pane's file list (playlist false) or playlist list
// by the button's specifier (a name, "Move Left: " or "Move Right: " and a name); the
// last shown column stays. True when the lists must be rebuilt.
bool editPlaylistColumns(std::vector<PlaylistColumn>& columns, const std::string& spec,
                         bool playlist, int pane);

// The action's name when a press of the value with this specifier touches files or starts
// a program by its rows' answers, or has no answer (a value without a row, or a row
// without one); empty when every row of the value answers no. A remote client's actions
// of this kind are refused unless the user allowed them (Corvane::remoteAllowFileCommands).
std::string fileOrProgramCommand(int32_t value, const std::string& spec);

// Whether a deck index names one of the four decks.
bool validDeck(int deck);

// The specifier's number, or the fallback when the specifier is empty.
double numberOr(const std::string& spec, double fallback);

// The deck control states the buttons, wheels and the disc ask for.
enum DeckControl : int {
    kControlIdle = 0,
    kControlBend = 1,  // the amount for the second number of ms (0: while held)
    kControlGrowingBend = 2,
    kControlScratch = 3,
    kControlPlatter = 4,
    kControlReverse = 7,
    kControlSearch = 9,
};

}  // namespace actions
}  // namespace corvane
