// Running a skin script: press and release runs, key sections, conditions, the command
// table and waits that the skin's tick resumes.
#include <cmath>
#include <string>
#include <vector>

#include "common/LogHook.h"
#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/interface/SkinInterface.h"
#include "skin/script/SkinScript.h"

namespace {

// "executescript" of itself, or scripts naming each other, would recurse until the stack
// ran out: a run nested deeper than this is refused, and the whole chain ends.
constexpr int kMaxNesting = 16;
// Nesting alone still lets each level call the next many times over: the lines a run and
// the runs it starts may take together are counted too. Real chains take a few hundred.
constexpr int kMaxChainLines = 20000;
// These counters belong to one thread and are shared by the runs of one chain: execute raises
// them, and NestingScope clears the line count and the refusal when the outermost run ends.
thread_local int gNesting = 0;
thread_local int gChainLines = 0;
thread_local bool gChainRefused = false;
thread_local int gRemoteRuns = 0;

// Press and Section differ in one case: in a script without sections, Press holds on the press run
// alone, while Section holds on the release run too. Key does not hold outside a key section.
// Inside a section the three agree: the key-down section goes with the press run, the key-up
// section with the release run.
enum class Guard { None, Press, Section, Key };

// One run of a script: what the command handlers read and change.
struct Run {
    SkinScript& script;
    SkinInterface& ui;
    Skin* skin;
    ScriptContext& context;
    int contextIndex;
    bool releaseRun;
    bool oneShot;
    double value;
    // Changed by the "keydown:" and "keyup:" labels as the run passes them, and saved by "wait" so
    // that the resumed part is guarded the same way.
    int section;
    double reference;  // ms: waits are measured from here
    int line;
    // Set by "wait" to leave the line loop of execute.
    bool ended = false;

