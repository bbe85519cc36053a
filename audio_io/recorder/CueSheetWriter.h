#pragma once
// The CUE sheet written beside a file recording: the disc lines with the first track,
// then one entry per announced track, at the recording's elapsed time. Texts from tags
// are made safe for the format: double quotes become apostrophes (a CUE string has no
// escape every reader understands) and control characters are dropped.
#include <cstdint>
#include <string>

// The sheet's path: the recording's three- or four-letter extension replaced by "cue",
// else ".cue" appended; never the recording's own path.
std::string cueSheetPathFor(const std::string& recordingPath);
// The FILE line's type for a Recorder kind: "WAVE", "AIFF" or "MP3" (decoded kinds that
// are neither, such as FLAC, Ogg and MP4, count as "WAVE").
const char* cueFileType(int recorderKind);
// A tag text as a CUE string body.
std::string cueSafeText(const std::string& text);

// Lines 1-3: performer, title, file (name without folder) and type.
std::string cueSheetHeader(const std::string& performer, const std::string& title,
                           const std::string& recordingPath, int recorderKind);
// One track: number (two digits at least), title, performer and "INDEX 01 mm:ss:00" at
// the whole seconds of elapsedSeconds (minutes unlimited).
std::string cueTrackEntry(int number, const std::string& title, const std::string& performer,
                          double elapsedSeconds);
