#pragma once
// A plug-in shared object, opened by path and closed when the object goes.
#include <memory>
#include <string>

#include "platform/vst/VstAbi.h"

namespace vst {

class Library {
public:
    // Opens the shared object at a UTF-8 path with every symbol bound now (a plug-in that
    // misses one fails here, not in the middle of a block) and kept local to it. Null on
    // failure, with the loader's reason in *error when given.
    static std::unique_ptr<Library> open(const std::string& path, std::string* error = nullptr);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // "VSTPluginMain", else the older "main"; null when neither is exported.
    EntryProc entry() const;
    // The class-object kind's "DllGetClassObject", or null.
    ClassObjectEntryProc classObjectEntry() const;

private:
    explicit Library(void* handle) : handle(handle) {}
    void* symbol(const char* name) const;

    void* handle;
};

// Whether what an entry returned is an effect record at all.
inline bool hasEffectMagic(const AEffect* effect) {
    return effect && effect->magic == kEffectMagic;
}

}  // namespace vst
