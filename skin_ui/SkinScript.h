#pragma once
// Skin scripts and triggers as the skin keeps them: a script's name, its lines, its
// default value and the run state of its four contexts; a trigger's name and whether it
// is still active. Running a script and watching a trigger's value belong to the
// script interpreter, which overrides execute and poll.
//
// UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SkinInterface;

// What one of a script's four contexts is doing. A run that waits keeps its resume line
// and deadline here until the skin's tick resumes it.
struct SkinScriptContext {
    int32_t runCount = 0;    // runs in progress
    int32_t resumeLine = 0;  // the line a waiting run continues at; 0 when not waiting
    double waitUntilMs = 0;  // getTimeMs deadline of the wait; 0 when not waiting
    int32_t player = 0;      // what the run was started with
    int32_t flag = 0;
    double value = 0;
    bool stopRequested = false;  // a run in progress ends at its next line
};

constexpr int kScriptContexts = 4;

class SkinScript {
public:
    // A "script:" text is the script itself, read at once; any other text is only the
    // name (lines follow through loadText).
    SkinScript(SkinInterface* skinInterface, const std::string& nameOrText);
    // A name that is the script itself: "script:" and its lines.
    static bool isInlineText(const std::string& name);
    // Reads the script file; its name is the path.
    static std::unique_ptr<SkinScript> fromFile(SkinInterface* skinInterface,
                                                const std::string& path);
    virtual ~SkinScript() = default;
    SkinScript(const SkinScript&) = delete;
    SkinScript& operator=(const SkinScript&) = delete;

    // Splits a script text into its lines (LF or CR LF); blank lines are kept so line
    // numbers match the file.
    void loadText(const std::string& text);
    // Runs the script in a context from its first line (resumeLine 0) or resumes a
    // waiting run. The base runs nothing; the interpreter overrides it.
    virtual void execute(int player, int context, int flag, int resumeLine, double value);

    SkinInterface* skinInterface = nullptr;
    std::string name;
    std::vector<std::string> lines;
    double defaultValue = 0;  // used by runs started without a value
    SkinScriptContext contexts[kScriptContexts];
};

class SkinScriptTrigger {
public:
    SkinScriptTrigger(std::string name, std::string scriptText)
        : name(std::move(name)), scriptText(std::move(scriptText)) {}
    virtual ~SkinScriptTrigger() = default;
    SkinScriptTrigger(const SkinScriptTrigger&) = delete;
    SkinScriptTrigger& operator=(const SkinScriptTrigger&) = delete;

    // Compares the watched value with the last one and runs the script text when it
    // changed; a one-shot trigger clears active. The base watches nothing.
    virtual void poll() {}

    std::string name;
    std::string scriptText;
    bool active = true;
};
