// Skin variables, the script lookup, stopping scripts, triggers and the tick that
// resumes waiting scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "SkinLoadSupport.h"
#include "skin/Skin.h"
#include "skin/script/SkinScript.h"

namespace {

using skintest::SkinFolder;

TEST(SkinVariables, CaseRulesPersistenceAndSavedText) {
    SkinFolder f;
    Skin skin(&f.ui);
    skin.setVariable("Mode", "1");
    skin.setVariable("mode", "2");  // set matches exactly: a second variable
    EXPECT_EQ(skin.getVariableCount(), 2);
    EXPECT_EQ(skin.getVariable("MODE"), "1");  // get ignores case: the first
    EXPECT_EQ(skin.getVariable("nothing"), "");
    skin.setVariable("Mode", "3");
    EXPECT_EQ(skin.getVariable("mode"), "3");

    skin.setVariable("a", "1");
    skin.setVariablePersistent("a", "ignored");  // keeps its value
    skin.setVariablePersistent("b", "x");        // new, with the value given
    EXPECT_EQ(skin.getVariable("a"), "1");
    EXPECT_TRUE(skin.getVariableAt(3).persistent);
    EXPECT_EQ(skin.getVariableAt(3).value, "x");
    EXPECT_EQ(skin.saveVariables(),
              "<VARIABLE><NAME>a</NAME><VALUE>1</VALUE></VARIABLE>"
              "<VARIABLE><NAME>b</NAME><VALUE>x</VALUE></VARIABLE>");

    Skin loaded(&f.ui);
    loaded.loadVariables(skin.saveVariables() + "<variable><value>v</value></variable>");
    ASSERT_EQ(loaded.getVariableCount(), 3);
    EXPECT_EQ(loaded.getVariable("B"), "x");
    EXPECT_EQ(loaded.getVariableAt(2).name, "");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(loaded.getVariableAt(i).persistent);
    EXPECT_EQ(loaded.saveVariables(), "");
}

TEST(SkinVariables, ReadFromOtherThreadsWhileSet) {
    SkinFolder f;
    Skin skin(&f.ui);
    skin.setVariable("deck", "0");
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string v = skin.getVariable(i % 2 ? "deck" : "v" + std::to_string(i % 50));
            (void)v;
        }
    });
    for (int i = 0; i < 2000; ++i) skin.setVariable("v" + std::to_string(i % 100), "x");
    reader.join();
    EXPECT_EQ(skin.getVariable("deck"), "0");
}

// A loaded skin whose folder holds the script fade.cvscript.
struct FadeSkin {
    SkinFolder f;
    const std::string fade = f.root.path() + "/skins/test/fade.cvscript";
    Skin skin{&f.ui};
    explicit FadeSkin(const std::string& fadeText = "x") {
        const std::string skinPath = f.writeSkin("");
        skintest::writeText(fade, fadeText);
        skin.load(skinPath);
    }
};

