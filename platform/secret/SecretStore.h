#pragma once
// Protected per-user storage for credentials (the music-store purchase details and the
// broadcast server password), which never go into the settings file.
//
// Each secret is a byte string kept under a name the caller chooses. Names are non-empty
// UTF-8 text. Every call blocks (the desktop keyring may be asked over D-Bus, and may
// show an unlock prompt), so none of them may run on the audio thread. Implementations
// never log or print a value.
#include <memory>
#include <optional>
#include <string>

namespace secret {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Keeps value under name, replacing any earlier value. False when it could not be
    // kept (bad name, keyring refused or locked).
    virtual bool store(const std::string& name, const std::string& value) = 0;

    // The value kept under name; nothing when there is none or it cannot be read.
    virtual std::optional<std::string> load(const std::string& name) = 0;

    // Forgets the value under name. True when nothing is kept under it afterwards
    // (including when there was nothing to begin with).
    virtual bool remove(const std::string& name) = 0;

    // True when values outlive this run of the program.
    virtual bool isPersistent() const = 0;
};

// A name a store accepts: non-empty, valid UTF-8 (the keyring takes names as D-Bus text).
bool isValidSecretName(const std::string& name);

struct SecretStoreChoice {
    std::unique_ptr<SecretStore> store;
    // Why the in-memory store was chosen; empty when the desktop keyring is used.
    std::string fallbackReason;
};

// The desktop keyring (Secret Service) when it answers and has a default collection;
// otherwise a store held in memory for this run only, with the reason.
SecretStoreChoice chooseSecretStore();

}  // namespace secret
