// Pointer, wheel, key and drop events of one window instance. Every object under the
// pointer gets the event, the bottom one first, so overlapping objects all react; the
// topmost one pressed is captured and takes the keys.
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace {

// Translates an event's button code into the object's own action. Code 4 stands for a double
// click, so it is not a combination of buttons; 0 and other codes give action 0.
int32_t actionForButtons(const SkinObject& o, int buttons) {
    switch (buttons) {
        case 1:
            return o.leftAction;
        case 2:
            return o.rightAction;
        case 3:
            return o.centerAction;
        case 4:
            return o.doubleClickAction;
        default:
            return 0;
    }
}

bool validInstance(int instance) {
    return instance >= 0 && instance < kWindowInstances;
}

}  // namespace

// Looks only at the current tab of each group and expects coordinates already divided by
// displayZoom. The order is group by group, then by place in the tab, so the last entry is the
// topmost. Each object comes with its group's index, which mouseDown needs to record what was
// pressed.
std::vector<std::pair<int, SkinObject*>> SkinWindow::objectsAt(int instance, float x,
                                                               float y) const {
    std::vector<std::pair<int, SkinObject*>> hit;
    if (!validInstance(instance)) return hit;
    for (size_t g = 0; g < tabGroups.size(); ++g)
        for (const auto& o : tabGroups[g]->getCurrentTab(instance)->objects)
            if (o->position->containsPoint(x, y)) hit.emplace_back(static_cast<int>(g), o.get());
    return hit;
}

// An object can be told twice about one move: with its action and the buttons because it is
// pressed, and with zeros because it lies under the pointer. The captured object is left out of
// both calls and gets a single one after the loop.
void SkinWindow::mouseMove(int instance, float x, float y, int buttons, int keys) {
    if (!validInstance(instance) || !skin || !skin->skinInterface) return;
    SkinInterface& ui = *skin->skinInterface;
    SkinWindowInstance& inst = *instances[instance];
    // Objects are laid out in unzoomed units: with displayZoom 2, a pointer at 300 is tested at
    // 150.
    x = static_cast<float>(x / displayZoom);
    y = static_cast<float>(y / displayZoom);
    bool overAny = false;
    for (const auto& g : tabGroups)
        for (const auto& owned : g->getCurrentTab(instance)->objects) {
            SkinObject* o = owned.get();
            SkinObjectState& s = *o->states[instance];
            if (s.pressed && o != inst.captured)
                ui.mouseMove(o, x, y, inst.lastX, inst.lastY, actionForButtons(*o, buttons),
                             buttons, keys, this, instance);
            if (o->position->containsPoint(x, y)) {
                overAny = true;
                // With a button held and an object captured, other objects do not light up as the
                // pointer crosses them, but one that was lit still loses its hover when the
                // pointer leaves it.
                if (buttons == 0 || !inst.captured) s.hover = 1;
                if (o != inst.captured)
                    ui.mouseMove(o, x, y, inst.lastX, inst.lastY, 0, 0, keys, this, instance);
                if (o->type == kObjectListBox && ui.listDragRunning) {
                    SkinListBox* list = ui.getListBox(o);
                    // The drag has passed from one list to another: the old list must stop its
                    // edge scroll before dragListObject is overwritten, since nothing would point
                    // to it afterwards.
                    if (ui.dragListObject && ui.dragListObject != o) {
                        if (SkinListBox* previous = ui.getListBox(ui.dragListObject))
                            previous->stopEdgeScroll();
                    }
                    ui.dragListObject = o;
                    if (list) list->scrollAtEdge(x, y);
                }
            } else if (s.hover) {
                s.hover = 0;
            }
        }
    // The captured object follows the pointer even outside its rectangle, so a drag goes on when
    // the pointer slips off it.
    if (SkinObject* captured = inst.captured) {
        ui.mouseMove(captured, x, y, inst.lastX, inst.lastY, actionForButtons(*captured, buttons),
                     buttons, keys, this, instance);
        if (!overAny && captured->type == kObjectListBox && ui.listDragRunning &&
            ui.dragListObject) {
            if (SkinListBox* list = ui.getListBox(ui.dragListObject)) list->stopEdgeScroll();
            ui.dragListObject = nullptr;
        }
    }
    // A one-time request to keep the old reference point. If the last x is 100 and a move to 110
    // is suppressed, the next move to 120 is still reported against 100.
    if (ui.suppressNextPointerUpdate) {
        ui.suppressNextPointerUpdate = false;
    } else {
        inst.lastX = x;
        inst.lastY = y;
    }
}

