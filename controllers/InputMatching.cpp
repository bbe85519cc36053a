// Matching controller messages against the input elements of the current tabs, the
// value arithmetic of each object type, hold conditions, and the tab model. Runs on the
// UI thread: input from other threads arrives through the device's post.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "skin/Skin.h"
#include "skin/interface/SkinInterface.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane {

namespace {

// Values the matching treats apart.
constexpr int32_t kValueTabSelect = skinvalues::kTabSelect;
constexpr int32_t kValueDevicePlayerMap = skinvalues::kDevicePlayerMap;
constexpr int32_t kValueTabSelectTemporary = skinvalues::kTabSelectTemporary;

constexpr int kMapEntries = 16;
constexpr int kMaxTabChangeDepth = 8;

bool validDeck(int deck) {
    return deck >= 0 && deck < kControllerDecks;
}

struct PatternHit {
    bool channel = false;
    int channelIndex = 0;
    int deck = 0;  // the channel's deck
};

// Compares a message with a pattern for the deck index of the pass. A low pattern maps a
// negative channel index to deck 0 and does not check maxplayer or "NZ".
bool comparePattern(const BytePattern& pattern, const std::vector<int>& message, const HIDObject& e,
                    int deckIndex, bool low, PatternHit& hit) {
    if (pattern.empty() || pattern.size() != message.size()) return false;
    hit = PatternHit();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int32_t p = pattern[i];
        const int m = message[i];
        if (p >= 0) {
            if (p != m) return false;
        } else if (p <= kPatternChannelBase) {
            if (((m >> 4) & 0x0F) != kPatternChannelBase - p) return false;
            const int64_t index = int64_t(e.playerOffset) + (m & 0x0F);
            int deck;
            if (low && index < 0) {
                deck = 0;
            } else {
                if (!low && (index < 0 || index > e.maxPlayer)) return false;
                // An index outside the map names no deck.
                if (index < 0 || index >= kMapEntries) return false;
                deck = e.device->deckMap[index];
            }
            if (deck != deckIndex) return false;
            hit.channel = true;
            hit.channelIndex = int(index);
            hit.deck = deck;
        } else if (p == kPatternNonZero && !low) {
            if (m == 0) return false;
        }
    }
    return true;
}

// An OSC value pattern is an address: the message "address==value" matches it, and the
// value is the rest read as a number.
bool matchOscValue(const BytePattern& pattern, const std::vector<int>& message, double& value) {
    if (pattern.empty() || message.size() < pattern.size() + 3) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (static_cast<signed char>(pattern[i]) != message[i]) return false;
    if (message[pattern.size()] != '=' || message[pattern.size() + 1] != '=') return false;
    std::string rest;
    for (size_t i = pattern.size() + 2; i < message.size(); ++i) rest.push_back(char(message[i]));
    char* end = nullptr;
    value = std::strtod(rest.c_str(), &end);
    return end && end != rest.c_str() && *end == 0;
}

// Whether a pattern of set s counts in the pass of deck index j.
bool countsForPass(const HIDObject& e, const PatternHit& hit, int set, int deckIndex, int kind) {
    if (hit.channel) return true;
    if (set == deckIndex) return true;
    return (kind == kPatternValueBytes || kind == kPatternLowBytes) && e.patterns[1][kind].empty();
}

}  // namespace

int HIDObject::resolveDeck(bool raw) const {
    switch (playerKind) {
        case kPlayerActive:
            return skinInterface ? skinInterface->activeDeck : 0;
        case kPlayerVariable:
            return skinInterface && skinInterface->skin
                       ? parseInt(skinInterface->skin->getVariable(playerVariable))
                       : 0;
        default: {
            // Both come from the definition file: summed wide so no number there overflows.
            const int64_t index = int64_t(playerOffset) + player;
            if (index > 0) {
                if (raw) return int(std::min<int64_t>(index, INT_MAX));
                return index < kMapEntries ? device->deckMap[index] : -1;
            }
            if (raw) return 0;
            return device->deckMap[0] > 0 ? device->deckMap[0] : 0;
        }
    }
}

