// The plug-in shared-object layer against the in-tree test plug-ins: which entry each one
// offers, and the magic check of what the entry returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/vst/VstLibrary.h"

namespace {

std::string pluginPath(const char* name) {
    return std::string(CVN_VST_PLUGIN_DIR) + "/" + name + ".so";
}

// Answers 0 to every request. That is enough here, since the gain's entry ignores its host and the
// recorder's only stores it for later process calls.
vst::VstIntPtr silentHost(vst::AEffect*, vst::VstInt32, vst::VstInt32, vst::VstIntPtr, void*,
                          float) {
    return 0;
}

TEST(VstLibrary, EntriesAndMagicOfEachTestPlugin) {
    struct Case {
        const char* name;
        bool hasEntry, hasClassObject, effectWithMagic;
    } cases[] = {
        {"gain", true, false, true},         {"recorder", true, false, true},
        {"classobject", false, true, false}, {"no_entry", false, false, false},
        {"wrong_magic", true, false, false},  // returns a record, but not an effect
        {"null_entry", true, false, false},   // found as "main", returns null
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto library = vst::Library::open(pluginPath(c.name), &error);
        // Opening must succeed even for "no_entry", which offers neither entry: an absent entry
        // shows as a null result below, not as a failed load.
        ASSERT_TRUE(library) << error;
        EXPECT_EQ(library->entry() != nullptr, c.hasEntry);
        EXPECT_EQ(library->classObjectEntry() != nullptr, c.hasClassObject);
        if (!library->entry()) continue;
        vst::AEffect* effect = library->entry()(silentHost);
        EXPECT_EQ(vst::hasEffectMagic(effect), c.effectWithMagic);
        // Only a record with the magic has a dispatcher that may be called, so "wrong_magic" and
        // "null_entry" stop here. For the gain, effClose deletes the instance its entry made.
        if (vst::hasEffectMagic(effect))
            effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0);
    }
}

TEST(VstLibrary, PathsThatDoNotLoadGiveTheReason) {
    for (std::string path :
         {pluginPath("missing"), std::string(), std::string(CVN_VST_PLUGIN_DIR)}) {
        // Declared inside the loop so that a reason left by one path cannot satisfy the check for
        // the next.
        std::string error;
        EXPECT_FALSE(vst::Library::open(path, &error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

TEST(VstLibrary, AUtf8PathLoads) {
    // Plug-in folders carry whatever names their makers chose.
    const std::string dir = std::string(CVN_BINARY_DIR) + "/tests/vst_plugins_utf8_é";
    const std::string path = dir + "/Gain ünïcode ✓.so";
    std::filesystem::create_directories(dir);
    // The copy stays in the build folder after the test, and copy_file treats an existing target
    // as an error unless told to overwrite it.
    std::filesystem::copy_file(pluginPath("gain"), path,
                               std::filesystem::copy_options::overwrite_existing);
    auto library = vst::Library::open(path);
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->entry());
}

}  // namespace
