// The state skin scripts work with: named text variables (some saved with the
// settings), the scripts themselves, and triggers that run a script when a value
// changes.
#include <algorithm>
#include <string_view>
#include <utility>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/TagElements.h"
#include "skin/interface/SkinInterface.h"
#include "skin/script/SkinScript.h"

std::string Skin::getVariable(const std::string& variableName) {
    ScopedLock lock(variablesLock);
    const auto at = static_cast<size_t>(lastVariableIndex);
    if (at < variables.size() && equalsNoCase(variables[at].name, variableName))
        return variables[at].value;
    for (size_t i = 0; i < variables.size(); ++i)
        if (equalsNoCase(variables[i].name, variableName)) {
            lastVariableIndex = static_cast<int32_t>(i);
            return variables[i].value;
        }
    return std::string();
}

void Skin::setVariable(const std::string& variableName, const std::string& value) {
    ScopedLock lock(variablesLock);
    for (SkinVariable& v : variables)
        if (v.name == variableName) {
            if (v.value != value) {
                v.value = value;
                ++variablesRevision_;
            }
            return;
        }
    variables.push_back({variableName, value, false});
    ++variablesRevision_;
}

void Skin::setVariablePersistent(const std::string& variableName, const std::string& value) {
    ScopedLock lock(variablesLock);
    for (SkinVariable& v : variables)
        if (v.name == variableName) {
            v.persistent = true;
            return;
        }
    variables.push_back({variableName, value, true});
    ++variablesRevision_;
}

uint64_t Skin::variablesRevision() const {
    ScopedLock lock(variablesLock);
    return variablesRevision_;
}

int Skin::getVariableCount() const {
    ScopedLock lock(variablesLock);
    return static_cast<int>(variables.size());
}

SkinVariable Skin::getVariableAt(int index) const {
    ScopedLock lock(variablesLock);
    if (index < 0 || static_cast<size_t>(index) >= variables.size()) return {};
    return variables[static_cast<size_t>(index)];
}

std::string Skin::saveVariables() const {
    ScopedLock lock(variablesLock);
    std::string text;
    for (const SkinVariable& v : variables)
        if (v.persistent)
            // Escaped: a value is any text a script or a remote client gave, and the
            // settings file must not read a tag of it as a setting of its own.
            text += "<VARIABLE><NAME>" + escapeTagText(v.name) + "</NAME><VALUE>" +
                    escapeTagText(v.value) + "</VALUE></VARIABLE>";
    return text;
}

void Skin::loadVariables(const std::string& text) {
    forEachTagElement(text, toLowerCase(text), "variable", [&](const std::string& element) {
        const std::string lowered = toLowerCase(element);
        setVariable(unescapeTagText(getTagValue(element, lowered, "name", "")),
                    unescapeTagText(getTagValue(element, lowered, "value", "")));
    });
}

SkinScript* Skin::findScript(const std::string& scriptName) const {
    for (const auto& s : scripts)
        if (s->name == scriptName) return s.get();
    return nullptr;
}

SkinScript* Skin::appendScript(std::unique_ptr<SkinScript> script) {
    scripts.push_back(std::move(script));
    scriptLookups.clear();
    return scripts.back().get();
}

SkinScript* Skin::findScriptFile(const std::string& scriptName) const {
    const std::string programSupport =
        (skinInterface ? skinInterface->programFolder : std::string()) + "/support/";
    for (const std::string& path : {scriptName, folder + scriptName, programSupport + scriptName})
        if (SkinScript* s = findScript(path)) return s;
    return nullptr;
}

namespace {

// A longer path is refused by the system before it looks: no file has such a name.
constexpr size_t kLongestPath = 4096;
constexpr size_t kLongestFileName = 255;
// Lookups remembered; more distinct names than this start the memory again.
constexpr size_t kMostScriptLookups = 1024;

}  // namespace

SkinScript* Skin::getScript(const std::string& scriptName) {
    // Scripts put in the list directly (tests) are seen too.
    if (scripts.size() != scriptLookupsListSize) {
        scriptLookups.clear();
        scriptLookupsListSize = scripts.size();
    }
    if (const auto known = scriptLookups.find(scriptName); known != scriptLookups.end()) {
        if (known->second.script && known->second.setsDefault)
            known->second.script->defaultValue = known->second.defaultValue;
        return known->second.script;
    }
    ScriptLookup found = lookUpScript(scriptName);
    scriptLookupsListSize = scripts.size();
    if (scriptLookups.size() >= kMostScriptLookups) scriptLookups.clear();
    scriptLookups.emplace(scriptName, found);
    return found.script;
}

