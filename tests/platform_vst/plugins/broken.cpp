// Broken plug-ins, one shared object per kind of fault, chosen at build time:
//   CVN_BROKEN_NO_ENTRY     exports neither entry
//   CVN_BROKEN_WRONG_MAGIC  its entry returns a record without the magic
//   CVN_BROKEN_NULL_ENTRY   its older "main" entry returns no effect
#include "tests/platform_vst/plugins/PluginKit.h"

using namespace testplugin;

#if defined(CVN_BROKEN_NO_ENTRY)
CVN_PLUGIN_EXPORT int notAnEntry() {
    return 0;
}
#elif defined(CVN_BROKEN_WRONG_MAGIC)
namespace {
AEffect gEffect;
}
CVN_PLUGIN_EXPORT AEffect* VSTPluginMain(HostCallback) {
    gEffect.magic = 0x12345678;
    return &gEffect;
}
#elif defined(CVN_BROKEN_NULL_ENTRY)
// Named "main" in the shared object, as the oldest plug-ins export it.
CVN_PLUGIN_EXPORT AEffect* oldEntry(HostCallback) __asm__("main");
AEffect* oldEntry(HostCallback) {
    return nullptr;
}
#endif
