// Incremental painting of one window instance: the skin interface says which objects
// changed, the background is repainted under those that do not cover it themselves,
// and only they are drawn again. A full paint happens for a new or resized instance or
// when something asked for one.
#include "platform/gfx/Font.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "video/Picture.h"

bool SkinWindow::paint(gfx::Device& target, int instance) {
    if (instance < 0 || instance >= kWindowInstances || !skin || !skin->skinInterface) return false;
    SkinInterface& ui = *skin->skinInterface;
    SkinWindowInstance& inst = *instances[instance];
    const bool ready = ui.deviceReady;
    bool full = false;
    if (ready) {
        if (width != inst.lastWidth || height != inst.lastHeight) {
            inst.lastWidth = width;
            inst.lastHeight = height;
            inst.fullRedraw = 1;
        }
        if (inst.fullRedraw) {
            markDirty(instance, true);
            inst.fullRedraw = 0;
            full = true;
        }
    }
    // A whole paint starts from the buffer's first state: a translucent background drawn
    // again over its last frame (an expose) would darken with every repaint.
    if (full) target.clear(0);
    if (!ready || full) {
        if (backgroundPicture)
            ui.drawPicture(target, 0, 0, backgroundPicture->width, backgroundPicture->height,
                           backgroundPicture, 0, 0);
        else if (backgroundColor)
            ui.fillRect(target, 0, 0, static_cast<int>(width), static_cast<int>(height),
                        backgroundColor->value);
    }
    if (ready && !full) {
        for (const auto& g : tabGroups)
            for (const auto& o : g->getCurrentTab(instance)->objects)
                ui.updateObjectState(o.get(), instance);
        int dirty = 0;
        for (const auto& g : tabGroups)
            for (const auto& o : g->getCurrentTab(instance)->objects) {
                if (!o->states[instance]->dirty) continue;
                ++dirty;
                if (o->opaque) continue;
                const SkinRect& r = *o->position;
                if (backgroundPicture)
                    ui.drawPicture(target, static_cast<int>(r.x), static_cast<int>(r.y),
                                   static_cast<int>(r.width + 0.5f),
                                   static_cast<int>(r.height + 0.5f), backgroundPicture,
                                   static_cast<int>(r.x), static_cast<int>(r.y));
                else if (backgroundColor)
                    ui.fillRect(target, static_cast<int>(r.x), static_cast<int>(r.y),
                                static_cast<int>(r.x2), static_cast<int>(r.y2),
                                backgroundColor->value);
            }
        if (dirty == 0) return false;
    }
    for (const auto& g : tabGroups)
        for (const auto& o : g->getCurrentTab(instance)->objects)
            ui.drawObject(target, o.get(), instance, this);
    return true;
}

void Skin::releaseDeviceResources() {
    for (const auto& p : pictures)
        if (p) p->releaseTexture();
    if (background) background->releaseTexture();
    for (const auto& f : fonts)
        if (f && f->d3dFont) f->d3dFont->releaseDeviceResources();
    // The text caches of scrolling objects and what the application keeps per object.
    for (const auto& w : windows)
        for (const auto& g : w->tabGroups)
            for (const auto& t : g->tabs)
                for (const auto& o : t->objects)
                    for (const auto& s : o->states) {
                        if (s && s->cachePicture) s->cachePicture->releaseTexture();
                        if (s && s->applicationState) s->applicationState->releaseDeviceResources();
                        // A list's page as last drawn (popup lists among them).
                        if (s && s->listBox && s->listBox->offscreen)
                            s->listBox->offscreen->releaseTexture();
                    }
}
