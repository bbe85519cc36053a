#pragma once
// A main object with its four decks and the application's skin interface in a temporary
// folder, for the benchmarks of what a skin asks each frame.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "platform/secret/MemorySecretStore.h"
#include "platform/window/HeadlessWindowSystem.h"

// A skin's objects: the kinds repeated up to `count`.
template <typename Object, size_t N>
std::vector<Object> repeatedObjects(const Object (&kinds)[N], int count) {
    std::vector<Object> list;
    for (int i = 0; i < count; ++i) list.push_back(kinds[size_t(i) % N]);
    return list;
}

struct SkinInterfaceRig {
    std::string folder;
    win::HeadlessWindowSystem windows;
    std::unique_ptr<corvane::Corvane> app;
    std::unique_ptr<corvane::CorvaneSkinInterface> ui;

    // Every deck at this pitch.
    SkinInterfaceRig(const std::string& name, double pitch)
        : folder(std::filesystem::temp_directory_path() / name) {
        app = std::make_unique<corvane::Corvane>(folder + "/user", folder + "/program");
        app->secretStore = std::make_unique<secret::MemorySecretStore>();
        ui = std::make_unique<corvane::CorvaneSkinInterface>(*app, windows);
        for (CorvanePlayer* d : app->players) d->pitch = pitch;
    }
    ~SkinInterfaceRig() {
        ui.reset();
        app.reset();
        std::filesystem::remove_all(folder);
    }
};