bool HIDObject::conditionHolds(int deck) const {
    if (condition == kConditionNone || !validDeck(deck)) return true;
    const double held = device->nowMs() - pressTime[deck];
    return condition == kConditionHoldLonger ? held >= conditionValue : held < conditionValue;
}

bool HIDObject::isArmed() const {
    for (bool a : armed)
        if (a) return true;
    return false;
}

void HIDObject::checkPending() {
    for (int d = 0; d < kControllerDecks; ++d) {
        if (!armed[d]) continue;
        if (!held[d]) {
            armed[d] = false;
            continue;
        }
        if (!conditionHolds(d)) continue;
        armed[d] = false;
        if (skinInterface) skinInterface->executeAction(valueId, specifier, d);
        if (valueId == kValueTabSelect)
            device->selectTab(specifier, d);
        else if (valueId == kValueTabSelectTemporary)
            device->switchTab(d, specifier, false, scale > 0 ? scale : 0);
    }
}

void HIDObject::swapDeckMap(const std::string& spec, int channelIndex) {
    const TextList parts = splitString(spec, "-");
    if (parts.size() != 2) return;
    auto number = [&](const std::string& part) {
        return equalsNoCase(part, "P") ? channelIndex : parseInt(part);
    };
    const int x = number(parts[0]), y = number(parts[1]);
    if (x < 0 || x >= kMapEntries || y < 0 || y >= kMapEntries) return;
    int* map = device->deckMap;
    if (map[x] == y) {
        map[x] = x;
        map[y] = y;
    } else {
        map[x] = y;
        map[y] = x;
    }
}

bool HIDObject::switchesTabs() const {
    return valueId == kValueTabSelect || valueId == kValueTabSelectTemporary ||
           valueId == kValueDevicePlayerMap;
}

bool HIDObject::releasedBy(const std::vector<int>& message, int set, int pass) const {
    PatternHit hit;
    // The rule matchInput keeps: the set before must not close it with its low pattern.
    if (set > 0) {
        const BytePattern& low = patterns[set - 1][kPatternLowBytes];
        if (low.size() == message.size() && !comparePattern(low, message, *this, pass, true, hit))
            return false;
    }
    return comparePattern(patterns[set][kPatternUp], message, *this, pass, false, hit) &&
           countsForPass(*this, hit, set, pass, kPatternUp);
}

void HIDObject::takeRelease(int set, int deck, int channelIndex) {
    held[deck] = false;
    if (!conditionHolds(deck)) return;
    const bool onUp = patterns[set][kPatternDown].empty() || action == kElementActionOnKeyUp;
    if (onUp) {
        skinInterface->executeActionState(valueId, specifier, deck, false, 1);
        if (valueId == kValueTabSelectTemporary) device->switchTab(deck, specifier, false, scale);
    }
    if (objectType == kElementSwitch) {
        if (skinInterface->isActive(valueId, specifier, deck, nullptr))
            skinInterface->executeAction(valueId, specifier, deck);
    } else if (valueId != kValueTabSelectTemporary) {
        skinInterface->executeActionState(valueId, specifier, deck, true, 1);
    }
    if (valueId == kValueTabSelect && onUp) device->selectTab(specifier, deck);
    if (valueId == kValueTabSelectTemporary && scale <= 0)
        device->switchTab(deck, specifier, true, 0);
    if (valueId == kValueDevicePlayerMap && onUp) swapDeckMap(specifier, channelIndex);
}

