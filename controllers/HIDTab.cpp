#include "controllers/HIDTab.h"

#include <algorithm>

#include "common/Strings.h"
#include "common/TagText.h"
#include "controllers/HIDDevice.h"
#include "controllers/TagElements.h"

namespace corvane {

HIDTab::HIDTab(SkinInterface* skinInterface, const std::string& text, HIDDevice* device)
    : skinInterface(skinInterface), device(device) {
    const std::string lowered = toLowerCase(text);
    name = getTagValue(text, lowered, "name", "");
    // Inputs hold the input_output elements first, and outputs likewise.
    for (const std::string& element : allTagValues(text, lowered, "input_output"))
        addInputOutput(element);
    for (const std::string& element : allTagValues(text, lowered, "input"))
        addInput(new HIDObject(device, skinInterface, element, false, false));
    for (const std::string& element : allTagValues(text, lowered, "output"))
        addOutput(new HIDObject(device, skinInterface, element, false, true));
}

HIDTab::~HIDTab() {
    for (HIDObject* e : inputs) delete e;
    for (HIDObject* e : outputs) delete e;
}

void HIDTab::addInput(HIDObject* element) {
    inputs.push_back(element);
    if (device) device->lastInputRead = element;
}

void HIDTab::addOutput(HIDObject* element) { outputs.push_back(element); }

void HIDTab::addInputOutput(const std::string& elementText) {
    auto* in = new HIDObject(device, skinInterface, elementText, true, false);
    addInput(in);
    auto* out = new HIDObject(device, skinInterface, elementText, true, true);
    in->twin = out;
    out->twin = in;
    addOutput(out);
}

bool HIDTab::removeObject(HIDObject* element) {
    for (auto* list : {&inputs, &outputs}) {
        auto it = std::find(list->begin(), list->end(), element);
        if (it != list->end()) {
            list->erase(it);
            return true;
        }
    }
    return false;
}

std::string HIDTab::write() const {
    std::string text = "\t<tab>\n\t<name>" + name + "</name>\n";
    for (const HIDObject* e : inputs) {
        if (e->isInputOutput) text += "\t\t<input_output>\n" + e->write() + "\t\t</input_output>\n";
        else text += "\t\t<input>\n" + e->write() + "\t\t</input>\n";
    }
    for (const HIDObject* e : outputs)
        if (!e->isInputOutput) text += "\t\t<output>\n" + e->write() + "\t\t</output>\n";
    return text + "\t</tab>\n";
}

HIDTabGroup::HIDTabGroup(HIDDevice* device, const std::string& text, SkinInterface* skinInterface)
    : device(device), skinInterface(skinInterface) {
    const std::string lowered = toLowerCase(text);
    noSeparateDecks = parseBool(getTagValue(text, lowered, "noseparatedecks", "no"));
    fastInputs = parseBool(getTagValue(text, lowered, "fastinputs", "no"));
    for (const std::string& tab : allTagValues(text, lowered, "tab"))
        tabs.push_back(std::make_unique<HIDTab>(skinInterface, tab, device));
}

std::string HIDTabGroup::write() const {
    // The default group of a definition without top-level elements leaves no trace.
    if (tabs.size() == 1 && tabs[0]->name.empty() && tabs[0]->inputs.empty() &&
        tabs[0]->outputs.empty())
        return std::string();
    std::string text = "<tabs>\n";
    if (noSeparateDecks) text += "\t<noseparatedecks>yes</noseparatedecks>\n";
    if (fastInputs) text += "\t<fastinputs>yes</fastinputs>\n";
    for (const auto& tab : tabs) text += tab->write();
    return text + "</tabs>\n";
}

}  // namespace corvane