void SkinWindow::mouseDown(int instance, float x, float y, int buttons, int keys) {
    if (!validInstance(instance) || !skin || !skin->skinInterface) return;
    SkinInterface& ui = *skin->skinInterface;
    SkinWindowInstance& inst = *instances[instance];
    x = static_cast<float>(x / displayZoom);
    y = static_cast<float>(y / displayZoom);
    // Keys go to the window pressed last; the object that had them in another window lets
    // them go, and gets them back when its window is focused again.
    const auto takeKeys = [&] {
        SkinWindow* active = skin->activeWindow;
        const int activeInstance = skin->activeInstance;
        // Without this return, a second press in the same window would park the focus that the
        // loop below has just set.
        if (active == this && activeInstance == instance) return;
        if (active && validInstance(activeInstance)) {
            if (SkinObject* focused = active->focusObject[activeInstance]) {
                focused->markDirty(activeInstance);
                active->previousFocusObject[activeInstance] = focused;
                active->focusObject[activeInstance] = nullptr;
            }
        }
        skin->activeWindow = this;
        skin->activeInstance = instance;
    };
    // The hits are collected before any action runs, so an action that switches tabs does not
    // change who gets this press. The objects themselves must stay alive until the loop ends.
    const auto hits = objectsAt(instance, x, y);
    if (hits.empty()) {
        // A press where no object lies ends typing: the search field (or whatever object
        // had the keys, in this window or another) lets them go for good, also when its
        // window is focused again, and the deck keys reach the decks again.
        SkinWindow* typedIn = skin->activeWindow;
        // Both values are read before takeKeys, which overwrites them and parks the old focus in
        // previousFocusObject; the line after it empties that slot again.
        const int typedInstance = skin->activeInstance;
        takeKeys();
        if (typedIn && validInstance(typedInstance))
            typedIn->previousFocusObject[typedInstance] = nullptr;
        if (SkinObject* focused = focusObject[instance]) focused->markDirty(instance);
        focusObject[instance] = nullptr;
        previousFocusObject[instance] = nullptr;
    }
    // Each hit overwrites capture, focus and the pressed indexes, so the topmost object holds them
    // at the end. With A below B, both are pressed and both act, but B stays captured.
    for (const auto& [group, o] : hits) {
        const SkinTabGroup& g = *tabGroups[static_cast<size_t>(group)];
        const SkinTab& tab = *g.getCurrentTab(instance);
        inst.mouseDown = 1;
        inst.pressedGroupIndex = group;
        inst.pressedTabIndex = g.getCurrentTabIndex(instance);
        for (size_t k = 0; k < tab.objects.size(); ++k)
            if (tab.objects[k].get() == o) inst.pressedObjectIndex = static_cast<int32_t>(k);
        inst.captured = o;
        focusObject[instance] = o;
        takeKeys();
        // State is complete before the action is called, so the handler already finds its object
        // pressed, captured and focused.
        o->states[instance]->pressed = 1;
        ui.objectAction(o, x, y, actionForButtons(*o, buttons), buttons, keys, this, instance,
                        false);
    }
    inst.lastX = x;
    inst.lastY = y;
}

void SkinWindow::mouseUp(int instance, float x, float y, int buttons, int keys) {
    if (!validInstance(instance) || !skin || !skin->skinInterface) return;
    SkinInterface& ui = *skin->skinInterface;
    SkinWindowInstance& inst = *instances[instance];
    x = static_cast<float>(x / displayZoom);
    y = static_cast<float>(y / displayZoom);
    inst.releaseFlag = 0;
    for (const auto& g : tabGroups)
        for (const auto& owned : g->getCurrentTab(instance)->objects) {
            SkinObject* o = owned.get();
            // Release goes by the pressed flag and not by position, so an object pressed earlier
            // hears of it even if the pointer has moved away.
            if (!o->states[instance]->pressed) continue;
            ui.objectAction(o, x, y, actionForButtons(*o, buttons), buttons, keys, this, instance,
                            true);
            // Cleared after the call, so the handler still sees the object as pressed.
            o->states[instance]->pressed = 0;
            if (o == inst.captured) {
                inst.captured = nullptr;
                inst.mouseDown = 0;
            }
        }
    // Reached when the loop did not meet the captured object as pressed, for example because its
    // tab is no longer the current one. It still gets its release, and the capture ends.
    if (SkinObject* captured = inst.captured) {
        ui.objectAction(captured, x, y, actionForButtons(*captured, buttons), buttons, keys, this,
                        instance, true);
        inst.captured = nullptr;
        inst.mouseDown = 0;
    }
    // The list drag is ended last, so the release handlers above can still read which list was the
    // target.
    if (ui.dragListObject) {
        if (SkinListBox* list = ui.getListBox(ui.dragListObject)) list->stopEdgeScroll();
        ui.dragListObject = nullptr;
    }
    ui.listDragRunning = false;
}