    bool guardHolds(Guard g) const {
        switch (g) {
            case Guard::None:
                return true;
            case Guard::Press:
                return ((section == kSectionWhole || section == kSectionKeyDown) && !releaseRun) ||
                       (section == kSectionKeyUp && releaseRun);
            case Guard::Section:
                return section == kSectionWhole || (section == kSectionKeyDown && !releaseRun) ||
                       (section == kSectionKeyUp && releaseRun);
            case Guard::Key:
                return (section == kSectionKeyDown && !releaseRun) ||
                       (section == kSectionKeyUp && releaseRun);
        }
        return false;
    }
};

// A command's tokens in lower case, and as written for the few that take a name whose
// case matters (paths and script names are case-sensitive here).
struct Args {
    const std::vector<std::string>& lower;
    const std::vector<std::string>& written;
    size_t size() const { return lower.size(); }
    const std::string& operator[](size_t i) const { return lower[i]; }
    // The fallback covers an absent token only; a token that is present goes through parseInt
    // whatever it holds.
    int intAt(size_t i, int missing) const { return i < size() ? parseInt(lower[i]) : missing; }
};

// A value address "name,specifier,player" with blanks around the pieces removed.
struct ValueAddress {
    std::string name;
    std::string specifier;
    bool hasPlayer = false;
    int player = 0;
};

// Pieces left out keep their defaults: "a,b,2" gives name "a", specifier "b" and player 2, while
// "a" alone leaves hasPlayer false, so callers can tell an absent player from player 0.
ValueAddress splitAddress(const std::string& token) {
    ValueAddress a;
    const TextList pieces = splitString(token, ",");
    if (!pieces.empty()) a.name = trimSpaces(pieces[0]);
    if (pieces.size() > 1) a.specifier = trimSpaces(pieces[1]);
    if (pieces.size() > 2) {
        a.hasPlayer = true;
        a.player = parseInt(trimSpaces(pieces[2]));
    }
    return a;
}

void clickObject(Run& run, const Args& args, bool released) {
    // Split from the written token so that the specifier keeps its letter case; the name is put in
    // lower case separately for the lookup.
    const TextList pieces = splitString(args.written[1], ",", 1);
    std::string specifier = pieces.size() > 1 ? trimSpaces(pieces[1]) : std::string();
    const std::string& stored = run.script.lineClickSpecifier[static_cast<size_t>(run.line)];
    // A specifier stored for this line wins over the one in the token.
    if (!stored.empty()) specifier = stored;
    const std::string valueName = trimSpaces(toLowerCase(pieces.empty() ? "" : pieces[0]));
    const int player = std::max(args.intAt(2, 0), 0);
    // A button that exists for this call alone carries the value, specifier and player, so a
    // script click takes the same objectAction route as an object of the skin.
    SkinObject temporary(std::string(), std::string(), nullptr, nullptr);
    temporary.type = kObjectButton;
    temporary.value = run.script.lookupValueId(valueName);
    temporary.valueSpecifier = specifier;
    temporary.player = player;
    run.ui.objectAction(&temporary, 0, 0, kActionDefault, 0, 0, nullptr, player, released);
}

// In a script without sections each run sends its own half: the press run presses, the release run
// releases. A key section is passed by one run only, so there a single line sends both halves,
// press first.
void commandClick(Run& run, const Args& args) {
    if (run.section == kSectionWhole) {
        clickObject(run, args, run.releaseRun);
    } else if (run.guardHolds(Guard::Key)) {
        clickObject(run, args, false);
        clickObject(run, args, true);
    }
}

// Sends the press half alone; the release is left to a "clickup" line.
void commandClickDown(Run& run, const Args& args) {
    if (run.section != kSectionWhole) clickObject(run, args, false);
}

void commandClickUp(Run& run, const Args& args) {
    if (run.section != kSectionWhole) clickObject(run, args, true);
}

// The player is the token after the expression, or 0; a player piece inside the address is not
// used here.
void commandSetRelative(Run& run, const Args& args) {
    const ValueAddress a = splitAddress(args[1]);
    run.ui.setValuePercent(run.ui.valueIdFromName(a.name), a.specifier, args.intAt(3, 0),
                           evaluateScriptExpression(args[2]));
}

void commandSetAbsolute(Run& run, const Args& args) {
    const ValueAddress a = splitAddress(args[1]);
    run.ui.setValue(run.ui.valueIdFromName(a.name), a.specifier, args.intAt(3, 0),
                    evaluateScriptExpression(args[2]));
}

// There is no value token, so the player sits one place earlier than in "setabs".
void commandSetDefault(Run& run, const Args& args) {
    const ValueAddress a = splitAddress(args[1]);
    run.ui.resetValue(run.ui.valueIdFromName(a.name), a.specifier, args.intAt(2, 0));
}

void commandLoadSkin(Run& run, const Args& args) {
    run.ui.executeAction(run.script.lookupValueId("option"), "Skin:" + args.written[1], 0);
}

void commandLoadSong(Run& run, const Args& args) {
    run.ui.executeAction(run.script.lookupValueId("loadsong"), args.written[2], args.intAt(1, 0));
}

// The two written names travel as one text joined by "++". The table asks for four tokens, so both
// are present.
void commandLoadVst(Run& run, const Args& args) {
    run.ui.executeAction(run.script.lookupValueId("effectvstload"),
                         args.written[2] + "++" + args.written[3], args.intAt(1, 0));
}

// Works out when to go on, notes it in the context and ends the run; nothing blocks here. With a
// reference of 5000 ms, 2 beats at a tempo of 120 last 2 * 60000 / 120 = 1000 ms, so the wake time
// is 6000.
void commandWait(Run& run, const Args& args) {
    const double count = parseDouble(args[1]);
    const std::string& unit = args[2];
    const int player = args.intAt(3, run.contextIndex);
    double length = 0;
    if (unit == "ms") {
        length = count;
    } else if (unit == "nextbeat" || unit == "nextmeasure") {
        const double r = run.ui.getValue(run.script.lookupValueId("timeremaining"), unit, player);
        // A count of 0 or less stands for the plain remaining time.
        length = count > 0 ? count * r : r;
    } else {
        // Beats at the deck's tempo; a tempo of 0 waits for ever (until stopped).
        length = count * 60000 / run.ui.getValue(run.script.lookupValueId("bpm"), "", player);
    }
    const double wake = run.reference + length;
    run.ended = true;
    // Written as a negation so that NaN, which 0 beats at a tempo of 0 gives, ends here as well. A
    // stored wake time must be above 0, because execute takes 0 or less to mean that no wait is
    // pending.
    if (!(wake > 0)) return;  // nothing left to wait for: the rest is dropped
    // At least 1, so execute cannot mistake the resumed run for a fresh one, which it knows by a
    // resume line of 0.
    run.context.resumeLine = run.line + 1;
    run.context.wakeTime = wake;
    run.context.sectionState = run.section;
}

void commandStopScript(Run& run, const Args& args) {
    if (run.skin) run.skin->stopScript(args.intAt(2, run.contextIndex), args.written[1]);
}

// The called script runs to its end, or to its first wait, before this returns. Its wait ends that
// inner run only, and the caller goes on with its next line. As with "click", a key section makes
// both a press and a release run out of one line.
void commandExecuteScript(Run& run, const Args& args) {
    SkinScript* called = run.skin ? run.skin->getScript(args.written[1]) : nullptr;
    if (!called) return;
    const int context = args.intAt(2, run.contextIndex);
    if (run.section == kSectionWhole) {
        called->execute(run.releaseRun, context, false, 0, run.value);
    } else if (run.guardHolds(Guard::Key)) {
        called->execute(false, context, false, 0, run.value);
        called->execute(true, context, false, 0, run.value);
    }
}

void commandSetVariable(Run& run, const Args& args) {
    if (run.skin) run.skin->setVariable(args[1], args[2]);
}

// "value" and "valuerel" store a formatted number, "boolean" stores "1" or "0", and any other kind
// word, like none at all, stores the value's text.
void commandSetVariableFromValue(Run& run, const Args& args) {
    if (!run.skin) return;
    const ValueAddress a = splitAddress(args[2]);
    const int32_t id = run.ui.valueIdFromName(a.name);
    const int player = args.intAt(3, 0);
    const std::string kind = args.size() > 4 ? args[4] : "text";
    std::string text;
    if (kind == "value")
        text = doubleToTextFixed(2, run.ui.getValue(id, a.specifier, player));
    else if (kind == "valuerel")
        text = doubleToTextFixed(2, run.ui.getValuePercent(id, a.specifier, player));
    else if (kind == "boolean")
        text = run.ui.isActive(id, a.specifier, player, nullptr) ? "1" : "0";
    else
        text = run.ui.getValueText(id, a.specifier, player);
    run.skin->setVariable(args[1], text);
}

void commandSetPersistent(Run& run, const Args& args) {
    if (run.skin) run.skin->setVariablePersistent(args[1], args.size() > 2 ? args[2] : "");
}

// The tokens are name, count, kind, address and then the script. "addtrigger t -1 bool play setvar
// x 1" watches "play" as a bool with a count of -1 and keeps the text "script:setvar x 1". Without
// a player in the address, the run's own context is watched.
void commandAddTrigger(Run& run, const Args& args) {
    if (!run.skin) return;
    const ValueAddress a = splitAddress(args[4]);
    const int kind = args[3] == "bool"     ? kTriggerBool
                     : args[3] == "string" ? kTriggerString
                                           : kTriggerNumber;
    std::string text;
    for (size_t i = 5; i < args.size(); ++i) text += (i > 5 ? " " : "") + args.written[i];
    // The old trigger of this name goes first, so running the line again replaces it instead of
    // adding a second one.
    run.skin->removeTrigger(args[1]);
    auto* trigger = new SkinScriptTrigger(args[1], run.ui.valueIdFromName(a.name), &run.ui,
                                          a.specifier, a.hasPlayer ? a.player : run.contextIndex,
                                          kind, "script:" + text, parseInt(args[2]));
    // The trigger fires later from its own poll, when this run's remote scope is gone, so the
    // origin has to be carried along with it.
    trigger->remoteOrigin = inRemoteRun();
    run.skin->addTrigger(trigger);
}

void commandRemoveTrigger(Run& run, const Args& args) {
    if (run.skin) run.skin->removeTrigger(args[1]);
}

// What a command does beyond the program's memory. The commands that act through the
// interface (clicks, values, loads) touch nothing of their own: the action they run answers
// for itself there. A command without an answer counts as touching files.
enum class Reach { kUnanswered, kMemoryOnly, kFilesOrSettings };

// leastTokens counts the command word itself. Handlers index their arguments up to that number
// without checking, so it must cover every token a handler reads unconditionally.
struct Command {
    const char* word;
    size_t leastTokens;
    Guard guard;
    void (*handler)(Run&, const Args&);
    Reach reach = Reach::kUnanswered;
};

// "click" and "executescript" check their own guards (a plain run and a key section act
// differently); "wait" skips itself when its guard fails.
const Command kCommands[] = {
    {"setrel", 3, Guard::Press, commandSetRelative, Reach::kMemoryOnly},
    {"setabs", 3, Guard::Press, commandSetAbsolute, Reach::kMemoryOnly},
    {"click", 2, Guard::None, commandClick, Reach::kMemoryOnly},
    {"clickdown", 2, Guard::Key, commandClickDown, Reach::kMemoryOnly},
    {"clickup", 2, Guard::Key, commandClickUp, Reach::kMemoryOnly},
    {"setdefault", 2, Guard::Press, commandSetDefault, Reach::kMemoryOnly},
    {"loadskin", 2, Guard::None, commandLoadSkin, Reach::kMemoryOnly},
    {"loadsong", 3, Guard::None, commandLoadSong, Reach::kMemoryOnly},
    {"wait", 3, Guard::Press, commandWait, Reach::kMemoryOnly},
    {"stopscript", 2, Guard::None, commandStopScript, Reach::kMemoryOnly},
    {"executescript", 2, Guard::None, commandExecuteScript, Reach::kMemoryOnly},
    {"loadvst", 4, Guard::None, commandLoadVst, Reach::kMemoryOnly},
    {"setvar", 3, Guard::Section, commandSetVariable, Reach::kMemoryOnly},
    {"setvar2", 3, Guard::None, commandSetVariableFromValue, Reach::kMemoryOnly},
    // The variable joins those the settings file keeps.
    {"setpersistent", 2, Guard::None, commandSetPersistent, Reach::kFilesOrSettings},
    {"addtrigger", 6, Guard::None, commandAddTrigger, Reach::kMemoryOnly},
    {"removetrigger", 2, Guard::None, commandRemoveTrigger, Reach::kMemoryOnly},
};

// One condition "if"/"ifnot" with its operand token.
bool conditionHolds(Run& run, std::string operand) {
    // The two-character operators come first: were ">" tried before ">=", "x>=5" would split into
    // "x" and "=5".
    static const char* const kOperators[] = {">=", "<=", ">", "<", "="};
    const char* op = nullptr;
    double right = 0;
    for (const char* candidate : kOperators) {
        const size_t at = operand.find(candidate);
        if (at == std::string::npos) continue;
        op = candidate;
        right = evaluateScriptExpression(
            operand.substr(at + std::char_traits<char>::length(candidate)));
        operand.resize(at);
        break;
    }
    const ValueAddress a = splitAddress(operand);
    const int player = a.hasPlayer ? a.player : 0;
    if (!op) {
        // Without an operator the operand is a constant or a value that must be active; an empty
        // name counts as false.
        if (a.name == "1" || a.name == "1.0") return true;
        if (a.name.empty() || a.name == "0") return false;
        return run.ui.isActive(run.script.lookupValueId(a.name), a.specifier, player, nullptr);
    }
    // The left side is tried as an expression first, so "3>2" compares 3 with 2. If that comes to
    // 0, the text is looked up as a value name instead.
    double left = evaluateScriptExpression(a.name);
    if (left == 0) left = run.ui.getValue(run.script.lookupValueId(a.name), a.specifier, player);
    const std::string o = op;
    if (o == ">=") return left >= right;
    if (o == "<=") return left <= right;
    if (o == ">") return left > right;
    if (o == "<") return left < right;
    return left == right;
}

// Clears the refusal only at depth 0: until then each outer run still sees it and stops at its
// next line, so the whole chain unwinds. The next chain starts with a full line budget.
struct NestingScope {
    NestingScope() { ++gNesting; }
    ~NestingScope() {
        if (--gNesting > 0) return;
        gChainRefused = false;
        gChainLines = 0;
    }
};

}  // namespace