Skin::ScriptLookup Skin::lookUpScript(const std::string& scriptName) {
    if (SkinScript* s = findScript(scriptName)) return {s};
    if (SkinScript::isInlineText(scriptName))
        return {appendScript(std::make_unique<SkinScript>(skinInterface, scriptName))};
    // "name value": the script of the name, with value as its default. The name may hold
    // blanks itself: the cut moves left one blank at a time until a script is found, and
    // the value is what follows the last blank. No name before a cut starts as an inline
    // text does, as the whole name does not.
    const std::string programSupport =
        (skinInterface ? skinInterface->programFolder : std::string()) + "/support/";
    const size_t nul = scriptName.find('\0');
    std::vector<size_t> nameSizes;
    for (const auto& s : scripts) nameSizes.push_back(s->name.size());
    std::sort(nameSizes.begin(), nameSizes.end());
    const std::string_view whole(scriptName);
    for (size_t length = whole.size(); length > 0;) {
        const std::string_view name = whole.substr(0, length);
        const bool cut = length < whole.size();
        const auto withDefault = [&](SkinScript* s) {
            ScriptLookup found{s};
            if (cut) {
                found.setsDefault = true;
                found.defaultValue = parseDouble(scriptName.substr(scriptName.rfind(' ') + 1));
                s->defaultValue = found.defaultValue;
            }
            return found;
        };
        if (cut && std::binary_search(nameSizes.begin(), nameSizes.end(), length))
            for (const auto& s : scripts)
                if (s->name == name) return withDefault(s.get());
        // Nor has any file a name of more than 255 bytes between two "/".
        const size_t slash = length < kLongestPath ? name.rfind('/') : 0;
        const size_t lastPart = slash == std::string_view::npos ? length : length - slash - 1;
        if (nul >= length && length < kLongestPath && lastPart <= kLongestFileName) {
            const std::string n(name);
            for (const std::string& path : {n, folder + n, programSupport + n})
                if (path.size() < kLongestPath && fileExists(path) && !isDirectory(path)) {
                    SkinScript* s = findScript(path);
                    if (!s) s = appendScript(SkinScript::fromFile(skinInterface, path));
                    return withDefault(s);
                }
        }
        const size_t blank = name.rfind(' ');
        if (blank == std::string_view::npos || blank == 0) break;
        length = blank;
    }
    return {};
}

void Skin::dropScript(SkinScript* script) {
    for (size_t i = 0; i < scripts.size(); ++i)
        if (scripts[i].get() == script) {
            scripts.erase(scripts.begin() + static_cast<long>(i));
            scriptLookups.clear();
            return;
        }
}

SkinScript* Skin::addScript(const std::string& scriptName, const std::string& scriptText) {
    if (SkinScript* s = findScript(scriptName)) return s;
    auto script = std::make_unique<SkinScript>(skinInterface, scriptName);
    script->loadText(scriptText);
    return appendScript(std::move(script));
}

void Skin::stopScript(int context, const std::string& scriptName) {
    if (context < 0 || context >= kScriptContexts) return;
    // A script read from a file is listed under its path: the name the script gave finds
    // the same one.
    SkinScript* named = SkinScript::isInlineText(scriptName) ? nullptr : findScriptFile(scriptName);
    for (const auto& s : scripts) {
        if (s->name != scriptName && s.get() != named) continue;
        ScriptContext& c = s->contexts[context];
        c.wakeTime = 0;
        c.resumeLine = 0;
        c.stopRequested = true;  // a run in progress ends before its next line
    }
}

void Skin::addTrigger(SkinScriptTrigger* trigger) {
    triggers.emplace_back(trigger);
}

void Skin::removeTrigger(const std::string& triggerName) {
    for (size_t i = 0; i < triggers.size();) {
        if (!equalsNoCase(triggers[i]->name, triggerName)) {
            ++i;
        } else if (pollingTriggers) {
            // A trigger's own script removes it while it is polled: the tick deletes it.
            triggers[i++]->active = false;
        } else {
            std::swap(triggers[i], triggers.back());
            triggers.pop_back();
        }
    }
}

void Skin::tick() {
    const double now = scriptClockMs(skinInterface);
    // Held scroll buttons and keys and edge scrolling repeat on the UI thread, as the list
    // they move is drawn here too.
    const double listNow = clockMs ? clockMs() : getTimeMs();
    if (SkinListBox* list = SkinListBox::repeatingList();
        list && listNow - list->lastRepeatTime >= SkinListBox::kRepeatIntervalMs)
        list->runRepeatStep();
    // Answered dialogs run their actions here, on the UI thread.
    if (skinInterface) skinInterface->runDialogResults();
    // By index: a resumed script may add scripts.
    for (size_t i = 0; i < scripts.size(); ++i) {
        for (int k = 0; k < kScriptContexts; ++k) {
            const ScriptContext& c = scripts[i]->contexts[k];
            if (c.wakeTime > 0 && c.wakeTime < now)
                scripts[i]->execute(c.releaseRun, k, c.oneShot, c.resumeLine, c.value);
        }
    }
    for (size_t i = 0; i < triggers.size();) {
        // A trigger removed by another one's script this tick is not polled again.
        if (triggers[i]->active) {
            pollingTriggers = true;
            triggers[i]->poll();
            pollingTriggers = false;
        }
        if (!triggers[i]->active) {
            // The last trigger moves here and is polled next.
            std::swap(triggers[i], triggers.back());
            triggers.pop_back();
        } else {
            ++i;
        }
    }
    if (skinInterface) skinInterface->tickTextBoxes();
}
