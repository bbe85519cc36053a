// Matching controller messages: presses and releases, channels and decks, the value
// arithmetic of each object type, hold conditions, tabs and the deck map, with a clock
// the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MatchingRig.h"

using namespace corvane;
using controllertest::MatchingRig;
using controllertest::SkinCall;

namespace {

// "op deck" for each call, joined: the shape of what the skin saw.
std::string shape(const std::vector<SkinCall>& calls) {
    // An empty list gives an empty string, which is how the tests below say that nothing reached
    // the skin. Value ids and the numbers a, b and c are left out, so tests of amounts read the
    // calls themselves.
    std::string out;
    for (const SkinCall& c : calls)
        out += (out.empty() ? "" : " ") + c.op + " " + std::to_string(c.deck);
    return out;
}

// A controller byte through VV and the middle fix that puts 64 at exactly 0.5.
double vv(int byte) {
    // Byte 63 stays at 63/127, about 0.496. Byte 64 would be 0.504, so the upper half is rescaled
    // from 64..127 to 0.5..1: 64 gives 0 / 63 + 0.5 = 0.5, and 127 gives 31.5 / 63 + 0.5 = 1.
    double v = byte / 127.0;
    if (v > 0.5) v = ((v * 127 - 64) * 0.5) / 63 + 0.5;
    return v;
}

// One element definition with the messages sent to it in turn. The two lists run in parallel:
// expected needs an entry for each message, and an empty entry means that the message must cause
// no call.
struct PressCase {
    const char* name;
    const char* element;
    std::vector<const char*> messages;
    std::vector<std::string> expected;  // shape after each message
};

}  // namespace

// Runs a table of button definitions, each on a rig of its own, so that no held press or deck
// state passes from one case to the next. The deck number in the shape shows which deck was
// chosen: bytes2 patterns give deck 1, while an explicit player 3 stays at 3 instead of moving on
// to 4.
TEST(InputMatching, PressesAndReleases) {
    const PressCase cases[] = {
        {"note-on without an up pattern presses and releases at once",
         "<input><type>button</type><value>play</value><bytes_down>90 24 7F</bytes_down></input>",
         {"90 24 7F", "80 24 00"},
         {"press 0 release 0", ""}},
        {"with an up pattern the release waits for the note-off",
         "<input><type>button</type><value>play</value><bytes_up>80 24 00</bytes_up>"
         "<bytes_down>90 24 7F</bytes_down></input>",
         {"90 24 7F", "80 24 00"},
         {"press 0", "release 0"}},
        {"onkeyup presses on the release",
         "<input><type>button</type><value>play</value><action>onkeyup</action>"
         "<bytes_up>80 24 00</bytes_up><bytes_down>90 24 7F</bytes_down></input>",
         {"90 24 7F", "80 24 00"},
         {"", "press 0 release 0"}},
        {"a channel placeholder acts for that channel's deck only",
         "<input><type>button</type><value>play</value><bytes_down>9P 24 7F</bytes_down></input>",
         {"92 24 7F", "95 24 7F", "93 25 7F"},
         {"press 2 release 2", "", ""}},
        {"a second pattern set acts for the next deck",
         "<input><type>button</type><value>play</value><bytes_down>90 24 7F</bytes_down>"
         "<bytes2_down>91 24 7F</bytes2_down></input>",
         {"91 24 7F"},
         {"press 1 release 1"}},
        {"a release of the second set is taken",
         "<input><type>button</type><value>play</value><bytes2_up>81 30 00</bytes2_up>"
         "<bytes2_down>91 30 7F</bytes2_down></input>",
         {"91 30 7F", "81 30 00"},
         {"press 1", "release 1"}},
        {"unless the first set's low pattern, as long as the message, does not match it",
         "<input><type>button</type><value>play</value><bytes_low>B0 27 VL</bytes_low>"
         "<bytes2_up>81 30 00</bytes2_up><bytes2_down>91 30 7F</bytes2_down></input>",
         {"91 30 7F", "81 30 00"},
         {"press 1", ""}},
        {"an explicit player takes no set offset",
         "<input><type>button</type><value>play</value><player>3</player>"
         "<bytes2_down>91 24 7F</bytes2_down></input>",
         {"91 24 7F"},
         {"press 3 release 3"}},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        MatchingRig rig(c.element);
        // The calls are taken after each message, so a release that comes too early shows up under
        // the press message instead of being hidden in a joined result.
        for (size_t i = 0; i < c.messages.size(); ++i) {
            rig.send(c.messages[i]);
            EXPECT_EQ(shape(rig.skin.take()), c.expected[i]) << c.messages[i];
        }
    }
}

