/*
 * Edits one line of text whose value lives behind the interface: each edit fetches the text,
 * changes a local copy and writes it back, while the box keeps byte positions for caret, selection
 * and scroll. Those positions can go stale when the value changes elsewhere, so drawing, clicks
 * and keys clamp them first. Keys flow from handleKey through applyEditKey to updateScroll, and
 * tickRepeat feeds held keys into the same applyEditKey. Scrolling does nothing until draw has
 * supplied a device. One box at a time repeats keys, tracked by a pointer shared through the
 * interface.
 */
#include "skin/widgets/SkinTextBox.h"

#include <algorithm>
#include <cmath>

#include "common/Format.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "platform/window/WindowSystem.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"

namespace {

constexpr const char* kCardMask = "****-****-****-";
// Must match the length of kCardMask: draw copies up to this many characters straight out of the
// literal.
constexpr size_t kCardMaskLength = 15;
// A card number is masked this long after the last typed key.
constexpr double kCardMaskDelayMs = 7000;
// Longer texts, or texts holding this many digits, are card numbers to hide (a number typed
// without separators is 16 digits: never shorter than 12).
constexpr size_t kCardLongText = 18;
constexpr int kCardDigits = 12;
// Held keys: the first repeat 250 ms after the key went down, then one every 150 ms.
constexpr double kRepeatStart = -100;
// repeatElapsed starts at -100 and has to climb past 150 before a repeat fires, which gives the
// longer first wait of 250 ms.
constexpr double kRepeatInterval = 150;
// The caret shows steadily for this long after a key, then blinks by the second.
constexpr double kCaretSteadyMs = 500;
constexpr double kRedrawIntervalMs = 100;

constexpr size_t kMostDrawnBytes = 8192;

constexpr uint32_t kSelectionColour = 0xFF4040;
constexpr uint32_t kOverflowColour = 0xF05F37;

// In UTF-8 the second and later bytes of a character lie in this range, so a character boundary is
// a byte for which this is false.
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Counts characters by skipping continuation bytes: "aé" is three bytes but gives 2. A range
// running past the end is cut off there.
size_t utf8Length(const std::string& text, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < text.size(); ++i)
        if (!isContinuation(static_cast<unsigned char>(text[i]))) ++n;
    return n;
}

// The first character boundary in (lo, hi] where holds turns true, for a test that is
// false at lo, true at hi and changes once between them: widths of a text's growing parts
// only grow, so a click or a scroll measures a few parts instead of every one.
template <class Test>
size_t firstBoundaryWhere(const std::string& text, size_t lo, size_t hi, Test holds) {
    const auto boundary = [&](size_t p) {
        return p >= text.size() || !isContinuation(static_cast<unsigned char>(text[p]));
    };
    for (;;) {
        // The midpoint is moved back to a boundary so that the test does not see half a character.
        size_t mid = lo + (hi - lo) / 2;
        while (mid > lo && !boundary(mid)) --mid;
        if (mid == lo) {
            // Backing up reached lo, so a boundary may still lie above the midpoint. With
            // boundaries at 0, 4 and 5, the midpoint 2 falls back to 0, then the forward search
            // from 3 finds 4.
            mid = lo + (hi - lo) / 2 + 1;
            while (mid < hi && !boundary(mid)) ++mid;
        }
        // No boundary is left strictly between the two, so hi is the answer. This is also what
        // ends the loop.
        if (mid >= hi) return hi;
        (holds(mid) ? hi : lo) = mid;
    }
}

bool repeatingKey(int key) {
    return key == SkinTextBox::kBackspace || key == SkinTextBox::kDelete ||
           key == SkinTextBox::kLeft || key == SkinTextBox::kRight;
}

}  // namespace