bool HIDObject::matchInput(const std::vector<int>& message, int deckIndex, int tabDeck,
                           double timeMs) {
    if (!device || !skinInterface) return false;
    const bool hid = device->type == kControllerHid;
    bool took = false;
    PatternHit hit;
    auto deckFor = [&](int set, bool alwaysPlusSet) {
        int deck = hit.channel ? hit.deck : resolveDeck(false);
        if (!playerGiven || alwaysPlusSet) deck += set;
        return deck;
    };
    auto press = [&](int deck) {
        skinInterface->executeActionState(valueId, specifier, deck, false, 1);
    };
    auto release = [&](int deck) {
        skinInterface->executeActionState(valueId, specifier, deck, true, 1);
    };
    auto channelIndexOf = [&] { return hit.channel ? hit.channelIndex : deckIndex; };
    // A value without a channel acts once per message, however many decks show its tab.
    auto firstTake = [&](int set, int which) {
        if (hit.channel) return true;
        if (takenSerial[set][which] == device->messageSerial) return false;
        takenSerial[set][which] = device->messageSerial;
        return true;
    };

    // A release of set s + 1 is taken only when the low pattern of set s, being as long as
    // the message, matched it: definitions that pair a release with the set before rely
    // on this.
    bool releaseOpen = true;
    for (int s = 0; s < kPatternSets; ++s) {
        const BytePattern* set = patterns[s];

        // A release: of this element's own held presses first, on the decks they acted
        // on; a release that belongs to a press another element took is left alone by
        // elements that take presses.
        if (releaseOpen && comparePattern(set[kPatternUp], message, *this, deckIndex, false, hit) &&
            countsForPass(*this, hit, s, deckIndex, kPatternUp)) {
            const std::vector<HIDDevice::HeldPress> own =
                device->takeClaimedPresses(this, s, deckIndex);
            for (const HIDDevice::HeldPress& p : own)
                if (!p.letGo) takeRelease(s, p.deck, p.channelIndex);
            if (own.empty() && (set[kPatternDown].empty() || !device->releaseClaimed(message))) {
                const int deck = deckFor(s, false);
                if (validDeck(deck)) takeRelease(s, deck, channelIndexOf());
            }
        }

        // A press.
        if (comparePattern(set[kPatternDown], message, *this, deckIndex, false, hit) &&
            countsForPass(*this, hit, s, deckIndex, kPatternDown)) {
            const int deck = deckFor(s, false);
            if (validDeck(deck)) {
                held[deck] = true;
                pressTime[deck] = device->nowMs();
                if (!set[kPatternUp].empty())
                    device->notePress({this, s, deckIndex, tabDeck, deck, channelIndexOf()});
                if (!conditionHolds(deck)) {
                    if (action == kElementActionOnCondition) armed[deck] = true;
                } else {
                    if (objectType == kElementSwitch) {
                        if (!skinInterface->isActive(valueId, specifier, deck, nullptr))
                            skinInterface->executeAction(valueId, specifier, deck);
                    } else {
                        if (action != kElementActionOnKeyUp && valueId != kValueTabSelectTemporary)
                            press(deck);
                        if (set[kPatternUp].empty() && valueId != kValueTabSelectTemporary)
                            release(deck);
                    }
                    if (action != kElementActionOnKeyUp) {
                        if (valueId == kValueTabSelect)
                            device->selectTab(specifier, deck);
                        else if (valueId == kValueTabSelectTemporary)
                            device->switchTab(deck, specifier, false, scale);
                        else if (valueId == kValueDevicePlayerMap)
                            swapDeckMap(specifier, channelIndexOf());
                    }
                }
            }
        }

        // A value.
        double oscValue = 0;
        if (device->type == kControllerOsc) {
            hit = PatternHit();
            if (matchOscValue(set[kPatternValueBytes], message, oscValue) &&
                countsForPass(*this, hit, s, deckIndex, kPatternValueBytes) && firstTake(s, 0)) {
                took = true;
                const int deck = deckFor(s, false);
                // A value that is no number is refused here, where the element would keep
                // it as its last value, by the same gate (and log line) as every value.
                if (validDeck(deck) && skinInterface->admitNumber(valueId, specifier, oscValue)) {
                    const double v = invert ? 1 - oscValue : oscValue;
                    if (lastValue[deck] < 0) lastValue[deck] = v;
                    lastValue[deck] = actOnValue(v, deck, timeMs, false);
                }
            }
        } else if (comparePattern(set[kPatternValueBytes], message, *this, deckIndex, false, hit) &&
            countsForPass(*this, hit, s, deckIndex, kPatternValueBytes) && firstTake(s, 0)) {
            took = true;
            const int deck = deckFor(s, false);
            if (validDeck(deck)) applyValue(set[kPatternValueBytes], message, deck, timeMs, hid);
        }

        // The low half of a 14-bit value.
        releaseOpen = true;
        const bool lowMatches =
            comparePattern(set[kPatternLowBytes], message, *this, deckIndex, true, hit);
        if (!lowMatches && set[kPatternLowBytes].size() == message.size()) releaseOpen = false;
        if (lowMatches && countsForPass(*this, hit, s, deckIndex, kPatternLowBytes) &&
            firstTake(s, 1)) {
            took = true;
            const int deck = deckFor(s, true);
            if (validDeck(deck)) applyLow(set[kPatternLowBytes], message, deck, timeMs);
        }
    }
    return took;
}

