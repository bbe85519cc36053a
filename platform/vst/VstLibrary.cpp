/*
 * Loads a plug-in through the dynamic loader and looks up its entry points by exported name.
 * Pointers it hands out are usable only while the Library lives, since the destructor closes the
 * handle.
 */
#include "platform/vst/VstLibrary.h"

#include <dlfcn.h>

namespace vst {

std::unique_ptr<Library> Library::open(const std::string& path, std::string* error) {
    // Drops a stale loader error. An empty path skips dlopen, so dlerror then gives null and the
    // reason becomes "empty path".
    dlerror();
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* reason = dlerror();
            *error = reason ? reason : "empty path";
        }
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() {
    dlclose(handle);
}

void* Library::symbol(const char* name) const {
    return dlsym(handle, name);
}

EntryProc Library::entry() const {
    void* found = symbol("VSTPluginMain");
    if (!found) found = symbol("main");
    return reinterpret_cast<EntryProc>(found);
}

ClassObjectEntryProc Library::classObjectEntry() const {
    return reinterpret_cast<ClassObjectEntryProc>(symbol("DllGetClassObject"));
}

}  // namespace vst
