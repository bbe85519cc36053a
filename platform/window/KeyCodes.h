#pragma once
// The program's key codes are the Windows virtual-key codes, because controller and
// keyboard definition files, scripts and settings store them. SDL key events are
// translated here.
#include <cstdint>

namespace win {

namespace vk {
constexpr uint32_t Back = 0x08, Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11,
                   Menu = 0x12, Pause = 0x13, Capital = 0x14, Escape = 0x1B, Space = 0x20,
                   Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26,
                   Right = 0x27, Down = 0x28, Snapshot = 0x2C, Insert = 0x2D, Delete = 0x2E,
                   LWin = 0x5B, RWin = 0x5C, Apps = 0x5D, Numpad0 = 0x60, Multiply = 0x6A,
                   Add = 0x6B, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70,
                   F10 = 0x79, F24 = 0x87, NumLock = 0x90, Scroll = 0x91, VolumeMute = 0xAD,
                   VolumeDown = 0xAE, VolumeUp = 0xAF, MediaNext = 0xB0, MediaPrev = 0xB1,
                   MediaStop = 0xB2, MediaPlayPause = 0xB3, Oem1 = 0xBA, OemPlus = 0xBB,
                   OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE, Oem2 = 0xBF, Oem3 = 0xC0,
                   Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem102 = 0xE2;
}  // namespace vk

// The virtual-key code of an SDL key event (its SDL_Keycode and SDL_Scancode), 0 when
// the key has none. Letters and digits follow the keyboard layout (the key that types
// "A" is 'A'); every other key is found by its position.
uint32_t virtualKeyFromSdl(int32_t sdlKeycode, int32_t sdlScancode);

// The SDL scancode of a virtual-key code, for "is this key held" queries; 0 when none.
int32_t sdlScancodeFromVirtualKey(uint32_t virtualKey);

}  // namespace win
