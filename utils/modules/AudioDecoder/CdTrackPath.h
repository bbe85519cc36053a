#pragma once
// Audio-CD track paths: "cdda:" + the drive's device (or a CUE image) + "/TrackNN.cda".

#include <string>

constexpr const char* kCdTrackScheme = "cdda:";

// The device (or image) and the track number of a track path. The number is the two
// characters in front of the ".cda" ending; "00", non-digits and paths without the
// scheme are refused.
bool parseCdTrackPath(const std::string& path, std::string& device, int& track);
// "cdda:" + device + "/Track" + two digits + ".cda".
std::string makeCdTrackPath(const std::string& device, int track);
