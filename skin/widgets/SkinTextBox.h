#pragma once
// The single-line text entry of textbox objects (search fields, the input box, tag and
// name fields, the card-number field). It keeps no text of its own: it shows the object's
// value text and writes every edit back through the interface, so the application owns
// the text. Caret, selection and scroll are byte positions in that text, always on UTF-8
// character boundaries.
//
// UI thread only. Held keys repeat from the interface's tick (tickRepeat), 250 ms after
// the key went down and then every 150 ms; one box repeats at a time.
#include <cstdint>
#include <memory>
#include <string>

namespace gfx {
class Device;
}
class SkinFont;
class SkinInterface;
class SkinObject;

// Byte positions in UTF-8 text.
// The position after the character at pos (continuation bytes skipped), at most the length.
size_t advanceUtf8Position(const std::string& text, size_t pos);
// The first byte of the character before pos (0 at the start).
size_t previousUtf8Position(const std::string& text, size_t pos);
// Removes the whole character ending at caret; caret moves to its first byte.
bool deleteUtf8CharBefore(std::string& text, size_t& caret);
// Removes the character starting at caret.
bool deleteUtf8CharAt(std::string& text, size_t caret);

class SkinTextBox {
public:
    // Key codes the box handles.
    enum Key : int {
        kBackspace = 8, kTab = 9, kEnter = 13, kShift = 16, kCtrl = 17, kEnd = 35, kHome = 36,
        kLeft = 37, kRight = 39, kDelete = 46, kA = 65, kC = 67, kV = 86, kX = 88,
    };
    enum Mode : int { kPlain = 0, kPassword = 1, kCardNumber = 2 };

    SkinTextBox(SkinInterface* ui, SkinObject* object, int instance);
    virtual ~SkinTextBox();
    SkinTextBox(const SkinTextBox&) = delete;
    SkinTextBox& operator=(const SkinTextBox&) = delete;

    // Shows the I-beam cursor.
    virtual void handleMouseMove(float x, float y, int buttons);
    // kind: 1 left, 2 right, 3 middle, 4 double click; modifiers bit 0 Shift; held: the
    // button is held while the pointer moves (the selection follows).
    virtual void handleMouseButton(float x, float y, int kind, int modifiers, bool held);
    // A virtual key going down or up, or key 0 with typed text; true when handled.
    virtual bool handleKey(int key, const std::string& text, bool released);

    void draw(gfx::Device& target);
    // While the box has the focus it asks to be drawn every 100 ms, which blinks the caret.
    bool needsRedraw();
    // Reads the value text and selects all of it (a search box given the focus).
    void refreshText();
    // Keeps the caret inside the box.
    void updateScroll();
    // Once per UI tick: repeats the held Backspace, Delete, Left or Right.
    void tickRepeat();

    // --- state, open to the drawing and to tests ------------------------------------------
    SkinInterface* ui;
    SkinObject* object;
    int instance;
    gfx::Device* target = nullptr;  // the surface of the last drawing
    int selStart = 0, selEnd = 0;   // equal: no selection
    int caret = 0;
    int firstShown = 0;  // the text is shown from this byte on
    bool reloadOnFocus = true;
    double lastEditTime = 0;
    std::string focusText;  // card-number mode: the text when the box took the focus
    int heldKey = -1;
    double lastKeyTime = 0;
    std::string typed;
    double repeatElapsed = 0;
    bool repeating = false;
    double lastRepeatTick = 0;
    bool dirty = true;
    bool ctrlHeld = false, shiftHeld = false;
    std::unique_ptr<SkinFont> font;
    int mode = kPlain;
    std::string placeholder;
    bool toldOfLongText = false;  // the log heard once that only a part of it is drawn

private:
    int player() const;
    std::string valueText() const;
    void writeBack(const std::string& text);
    double now() const;
    bool focused() const;
    bool hasFocusedWindow() const;
    SkinFont* measuringFont();
    int measure(const std::string& shown) const;
    // What the box shows of the bytes [from, to) of the text: stars in password mode.
    std::string shownPart(const std::string& text, int from, int to) const;
    void clampPositions(const std::string& text);
    // One press of Backspace, Delete, Left or Right (also each repeat).
    void applyEditKey(int key, std::string& text);
    void removeSelection(std::string& text);
    void moveFocus();
    void startRepeat();
    void takeFocus(const std::string& text);
};