// The P in 9P stands for the channel digit. One message must give exactly one call, for the deck
// its channel belongs to, although the element itself names no deck.
TEST(InputMatching, ChannelValueActsInItsDecksPassOnly) {
    MatchingRig rig(
        "<input><type>slider</type><value>volume</value><bytes>9P 24 VV</bytes></input>");
    // Status 92 carries channel digit 2, so deck 2 is expected; 7F is 127, the top of the range,
    // hence 1.0.
    rig.send("92 24 7F");
    auto calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "set");
    EXPECT_EQ(calls[0].deck, 2);
    EXPECT_DOUBLE_EQ(calls[0].a, 1.0);
    // With decks 0 and 2 swapped, channel 2 drives deck 0.
    rig.device->deckMap[2] = 0;
    // Both entries are written, so the map stays a true swap with no deck driven by two channels.
    rig.device->deckMap[0] = 2;
    // The channel digit is still 2 and only the map has changed, so deck 0 in the call shows that
    // the map is applied after the channel is read. 40 hex is 64, which the middle fix puts at
    // 0.5.
    rig.send("92 24 40");
    calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].deck, 0);
    EXPECT_DOUBLE_EQ(calls[0].a, 0.5) << "byte 64 is the middle";
}

// A switch message names a wanted state, and the skin is acted on only when its present state
// differs. The test sets that state by hand before each pair of messages, which are otherwise the
// same.
TEST(InputMatching, SwitchFollowsTheSkinState) {
    const char* element =
        "<input><type>switch</type><value>play</value><bytes_up>80 25 00</bytes_up>"
        "<bytes_down>90 25 7F</bytes_down></input>";
    MatchingRig rig(element);
    rig.skin.active = true;
    rig.send("90 25 7F");
    EXPECT_EQ(shape(rig.skin.take()), "") << "already on: the down message does nothing";
    rig.send("80 25 00");
    EXPECT_EQ(shape(rig.skin.take()), "action 0") << "the up message switches it off";
    // With the state now off the roles turn round: the down message has something to change and
    // the up message has not.
    rig.skin.active = false;
    rig.send("90 25 7F");
    EXPECT_EQ(shape(rig.skin.take()), "action 0");
    rig.send("80 25 00");
    EXPECT_EQ(shape(rig.skin.take()), "");
}

