#pragma once
// The window procedure every skin window shares: what concerns the program as a whole
// (the skin's windows kept together above other programs' windows, disks and devices
// coming and going), then the message to the window's own handler.
//
// UI thread only.
#include "platform/window/Message.h"
#include "skin/interface/SkinValueIds.h"

class SkinInterface;
class SkinTopWindows;

// kValueDriveChange runs with "arrived||" / "removed||" + mount point when a disk comes or
// goes.

// True when the message was for one of the skin's windows or for the program as a whole.
bool skinWindowProc(SkinTopWindows& windows, SkinInterface& ui, const win::Message& message);
