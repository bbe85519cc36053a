// The application's object action: the deck a press acts on, the controller-learn capture,
// the actions that need no value, the objects that are not buttons (discs, waveforms,
// touch pads, lists) and the walk over the button rows of every topic. Also the rows of
// loading, quick recording, quitting and the sampler's release.
#include <algorithm>
#include <array>
#include <vector>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/input/CorvaneDiscInput.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Strings.h"
#include "browser/BrowserPanes.h"
#include "controllers/HIDDevice.h"
#include "controllers/HIDObject.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/sampler/Sampler.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "skin/script/SkinScript.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

using namespace appvalues;

namespace actions {

CorvanePlayer* ActionCall::player() const {
    return app.getDeck(deck);
}

bool validDeck(int deck) {
    return deck >= 0 && deck < CorvaneCore::kDeckCount;
}

double numberOr(const std::string& spec, double fallback) {
    return spec.empty() ? fallback : parseDouble(spec);
}

namespace dispatchactions {

// A button of this value switches every live controller's tab for a while.
constexpr int32_t kTabSelectTemporary = skinvalues::kTabSelectTemporary;

// Every row of the action table, indexed by value id: a value's rows, its press cases in
// group order and its release case.
struct ActionIndex {
    std::array<std::vector<const ActionRow*>, 256> rows;
    std::array<std::vector<const ActionRow*>, 256> press;
    std::array<const ActionRow*, 256> release{};