TEST(SkinScripts, LookupOrder) {
    FadeSkin s("line 1\r\nline 2\n");
    SkinFolder& f = s.f;
    Skin& skin = s.skin;
    skintest::writeText(f.root.path() + "/program/support/tools.cvscript", "x");
    const std::string full = f.root.path() + "/elsewhere/my script.cvscript";
    skintest::writeText(full, "y");

    SkinScript* inline1 = skin.getScript("script:a\nb");
    ASSERT_NE(inline1, nullptr);
    EXPECT_EQ(inline1->lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(skin.getScript("script:a\nb"), inline1);

    SkinScript* fade = skin.getScript("fade.cvscript 0.5");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->name, skin.folder + "fade.cvscript");  // kept under its full path
    EXPECT_EQ(fade->lines, (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_DOUBLE_EQ(fade->defaultValue, 0.5);

    SkinScript* tools = skin.getScript("tools.cvscript");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->name, f.ui.programFolder + "/support/tools.cvscript");

    // A full path with a blank in it, then with a default value after the last blank.
    SkinScript* mine = skin.getScript(full);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(skin.getScript(full + " 2"), mine);
    EXPECT_DOUBLE_EQ(mine->defaultValue, 2);

    EXPECT_EQ(skin.getScript("absent.cvscript"), nullptr);
    EXPECT_EQ(skin.getScript("absent.cvscript 3"), nullptr);
    EXPECT_EQ(skin.getScript(""), nullptr);

    SkinScript* added = skin.addScript("midi:1", "one\ntwo");
    EXPECT_EQ(added->lines.size(), 2u);
    EXPECT_EQ(skin.addScript("midi:1", "other"), added);
    EXPECT_EQ(skin.getScript("midi:1"), added);
}

// A script that records its runs.
class RecordingScript : public SkinScript {
public:
    explicit RecordingScript(const std::string& name) : SkinScript(nullptr, name) {}
    struct Run {
        bool release;
        int context;
        bool oneShot;
        int line;
        double value;
    };
    void execute(bool release, int context, bool oneShot, int line, double value) override {
        runs.push_back({release, context, oneShot, line, value});
        // The run goes on past its wait and ends.
        ScriptContext& c = contexts[context];
        c.resumeLine = 0;
        c.wakeTime = 0;
    }
    std::vector<Run> runs;
};

double gNow = 0;
double fakeClock() {
    return gNow;
}

TEST(SkinScripts, NamesOfManyBlanksAreCutOneBlankAtATimeWithoutRecursion) {
    FadeSkin s;
    Skin& skin = s.skin;
    // 50,000 cuts: one stack frame each overflowed the stack.
    const std::string blanks(50000, ' ');
    SkinScript* fade = skin.getScript("fade.cvscript" + blanks + "0.25");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->name, skin.folder + "fade.cvscript");
    EXPECT_DOUBLE_EQ(fade->defaultValue, 0.25);
    EXPECT_EQ(skin.getScript("absent" + blanks + "1"), nullptr);
    EXPECT_EQ(skin.getScript(blanks + "fade.cvscript"), nullptr);
}

TEST(SkinScripts, LookupsAreRememberedUntilTheScriptsChange) {
    FadeSkin s;
    Skin& skin = s.skin;
    SkinScript* fade = skin.getScript("fade.cvscript 0.5");
    ASSERT_NE(fade, nullptr);
    // Asked again, the answer is the one found first (the file is not looked for), and the
    // default still follows the name asked for.
    std::filesystem::remove(s.fade);
    fade->defaultValue = 0;
    EXPECT_EQ(skin.getScript("fade.cvscript 0.5"), fade);
    EXPECT_DOUBLE_EQ(fade->defaultValue, 0.5);
    // A name that found nothing finds a script added later, by addScript or directly.
    EXPECT_EQ(skin.getScript("later 3"), nullptr);
    SkinScript* later = skin.addScript("later", "y");
    EXPECT_EQ(skin.getScript("later 3"), later);
    EXPECT_DOUBLE_EQ(later->defaultValue, 3);
    EXPECT_EQ(skin.getScript("direct"), nullptr);
    skin.scripts.push_back(std::make_unique<SkinScript>(&s.f.ui, "direct"));
    EXPECT_EQ(skin.getScript("direct"), skin.scripts.back().get());
    // A dropped script is not answered any more.
    skin.dropScript(later);
    EXPECT_EQ(skin.getScript("later 3"), nullptr);
}