namespace {

double initialLast(double v) {
    if (std::fabs(v - 0.5) <= 0.01 || std::fabs(v * 127 - 65) <= 0.01 ||
        std::fabs(v * 127 - 66) <= 0.01)
        return 0.5;
    return v;
}

bool softTakeover(double current, double last, double v) {
    const double lo = std::min(last, v) - 0.001, hi = std::max(last, v) + 0.001;
    return current >= lo && current <= hi;
}

}  // namespace

void HIDObject::applyValue(const BytePattern& pattern, const std::vector<int>& message, int deck,
                           double timeMs, bool hid) {
    double v = 0;
    bool relative = false, counter = false, gotHigh = false, gotLow = false, signedForm = false;
    int high = 0, low = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int m = message[i];
        switch (pattern[i]) {
            case kPatternValue:
                v = m / (hid ? 255.0 : 127.0);
                break;
            case kPatternNegated:
                v = -m / (hid ? 255.0 : 127.0);
                break;
            case kPatternRelative:
                v = m - (hid ? 128 : 64);
                relative = true;
                break;
            case kPatternTwosComplement:
                v = m;
                if (hid ? m > 128 : m > 64) v -= hid ? 256 : 128;
                relative = true;
                break;
            case kPatternCounter:
                v = m;
                counter = relative = true;
                break;
            case kPatternHigh:
                high = m;
                gotHigh = true;
                break;
            case kPatternLow:
                low = m;
                gotLow = true;
                break;
            case kPatternSignedLow:
                low = m;
                gotLow = signedForm = true;
                break;
            default:
                break;
        }
    }
    if (gotHigh) {
        highByte[deck] = high;
        if (highByteTarget) highByteTarget->highByte[deck] = high;
    }
    if (gotLow) lowByte[deck] = low;
    const double factor = scale == 0 ? 1 : scale;

    if (counter) {
        if (previousCount[deck] < 0) previousCount[deck] = int(v);
        double change = v - previousCount[deck];
        previousCount[deck] = int(v);
        if (std::fabs(change) > 32) change = 0;
        v = change;
    }
    if (gotHigh || gotLow) {
        v = hid ? highByte[deck] / 256.0 + lowByte[deck] / 65536.0
                : highByte[deck] / 128.0 + lowByte[deck] / 16384.0;
        if (signedForm) {
            if (v > 0.5) v -= 1;
            v = factor * v * 2 + 0.5;
        }
        // The low message completes the value.
        if (!patterns[deck][kPatternLowBytes].empty()) return;
    }
    // Puts byte 64 exactly at the middle.
    if (v > 0.5 && objectType != kElementJogwheel) v = ((v * 127 - 64) * 0.5) / 63 + 0.5;
    if (invert) v = relative ? -v : 1 - v;
    if (lastValue[deck] < 0) lastValue[deck] = initialLast(v);
    lastValue[deck] = actOnValue(v, deck, timeMs, false);
}

void HIDObject::applyLow(const BytePattern& pattern, const std::vector<int>& message, int deck,
                         double timeMs) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == kPatternLow) lowByte[deck] = message[i];
    // The low message divides by 16256, where the value message divides by 16384:
    // existing definitions are tuned to this.
    double v = highByte[deck] / 128.0 + lowByte[deck] / 16256.0;
    if (invert) v = 1 - v;
    if (lastValue[deck] < 0) lastValue[deck] = initialLast(v);
    lastValue[deck] = actOnValue(v, deck, timeMs, true);
}