    ActionIndex() {
        std::vector<const ActionRow*> all;
        for (const ActionRow& row : actionRows()) all.push_back(&row);
        std::stable_sort(all.begin(), all.end(), [](const ActionRow* a, const ActionRow* b) {
            return a->group < b->group;
        });
        for (const ActionRow* row : all) {
            if (row->value < 0 || row->value > 255) continue;
            rows[size_t(row->value)].push_back(row);
            if (row->press) press[size_t(row->value)].push_back(row);
            if (row->release && !release[size_t(row->value)]) release[size_t(row->value)] = row;
        }
    }
};

const ActionIndex& actionIndex() {
    static const ActionIndex index;
    return index;
}

}  // namespace dispatchactions

using namespace dispatchactions;

bool memoryOnly(const std::string&) {
    return false;
}

bool filesOrPrograms(const std::string&) {
    return true;
}

std::string fileOrProgramCommand(int32_t value, const std::string& spec) {
    static const std::vector<const ActionRow*> none;
    const std::vector<const ActionRow*>& rows =
        value >= 0 && value <= 255 ? actionIndex().rows[size_t(value)] : none;
    // Every row of the value answers for a press of it.
    const char* name = nullptr;
    bool touches = rows.empty();
    for (const ActionRow* row : rows) {
        if (!name) name = row->name;
        touches = touches || !row->touchesFiles || row->touchesFiles(spec);
    }
    if (!touches) return std::string();
    return name ? std::string(name) : "value " + std::to_string(value);
}

// Runs the value's release case, or its press cases in group order; false when none
// ended the action.
bool runActionRows(ActionCall& call) {
    const ActionIndex& index = actionIndex();
    const int32_t value = call.object.value;
    if (value < 0 || value > 255) return false;
    if (call.released) {
        const ActionRow* row = index.release[size_t(value)];
        return row && row->release(call);
    }
    bool ended = false;
    for (const ActionRow* row : index.press[size_t(value)]) ended = row->press(call) || ended;
    return ended;
}

namespace dispatchactions {

// --- release cases of loading, recording, quitting and the sampler ---------------------

bool loadSongRelease(ActionCall& c) {
    if (CorvanePlayer* d = c.player())
        d->loadSong(c.spec, c.object.value == kForceLoadSong, false, true);
    return true;
}

bool instantDoublesRelease(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    if (startsWith(c.spec, "sample")) {
        const int slot = parseInt(trimSpaces(c.spec.substr(6))) - 1;
        if (slot >= 0 && slot < SamplerBank::kSlotCount) d->loadFromSampler(slot);
        return true;
    }
    int source = c.deck == 0 ? 1 : 0;
    if (!c.spec.empty()) source = parseInt(c.spec) - 1;
    if (source == c.deck) return true;
    if (CorvanePlayer* from = c.app.getDeck(source)) d->copyFromDeck(from);
    return true;
}

// With a path the recording starts into it; without one the user picks it in a dialog.
bool recordQuickTouchesFiles(const std::string& spec) {
    return !spec.empty();
}

bool recordQuickRelease(ActionCall& c) {
    if (c.app.isRecording()) {
        c.app.stopRecording();
        return true;
    }
    if (c.spec.empty()) {
        // One save dialog at a time: its "replace?" question waits in a window of its own,
        // where a second dialog would hide it and then ask for a second name. The button
        // blinks while the dialog is open.
        if (c.ui.isDialogOpenFor(kRecordQuick)) {
            c.app.log("Record: the save dialog is open already");
            return true;
        }
        // The save dialog's answer comes back as this action with the chosen path.
        c.ui.showFileDialog(kRecordQuick, "%value%", 0, "Select name for new mix", "default",
                            c.app.recordFolder(), false, c.app.getRecordFileFilter());
        return true;
    }
    if (c.spec.size() <= 3) return true;
    c.app.recPrevFolder = getFolder(c.spec);
    c.app.recPrevFormat = c.spec.substr(c.spec.size() - 3);
    c.app.startRecording(c.spec);
    return true;
}

constexpr const char* kQuitQuestion = "A song is still playing, are you sure you want to quit?";

bool quitRelease(ActionCall& c) {
    if (c.spec != "force" && c.app.warnWhenLoadingTrack) {
        for (CorvanePlayer* d : c.app.players) {
            if (!d || !d->isPlaying() || !(d->getOutputGain() > 0)) continue;
            CorvaneSkinInterface* ui = &c.ui;
            const int asker = c.deck;
            c.app.askQuestion(kQuitQuestion, asker,
                              [ui, asker] { ui->executeAction(kValueQuit, "force", asker); });
            return true;
        }
    }
    // The main loop ends on this flag.
    c.ui.quitRequested = true;
    return false;
}

// The skin engine's own buttons: the base operation runs them.
bool skinEngineCase(ActionCall&) {
    return false;
}

bool samplerRelease(ActionCall& c) {
    if ((c.spec == "bendup" || c.spec == "benddown") && c.deck >= 0 &&
        c.deck < SamplerBank::kSlotCount)
        c.app.sampler->setTempoOffset(0, c.deck);
    return true;
}

}  // namespace dispatchactions

}  // namespace actions

