/*
 * Checks names with GLib and picks the store: the desktop keyring first, process memory when that
 * cannot be opened.
 */
#include "platform/secret/SecretStore.h"

#include <glib.h>

#include "platform/secret/LibsecretStore.h"
#include "platform/secret/MemorySecretStore.h"

namespace secret {

bool isValidSecretName(const std::string& name) {
    return !name.empty() && g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

SecretStoreChoice chooseSecretStore() {
    SecretStoreChoice choice;
    // On failure open() has already written the reason into choice; on success it stays empty.
    if (auto keyring = LibsecretStore::open(&choice.fallbackReason)) {
        choice.store = std::move(keyring);
        return choice;
    }
    choice.store = std::make_unique<MemorySecretStore>();
    return choice;
}

}  // namespace secret