// Moves at least one byte, then over the rest of the character. At or beyond the end it returns
// the text's size, so callers detect the end by the position not changing.
size_t advanceUtf8Position(const std::string& text, size_t pos) {
    if (pos >= text.size()) return text.size();
    ++pos;
    while (pos < text.size() && isContinuation(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

// A position beyond the end is first pulled back to it, and 0 stays 0. Even a text made up of
// continuation bytes stops at 0.
size_t previousUtf8Position(const std::string& text, size_t pos) {
    pos = std::min(pos, text.size());
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && isContinuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

// Returns false and changes nothing if there is no character to remove. For "aé" with the caret at
// 3, two bytes go and the caret becomes 1.
bool deleteUtf8CharBefore(std::string& text, size_t& caret) {
    if (caret == 0 || caret > text.size()) return false;
    const size_t start = previousUtf8Position(text, caret);
    text.erase(start, caret - start);
    caret = start;
    return true;
}

// The caret needs no change, because the text after the removed character moves down to it.
bool deleteUtf8CharAt(std::string& text, size_t caret) {
    if (caret >= text.size()) return false;
    text.erase(caret, advanceUtf8Position(text, caret) - caret);
    return true;
}

// Dereferences object at once, so it must not be null. The value specifier decides here how the
// text will be shown: masked as a card number, as stars, or plainly.
SkinTextBox::SkinTextBox(SkinInterface* ui, SkinObject* object, int instance)
    : ui(ui), object(object), instance(instance) {
    object->markDirty(instance);
    if (object->font) font = std::make_unique<SkinFont>(*object->font);
    if (equalsNoCase(object->valueSpecifier, "CreditCardNumber"))
        mode = kCardNumber;
    else if (equalsNoCase(object->valueSpecifier, "password"))
        mode = kPassword;
    if (object->name.find("search") != std::string::npos) placeholder = "search...";
}

// Another box's startRepeat writes through the shared pointer, so it must not be left pointing at
// a destroyed box.
SkinTextBox::~SkinTextBox() {
    if (ui->repeatingTextBox == this) ui->repeatingTextBox = nullptr;
}

// --- plumbing ------------------------------------------------------------------------------------

int SkinTextBox::player() const { return object->player >= 0 ? object->player : instance; }

// Fetched anew on each call and returned as a copy: edits to it are lost unless writeBack follows.
std::string SkinTextBox::valueText() const {
    return ui->getValueText(object->value, object->valueSpecifier, player());
}

void SkinTextBox::writeBack(const std::string& text) {
    ui->setValueText(object->value, object->valueSpecifier, player(), text);
}

// Without a clock the time stands still at 0, so held keys do not repeat and the caret does not
// blink.
double SkinTextBox::now() const { return ui->clockMs ? ui->clockMs() : 0; }

bool SkinTextBox::focused() const {
    const SkinWindow* w = object->window;
    return w && w->focusObject[instance] == object;
}

// Stricter than focused(): the window must also be the skin's active one, in this instance. The
// caret and the placeholder depend on this, whereas redraw and key repeat ask only for focused().
bool SkinTextBox::hasFocusedWindow() const {
    if (!focused()) return false;
    const Skin* skin = ui->skin;
    return !skin || (skin->activeWindow == object->window && skin->activeInstance == instance);
}

// object->font is tested after the objectFont call, so a font set up by that call is picked up.
// The copy is made once and kept; the result is null while the object has no font.
SkinFont* SkinTextBox::measuringFont() {
    ui->objectFont(object);
    if (!font && object->font) font = std::make_unique<SkinFont>(*object->font);
    return font.get();
}

// Measures with whatever font is held now, so callers run measuringFont first.
int SkinTextBox::measure(const std::string& shown) const {
    int w = 0, h = 0;
    if (!shown.empty()) ui->primitives.measureText(shown, &w, &h, font.get());
    return w;
}

// Takes byte positions in the real text, but a password yields one star per character: bytes 0 to
// 4 of "aéb" give "***". Lengths of the result therefore can't be used as positions in the text. A
// reversed range gives an empty string.
std::string SkinTextBox::shownPart(const std::string& text, int from, int to) const {
    from = std::clamp(from, 0, int(text.size()));
    to = std::clamp(to, from, int(text.size()));
    if (mode == kPassword) return std::string(utf8Length(text, size_t(from), size_t(to)), '*');
    return text.substr(size_t(from), size_t(to - from));
}

// An outdated firstShown goes back to 0 rather than to the end, where the box would show nothing.
void SkinTextBox::clampPositions(const std::string& text) {
    const int n = int(text.size());
    caret = std::clamp(caret, 0, n);
    selStart = std::clamp(selStart, 0, n);
    selEnd = std::clamp(selEnd, 0, n);
    if (firstShown > n || firstShown < 0) firstShown = 0;
}

// Clearing reloadOnFocus makes this happen once per request. In card mode the text present now is
// remembered, so that draw can tell it from what is typed afterwards.
void SkinTextBox::takeFocus(const std::string& text) {
    caret = int(text.size());
    selStart = selEnd = 0;
    reloadOnFocus = false;
    if (mode == kCardNumber) focusText = text;
}

// --- scrolling and drawing -----------------------------------------------------------------------

void SkinTextBox::updateScroll() {
    if (!target) return;
    measuringFont();
    const std::string text = valueText();
    const int oldFirst = firstShown, oldCaret = caret;
    if (caret < 0) caret = 0;
    if (caret == 0) {
        // With the caret at the start there is nothing before it to fit, so no measuring is
        // needed.
        firstShown = 0;
    } else {
        caret = std::min(caret, int(text.size()));
        // The first place from which the text up to the caret fits the box, looked for
        // from the caret back, in steps that double.
        const float box = object->position->width;
        const auto fits = [&](size_t from) {
            return !(float(measure(shownPart(text, int(from), caret))) > box);
        };
        // With 10-pixel characters, a 100-pixel box and the caret at 100, the probes are 99, 97,
        // 93 and 85. The last is too wide, so the search between 85 and 93 settles on 90. At the
        // caret itself the part is empty and fits, which gives the search its valid starting
        // point.
        size_t fitting = size_t(caret);
        for (size_t chars = 1;; chars *= 2) {
            size_t probe = fitting;
            for (size_t k = 0; k < chars && probe > 0; ++k)
                probe = previousUtf8Position(text, probe);
            // The probe could not move, so the start of the text is reached and everything up to
            // the caret fits.
            if (probe == fitting) break;
            if (!fits(probe)) {
                fitting = firstBoundaryWhere(text, probe, fitting, fits);
                break;
            }
            fitting = probe;
        }
        firstShown = int(fitting);
    }
    if (firstShown != oldFirst || caret != oldCaret) dirty = true;
}

// Paints background, selection, caret and overflow bar in that order, with the text last so that
// it lies on top. The device is stored even when a negative drawType stops the drawing, and in
// that case dirty stays set.
void SkinTextBox::draw(gfx::Device& device) {
    target = &device;
    if (object->drawType < 0) return;
    SkinFont* objectFont = ui->objectFont(object);
    measuringFont();
    const std::string text = valueText();
    clampPositions(text);
    const double t = now();
    const SkinRect& r = *object->position;
    const int left = truncateToInt(r.x), top = truncateToInt(r.y);
    const int boxWidth = truncateToInt(r.width), boxHeight = truncateToInt(r.height);

    std::string shown = shownPart(text, firstShown, int(text.size()));
    if (mode == kCardNumber) {
        const int digits = int(std::count_if(text.begin(), text.end(),
                                             [](char c) { return c >= '0' && c <= '9'; }));
        if (t - lastEditTime > kCardMaskDelayMs &&
            (text.size() > kCardLongText || digits >= kCardDigits)) {
            // Some time after typing, only the last four bytes stay readable: "1234567890123456"
            // becomes "****-****-****-3456".
            shown = kCardMask + text.substr(text.size() >= 4 ? text.size() - 4 : 0);
        } else if (startsWith(focusText, shown) || startsWith(shown, focusText)) {
            // Covers what was there when the focus came and leaves later typing readable: with
            // "1234" remembered, "12345" shows as "****5". The replacement has the same length, so
            // byte positions still match.
            const size_t n = std::min({kCardMaskLength, focusText.size(), shown.size()});
            shown.replace(0, n, std::string(kCardMask, n));
        }
    }

    // No box shows this many bytes: measuring and drawing a whole long text took seconds
    // a frame. The overflow bar takes the rest as as wide as what is kept.
    const size_t shownBytes = shown.size();
    if (shown.size() > kMostDrawnBytes) {
        if (!toldOfLongText)
            logToSink("Text box " + object->name.substr(0, 200) + ": " +
                      std::to_string(shown.size()) + " bytes of text, the first " +
                      std::to_string(kMostDrawnBytes) + " drawn");
        toldOfLongText = true;
        // Backs up to a boundary so that the cut does not split a character.
        size_t end = kMostDrawnBytes;
        while (end > 0 && isContinuation(static_cast<unsigned char>(shown[end]))) --end;
        shown.resize(end);
    }

    const uint32_t background = object->colorSet[1] ? object->colors[1] : 0xFFFFFF;
    const uint32_t textColour = object->colorSet[0] ? object->colors[0] : 0x000000;
    SkinPrimitives& p = ui->primitives;
    p.fillRect(device, left, top, truncateToInt(r.x2), truncateToInt(r.y2), background);
    int lineHeight = 0, unused = 0;
    // Measured on a fixed letter, so an empty text still has a line height for the caret.
    p.measureText("T", &unused, &lineHeight, font.get());
    // Where a byte position of the text stands in the shown text, in pixels.
    auto xOf = [&](int pos) {
        // The offset is taken through shownPart so that it counts stars in a password: byte 3 of
        // "aéb" is star 2. Positions scrolled off to the left give 0, and those beyond the cut
        // give the end of what is kept.
        const int offset = int(shownPart(text, firstShown, std::max(pos, firstShown)).size());
        return measure(shown.substr(0, std::min(size_t(offset), shown.size())));
    };

    if (selStart != selEnd) {
        // A selection may run backwards, so its ends are sorted first. The limit keeps a selection
        // that continues past the visible text inside the box.
        const int a = std::min(xOf(std::min(selStart, selEnd)), boxWidth - 2);
        const int b = std::min(xOf(std::max(selStart, selEnd)), boxWidth - 2);
        p.fillRect(device, left + a, top + 1, left + b, top + lineHeight - 1,
                   blendColors(kSelectionColour, background, 0.5f));
    }

    const bool hasFocus = hasFocusedWindow();
    // When no key is held or recent, the caret shows in the first half of each second: at 12300 ms
    // it is visible, at 12700 ms it is not.
    if (hasFocus && (heldKey != -1 || t - lastKeyTime < kCaretSteadyMs ||
                     std::fmod(t, 1000.0) < kCaretSteadyMs)) {
        if (reloadOnFocus) takeFocus(text);
        const int x = std::min(caret > 0 ? xOf(caret) : 0, boxWidth - 2);
        int height = lineHeight < 1 ? boxHeight - 1 : lineHeight;
        height = std::min(height, boxHeight);
        const int dt = object->drawType;
        // These draw types put the caret at half the box plus half the text's width: with left 0,
        // a box of 200 and x 60 it stands at 130, where a centred text of 60 pixels ends.
        const int cx = dt == 1 || dt == 2 || dt == 7
                           ? truncateToInt(left + boxWidth * 0.5 + x * 0.5)
                           : left + x;
        p.fillRect(device, cx, top + 1, cx + 1, top + height - 1, textColour);
    }

    uint32_t colour = textColour;
    if (text.empty() && !hasFocus && !placeholder.empty()) {
        shown = placeholder;
        colour = blendColors(background, textColour, 0.5f);
    } else {
        const double keptWidth = measure(shown);
        // Scales the measured width up by bytes: if half of the bytes were kept and measure 40000
        // pixels, the whole counts as 80000.
        const double textWidth =
            shown.empty() ? 0 : keptWidth * double(shownBytes) / double(shown.size());
        if (!shown.empty() && (textWidth > boxWidth || firstShown > 0)) {
            // l is the share of the bytes scrolled off to the left and j the share in view. With
            // firstShown 100, 300 bytes from there on, 300 pixels of text and a box of 100, l is
            // 0.25 and j is 0.75 / 3 = 0.25, so the bar runs from a quarter to half of the box.
            const double l = double(firstShown) / double(firstShown + double(shownBytes));
            double j = (1 - l) * boxWidth / std::max(textWidth, 1.0);
            // If the remaining text is narrower than the box, j would push the bar beyond the
            // right edge.
            if (l + j > 0.999) j = 0.999 - l;
            p.fillRect(device, truncateToInt(left + boxWidth * l), truncateToInt(r.y2) - 1,
                       truncateToInt(left + boxWidth * (l + j)), truncateToInt(r.y2),
                       blendColors(background, kOverflowColour, 0.7f));
        }
        colour = ui->textColour(object, ui->deckOf(object, instance), instance, textColour);
    }
    ui->drawObjectText(device, shown, object, instance, colour, objectFont);
    dirty = false;
}

// While focused, the box marks itself dirty about ten times a second, since the blinking caret has
// to be redrawn without any input. The timer is kept in the object's state for this instance.
bool SkinTextBox::needsRedraw() {
    if (focused()) {
        SkinObjectState& s = *object->states[size_t(instance)];
        const double t = now();
        if (t - s.lastScrollTime > kRedrawIntervalMs) {
            dirty = true;
            s.lastScrollTime = t;
        }
    }
    return dirty;
}

// Selects the whole text, so the next typed or pasted text replaces it.
void SkinTextBox::refreshText() {
    const std::string text = valueText();
    selStart = 0;
    selEnd = int(text.size());
    dirty = true;
}

// --- pointer ---------------------------------------------------------------------------------------

void SkinTextBox::handleMouseMove(float, float, int) {
    if (ui->setCursor) ui->setCursor(static_cast<int>(win::SystemCursor::IBeam));
}

// Places the caret at the character edge nearest to x, then sets the selection by the kind of
// press. The vertical position plays no part, as there is a single line.
void SkinTextBox::handleMouseButton(float x, float, int kind, int modifiers, bool held) {
    measuringFont();
    const std::string text = valueText();
    clampPositions(text);
    if (reloadOnFocus) takeFocus(text);
    // Kept because an extending click needs the old caret as its anchor. It is read after
    // takeFocus, which may have moved the caret to the end.
    const int previous = caret;
    const float px = std::max(x, object->position->x) - object->position->x;
    // The first character boundary whose right edge reaches the pointer, or the one
    // before it, whichever is nearer.
    // Looked for in steps that double, then halved back.
    const auto widthTo = [&](size_t to) { return measure(shownPart(text, firstShown, int(to))); };
    const auto reaches = [&](size_t to) { return float(widthTo(to)) >= px; };
    caret = int(text.size());
    size_t within = size_t(firstShown);
    for (size_t chars = 1;; chars *= 2) {
        size_t probe = within;
        for (size_t k = 0; k < chars && probe < text.size(); ++k)
            probe = advanceUtf8Position(text, probe);
        if (probe == within) break;  // the pointer is past the text's end
        if (reaches(probe)) {
            const size_t next = firstBoundaryWhere(text, within, probe, reaches);
            const size_t pos = std::max(previousUtf8Position(text, next), size_t(firstShown));
            const int before = pos == size_t(firstShown) ? 0 : widthTo(pos);
            const int w = widthTo(next);
            // With 10-pixel characters, a pointer at 23 is 3 from the left edge and 7 from the
            // right, so the caret goes before the character; at 27 it goes after.
            caret = px - float(before) <= float(w) - px ? int(pos) : int(next);
            break;
        }
        within = probe;
    }
    if (kind == 4) {
        selStart = 0;
        selEnd = int(text.size());
    } else if (modifiers & 1) {
        // The first extending click anchors at the old caret; later ones keep that anchor and move
        // only the other end.
        if (selStart == selEnd) selStart = previous;
        selEnd = caret;
    } else if (held) {
        // A drag: the selection runs from where the button went down to the pointer.
        selEnd = caret;
    } else {
        // An empty selection at the pointer also serves as the anchor for a drag that follows.
        selStart = selEnd = caret;
    }
    dirty = true;
    if (ui->setCursor) ui->setCursor(static_cast<int>(win::SystemCursor::IBeam));
}

// --- keys ------------------------------------------------------------------------------------------

void SkinTextBox::removeSelection(std::string& text) {
    const int a = std::min(selStart, selEnd), b = std::max(selStart, selEnd);
    text.erase(size_t(a), size_t(b - a));
    selStart = selEnd = 0;
    caret = a;
}

// Serves both the first press and the repeats. It edits the caller's copy in place, so several
// repeats in one tick build on each other without fetching the value again.
void SkinTextBox::applyEditKey(int key, std::string& text) {
    clampPositions(text);
    const bool selection = selStart != selEnd;
    switch (key) {
        case kBackspace:
        case kDelete: {
            bool removed = false;
            if (selection) {
                removeSelection(text);
                removed = true;
            } else if (key == kBackspace) {
                size_t c = size_t(caret);
                removed = caret >= 1 && deleteUtf8CharBefore(text, c);
                caret = int(c);
            } else {
                removed = deleteUtf8CharAt(text, size_t(caret));
            }
            // A Backspace at the start or a Delete at the end removes nothing and so causes no
            // write.
            if (removed) writeBack(text);
            break;
        }
        case kLeft:
        case kRight: {
            // The anchor has to be taken before the caret moves.
            if (shiftHeld && !selection) selStart = caret;
            size_t c = size_t(caret);
            const size_t n = text.size();
            if (key == kLeft) {
                c = previousUtf8Position(text, c);
                // Goes back to the space before the word, then one forward to the word's start: in
                // "one two" from 7 to 3, then 4. If the first step lands on a space, the caret
                // stays there.
                if (ctrlHeld && c > 0 && c < n && text[c] != ' ') {
                    while (c > 0 && text[c] != ' ') c = previousUtf8Position(text, c);
                    if (text[c] == ' ') c = advanceUtf8Position(text, c);
                }
            } else {
                c = advanceUtf8Position(text, c);
                // Stops at the space after a word: in "one two" from 0 to 3, and from there to the
                // end at 7.
                if (ctrlHeld && c < n && text[c] != ' ')
                    while (c < n && text[c] != ' ') c = advanceUtf8Position(text, c);
            }
            caret = int(c);
            if (shiftHeld)
                selEnd = caret;
            else
                selStart = selEnd = 0;
            break;
        }
        default:
            return;
    }
    // Comes after writeBack because updateScroll fetches the value itself and would otherwise
    // measure the old text.
    updateScroll();
    dirty = true;
}

// Returns true when the box has used the key. Key releases, Enter, unknown Ctrl combinations and
// keys without text give false.
bool SkinTextBox::handleKey(int key, const std::string& typedText, bool released) {
    if (key == kShift) shiftHeld = !released;
    if (key == kCtrl) ctrlHeld = !released;
    if (released) {
        // Any release ends the hold, even that of a modifier; tickRepeat then stops at its next
        // call.
        heldKey = -1;
        dirty = true;
        return false;
    }
    heldKey = key;
    lastKeyTime = now();
    std::string text = valueText();
    clampPositions(text);
    const int n = int(text.size());
    const bool validSelection = selStart != selEnd;
    switch (key) {
        case kBackspace:
        case kDelete:
        case kLeft:
        case kRight:
            applyEditKey(key, text);
            startRepeat();
            return true;
        case kTab:
            moveFocus();
            return true;
        case kEnter:
            return false;
        case kEnd:
        case kHome: {
            const int to = key == kEnd ? n : 0;
            if (shiftHeld) {
                if (!validSelection) selStart = caret;
                selEnd = to;
            } else {
                selStart = selEnd = 0;
            }
            caret = to;
            updateScroll();
            dirty = true;
            return true;
        }
        default:
            break;
    }
    // Handled before typed text, so text that comes with a Ctrl combination is not inserted.
    if (ctrlHeld) {
        const int a = std::min(selStart, selEnd), b = std::max(selStart, selEnd);
        switch (key) {
            case kA:
                selStart = 0;
                selEnd = caret = n;
                break;
            case kC:
            case kX:
                // With nothing selected or no clipboard the key does nothing, yet still counts as
                // used.
                if (!validSelection || !ui->setClipboardText) break;
                ui->setClipboardText(text.substr(size_t(a), size_t(b - a)));
                if (key == kX) {
                    removeSelection(text);
                    writeBack(text);
                    updateScroll();
                }
                break;
            case kV: {
                const std::string clip = ui->getClipboardText ? ui->getClipboardText() : "";
                if (clip.empty()) break;
                if (validSelection) {
                    text.replace(size_t(a), size_t(b - a), clip);
                    // Text pasted over a selection stays selected: three bytes pasted at 2 select
                    // 2 to 5. The plain insertion below only moves the caret behind the new text.
                    selStart = a;
                    selEnd = caret = a + int(clip.size());
                } else {
                    text.insert(size_t(caret), clip);
                    caret += int(clip.size());
                }
                writeBack(text);
                updateScroll();
                break;
            }
            default:
                return false;
        }
        dirty = true;
        return true;
    }
    if (typedText.empty()) return false;
    // Also moves the caret to the selection's start, which is where the typed text then goes in.
    if (validSelection) removeSelection(text);
    text.insert(size_t(caret), typedText);
    caret += int(typedText.size());
    writeBack(text);
    updateScroll();
    // Restarts the wait before a card number is masked down to its last four bytes.
    lastEditTime = now();
    typed = typedText;
    dirty = true;
    return true;
}

void SkinTextBox::moveFocus() {
    SkinWindow* w = object->window;
    const bool backwards = shiftHeld;
    // Cleared because the key's release may go to the box that gets the focus, which would leave
    // this one believing Shift is still down.
    shiftHeld = false;
    if (!w) return;
    std::vector<SkinObject*> order;
    // The order follows the tab groups and, within each, the objects of the tab current for this
    // instance. Objects on other tabs can't be reached.
    for (const auto& group : w->tabGroups)
        for (const auto& o : group->getCurrentTab(instance)->objects) order.push_back(o.get());
    const auto self = std::find(order.begin(), order.end(), object);
    if (self == order.end()) return;
    auto takes = [](const SkinObject* o) {
        return o->type == kObjectTextBox || o->type == kObjectPlaylist;
    };
    SkinObject* next = nullptr;
    if (backwards) {
        // A reverse iterator made from self refers to the element before it, so the search starts
        // at the neighbour. Neither direction wraps around: at the last candidate the focus stays.
        for (auto it = std::make_reverse_iterator(self); it != order.rend() && !next; ++it)
            if (takes(*it)) next = *it;
    } else {
        for (auto it = self + 1; it != order.end() && !next; ++it)
            if (takes(*it)) next = *it;
    }
    if (!next) return;
    w->focusObject[instance] = next;
    object->markDirty(instance);
    next->markDirty(instance);
}

// --- held keys -------------------------------------------------------------------------------------

void SkinTextBox::startRepeat() {
    // Further key-downs while repeating leave the elapsed time alone; resetting it would put off
    // the next repeat each time.
    if (ui->repeatingTextBox == this && repeating) return;
    // One box repeats at a time: a box that takes over stops the one before, which may
    // never see its key go up.
    if (ui->repeatingTextBox) ui->repeatingTextBox->repeating = false;
    ui->repeatingTextBox = this;
    repeating = true;
    repeatElapsed = kRepeatStart;
    lastRepeatTick = now();
}

void SkinTextBox::tickRepeat() {
    if (!repeating) return;
    const double t = now();
    // Adds the real time since the last tick, so the repeat rate does not depend on how often this
    // is called.
    repeatElapsed += t - lastRepeatTick;
    lastRepeatTick = t;
    // A box that lost the focus gets no key-up: it stops rather than edit on.
    if (!repeatingKey(heldKey) || !focused()) {
        repeatElapsed = 0;
        repeating = false;
        if (ui->repeatingTextBox == this) ui->repeatingTextBox = nullptr;
        return;
    }
    std::string text = valueText();
    // Catches up after a slow tick: 320 ms elapsed gives two edits and leaves 20 for the next
    // tick.
    while (repeatElapsed > kRepeatInterval) {
        applyEditKey(heldKey, text);
        repeatElapsed -= kRepeatInterval;
    }
}
