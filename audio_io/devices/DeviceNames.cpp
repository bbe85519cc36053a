/*
 * Joins back-end prefixes to the names the audio classes report, for the device lists and the
 * first-start defaults, and swaps imported prefixes for local ones. Nothing is kept between calls:
 * each listing asks those classes again. The JACK lookup goes further than a listing, because it
 * opens a client on the server before it gives that server's name.
 */
#include "audio_io/devices/DeviceNames.h"

#include "audio_io/devices/AlsaEndpoint.h"
#include "audio_io/devices/DirectSoundDevice.h"
#include "audio_io/devices/WASAPIDevice.h"
#include "audio_io/devices/WaveDevice.h"
#include "platform/audio/AlsaPcm.h"
#include "platform/audio/JackDriver.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct PrefixMap {
    const char* imported;
    const char* ours;
};
constexpr PrefixMap kPrefixMap[] = {
    {"ASIO - ", "JACK - "},
    {"WASAPI - ", "ALSA - "},
    {"DirectSound - ", "PulseAudio - "},
    {"WaveIn - ", "ALSA - "},
};

// The default entry is there even when ALSA lists no endpoint, so the result is never empty.
std::vector<std::string> alsaNames(bool capture) {
    std::vector<std::string> out = {capture ? "ALSA - Default Input" : "ALSA - Default Output"};
    AlsaEndpointProvider alsa;
    const std::vector<std::string> names = alsa.listEndpoints(capture);
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        out.push_back("ALSA - " + endpointDisplayName(names, i));
    return out;
}

}  // namespace

std::string mapImportedDeviceName(const std::string& name) {
    // Matched at the start and with exact case: "WASAPI - Speakers" becomes "ALSA - Speakers",
    // while "wasapi - Speakers" comes back as it is.
    for (const PrefixMap& p : kPrefixMap) {
        const std::string prefix = p.imported;
        if (name.compare(0, prefix.size(), prefix) == 0) return p.ours + name.substr(prefix.size());
    }
    return name;
}

std::vector<std::string> listOutputDeviceNames() {
    std::vector<std::string> out = alsaNames(false);
    for (int i = 0;; ++i) {
        const std::string n = DirectSoundDevice::getDeviceName(i);
        // An empty name marks the end; index 0 is the default output, present even when no sink is
        // listed.
        if (n.empty()) break;
        out.push_back("PulseAudio - " + n);
    }
    return out;
}

std::vector<std::string> listInputDeviceNames() {
    return alsaNames(true);
}

std::string defaultOutputDeviceName() {
    if (!platform_audio::AlsaPcm::listPcms(false).empty()) return "ALSA - Default Output";
    return "PulseAudio - " + DirectSoundDevice::getDeviceName(0);
}

std::string defaultInputDeviceName() {
    if (!platform_audio::AlsaPcm::listPcms(true).empty()) return "ALSA - Default Input";
    return "WaveIn - " + WaveDevice::getDeviceName(0);
}

std::string answeringJackDeviceName(const std::string& clientName, std::string* why) {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named && *named ? named : "default";
    platform_audio::JackDriverList servers(clientName);
    for (int i = 0; i < servers.count(); ++i) {
        // Only the one named server is tried; `why` stays untouched when no server has that name
        // or no driver is loaded.
        if (servers.name(i) != server) continue;
        // An open client is what "answers" means: a socket left by a server that died
        // takes no client.
        std::unique_ptr<platform_audio::AsioDriver> driver = servers.load(i);
        if (driver && driver->init(nullptr)) return "JACK - " + server;
        if (why && driver) *why = driver->getErrorMessage();
        return std::string();
    }
    return std::string();
}
