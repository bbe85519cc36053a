#pragma once
// Secrets held in this process's memory for this run only: used when no desktop keyring
// answers, so that credentials are never written anywhere in the clear. Values are wiped
// from memory when replaced, removed or when the store is destroyed. Thread-safe.
#include <map>
#include <mutex>

#include "platform/secret/SecretStore.h"

namespace secret {

class MemorySecretStore : public SecretStore {
public:
    MemorySecretStore() = default;
    ~MemorySecretStore() override;
    MemorySecretStore(const MemorySecretStore&) = delete;
    MemorySecretStore& operator=(const MemorySecretStore&) = delete;

    bool store(const std::string& name, const std::string& value) override;
    std::optional<std::string> load(const std::string& name) override;
    bool remove(const std::string& name) override;
    bool isPersistent() const override { return false; }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace secret
