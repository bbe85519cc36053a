#pragma once
// Skin scripts and triggers. A script is a short program of one command per line that
// drives the application through the skin interface: it clicks and sets values, loads
// songs, skins and plug-ins, keeps skin variables and installs triggers. It reaches the
// program only through the skin interface and the skin: no command starts a program, a
// shell, or opens a file of its own. A trigger watches one value and runs a script text
// each time it changes.
//
// SkinScript.cpp holds the stored form (lines, tokens, variables, arithmetic, status
// lines), SkinScriptRun.cpp the interpreter, SkinScriptTrigger.cpp the triggers.
//
// UI thread only (a controller may start a script on its own thread, one at a time).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Skin;
class SkinInterface;

// Where a run is in a script with key sections.
enum ScriptSectionState : int32_t {
    kSectionWhole = -1,   // no key section seen yet: the whole script runs
    kSectionKeyDown = 0,  // inside "keydown:"
    kSectionKeyUp = 1,    // inside "keyup:"
};

// The run state of one script in one of its four contexts (a context is a deck number).
// A run that waits keeps what it needs to go on here until the skin's tick resumes it.
struct ScriptContext {
    double wakeTime = 0;  // ms on the script clock; 0 = no pending wait
    int32_t resumeLine = 0;
    bool releaseRun = false;  // saved flags of the suspended run
    bool oneShot = false;
    double value = 0;
    int32_t sectionState = kSectionWhole;
    bool stopRequested = false;  // a run in progress ends before its next line
};

constexpr int kScriptContexts = 4;

class SkinScript {
public:
    // The file at path (a missing one gives an empty script), listed under name.
    SkinScript(const std::string& name, SkinInterface* skinInterface, const std::string& path);
    // A "script:" text is the script itself; any other text is only the name, and lines
    // follow through loadText.
    SkinScript(SkinInterface* skinInterface, const std::string& nameOrText);
    static bool isInlineText(const std::string& name);
    // The file at path, listed under its path.
    static std::unique_ptr<SkinScript> fromFile(SkinInterface* skinInterface,
                                                const std::string& path);
    virtual ~SkinScript() = default;
    SkinScript(const SkinScript&) = delete;
    SkinScript& operator=(const SkinScript&) = delete;

    // Splits a text into lines (LF; a single line split at a written-out backslash-n
    // outside double quotes) and appends each.
    void loadText(const std::string& text);
    // Stores one line: trimmed, in lower case beside its case as written; "status" and
    // "statustext" lines are kept apart; "click" lines keep their specifier's case.
    void parseLine(const std::string& line);
    // "%player%", "%value%" and "%name%" skin variables, in place. Stops after a bounded
    // number of replacements or length, so a variable naming itself cannot loop.
    void substituteVariables(std::string& line, int context, double value) const;
    // The interface's id for a value name, with a one-entry cache.
    int32_t lookupValueId(const std::string& name);

    // Runs the script (SkinScriptRun.cpp). releaseRun: the release half of a press and
    // release; oneShot: no release run follows; resumeLine 0 starts a fresh run.
    virtual void execute(bool releaseRun, int context, bool oneShot, int resumeLine, double value);
    // Whether a run in this context waits; the tick resumes it once wakeTime has passed.
    bool isWaiting(int context) const;
    bool isWaitingInAnyContext() const;

    // The status evaluations of the script as a skin value.
    bool isStatusActive(int context);
    double getStatusValue(int context, bool relative);
    void getStatusText(std::string& text, int context);

