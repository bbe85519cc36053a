/*
 * Builds a window's tab groups from skin text and switches between their pages. A group makes one
 * tab per <tab> element and each tab makes its own objects, so ownership runs from group to tab to
 * object, while window and group are plain pointers back up. The group keeps a current tab index
 * for each window instance; selectTab changes it and hands the tab being left to activate, which
 * runs onload objects and marks what must be redrawn.
 */
#include "skin/SkinTab.h"

#include <algorithm>

#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/TagElements.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"

SkinTab::SkinTab(SkinTabGroup* group, SkinWindow* window) : window(window), group(group) {}

SkinTab::SkinTab(const std::string& text, SkinTabGroup* group, SkinWindow* window)
    : window(window), group(group) {
    const std::string lowered = toLowerCase(text);
    const std::string def = getTagValue(text, lowered, "default", "");
    // A missing or empty <default> counts as no.
    isDefault = !def.empty() && parseBool(def) ? 1 : 0;
    // The first <name> anywhere: a tab whose objects come before its own name takes the
    // first object's.
    name = getTagValue(text, lowered, "name", "");
    forEachTagElement(text, lowered, "object", [&](const std::string& value) { addObject(value); });
}

SkinTab::~SkinTab() = default;

SkinObject* SkinTab::addObject(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    objects.push_back(std::make_unique<SkinObject>(text, lowered, window, this));
    SkinObject* added = objects.back().get();
    // The new last object moves to the front and the rest keep their order: A, B, C becomes C, A,
    // B. Only the owning pointers move, so added stays valid.
    if (parseBool(getTagValue(text, lowered, "movetobottom", "no")))
        std::rotate(objects.begin(), objects.end() - 1, objects.end());
    return added;
}

void SkinTab::appendObject(std::unique_ptr<SkinObject> object) {
    objects.push_back(std::move(object));
}

SkinObject* SkinTab::findObject(const std::string& objectName) const {
    // With duplicate names the first in drawing order wins, the one lowest in the tab.
    for (const auto& o : objects)
        if (o->name == objectName) return o.get();
    return nullptr;
}

void SkinTab::activate(int instance, SkinTab* previous) {
    SkinInterface* ui = window && window->skin ? window->skin->skinInterface : nullptr;
    if (!ui) return;
    for (const auto& o : objects) {
        if (o->type == kObjectOnLoad)
            ui->executeActionState(o->value, o->valueSpecifier, instance, false, 1);
        else if (o->type == kObjectListBox)
            if (SkinListBox* list = ui->getListBox(o.get())) list->invalidate(false);
    }
    // Onload actions have run by now even without a device; only the redraw marks depend on it.
    if (!ui->deviceReady) return;
    if (!previous) {
        window->markDirty(instance, false);
    } else if (previous != this) {
        // Both pages are marked, since the old one's objects leave areas to repaint. Re-activating
        // the same tab marks nothing here.
        for (const auto& o : objects) o->markDirty(instance);
        for (const auto& o : previous->objects) o->markDirty(instance);
    }
}

void SkinTab::scale(double factor) {
    for (const auto& o : objects) {
        o->position->scale(factor);
        for (const auto& p : o->additionalPictures)
            if (p) p->rect->scale(factor);
    }
}

SkinTabGroup::SkinTabGroup(SkinWindow* window) : window(window) {}

SkinTabGroup::SkinTabGroup(const std::string& text, SkinWindow* window) : window(window) {
    const std::string lowered = toLowerCase(text);
    forEachTagElement(text, lowered, "tab", [&](const std::string& value) {
        addTab(std::make_unique<SkinTab>(value, this, window));
    });
    if (tabs.empty()) addTab(std::make_unique<SkinTab>(this, window));
    // Only the indices are set here, so no onload action runs during construction. Without a
    // default tab, index 0 stays current.
    selectDefaultTabs(false);
}

SkinTabGroup::~SkinTabGroup() = default;

void SkinTabGroup::addTab(std::unique_ptr<SkinTab> tab) {
    tabs.push_back(std::move(tab));
    // The order starts as the identity: the third tab gets index 2.
    tabOrder.push_back(static_cast<int32_t>(tabs.size()) - 1);
}

void SkinTabGroup::selectDefaultTabs(bool activate) {
    for (size_t t = 0; t < tabs.size(); ++t) {
        if (!tabs[t]->getIsDefault()) continue;
        for (int i = 0; i < kWindowInstances; ++i) {
            currentTab[i] = defaultTab[i] = static_cast<int32_t>(t);
            if (activate) tabs[t]->activate(i, nullptr);
        }
    }
}

void SkinTabGroup::selectTab(int instance, int index) {
    if (instance < 0 || instance >= kWindowInstances) return;
    if (index < 0 || index >= static_cast<int>(tabs.size())) return;
    // Read before the index changes; afterwards it would be the new tab itself, and activate would
    // skip the redraw marks.
    SkinTab* previous = getCurrentTab(instance);
    currentTab[instance] = index;
    tabs[static_cast<size_t>(index)]->activate(instance, previous);
}

void SkinTabGroup::scale(double factor) {
    for (const auto& t : tabs) t->scale(factor);
}