double HIDObject::actOnValue(double v, int deck, double timeMs, bool lowMessage) {
    const double factor = scale == 0 ? 1 : scale;
    const double last = lastValue[deck];
    switch (objectType) {
        case kElementSliderRelative:
            skinInterface->stepValuePercent(valueId, specifier, deck, v - last);
            return v;
        case kElementJogwheel:
            skinInterface->stepValue(valueId, specifier, deck, v, lowMessage ? scale : factor,
                                     timeMs);
            return v;
        case kElementJogwheel2: {
            if (lowMessage) break;
            double delta = v - last;
            if (v > 0.75 && last < 0.25)
                delta = v - last - 1;
            else if (v < 0.25 && last > 0.75)
                delta = v - last + 1;
            if (delta != 0) {
                skinInterface->stepValue(valueId, specifier, deck, delta, factor, timeMs);
                if (valueId == kValueTabSelectTemporary)
                    device->switchTab(deck, specifier, false, scale);
            }
            return v;
        }
        case kElementRotary: {
            const double current = skinInterface->getValuePercent(valueId, specifier, deck);
            if (lowMessage) {
                skinInterface->setValuePercent(valueId, specifier, deck, factor * v / 64 + current);
                return v;
            }
            v /= 64;
            skinInterface->setValuePercent(valueId, specifier, deck,
                                           std::clamp(factor * v + current, 0.0, 1.0));
            return v;
        }
        case kElementSlider2:
            if (softTakeover(skinInterface->getValuePercent(valueId, specifier, deck), last, v))
                skinInterface->setValuePercent(valueId, specifier, deck, v);
            return v;
        default:
            break;
    }
    skinInterface->setValuePercent(valueId, specifier, deck, lowMessage ? v : factor * v);
    return v;
}

// --- the device ----------------------------------------------------------------------

void HIDDevice::noteArmed(HIDObject* element) {
    if (element->isArmed() &&
        std::find(armedElements.begin(), armedElements.end(), element) == armedElements.end())
        armedElements.push_back(element);
}

bool HIDDevice::processInput(const std::vector<int>& message, double timeMs) {
    const auto started = std::chrono::steady_clock::now();
    const ValueSourceScope source(skinInterface, "controller " + name);
    ++messageSerial;
    claimReleases(message);
    bool stop = false, anyTook = false;
    for (const auto& group : groups) {
        for (int j = 0; j < kControllerDecks && !stop; ++j) {
            HIDTab* tab = group->getCurrentTab(j);
            if (!tab) continue;
            for (HIDObject* element : tab->inputs) {
                // A button's press or release counts as taken too, though only values
                // stop the matching of a fast group.
                bool held[kControllerDecks];
                double pressed[kControllerDecks];
                std::copy(std::begin(element->held), std::end(element->held), held);
                std::copy(std::begin(element->pressTime), std::end(element->pressTime), pressed);
                const bool took = element->matchInput(message, j, j, timeMs);
                anyTook = anyTook || took ||
                          !std::equal(std::begin(held), std::end(held), element->held) ||
                          !std::equal(std::begin(pressed), std::end(pressed), element->pressTime);
                noteArmed(element);
                if (group->fastInputs && took) {
                    stop = true;
                    break;
                }
            }
        }
        if (stop) break;
    }
    if (finishReleases()) anyTook = true;
    if (learning) {
        learntNewest = (learntNewest + 1) % 10;
        learntMessages[learntNewest] = message;
        if (learntCount < 10) ++learntCount;
    }
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    averageMatchMs = averageMatchMs * 0.995 + took * 0.005;
    return anyTook;
}

void HIDDevice::notePress(const HeldPress& press) {
    for (HeldPress& p : heldPresses)
        if (p.element == press.element && p.set == press.set && p.pass == press.pass &&
            p.deck == press.deck) {
            p = press;
            return;
        }
    heldPresses.push_back(press);
}

