#pragma once
// Every value id the skin engine names: the ids the engine and the browser use by number,
// the engine's own values, and the small lookups its value and input code share. The
// application's ids live in bindings/values/CorvaneValueIds.h.
#include <cstdint>
#include <string>

class Skin;
class SkinWindow;

// Value ids the engine and the browser use by number.
enum ValueId : int32_t {
    kValueQuit = 16,
    kValueMoveable = 20,
    kValueSearchField = 25,
    kValuePlaylist = 26,
    kValueFoldersAndCases = 27,
    kValueFolders = 28,
    kValueFiles = 29,
    kValueAddToPlaylistMenu = 30,
    kValuePlaylistMenu = 31,
    kValueCases = 32,
    kValueAutoAdvance = 33,
    kValueModeMenu = 34,
    kValueSelectDrive = 35,
    kValueFavouriteDirectories = 36,
    kValueSortMenu = 37,
    kValueTitleBar = 38,  // "titlebar": drawn by the window, not as an object
    kValueProductName = 39,
    kValueDriveChange = 47,
    kValueMidiDevices = 200,
    kValueHidObjects = 201,
    kValueSplEditor = 203,
    kValueKaraokeMode = 211,
    kValueSetSinger = 212,
    kValueFileTypeFilter = 245,
};

namespace skinvalues {

enum : int32_t {
    kConstant = 1,
    kTabSelect = 2,
    kShowWindow = 3,
    kWindowPosLeft = 4,
    kWindowPosTop = 5,
    kWindowHeight = 6,
    kWindowWidth = 7,
    kCurrentDeck = 8,
    kExecuteScript = 9,
    kVariable = 10,
    kCurrentTime = 11,
    kTimeUsed = 12,
    kBatteryStatus = 13,
    kPopupMenu = 14,
    kOpenUrl = 15,
    kMinimize = 17,
    kDevicePlayerMap = 19,
    kOption = 21,
    kMainMenu = 22,
    kTabSelectTemporary = 23,
    kTabOrderSelect = 24,
    kActiveDeck = 41,
    kLockWindows = 42,
    kHasWindow = 43,
    kFps = 45,
    kShowInExplorer = 48,
    kSkinPreset = 49,
};

// A window specifier: a name (lower-cased, trimmed), optionally "|" and an instance that
// replaces the player.
struct WindowSpecifier {
    std::string name;
    int instance;
};
WindowSpecifier parseWindowSpecifier(const std::string& specifier, int player);

// Window instances are 0 to 3; scripts and controllers may name any number.
bool validInstance(int instance);
// The first window of that name ignoring case; null for an empty name.
SkinWindow* findWindowNoCase(Skin* skin, const std::string& name);
bool allDigits(const std::string& text);

}  // namespace skinvalues
