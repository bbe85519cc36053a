#pragma once
// A skin interface that answers nothing and draws no objects (backgrounds and pictures it
// draws with the base primitives): test fakes override what they need.
#include "skin/interface/SkinInterface.h"

class NullSkinInterface : public SkinInterface {
public:
    int32_t objectTypeFromName(const std::string&) override { return 0; }
    int32_t valueIdFromName(const std::string&) override { return 0; }
    bool isObjectDrawable(const SkinObject*) override { return true; }
    void updateObjectState(SkinObject*, int) override {}
    void drawObject(gfx::Device&, SkinObject*, int, SkinWindow*) override {}
    void executeActionState(int32_t, const std::string&, int, bool, int) override {}
    void executeAction(int32_t, const std::string&, int) override {}
    SkinListBox* getListBox(SkinObject* object) override { return listBoxOf(object); }
    void mouseMove(SkinObject*, float, float, float, float, int32_t, int, int, SkinWindow*,
                   int) override {}
    void objectAction(SkinObject*, float, float, int32_t, int, int, SkinWindow*, int,
                      bool) override {}
    void mouseWheel(SkinObject*, float, float, int, int, int) override {}
    bool keyEvent(SkinObject*, int, const std::string&, bool, int) override { return false; }
};