    SkinInterface* skinInterface = nullptr;
    std::vector<std::string> lines;         // trimmed, lower case
    std::vector<std::string> writtenLines;  // the same lines in their case as written
    std::vector<bool> lineHasVariables;
    std::vector<std::string> lineClickSpecifier;
    bool hasKeyUpSection = false, hasKeyDownSection = false;
    int32_t keyUpStart = -1, keyDownStart = -1;
    std::string cachedName;
    int32_t cachedValueId = 0;
    std::string path;
    std::string name;
    double defaultValue = 0;
    std::string statusLine;      // lower case
    std::string statusTextLine;  // as written
    ScriptContext contexts[kScriptContexts];
    // Made for a remote client: every run of it (also one resumed after a wait) is a
    // remote run.
    bool remoteOrigin = false;

private:
    // What a status line reads: the value, its specifier and player, and the last token
    // (examined for a comparison, whose number is read with it).
    struct StatusAddress {
        int32_t valueId = 0;
        std::string specifier;
        int player = 0;
        bool relative = false;
        std::string last;
        double comparedWith = 0;
    };
    // Status lines are read for every drawn frame, and read the same until the context's
    // variables change: a reading is kept per line kind ("status", "statustext") and
    // context, with the skin variables' revision it was made under. Answers the kept
    // reading, or one made into scratch when the kept one is in use further up (a status
    // that reads its own script's status); nullptr when the line reads no value.
    enum StatusKind { kStatusLine, kStatusTextLine, kStatusKinds };
    const StatusAddress* readStatus(StatusKind kind, int context, StatusAddress& scratch);
    struct StatusReading {
        std::string line;
        bool ok = false;
        const Skin* skin = nullptr;
        uint64_t variablesRevision = 0;
        StatusAddress address;
    };
    StatusReading statusReadings_[kStatusKinds][kScriptContexts];
    // Set while a status of this script is being evaluated: a kept reading is then in
    // use and is not made again under it.
    bool readingStatus_ = false;
    struct StatusUse;
};

// Runs on behalf of a remote client: while one is in progress on this thread (with
// everything it calls: nested scripts, the actions it clicks), the application refuses
// the commands a remote client may not give. Triggers added by a remote run keep that
// origin for their later runs.
class RemoteRunScope {
public:
    explicit RemoteRunScope(bool remote);
    ~RemoteRunScope();
    RemoteRunScope(const RemoteRunScope&) = delete;
    RemoteRunScope& operator=(const RemoteRunScope&) = delete;

private:
    bool remote_;
};
bool inRemoteRun();

// The words of the interpreter's commands, in the order it tries them. A command that
// writes files or settings runs only where the skin interface allows it
// (SkinInterface::allowsFileCommand).
std::vector<std::string> scriptCommandWords();

// A number in a script: "*" splits first (and so binds loosest), then "/", "+", "-";
// a text that is no number reads as 0.
double evaluateScriptExpression(const std::string& text);

// The tokens of a script line: split at single blanks, double-quoted stretches whole
// and without their quotes; two blanks give an empty token.
std::vector<std::string> scriptTokens(const std::string& line);

// The run clock of the interface's skin: the skin's own clock when set, else the
// interface's.
double scriptClockMs(SkinInterface* skinInterface);

enum TriggerKind : int32_t { kTriggerBool = 0, kTriggerString = 1, kTriggerNumber = 2 };

class SkinScriptTrigger {
public:
    SkinScriptTrigger(std::string name, int32_t valueId, SkinInterface* skinInterface,
                      std::string specifier, int player, int kind, std::string scriptText,
                      int count);
    // A trigger that watches nothing (only the skin's list handling).
    SkinScriptTrigger(std::string name, std::string scriptText)
        : name(std::move(name)), scriptText(std::move(scriptText)) {}
    virtual ~SkinScriptTrigger() = default;
    SkinScriptTrigger(const SkinScriptTrigger&) = delete;
    SkinScriptTrigger& operator=(const SkinScriptTrigger&) = delete;

    // Reads the watched value; when it changed, runs the script text once (press run,
    // one-shot, in the trigger's player as context) and counts the firing. Clears
    // active once no firings are left.
    virtual void poll();

    SkinInterface* skinInterface = nullptr;
    std::string name;
    int32_t valueId = 0;
    std::string specifier;
    int32_t player = 0;
    int32_t kind = kTriggerNumber;
    std::string scriptText;  // "script:" and the text
    int32_t remaining = -1;
    bool lastState = false;
    std::string lastText;
    double lastNumber = 0;
    bool active = true;  // false: the skin deletes it after its poll
    bool remoteOrigin = false;  // added by a remote run: its runs are remote runs too

private:
    bool readChanged();
};
