#pragma once
// The messages a window receives, in our own terms. Each kind stands for one of the
// native messages the skin windows handle; fields that a kind does not use stay at
// their defaults.
#include <cstdint>
#include <string>
#include <vector>

namespace win {

using WindowId = uint32_t;  // 0 is "no window"

enum class MessageKind {
    None,
    Quit,  // the end-the-loop request; our main loop removes and ignores it
    Create,
    Destroy,
    Size,   // width, height: the new client size
    Move,   // x, y: where the client area's corner now stands on the screen (the window
            // manager may have moved it)
    Paint,  // the system lost the window's pixels (exposed)
    Close,  // the user asked to close the window
    SetFocus,
    KillFocus,   // otherWindow: the window that gets the focus, 0 when none of ours
    QueryOpen,   // a minimised window is being restored
    MouseMove,   // x, y, buttons
    ButtonDown,  // x, y, button (1 left, 2 right, 3 middle), modifiers
    ButtonUp,
    DoubleClick,  // x, y, button, modifiers
    MouseWheel,   // x, y in screen pixels, wheelY in steps (positive away from the user)
    KeyDown,      // key (virtual-key code), repeat
    KeyUp,
    SysKeyDown,  // a key pressed with Alt held, or Alt itself, or F10
    SysKeyUp,
    Char,          // text: one character as UTF-8
    DropFiles,     // files in drop order, x, y: the client point of the drop
    CopyData,      // tag, data: bytes handed over by another process of the same user
    Timer,         // timerId
    DeviceChange,  // the system's device or volume set changed (declared; not delivered yet)
    User,          // a message posted by the program itself; tag says which
};

// Modifier bits given with mouse events.
constexpr int kModShift = 1;
constexpr int kModControl = 2;
constexpr int kModAlt = 4;

// Mouse-button bits of MouseMove's buttons.
constexpr int kButtonLeftBit = 1;
constexpr int kButtonRightBit = 2;
constexpr int kButtonMiddleBit = 4;

struct Message {
    MessageKind kind = MessageKind::None;
    WindowId window = 0;
    int x = 0, y = 0;
    int width = 0, height = 0;
    int button = 0;
    int buttons = 0;
    int modifiers = 0;
    int wheelY = 0;
    uint32_t key = 0;
    bool repeat = false;
    WindowId otherWindow = 0;
    int timerId = 0;
    uint32_t tag = 0;
    std::string text;
    std::string data;
    std::vector<std::string> files;
};

}  // namespace win
