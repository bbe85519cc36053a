/*
 * Turns the tagged text of one controller element into its fields and back again. The constructor
 * first links the element to a display of its device, then takes the condition block out of the
 * text, reads the plain settings, and finally parses the byte patterns of each set. write() emits
 * the same tags, leaving out most settings that equal what a missing tag reads as. The device's
 * displays and its last read input must therefore be up to date before an element is built. Both
 * directions build the pattern tags with one helper, which keeps them in step.
 */
#include "controllers/HIDObject.h"

#include <algorithm>

#include "common/Strings.h"
#include "common/TagText.h"
#include "controllers/HIDDevice.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

constexpr int kMaxPlayerOffset = 1 << 16;

// The pattern element names of a set: "bytes" + suffix + kind.
const char* const kSetSuffixes[kPatternSets] = {"", "2", "3", "4"};
// Indexed by pattern kind, so the order must follow the kPattern constants; the empty suffix
// belongs to the value bytes.
const char* const kKindSuffixes[4] = {"_up", "_down", "", "_low"};

// The second set's down pattern is "bytes2_down", while the first set's value pattern is plain
// "bytes".
std::string patternTag(int set, int kind) {
    return std::string("bytes") + kSetSuffixes[set] + kKindSuffixes[kind];
}

std::string fixed4(double v) { return doubleToTextFixed(4, v); }

std::string line(const char* tag, const std::string& value) {
    return std::string("\t\t\t<") + tag + ">" + value + "</" + tag + ">\n";
}

}  // namespace

HIDObject::HIDObject(HIDDevice* device, SkinInterface* skinInterface, const std::string& elementText,
                     bool inputOutput, bool output)
    : device(device), skinInterface(skinInterface), isInputOutput(inputOutput), isOutput(output) {
    std::string text = elementText;
    std::string lowered = toLowerCase(text);
    // Captures both texts by reference, so lookups made after the condition is taken out search
    // what is left.
    auto get = [&](const char* tag, const char* fallback) {
        return getTagValue(text, lowered, tag, fallback);
    };

    if (device) {
        const std::string displayName = get("display", "");
        // The first display of that name wins, ignoring case. The pointer is borrowed from the
        // device, and an unknown name leaves it unset.
        for (const auto& d : device->displays)
            if (!displayName.empty() && equalsNoCase(d->name, displayName)) {
                display = d.get();
                break;
            }
    }

    // The condition's own type and value must never stand for the element's.
    std::string conditionLowered;
    const std::string conditionText = takeTagValue(text, lowered, "condition", &conditionLowered);
    if (!conditionText.empty()) {
        const std::string type = getTagValue(conditionText, conditionLowered, "type", "");
        if (type == "keyholdtime_greater") condition = kConditionHoldLonger;
        else if (type == "keyholdtime_smaller") condition = kConditionHoldShorter;
        // An unknown condition type leaves the condition at its default, whatever value is given.
        conditionValue = parseDouble(getTagValue(conditionText, conditionLowered, "value", "0"));
    }

    flashLength = parseDouble(get("flash_length", "0"));
    flashOffset = parseDouble(get("flash_offset", "0"));
    flashRatio = parseDouble(get("flash_ratio", "0"));
    const std::string actionText = get("action", "");
    if (actionText == "onkeyup") action = kElementActionOnKeyUp;
    else if (actionText == "oncondition") action = kElementActionOnCondition;
    switchOutput = get("outputmode", "") == "switch";
    // Names can be resolved only through the skin interface; without one, type and value keep
    // their defaults.
    if (skinInterface) {
        const std::string typeName = get("type", "");
        if (!typeName.empty()) objectType = skinInterface->objectTypeFromName(typeName);
        const std::string valueName = get("value", "");
        if (!valueName.empty()) valueId = skinInterface->valueIdFromName(valueName);
    }
    specifier = get("valuespecifier", "");
    invert = parseBool(get("invert", "no"));
    // "typevariable" takes precedence and "scale" is the fallback; write() uses the first name for
    // either.
    std::string scaleText = get("typevariable", "");
    if (scaleText.empty()) scaleText = get("scale", "");
    scale = parseDouble(scaleText);

    const std::string playerText = get("player", "");
    // "%deck%" gives the variable "deck". The length test keeps a lone "%" from passing as both
    // the opening and the closing sign.
    if (playerText.size() >= 2 && playerText.front() == '%' && playerText.back() == '%') {
        playerKind = kPlayerVariable;
        playerVariable = playerText.substr(1, playerText.size() - 2);
        playerGiven = true;
    } else if (equalsNoCase(playerText, "active") || playerText == "-1") {
        playerKind = kPlayerActive;
        playerGiven = true;
    } else if (!playerText.empty()) {
        // "2" sets player 2 and marks it as given. "12" still stores 12 but is not marked, so
        // write() leaves it out.
        player = parseInt(playerText);
        // Only a one-character number names a deck: "12" is no deck of ours.
        playerGiven = playerText.size() == 1;
    }
    const std::string maxText = get("maxplayer", "");
    maxPlayer = maxText.empty() ? 3 : parseInt(maxText);
    // A channel plus this offset indexes the deck map: held far from the int's ends, so the
    // sum with any channel or player stays a number (and names no deck when out of range).
    playerOffset =
        std::clamp(parseInt(get("playeroffset", "0")), -kMaxPlayerOffset, kMaxPlayerOffset);
    mode = parseInt(get("mode", "0"));

    // Depends on the order of reading: the target is whichever input the device has recorded by
    // the time this element is built. The pointer is not owned.
    if (device && get("targetbytehigh", "") == "previous") highByteTarget = device->lastInputRead;

    const bool keyboard = device && device->type == kControllerKeyboard;
    for (int set = 0; set < kPatternSets; ++set) {
        const std::string valueText = get(patternTag(set, kPatternValueBytes).c_str(), "");
        // A key has one text for both directions, parsed once as up and once as down. The value
        // pattern stays empty, and separate up, down or low tags of the same set are not read.
        if (keyboard && !valueText.empty()) {
            BytePattern::parse(valueText, patterns[set][kPatternUp], this, false);
            BytePattern::parse(valueText, patterns[set][kPatternDown], this, true);
            continue;
        }
        BytePattern::parse(get(patternTag(set, kPatternUp).c_str(), ""), patterns[set][kPatternUp],
                           this, false);
        BytePattern::parse(get(patternTag(set, kPatternDown).c_str(), ""),
                           patterns[set][kPatternDown], this, true);
        BytePattern::parse(valueText, patterns[set][kPatternValueBytes], this, false);
        BytePattern::parse(get(patternTag(set, kPatternLowBytes).c_str(), ""),
                           patterns[set][kPatternLowBytes], this, false);
    }
}