namespace {

bool isLearnable(const SkinObject& o) {
    return (o.type == kObjectButton || o.type == kObjectSlider || o.type == kObjectKnob) &&
           o.valueSpecifier != "_options" && o.value != skinvalues::kMainMenu &&
           o.value != kHidLearn;
}

void learnInto(HIDObject& e, const SkinObject& o, int deck) {
    e.valueId = o.value;
    e.objectType = o.type;
    e.specifier = o.valueSpecifier;
    e.playerKind = kPlayerNumber;
    e.player = deck;
    e.playerGiven = true;
}

// Where on the object the pointer is, 0..1 along its direction.
double fractionAlong(const SkinObject& o, float x, float y) {
    if (!o.position) return 0;
    const SkinRect& r = *o.position;
    const double f = r.vertical != 0 ? (y - r.y) / r.height : (x - r.x) / r.width;
    return f == f ? std::clamp(f, 0.0, 1.0) : 0.0;
}

double clampUnit(double v) {
    if (v >= 1) return 1;
    if (!(v > 0)) return 0;
    return v;
}

// The touch pad: the pointer's place inside the pad's margin drives the two values its
// axes are bound to (x left to right, y bottom to top).
void touchPadAction(CorvaneSkinInterface& ui, const SkinObject& o, float x, float y,
                    CorvanePlayer& d, int deck) {
    if (!o.position) return;
    const SkinRect& r = *o.position;
    const double scale = o.window ? o.window->displayZoom : 1.0;
    int m = int(2 * scale + 0.5);
    if (const SkinImageRef* handle = o.additionalPictures[0].get(); handle && handle->rect)
        m = int(0.5 * handle->rect->width);
    const double fx = clampUnit((x - (r.x + m)) / (r.width - 2 * m));
    const double fy = clampUnit(1 - (y - (r.y + m)) / (r.height - 2 * m));
    ui.setValuePercent(d.touchPadValue[0], d.touchPadSpecifier[0], deck, fx);
    ui.setValuePercent(d.touchPadValue[1], d.touchPadSpecifier[1], deck, fy);
}

// Objects that are not buttons, and buttons clicked with another action than the default.
void specialObjectAction(CorvaneSkinInterface& ui, SkinObject& o, float x, float y, int32_t action,
                         int buttons, int keys, SkinWindow* window, int instance, int deck,
                         bool release) {
    Corvane& app = ui.app();
    CorvanePlayer* d = app.getDeck(deck);
    const auto base = [&] {
        ui.SkinInterface::objectAction(&o, x, y, action, buttons, keys, window, instance, release);
    };
    if (!takesSpecialInput(o)) {
        // A pane list the DJ clicks is the one the keyboard's list actions work on next.
        if (o.type == kObjectListBox)
            actions::makePaneListActive(app, o.value, deck >= 0 && deck < kPaneCount ? deck : 0);
        base();
        return;
    }
    switch (o.value) {
        case kDisc:
            if (!d) return;
            if (action == kActionDefault) {
                // The on-screen disc holds the track like a touched jog wheel.
                d->discTouched = !release;
                d->jogTouched = !release;
                if (!release) d->setControlState(0, 0, 0, actions::kControlScratch);
            } else if (action == kActionBend) {
                d->setControlState(0, 0, 0,
                                   release ? actions::kControlIdle : actions::kControlBend);
            }
            return;
        case kWaveformComplete:
            if (d && release && action == kActionDefault)
                d->seekMs(true, d->getLengthMs() * fractionAlong(o, x, y));
            return;
        case kWaveformCompleteSampler:
            if (release && action == kActionDefault && deck >= 0 && deck < SamplerBank::kSlotCount)
                app.sampler->seekSlotMs(app.sampler->getSlotLengthMs(deck) * fractionAlong(o, x, y),
                                        deck);
            return;
        case kCrossfaderType:
            if ((!release || action != kActionDefault) && !o.valueSpecifier.empty() &&
                isNumeric(o.valueSpecifier)) {
                app.crossfaderCurve = parseInt(o.valueSpecifier);
                app.setCrossfader(false, app.getCrossfader(false));
            }
            return;
        case kTouchPad:
            if (!d) return;
            if (action == kActionDefault && !release) touchPadAction(ui, o, x, y, *d, deck);
            if (action == kActionReset) {
                ui.resetValue(d->touchPadValue[0], d->touchPadSpecifier[0], deck);
                ui.resetValue(d->touchPadValue[1], d->touchPadSpecifier[1], deck);
            }
            return;
        default:
            return;
    }
}

}  // namespace

void CorvaneSkinInterface::logRemoteRefusal(const std::string& name) {
    app_.log("Remote control: refused \"" + name +
             "\" (commands that change files or start programs are off for remote clients; the "
             "setting REMOTEALLOWFILECOMMANDS allows them)");
}

bool CorvaneSkinInterface::allowsFileCommand(const std::string& name) {
    if (!inRemoteRun() || app_.remoteAllowFileCommands) return true;
    logRemoteRefusal(name);
    return false;
}

