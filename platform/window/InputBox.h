#pragma once
// A small modal box asking for one line of text: a caption, a prompt, an edit field filled
// with the caller's text, and the buttons "Ok" and "Cancel". It blocks the calling thread
// until a button is pressed (the program's other windows keep running); callers run it on
// a thread of their own.
#include <functional>
#include <string>

namespace win {

// The text buffer's size: the box gives back at most this less one byte.
constexpr int kInputBoxBufferSize = 512;

// text: a kInputBoxBufferSize-byte buffer holding the initial text (UTF-8), and the edit
// field's text when the box closes, for both buttons (cut at a character boundary to fit).
// Returns 1 for Ok (or Enter), 2 for Cancel (or Escape or the close box), 0 when text is
// null. Without a display the box answers 2 and leaves the text alone.
int showInputBox(const char* caption, const char* prompt, char* text);

// Test seam: while set, showInputBox asks this instead of showing a box. It gets the
// caption, the prompt and the edit text (to change) and returns the button id.
using InputBoxResponder =
    std::function<int(const std::string& caption, const std::string& prompt, std::string& text)>;
void setInputBoxResponder(InputBoxResponder responder);

// The text as the buffer keeps it: at most kInputBoxBufferSize - 1 bytes, never ending in
// part of a UTF-8 character.
std::string fitInputBoxText(const std::string& text);

}  // namespace win