TEST(SkinScripts, WaitResumesOnTheFirstTickAfterItInItsContextOnly) {
    SkinFolder f;
    Skin skin(&f.ui);
    skin.clockMs = fakeClock;
    auto owned = std::make_unique<RecordingScript>("waiter");
    RecordingScript& script = *owned;
    skin.scripts.push_back(std::move(owned));
    gNow = 1000;
    // Context 1 waits 500 ms from line 4 (a release run, one-shot); context 2 runs
    // without waiting.
    script.contexts[1] = {gNow + 500, 4, true, true, 0.25, kSectionWhole, false};
    script.contexts[2] = {};
    for (const double t : {1000.0, 1250.0, 1500.0}) {
        gNow = t;
        skin.tick();
    }
    EXPECT_TRUE(script.runs.empty());
    gNow = 1500.5;
    skin.tick();
    ASSERT_EQ(script.runs.size(), 1u);
    const auto& run = script.runs[0];
    EXPECT_EQ(run.context, 1);
    EXPECT_TRUE(run.release);
    EXPECT_TRUE(run.oneShot);
    EXPECT_EQ(run.line, 4);
    EXPECT_DOUBLE_EQ(run.value, 0.25);
    gNow = 2000;
    skin.tick();
    EXPECT_EQ(script.runs.size(), 1u);
}

TEST(SkinScripts, StopEndsWaitsAndAsksRunsToEnd) {
    SkinFolder f;
    Skin skin(&f.ui);
    auto owned = std::make_unique<RecordingScript>("s");
    RecordingScript& s = *owned;
    skin.scripts.push_back(std::move(owned));
    s.contexts[0] = {900, 7, false, false, 0, kSectionWhole, false};  // waiting
    s.contexts[1] = {};                                              // running
    s.contexts[3] = {900, 2, false, false, 0, kSectionWhole, false};
    for (int k = 0; k < 2; ++k) skin.stopScript(k, "s");
    skin.stopScript(3, "S");  // names match exactly
    EXPECT_EQ(s.contexts[0].resumeLine, 0);
    EXPECT_EQ(s.contexts[0].wakeTime, 0);
    EXPECT_TRUE(s.contexts[0].stopRequested);
    EXPECT_TRUE(s.contexts[1].stopRequested);  // ends at its next line
    EXPECT_EQ(s.contexts[3].wakeTime, 900);
    EXPECT_FALSE(s.contexts[3].stopRequested);
    skin.stopScript(7, "s");  // out of range: nothing
}

// A trigger that counts its polls and ends after a given number.
class CountingTrigger : public SkinScriptTrigger {
public:
    CountingTrigger(const std::string& name, int lifetime, std::vector<std::string>& log)
        : SkinScriptTrigger(name, ""), lifetime(lifetime), log(log) {}
    void poll() override {
        log.push_back(name);
        if (--lifetime == 0) active = false;
        if (onPoll) onPoll();
    }
    int lifetime;
    std::vector<std::string>& log;
    std::function<void()> onPoll;
};

TEST(SkinTriggers, RemovedByNameAndWhenTheyEnd) {
    SkinFolder f;
    Skin skin(&f.ui);
    std::vector<std::string> polls;
    for (const char* n : {"beat", "other", "BEAT", "Beat"})
        skin.addTrigger(new CountingTrigger(n, -1, polls));
    skin.removeTrigger("beat");
    ASSERT_EQ(skin.triggers.size(), 1u);
    EXPECT_EQ(skin.triggers[0]->name, "other");

    // A trigger ending in its poll is replaced by the last one, which is polled next.
    skin.addTrigger(new CountingTrigger("once", 1, polls));
    skin.addTrigger(new CountingTrigger("last", -1, polls));
    std::swap(skin.triggers[0], skin.triggers[1]);  // once, other, last
    polls.clear();
    skin.tick();
    EXPECT_EQ(polls, (std::vector<std::string>{"once", "last", "other"}));
    ASSERT_EQ(skin.triggers.size(), 2u);

    // A trigger whose own script removes it survives its poll and goes after it.
    auto* self = new CountingTrigger("self", -1, polls);
    self->onPoll = [&] { skin.removeTrigger("self"); };
    skin.addTrigger(self);
    skin.tick();
    EXPECT_EQ(skin.triggers.size(), 2u);
}

}  // namespace
