/*
 * Builds the text of a recording's CUE sheet and touches no file itself: the caller joins one
 * header with the track entries in order. Texts pass through one filter before they are quoted, so
 * a title can't end its own string or break its line.
 */
#include "audio_io/recorder/CueSheetWriter.h"

#include <cstdio>

#include "audio_io/recorder/Recorder.h"
#include "common/Strings.h"

std::string cueSheetPathFor(const std::string& recordingPath) {
    const std::string file = getFileName(recordingPath);
    const size_t dot = file.rfind('.');
    std::string path;
    // The dot is searched in the name alone, so one in a folder name doesn't count. For
    // "set.flac", 8 - 3 - 1 = 4 letters are cut and "set.cue" results.
    if (dot != std::string::npos && (file.size() - dot - 1 == 3 || file.size() - dot - 1 == 4)) {
        path = recordingPath.substr(0, recordingPath.size() - (file.size() - dot - 1)) + "cue";
    } else {
        path = recordingPath + ".cue";
    }
    // A recording named "x.cue" must not be overwritten by its own sheet.
    if (path == recordingPath) path += ".cue";
    return path;
}

const char* cueFileType(int kind) {
    switch (kind) {
        case Recorder::kMp3:
            return "MP3";
        case Recorder::kAiff:
            return "AIFF";
        default:
            return "WAVE";
    }
}

std::string cueSafeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be dropped as
        // control characters without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) continue;
        out += c == '"' ? '\'' : ch;
    }
    return out;
}

std::string cueSheetHeader(const std::string& performer, const std::string& title,
                           const std::string& recordingPath, int kind) {
    return "PERFORMER \"" + cueSafeText(performer) + "\"\n" + "TITLE \"" +
           cueSafeText(title) + "\"\n" + "FILE \"" +
           cueSafeText(getFileName(recordingPath)) + "\" " + cueFileType(kind) + "\n";
}

std::string cueTrackEntry(int number, const std::string& title, const std::string& performer,
                          double elapsedSeconds) {
    char track[32];
    std::snprintf(track, sizeof track, "%02d", number);
    std::string index = "00:00:00";
    if (number > 1) {
        // Track 1 stays at zero whatever time is passed. For later ones 3725.9 seconds becomes
        // 3725, printed as 62:05:00, and a negative time counts as zero.
        const long long whole = elapsedSeconds > 0 ? static_cast<long long>(elapsedSeconds) : 0;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:00", whole / 60, whole % 60);
        index = buf;
    }
    return std::string("  TRACK ") + track + " AUDIO\n" + "    TITLE \"" + cueSafeText(title) +
           "\"\n" + "    PERFORMER \"" + cueSafeText(performer) + "\"\n" + "    INDEX 01 " + index +
           "\n";
}
