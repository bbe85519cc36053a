// Skin scripts: how a text becomes lines and tokens, variables and arithmetic, status
// lines, and how runs behave on buttons, keys, one-shot callers and waits on a clock of
// the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/TestSupport.h"
#include "ScriptTestSupport.h"
#include "SkinLoadSupport.h"

namespace {

using scripttest::ScriptRig;
using Lines = std::vector<std::string>;

// Each text goes through a real file, because the third constructor argument is a path the script
// reads from. The checks cover the whole chain from raw bytes to the stored line list.
TEST(SkinScriptText, LineEndsAndWrittenOutLineBreaks) {
    struct Case {
        const char* text;
        Lines lines;
        const char* why;
    };
    // In the fourth case the C++ literal holds a backslash and the letter n as two characters, and
    // they split the text as a real line end does. In the fifth the same pair stands inside
    // quotes, where it stays part of the value, while the pair after the closing quote still
    // splits.
    const Case cases[] = {
        {"setvar a 1\r\nsetvar b 2\r\n", {"setvar a 1", "setvar b 2"}, "CR LF: the CR go"},
        {"setvar a 1\nsetvar b 2", {"setvar a 1", "setvar b 2"}, "LF"},
        {"setvar a 1\rsetvar b 2\r", {"setvar a 1", "setvar b 2"}, "CR only"},
        {"setvar a 1\\nwait 100 ms\\nsetvar a 0",
         {"setvar a 1", "wait 100 ms", "setvar a 0"},
         "backslash-n written out"},
        {"setvar a \"x\\ny\"\\nsetvar b 1",
         {"setvar a \"x\\ny\"", "setvar b 1"},
         "not inside quotes"},
        {"  \t setvar a 1  \n\n   \n",
         {"\t setvar a 1"},
         "blanks trimmed, tabs kept, empty lines go"},
        {"Status\nSetVar Title Hello",
         {"status", "setvar title hello"},
         "\"status\" without a blank is a line; lines are lower case"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        skintest::writeText(dir.file("s.cvscript"), c.text);
        SkinScript script("s", nullptr, dir.file("s.cvscript"));
        EXPECT_EQ(script.lines, c.lines) << c.why;
        // The two lists run in parallel: one index names the same line in lower case and as it was
        // written. A blank line dropped from only one of them would shift every later pair.
        EXPECT_EQ(script.lines.size(), script.writtenLines.size());
    }
    // A path with no file behind it gives a script without lines, so construction needs no check
    // by the caller.
    SkinScript missing("m", nullptr, dir.file("absent.cvscript"));
    EXPECT_TRUE(missing.lines.empty());
}

TEST(SkinScriptText, StatusClickAndKeyLinesAreStoredApart) {
    SkinScript s(nullptr,
                 "script:status Pitch >0.5\nStatusText Title\nsetvar x 1\n"
                 "click \"LoadSong,/Music/My Track.wav\" 1\nclick play,%deck%\n"
                 "keydown:\nclick \"executescript,Fade Out\" 2\nkeyup:\nkeydown:\nstatus bpm");
    EXPECT_EQ(s.statusLine, "status bpm");  // the last one counts
    EXPECT_EQ(s.statusTextLine, "StatusText Title");
    // The click on "executescript,Fade Out" is stored as an executescript command, with its
    // specifier as the quoted script name and its player 2 as the last token. The other clicks
    // keep their form.
    EXPECT_EQ(s.lines,
              (Lines{"setvar x 1", "click \"loadsong,/music/my track.wav\" 1", "click play,%deck%",
                     "keydown:", "executescript \"fade out\" 2", "keyup:", "keydown:"}));
    // Index 4 is the rewritten click, so the rewriting is done on the written form too and the
    // script name keeps its capitals there.
    EXPECT_EQ(s.writtenLines[4], "executescript \"Fade Out\" 2");
    // The lower-case line would spoil a path on a file system that tells case apart, so the
    // specifier of a quoted click is kept as written. The list has an entry for each of the seven
    // lines, empty where there is nothing to keep.
    EXPECT_EQ(s.lineClickSpecifier, (Lines{"", "/Music/My Track.wav", "", "", "", "", ""}));
    EXPECT_EQ(s.lineHasVariables,
              (std::vector<bool>{false, false, true, false, false, false, false}));
    EXPECT_TRUE(s.hasKeyDownSection);
    EXPECT_EQ(s.keyDownStart, 2);  // the line before the first "keydown:"
    EXPECT_EQ(s.keyUpStart, 4);

    SkinScript plain(nullptr, "midi:1");  // a name only: lines come later
    EXPECT_TRUE(plain.lines.empty());
    // Loading appends: the second call adds "c" behind "a" and "b" and does not replace them.
    plain.loadText("a\nb");
    plain.loadText("c");
    EXPECT_EQ(plain.lines, (Lines{"a", "b", "c"}));
}

TEST(SkinScriptText, Tokens) {
    // Each single blank separates, so two in a row leave an empty token between them and shift the
    // later positions. A blank at the very end adds no token, as the last check shows.
    EXPECT_EQ(scriptTokens("setvar  a 1"), (Lines{"setvar", "", "a", "1"}));
    // Quotes only keep blanks from separating and are dropped themselves. Text that touches the
    // closing quote joins the same token, which gives "two wordsx".
    EXPECT_EQ(scriptTokens("setvar a \"two words\"x 3"), (Lines{"setvar", "a", "two wordsx", "3"}));
    EXPECT_EQ(scriptTokens("click play "), (Lines{"click", "play"}));
}

TEST(SkinScriptText, Expressions) {
    struct Case {
        const char* text;
        double value;
    };
    // Precedence is not that of ordinary arithmetic, and scripts get these results, so a
    // "corrected" evaluator would fail here. Text that is no number counts as 0, while "10-2-3" is
    // still taken from the left: 8, then 5.
    const Case cases[] = {
        {"2+3*4", 20},  // "*" splits first: (2+3)*4
        {"8/2*2", 8},   // (8/2)*(2)
        {"10/4", 2.5}, {"-5", -5}, {"abc", 0}, {"0.25", 0.25}, {"1+2+3", 6}, {"10-2-3", 5}, {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(evaluateScriptExpression(c.text), c.value) << c.text;
}

TEST(SkinScriptText, VariablesAndTheirLimits) {
    ScriptRig r;
    SkinScript& s = r.script("");
    r.skin.setVariable("name", "Deck");
    // Each replacement of this variable puts one more "x" in front of a fresh reference to itself,
    // so the text would grow for ever without a limit.
    r.skin.setVariable("self", "x%self%");
    r.skin.setVariable("a", "%b%");
    // Together with the line before, this makes a cycle of two: "%a%" becomes "%b%" and back, with
    // no growth that a length limit could catch. Only a limit on the number of replacements ends
    // it.
    r.skin.setVariable("b", "%a%");
    r.skin.setVariable("double", "%double%%double%");
    struct Case {
        std::string in, out;
    };
    // Variable names match in any case, an unknown name becomes nothing, and a "%" without a
    // partner stays as text. The value 1/3 is written with six digits.
    const Case cases[] = {
        {"%player% %value%", "2 0.333333"},
        {"%NAME%-%unknown%-50%", "Deck--50%"},
        {"100% sure", "100% sure"},
    };
    for (const Case& c : cases) {
        std::string line = c.in;
        s.substituteVariables(line, 2, 1.0 / 3);
        EXPECT_EQ(line, c.out);
    }
    // References to themselves end: bounded count and length.
    for (const std::string start : {"%self%", "%a%", "%double%"}) {
        std::string line = start;
        s.substituteVariables(line, 0, 0);
        EXPECT_LE(line.size(), 64u * 1024) << start;
    }
    std::string line = "%self%";
    s.substituteVariables(line, 0, 0);
    // The count limit is 64 replacements. Each one leaves an "x" behind, so the result is 64 of
    // them followed by the reference that was not replaced any more.
    EXPECT_EQ(line, std::string(64, 'x') + "%self%");
}

TEST(SkinScriptStatus, ComparisonPlayerAndText) {
    ScriptRig r;
    r.ui.at("pitch", 0) = 0.75;
    r.ui.at("pitch", 2) = 0.25;
    r.ui.at("play", 2) = 1;
    r.ui.texts[{r.ui.valueIdFromName("title"), "", 3}] = "Song";
    // The context is deck 2, whose pitch of 0.25 would fail the comparison. The test passes
    // because the third token is read as the player as well, giving deck 0 with 0.75. Naming
    // "%player%" first, as in the next two checks, leaves the comparison to deck 2.
    EXPECT_TRUE(r.script("status pitch >0.5").isStatusActive(2));  // ">0.5" is also the player: 0
    EXPECT_FALSE(r.script("status pitch %player% >0.5").isStatusActive(2));
    EXPECT_TRUE(r.script("status pitch %player% <0.5").isStatusActive(2));
    // Equality allows a small difference: 0.25 and 0.2505 are 0.0005 apart and still match.
    EXPECT_TRUE(r.script("status pitch 2 =0.2505").isStatusActive(0));
    // Without a player token the context decides, so the same line is active for deck 2 and not
    // for deck 1.
    EXPECT_TRUE(r.script("status play").isStatusActive(2));
    EXPECT_FALSE(r.script("status play").isStatusActive(1));
    EXPECT_FALSE(r.script("setvar a 1").isStatusActive(0));
    EXPECT_DOUBLE_EQ(r.script("status pitch 2").getStatusValue(0, false), 0.25);
    // The relative reading is a hundredth of the plain one for this interface, so 0.25 becomes
    // 0.0025.
    EXPECT_DOUBLE_EQ(r.script("status pitch 2 valuerel").getStatusValue(0, false), 0.0025);
    std::string text;
    r.script("status title\nstatustext title %player%").getStatusText(text, 3);
    EXPECT_EQ(text, "Song");
    // The same through the skin value "executescript".
    EXPECT_EQ(r.ui.SkinInterface::getValueText(9, "script:status title 3", 0), "Song");
    EXPECT_TRUE(r.ui.SkinInterface::isActive(9, "script:status play", 2, nullptr));
    EXPECT_DOUBLE_EQ(r.ui.SkinInterface::getValue(9, "script:status pitch", 2), 0.25);
    // Read again (every frame does), a line follows the value it names, and a line with a
    // skin variable follows the variable.
    SkinScript& plain = r.script("status pitch 2");
    EXPECT_DOUBLE_EQ(plain.getStatusValue(0, false), 0.25);
    r.ui.at("pitch", 2) = 0.5;
    EXPECT_DOUBLE_EQ(plain.getStatusValue(0, false), 0.5);
    // The player is a variable here, so each reading must substitute it again. With "deck" at 2
    // the line gives 0.5, and at 0 it gives the 0.75 of the first deck.
    SkinScript& variable = r.script("status pitch %deck%");
    r.skin.setVariable("deck", "2");
    EXPECT_DOUBLE_EQ(variable.getStatusValue(0, false), 0.5);
    r.skin.setVariable("deck", "0");
    EXPECT_DOUBLE_EQ(variable.getStatusValue(0, false), 0.75);
    // Readings kept per context and per line kind, read in turn as a frame reads them.
    SkinScript& both = r.script("status pitch %player%\nstatustext title %deck%");
    r.skin.setVariable("deck", "3");
    for (int round = 0; round < 2; ++round) {
        EXPECT_DOUBLE_EQ(both.getStatusValue(0, false), 0.75) << round;
        EXPECT_DOUBLE_EQ(both.getStatusValue(2, false), 0.5) << round;
        both.getStatusText(text, 0);
        EXPECT_EQ(text, "Song") << round;
        EXPECT_FALSE(both.isStatusActive(1)) << round;
    }
}

TEST(SkinScriptRun, PlainButtonScriptOnPressAndRelease) {
    ScriptRig r;
    SkinScript& s = r.script("setvar a 1\nwait 500 ms\nsetvar a 0");
    // The arguments are release, context, one-shot, a fourth one left at 0, and the value that
    // "%value%" stands for. The clock of the rig begins at 1000, so this wait is planned to end at
    // 1500.
    s.execute(false, 0, false, 0, 0);  // press: sets a, waits
    EXPECT_EQ(r.var("a"), "1");
    EXPECT_TRUE(s.isWaiting(0));
    r.tickAt(1100);
    // The release starts from the first line again and does not take over the waiting press, which
    // stays pending.
    s.execute(true, 0, false, 0, 0);  // release: a again, skips the wait, a = 0
    EXPECT_EQ(r.var("a"), "0");
    // The release has already left 0 behind, so a different value is put in to make the later
    // write by the resumed press visible.
    r.skin.setVariable("a", "again");
    r.tickAt(1500);  // not after the planned time yet
    EXPECT_EQ(r.var("a"), "again");
    r.tickAt(1501);
    EXPECT_EQ(r.var("a"), "0");
    EXPECT_FALSE(s.isWaiting(0));
}

TEST(SkinScriptRun, KeySections) {
    ScriptRig r;
    SkinScript& s = r.script("keydown:\nclick cue\nkeyup:\nclick play");
    // Inside a key section one press gives a complete click, down and up. The context is 1 but the
    // calls go to player 0, because a click line without a player token does not take the context.
    s.execute(false, 1, false, 0, 0);
    EXPECT_EQ(r.ui.calls, (Lines{"click cue,,0 down", "click cue,,0 up"}));
    r.ui.calls.clear();
    s.execute(true, 1, false, 0, 0);
    EXPECT_EQ(r.ui.calls, (Lines{"click play,,0 down", "click play,,0 up"}));

    // A press meeting "keyup:" without a key-down section ends; a release skips ahead.
    r.ui.calls.clear();
    // A press runs from the top and stops at "keyup:", so the click is not reached. The release
    // begins behind that marker.
    SkinScript& upOnly = r.script("setvar p 1\nkeyup:\nclick play");
    upOnly.execute(false, 0, false, 0, 0);
    EXPECT_TRUE(r.ui.calls.empty());
    upOnly.execute(true, 0, false, 0, 0);
    EXPECT_EQ(r.ui.calls, (Lines{"click play,,0 down", "click play,,0 up"}));
}

TEST(SkinScriptRun, ClicksInPlainAndOneShotRuns) {
    struct Case {
        const char* line;
        bool release, oneShot;
        Lines calls;
    };
    // A plain run sends half a click for each half of the button's movement: down on press, up on
    // release. A one-shot caller has no later release, so a click sends both halves at once. The
    // separate "clickdown" and "clickup" commands act only in one-shot runs.
    const Case cases[] = {
        {"click play", false, false, {"click play,,0 down"}},
        {"click play", true, false, {"click play,,0 up"}},
        {"click play", false, true, {"click play,,0 down", "click play,,0 up"}},
        {"clickdown play,,2", false, false, {}},
        {"clickup play", true, false, {}},
        {"clickdown play 2", false, true, {"click play,,2 down"}},
        {"clickup play 2", false, true, {"click play,,2 up"}},
        {"click play,x -3", false, false, {"click play,x,0 down"}},  // negative player: 0
        {"click play", true, true, {}},  // a one-shot release run is outside its section
    };
    for (const Case& c : cases) {
        ScriptRig r;
        r.script(c.line).execute(c.release, 0, c.oneShot, 0, 0);
        EXPECT_EQ(r.ui.calls, c.calls)
            << c.line << " release " << c.release << " one-shot " << c.oneShot;
    }
}

TEST(SkinScriptRun, CommandsReachTheInterface) {
    ScriptRig r;
    r.ui.at("volume", 1, "main") = 50;
    r.ui.texts[{r.ui.valueIdFromName("title"), "", 1}] = "My Song";
    r.skin.setVariable("folder", "/Set Two");
    // In the first line the player token 1 wins over the 9 in the address, and 1/4 is worked out
    // to 0.25. "loadsong 1" without a file makes no call, and an unquoted skin name ends at its
    // first blank, so only "Night" arrives.
    r.script(
         "setrel volume,Main,9 1/4 1\nsetabs pitch 2+3*4\nsetdefault volume,main 3\n"
         "loadsong 1 \"/Music/My Folder/Track One.wav\"\nloadsong 1\nloadskin Night Mode\n"
         "LoadSong %Player% \"%Folder%/%player%.wav\"\n"
         "loadvst 2 /Plugins/Echo.so Preset\nsetvar2 v volume,main 1 value\n"
         "setvar2 t title 1\nsetvar2 b volume,main 1 boolean\nsetvar2 r volume,main 1 valuerel\n"
         "setpersistent keep\nunknownword a b c\n")
        .execute(false, 0, true, 0, 0);
    // The calls are compared as one ordered list, so a command that should stay silent, such as
    // "unknownword", would show as an extra entry. Paths and variable contents keep their capitals
    // although the commands are matched in lower case.
    EXPECT_EQ(r.ui.calls,
              (Lines{"setrel volume,main,1 0.25", "setabs pitch,,0 20", "reset volume,main,3",
                     "action loadsong,/Music/My Folder/Track One.wav,1",
                     "action option,Skin:Night,0", "action loadsong,/Set Two/0.wav,0",
                     "action effectvstload,/Plugins/Echo.so++Preset,2"}));
    // The last word of "setvar2" picks the form: "value" gives two decimals, "boolean" gives 1 for
    // the volume of 50, and "valuerel" gives 0.50. Without such a word the text of the value is
    // taken.
    EXPECT_EQ(r.var("v"), "50.00");
    EXPECT_EQ(r.var("t"), "My Song");
    EXPECT_EQ(r.var("b"), "1");
    EXPECT_EQ(r.var("r"), "0.50");
    // "keep" was not set before, so marking it persistent adds it at the end of the variable list,
    // where this line looks.
    EXPECT_TRUE(r.skin.getVariableAt(r.skin.getVariableCount() - 1).persistent);
}

TEST(SkinScriptRun, Conditions) {
    ScriptRig r;
    r.ui.at("bpm", 0) = 126;
    r.ui.at("bpm", 1) = 130;
    r.ui.at("play", 0) = 1;
    // A condition is a single token, so the operator must touch both sides. Conditions can be
    // chained: "if play ifnot sync" runs its command only when both hold, and here sync is 0.
    // Plain numbers work as operands and as whole conditions.
    r.script(
         "if bpm>120 setvar a 1\nif bpm > 120 setvar b 1\nif 5>3 setvar c 1\n"
         "if bpm,,1>=128 click sync,,1\nif play ifnot sync setvar d 1\nif play if sync setvar e 1\n"
         "ifnot 0 setvar f 1\nif 1.0 setvar g 1\nif bpm=126 setvar h 1\n")
        .execute(false, 0, true, 0, 0);
    EXPECT_EQ(r.var("a"), "1");
    EXPECT_EQ(r.var("b"), "");  // blanks split the condition
    // In "sync,,1" the part after the first comma is ",1" and becomes the specifier, while the
    // player falls back to 0. The condition "bpm,,1>=128" on the same line does read player 1,
    // where 130 meets it.
    EXPECT_EQ(r.var("c"), "1");
    // A click's address splits at its first "," only: the player is the next token.
    EXPECT_EQ(r.ui.calls, (Lines{"click sync,,1,0 down", "click sync,,1,0 up"}));
    EXPECT_EQ(r.var("d"), "1");
    EXPECT_EQ(r.var("e"), "");
    EXPECT_EQ(r.var("f"), "1");
    EXPECT_EQ(r.var("g"), "1");
    EXPECT_EQ(r.var("h"), "1");
}

TEST(SkinScriptRun, WaitLengths) {
    struct Case {
        const char* wait;
        double bpm, remaining, length;
    };
    // Four beats at 120 per minute last 4 * 60000 / 120 = 2000 ms. For "nextbeat" the count
    // multiplies the remaining time, 2 * 300 = 600, and a count of 0 works like 1. A length of -1
    // marks a wait that does not end.
    const Case cases[] = {
        {"wait 4 beats", 120, 0, 2000},   {"wait 1 beat 1", 0, 0, -1},  // deck 1 has no tempo
        {"wait 2 nextbeat", 0, 300, 600}, {"wait 0 nextmeasure", 0, 300, 300},
        {"wait 250 ms", 0, 0, 250},
    };
    for (const Case& c : cases) {
        ScriptRig r;
        r.ui.at("bpm", 0) = c.bpm;
        r.ui.at("timeremaining", 0, "nextbeat") = c.remaining;
        r.ui.at("timeremaining", 0, "nextmeasure") = c.remaining;
        SkinScript& s = r.script(std::string(c.wait) + "\nsetvar done 1");
        s.execute(false, 0, true, 0, 0);
        if (c.length < 0) {  // for ever
            r.tickAt(1e12);
            EXPECT_EQ(r.var("done"), "") << c.wait;
            EXPECT_TRUE(s.isWaiting(0));
            continue;
        }
        // A wait ends only after its planned time, not on it, so the tick at the exact end must
        // change nothing and the one half a millisecond later must.
        r.tickAt(1000 + c.length);
        EXPECT_EQ(r.var("done"), "") << c.wait;
        r.tickAt(1000 + c.length + 0.5);
        EXPECT_EQ(r.var("done"), "1") << c.wait;
    }
}

TEST(SkinScriptRun, ChainedWaitsKeepTheirPlannedTimesWhenResumedLate) {
    ScriptRig r;
    SkinScript& s = r.script(
        "setvar n 1\nwait 100 ms\nsetvar n 2\nwait 100 ms\nsetvar n 3\nwait 100 ms\nsetvar n 4");
    s.execute(false, 0, true, 0, 0);
    // Each tick comes 30 ms after the planned end; the next wait still ends 100 ms after
    // the planned end of the one before.
    for (int step = 1; step <= 3; ++step) {
        const double planned = 1000 + 100 * step;
        r.tickAt(planned - 1);
        EXPECT_EQ(r.var("n"), std::to_string(step));
        r.tickAt(planned + 30);
        EXPECT_EQ(r.var("n"), std::to_string(step + 1));
        if (step < 3) {
            // The first wait is planned for 1100 and resumed at 1130, and the next one ends at
            // 1200, not 1230. Counting from the resume time would add each frame's delay to the
            // whole chain. The third step has no wait behind it to check.
            EXPECT_DOUBLE_EQ(s.contexts[0].wakeTime, planned + 100);
        }
    }
}

TEST(SkinScriptRun, StopAndOtherScripts) {
    ScriptRig r;
    SkinScript& waiter = *r.skin.addScript("Waiter", "wait 100 ms\nsetvar w 1");
    // One script can wait in several contexts at the same time, each with its own position. The
    // stop below names context 2 and must leave context 3 waiting.
    waiter.execute(false, 2, true, 0, 0);
    waiter.execute(false, 3, true, 0, 0);
    r.script("stopscript Waiter 2").execute(false, 0, true, 0, 0);
    EXPECT_FALSE(waiter.isWaiting(2));
    EXPECT_TRUE(waiter.isWaiting(3));
    // A script that stops itself ends before its next line.
    r.skin.addScript("Self", "setvar s 1\nstopscript Self\nsetvar s 2");
    r.skin.getScript("Self")->execute(false, 0, true, 0, 0);
    EXPECT_EQ(r.var("s"), "1");
    // executescript runs the other one to its end in the context given, with the value.
    r.skin.addScript("Other", "setvar o %player%-%value%");
    // The caller runs in context 1, but the 3 in the line becomes the context of the called
    // script. The value 7 is handed on, which gives "3-7".
    r.script("executescript Other 3").execute(false, 1, false, 0, 7);
    EXPECT_EQ(r.var("o"), "3-7");
    // An unknown script name is no error: the run just has to come back.
    r.script("executescript missing").execute(false, 1, false, 0, 0);
}

TEST(SkinScriptRun, ARunCallingItselfIsRefusedOnceDeepEnough) {
    ScriptRig r;
    skintest::LogLines log;
    // Each run adds one "x", so the length of the variable counts the runs. The second call in the
    // text matters: if only the deepest call were refused, the levels above would go on with
    // theirs and the count would pass 16.
    r.skin.addScript("loop", "setvar depth x%depth%\nexecutescript loop\nexecutescript loop");
    r.skin.addScript("ping", "executescript pong");
    r.skin.addScript("pong", "executescript ping");
    r.skin.getScript("loop")->execute(false, 0, true, 0, 0);
    EXPECT_EQ(r.var("depth").size(), 16u);  // 16 nested runs, then the chain ends
    r.skin.getScript("ping")->execute(false, 0, true, 0, 0);
    // There is one message for each chain and not one for each level that unwinds. The pair "ping"
    // and "pong" shows that the depth is counted across scripts, not per script.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("nested deeper than 16"), std::string::npos);
    // The next run is not affected.
    r.skin.addScript("fine", "setvar ok 1");
    r.skin.getScript("fine")->execute(false, 0, true, 0, 0);
    EXPECT_EQ(r.var("ok"), "1");
}

TEST(SkinScriptRun, ARunFanningOutIsRefusedAfterItsLineBudget) {
    // Eight levels of ten calls each stay under the nesting cap but would run 10^8 lines.
    ScriptRig r;
    skintest::LogLines log;
    // The first way down costs two lines on each of eight levels and one in the leaf, 17 in all.
    // So a leaf runs long before the budget of 20000 lines is spent, and the nesting of nine stays
    // below its own cap.
    for (int level = 0; level < 8; ++level) {
        std::string text = "setvar runs x\n";
        for (int call = 0; call < 10; ++call)
            text += "executescript level" + std::to_string(level + 1) + "\n";
        r.skin.addScript("level" + std::to_string(level), text);
    }
    r.skin.addScript("level8", "setvar leaves done");
    r.skin.getScript("level0")->execute(false, 0, true, 0, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("took 20000 lines"), std::string::npos) << log.lines()[0];
    EXPECT_EQ(r.var("leaves"), "done");  // the first leaves were reached
    // The next run has a budget of its own.
    r.skin.addScript("fine", "setvar ok 1");
    r.skin.getScript("fine")->execute(false, 0, true, 0, 0);
    EXPECT_EQ(r.var("ok"), "1");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SkinScriptTriggers, CountsReplaceAndRemove) {
    ScriptRig r;
    double& playing = r.ui.at("play", 0);
    // A trigger line gives a name, a count, the kind of reading, the address to watch and the
    // command to run. Each click carries the trigger's name as its specifier, which lets the calls
    // be told apart.
    r.script(
         "addtrigger once 1 bool play,,0 click cue,once\n"
         "addtrigger always -1 number play,,0 click cue,always\n"
         "addtrigger zero 0 bool play,,0 click cue,zero\n"
         "addtrigger idle 0 bool cue click cue,idle\n")
        .execute(false, 0, true, 0, 0);
    // Each firing is a one-shot run: a press and a release.
    auto fired = [&](const std::string& which) {
        // Only the "down" half is counted, since each firing also records an "up" and would count
        // twice.
        return std::count(r.ui.calls.begin(), r.ui.calls.end(), "click cue," + which + ",0 down");
    };
    ASSERT_EQ(r.skin.triggers.size(), 4u);
    // The first poll sees a change: all but "idle" fire; "once" is used up, "idle" (count 0,
    // no change) goes, and "zero" now lives on like a negative count.
    playing = 1;
    r.tickAt(1001);
    EXPECT_EQ(fired("once"), 1);
    EXPECT_EQ(fired("always"), 1);
    EXPECT_EQ(fired("zero"), 1);
    EXPECT_EQ(fired("idle"), 0);
    EXPECT_EQ(r.skin.triggers.size(), 2u);
    // Any change fires, so going back to 0 counts as much as going to 1.
    playing = 0;
    r.tickAt(1002);
    r.tickAt(1003);  // no change: no firing
    EXPECT_EQ(fired("once"), 1);
    EXPECT_EQ(fired("always"), 2);
    EXPECT_EQ(fired("zero"), 2);

    // Replaced by name; removed ignoring case.
    r.script("addtrigger ALWAYS -1 bool play,,0 click cue,replaced").execute(false, 0, true, 0, 0);
    EXPECT_EQ(r.skin.triggers.size(), 2u);
    playing = 1;
    r.tickAt(1004);
    EXPECT_EQ(fired("always"), 2);
    EXPECT_EQ(fired("replaced"), 1);
    r.script("removetrigger Always\nremovetrigger ZERO").execute(false, 0, true, 0, 0);
    EXPECT_TRUE(r.skin.triggers.empty());
}

TEST(SkinScriptTriggers, StringWatchRunsInItsPlayersContextAndKeepsTheScriptText) {
    ScriptRig r;
    r.ui.texts[{r.ui.valueIdFromName("title"), "", 2}] = "A";
    r.skin.setVariable("v", "Set");
    // "%v%" is substituted when the addtrigger line runs; "%player%" too.
    r.script("addtrigger t -1 string title,,2 \"setvar changed %v%\" \"loadsong %player% My.wav\"")
        .execute(false, 0, true, 0, 0);
    ASSERT_EQ(r.skin.triggers.size(), 1u);
    // The quoted arguments are joined with a blank and lose their quotes, which makes one script
    // line. Both references are already replaced, so a later change of "v" would not reach the
    // trigger.
    EXPECT_EQ(r.skin.triggers[0]->scriptText, "script:setvar changed Set loadsong 0 My.wav");
    // The text is still "A", as it was when the trigger was added, so this poll must not fire.
    r.tickAt(1001);
    EXPECT_EQ(r.var("changed"), "");
    r.ui.texts[{r.ui.valueIdFromName("title"), "", 2}] = "B";
    r.tickAt(1002);
    // The stored text says "Set", but running it goes through the lower-case line, so the variable
    // receives "set".
    EXPECT_EQ(r.var("changed"), "set");
}

TEST(SkinScriptRun, ButtonAndValueCallersUseTheirDeckAsContext) {
    ScriptRig r;
    r.skin.addScript("s", "setvar ran %player%-%value%");
    r.ui.SkinInterface::setValue(9, "s", 3, 0.5);  // one-shot, with the value
    EXPECT_EQ(r.var("ran"), "3-0.5");
    // The button is built without a skin or a parent, and the fields set below are all this call
    // needs. Its player 1 becomes the context of the script.
    SkinObject button(std::string(), std::string(), nullptr, nullptr);
    button.type = kObjectButton;
    button.value = 9;
    button.valueSpecifier = "s";
    button.player = 1;
    r.ui.SkinInterface::objectAction(&button, 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_EQ(r.var("ran"), "1-0");
}

}  // namespace