// Covers the object types that turn controller bytes into movements. In a VS byte 64 is the
// resting point, so 65 (41 hex) is one step forward and 63 (3F hex) one step back.
TEST(InputMatching, RelativeValues) {
    {
        SCOPED_TRACE("VS 65 on a jogwheel: one step of +1, with the message's time");
        MatchingRig rig(
            "<input><type>jogwheel</type><value>jog</value><bytes>B0 10 VS</bytes></input>");
        // The second argument is the message time; it must arrive unchanged as the third number of
        // the step call.
        rig.send("B0 10 41", 1234.5);
        auto calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u) << "one step per message, not one per deck";
        EXPECT_EQ(calls[0].op, "step");
        EXPECT_DOUBLE_EQ(calls[0].a, 1.0);
        EXPECT_DOUBLE_EQ(calls[0].b, 1.0) << "scale 0 counts as 1";
        EXPECT_DOUBLE_EQ(calls[0].c, 1234.5);
    }
    {
        SCOPED_TRACE("VS 65 on a sliderrelative: +1 from a value of 0");
        MatchingRig rig(
            "<input><type>sliderrelative</type><value>pitch</value><bytes>B0 10 "
            "VS</bytes></input>");
        // The resting byte 64 goes first and its calls are thrown away, so that the next message
        // is measured from a value of 0.
        rig.send("B0 10 40");
        rig.skin.take();
        rig.send("B0 10 41");
        auto calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].op, "steppercent");
        // The formula comes to 126 / 126 - 0 = 1.0, a difference from the earlier value and not a
        // new position.
        EXPECT_DOUBLE_EQ(calls[0].a, (127.0 - 1) / 126 - 0);
    }
    {
        SCOPED_TRACE("jogwheel2 across the wrap, both ways");
        MatchingRig rig(
            "<input><type>jogwheel2</type><value>jog</value><bytes>B0 11 VV</bytes></input>");
        // An absolute position needs an earlier one to be compared with, so this message sets the
        // starting point and its calls are dropped.
        rig.send("B0 11 72");  // 114
        rig.skin.take();
        rig.send("B0 11 0D");  // 13
        auto calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        // vv(13) is about 0.102 and vv(114) about 0.897. The plain difference is -0.794, a long
        // way back; adding one turn gives +0.206, the short way forward over the top.
        EXPECT_NEAR(calls[0].a, vv(13) - vv(114) + 1, 1e-12);
        EXPECT_GT(calls[0].a, 0) << "forward across the top";
        // The same two positions in the other order: 0.897 - 0.102 - 1 is about -0.206, so the
        // wrap is undone by an equal step backwards.
        rig.send("B0 11 72");
        calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NEAR(calls[0].a, vv(114) - vv(13) - 1, 1e-12);
        EXPECT_LT(calls[0].a, 0);
    }
    {
        SCOPED_TRACE("a rotary at the top stays there");
        MatchingRig rig(
            "<input><type>rotary</type><value>volume</value><bytes>B0 12 VS</bytes></input>");
        // The rotary works from the skin's own value, here already at the maximum. A step up would
        // pass 1.0 and has to be cut back to it, yet a call is still made.
        rig.skin.percent[0] = 1.0;
        rig.send("B0 12 41");
        auto calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_DOUBLE_EQ(calls[0].a, 1.0);
        // 63 is one step down, and a step is 1/64 of the range: 1 - 1/64 = 0.984375.
        rig.send("B0 12 3F");
        calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_DOUBLE_EQ(calls[0].a, 1.0 - 1.0 / 64);
    }
}

// A slider2 must not make the skin's value jump to wherever the fader happens to stand. It stays
// silent until the fader crosses the value the skin holds, and from then on it follows freely.
TEST(InputMatching, Slider2TakesOverOnlyOncePassed) {
    // Bytes in hex, the skin at 0.8: nothing until the controller passes it.
    MatchingRig fresh(
        "<input><type>slider2</type><value>volume</value><bytes>B0 07 VV</bytes></input>");
    fresh.skin.percent[0] = 0.8;
    const struct {
        const char* hex;
        bool follows;
    } steps[] = {{"19", false}, {"26", false}, {"4C", false}, {"59", false},
                 {"6C", true},  {"72", true},  {"10", true}};
    for (const auto& s : steps) {
        fresh.send(std::string("B0 07 ") + s.hex);
        const auto calls = fresh.skin.take();
        EXPECT_EQ(calls.size(), s.follows ? 1u : 0u) << s.hex;
        // EXPECT_EQ lets the test go on after a failure, so the size is checked again before the
        // first call is read.
        if (s.follows && calls.size() == 1) {
            EXPECT_DOUBLE_EQ(calls[0].a, vv(std::stoi(s.hex, nullptr, 16)));
        }
    }
}

