#pragma once
// The skin engine's own value ids and the small lookups its value and input code share.
#include <cstdint>
#include <string>

class Skin;
class SkinWindow;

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
