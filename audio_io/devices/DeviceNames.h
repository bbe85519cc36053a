#pragma once
// Sound device names as the settings store them: "<back end> - <device>", with the
// back ends JACK, ALSA and PulseAudio. Names from settings written on another system
// map by prefix: "ASIO - " to JACK, "WASAPI - " to ALSA, "DirectSound - " to
// PulseAudio and "WaveIn - " to ALSA capture.
#include <string>
#include <vector>

// The settings name in our back ends' terms; a name without a known prefix is kept.
std::string mapImportedDeviceName(const std::string& name);

// What the settings page offers, in order: the ALSA PCMs of the direction (with a
// default entry first), then for output the PulseAudio sinks (default first).
std::vector<std::string> listOutputDeviceNames();
std::vector<std::string> listInputDeviceNames();

// The names a first start (no settings file) fills in: the ALSA default output when
// ALSA offers any output, else the first PulseAudio output; the ALSA default input when
// ALSA offers any capture PCM, else the first wave-in device.
std::string defaultOutputDeviceName();
std::string defaultInputDeviceName();

// The JACK server a client reaches by default (JACK_DEFAULT_SERVER, else "default") as a
// device name ("JACK - <server>"), when it runs and takes a client within the server call
// bound; else empty, with why in `why` when a server was there. A DJ who started JACK
// before a first start plays through it: ALSA's default device is then held by the server.
std::string answeringJackDeviceName(const std::string& clientName, std::string* why = nullptr);