// A 14-bit value arrives as a high and a low byte. The two ways of defining the pair use different
// divisors for the low byte, and the expected numbers keep them apart.
TEST(InputMatching, FourteenBitPairs) {
    {
        SCOPED_TRACE("one message with both halves divides the low byte by 16384");
        MatchingRig rig(
            "<input><type>slider</type><value>volume</value><bytes>B0 07 VH B0 27 "
            "VL</bytes></input>");
        rig.send("B0 07 64 B0 27 40");  // high 100, low 64
        auto calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        // 100 / 128 + 64 / 16384 = 0.78515625. As this is above 0.5, the middle fix on the next
        // line brings it to about 0.78345.
        double v = 100 / 128.0 + 64 / 16384.0;
        v = ((v * 127 - 64) * 0.5) / 63 + 0.5;
        EXPECT_NEAR(calls[0].a, v, 1e-12);
    }
    {
        SCOPED_TRACE("a low pattern completes the value, dividing by 16256");
        MatchingRig rig(
            "<input><type>slider</type><value>volume</value><bytes>B0 07 VH</bytes>"
            "<bytes_low>B0 27 VL</bytes_low></input>");
        // The high byte alone makes no call; acting on it at once would set a coarse value first
        // and correct it a moment later.
        rig.send("B0 07 40");
        EXPECT_TRUE(rig.skin.take().empty()) << "the high byte waits for its low byte";
        rig.send("B0 27 7F");
        auto calls = rig.skin.take();
        ASSERT_EQ(calls.size(), 1u);
        // 64 / 128 + 127 / 16256 = 0.5 + 0.0078125. As 16256 is 127 * 128, a full low byte is
        // worth exactly one high step. The sum is compared without the middle fix that the
        // one-message form gets.
        EXPECT_NEAR(calls[0].a, 64 / 128.0 + 127 / 16256.0, 1e-12);
    }
}

// The press only arms the element; the action comes from a later update() that finds the hold time
// reached. The test moves the clock itself, so both sides of the limit can be checked to the
// millisecond.
TEST(InputMatching, HoldConditionArmsAndFiresOnlyWhenHeldLongEnough) {
    const char* element =
        "<input><condition><type>keyholdtime_greater</type><value>500</value></condition>"
        "<type>button</type><value>play</value><action>oncondition</action>"
        "<bytes_up>80 24 00</bytes_up><bytes_down>90 24 7F</bytes_down></input>";
    {
        SCOPED_TRACE("held for 500 ms");
        MatchingRig rig(element);
        rig.send("90 24 7F");
        EXPECT_EQ(shape(rig.skin.take()), "");
        // 499 ms is one short of the limit, so this update has to leave the element armed.
        rig.skin.now += 499;
        rig.device->update();
        EXPECT_EQ(shape(rig.skin.take()), "");
        // Exactly 500 ms is enough, although the condition type is called "greater".
        rig.skin.now += 1;
        rig.device->update();
        EXPECT_EQ(shape(rig.skin.take()), "action 0");
        // Firing also disarms the element; left in the list, it could fire again at the next
        // update.
        EXPECT_TRUE(rig.device->armedElements.empty());
    }
    {
        SCOPED_TRACE("released at 300 ms");
        MatchingRig rig(element);
        rig.send("90 24 7F");
        // The release comes before the limit and has to cancel the wait. Otherwise the updates
        // below, 1300 ms after the press, would find the time long passed and fire.
        rig.skin.now += 300;
        rig.send("80 24 00");
        rig.skin.now += 1000;
        rig.device->update();
        rig.device->update();
        EXPECT_EQ(shape(rig.skin.take()), "");
        EXPECT_TRUE(rig.device->armedElements.empty());
    }
}

