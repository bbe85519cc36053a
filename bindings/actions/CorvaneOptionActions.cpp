// Presses and releases of the "option" buttons: switches and cycles of the settings, the
// choice popups (timecode type, sound devices, channels, cue mode, buffer size, skins),
// the controller mapping files; also the sound device control panel and the store
// purchase buttons.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <fstream>

#include "app/Corvane.h"
#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/devices/DeviceNames.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/TagText.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/VinylControl.h"
#include "platform/audio/JackDriver.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane {

using namespace appvalues;

namespace actions {

namespace optionactions {

// These colours mark the plain rows of the popups: the usual separators, the section titles of the
// skin popup, and the block sizes of the open devices in the buffer size popup.
constexpr uint32_t kSeparatorColour = rgbColour(0x808080);
constexpr uint32_t kHeaderColour = rgbColour(0xc0c0c0);
constexpr uint32_t kCurrentColour = rgbColour(0x404040);

// --- simple rules -------------------------------------------------------------------------

// A setting that cycles: each value's successor; a value not listed goes to `other`
// (-1: stays).
struct Cycle {
    // Compared exactly, including case, with the specifier of the button.
    const char* name;
    // Returns a reference to the member, so that runCycle can read the old value and write the new
    // one in place.
    int& (*setting)(Corvane&);
    // The last entry is followed by the first, so the list closes into a ring and must not be
    // empty.
    std::vector<int> order;
    int other;
    // May be null. It runs after the setting has its new value, so it can hand the member itself
    // on.
    void (*after)(Corvane&);
    bool touchesFiles;  // none does: a cycle changes a setting in memory
};

// Order is the order of presses, not of size: "pldoubleclickaction" goes 0, 1, 3, 2 and back to 0,
// and "eqtype" goes 1, 0, 2 and back to 1, while an unlisted eqType such as 7 becomes 1.
const Cycle kCycles[] = {
    {"defaultmatchmode", [](Corvane& c) -> int& { return c.defaultMatchMode; }, {0, 1, 3}, -1,
     nullptr, false},
    {"pldoubleclickaction", [](Corvane& c) -> int& { return c.plFileDoubleClickAction; },
     {0, 1, 3, 2}, -1, nullptr, false},
    {"vc_loopbehavior", [](Corvane& c) -> int& { return c.vcLoopBehavior; }, {0, 2, 1}, 1,
     nullptr, false},
    {"eqtype", [](Corvane& c) -> int& { return c.eqType; }, {1, 0, 2}, 1,
     [](Corvane& c) { c.setEqType(c.eqType); }, false},
    {"streamingmode", [](Corvane& c) -> int& { return c.streamingMode; }, {2, 1, 0}, -1,
     nullptr, false},
    {"defaultseekmode", [](Corvane& c) -> int& { return c.hidSeekMode; }, {0, 1, 2}, -1,
     nullptr, false},
};

// True means that the name belongs to a cycle, even if the value stayed as it was because it is
// unlisted and `other` is -1. The caller stops looking for other rules on true.
bool runCycle(Corvane& app, const std::string& spec) {
    for (const Cycle& row : kCycles) {
        if (spec != row.name) continue;
        int& v = row.setting(app);
        auto at = std::find(row.order.begin(), row.order.end(), v);
        if (at != row.order.end())
            v = (at + 1 == row.order.end()) ? row.order.front() : *(at + 1);
        else if (row.other >= 0)
            v = row.other;
        // Runs even when the value did not move, so the follow-up must bear being repeated with
        // the same setting.
        if (row.after) row.after(app);
        return true;
    }
    // No row has this name, so nothing was changed and the caller may try the other tables.
    return false;
}

// Switches toggled without a follow-up.
#define CORVANE_FLAG(member) [](Corvane& c) -> bool& { return c.member; }
// Shared by the switches that act on the press and by those that act on the release; the two
// tables differ only in how the name is compared.
struct Toggle {
    const char* name;
    bool& (*flag)(Corvane&);
    // Whether the switch decides what the program writes into the DJ's own files.
    bool touchesFiles;
};
// The toggle itself only flips a member in memory. The two rows marked true are marked for what
// the switch later permits, not for what the press does.
const Toggle kToggles[] = {
    {"folderopenclosemode", CORVANE_FLAG(folderOpenCloseMode), false},
    {"automatchbpm", CORVANE_FLAG(autoMatchBpm), false},
    {"autocue", CORVANE_FLAG(autoCue), false},
    {"hotcues", CORVANE_FLAG(hotCues), false},
    {"tempocontrol_enableonstartup", CORVANE_FLAG(tempoControlEnableOnStartup), false},
    {"tempocontrol_dynamicquality", CORVANE_FLAG(tempoControlDynamicQuality), false},
    {"accuratemp3time", CORVANE_FLAG(accurateMp3Time), false},
    {"writetags", CORVANE_FLAG(writeTags), true},
    {"overwritereadonlyfiles", CORVANE_FLAG(overwriteReadOnlyFiles), true},
    {"deletefromwaitlistonload", CORVANE_FLAG(deleteFromWaitlistOnLoad), false},
    {"loadfirstcuepointonload", CORVANE_FLAG(loadFirstCuePointOnLoad), false},
    {"msnstatusupdates", CORVANE_FLAG(msnStatusUpdates), false},
    {"loopsetsstartofloop", CORVANE_FLAG(loopSetStart), false},
    {"jogforwardspindetection", CORVANE_FLAG(hidJogForwardSpinDetection), false},
    {"jogbackspindetection", CORVANE_FLAG(hidJogBackspinDetection), false},
    {"readlengthwhilebrowsing", CORVANE_FLAG(readLengthWhileBrowsing), false},
    {"replaygain", CORVANE_FLAG(useReplayGain), false},
};
#undef CORVANE_FLAG

// The name must match exactly, unlike that of a release toggle, which is lowered first. False
// leaves every flag untouched.
bool runToggle(Corvane& app, const std::string& spec) {
    for (const Toggle& row : kToggles) {
        if (spec != row.name) continue;
        bool& f = row.flag(app);
        f = !f;
        return true;
    }
    return false;
}

// A switch every deck shares: `from`'s value toggled, then copied to all four.
void toggleOnAllDecks(Corvane& app, int from, bool CorvanePlayer::*flag) {
    // The reference deck decides for all of them; if it does not exist, no deck is changed.
    CorvanePlayer* d = app.getDeck(from);
    if (!d) return;
    // Worked out once, before the loop, so that decks which disagreed end up equal: with the
    // reference deck off and another one on, both are on afterwards. Negating each deck's own flag
    // would only swap their states.
    const bool on = !(d->*flag);
    for (CorvanePlayer* p : app.players)
        if (p) p->*flag = on;
}

// Sends an on/off property to the engine of each existing deck as 1 or 0. The members in Corvane
// hold the setting itself, so callers flip the member first and pass its new value.
void setWaveformProperty(Corvane& app, int property, bool on) {
    for (CorvanePlayer* p : app.players)
        if (p) p->setEngineValue(property, on ? 1 : 0, 0);
}

// --- popups -------------------------------------------------------------------------------

struct Popup {
    // Held by reference, so a Popup must not outlive the call that opened it; here it is a local
    // of the function that fills it.
    ActionCall& call;
    // Null when beginPopup gives no list. Both row and show check it, so the functions that fill a
    // popup need no test of their own.
    SkinListBox* list;
    // Index among all rows, headings included; -1 means that none is marked. If several rows are
    // passed as current, the last one wins.
    int highlighted = -1;
    explicit Popup(ActionCall& c) : call(c), list(beginPopup(c)) {}
    // Adds a row that carries the button name in `value`, the specifier, and the deck of the call
    // that opened the popup, so that a choice can be applied to the same deck or routing slot.
    // Most rows name the "Option" button; the control panel and country rows name another.
    void row(const std::string& label, const std::string& spec, bool current = false,
             uint32_t colour = 0, const std::string& value = "Option") {
        if (!list) return;
        addPopupRow(*list, label, value, spec, call.deck, colour);
        // Read after the row was added, so the count minus one is the index of this very row.
        if (current) highlighted = int(list->getItemCount()) - 1;
    }
    // A heading is a row with an empty specifier, which matches no cycle, toggle or rule in this
    // file.
    void header(const std::string& label, uint32_t colour = kSeparatorColour) {
        row(label, std::string(), false, colour);
    }
    // Must come last: the highlighted index is handed to the list just before it is shown.
    void show() {
        if (!list) return;
        list->highlightedRow = highlighted;
        showPopup(call, *list);
    }
};

// For the device and channel buttons the deck number is an index into the routing arrays. It is
// checked before each cast to size_t, since a deck of -1 would turn into a huge index.
bool validRouting(int n) { return n >= 0 && n < CorvaneCore::kDeckCount; }

// The whole text, prefix included, is also what gets stored as the device name. Building it in one
// place keeps the highlight comparison in devicePopup true to the stored name.
std::string jackRowName(const std::string& server) { return "JACK - " + server; }

// Fills the popup with the device names for one routing slot and marks the stored one. Each row's
// specifier is the prefix plus the full name, which comes back to chooseDevice with the prefix cut
// off.
void devicePopup(ActionCall& c, bool output) {
    const int n = c.deck;
    if (!validRouting(n)) return;
    const std::string prefix = output ? "OutputDevice:" : "InputDevice:";
    const std::string& current =
        output ? c.app.outputDeviceNames[size_t(n)] : c.app.inputDeviceNames[size_t(n)];
    Popup p(c);
    // The bare prefix gives chooseDevice an empty name, which clears the slot. Output slots 0 and
    // 1 get no such row, so they can be changed here but not emptied; each input slot can be
    // emptied.
    if (!output || n >= 2) p.row("None", prefix, current.empty());
    for (const std::string& name : output ? listOutputDeviceNames() : listInputDeviceNames())
        p.row(name, prefix + name, name == current);
    // A JACK server has no control panel of its own: no panel rows follow it.
    for (const std::string& server : platform_audio::listJackServers()) {
        const std::string name = jackRowName(server);
        p.row(name, prefix + name, name == current);
    }
    p.show();
}

// Only stores the choice; the devices are not reopened here. That is what "applyaudiosettings"
// does, so several slots can be set up before the sound is interrupted.
void chooseDevice(ActionCall& c, const std::string& name, bool output) {
    const int n = c.deck;
    if (!validRouting(n)) return;
    auto& names = output ? c.app.outputDeviceNames : c.app.inputDeviceNames;
    auto& channels = output ? c.app.outputChannels : c.app.inputChannels;
    names[size_t(n)] = name;
    // Without a device the channel pair means nothing and goes back to -1/-1. Choosing another
    // device keeps the pair that was set.
    if (name.empty()) channels[size_t(n)] = {-1, -1};
}

// Falls back to 16 outputs or 32 inputs when no live device with this name reports a count, so
// channels can also be chosen for a device that is not running yet. If several devices match, the
// last one that reports a count decides.
int channelCount(Corvane& app, const std::string& name, bool output) {
    int count = output ? 16 : 32;
    for (CorvaneAudioDevice* d : app.soundDevices.audioDevices) {
        // A device that is restarting is passed over, so its count is not used while it changes.
        if (!d || !d->matchesName(name) || d->restarting()) continue;
        if (output && d->isOutput && d->outputChannelCount > 0) count = d->outputChannelCount;
        if (!output && d->acceptsInput && d->inputChannelCount > 0) count = d->inputChannelCount;
    }
    return count;
}

// Labels and specifiers count channels from 1, the stored pair counts from 0: row "3/4" is current
// for the pair {2, 3}, and the mono row "3/3" for {2, 2}. Inputs get the stereo pairs only.
void channelPopup(ActionCall& c, bool output) {
    const int n = c.deck;
    if (!validRouting(n)) return;
    const std::string prefix = output ? "OutputChannels:" : "InputChannels:";
    const auto& pair =
        output ? c.app.outputChannels[size_t(n)] : c.app.inputChannels[size_t(n)];
    const int count = channelCount(
        c.app, output ? c.app.outputDeviceNames[size_t(n)] : c.app.inputDeviceNames[size_t(n)],
        output);
    Popup p(c);
    if (output) p.header("-- Stereo");
    // Steps by two, so the pairs do not overlap: 1/2, 3/4, 5/6 and so on.
    for (int i = 1; i <= count; i += 2) {
        const std::string label = std::to_string(i) + "/" + std::to_string(i + 1);
        p.row(label, prefix + label, pair[0] == i - 1 && pair[1] == i);
    }
    if (output) {
        p.header("-- Mono");
        for (int k = 1; k <= count; ++k) {
            const std::string label = std::to_string(k) + "/" + std::to_string(k);
            const char* side = k == 1 ? " - Left" : k == 2 ? " - Right" : "";
            // The side is added to the label only. The specifier stays "1/1", so chooseChannels
            // still splits it into two plain numbers.
            p.row(label + side, prefix + label, pair[0] == k - 1 && pair[1] == k - 1);
        }
    }
    p.show();
}

// The counterpart of channelPopup: "3/4" is stored as {2, 3}. Text without a slash is ignored and
// the old pair stays.
void chooseChannels(ActionCall& c, const std::string& text, bool output) {
    const int n = c.deck;
    if (!validRouting(n)) return;
    const auto parts = splitString(text, "/");
    if (parts.size() < 2) return;
    auto& pair = output ? c.app.outputChannels[size_t(n)] : c.app.inputChannels[size_t(n)];
    pair = {parseInt(parts[0]) - 1, parseInt(parts[1]) - 1};
}

// The position in this list is the value of cueMode, and the text is also the choice in the
// "cuemode:" specifier. Reordering the list would change what a stored mode means.
constexpr const char* kCueModes[] = {"Corvane", "CDJ", "LUMO A", "LUMO B"};

void cueModePopup(ActionCall& c) {
    Popup p(c);
    for (int i = 0; i < 4; ++i)
        p.row(kCueModes[i], std::string("cuemode:") + kCueModes[i], c.app.cueMode == i);
    p.show();
}

// Expects a device that exists; both callers test the pointer first.
bool isAsio(CorvaneAudioDevice* d) { return equalsNoCaseLiteral(d->getDriverKind(), "ASIO"); }

// Offers the sizes 64 to 8192 in doublings, then shows what the open devices really use, which can
// differ from the setting, and last a row for each open ASIO device.
void bufferSizePopup(ActionCall& c) {
    Popup p(c);
    // Any setting below 1 counts as automatic, so the row is marked for 0 and for negative values
    // alike.
    p.row("Auto", "buffersize:0", c.app.bufferSize < 1);
    for (int size = 64; size <= 8192; size *= 2)
        p.row(std::to_string(size), "buffersize:" + std::to_string(size), c.app.bufferSize == size);
    p.header(" -- Current --");
    bool anyPanel = false;
    for (CorvaneAudioDevice* d : c.app.soundDevices.audioDevices) {
        if (!d || !d->isOpen()) continue;
        const int block = d->getBlockSize();
        const double rate = d->sampleRate.load();
        // Milliseconds are cut, not rounded: 512 frames at 44100 Hz are 11.6 ms and show as 11. A
        // rate of 0 would divide by zero, so it shows 0 ms instead.
        const int ms = rate > 0 ? int(double(block) * 1000 / rate) : 0;
        p.header(std::to_string(block) + " (" + std::to_string(ms) + " ms)", kCurrentColour);
        // Remembered here because the panel rows belong below all the block sizes, and their
        // heading is only wanted when at least one row will follow it.
        anyPanel = anyPanel || isAsio(d);
    }
    if (anyPanel) {
        p.header(" -- ASIO Control Panel --");
        for (CorvaneAudioDevice* d : c.app.soundDevices.audioDevices)
            if (d && d->isOpen() && isAsio(d))
                p.row(d->getName(), d->getName(), false, 0, "AudioControlPanel");
    }
    p.show();
}

// --- timecode tables ------------------------------------------------------------------------

struct TimecodeTable {
    // Looked for in the vinyl control folder; a table that is not there is not offered in the
    // popup.
    const char* file;
    // Shown in the popup and, except in the last row, also sent as the choice. It must therefore
    // equal a name in the list of chooseVinylType, or the choice would leave the deck's kind as it
    // was.
    const char* label;
};
// The MsPinky row has to stay last: vinylTypePopup knows it by its position and sends "MsPinky"
// without the dots of the label.
const TimecodeTable kTables[] = {
    {"finalscratch_binary.dat", "Final Scratch"},
    {"ssl_binary.dat", "Serato Scratch Live"},
    {"ssl_binary_cd.dat", "Serato Scratch Live CD"},
    {"traktorscratch_binary.dat", "Traktor Scratch"},
    {"virtualdj_binary.dat", "VirtualDJ"},
    {"corvane_vc.dat", "Corvane"},
    {"mspinky.dat", "MsPinky..."},
};

// Adds a slash only where one is needed: "a" and "a/" both give "a/x.dat". An empty folder gives
// the bare file name, which then counts from the working directory.
std::string inFolder(const std::string& folder, const std::string& file) {
    if (folder.empty() || folder.back() == '/') return folder + file;
    return folder + "/" + file;
}

bool tablePresent(Corvane& app, const TimecodeTable& t) {
    if (fileExists(inFolder(app.vinylControlFolder, t.file))) return true;
    // A dropped table is installed as "corvanevc.dat"; either name offers it.
    return std::string(t.file) == "corvane_vc.dat" &&
           fileExists(inFolder(app.vinylControlFolder, "corvanevc.dat"));
}

// Sums up the table downloads in one line. A running download is reported at once with its
// percentage; a waiting one is only noted, because a later task in the list may be running.
// Progress is a fraction, so 0.456 shows as 46%.
std::string downloadRow(Corvane& app) {
    if (!app.backgroundWorker) return "Download plugins...";
    bool waiting = false;
    for (BackgroundTask* t : app.backgroundWorker->getTasks()) {
        // Finished and failed tasks are skipped, so after a failure the row offers the download
        // again.
        if (!t || t->kind != kTaskGenericDownload || t->done || t->failed) continue;
        // Other plain downloads share this task kind; only those that land in the vinyl control
        // folder count here.
        if (!startsWithNoCase(t->dst, app.vinylControlFolder)) continue;
        if (t->running) {
            const std::string file = std::filesystem::path(t->dst).filename().string();
            return "Downloading " + file + "... " +
                   std::to_string(int(std::lround(t->progress * 100))) + "%";
        }
        waiting = true;
    }
    return waiting ? "Download pending, please wait..." : "Download plugins...";
}

void vinylTypePopup(ActionCall& c) {
    Popup p(c);
    for (const TimecodeTable& t : kTables) {
        if (!tablePresent(c.app, t)) continue;
        // Compares addresses, which works because `t` is a reference to the table's own element
        // and not a copy.
        const bool last = &t == &kTables[std::size(kTables) - 1];
        p.row(t.label, last ? std::string("DefaultVinylType:MsPinky")
                            : std::string("DefaultVinylType:") + t.label);
    }
    p.header("---");
    const std::string status = downloadRow(c.app);
    // The text itself tells whether a download may be started. While one runs or waits, the row
    // has an empty specifier and is information only. The wording must stay the same as in
    // downloadRow, or the row could no longer be chosen.
    p.row(status, status == "Download plugins..." ? "DownloadVinylPlugins" : std::string(), false,
          0);
    p.show();
}

// Hands the deck's kind to its decoder and rebuilds the decoder when timecode runs.
void restartTimecode(CorvanePlayer& d) {
    // A deck may have no decoder yet; its kind then stays in timecodeKind alone.
    if (VinylControl* v = d.getTimecodeDecoder()) v->setParameter(22, d.timecodeKind);
    if (d.timecodeActive) {
        // Copied before the decoder is switched off, so that the restart uses the same input
        // whatever the first call does to the member.
        const int channel = d.inputChannel;
        d.setupVinylControl(false, channel);
        d.setupVinylControl(true, channel);
    }
}

// The index is the value of recordGeneration and the number sent with "MsPinkyGeneration:". The
// popup loop in chooseVinylType runs over exactly these seven entries.
constexpr const char* kGenerations[] = {"MsPinky Gen 1", "MsPinky Gen 2",    "MsPinky Gen 3",
                                        "MsPinky Gen 4", "Torq Vinyl",       "MsPinky CD Gen 5",
                                        "LUMO Kestrel Vinyl"};

// Sets the kind of the deck's timecode from the chosen name and restarts the decoder. A name that
// is not listed keeps the old kind, but the decoder is still restarted.
void chooseVinylType(ActionCall& c, const std::string& name) {
    CorvanePlayer* d = c.player();
    if (!d) return;
    struct Kind {
        const char* name;
        int kind;
    };
    // Two names may share a kind: "MsPinky" and "LUMO" both give 3, and the generation tells such
    // records apart.
    constexpr Kind kKinds[] = {{"Final Scratch", 0},   {"Serato Scratch Live", 2},
                               {"Serato Scratch Live CD", 7}, {"Traktor Scratch", 6},
                               {"VirtualDJ", 1},       {"Corvane", 4},
                               {"MsPinky", 3},         {"LUMO", 3}};
    for (const Kind& k : kKinds)
        if (name == k.name) d->timecodeKind = k.kind;
    // The name is tested too, because the kind may already be 3 from before when an unknown name
    // arrives. Only a fresh choice of these two asks for the generation.
    if (d->timecodeKind == 3 && (name == "MsPinky" || name == "LUMO")) {
        Popup p(c);
        for (int i = 0; i < 7; ++i)
            p.row(kGenerations[i], "MsPinkyGeneration:" + std::to_string(i),
                  d->recordGeneration == i);
        p.show();
    }
    // Does not wait for the generation popup: the decoder starts with the generation the deck
    // already has, and chooseGeneration restarts it if another one is picked.
    restartTimecode(*d);
}

// --- skins ----------------------------------------------------------------------------------

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code, a folder that is missing or cannot be opened gives an empty list instead
    // of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file(ec)) names.push_back(e.path().filename().string());
    // A directory is read in no fixed order; sorting keeps the popup rows in the same place each
    // time.
    std::sort(names.begin(), names.end());
    return names;
}

std::string userSkins(Corvane& app) { return app.userDataFolder() + "/skins"; }
std::string programSkins(Corvane& app) { return app.programFolder() + "/skins"; }

// Cuts four characters without looking, so it may only be given names already known to end in
// ".xml" or ".zip".
std::string skinLabel(const std::string& file) { return file.substr(0, file.size() - 4); }

// Lists the user's skins before the program's. If both folders hold a skin with the current name,
// only the first row is marked, which agrees with chooseSkin, where the user's file is taken
// first.
void skinPopup(ActionCall& c) {
    Popup p(c);
    bool highlighted = false;
    auto add = [&](const std::string& file) {
        const std::string label = skinLabel(file);
        const bool current = !highlighted && label == c.app.skinName;
        highlighted = highlighted || current;
        p.row(label, "Skin:" + label, current);
    };
    const auto user = filesIn(userSkins(c.app));
    // Without files in the user's folder there is nothing to tell apart, so both section titles
    // are left out.
    if (!user.empty()) {
        p.header(" -- User skins --", kHeaderColour);
        for (const std::string& f : user) {
            if (endsWithNoCase(f, ".xml")) add(f);
            // A packed skin is listed only if no unpacked one has its name: with blue.xml and
            // blue.zip present there is a single row "blue". chooseSkin prefers the .xml in the
            // same way.
            if (endsWithNoCase(f, ".zip") &&
                std::find(user.begin(), user.end(), skinLabel(f) + ".xml") == user.end())
                add(f);
        }
        p.header(" -- Default Skins --", kHeaderColour);
    }
    for (const std::string& f : filesIn(programSkins(c.app)))
        if (endsWithNoCase(f, ".xml")) add(f);
    p.show();
}

// Looks in the user's folder for the .xml, then the .zip, then in the program's folder for the
// .xml, and takes the first file that exists. If there is none, the current skin and its stored
// name stay. A slash is refused, as the name must stand for a file directly in these folders.
void chooseSkin(ActionCall& c, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return;
    for (const std::string& path : {userSkins(c.app) + "/" + name + ".xml",
                                    userSkins(c.app) + "/" + name + ".zip",
                                    programSkins(c.app) + "/" + name + ".xml"}) {
        if (!fileExists(path)) continue;
        c.app.skinName = name;
        // The skin's scripts live inside the running skin: the main loop swaps it.
        c.ui.pendingSkinFile = path;
        return;
    }
}

// --- controller mapping files ---------------------------------------------------------------

const char* typeWord(int type) {
    // These are the words written into the <type> element. A number without a word, such as 3,
    // gives empty text.
    switch (type) {
        case 1: return "midi";
        case 2: return "keyboard";
        case 4: return "hid";
        case 5: return "osc";
        default: return "";
    }
}

// Tag text the definition reader takes without escapes.
bool plainTagText(const std::string& text) {
    return text.find('<') == std::string::npos && text.find('>') == std::string::npos;
}

}  // namespace optionactions

