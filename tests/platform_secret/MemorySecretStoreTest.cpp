// The in-memory store: what the program falls back to when no desktop keyring answers.
#include "platform/secret/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using secret::MemorySecretStore;

// Values are compared with EXPECT_TRUE so that a failure never prints a secret.
TEST(MemorySecretStore, StoresLoadsOverwritesAndRemoves) {
    MemorySecretStore store;
    EXPECT_FALSE(store.isPersistent());
    EXPECT_FALSE(store.load("broadcast").has_value());

    const std::vector<std::string> values = {
        "s3cr\xc3\xa9t-\xe2\x82\xac",  // non-ASCII text, kept byte for byte
        std::string("a\0b", 3),        // an embedded NUL is not a terminator here
        "",                            // an empty value is still a value
        std::string(10000, 'x'),       // longer than any small-string buffer
    };
    for (const std::string& value : values) {
        ASSERT_TRUE(store.store("broadcast", value));
        auto loaded = store.load("broadcast");
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(*loaded == value) << "value of " << value.size() << " bytes changed";
    }

    ASSERT_TRUE(store.store("purchase", "card"));
    EXPECT_TRUE(store.remove("broadcast"));
    EXPECT_FALSE(store.load("broadcast").has_value());
    EXPECT_TRUE(store.remove("broadcast")) << "removing what is gone is not a failure";
    EXPECT_TRUE(store.load("purchase") == std::optional<std::string>("card"))
        << "removing one name touched another";
}

TEST(MemorySecretStore, RefusesNamesTheKeyringCouldNotTake) {
    MemorySecretStore store;
    const std::string badNames[] = {
        "",                      // no name
        "\xff\xfe",              // not UTF-8
        std::string("a\0b", 3),  // would be cut short as C text
    };
    for (const std::string& name : badNames) {
        EXPECT_FALSE(store.store(name, "v")) << "name of " << name.size() << " bytes";
        EXPECT_FALSE(store.load(name).has_value());
    }
}

}  // namespace
