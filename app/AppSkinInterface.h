#pragma once
// The application's side of the skin interface as far as it exists: the skin engine
// reads and lays out windows with it; names of types, values and actions map to no id
// and nothing is drawn or acted on until the value, action and drawing tables are
// written.
#include "skin_ui/NullSkinInterface.h"

namespace corvane {

class AppSkinInterface : public NullSkinInterface {};

}  // namespace corvane
