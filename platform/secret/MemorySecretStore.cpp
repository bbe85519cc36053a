/*
 * Keeps secrets in a mutex-guarded map and overwrites the stored bytes before they are replaced,
 * erased or destroyed. Loading hands out a copy, which the caller owns and these wipes do not
 * reach.
 */
#include "platform/secret/MemorySecretStore.h"

#include <string.h>

namespace secret {

namespace {

// explicit_bzero is not optimised away the way a plain memset before a free can be.
void wipe(std::string& value) {
    if (!value.empty()) explicit_bzero(value.data(), value.size());
}

}  // namespace

MemorySecretStore::~MemorySecretStore() {
    for (auto& [name, value] : values_) wipe(value);
}

bool MemorySecretStore::store(const std::string& name, const std::string& value) {
    if (!isValidSecretName(name)) return false;
    std::lock_guard lock(mutex_);
    std::string& slot = values_[name];
    // Wiped before the assignment, since a longer value may make the string free its old buffer
    // with the bytes still in it.
    wipe(slot);
    slot = value;
    return true;
}

std::optional<std::string> MemorySecretStore::load(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool MemorySecretStore::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it != values_.end()) {
        wipe(it->second);
        values_.erase(it);
    }
    return true;
}

}  // namespace secret