void CorvaneSkinInterface::objectAction(SkinObject* object, float x, float y, int32_t action,
                                        int buttons, int keys, SkinWindow* window, int instance,
                                        bool release) {
    if (!object) return;
    // Lists and text boxes take every button themselves, whatever actions the skin gave
    // the object (skins often give a list a left action only): a right press on a row
    // opens the row's menu, on a header the column chooser, and a double click on a file
    // does what the double-click setting says.
    const bool ownsButtons = object->type == kObjectListBox || object->type == kObjectTextBox;
    if (action == kActionNone && !ownsButtons) return;
    if (object->type == kObjectButton && action == kActionDefault && inRemoteRun() &&
        !app_.remoteAllowFileCommands) {
        const std::string name =
            actions::fileOrProgramCommand(object->value, object->valueSpecifier);
        if (!name.empty()) {
            // Said once per command: its press, or a release that came alone.
            if (!release || remoteRefusalLogged_ != name) logRemoteRefusal(name);
            remoteRefusalLogged_ = release ? std::string() : name;
            return;
        }
    }
    const int deck = deckOf(object, instance);
    CorvanePlayer* player = app_.getDeck(deck);

    if (app_.learnArmed && app_.learnObject && isLearnable(*object)) {
        HIDObject& e = *app_.learnObject;
        learnInto(e, *object, deck);
        if (e.twin) learnInto(*e.twin, *object, deck);
        app_.learnArmed = false;
        if (!isActive(skinvalues::kShowWindow, "_options", 0, nullptr))
            executeAction(skinvalues::kShowWindow, "_options", 0);
    }

    const std::string& spec = object->valueSpecifier;
    switch (action) {
        case kActionDragTrack:
            if (player && player->getTag() && !release)
                beginDrag(object, deck, {player->getTag()->path});
            return;
        case kActionDragSampler:
            // A slot's drag carries its sample file; the slot is the drag's number.
            if (!release && app_.sampler && deck >= 0 && deck < SamplerBank::kSlotCount &&
                !app_.sampler->getSlot(deck).fileName.empty())
                beginDrag(object, deck, {app_.sampler->getSlot(deck).fileName});
            return;
        case kActionShowTagEdit:
            executeActionState(kOpenTagEditor, "", deck, release, 1);
            return;
        case kActionPitchToReset:
            if (player) player->setPitchTarget(1.0);
            return;
        case kActionPitchToEqual: {
            if (!player) return;
            int other = deck == 1 ? 0 : 1;
            if (!spec.empty() && spec.back() >= '0' && spec.back() <= '3')
                other = spec.back() - '0';
            player->syncToDeck(app_.getDeck(other), true, false, 4);
            return;
        }
        case kActionReversePitchRange:
            if (player && !release) player->selectNextListValue("", true);
            return;
        case kActionSelect: {
            SkinObject temporary(std::string(), std::string(), nullptr, nullptr);
            temporary.type = kObjectButton;
            temporary.value = skinvalues::kTabOrderSelect;
            temporary.valueSpecifier = spec;
            temporary.player = deck;
            temporary.window = object->window;
            objectAction(&temporary, x, y, kActionDefault, buttons, keys, window, instance,
                         release);
            return;
        }
        default:
            break;
    }

    if (object->type != kObjectButton || action != kActionDefault) {
        specialObjectAction(*this, *object, x, y, action, buttons, keys, window, instance, deck,
                            release);
        return;
    }

    if (object->value == actions::kTabSelectTemporary) {
        // A skin button that flips a controller's page for as long as it is held (or for
        // the object's time): every live controller follows, then the skin's own tabs.
        for (auto& device : app_.liveDevices)
            if (device) device->switchTab(deck, spec, release, object->typeVariable);
        SkinInterface::objectAction(object, x, y, kActionDefault, buttons, keys, window, instance,
                                    release);
        return;
    }

    actions::ActionCall call{*this,   app_, *object, keys, window, deck,
                             release, spec, buttons, x,    y,      instance};
    if (actions::runActionRows(call)) return;
    SkinInterface::objectAction(object, x, y, kActionDefault, buttons, keys, window, instance,
                                release);
}

}  // namespace corvane
