// Controller output: LEDs (lit, flashing, "switch" mode), value messages of sliders and
// knobs in 7 or 14 bits, LED rings through a character mapping, the 60-LED jog ring,
// texts to character displays and special elements. Runs on the UI thread inside the
// device's periodic step; every output compares with its last sent state first, so a
// steady controller costs one skin query per element and deck.
#include <algorithm>
#include <cmath>

#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "skin/interface/SkinInterface.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane {

namespace {

constexpr int32_t kValueTabSelect = skinvalues::kTabSelect;
constexpr int32_t kValueTabSelectTemporary = skinvalues::kTabSelectTemporary;
constexpr int kJogLeds = 60;
constexpr double kJogTurnMs = 1800.0;  // one turn at 33 1/3 rpm

bool isChannelPlaceholder(int32_t v) {
    return v <= kPatternChannelBase && v >= kPatternChannelBase - 15;
}
// A message that starts with a channel status can serve every deck from pattern set 0, because the
// channel alone tells the decks apart.
bool beginsWithChannel(const BytePattern& p) { return !p.empty() && isChannelPlaceholder(p[0]); }

}  // namespace

// Both use channel 0 and the first pattern set, and leave lastOutputState untouched, so
// updateOutput does not learn of these messages.
bool HIDObject::sendPressBytes() { return BytePattern::send(patterns[0][kPatternDown], device, 0); }
bool HIDObject::sendReleaseBytes() { return BytePattern::send(patterns[0][kPatternUp], device, 0); }

