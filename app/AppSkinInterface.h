#pragma once
// The application's side of the skin interface as far as it exists: the skin engine
// reads and lays out windows with it, it draws window backgrounds and the pictures of
// objects, names the product, quits on the quit value and takes a later start's command
// line. The value, action and full drawing tables come later.
#include "skin/SkinTopWindow.h"
#include "skin_ui/NullSkinInterface.h"

class Skin;

namespace corvane {

class Corvane;

class AppSkinInterface : public NullSkinInterface {
public:
    AppSkinInterface(Corvane& app, win::WindowSystem& windows) : topWindows(windows), app_(app) {}

    // The skin engine's own vocabulary until the application's tables arrive.
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return SkinInterface::valueIdFromName(name);
    }

    void drawObject(gfx::Device& target, SkinObject* object, int instance,
                    SkinWindow* window) override;
    void drawPicture(gfx::Device& target, int x, int y, int width, int height, Picture* picture,
                     int sourceX, int sourceY) override;
    void fillRect(gfx::Device& target, int x1, int y1, int x2, int y2, uint32_t colour) override;
    void executeAction(int32_t valueId, const std::string& specifier, int player) override;
    void executeActionState(int32_t valueId, const std::string& specifier, int player, bool release,
                            int buttons) override;
    // Object input goes to the skin engine's own handling; quit ends the main loop.
    void objectAction(SkinObject* object, float x, float y, int32_t action, int buttons, int keys,
                      SkinWindow* window, int instance, bool release) override;
    void mouseMove(SkinObject* object, float x, float y, float previousX, float previousY,
                   int32_t action, int buttons, int keys, SkinWindow* window,
                   int instance) override {
        SkinInterface::mouseMove(object, x, y, previousX, previousY, action, buttons, keys, window,
                                 instance);
    }
    void mouseWheel(SkinObject* object, float x, float y, int further, int steps,
                    int instance) override {
        SkinInterface::mouseWheel(object, x, y, further, steps, instance);
    }
    void keyEvent(SkinObject* object, int keyCode, const std::string& text, bool released,
                  int instance) override {
        SkinInterface::keyEvent(object, keyCode, text, released, instance);
    }
    std::string getValueText(int32_t valueId, const std::string& specifier, int player) override;
    void receiveCommandLine(const std::string& text) override;

    // The window sync: a top-level window for every instance that became wanted.
    void createWindows(Skin& skin, gfx::Device* device);

    SkinTopWindows topWindows;

private:
    Corvane& app_;
};

}  // namespace corvane
