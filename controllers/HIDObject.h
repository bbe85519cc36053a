#pragma once
// One mapping element of a controller definition: the skin value and action a
// controller message drives (input), or the skin state a message shows on the
// controller (output), with its player rule, timing options and four pattern sets.
#include <cstdint>
#include <string>
#include <vector>

#include "controllers/BytePattern.h"

class SkinInterface;

namespace corvane {

class HIDDevice;
class HIDDisplay;
class HIDCharacter;

constexpr int kPatternSets = 4;
constexpr int kControllerDecks = 4;

// The four patterns of a set, in this order.
enum PatternKind { kPatternUp = 0, kPatternDown = 1, kPatternValueBytes = 2, kPatternLowBytes = 3 };

// The object types of an element that input matching and output treat apart: the skin's
// text, button, slider, knob and special types, and those only controllers have.
enum ElementType : int32_t {
    kElementText = 1,
    kElementButton = 2,
    kElementSlider = 3,
    kElementSliderRelative = 4,
    kElementJogwheel = 5,
    kElementKnob = 6,
    kElementRotary = 7,
    kElementSlider2 = 16,
    kElementJogwheel2 = 17,
    kElementSwitch = 18,
    kElementSpecial = 19,
};

enum PlayerKind { kPlayerNumber = 0, kPlayerVariable = 1, kPlayerActive = 2 };
enum ElementCondition { kConditionNone = 0, kConditionHoldLonger = 1, kConditionHoldShorter = 2 };
enum ElementAction { kElementActionNone = 0, kElementActionOnKeyUp = 1, kElementActionOnCondition = 2 };

class HIDObject {
public:
    // From the content of an input, output or input_output element.
    HIDObject(HIDDevice* device, SkinInterface* skinInterface, const std::string& text,
              bool inputOutput, bool output);
    HIDObject(const HIDObject&) = delete;
    HIDObject& operator=(const HIDObject&) = delete;

    // The element's text as the definition writer puts it between its tags.
    std::string write() const;

    HIDDevice* device;
    SkinInterface* skinInterface;
    int32_t objectType = 0;
    int32_t valueId = 0;
    std::string specifier;

    int playerKind = kPlayerNumber;
    int player = 0;
    bool playerGiven = false;
    std::string playerVariable;
    int maxPlayer = 3;
    int playerOffset = 0;

    bool invert = false;
    double scale = 0;
    int mode = 0;
    int condition = kConditionNone;
    double conditionValue = 0;  // ms
    int action = kElementActionNone;
    bool switchOutput = false;
    double flashLength = 0, flashOffset = 0, flashRatio = 0;

    HIDDisplay* display = nullptr;
    HIDCharacter* character = nullptr;     // set by an "X" placeholder
    HIDObject* highByteTarget = nullptr;   // also receives this element's high bytes
    HIDObject* twin = nullptr;             // the other direction of an input_output element

    bool isInputOutput;
    bool isOutput;
    bool is14Bit = false;  // a pattern holds "VL" or "VM"

    BytePattern patterns[kPatternSets][4];

    // Per deck run state.
    double lastValue[kControllerDecks] = {-1.0, -1.0, -1.0, -1.0};
    int lastOutputState[kControllerDecks] = {-1, -1, -1, -1};
    int highByte[kControllerDecks] = {};
    int lowByte[kControllerDecks] = {};
    bool held[kControllerDecks] = {};
    double pressTime[kControllerDecks] = {};
    bool armed[kControllerDecks] = {};
    std::vector<int> ledStates[kControllerDecks];  // the jog ring's 60 LEDs per deck
    int previousCount[kControllerDecks] = {-1, -1, -1, -1};  // "VI" counters
    // The device's message serial a value or low pattern of a set last took without a
    // channel: a tab current for several decks meets the same message once per deck.
    uint64_t takenSerial[kPatternSets][2] = {};

    // --- input matching (UI thread) ----------------------------------------------------
    // True when a value or low pattern took the message. deckIndex is the matching pass,
    // tabDeck the deck whose current tab holds the element.
    bool matchInput(const std::vector<int>& message, int deckIndex, int tabDeck, double timeMs);
    // What the release of a press of that set does on that deck (the channel index is
    // the one the press came on).
    void takeRelease(int set, int deck, int channelIndex);
    // Tab selection and the deck map: a tab change does not let go of these, their own
    // release does.
    bool switchesTabs() const;
    // The message matches the release pattern of that set in that pass.
    bool releasedBy(const std::vector<int>& message, int set, int pass) const;
    // The deck the element's player rule names; -1 when it names none of the map.
    int resolveDeck(bool raw) const;
    bool conditionHolds(int deck) const;
    bool isArmed() const;
    // Runs armed presses whose condition now holds; drops those whose button went up.
    void checkPending();
    // "x-y": swaps decks x and y in the device's map, or restores both.
    void swapDeckMap(const std::string& specifier, int channelIndex);

    // --- output (UI thread, the device's periodic step) ----------------------------------
    // Brings the controller's LED, ring, jog ring or display of deck index j (0 to 3) in
    // step with the skin; sends only what changed since the last send.
    void updateOutput(int j);
    // The first down or up pattern with channel value 0 (connect, disconnect, clock).
    bool sendPressBytes();
    bool sendReleaseBytes();
    // LED ring states per pattern set, one per character mapping entry (-1 unknown).
    std::vector<int> ringStates[kPatternSets];

private:
    void applyValue(const BytePattern& pattern, const std::vector<int>& message, int deck,
                    double timeMs, bool hid);
    void applyLow(const BytePattern& pattern, const std::vector<int>& message, int deck,
                  double timeMs);
    // Hands v to the skin as the object type wants it; the value to keep as the last.
    double actOnValue(double v, int deck, double timeMs, bool lowMessage);
};

}  // namespace corvane
