#include "skin_ui/SkinWindowProc.h"

#include "platform/window/DeviceMonitor.h"
#include "skin/Skin.h"
#include "skin/SkinTopWindow.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"

namespace {

// Focus came to this window: from another program (the guard is 0), every wanted window
// of the skin is raised above that program's, this one last so it ends on top. Raising
// never activates: an activation would move the focus and feed the chain again.
void focusArrived(SkinTopWindows& windows, SkinInterface& ui, Skin_Win32Window& target) {
    windows.focusChainGuard = 1;
    for (const auto& w : windows.list()) {
        w->focused = false;
        if (w.get() != &target) {
            if (w->isWanted()) windows.system().raiseWindow(w->id(), false);
            continue;
        }
        if (!w->isWanted()) {
            windows.focusChainGuard = 0;
            continue;
        }
        w->focused = true;
        SkinWindow& sw = w->skinWindow();
        if (ui.skin) {
            ui.skin->activeWindow = &sw;
            ui.skin->activeInstance = w->instanceIndex();
        }
        if (!sw.focusObject[0]) sw.focusObject[0] = sw.previousFocusObject[0];
    }
    windows.system().raiseWindow(target.id(), false);
}

}  // namespace

bool skinWindowProc(SkinTopWindows& windows, SkinInterface& ui, const win::Message& m) {
    Skin_Win32Window* target = windows.find(m.window);
    switch (m.kind) {
    case win::MessageKind::SetFocus:
        if (target && windows.focusChainGuard < 1) {
            // Windows being restored together take the focus in turn: no raising then.
            if (ui.restoring) return true;
            focusArrived(windows, ui, *target);
        } else if (target && target->isWanted()) {
            // From another of our windows: no raising, but keys follow the focus.
            target->focused = true;
            if (ui.skin) {
                ui.skin->activeWindow = &target->skinWindow();
                ui.skin->activeInstance = target->instanceIndex();
            }
        }
        break;
    case win::MessageKind::KillFocus: {
        int ours = 0;
        for (const auto& w : windows.list())
            if (m.otherWindow && w->id() == m.otherWindow) ++ours;
        windows.focusChainGuard = ours;
        if (target) target->focused = false;
        break;
    }
    case win::MessageKind::DeviceChange:
        // One message per change: the monitors are the program's own, not a broadcast
        // to every window, so each is run.
        if (m.tag == win::kVolumeChanged) {
            ui.executeAction(kValueDriveChange, m.text, 0);
        } else if (m.tag == win::kDeviceNodesChanged) {
            const int32_t option = ui.valueIdFromName("option");
            ui.executeAction(option, "MidiReconnect", 0);
            ui.executeAction(option, "DeviceChanged", 0);
        }
        return true;
    default: break;
    }
    return windows.dispatch(m);
}