using namespace optionactions;

// Puts the name and device into the text as they are, so the caller must have checked them with
// plainTagText first, as createMapping does.
std::string newDefinitionText(const std::string& name, const std::string& device, int type) {
    std::string text = "<device><name>" + name + "</name><type>" + typeWord(type) +
                       "</type><descriptor><manufacturer>Unknown</manufacturer><model>Unknown</"
                       "model><input_endpoint_name>" +
                       device + "</input_endpoint_name><output_endpoint_name>" + device +
                       "</output_endpoint_name></descriptor>";
    // A keyboard has no buttons of its own for changing pages, so its definition starts with
    // SHIFT, CTRL and ALT each selecting a tab for a time, plus the four tabs that this needs.
    if (type == 2) {
        for (const auto& [key, tab] : {std::pair{"SHIFT", "kb_shift"}, std::pair{"CTRL", "kb_ctrl"},
                                       std::pair{"ALT", "kb_alt"}})
            text += std::string("<input><bytes>") + key +
                    "</bytes><type>Button</type><value>TabSelectTemporary</value><valuespecifier>" +
                    tab + "</valuespecifier></input>";
        text +=
            "<tabs><tab><name>kb_default</name></tab><tab><name>kb_alt</name></tab><tab><name>kb_"
            "ctrl</name></tab><tab><name>kb_shift</name></tab></tabs>";
    }
    return text + "</device>";
}