// A count rather than a flag, so remote scopes can nest, and a scope that is not remote leaves an
// enclosing remote one in force.
RemoteRunScope::RemoteRunScope(bool remote) : remote_(remote) {
    if (remote_) ++gRemoteRuns;
}

RemoteRunScope::~RemoteRunScope() {
    if (remote_) --gRemoteRuns;
}

bool inRemoteRun() {
    return gRemoteRuns > 0;
}

std::vector<std::string> scriptCommandWords() {
    std::vector<std::string> words;
    for (const Command& command : kCommands) words.push_back(command.word);
    return words;
}

// Runs the script's lines in one context. A resume line of 0 starts a fresh run; any other
// continues after a wait, with the section and planned time taken from the context. The loop ends
// at the last line, at a wait, on a stop request, at a label that has no part for this run, or
// when the chain is refused.
void SkinScript::execute(bool releaseRun, int contextIndex, bool oneShot, int resumeLine,
                         double value) {
    if (!skinInterface || contextIndex < 0 || contextIndex >= kScriptContexts) return;
    if (gChainRefused) return;
    // With 16 runs active the 17th is refused. This returns before NestingScope is built, so the
    // count stays right, and the runs still active see to it that the refusal is cleared later.
    if (gNesting >= kMaxNesting) {
        gChainRefused = true;
        logToSink("Script " + name.substr(0, 200) + ": runs nested deeper than " +
                  std::to_string(kMaxNesting) + " refused (a script that calls itself?)");
        return;
    }
    NestingScope nesting;
    // Covers everything this run starts, nested scripts included, for as long as it lasts.
    const RemoteRunScope remote(remoteOrigin);
    ScriptContext& c = contexts[contextIndex];
    // A one-shot run keeps the value it was given.
    if (!oneShot && defaultValue > 0) value = defaultValue;
    // A one-shot run begins in the key-down section, so "click" sends both halves and "clickdown"
    // works without any label in the text.
    Run run{*this,
            *skinInterface,
            skinInterface->skin,
            c,
            contextIndex,
            releaseRun,
            oneShot,
            value,
            oneShot ? kSectionKeyDown : kSectionWhole,
            scriptClockMs(skinInterface),
            0};
    if (resumeLine == 0) {
        // A fresh run beside a pending wait leaves the waiting run's flags in place.
        if (c.wakeTime <= 0) {
            c.releaseRun = releaseRun;
            c.oneShot = oneShot;
            c.value = value;
            c.sectionState = run.section;
        }
    } else {
        // Chained waits add up from the planned times, not from late resumes.
        if (c.wakeTime > 0) run.reference = c.wakeTime;
        c.wakeTime = 0;
        c.resumeLine = 0;
        // The resumed line lies past the label that set the section, so the section must come from
        // the context. The release flag and the value are those the caller passes in.
        run.section = c.sectionState;
        run.line = resumeLine;
    }
    // A stop meant for an earlier run must not end this one; from here on a request is looked at
    // before each line.
    c.stopRequested = false;

    std::vector<std::string> tokens, written;
    while (!run.ended && run.line < static_cast<int>(lines.size())) {
        if (c.stopRequested || gChainRefused) break;
        // Blank, skipped and label lines count as well, and so do those of nested runs.
        if (++gChainLines > kMaxChainLines) {
            gChainRefused = true;
            logToSink("Script " + name.substr(0, 200) + ": the run and the runs it started took " +
                      std::to_string(kMaxChainLines) + " lines; the rest is refused");
            break;
        }
        const size_t at = static_cast<size_t>(run.line);
        // Copies, because variables are filled in anew for each run and the stored lines must keep
        // their placeholders.
        std::string lower = lines[at], asWritten = writtenLines[at];
        if (lineHasVariables[at]) {
            substituteVariables(lower, contextIndex, run.value);
            substituteVariables(asWritten, contextIndex, run.value);
        }
        tokens = scriptTokens(lower);
        written = scriptTokens(asWritten);
        // Both spellings split alike (they differ only in letter case); the lists are
        // kept the same length whatever a variable holds.
        written.resize(tokens.size());

        size_t first = 0;
        bool skip = false;
        // Conditions in a row must all hold, and the first that fails skips the line. Three tokens
        // are needed so that something is left to run: "if a ifnot b click play" moves first from
        // 0 to 2 to 4 and stops there, with "click" next.
        while (tokens.size() - first >= 3 && (tokens[first] == "if" || tokens[first] == "ifnot")) {
            const bool wanted = tokens[first] == "if";
            if (conditionHolds(run, tokens[first + 1]) != wanted) {
                skip = true;
                break;
            }
            first += 2;
        }
        if (skip || first >= tokens.size()) {
            ++run.line;
            continue;
        }
        // With the conditions gone from both lists, index 0 is the command word and the handlers'
        // fixed positions fit.
        tokens.erase(tokens.begin(), tokens.begin() + static_cast<long>(first));
        written.erase(written.begin(), written.begin() + static_cast<long>(first));
        const std::string& word = tokens[0];

        // A press run has no business in the key-up section: it ends if there is no key-down
        // section, or jumps to that section if it lies ahead. The jump goes forwards only, so two
        // labels cannot send a run round in circles.
        if (word == "keyup:") {
            run.section = kSectionKeyUp;
            if (!run.releaseRun) {
                if (!hasKeyDownSection) break;
                if (keyDownStart > run.line) {
                    run.line = keyDownStart;
                    continue;
                }
            }
            ++run.line;
            continue;
        }
        // The mirror case: a release run ends here or jumps ahead to the key-up section.
        if (word == "keydown:") {
            run.section = kSectionKeyDown;
            if (run.releaseRun) {
                if (!hasKeyUpSection) break;
                if (keyUpStart > run.line) {
                    run.line = keyUpStart;
                    continue;
                }
            }
            ++run.line;
            continue;
        }
        for (const Command& command : kCommands) {
            if (word != command.word) continue;
            // The token count is tested first because the handlers rely on it, and the interface
            // is asked for permission last, for commands that would otherwise run. A command that
            // fails a test, or an unknown word, is passed over and the script goes on.
            if (tokens.size() >= command.leastTokens && run.guardHolds(command.guard) &&
                (command.reach == Reach::kMemoryOnly || run.ui.allowsFileCommand(command.word)))
                command.handler(run, Args{tokens, written});
            break;
        }
        if (!run.ended) ++run.line;
    }
}
