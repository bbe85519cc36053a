#include "controllers/HIDDevice.h"

#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "controllers/TagElements.h"
#include "skin/Skin.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

constexpr int kDeviceConnectValue = 18;  // "deviceconnect"
constexpr const char* kStartupScriptName = "startup.cvscript";

struct TypeName {
    const char* name;
    int type;
};
constexpr TypeName kTypeNames[] = {
    {"midi", kControllerMidi},
    {"keyboard", kControllerKeyboard},
    {"hid", kControllerHid},
    {"osc", kControllerOsc},
};

// A block copied from the old file loses the line break after its opening tag and the
// indent before its closing tag, as the writer adds its own: saving again and again
// gives the same file instead of one that grows by a line each time.
std::string copiedBlock(const std::string& content) {
    size_t begin = 0, end = content.size();
    while (begin < end && (content[begin] == '\n' || content[begin] == '\r')) ++begin;
    while (end > begin && (content[end - 1] == '\t' || content[end - 1] == ' ')) --end;
    return content.substr(begin, end - begin);
}

}  // namespace

HIDDevice::HIDDevice(SkinInterface* skinInterface) : skinInterface(skinInterface) {}

// The destructor closes the device first (HIDDeviceRuntime.cpp).

void HIDDevice::readDefinition(const std::string& path) {
    definitionPath = path;
    std::string text = readFileToString(path);
    std::string lowered = toLowerCase(text);
    auto get = [&](const char* tag, const char* fallback) {
        return getTagValue(text, lowered, tag, fallback);
    };

    name = get("name", "");
    const std::string typeText = toLowerCase(get("type", ""));
    for (const TypeName& t : kTypeNames)
        if (typeText == t.name) type = t.type;
    if (type == kControllerHid) valueRange = 256.0;

    const std::string descriptor = get("descriptor", "");
    const std::string descriptorLowered = toLowerCase(descriptor);
    auto fromDescriptor = [&](const char* tag, const char* fallback) {
        return getTagValue(descriptor, descriptorLowered, tag, fallback);
    };
    manufacturer = fromDescriptor("manufacturer", "");
    model = fromDescriptor("model", "");
    inputEndpointName = fromDescriptor("input_endpoint_name", "");
    outputEndpointName = fromDescriptor("output_endpoint_name", "");
    midiOutDelay = parseInt(fromDescriptor("midioutdelay", "7"));
    deviceName = inputEndpointName;

    auto defaultGroup = std::make_unique<HIDTabGroup>(this, "", skinInterface);
    defaultGroup->tabs.push_back(std::make_unique<HIDTab>(skinInterface, "", this));
    HIDTab* defaultTab = defaultGroup->tabs[0].get();
    groups.push_back(std::move(defaultGroup));

    startupScript.reset();
    for (const std::string& block : allTagValues(text, lowered, "script")) {
        const std::string blockLowered = toLowerCase(block);
        const std::string scriptName = getTagValue(block, blockLowered, "name", "");
        const std::string content = getTagValue(block, blockLowered, "content", "");
        if (equalsNoCase(scriptName, kStartupScriptName)) {
            startupScript = std::make_unique<SkinScript>(skinInterface, scriptName);
            startupScript->loadText(content);
        } else if (skinInterface && skinInterface->skin) {
            skinInterface->skin->addScript(scriptName, content);
        }
    }

    // Mappings first: displays and patterns refer to them.
    for (const std::string& block : allTagValues(text, lowered, "character-mapping"))
        characters.push_back(std::make_unique<HIDCharacter>(block));
    for (const std::string& block : allTagValues(text, lowered, "character-display"))
        displays.push_back(std::make_unique<HIDDisplay>(this, block));

    // Each tabs block is cut out so that its elements are not read again at the top.
    // Groups with fast inputs are matched first, the latest read first.
    for (;;) {
        const size_t before = text.size();
        const std::string block = takeTagValue(text, lowered, "tabs");
        if (text.size() == before) break;
        auto group = std::make_unique<HIDTabGroup>(this, block, skinInterface);
        if (group->fastInputs) groups.insert(groups.begin(), std::move(group));
        else groups.push_back(std::move(group));
    }

    for (const std::string& element : allTagValues(text, lowered, "output")) {
        auto* out = new HIDObject(this, skinInterface, element, false, true);
        if (out->valueId == kDeviceConnectValue) deviceConnect.reset(out);
        else defaultTab->addOutput(out);
    }
    for (const std::string& element : allTagValues(text, lowered, "input_output"))
        defaultTab->addInputOutput(element);
    for (const std::string& element : allTagValues(text, lowered, "input"))
        defaultTab->addInput(new HIDObject(this, skinInterface, element, false, false));
}

bool HIDDevice::writeDefinition(const std::string& path) {
    // The old file is read before anything is written: saving to the file the
    // definition came from must not lose its descriptor, scripts and character blocks.
    const std::string old = definitionPath.empty() ? std::string() : readFileToString(definitionPath);
    const std::string oldLowered = toLowerCase(old);

    std::string text = "<DEVICE>\n\t<NAME>" + name + "</NAME>\n";
    for (const TypeName& t : kTypeNames)
        if (type == t.type) text += std::string("\t<TYPE>") + t.name + "</TYPE>\n";
    text += "\t<DESCRIPTOR>\n" + copiedBlock(getTagValue(old, oldLowered, "descriptor", "")) +
            "\t</DESCRIPTOR>\n";
    for (const std::string& block : allTagValues(old, oldLowered, "script"))
        text += "\t<SCRIPT>\n" + copiedBlock(block) + "</SCRIPT>\n";
    for (const std::string& block : allTagValues(old, oldLowered, "character-mapping"))
        text += "\t<CHARACTER-MAPPING>\n" + copiedBlock(block) + "</CHARACTER-MAPPING>\n";
    for (const std::string& block : allTagValues(old, oldLowered, "character-display"))
        text += "\t<CHARACTER-DISPLAY>\n" + copiedBlock(block) + "</CHARACTER-DISPLAY>\n";
    // Groups with fast inputs lead the matching order, the last read first: they are
    // written in reverse so that the file reads back to the same order.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
        if ((*it)->fastInputs) text += (*it)->write();
    for (const auto& group : groups)
        if (!group->fastInputs) text += group->write();
    if (deviceConnect) text += "\t<output>\n" + deviceConnect->write() + "\t</output>\n";
    text += "\n</DEVICE>";

    if (!writeFileAtomic(path, text)) return false;
    definitionPath = path;
    return true;
}

bool HIDDevice::removeObject(HIDObject* element) {
    for (const auto& group : groups)
        for (const auto& tab : group->tabs)
            if (tab->removeObject(element)) return true;
    return false;
}

HIDTab* HIDDevice::findTab(const std::string& tabName) {
    for (const auto& group : groups)
        for (const auto& tab : group->tabs)
            if (tab->name == tabName) return tab.get();
    return nullptr;
}

}  // namespace corvane