namespace optionactions {

// The message is logged in any case; the box appears only where the program has set the callback.
void showPlainMessage(Corvane& app, const std::string& text, const std::string& caption) {
    app.log(caption + ": " + text);
    if (app.showDeviceMessage) app.showDeviceMessage(text, caption);
}

// A table file the index may name: a plain base name, so that it lands in the folder.
bool plainTableName(const std::string& file) {
    if (file.empty() || file.find('/') != std::string::npos ||
        file.find('\\') != std::string::npos || file == "." || file == "..")
        return false;
    return endsWithNoCase(file, ".dat") || endsWithNoCase(file, ".zip");
}

}  // namespace optionactions

using namespace optionactions;

// Reads the <plugin> entries of the index and queues a download for each table that is not
// installed. Returns how many were queued. An empty index stands for a failed fetch and shows the
// error message.
int queueVinylPluginDownloads(Corvane& app, const std::string& index, const std::string& server) {
    if (index.empty()) {
        showPlainMessage(app,
                         "The vinyl control plugins could not be downloaded. Make sure you are "
                         "connected to the internet.",
                         "Failed to download vinyl control plugins");
        return 0;
    }
    const std::string folder = app.userDataFolder() + "/vinylcontrol/";
    // Tags are searched in the lowered copy while values are cut from the original, so file names
    // keep their case. Both texts must have the same length for the positions to fit.
    const std::string lowered = toLowerCase(index);
    int queued = 0;
    size_t at = 0;
    for (;;) {
        size_t end = 0;
        const std::string plugin = findTagValueInLowered(index, lowered, "plugin", at, end);
        // An end that has not moved past the last position means that no further entry was found;
        // without this test the loop would never finish.
        if (end <= at) break;
        at = end;
        const std::string file = trimSpaces(getTagValue(plugin, toLowerCase(plugin), "file", ""));
        if (!plainTableName(file)) {
            app.log("Vinyl control plugin \"" + file + "\" skipped: not a plain table file name");
            continue;
        }
        const std::string target = folder + file;
        if (fileExists(target)) continue;
        // A packed table counts as installed once its unpacked file is there: for "abc.zip" the
        // last three letters are replaced and "abc.dat" is looked for.
        if (endsWithNoCase(file, ".zip") &&
            fileExists(target.substr(0, target.size() - 3) + "dat"))
            continue;
        if (!app.backgroundWorker) continue;
        app.backgroundWorker->addTask(kTaskGenericDownload, server + "vinylcontrol/" + file,
                                      target, std::string());
        ++queued;
    }
    if (queued == 0)
        showPlainMessage(app, "You already have all available plugins installed",
                         "Vinyl Control plugins");
    return queued;
}

