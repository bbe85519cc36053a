/*
 * Translates keys between SDL's numbering and Windows virtual-key codes, in both directions. Runs
 * that are contiguous in both numberings (letters, digits, function keys) are converted by adding
 * an offset; the remaining keys go through one table, searched from the top by both functions. An
 * SDL event is tried first by what the key types and then by where it sits, while the way back
 * knows positions only. Nothing here keeps state, and 0 means no match in either direction.
 */
#include "platform/window/KeyCodes.h"

#include <SDL.h>

namespace win {

namespace {

// One row of the table. A scancode appears once, but a virtual key may repeat, and then row order
// matters: the way back takes the first row, so Shift gives the left key and Return the main one.
struct KeyPair {
    SDL_Scancode scancode;
    uint32_t virtualKey;
};

// Keys found by position. Left and right modifier keys give the generic code, as the
// native key-down message does.
constexpr KeyPair kByScancode[] = {
    {SDL_SCANCODE_BACKSPACE, vk::Back},
    {SDL_SCANCODE_TAB, vk::Tab},
    {SDL_SCANCODE_RETURN, vk::Return},
    {SDL_SCANCODE_KP_ENTER, vk::Return},
    {SDL_SCANCODE_LSHIFT, vk::Shift},
    {SDL_SCANCODE_RSHIFT, vk::Shift},
    {SDL_SCANCODE_LCTRL, vk::Control},
    {SDL_SCANCODE_RCTRL, vk::Control},
    {SDL_SCANCODE_LALT, vk::Menu},
    {SDL_SCANCODE_RALT, vk::Menu},
    {SDL_SCANCODE_PAUSE, vk::Pause},
    {SDL_SCANCODE_CAPSLOCK, vk::Capital},
    {SDL_SCANCODE_ESCAPE, vk::Escape},
    {SDL_SCANCODE_SPACE, vk::Space},
    {SDL_SCANCODE_PAGEUP, vk::Prior},
    {SDL_SCANCODE_PAGEDOWN, vk::Next},
    {SDL_SCANCODE_END, vk::End},
    {SDL_SCANCODE_HOME, vk::Home},
    {SDL_SCANCODE_LEFT, vk::Left},
    {SDL_SCANCODE_UP, vk::Up},
    {SDL_SCANCODE_RIGHT, vk::Right},
    {SDL_SCANCODE_DOWN, vk::Down},
    {SDL_SCANCODE_PRINTSCREEN, vk::Snapshot},
    {SDL_SCANCODE_INSERT, vk::Insert},
    {SDL_SCANCODE_DELETE, vk::Delete},
    {SDL_SCANCODE_LGUI, vk::LWin},
    {SDL_SCANCODE_RGUI, vk::RWin},
    {SDL_SCANCODE_APPLICATION, vk::Apps},
    {SDL_SCANCODE_KP_0, vk::Numpad0 + 0},
    {SDL_SCANCODE_KP_1, vk::Numpad0 + 1},
    {SDL_SCANCODE_KP_2, vk::Numpad0 + 2},
    {SDL_SCANCODE_KP_3, vk::Numpad0 + 3},
    {SDL_SCANCODE_KP_4, vk::Numpad0 + 4},
    {SDL_SCANCODE_KP_5, vk::Numpad0 + 5},
    {SDL_SCANCODE_KP_6, vk::Numpad0 + 6},
    {SDL_SCANCODE_KP_7, vk::Numpad0 + 7},
    {SDL_SCANCODE_KP_8, vk::Numpad0 + 8},
    {SDL_SCANCODE_KP_9, vk::Numpad0 + 9},
    {SDL_SCANCODE_KP_MULTIPLY, vk::Multiply},
    {SDL_SCANCODE_KP_PLUS, vk::Add},
    {SDL_SCANCODE_KP_MINUS, vk::Subtract},
    {SDL_SCANCODE_KP_PERIOD, vk::Decimal},
    {SDL_SCANCODE_KP_DIVIDE, vk::Divide},
    {SDL_SCANCODE_NUMLOCKCLEAR, vk::NumLock},
    {SDL_SCANCODE_SCROLLLOCK, vk::Scroll},
    {SDL_SCANCODE_MUTE, vk::VolumeMute},
    {SDL_SCANCODE_VOLUMEDOWN, vk::VolumeDown},
    {SDL_SCANCODE_VOLUMEUP, vk::VolumeUp},
    {SDL_SCANCODE_AUDIONEXT, vk::MediaNext},
    {SDL_SCANCODE_AUDIOPREV, vk::MediaPrev},
    {SDL_SCANCODE_AUDIOSTOP, vk::MediaStop},
    {SDL_SCANCODE_AUDIOPLAY, vk::MediaPlayPause},
    {SDL_SCANCODE_SEMICOLON, vk::Oem1},
    {SDL_SCANCODE_EQUALS, vk::OemPlus},
    {SDL_SCANCODE_COMMA, vk::OemComma},
    {SDL_SCANCODE_MINUS, vk::OemMinus},
    {SDL_SCANCODE_PERIOD, vk::OemPeriod},
    {SDL_SCANCODE_SLASH, vk::Oem2},
    {SDL_SCANCODE_GRAVE, vk::Oem3},
    {SDL_SCANCODE_LEFTBRACKET, vk::Oem4},
    {SDL_SCANCODE_BACKSLASH, vk::Oem5},
    {SDL_SCANCODE_RIGHTBRACKET, vk::Oem6},
    {SDL_SCANCODE_APOSTROPHE, vk::Oem7},
    {SDL_SCANCODE_NONUSBACKSLASH, vk::Oem102},
};

}  // namespace

uint32_t virtualKeyFromSdl(int32_t sdlKeycode, int32_t sdlScancode) {
    // The typed letter wins over the position: on a French layout the key at SDL_SCANCODE_Q types
    // "a" and gives 'A'.
    if (sdlKeycode >= SDLK_a && sdlKeycode <= SDLK_z) return 'A' + (sdlKeycode - SDLK_a);
    // Keypad digits have keycodes of their own outside this range, so they fall through to the
    // table and become Numpad codes.
    if (sdlKeycode >= SDLK_0 && sdlKeycode <= SDLK_9) return '0' + (sdlKeycode - SDLK_0);
    const auto sc = static_cast<SDL_Scancode>(sdlScancode);
    // Letters and digits by position when the layout's key types something else.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    // SDL places 0 after 9, so the run starts at '1' and 0 needs its own test.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    if (sc == SDL_SCANCODE_0) return '0';
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return vk::F1 + (sc - SDL_SCANCODE_F1);
    // SDL's F13 does not follow its F12, though the virtual-key codes run on: F14 gives 0x70 + 12
    // + 1 = 0x7D.
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24)
        return vk::F1 + 12 + (sc - SDL_SCANCODE_F13);
    for (const KeyPair& p : kByScancode)
        if (p.scancode == sc) return p.virtualKey;
    // The window system's translate() drops a key event that gets 0.
    return 0;
}

int32_t sdlScancodeFromVirtualKey(uint32_t virtualKey) {
    // Letters must come in upper case: 'a' is 0x61, which the table reads as keypad 1.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return SDL_SCANCODE_A + (virtualKey - 'A');
    if (virtualKey >= '1' && virtualKey <= '9') return SDL_SCANCODE_1 + (virtualKey - '1');
    if (virtualKey == '0') return SDL_SCANCODE_0;
    // The upper bound is exclusive, since F1 + 12 (0x7C) is already F13.
    if (virtualKey >= vk::F1 && virtualKey < vk::F1 + 12)
        return SDL_SCANCODE_F1 + (virtualKey - vk::F1);
    if (virtualKey >= vk::F1 + 12 && virtualKey <= vk::F24)
        return SDL_SCANCODE_F13 + (virtualKey - vk::F1 - 12);
    for (const KeyPair& p : kByScancode)
        if (p.virtualKey == virtualKey) return p.scancode;
    // 0 is SDL_SCANCODE_UNKNOWN; isKeyDown() reports such a key as not held.
    return 0;
}

}  // namespace win