void HIDDevice::claimReleases(const std::vector<int>& message) {
    claimedReleases_.clear();
    for (HeldPress& p : heldPresses) {
        p.claimed = p.element->releasedBy(message, p.set, p.pass);
        if (p.claimed && claimedReleases_.empty()) claimedReleases_.push_back(message);
    }
}

std::vector<HIDDevice::HeldPress> HIDDevice::takeClaimedPresses(const HIDObject* element, int set,
                                                                int pass) {
    std::vector<HeldPress> taken;
    for (size_t i = 0; i < heldPresses.size();) {
        const HeldPress& p = heldPresses[i];
        if (p.claimed && p.element == element && p.set == set && p.pass == pass) {
            taken.push_back(p);
            heldPresses.erase(heldPresses.begin() + long(i));
        } else {
            ++i;
        }
    }
    return taken;
}

bool HIDDevice::releaseClaimed(const std::vector<int>& message) const {
    return std::find(claimedReleases_.begin(), claimedReleases_.end(), message) !=
           claimedReleases_.end();
}

bool HIDDevice::finishReleases() {
    const bool any = !claimedReleases_.empty();
    // The elements no current tab showed: taken out before their release runs, which
    // may change tabs and so the list.
    for (size_t i = 0; i < heldPresses.size();) {
        if (!heldPresses[i].claimed) {
            ++i;
            continue;
        }
        const HeldPress p = heldPresses[i];
        heldPresses.erase(heldPresses.begin() + long(i));
        if (!p.letGo) p.element->takeRelease(p.set, p.deck, p.channelIndex);
    }
    claimedReleases_.clear();
    return any;
}

void HIDDevice::letGoOfTab(const HIDTab& tab, int deck) {
    // By index: a release may run actions that note presses.
    for (size_t i = 0; i < heldPresses.size(); ++i) {
        HeldPress& p = heldPresses[i];
        if (p.letGo || p.tabDeck != deck || p.element->switchesTabs() ||
            std::find(tab.inputs.begin(), tab.inputs.end(), p.element) == tab.inputs.end())
            continue;
        p.letGo = true;
        const HeldPress press = p;
        press.element->takeRelease(press.set, press.deck, press.channelIndex);
    }
}

void HIDDevice::forgetElement(const HIDObject* element) {
    armedElements.erase(std::remove(armedElements.begin(), armedElements.end(), element),
                        armedElements.end());
    heldPresses.erase(std::remove_if(heldPresses.begin(), heldPresses.end(),
                                     [&](const HeldPress& p) { return p.element == element; }),
                      heldPresses.end());
    if (lastInputRead == element) lastInputRead = nullptr;
    stopMidiClockOf(element);
}

bool HIDDevice::selectTab(const std::string& tabName, int deck) {
    if (!validDeck(deck)) return false;
    bool found = false;
    for (const auto& group : groups)
        for (size_t i = 0; i < group->tabs.size(); ++i) {
            if (group->tabs[i]->name != tabName) continue;
            found = true;
            for (int d = 0; d < kControllerDecks; ++d) {
                if (!group->noSeparateDecks && d != deck) continue;
                group->previousTab[d] = -1;
                group->setCurrentTab(d, int(i));
            }
        }
    return found;
}

bool HIDDevice::switchTab(int deck, const std::string& tabName, bool released, double durationMs) {
    if (released && durationMs != 0) return false;
    if (!validDeck(deck)) return false;
    bool found = false;
    for (const auto& group : groups)
        for (size_t i = 0; i < group->tabs.size(); ++i) {
            if (group->tabs[i]->name != tabName) continue;
            found = true;
            for (int d = 0; d < kControllerDecks; ++d) {
                if (!group->noSeparateDecks && d != deck) continue;
                const bool current = group->currentTab[d] == int(i);
                const int previous = group->previousTab[d];
                if (!released && !current) {
                    if (previous < 0) group->previousTab[d] = group->currentTab[d];
                    group->setCurrentTab(d, int(i));
                } else if (current && previous >= 0 && (released || durationMs < 0)) {
                    // Back to the remembered tab, which is then forgotten.
                    group->previousTab[d] = -1;
                    group->setCurrentTab(d, previous);
                }
            }
        }
    if (!released && durationMs > 0) {
        const double due = nowMs() + durationMs;
        bool scheduled = false;
        for (TabReturn& r : tabReturns)
            if (r.deck == deck && r.name == tabName) {
                r.dueMs = due;
                scheduled = true;
            }
        if (!scheduled) tabReturns.push_back({tabName, due, deck});
    }
    return found;
}