// Brings the element's output for deck slot j up to date. First it settles which slot to read
// (from), which pattern set to use (set) and which channel to address (channelBase); then it
// handles the one slot chosen, according to the element type.
void HIDObject::updateOutput(int j) {
    if (!device || !skinInterface || j < 0 || j >= kControllerDecks) return;
    // An element without a resolvable deck falls back to slot 0.
    const int lo = std::max(0, resolveDeck(true));
    int from = lo, to = lo + 1, set = 0, channelBase = lo;
    const bool displayByChannel =
        display && (j < display->playerCount ||
                    (!display->segments.empty() && beginsWithChannel(display->segments[0].bytes)));
    if (beginsWithChannel(patterns[0][kPatternDown]) ||
        beginsWithChannel(patterns[0][kPatternValueBytes]) || displayByChannel) {
        channelBase = j;
        // An element with a given player keeps reading that player's slot, and only the channel
        // follows j.
        if (!playerGiven) from = j, to = j + 1;
    } else if (j != 0) {
        // Slots after the first need patterns of their own here; without them the element's output
        // was already handled with j = 0.
        if (patterns[j][kPatternDown].empty() && patterns[j][kPatternValueBytes].empty()) return;
        channelBase = j;
        if (!playerGiven) set = j, from = j, to = j + 1;
    }
    // The range holds one slot, and this empties it if the resolved deck lies past the last, so
    // the arrays indexed by k stay within bounds.
    to = std::min(to, kControllerDecks);
    SkinInterface& skin = *skinInterface;
    const BytePattern& down = patterns[set][kPatternDown];
    const BytePattern& up = patterns[set][kPatternUp];
    const BytePattern& valuePattern = patterns[set][kPatternValueBytes];
    const BytePattern& lowPattern = patterns[j][kPatternLowBytes];
    const bool fine = !lowPattern.empty() || is14Bit;

    for (int k = from; k < to; ++k) {
        const int deck = device->deckMap[k];
        // The two channels differ only for an element with a given player: with player slot 1 and
        // j = 2, fixedChannel comes from 2 and ownChannel from 1, each less playerOffset.
        const int fixedChannel = channelBase - playerOffset;
        const int ownChannel = k - playerOffset;
        switch (objectType) {
            case kElementButton:
            case kElementSwitch: {
                bool lit = skin.getLedState(valueId, specifier, deck);
                if (!lit && valueId == kValueTabSelect)
                    lit = device->isTabSelected(specifier, deck, false);
                else if (!lit && valueId == kValueTabSelectTemporary)
                    lit = device->isTabSelected(specifier, deck, true);
                // Flashing applies while the value itself is off. With a length of 1000 and a
                // ratio of 0.5, t = 2300 leaves 300 and is lit, and t = 2700 leaves 700 and is
                // dark. Using floor keeps the remainder positive even when the offset makes t
                // negative.
                if (!lit && flashLength > 0) {
                    const double t = device->nowMs() + flashOffset;
                    lit = t - std::floor(t / flashLength) * flashLength < flashRatio * flashLength;
                }
                int& state = lastOutputState[k];
                if (switchOutput) {
                    // A toggling LED: the same message turns it on and off.
                    if (lit && state != 1) {
                        BytePattern::send(down, device, fixedChannel);
                        // Only state 1 counts as on in this mode. An unknown state sends nothing
                        // while the LED should be dark, since a toggle message would light it.
                        state = 1;
                    } else if (!lit && state == 1) {
                        BytePattern::send(down, device, fixedChannel);
                        state = 0;
                    }
                } else if (lit && state != 1) {
                    // The state is recorded only when the send succeeds, so a message refused by a
                    // closed output is tried again on the next update. An unknown state differs
                    // from both 0 and 1 and therefore forces the first message.
                    if (BytePattern::send(down, device, fixedChannel)) state = 1;
                } else if (!lit && state != 0) {
                    if (BytePattern::send(up, device, fixedChannel)) state = 0;
                }
                break;
            }
            case kElementSlider:
            case kElementKnob: {
                double v = skin.getValuePercent(valueId, specifier, deck);
                if (invert) v = 1 - v;
                if (!valuePattern.empty()) {
                    int high = int(v * 127 + 0.5), low = 0;
                    if (fine) {
                        // The fine form splits the value into a coarse step and its remainder: 0.3
                        // * 128 = 38.4 gives high 38, and 0.4 * 127 + 0.5 gives low 51.
                        high = int(v * 128);
                        low = int((v * 128 - high) * 127 + 0.5);
                    }
                    if (high + low == lastOutputState[k]) break;
                    lastOutputState[k] = high + low;
                    const double factor = scale == 0 ? 1 : scale;
                    // The base for splitting absolute values: MIDI data bytes carry 7 bits, HID
                    // bytes 8.
                    const double range = device->type == kControllerHid ? 256.0 : 128.0;
                    BytePattern message;
                    for (int32_t e : valuePattern.values) {
                        if (e == kPatternValue || e == kPatternHigh) {
                            e = high;
                        } else if (e == kPatternLow) {
                            e = low;
                        } else if (e == kPatternSignedLow) {
                            // Wraps a negative value into 16 bits and splits it into bytes: 1000
                            // gives high 3 and low 232, and -2 gives 255 and 254. This replaces
                            // high and low for the elements that follow and for the low message,
                            // so the order of the elements in the pattern matters.
                            double x = skin.getValue(valueId, specifier, deck) * factor;
                            if (x < 0) x += 65536;
                            x = x / 65536 * 256;
                            high = int(x);
                            low = int((x - high) * 256 + 0.5);
                            e = low;
                        } else if (e == kPatternCharacter) {
                            int byte = 0;
                            if (character)
                                for (const HIDCharacter::Entry& entry : character->entries) {
                                    if (v * 100 < parseDouble(entry.text) - 0.01) break;
                                    byte = entry.value;
                                }
                            e = byte;
                        } else if (e == kPatternAbsolute) {
                            const double raw = skin.getValue(valueId, specifier, deck) * factor;
                            double x = raw;
                            // A negative value wraps by the full span, one byte's range or two
                            // bytes' when fine, so with range 128 a fine -1 becomes 16383, which
                            // is high 127 and low 127. A positive 300 gives high 2 and low 44.
                            if (x < 0) x += fine ? range * range : range;
                            const double y = x / (range * range);
                            high = int(range * y);
                            low = int((range * y - high) * range + 0.5);
                            // With a separate low message this one carries the high half;
                            // otherwise it carries the whole number.
                            e = !lowPattern.empty() ? high : int(raw);
                        }
                        message.values.push_back(e);
                    }
                    if (device->type == kControllerOsc) {
                        BytePattern osc;
                        // For OSC the pattern is the address, so the value is appended as text and
                        // parsed again, and sendOsc later splits it at "==". The message assembled
                        // above is not used for this device type.
                        BytePattern::parse(BytePattern::toText(valuePattern, this) + "==" +
                                               doubleToTextFixed(4, v),
                                           osc, this, false);
                        BytePattern::send(osc, device, ownChannel);
                    } else {
                        BytePattern::send(message, device, ownChannel);
                    }
                    // The low half follows as a second message and uses the low value left by the
                    // loop above, so it must come after it.
                    if (!lowPattern.empty()) {
                        BytePattern lowMessage;
                        for (int32_t e : lowPattern.values)
                            lowMessage.values.push_back(
                                e == kPatternLow || e == kPatternAbsolute ? low : e);
                        BytePattern::send(lowMessage, device, ownChannel);
                    }
                    break;
                }
                // An LED ring: each mapping entry is a threshold in percent and its LED byte.
                if (down.empty() || up.empty() || !character) break;
                const int step = int(v * 127 + 0.5);
                // The ring is redrawn only when the value moves by a step of 1/127; within a
                // redraw, ring then holds back the LEDs that did not change.
                if (step == lastOutputState[k]) break;
                lastOutputState[k] = step;
                const auto& entries = character->entries;
                std::vector<int>& ring = ringStates[set];
                // The value -1 means never sent. A new size, as after a change of mapping, drops
                // what was known and makes every LED go out once.
                if (ring.size() != entries.size()) ring.assign(entries.size(), -1);
                const double percent = v * 100;
                for (size_t i = 0; i < entries.size(); ++i) {
                    const double t = parseDouble(entries[i].text);
                    bool lit = false;
                    if (std::fabs(scale) < 0.1) {
                        lit = percent >= t - 0.01;  // a bar from the left
                    } else if (std::fabs(scale - 1) < 0.1) {  // a bar from the centre
                        // The thresholds run once round the ring from the centre. At v = 0.75
                        // those up to 25 are lit, and at v = 0.25 those above 75, which approach
                        // the centre from the other side. Entry 0 is the centre and stays lit,
                        // alone at 0.5.
                        lit = v <= 0.5 ? (t - 0.01 >= (v + 0.5) * 100 || i == 0)
                                       : (v - 0.5) * 100 >= t - 0.01;
                    } else if (std::fabs(scale - 2) < 0.1) {  // a single dot
                        // Half the spacing between LEDs: with 10 entries each covers 5 percent to
                        // either side, so a value exactly between two lights both.
                        const double w = (100.0 / double(entries.size())) * 0.5;
                        lit = t - w <= percent && percent <= t + w;
                    }
                    // The check for -1 is needed because an unsent LED that should be dark would
                    // otherwise pass as already dark.
                    if (lit == (ring[i] == 1) && ring[i] != -1) continue;
                    BytePattern message = lit ? down : up;
                    for (int32_t& e : message.values)
                        if (e == kPatternCharacter) e = entries[i].value;
                    BytePattern::send(message, device, ownChannel);
                    ring[i] = lit ? 1 : 0;
                }
                break;
            }
            case kElementJogwheel: {
                // The loop rewrites elements 1 and 2 of the message, so both patterns need at
                // least three.
                if (down.size() < 3 || up.size() < 3) return;
                const double p = skin.getValue(valueId, specifier, deck);
                // The part of the current turn, from the position in milliseconds: 2700 is 900
                // into its second turn, so f is 0.5 and the marker starts at LED 30.
                const double f = (p - std::trunc(p / kJogTurnMs) * kJogTurnMs) / kJogTurnMs;
                const int position = int(f * kJogLeds);
                // The elapsed part below is refreshed only along with the marker, so it waits
                // until the position reaches another LED.
                if (position == lastOutputState[k]) break;
                lastOutputState[k] = position;
                const double e =
                    skin.getValuePercent(skin.valueIdFromName("TimeElapsed"), "", deck);
                std::vector<int>& leds = ledStates[k];
                if (leds.size() != size_t(kJogLeds)) leds.assign(kJogLeds, -1);
                BytePattern message;
                message.values.assign(down.values.begin(), down.values.begin() + 3);
                for (int u = 0; u < kJogLeds; ++u) {
                    const double d = double(u) / kJogLeds;
                    // Three things light an LED: the turning marker over 5 percent of the ring, a
                    // short mark of two or so LEDs at the elapsed share of the track, and every
                    // sixth LED before that share.
                    const bool lit = (f <= d && d <= f + 0.05) || (e <= d && d <= e + 1.0 / 30) ||
                                     (u % 6 == 0 && d < e);
                    message.values[2] = lit ? down[2] : up[2];
                    if (leds[u] != (lit ? 1 : 0)) {
                        BytePattern::send(message, device, ownChannel);
                        leds[u] = lit ? 1 : 0;
                    }
                    // Advances even when nothing was sent, because the address has to stay in step
                    // with u.
                    ++message.values[1];  // the next LED's note or address
                }
                break;
            }
            case kElementText:
                // No comparison is made here, since the display keeps its own record of texts per
                // channel and needs unchanged texts too in order to scroll.
                if (display)
                    display->sendText(skin.getValueText(valueId, specifier, deck), deck,
                                      fixedChannel);
                break;
            case kElementSpecial:
                skin.renderControllerDisplay(device, this, deck, fixedChannel);
                break;
            default:
                return;
        }
    }
}

}  // namespace corvane