// The scale in typevariable decides how the shift tab ends: 0 ends it at the release, -1 at the
// next press, and a positive number after that many milliseconds.
TEST(InputMatching, TemporaryTabSwitches) {
    // Builds the same button and tab pair for each scale. The toggle case leaves the up pattern
    // out, so that only presses can change the tab.
    auto definition = [](const char* scale, bool upPattern) {
        return std::string(
                   "<input><type>button</type><value>tabselecttemporary</value>"
                   "<valuespecifier>shift</valuespecifier><typevariable>") +
               scale + "</typevariable>" + (upPattern ? "<bytes_up>80 30 00</bytes_up>" : "") +
               "<bytes_down>90 30 7F</bytes_down></input>"
               "<tabs><tab><name>main</name></tab><tab><name>shift</name></tab></tabs>";
    };
    {
        SCOPED_TRACE("scale 0: while held");
        MatchingRig rig(definition("0", true));
        rig.send("90 30 7F");
        EXPECT_TRUE(rig.device->isTabSelected("shift", 0, false));
        // Without noseparatedecks each deck has its own selected tab, so a press for deck 0 must
        // leave deck 1 alone.
        EXPECT_FALSE(rig.device->isTabSelected("shift", 1, false)) << "other decks keep theirs";
        rig.send("80 30 00");
        EXPECT_TRUE(rig.device->isTabSelected("main", 0, false));
    }
    {
        SCOPED_TRACE("scale -1: each press toggles");
        MatchingRig rig(definition("-1", false));
        rig.send("90 30 7F");
        EXPECT_TRUE(rig.device->isTabSelected("shift", 0, false));
        rig.send("90 30 7F");
        EXPECT_TRUE(rig.device->isTabSelected("main", 0, false));
        // A third press shows that the toggle still works after a full round trip.
        rig.send("90 30 7F");
        EXPECT_TRUE(rig.device->isTabSelected("shift", 0, false));
    }
    {
        SCOPED_TRACE("scale 2000: back after 2000 ms whatever the release does");
        MatchingRig rig(definition("2000", true));
        rig.send("90 30 7F");
        // Under scale 0 this release would bring the main tab back; here it must change nothing,
        // since the timer alone ends the tab.
        rig.send("80 30 00");
        EXPECT_TRUE(rig.device->isTabSelected("shift", 0, false));
        // The clock stood still between press and release, so this makes 1999 ms since either of
        // them, one short of the return.
        rig.skin.now += 1999;
        rig.device->update();
        EXPECT_TRUE(rig.device->isTabSelected("shift", 0, false));
        rig.skin.now += 1;
        rig.device->update();
        EXPECT_TRUE(rig.device->isTabSelected("main", 0, false));
        // The pending return must be used up, or a later update could switch the tab a second
        // time.
        EXPECT_TRUE(rig.device->tabReturns.empty());
    }
}

// Arriving at a tab runs its onload inputs and forgets the last values of its relative inputs, so
// that the first turn afterwards is not measured from an old position.
TEST(InputMatching, TabArrivalRunsOnloadAndResetsRelativeInputs) {
    MatchingRig rig(
        "<tabs><noseparatedecks>yes</noseparatedecks><tab><name>a</name></tab>"
        "<tab><name>b</name><input><type>onload</type><value>play</value><valuespecifier>x</"
        "valuespecifier></input>"
        "<input><type>rotary</type><value>volume</value><bytes>B0 12 "
        "VS</bytes></input></tab></tabs>");
    HIDTab* b = rig.device->findTab("b");
    ASSERT_NE(b, nullptr);
    // The old value is put on deck 2 while the tab is selected for deck 1, which shows that the
    // reset reaches the other decks of a shared group too.
    b->inputs[1]->lastValue[2] = 0.3;
    EXPECT_TRUE(rig.device->selectTab("b", 1));
    const auto calls = rig.skin.take();
    EXPECT_EQ(shape(calls), "action 0 action 1 action 2 action 3")
        << "every deck of a shared group";
    // -1.0 lies outside the 0 to 1 range of controller positions, so it cannot be mistaken for a
    // remembered one.
    EXPECT_EQ(b->inputs[1]->lastValue[2], -1.0);
    EXPECT_FALSE(rig.device->selectTab("missing", 0));
}

