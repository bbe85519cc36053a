// The skin engine's own vocabulary (value, object type names) and the support lists
// that describe a vocabulary to editing and learning tools.
#include <fstream>
#include <sstream>

#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"

namespace {

struct NameRow {
    const char* name;
    int32_t id;
};

// Several names may give one id; the first match wins, so the order is kept.
constexpr NameRow kValueNames[] = {
    {"constant", 1},           {"customtext", 1},
    {"tabselect", 2},          {"button_tabselect", 2},
    {"fx_tabname", 2},         {"tabselecttemporary", 23},
    {"taborderselect", 24},    {"showwindow", 3},
    {"windowposleft", 4},      {"windowpostop", 5},
    {"windowheight", 6},       {"windowwidth", 7},
    {"currentdeck", 8},        {"executescript", 9},
    {"variable", 10},          {"currenttime", 11},
    {"timeused", 12},          {"batterystatus", 13},
    {"popupmenu", 14},         {"custommenu", 14},
    {"button_custommenu", 14}, {"openurl", 15},
    {"deviceconnect", 18},     {"deviceplayermap", 19},
    {"option", 21},            {"moveable", 20},
    {"quit", 16},              {"button_exit", 16},
    {"exit", 16},              {"minimize", 17},
    {"button_minimize", 17},   {"mainmenu", 22},
    {"button_mainmenu", 22},   {"playlist", 26},
    {"foldersandcases", 27},   {"folders", 28},
    {"files", 29},             {"addtoplaylistmenu", 30},
    {"playlistmenu", 31},      {"cases", 32},
    {"autoadvance", 33},       {"modemenu", 34},
    {"selectdrive", 35},       {"favouritedirectories", 36},
    {"sortmenu", 37},          {"titlebar", 38},
    {"productname", 39},       {"activedeck", 41},
    {"lockwindows", 42},       {"showinexplorer", 48},
    {"haswindow", 43},         {"hasfeature", 44},
    {"fps", 45},               {"versioninfo", 46},
    {"skinpreset", 49},
};

// These ids are separate from the value ids: "titlebar" is 11 as an object type and 38 as a value.
constexpr NameRow kObjectTypeNames[] = {
    {"text", 1},       {"textpercentage", 14}, {"button", 2},       {"slider", 3},
    {"sliderrelative", 4}, {"knob", 6},        {"jogwheel", 5},     {"listbox", 8},
    {"rotary", 7},     {"moveable", 9},        {"resizewindow", 10}, {"movewindow", 11},
    {"titlebar", 11},  {"textbox", 12},        {"onload", 13},      {"onunload", 20},
    {"playlist", 15},  {"slider2", 16},        {"jogwheel2", 17},   {"switch", 18},
    {"special", 19},
};

// Only the searched name is lowered, so table names must be written in lower case: "Exit" becomes
// "exit" and gives 16. An unknown name gives 0, which therefore cannot serve as a real id.
template <size_t N>
int32_t lookUp(const NameRow (&table)[N], const std::string& name) {
    const std::string lower = toLowerCase(name);
    for (const NameRow& row : table)
        if (lower == row.name) return row.id;
    return 0;
}

// A file that cannot be opened reads as empty text, so its support list simply gets no rows.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the first row with the id, so where several names share one, the file's order decides
// which is shown. An id not in the list comes back as its number: 7 gives "7".
std::string nameOf(const std::vector<SupportListEntry>& list, int32_t id) {
    // A row whose name this interface does not know has id 0: it names nothing.
    for (const SupportListEntry& row : list)
        if (row.id == id && id != 0) return row.name;
    return intToText(id);
}

}  // namespace

int32_t SkinInterface::valueIdFromName(const std::string& name) {
    return lookUp(kValueNames, name);
}

int32_t SkinInterface::objectTypeFromName(const std::string& name) {
    return lookUp(kObjectTypeNames, name);
}

// Appends one entry per usable line. The line "Exit","Button Switch","Leaves" splits at the inner
// quote-comma-quote marks into three fields, and the outer quotes are removed afterwards. Rows
// already in the list are kept.
void SkinInterface::parseSupportList(const std::string& text, int idKind,
                                     std::vector<SupportListEntry>& into) {
    for (const std::string& line : splitString(text, "\n")) {
        TextList fields = splitString(line, "\",\"");
        // Blank lines and lines without exactly three fields are skipped.
        if (fields.size() != 3) continue;
        for (std::string& field : fields) field = replaceAll(field, "\"", "");
        // An apostrophe at the start of the name marks a line to leave out. It is tested after the
        // quotes are gone, so it is found inside a quoted field too.
        if (startsWith(fields[0], "'")) continue;
        SupportListEntry row;
        row.name = fields[0];
        // The context is lowered and padded with a space on both sides, so its first and last
        // words are delimited like the others. "Button Switch" ends up as " button ".
        row.context = replaceAll(" " + toLowerCase(fields[1]) + " ", "button switch", "button");
        row.description = fields[2];
        // Both lookups can be overridden, so the ids follow the vocabulary of the actual
        // interface. Kinds other than 0 and 1 have no ids and get -1.
        row.id = idKind == 0   ? valueIdFromName(row.name)
                 : idKind == 1 ? objectTypeFromName(row.name)
                               : -1;
        into.push_back(std::move(row));
    }
}

// Works once: later calls return at once, even with another folder or after files have appeared.
// The skin has to be set before the first call for its window names to be included.
void SkinInterface::loadSupportLists(const std::string& folder) {
    if (supportListsLoaded) return;
    parseSupportList(readWhole(joinPath(folder, "objectvalues.lst")), 0, objectValueList);
    parseSupportList(readWhole(joinPath(folder, "objecttypes.lst")), 1, objectTypeList);
    parseSupportList(readWhole(joinPath(folder, "objectspecifiers.lst")), 2,
                     objectSpecifierList);
    if (skin) {
        for (const auto& window : skin->windows) {
            if (window->name.empty()) continue;
            // Named windows become specifiers of showwindow, with the context padded as
            // parseSupportList does it.
            objectSpecifierList.push_back({window->name, -1, " showwindow ", std::string()});
        }
    }
    supportListsLoaded = true;
}

// Reads the loaded list, not the built-in table: before loadSupportLists has run, the result is
// the number as text.
std::string SkinInterface::getValueName(int32_t valueId) const {
    return nameOf(objectValueList, valueId);
}

std::string SkinInterface::getObjectTypeName(int32_t typeId) const {
    return nameOf(objectTypeList, typeId);
}
