#pragma once
// The in-program mapping editor's commands on a live definition: set an element's type,
// value, specifier, player and patterns, move it to another tab, add, delete and pair
// elements, and suggest patterns from the messages the controller sent last. Runs on the
// UI thread, the thread that matches the definition's elements.
#include <string>
#include <vector>

namespace corvane {

class HIDDevice;
class HIDObject;

struct MappingEditorRow {
    std::string text;
    std::string value = "HidLearn";
    std::string specifier;
    bool heading = false;  // grey, chooses nothing
};

struct MappingEditor {
    HIDDevice* device = nullptr;
    HIDObject* element = nullptr;  // none: only the device-wide commands act

    // One editing command for a deck slot (0 to 3); false when it is not one of them or
    // lacks its element or device. The caller refills the mapping list afterwards.
    bool run(const std::string& command, int slot);
    // The suggestion rows of "bytes_up", "bytes_down", "bytes" or "lastmessage".
    std::vector<MappingEditorRow> suggestions(const std::string& command) const;
    // Writes the definition as name + ".xml" in the devices folder and returns that path;
    // empty (with a log line) for a name that would leave the folder, or a failed write.
    std::string saveAs(const std::string& name, const std::string& devicesFolder);
    // A key learned into a pattern field of a keyboard element ("bytes_down", "bytes_up"
    // or "bytes"); keyName is the key's name, empty for a typed character (key 0). A
    // "bytes" press files the element under the layer tab of the held modifier. True
    // when the element changed.
    bool learnKey(const std::string& field, const std::string& keyName, int keyCode, bool released,
                  bool ctrl, bool alt, bool shift);

private:
    void copyToTwin(bool patterns, int slot);
    void moveToTab(const std::string& name);
    void removeElement();
    void addNew();
    void pair();
};

}  // namespace corvane