// The specifier names two decks whose map entries change places. The swap is its own inverse, so
// the second press restores the starting order.
TEST(InputMatching, DevicePlayerMapSwapsAndRestores) {
    MatchingRig rig(
        "<input><type>button</type><value>deviceplayermap</value>"
        "<valuespecifier>0-2</valuespecifier><bytes_down>90 31 7F</bytes_down></input>");
    rig.send("90 31 7F");
    EXPECT_EQ(rig.device->deckMap[0], 2);
    EXPECT_EQ(rig.device->deckMap[2], 0);
    rig.send("90 31 7F");
    EXPECT_EQ(rig.device->deckMap[0], 0);
    EXPECT_EQ(rig.device->deckMap[2], 2);
}

// Numbers from the definition or the message that name no deck: nothing happens (and
// nothing outside the map or the element's state is touched, which the sanitizer
// presets check).
TEST(InputMatching, OutOfRangeNumbersActOnNothing) {
    // The sums go past the decks from both sides: channel 5 with offset 14 makes 19, player 7 with
    // offset 12 also 19, the fourth pattern set (3) with offset 3 makes 6, and channel 0 with
    // offset -40 is negative. The map specifiers name a 99 and a doubled minus sign. Each element
    // has its own note or controller number, so each message tries one of them.
    MatchingRig rig(
        "<input><type>button</type><value>play</value><playeroffset>14</playeroffset>"
        "<maxplayer>20</maxplayer><bytes_down>9P 24 7F</bytes_down></input>"
        "<input><type>button</type><value>play</value><player>7</player><playeroffset>12</"
        "playeroffset>"
        "<bytes_down>90 40 7F</bytes_down></input>"
        "<input><type>button</type><value>play</value><player>5</player><bytes_down>90 41 "
        "7F</bytes_down></input>"
        "<input><type>button</type><value>play</value><playeroffset>3</playeroffset>"
        "<bytes4_down>90 42 7F</bytes4_down></input>"
        "<input><type>slider</type><value>volume</value><playeroffset>-40</playeroffset>"
        "<bytes_low>9P 27 VL</bytes_low><bytes>9P 07 VH</bytes></input>"
        "<input><type>button</type><value>deviceplayermap</value><valuespecifier>0-99</"
        "valuespecifier>"
        "<bytes_down>90 43 7F</bytes_down></input>"
        "<input><type>button</type><value>deviceplayermap</value><valuespecifier>P--3</"
        "valuespecifier>"
        "<bytes_down>90 44 7F</bytes_down></input>");
    for (const char* m : {"95 24 7F", "9F 24 7F", "90 40 7F", "90 41 7F", "90 42 7F", "90 07 7F",
                          "90 27 7F", "9F 27 7F", "90 43 7F", "90 44 7F"})
        rig.send(m);
    // The calls are read without take(), so this looks at what all ten messages left behind. An
    // empty list passes as well; the rule is that no call names a deck outside 0 to 3.
    for (const SkinCall& c : rig.skin.calls)
        EXPECT_TRUE(c.deck >= 0 && c.deck <= 3) << c.op << " for deck " << c.deck;
    EXPECT_EQ(shape(rig.skin.calls).find("press 5"), std::string::npos);
    // Each entry still pointing to itself shows that neither map element did half a swap, such as
    // changing entry 0 and then failing on 99.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.device->deckMap[i], i);
    for (int d = 0; d < 4; ++d) EXPECT_TRUE(rig.device->isTabSelected("", d, false));
}

