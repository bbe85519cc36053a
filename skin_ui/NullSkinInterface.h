#pragma once
// A skin interface that answers nothing and draws nothing: the application uses it
// until its value, action and drawing tables exist; test fakes override what they need.
#include "skin_ui/SkinInterface.h"

class NullSkinInterface : public SkinInterface {
public:
    int32_t objectTypeFromName(const std::string&) override { return 0; }
    int32_t valueIdFromName(const std::string&) override { return 0; }
    bool isObjectDrawable(const SkinObject*) override { return true; }
    void updateObjectState(SkinObject*, int) override {}
    void drawObject(gfx::Device&, SkinObject*, int, SkinWindow*) override {}
    void drawPicture(gfx::Device&, int, int, int, int, Picture*, int, int) override {}
    void fillRect(gfx::Device&, int, int, int, int, uint32_t) override {}
    void executeActionState(int32_t, const std::string&, int, bool, int) override {}
    void executeAction(int32_t, const std::string&, int) override {}
    SkinListBox* getListBox(SkinObject*) override { return nullptr; }
    void mouseMove(SkinObject*, float, float, float, float, int32_t, int, int, SkinWindow*,
                   int) override {}
    void objectAction(SkinObject*, float, float, int32_t, int, int, SkinWindow*, int,
                      bool) override {}
    void mouseWheel(SkinObject*, float, float, int, int, int) override {}
    void keyEvent(SkinObject*, int, const std::string&, bool, int) override {}
};
