#pragma once
// The skin until the skin engine exists: reads, from a skin file, the skin's name and
// its window definitions (<main> and each <window>) with their size and start
// positions, and wants instance 0 of the window "main" shown. Objects, pictures,
// fonts and scripts are the skin engine's.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct MinimalSkinWindow {
    std::string name;
    int width = 100, height = 100;
    int x[4] = {0, 0, 0, 0};
    int y[4] = {0, 0, 0, 0};
    bool wanted[4] = {false, false, false, false};
    uint32_t backgroundColour = 0x202020;  // 0x00RRGGBB
};

class MinimalSkin {
public:
    // Reads path; a missing or unreadable file leaves the skin without windows (the
    // start-up then reports the skin as failed). ".zip" skins are not read yet.
    bool load(const std::string& path);

    const std::string& name() const { return name_; }
    std::vector<MinimalSkinWindow>& windows() { return windows_; }
    float originX = 0, originY = 0;

private:
    std::string name_;
    std::vector<MinimalSkinWindow> windows_;
};

}  // namespace corvane