bool HIDDevice::isTabSelected(const std::string& tabName, int deck, bool previous) const {
    if (!validDeck(deck)) return false;
    for (const auto& group : groups) {
        const HIDTab* tab = previous ? group->getPreviousTab(deck) : group->getCurrentTab(deck);
        if (tab && tab->name == tabName) return true;
    }
    return false;
}

// --- tab groups ------------------------------------------------------------------------

HIDTab* HIDTabGroup::getCurrentTab(int deck) const {
    const int i = getCurrentTabIndex(deck);
    return i >= 0 && size_t(i) < tabs.size() ? tabs[size_t(i)].get() : nullptr;
}

int HIDTabGroup::getCurrentTabIndex(int deck) const {
    return validDeck(deck) ? currentTab[deck] : -1;
}

HIDTab* HIDTabGroup::getPreviousTab(int deck) const {
    const int i = getPreviousTabIndex(deck);
    return i >= 0 && size_t(i) < tabs.size() ? tabs[size_t(i)].get() : nullptr;
}

int HIDTabGroup::getPreviousTabIndex(int deck) const {
    return validDeck(deck) ? previousTab[deck] : -1;
}

void HIDTabGroup::setPreviousTabIndex(int index, int deck) {
    if (!validDeck(deck) || index >= int(tabs.size())) return;
    previousTab[deck] = index < 0 ? -1 : index;
}

void HIDTabGroup::setCurrentTab(int deck, int index) {
    if (!validDeck(deck)) return;
    HIDTab* left = getCurrentTab(deck);
    if (index >= 0 && size_t(index) < tabs.size()) currentTab[deck] = index;
    HIDTab* tab = getCurrentTab(deck);
    if (!tab) return;
    // What a held key or button of the tab being left does (a bend, a cue, a wind) ends
    // here: no action of a tab that is no longer shown runs on.
    if (left && left != tab && device) device->letGoOfTab(*left, deck);
    for (HIDObject* out : tab->outputs) {
        if (!out->switchOutput)
            for (int& state : out->lastOutputState) state = -1;
        for (auto& leds : out->ledStates) leds.clear();
        for (auto& ring : out->ringStates) ring.clear();
        // A display that wants it is cleared, so the tab's next update repaints it.
        if (out->objectType == kElementText && out->display && out->display->refreshOnTabChange)
            out->display->sendText(std::string(), deck, deck);
    }
    for (HIDObject* in : tab->inputs)
        if (in->objectType == kElementSliderRelative || in->objectType == kElementRotary)
            for (double& last : in->lastValue) last = -1.0;
    // Onload elements may switch tabs in turn; tabs that switch to each other on
    // arrival must not recurse without end.
    if (!device || !skinInterface || device->tabChangeDepth_ >= kMaxTabChangeDepth) return;
    ++device->tabChangeDepth_;
    for (HIDObject* in : std::vector<HIDObject*>(tab->inputs)) {
        if (in->objectType != kObjectOnLoad) continue;
        const int d = !in->playerGiven                  ? deck
                      : in->playerKind == kPlayerNumber ? in->player
                                                        : in->resolveDeck(false);
        if (in->valueId == kValueTabSelectTemporary) {
            device->switchTab(d, in->specifier, false, in->scale);
            device->switchTab(d, in->specifier, true, in->scale);
        } else {
            skinInterface->executeAction(in->valueId, in->specifier, d);
        }
    }
    --device->tabChangeDepth_;
}

}  // namespace corvane