namespace optionactions {

// Runs in two rounds. The parts are device, number and type at first; the input box then sends the
// same specifier again with the typed name as the fourth part, and this time the file is written.
void createMapping(ActionCall& c, const std::vector<std::string>& parts) {
    if (parts.size() == 3) {
        c.ui.showInputBox(skinvalues::kOption, c.spec + ":-:%value%", c.deck,
                          "Enter name for the new map", std::string());
        return;
    }
    if (parts.size() < 4) return;
    const std::string& device = parts[0];
    const std::string& name = parts[3];
    // The name becomes both a file name and tag text, so it has to pass as either. The device only
    // goes into tags and is tested for those alone.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || !plainTagText(name) || !plainTagText(device)) {
        c.app.log("Controller map \"" + name + "\" for \"" + device +
                  "\" refused: the name cannot be a file name or tag text");
        return;
    }
    const std::string folder = c.app.userDataFolder() + "/devices";
    std::error_code ec;
    // The error is not looked at here: if the folder could not be made, opening the file below
    // fails and the function returns.
    std::filesystem::create_directories(folder, ec);
    {
        // The inner block closes the file before the mapping is chosen, so the definition is
        // complete on disk when it is asked for. An existing map of the same name is replaced.
        std::ofstream out(folder + "/" + name + ".xml", std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << newDefinitionText(name, device, parseInt(parts[2]));
        // Flushing shows a failed write, for instance on a full disk, while it can still keep the
        // new map from being assigned.
        if (!out.flush()) return;
    }
    // Assigns the new map through the ordinary "MidiConfig:" rule, for example
    // "MidiConfig:Pad:-:0:=club.xml", so chooseMapping does the rest.
    c.ui.executeAction(skinvalues::kOption,
                       "MidiConfig:" + device + ":-:" + parts[1] + ":=" + name + ".xml", c.deck);
}

// Device [":-:" number] of a "MidiConfig…" specifier's left part.
std::pair<std::string, std::string> deviceOf(const std::string& left) {
    // "Pad:-:1" gives "Pad" and "1"; plain "Pad" gives "Pad" and "0", the first device of that
    // name. The number stays text, as it is compared as text in the stored settings.
    const size_t cut = left.find(":-:");
    if (cut == std::string::npos) return {left, "0"};
    return {left.substr(0, cut), left.substr(cut + 3)};
}

// Takes "device:-:number:=file". "None" is turned into an empty file name, and the devices are
// made again at the end so that the change applies at once.
void chooseMapping(ActionCall& c, const std::string& text) {
    const size_t eq = text.find(":=");
    if (eq == std::string::npos) return;
    const auto [device, number] = deviceOf(text.substr(0, eq));
    std::string file = text.substr(eq + 2);
    if (file == "None") file.clear();
    c.app.setDeviceConfig(device, number, file);
    c.app.createDevices();
}

// Changes each stored entry with this device and number. If there is none, nothing is added, and
// the devices are not made again here.
void choosePlayerOffset(ActionCall& c, const std::string& text) {
    const size_t eq = text.find(":=");
    if (eq == std::string::npos) return;
    const auto [device, number] = deviceOf(text.substr(0, eq));
    for (DeviceConfig& d : c.app.stored.deviceConfigs)
        if (d.deviceName == device && d.deviceNumber == number)
            d.playerOffset = parseInt(text.substr(eq + 2));
}

void editMapping(ActionCall& c) {
    if (!c.ui.skin) return;
    if (SkinWindow* w = c.ui.skin->findWindow("_midieditor")) {
        // The editor window is already wanted, so a second press leaves it alone.
        if (!w->instances.empty() && w->instances[0]->wanted) return;
        c.ui.executeAction(skinvalues::kShowWindow, "_midieditor", c.deck);
    } else {
        // A skin without an editor window is expected to have the editor as a tab.
        c.ui.executeAction(skinvalues::kTabSelect, "midi_editor", c.deck);
    }
}

// --- the press and release rules ---------------------------------------------------------

void toggleExternalMixer(ActionCall& c, const std::string&) {
    Corvane& app = c.app;
    app.useExternalMixer = !app.useExternalMixer;
    // Only switching the external mixer on sets the crossfader to 0.5; switching it off leaves the
    // crossfader where it is.
    if (app.useExternalMixer) app.setCrossfader(true, 0.5);
}

void toggleColouredWaveform(ActionCall& c, const std::string&) {
    c.app.waveformColored = !c.app.waveformColored;
    setWaveformProperty(c.app, 47, c.app.waveformColored);
}

void toggleColouredOverview(ActionCall& c, const std::string&) {
    c.app.waveformOverviewColored = !c.app.waveformOverviewColored;
    setWaveformProperty(c.app, 46, c.app.waveformOverviewColored);
}

void toggleCrossfader(ActionCall& c, const std::string&) {
    c.app.crossfaderDisabled = !c.app.crossfaderDisabled;
    // Runs in both directions and after the flag has changed, so that the crossfader is set again
    // at 0.5 under the new state.
    c.app.setCrossfader(false, 0.5);
}

// Looks only at the end of the choice, and any other ending keeps the mode. The bare
// "streamingmode", without a colon, never gets here because it is a cycle and those are tried
// first.
void chooseStreamingMode(ActionCall& c, const std::string& s) {
    if (endsWith(s, "smart"))
        c.app.streamingMode = 2;
    else if (endsWith(s, "yes"))
        c.app.streamingMode = 1;
    else if (endsWith(s, "no"))
        c.app.streamingMode = 0;
}

void toggleRelativePitchSlider(ActionCall& c, const std::string&) {
    // Every open controller changes its pitch page now, not only when it is made again.
    Corvane& app = c.app;
    app.hidRelativePitchSlider = !app.hidRelativePitchSlider;
    const char* pitchTab = app.hidRelativePitchSlider ? "pitch_relative" : "pitch_absolute";
    for (auto& device : app.liveDevices)
        if (device && device->isOpen())
            for (int deck = 0; deck < 4; ++deck) device->selectTab(pitchTab, deck);
}

void devicesChanged(ActionCall& c, const std::string&) {
    // A monitor plugged in or out moves the video output window to where it now belongs.
    Corvane& app = c.app;
    // Only a skin that has a video output window needs this; without a skin there is nothing to
    // move.
    if (c.ui.skin && c.ui.skin->findWindow("_videooutput")) app.createVideoOutputWindow(false);
    bool anyOpen = false;
    for (CorvaneAudioDevice* d : app.soundDevices.audioDevices) anyOpen = anyOpen || d->isOpen();
    // Reopens the devices only when none is open, so that plugging something in does not interrupt
    // sound that is already playing.
    if (!anyOpen) app.openAudioDevices();
}

// Without running timecode the generation is only stored, and the decoder is left alone until it
// is needed.
void chooseGeneration(ActionCall& c, const std::string& rest) {
    if (CorvanePlayer* d = c.player()) {
        d->recordGeneration = parseInt(rest);
        if (d->timecodeActive) restartTimecode(*d);
    }
}

void downloadVinylPlugins(ActionCall& c, const std::string&) {
    Corvane& app = c.app;
    // With no server or no worker nothing can be fetched. The empty index makes
    // queueVinylPluginDownloads show its failure message and queue nothing.
    if (app.vinylPluginServer.empty() || !app.backgroundWorker) {
        queueVinylPluginDownloads(app, std::string(), std::string());
        return;
    }
    // Fetched on the worker; its completion reads it on this thread.
    const std::string folder = app.userDataFolder() + "/vinylcontrol";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string server = app.vinylPluginServer;
    // The paths are appended directly to the server text, so it has to end in exactly this slash.
    // The text is known not to be empty here, which back() needs.
    if (server.back() != '/') server += '/';
    app.backgroundWorker->addTask(kTaskGenericDownload, server + kVinylIndexPath,
                                  folder + "/" + kVinylIndexFile, std::string());
}

// What an option button does by its specifier: the specifier itself, or its start for a
// rule that takes the rest as its choice; and whether the rule writes files, starts a
// program or writes settings to disk. The first rule that takes the specifier runs; one
// that none takes does nothing (and has no answer for remote clients).
struct OptionRule {
    const char* spec;
    // If false, the specifier must equal `spec` exactly.
    bool prefix;  // the rest of the specifier goes to run
    void (*run)(ActionCall& c, const std::string& rest);
    bool touchesFiles;
};

// The colon separates opening a popup from making a choice: "Skin" matches exactly and shows the
// list, "Skin:blue" matches the prefix rule and picks one. A new prefix rule must not be the start
// of a later one, since the first match wins.
const OptionRule kOptionRules[] = {
    {"Callibrate", false,
     [](ActionCall& c, const std::string&) {
         c.ui.executeAction(kVinylControlCallibrate, std::string(), c.deck);
     },
     true},  // the calibration writes its picture into the user's folder
    {"ExternalMixer", false, toggleExternalMixer, false},
    {"vc_relativemode", false,
     [](ActionCall& c, const std::string&) {
         toggleOnAllDecks(c.app, c.deck, &CorvanePlayer::relativeMode);
     },
     false},
    {"vc_superrelativemode", false,
     [](ActionCall& c, const std::string&) {
         // Unlike relativeMode above, this switch takes its old value from deck 0 whichever deck's
         // button was pressed.
         toggleOnAllDecks(c.app, 0, &CorvanePlayer::superRelative);
     },
     false},
    {"multicoloredwaveform", false, toggleColouredWaveform, false},
    {"multicoloredwaveformoverview", false, toggleColouredOverview, false},
    {"disablecrossfader", false, toggleCrossfader, false},
    {"streamingmode:", true, chooseStreamingMode, false},
    {"midipitchsliderrelative", false, toggleRelativePitchSlider, false},
    // The desktop starts its file manager for the folder.
    {"opensettingsfolder", false,
     [](ActionCall& c, const std::string&) {
         if (c.ui.openWithDesktop) c.ui.openWithDesktop(c.app.userDataFolder());
     },
     true},
    {"tooltips", false,
     [](ActionCall& c, const std::string&) {
         // The interface's own flag is the one that is flipped; the setting in the program then
         // follows it, so the two cannot drift apart.
         c.ui.showTooltips = !c.ui.showTooltips;
         c.app.showTooltips = c.ui.showTooltips;
     },
     false},
    {"buffersize:", true,
     [](ActionCall& c, const std::string& rest) { c.app.bufferSize = parseInt(rest); }, false},
    {"cuemode:", true,
     [](ActionCall& c, const std::string& rest) {
         for (int i = 0; i < 4; ++i)
             if (rest == kCueModes[i]) c.app.cueMode = i;
     },
     false},
    {"MidiReconnect", false, [](ActionCall& c, const std::string&) { c.app.createDevices(); },
     false},
    {"DeviceChanged", false, devicesChanged, false},
    {"DefaultVinylType", false, [](ActionCall& c, const std::string&) { vinylTypePopup(c); },
     false},
    {"DefaultVinylType:", true, chooseVinylType, false},
    {"MsPinkyGeneration:", true, chooseGeneration, false},
    // Downloads the plug-in index, then the tables, into the user's folder.
    {"DownloadVinylPlugins", false, downloadVinylPlugins, true},
    {"OutputDevice", false, [](ActionCall& c, const std::string&) { devicePopup(c, true); }, false},
    {"InputDevice", false, [](ActionCall& c, const std::string&) { devicePopup(c, false); }, false},
    {"OutputDevice:", true,
     [](ActionCall& c, const std::string& rest) { chooseDevice(c, rest, true); }, false},
    {"InputDevice:", true,
     [](ActionCall& c, const std::string& rest) { chooseDevice(c, rest, false); }, false},
    {"OutputChannels", false, [](ActionCall& c, const std::string&) { channelPopup(c, true); },
     false},
    {"InputChannels", false, [](ActionCall& c, const std::string&) { channelPopup(c, false); },
     false},
    {"OutputChannels:", true,
     [](ActionCall& c, const std::string& rest) { chooseChannels(c, rest, true); }, false},
    {"InputChannels:", true,
     [](ActionCall& c, const std::string& rest) { chooseChannels(c, rest, false); }, false},
    {"cuemode", false, [](ActionCall& c, const std::string&) { cueModePopup(c); }, false},
    {"buffersize", false, [](ActionCall& c, const std::string&) { bufferSizePopup(c); }, false},
    {"Skin", false, [](ActionCall& c, const std::string&) { skinPopup(c); }, false},
    {"Skin:", true, chooseSkin, false},
    {"MidiConfigEdit:", true, [](ActionCall& c, const std::string&) { editMapping(c); }, false},
    // Writes a new controller definition into the user's devices folder.
    {"MidiConfigCreate:", true,
     [](ActionCall& c, const std::string& rest) { createMapping(c, splitString(rest, ":-:")); },
     true},
    {"MidiConfigPlayerOffset:", true, choosePlayerOffset, false},
    {"MidiConfig:", true, chooseMapping, false},
};

// The rule that takes the specifier; the rest of the specifier after a prefix rule's.
const OptionRule* optionRule(const std::string& s, std::string& rest) {
    for (const OptionRule& rule : kOptionRules) {
        if (rule.prefix ? startsWith(s, rule.spec) : s == rule.spec) {
            // For "Skin:blue" the five characters of "Skin:" are cut and "blue" is left. An exact
            // rule gets the whole specifier, and without a match `rest` is not changed.
            rest = rule.prefix ? s.substr(std::char_traits<char>::length(rule.spec)) : s;
            return &rule;
        }
    }
    return nullptr;
}

// Switches toggled when the button is let go; names compared in lower case.
#define CORVANE_FLAG(member) [](Corvane& c) -> bool& { return c.member; }
// The names must be written in lower case here, because releaseToggle lowers the specifier before
// it compares.
const Toggle kReleaseToggles[] = {
    {"column mode", CORVANE_FLAG(columnMode), false},
    {"sidepicturemode", CORVANE_FLAG(sidePictureMode), false},
    {"warn when loading new track", CORVANE_FLAG(warnWhenLoadingTrack), false},
};
#undef CORVANE_FLAG

// The pointer leads into the constant table, so it stays valid and must not be freed; null means
// that the release has no meaning for this specifier.
const Toggle* releaseToggle(const std::string& spec) {
    const std::string s = toLowerCase(spec);
    for (const Toggle& row : kReleaseToggles)
        if (s == row.name) return &row;
    return nullptr;
}

// Asks the tables in the same order as optionPress and then the release toggles, so the answer
// belongs to the rule that would really run. It changes nothing itself.
bool optionTouchesFiles(const std::string& s) {
    for (const Cycle& row : kCycles)
        if (s == row.name) return row.touchesFiles;
    for (const Toggle& row : kToggles)
        if (s == row.name) return row.touchesFiles;
    if (equalsNoCaseLiteral(s, "applyaudiosettings")) return false;
    std::string rest;
    if (const OptionRule* rule = optionRule(s, rest)) return rule->touchesFiles;
    if (const Toggle* row = releaseToggle(s)) return row->touchesFiles;
    // An unknown specifier is reported as touching files, the more careful answer, so a rule
    // forgotten here is not taken for harmless.
    return true;
}

bool optionPress(ActionCall& c) {
    const std::string& s = c.spec;
    // The cycle is tried first, and a match keeps the toggles from being tried at all, so one
    // press changes at most one setting.
    if (runCycle(c.app, s) || runToggle(c.app, s)) return true;
    // This name is compared without case, unlike the cycles, toggles and rules around it.
    if (equalsNoCaseLiteral(s, "applyaudiosettings")) {
        c.app.openAudioDevices();
        return true;
    }
    std::string rest;
    if (const OptionRule* rule = optionRule(s, rest)) rule->run(c, rest);
    return true;
}

bool optionRelease(ActionCall& c) {
    const Toggle* row = releaseToggle(c.spec);
    // Most option buttons do their work on the press, and their release is reported as not
    // handled.
    if (!row) return false;
    // Kept as a reference because its address tells below whether the switch was the column mode,
    // the only one of these with a follow-up.
    bool& on = row->flag(c.app);
    on = !on;
    // The browser's lists take the mode when they are filled next.
    if (&on == &c.app.columnMode && c.app.browserPanes)
        c.app.browserPanes->columnMode = c.app.columnMode;
    return true;
}

// --- the sound device control panel and the store -------------------------------------------

bool controlPanelPress(ActionCall& c) {
    // A JACK server has no panel: reopening picks up what changed on the server.
    for (CorvaneAudioDevice* d : c.app.soundDevices.audioDevices) {
        // The specifier is the device name that bufferSizePopup put into its control panel row.
        // Closed devices are passed over.
        if (d && d->isOpen() && equalsNoCase(d->getName(), c.spec)) {
            c.app.openAudioDevices();
            // One reopening covers all devices, and leaving the loop at once avoids walking on
            // through a list that the reopening may have changed.
            break;
        }
    }
    return true;
}

// A purchase takes two presses: the first, with the store's name and an item, remembers both and
// opens the purchase window; "buy" then builds the order from the stored details and queues it for
// that store.
bool downloadSongPress(ActionCall& c) {
    Corvane& app = c.app;
    const std::string& s = c.spec;
    if (startsWithLiteralNoCase(s, "vidalto:") || startsWithLiteralNoCase(s, "medianet:")) {
        const bool vidalto = startsWithLiteralNoCase(s, "vidalto:");
        app.purchaseStore = vidalto ? "Vidalto" : "MediaNet";
        // The cut is the length of the store's prefix with its colon, 8 or 9 characters, so only
        // the item's identifier is left.
        app.purchaseItem = "<ID>" + s.substr(vidalto ? 8 : 9) + "</ID>";
        c.ui.executeAction(skinvalues::kShowWindow, "_purchasewindow", 0);
    } else if (startsWithLiteralNoCase(s, "buy")) {
        std::string text;
        // The element names and the details are parallel lists, so index k must mean the same
        // field in both.
        for (int k = 0; k < kPurchaseDetailCount; ++k)
            text += std::string("<") + kPurchaseElements[k] + ">" +
                    app.purchaseDetails[size_t(k)] + "</" + kPurchaseElements[k] + ">";
        text += std::string("<") + CorvaneBackgroundWorker::kCcvElement + ">" +
                app.purchaseCardCode + "</" + CorvaneBackgroundWorker::kCcvElement + ">";
        // The worker keeps the code for this run only, never in the saved task list.
        app.setPurchaseCcv(app.purchaseCardCode);
        if (app.backgroundWorker)
            app.backgroundWorker->addTask(
                app.purchaseStore == "MediaNet" ? kTaskMedianetDownload : kTaskVidaltoDownload,
                app.purchaseItem, app.purchaseOutputFolder, text);
    }
    return true;
}

// The country index of the purchase details.
int countryIndex() {
    // Searched by name, so the element list can be reordered without touching the code that stores
    // the country. -1 means that the list has no such element.
    for (int k = 0; k < kPurchaseDetailCount; ++k)
        if (std::string(kPurchaseElements[k]) == "PURCHASE_COUNTRY") return k;
    return -1;
}

void countryPopup(ActionCall& c) {
    const std::string path = c.app.programFolder() + "/support/countries.lst";
    // Without the list no popup is started at all.
    if (!fileExists(path)) return;
    Popup p(c);
    for (std::string line : splitString(readFileToString(path), "\n")) {
        line = trimSpaces(replaceAll(line, "\r", ""));
        // A usable line needs more than its two-letter code; blank lines fall out here too.
        if (line.size() <= 2) continue;
        // The code is the last two characters and one separator stands before it: "Germany DE"
        // gives the name "Germany" and the code "DE".
        const std::string name = trimSpaces(line.substr(0, line.size() - 3));
        const std::string code = trimSpaces(line.substr(line.size() - 2));
        // Sent to purchaseDetailsPress, which stores everything after "country:", here
        // "Germany++DE", as one detail.
        p.row(name, "country:" + name + "++" + code, false, 0, "PurchaseSongDetails");
    }
    p.show();
}

// The folder given with "outputdir:" is where the store's downloads are written.
bool purchaseDetailsTouchesFiles(const std::string& spec) {
    return startsWithLiteralNoCase(spec, "outputdir:");
}

bool purchaseDetailsPress(ActionCall& c) {
    const std::string& s = c.spec;
    if (startsWithLiteralNoCase(s, "outputdir:")) {
        // Ten is the length of "outputdir:"; the rest is taken as the folder without further
        // checks.
        c.app.purchaseOutputFolder = s.substr(10);
    } else if (equalsNoCaseLiteral(s, "outputdir")) {
        const std::string folder = c.ui.showFolderDialog(
            kPurchaseSongDetails, "outputdir:%value%", c.deck,
            "Select the folder where purchased songs will be saved", c.app.purchaseOutputFolder,
            "All Files (*.*)|*.*");
        // An empty answer keeps the folder chosen before.
        if (!folder.empty()) c.app.purchaseOutputFolder = folder;
    }
    if (startsWithLiteral(s, "country:")) {
        if (const int k = countryIndex(); k >= 0) c.app.purchaseDetails[size_t(k)] = s.substr(8);
    } else if (equalsNoCaseLiteral(s, "country")) {
        countryPopup(c);
    }
    return true;
}

}  // namespace optionactions

// Built from the tables, so a new row is listed without any change here; "applyaudiosettings" is
// in no table and has to be added by hand. Prefix rules appear with their colon, so
// "streamingmode" and "streamingmode:" are both in the list.
std::vector<std::string> optionSpecifiers() {
    std::vector<std::string> specs = {"applyaudiosettings"};
    for (const Cycle& row : kCycles) specs.push_back(row.name);
    for (const Toggle& row : kToggles) specs.push_back(row.name);
    for (const OptionRule& rule : kOptionRules) specs.push_back(rule.spec);
    for (const Toggle& row : kReleaseToggles) specs.push_back(row.name);
    return specs;
}

}  // namespace actions
}  // namespace corvane