// Both elements match the same message. With fastinputs the walk stops at the first value match,
// in the tab, so the jogwheel outside the tabs gets nothing.
TEST(InputMatching, FastInputsEndTheWalkAtTheFirstValueMatch) {
    MatchingRig rig(
        "<tabs><fastinputs>yes</fastinputs><tab><name>jog</name>"
        "<input><type>jogwheel</type><value>variable</value><bytes>B0 10 "
        "VS</bytes></input></tab></tabs>"
        "<input><type>jogwheel</type><value>option</value><bytes>B0 10 VS</bytes></input>");
    rig.send("B0 10 41");
    const auto calls = rig.skin.take();
    ASSERT_EQ(calls.size(), 1u);
    // Both elements would make the same kind of call, so the value id is what shows which of them
    // took the message.
    EXPECT_EQ(calls[0].value, rig.skin.valueIdFromName("variable"));
}

// A keyboard element needs just one bytes entry: the key name in it serves for press and release,
// and the flag passed to processKeyInput tells them apart.
TEST(InputMatching, KeyboardKeysPressAndRelease) {
    MatchingRig rig("<input><type>button</type><value>play</value><bytes>SPACE</bytes></input>",
                    "KEYBOARD");
    rig.device->processKeyInput("SPACE", true);
    rig.device->processKeyInput("SPACE", false);
    EXPECT_EQ(shape(rig.skin.take()), "press 0 release 0");
}

namespace {

// One controller kind's shift button and key, as the definition writes them and as the
// device sends them.
struct LayerKind {
    // Lets one table of steps run on each kind of controller. The type and the pattern strings go
    // into the definition, and send turns an event such as "shift down" into that kind's own
    // input.
    const char* type;
    std::string shiftPatterns, keyPatterns;
    std::function<void(MatchingRig&, const std::string& event)> send;
};

std::vector<LayerKind> layerKinds() {
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    const auto isShift = [](const std::string& event) { return event.rfind("shift", 0) == 0; };
    const auto isDown = [](const std::string& event) {
        return event.find("down") != std::string::npos;
    };
    // The two helpers are captured by value because the returned functions outlive this one;
    // references to them would dangle.
    const auto midi = [=](MatchingRig& rig, const std::string& event) {
        rig.send(isShift(event) ? (isDown(event) ? "90 30 7F" : "80 30 00")
                                : (isDown(event) ? "90 24 7F" : "80 24 00"));
    };
    // Bit 0 of the report's first byte is the shift button, bit 1 the key; the other bits
    // stay as the last report left them.
    const auto hid = [=](MatchingRig& rig, const std::string& event) {
        std::vector<uint8_t>& last = rig.device->previousReport;
        // Before the first report the list may be shorter. The bytes added by resize are zero,
        // which means that no button is down.
        last.resize(2);
        const uint8_t bit = isShift(event) ? 1 : 2;
        // Example: with shift held (1), key down gives 1 | 2 = 3, and shift up then gives 3 & ~1 =
        // 2, so the key stays down. The new report is a separate array, so the earlier one remains
        // there for the device to compare with.
        const uint8_t report[2] = {0, uint8_t(isDown(event) ? last[1] | bit : last[1] & ~bit)};
        rig.device->processHidReport(report, 2, 0);
    };
    const auto keys = [=](MatchingRig& rig, const std::string& event) {
        rig.device->processKeyInput(isShift(event) ? "SHIFT" : "s", isDown(event));
    };
    return {
        {"MIDI", "<bytes_up>80 30 00</bytes_up><bytes_down>90 30 7F</bytes_down>",
         "<bytes_up>80 24 00</bytes_up><bytes_down>90 24 7F</bytes_down>", midi},
        {"HID", "<bytes_up>00 00 01 00 00</bytes_up><bytes_down>00 00 01 00 01</bytes_down>",
         "<bytes_up>00 01 01 00 00</bytes_up><bytes_down>00 01 01 00 01</bytes_down>", hid},
        {"KEYBOARD", "<bytes>SHIFT</bytes>", "<bytes>s</bytes>", keys},
    };
}

// player and patterns are ready-made tags put in as they are, so an element without a player tag
// could be built with an empty string.
std::string layerElement(const std::string& value, const std::string& player,
                         const std::string& patterns) {
    return "<input><type>button</type><value>" + value + "</value>" + player + patterns +
           "</input>";
}

}  // namespace

