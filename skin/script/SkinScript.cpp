// The stored form of a skin script: its lines, their tokens, variable substitution, the
// arithmetic of numbers in commands, and the status lines through which a script is
// also a skin value.
#include "skin/script/SkinScript.h"

#include <cmath>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/interface/SkinInterface.h"

namespace {

// Turns script text into stored lines and answers status queries from them. Text from a file or
// from loadText is split into pieces, and parseLine sets the status and statustext lines aside and
// appends the rest to four parallel vectors. A status query gets a parsed reading from readStatus,
// kept per line kind and context, and then asks the skin interface for the value. Two guards cover
// statuses that read each other: a depth count per thread across scripts, and a flag per script
// that protects a reading in use.
constexpr char kScriptPrefix[] = "script:";
constexpr size_t kScriptPrefixLength = sizeof kScriptPrefix - 1;

// A variable may hold a reference to itself (or two may name each other): substitution
// goes on inside each inserted value, so one line stops after this many replacements or
// when it would grow past this length, and the rest stays as written.
constexpr int kMaxSubstitutions = 64;
constexpr size_t kMaxSubstitutedLength = 64 * 1024;

// Every piece between separators, empty ones included ("-5" is "" and "5").
std::vector<std::string> splitAll(const std::string& text, char separator) {
    // A separator at the very end leaves an empty last piece, so there is at least one piece for
    // any input and a caller may use pieces[0] unchecked.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Every occurrence of a lower-case ASCII word, in any letter case.
void replaceNoCase(std::string& text, const std::string& word, const std::string& with) {
    // Positions found in the lowered copy are used to cut the original text, so toLowerCase must
    // keep the byte length. Inserted text is not searched again here.
    const std::string lowered = toLowerCase(text);
    if (lowered.find(word) == std::string::npos) return;
    std::string out;
    size_t from = 0;
    for (size_t at = lowered.find(word); at != std::string::npos; at = lowered.find(word, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + word.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<std::string> scriptTokens(const std::string& line) {
    return splitQuoted(line, "\"", " ", true);
}

// Falls back to getTimeMs when there is no interface, or when neither the skin nor the interface
// has a clock set.
double scriptClockMs(SkinInterface* skinInterface) {
    if (skinInterface && skinInterface->skin && skinInterface->skin->clockMs)
        return skinInterface->skin->clockMs();
    if (skinInterface && skinInterface->clockMs) return skinInterface->clockMs();
    return getTimeMs();
}

// The operator tried first is applied last: "2+3*4" splits at "*" into "2+3" and "4" and gives 20.
// Pieces of one operator are taken left to right, so "10-4-3" gives 3. A leading minus works
// because the empty piece before it reads as 0: "-5" becomes 0 - 5. The recursion ends because a
// piece no longer contains the operator it was split at.
double evaluateScriptExpression(const std::string& text) {
    for (const char op : {'*', '/', '+', '-'}) {
        if (text.find(op) == std::string::npos) continue;
        const std::vector<std::string> pieces = splitAll(text, op);
        double result = evaluateScriptExpression(pieces[0]);
        for (size_t i = 1; i < pieces.size(); ++i) {
            const double v = evaluateScriptExpression(pieces[i]);
            if (op == '*') result *= v;
            if (op == '/') result /= v;
            if (op == '+') result += v;
            if (op == '-') result -= v;
        }
        return result;
    }
    return parseDouble(text);
}

bool SkinScript::isInlineText(const std::string& name) {
    return name.compare(0, kScriptPrefixLength, kScriptPrefix) == 0;
}

SkinScript::SkinScript(const std::string& scriptName, SkinInterface* skinInterface,
                       const std::string& filePath)
    : skinInterface(skinInterface), path(filePath), name(scriptName) {
    const std::string text = readFileToString(filePath);
    // The separators are tried in turn, each only while the text is still one piece: LF, then a
    // lone CR, then a written-out backslash-n. CRLF files split at LF, and parseLine drops the CR
    // left on each line.
    TextList pieces = splitString(text, "\n");
    if (pieces.size() == 1 && text.find('\r') != std::string::npos)
        pieces = splitString(text, "\r");
    if (pieces.size() == 1 && text.find("\\n") != std::string::npos)
        pieces = splitQuoted(text, "\"", "\\n", false);
    for (const std::string& piece : pieces) parseLine(piece);
}

SkinScript::SkinScript(SkinInterface* skinInterface, const std::string& nameOrText)
    : skinInterface(skinInterface), name(nameOrText) {
    if (isInlineText(nameOrText)) loadText(nameOrText.substr(kScriptPrefixLength));
}

std::unique_ptr<SkinScript> SkinScript::fromFile(SkinInterface* skinInterface,
                                                 const std::string& filePath) {
    return std::make_unique<SkinScript>(filePath, skinInterface, filePath);
}

void SkinScript::loadText(const std::string& text) {
    // Unlike the file constructor, this does not split at a lone CR; parseLine would simply erase
    // it. Lines already stored stay, and the new ones follow them.
    TextList pieces = splitString(text, "\n");
    if (pieces.size() == 1 && text.find("\\n") != std::string::npos)
        pieces = splitQuoted(text, "\"", "\\n", false);
    for (const std::string& piece : pieces) parseLine(piece);
}

void SkinScript::parseLine(const std::string& rawLine) {
    std::string written = rawLine;
    // The CR goes before the trimming; otherwise blanks in front of a CR at the line's end would
    // survive.
    std::erase(written, '\r');
    written = trimBlanks(written);
    if (written.empty()) return;
    const std::string lower = toLowerCase(written);
    // The blank in the literal keeps "statustext" from matching here. A later status line replaces
    // an earlier one, and neither kind takes an index in lines.
    if (startsWithLiteral(lower, "status ")) {
        statusLine = lower;
        return;
    }
    if (startsWithLiteral(lower, "statustext ")) {
        statusTextLine = written;
        return;
    }
    const bool hasVariables = written.find('%') != std::string::npos;
    std::string clickSpecifier;
    if (startsWithLiteral(lower, "click")) {
        const std::vector<std::string> tokens = scriptTokens(written);
        if (tokens.size() >= 2) {
            const TextList pieces = splitString(tokens[1], ",", 1);
            if (pieces.size() == 2) {
                // A specifier with a variable in it is left empty here, because its text is known
                // only after substitution.
                if (pieces[1].find('%') == std::string::npos)
                    clickSpecifier = trimBlanks(pieces[1]);
                // "click executescript,name 2" is "executescript "name" 2".
                if (toLowerCase(pieces[0]) == "executescript") {
                    // The quotes keep a script name with blanks in one token. The rebuilt line
                    // does not start with "click", so this recursion goes one level deep.
                    parseLine("executescript \"" + pieces[1] + "\"" +
                              (tokens.size() > 2 ? " " + tokens[2] : std::string()));
                    return;
                }
            }
        }
    }
    const int stored = static_cast<int>(lines.size());
    if (startsWithLiteral(lower, "keydown:")) {
        hasKeyDownSection = true;
        // The start is the index just before the section's own line: "keydown:" as the third
        // stored line has index 2 and gives 1.
        if (keyDownStart < 0) keyDownStart = stored - 1;
    }
    if (startsWithLiteral(lower, "keyup:")) {
        hasKeyUpSection = true;
        if (keyUpStart < 0) keyUpStart = stored - 1;
    }
    // The four vectors share one index, so they must grow together.
    lines.push_back(lower);
    writtenLines.push_back(written);
    lineHasVariables.push_back(hasVariables);
    lineClickSpecifier.push_back(clickSpecifier);
}

// The two built-in names are replaced first, and only where the line itself spells them;
// "%player%" inside a variable's value is looked up as a skin variable. With a holding "%b%" and b
// holding "7", "x %a%" becomes "x %b%" and then "x 7". A "%" without a partner stays, and without
// a skin a variable becomes empty text.
void SkinScript::substituteVariables(std::string& line, int context, double value) const {
    // Stored lines are lower case; the same line as written may spell these in any case.
    replaceNoCase(line, "%player%", intToText(context));
    replaceNoCase(line, "%value%", doubleToText(value));
    Skin* skin = skinInterface ? skinInterface->skin : nullptr;
    size_t open = line.find('%');
    for (int done = 0; open != std::string::npos && done < kMaxSubstitutions; ++done) {
        const size_t close = line.find('%', open + 1);
        if (close == std::string::npos) return;
        const std::string variable = line.substr(open + 1, close - open - 1);
        const std::string inserted = skin ? skin->getVariable(variable) : std::string();
        // The length is checked before the replacement: an 8-character line with a 4-character
        // "%ab%" and a 2-character value would become 6.
        if (line.size() - (close + 1 - open) + inserted.size() > kMaxSubstitutedLength) return;
        line.replace(open, close + 1 - open, inserted);
        // Searching goes on from the start of the inserted value.
        open = line.find('%', open);
    }
}

// The cached id stays until another name is asked for, so an interface must not change a name's id
// in between.
int32_t SkinScript::lookupValueId(const std::string& valueName) {
    if (valueName == cachedName) return cachedValueId;
    cachedName = valueName;
    cachedValueId = skinInterface ? skinInterface->valueIdFromName(valueName) : 0;
    return cachedValueId;
}

// The range is tested before contexts is indexed; a context outside it counts as not waiting.
bool SkinScript::isWaiting(int context) const {
    return context >= 0 && context < kScriptContexts && contexts[context].wakeTime > 0;
}

bool SkinScript::isWaitingInAnyContext() const {
    for (int k = 0; k < kScriptContexts; ++k)
        if (isWaiting(k)) return true;
    return false;
}

// --- status lines ----------------------------------------------------------------------

// A status line may read the status of another script, or of itself: the readings nest
// no deeper than this.
constexpr int kMaxStatusNesting = 16;
// Shared by all scripts on a thread, so a chain through several scripts is counted as a whole. It
// is per thread because a controller may run a script on its own.
thread_local int gStatusNesting = 0;

// The destructor takes the count back on every return path. The count includes the current
// reading, so 16 nested readings pass and the 17th is refused.
struct StatusNesting {
    StatusNesting() { ++gStatusNesting; }
    ~StatusNesting() { --gStatusNesting; }
    bool tooDeep() const { return gStatusNesting > kMaxStatusNesting; }
};

// Marks the script's kept readings as in use for a scope. Only the outermost use clears the flag;
// if a nested one did, a further reading could overwrite the address the outer evaluation still
// points to.
struct SkinScript::StatusUse {
    SkinScript& script;
    const bool outermost;
    explicit StatusUse(SkinScript& s) : script(s), outermost(!s.readingStatus_) {
        s.readingStatus_ = true;
    }
    ~StatusUse() {
        if (outermost) script.readingStatus_ = false;
    }
    StatusUse(const StatusUse&) = delete;
    StatusUse& operator=(const StatusUse&) = delete;
};

// Returns a pointer into statusReadings_ or to the caller's scratch, so scratch must outlive its
// use. For "status volume,main 1 =5" the value name is "volume", the specifier "main", the player
// 1, the last token "=5" and the compared number 5. A statustext query falls back to the status
// line when the script has no statustext line.
const SkinScript::StatusAddress* SkinScript::readStatus(StatusKind kind, int context,
                                                        StatusAddress& scratch) {
    const std::string& line =
        kind == kStatusTextLine && !statusTextLine.empty() ? statusTextLine : statusLine;
    if (line.empty() || !skinInterface) return nullptr;
    const bool variables = line.find('%') != std::string::npos;
    const Skin* skin = skinInterface->skin;
    const uint64_t revision = variables && skin ? skin->variablesRevision() : 0;
    StatusReading* kept = context >= 0 && context < kScriptContexts && !readingStatus_
                              ? &statusReadings_[kind][context]
                              : nullptr;
    // An entry with an empty line has never been filled. Comparing the line catches a status line
    // replaced since, and a line without "%" needs no revision check.
    if (kept && !kept->line.empty() && kept->line == line &&
        (!variables || (kept->skin == skin && kept->variablesRevision == revision)))
        return kept->ok ? &kept->address : nullptr;
    if (kept) {
        kept->line = line;
        // Set before parsing, so a line with too few tokens is remembered as reading nothing and
        // is not parsed again.
        kept->ok = false;
        kept->skin = skin;
        kept->variablesRevision = revision;
    }
    std::string text = line;
    substituteVariables(text, context, 0);
    const std::vector<std::string> tokens = scriptTokens(text);
    if (tokens.size() < 2) return nullptr;
    StatusAddress& out = kept ? kept->address : scratch;
    const TextList address = splitString(tokens[1], ",");
    out.valueId = lookupValueId(address.empty() ? std::string() : trimBlanks(address[0]));
    out.specifier = address.size() > 1 ? trimBlanks(address[1]) : std::string();
    // The third token is always the player, even when it is the comparison.
    out.player = tokens.size() > 2 ? parseInt(tokens[2]) : context;
    out.relative = tokens.size() > 3 && tokens[3] == "valuerel";
    out.last = tokens.back();
    // The first character is skipped as the operator. The empty test is needed because substr(1)
    // on an empty string throws.
    out.comparedWith = out.last.empty() ? 0 : parseDouble(out.last.substr(1));
    if (kept) kept->ok = true;
    return &out;
}

// With a comparison as its last token the line is active when the comparison holds; otherwise the
// interface's own active state decides.
bool SkinScript::isStatusActive(int context) {
    const StatusNesting nesting;
    if (nesting.tooDeep()) return false;
    StatusAddress scratch;
    const StatusAddress* read = readStatus(kStatusLine, context, scratch);
    if (!read) return false;
    // Must come after readStatus: with the flag already set, readStatus would never use the kept
    // readings. It must also last through the value call, since the address is read again
    // afterwards.
    const StatusUse use(*this);
    const StatusAddress& a = *read;
    const char op = a.last.empty() ? '\0' : a.last[0];
    if (op == '>' || op == '<' || op == '=') {
        const double v = a.relative
                             ? skinInterface->getValuePercent(a.valueId, a.specifier, a.player)
                             : skinInterface->getValue(a.valueId, a.specifier, a.player);
        const double n = a.comparedWith;
        if (op == '>') return v > n;
        if (op == '<') return v < n;
        // Equality allows for rounding: against "=5", 5.0004 matches and 5.002 does not.
        return std::fabs(v - n) < 0.001;
    }
    return skinInterface->isActive(a.valueId, a.specifier, a.player, nullptr);
}

// A comparison on the status line is ignored here; the plain value is returned. Either the caller
// or "valuerel" on the line selects the percentage.
double SkinScript::getStatusValue(int context, bool relative) {
    const StatusNesting nesting;
    if (nesting.tooDeep()) return 0;
    StatusAddress scratch;
    const StatusAddress* read = readStatus(kStatusLine, context, scratch);
    if (!read) return 0;
    const StatusUse use(*this);
    if (relative || read->relative)
        return skinInterface->getValuePercent(read->valueId, read->specifier, read->player);
    return skinInterface->getValue(read->valueId, read->specifier, read->player);
}

// The text is cleared first, so each early return leaves it empty.
void SkinScript::getStatusText(std::string& text, int context) {
    text.clear();
    const StatusNesting nesting;
    if (nesting.tooDeep()) return;
    StatusAddress scratch;
    const StatusAddress* read = readStatus(kStatusTextLine, context, scratch);
    if (!read) return;
    const StatusUse use(*this);
    text = skinInterface->getValueText(read->valueId, read->specifier, read->player);
}
