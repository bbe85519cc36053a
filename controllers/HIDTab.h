#pragma once
// Tabs of a controller mapping: a tab is a named page of input and output elements; a
// tab group holds tabs of which one per deck is current. Groups are matched in order.
#include <memory>
#include <string>
#include <vector>

class SkinInterface;

namespace corvane {

class HIDDevice;
class HIDObject;

class HIDTab {
public:
    // From the content of a tab element (an empty text: an unnamed empty tab).
    HIDTab(SkinInterface* skinInterface, const std::string& text, HIDDevice* device);
    ~HIDTab();
    HIDTab(const HIDTab&) = delete;
    HIDTab& operator=(const HIDTab&) = delete;

    std::string write() const;
    // Takes the element out of the list holding it (inputs first) without deleting it.
    bool removeObject(HIDObject* element);

    // The tab owns its elements.
    void addInput(HIDObject* element);
    void addOutput(HIDObject* element);
    // An input_output element: an input and an output element, twins of each other.
    void addInputOutput(const std::string& elementText);

    SkinInterface* skinInterface;
    HIDDevice* device;
    std::string name;
    std::vector<HIDObject*> inputs;
    std::vector<HIDObject*> outputs;
};

class HIDTabGroup {
public:
    // From the content of a tabs element; empty text gives a group without tabs.
    HIDTabGroup(HIDDevice* device, const std::string& text, SkinInterface* skinInterface);
    HIDTabGroup(const HIDTabGroup&) = delete;
    HIDTabGroup& operator=(const HIDTabGroup&) = delete;

    std::string write() const;

    // deck 0 to 3; null or -1 outside.
    HIDTab* getCurrentTab(int deck) const;
    int getCurrentTabIndex(int deck) const;
    // Makes a valid index current and runs the tab's arrival (outputs sent again,
    // relative inputs forget their values, onload elements run).
    void setCurrentTab(int deck, int index);
    HIDTab* getPreviousTab(int deck) const;
    int getPreviousTabIndex(int deck) const;
    void setPreviousTabIndex(int index, int deck);

    HIDDevice* device;
    SkinInterface* skinInterface;
    std::vector<std::unique_ptr<HIDTab>> tabs;
    int currentTab[4] = {};
    int previousTab[4] = {};  // -1: none
    bool noSeparateDecks = false;
    bool fastInputs = false;
};

}  // namespace corvane
