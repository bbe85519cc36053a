#pragma once
// A window's objects in tab groups: a group is a set of alternative pages (tabs) of
// which one is current in each window instance; groups show together, later ones over
// earlier ones. A tab holds its objects in drawing order, which is also the order of
// hit tests.
//
// Built on a loader thread with the window, used on the UI thread afterwards.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skin/SkinObject.h"

class Picture;
class SkinTabGroup;
class SkinWindow;

class SkinTab {
public:
    // The window's own unnamed tab.
    SkinTab(SkinTabGroup* group, SkinWindow* window);
    // text: a <tab> element's content (<default>, <name>, <object>s).
    SkinTab(const std::string& text, SkinTabGroup* group, SkinWindow* window);
    virtual ~SkinTab();
    SkinTab(const SkinTab&) = delete;
    SkinTab& operator=(const SkinTab&) = delete;

    // Builds an object for this tab and appends it; <movetobottom>yes</movetobottom> puts
    // it first (under everything already in the tab).
    SkinObject* addObject(const std::string& text);
    void appendObject(std::unique_ptr<SkinObject> object);
    // An object of a foreign layout element, appended (ForeignSkinImport.cpp).
    SkinObject* addForeignObject(const std::string& elementName, const std::string& value,
                                 const std::string& attributes, Picture* layoutPicture);
    SkinObject* findObject(const std::string& name) const;  // exact
    int getObjectCount() const { return static_cast<int>(objects.size()); }
    SkinObject* getObject(int index) const { return objects[static_cast<size_t>(index)].get(); }
    bool getIsDefault() const { return isDefault != 0; }
    // The page is shown in the instance: its onload objects run, its lists refresh, and
    // once drawing is set up what changed is marked for redraw.
    void activate(int instance, SkinTab* previous);
    void scale(double factor);
    // Places of the tab's moveable objects, by their index among all its objects.
    std::string saveMoveables() const;
    void loadMoveables(const std::string& text);

    std::vector<std::unique_ptr<SkinObject>> objects;
    int isDefault = 0;
    std::string name;
    SkinWindow* window = nullptr;
    SkinTabGroup* group = nullptr;
};

class SkinTabGroup {
public:
    explicit SkinTabGroup(SkinWindow* window);
    // text: a <tabs> element's content. A group without <tab> elements gets one empty
    // tab, since paint, layout and hit tests ask every group for its current tab.
    SkinTabGroup(const std::string& text, SkinWindow* window);
    virtual ~SkinTabGroup();
    SkinTabGroup(const SkinTabGroup&) = delete;
    SkinTabGroup& operator=(const SkinTabGroup&) = delete;

    void addTab(std::unique_ptr<SkinTab> tab);
    // Every default tab in turn becomes current (and default) in all instances, so the
    // last one stays; with activate each is activated too.
    void selectDefaultTabs(bool activate);
    int getCurrentTabIndex(int instance) const { return currentTab[instance]; }
    SkinTab* getCurrentTab(int instance) const {
        return tabs[static_cast<size_t>(currentTab[instance])].get();
    }
    // Ignored out of range; the same index again re-activates the tab.
    void selectTab(int instance, int index);
    void setTabOrder(int position, int32_t value) {
        tabOrder[static_cast<size_t>(position)] = value;
    }
    void scale(double factor);
    // Tab order, moveables and the current tab of every instance.
    std::string saveState() const;
    void loadState(const std::string& text);

    std::vector<int32_t> tabOrder;
    int32_t currentTab[kWindowInstances] = {0, 0, 0, 0};
    int32_t defaultTab[kWindowInstances] = {0, 0, 0, 0};
    std::vector<std::unique_ptr<SkinTab>> tabs;
    SkinWindow* window = nullptr;
    // Empty for the skin's own groups; a foreign layout names its panel groups.
    std::string groupName;
};