// A key held across its shift button's layer change, on each kind of controller: the key's
// release reaches the element that took its press (and the deck it pressed), whichever
// layer shows when it comes, and reaches no other; a layer that goes lets go of what its
// keys hold, so a bend never runs on after both are up.
TEST(InputMatching, AReleaseReachesTheElementThatTookThePress) {
    // A sequence of events with the shape expected after each, plus two switches that change the
    // definition or the active deck for that case.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> steps;  // event, shape after it
        bool shiftInMainTab = false;  // the shift button lives on the main layer only
        bool activeDeck = false;      // the key acts on the active deck, changed while held
    };
    const Case cases[] = {
        {"shift first, shift up first: the key lets go with its layer",
         {{"shift down", ""}, {"key down", "press 2"}, {"shift up", "release 2"}, {"key up", ""}}},
        {"shift first, key up first",
         {{"shift down", ""}, {"key down", "press 2"}, {"key up", "release 2"}, {"shift up", ""}}},
        {"key first: the shift layer lets go of the main layer's key",
         {{"key down", "press 0"}, {"shift down", "release 0"}, {"key up", ""}, {"shift up", ""}}},
        {"key first, shift in and out while it is held",
         {{"key down", "press 0"}, {"shift down", "release 0"}, {"shift up", ""}, {"key up", ""}}},
        {"a shift button on the main layer only still ends its layer",
         {{"shift down", ""}, {"key down", "press 2"}, {"shift up", "release 2"}, {"key up", ""}},
         true},
        {"the active deck changes while the key is held",
         {{"key down", "press 1"}, {"key up", "release 1"}},
         false,
         true},
    };
    // Three kinds times six cases, each with a fresh rig, so a press left held in one cannot
    // affect the next.
    for (const LayerKind& kind : layerKinds())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.type) + ": " + c.name);
            // There is no typevariable here, and the steps expect the layer to last as long as its
            // button is held.
            const std::string shift =
                "<input><type>button</type><value>tabselecttemporary</value><valuespecifier>"
                "shift</valuespecifier>" +
                kind.shiftPatterns + "</input>";
            // The same key is on both layers with different decks, 0 (or the active one) on main
            // and 2 on shift, so the deck in the shape tells which element acted.
            const std::string mainKey = layerElement(
                "pitchbend_up", c.activeDeck ? "<player>active</player>" : "<player>0</player>",
                kind.keyPatterns);
            const std::string shiftKey =
                layerElement("pitchbend_up", "<player>2</player>", kind.keyPatterns);
            // Outside the tabs the shift button can be matched on either layer. Inside main it
            // disappears with that layer when shift shows, yet its release must still end the
            // shift layer.
            MatchingRig rig((c.shiftInMainTab ? "" : shift) + "<tabs><tab><name>main</name>" +
                                (c.shiftInMainTab ? shift : "") + mainKey +
                                "</tab><tab><name>shift</name>" + shiftKey + "</tab></tabs>",
                            kind.type);
            rig.skin.activeDeck = 1;
            for (const auto& [event, expected] : c.steps) {
                kind.send(rig, event);
                EXPECT_EQ(shape(rig.skin.take()), expected) << event;
                // Set after the press, so the release has to go to the remembered deck 1; working
                // out the active deck again would give 3 and leave deck 1 bending.
                if (c.activeDeck) rig.skin.activeDeck = 3;
            }
            EXPECT_TRUE(rig.device->isTabSelected("main", 0, false));
            // A press still recorded here would be one whose release had been lost, even if the
            // shapes happened to agree.
            EXPECT_TRUE(rig.device->heldPresses.empty());
        }
}