// The wheel follows the pointer alone; neither capture nor focus plays a part.
void SkinWindow::mouseWheel(float x, float y, int further, int steps, int instance) {
    if (!validInstance(instance) || !skin || !skin->skinInterface) return;
    x = static_cast<float>(x / displayZoom);
    y = static_cast<float>(y / displayZoom);
    for (const auto& hit : objectsAt(instance, x, y))
        skin->skinInterface->mouseWheel(hit.second, x, y, further, steps, instance);
}

void SkinWindow::keyEvent(int key, bool released, int instance, const std::string& text) {
    if (!validInstance(instance) || !skin || !skin->skinInterface) return;
    if (key == 17) skin->ctrlDown = !released;
    if (key == 18) skin->altDown = !released;
    if (key == 16) skin->shiftDown = !released;
    // The window pressed last decides who gets the key, even if the event arrives at another
    // window; this window's own focus counts only when there is no valid active one. The target
    // may be null and is passed on all the same.
    SkinObject* target = focusObject[instance];
    if (skin->activeWindow && validInstance(skin->activeInstance))
        target = skin->activeWindow->focusObject[skin->activeInstance];
    skin->skinInterface->keyEvent(target, key, text, released, instance);
}

void SkinWindow::dropFiles(int instance, float x, float y, const std::vector<std::string>& items) {
    if (!validInstance(instance) || !skin || !skin->skinInterface) return;
    SkinInterface& ui = *skin->skinInterface;
    x = static_cast<float>(x / displayZoom);
    y = static_cast<float>(y / displayZoom);
    const int32_t dropbox = ui.valueIdFromName("dropbox");
    bool haveDropbox = false;
    for (const auto& g : tabGroups) {
        // By index: the interface may add objects to the tab while it takes a drop.
        const SkinTab& tab = *g->getCurrentTab(instance);
        for (size_t k = 0; k < tab.objects.size(); ++k) {
            SkinObject* o = tab.objects[k].get();
            if (o->position->containsPoint(x, y)) ui.dropFiles(o, instance, items, x, y);
            // An id of 0 means the name is unknown. Without that test, objects with no value of
            // their own would pass for drop boxes.
            if (dropbox != 0 && o->value == dropbox) haveDropbox = true;
        }
    }
    if (haveDropbox || (name != "player" && name != "fx")) return;
    if (tabGroups.empty() || tabGroups[0]->tabs.empty()) return;
    // The window becomes its own drop target, covering it as it is now.
    const std::string text = "<VALUE>dropbox</VALUE><POSITION><X>0</X><Y>0</Y><WIDTH>" +
                             std::to_string(static_cast<int>(width + 0.5f)) + "</WIDTH><HEIGHT>" +
                             std::to_string(static_cast<int>(height + 0.5f)) +
                             "</HEIGHT></POSITION>";
    // The box stays in the first tab, so a later drop with that tab current finds it in the loop
    // above and adds no second one.
    SkinObject* box = tabGroups[0]->tabs[0]->addObject(text);
    if (!box) return;
    for (int i = 0; i < kWindowInstances; ++i) box->clearDirty(i);
    ui.dropFiles(box, instance, items, x, y);
}

std::string SkinWindow::tooltipAt(int instance) const {
    if (!validInstance(instance)) return std::string();
    const SkinWindowInstance& inst = *instances[instance];
    // Uses the position stored by the last move or press, which is already unzoomed. Hits come
    // bottom first, so among overlapping objects the lowest one with a tooltip supplies the text.
    for (const auto& hit : objectsAt(instance, inst.lastX, inst.lastY))
        if (!hit.second->tooltip.empty()) return hit.second->tooltip;
    return std::string();
}