// Returns only the element's inner lines, without an enclosing tag. Type and value are written
// even when they hold defaults.
std::string HIDObject::write() const {
    std::string text;
    if (display) text += line("display", display->name);
    if (condition != kConditionNone) {
        text += "\t\t\t<condition>\n";
        text += condition == kConditionHoldLonger ? "\t\t<type>keyholdtime_greater</type>\n"
                                                  : "\t\t<type>keyholdtime_smaller</type>\n";
        // Four decimals are kept, so 0.25 is written as 0.2500 and finer digits are lost on a
        // round trip.
        text += "\t\t<value>" + fixed4(conditionValue) + "</value>\n";
        text += "\t\t\t</condition>\n";
    }
    // Written whenever one of the three is set; missing ones read back as 0.
    if (flashLength != 0 || flashOffset != 0 || flashRatio != 0)
        text += "\t\t\t<flash_length>" + fixed4(flashLength) + "</flash_length><flash_offset>" +
                fixed4(flashOffset) + "</flash_offset><flash_ratio>" + fixed4(flashRatio) +
                "</flash_ratio>\n";
    if (action == kElementActionOnKeyUp) text += line("action", "onkeyup");
    else if (action == kElementActionOnCondition) text += line("action", "oncondition");
    if (switchOutput) text += line("outputmode", "switch");
    // Without a skin interface the plain numbers stand in for the names.
    const std::string typeName =
        skinInterface ? skinInterface->getObjectTypeName(objectType) : intToText(objectType);
    const std::string valueName =
        skinInterface ? skinInterface->getValueName(valueId) : intToText(valueId);
    text += line("type", typeName);
    text += line("value", valueName);
    if (!specifier.empty()) text += line("valuespecifier", specifier);
    if (invert) text += line("invert", "yes");
    if (scale != 0) text += line("typevariable", fixed4(scale));
    // The variable gets back the percent signs the constructor stripped, and "-1" comes back as
    // "active".
    if (playerGiven) {
        if (playerKind == kPlayerVariable) text += line("player", "%" + playerVariable + "%");
        else if (playerKind == kPlayerActive) text += line("player", "active");
        else text += line("player", intToText(player));
    }
    // A missing tag reads as 3, so that value needs no line.
    if (maxPlayer < 3) text += line("maxplayer", intToText(maxPlayer));
    if (playerOffset != 0) text += line("playeroffset", intToText(playerOffset));
    if (mode != 0) text += line("mode", intToText(mode));
    // Just the link to the preceding input is recorded, not which element it is, so elements must
    // be written in the order they were read.
    if (highByteTarget) text += line("targetbytehigh", "previous");

    for (int set = 0; set < kPatternSets; ++set) {
        const BytePattern* p = patterns[set];
        auto open = [&](int kind) { return "<" + patternTag(set, kind) + ">"; };
        auto close = [&](int kind) { return "</" + patternTag(set, kind) + ">"; };
        // Up and down share one line: the first one present writes the indent, and the line break
        // follows down, or up when there is no down. A set without patterns adds nothing.
        const bool up = !p[kPatternUp].empty();
        if (up)
            text += "\t\t\t" + open(kPatternUp) + BytePattern::toText(p[kPatternUp], this) +
                    close(kPatternUp);
        if (!p[kPatternDown].empty()) {
            if (!up) text += "\t\t\t";
            text += open(kPatternDown) + BytePattern::toText(p[kPatternDown], this) +
                    close(kPatternDown) + "\n";
        } else if (up) {
            text += "\n";
        }
        // For a keyboard element read from one key text this is empty; its key was written above
        // as an up and a down pattern, which read back through their own tags.
        if (!p[kPatternValueBytes].empty())
            text += "\t\t\t" + open(kPatternValueBytes) +
                    BytePattern::toText(p[kPatternValueBytes], this) + close(kPatternValueBytes) +
                    "\n";
        if (!p[kPatternLowBytes].empty())
            text += "\t\t\t" + open(kPatternLowBytes) +
                    BytePattern::toText(p[kPatternLowBytes], this) + close(kPatternLowBytes) + "\n";
    }
    return text;
}

}  // namespace corvane
