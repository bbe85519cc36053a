#pragma once
// Secrets in the desktop keyring through the Secret Service D-Bus API (libsecret), in the
// user's default collection, so they persist across runs encrypted by the keyring.
// Items carry the schema "org.corvane.Credential" with one attribute, "name"; the label
// shown in keyring managers is "Corvane: <name>".
#include "platform/secret/SecretStore.h"

namespace secret {

class LibsecretStore : public SecretStore {
public:
    // Connects to the Secret Service and checks that a default collection exists.
    // Nothing (and *reason set) when the service does not answer or has no default
    // collection to keep items in.
    static std::unique_ptr<LibsecretStore> open(std::string* reason);

    bool store(const std::string& name, const std::string& value) override;
    std::optional<std::string> load(const std::string& name) override;
    bool remove(const std::string& name) override;
    bool isPersistent() const override { return true; }

private:
    LibsecretStore() = default;
};

}  // namespace secret
