#pragma once
// Fixture files for the loading tests, made with the real tools in the test's folder:
// WAV files by sox, MP3 files by ffmpeg, ID3 timing events written and read by mutagen.
#include <cstdio>
#include <string>

#include "../support/TestSupport.h"

namespace deckload {

// A stereo 44.1 kHz sine of `seconds`.
inline bool makeWav(const std::string& path, double seconds) {
    int status = -1;
    testsupport::runCommand("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " +
                                std::to_string(seconds) + " sine 440 2>&1",
                            &status);
    return status == 0;
}

// A WAV of silence whose data chunk claims `seconds` of 44.1 kHz 16-bit stereo; the file
// is sparse, so a long track costs no disk.
inline bool makeLongSilentWav(const std::string& path, int seconds) {
    int status = -1;
    testsupport::runCommand(
        "/usr/bin/python3 - '" + path + "' " + std::to_string(seconds) +
            " <<'EOF'\n"
            "import struct, sys\n"
            "path, seconds = sys.argv[1], int(sys.argv[2])\n"
            "data = seconds * 44100 * 4\n"
            "with open(path, 'wb') as f:\n"
            "    f.write(b'RIFF' + struct.pack('<I', 36 + data) + b'WAVEfmt ')\n"
            "    f.write(struct.pack('<IHHIIHH', 16, 1, 2, 44100, 44100 * 4, 4, 16))\n"
            "    f.write(b'data' + struct.pack('<I', data))\n"
            "    f.truncate(44 + data)\n"
            "EOF\n",
        &status);
    return status == 0;
}

// An MP3 (2 s) tagged by mutagen with ID3v2.3 timing events ("type:ms" pairs, blank
// separated, e.g. "224:1000 225:4000"), TLEN and, when bpm is not empty, TBPM.
inline bool makeTaggedMp3(const std::string& path, const std::string& events,
                          const std::string& bpm = "") {
    int status = -1;
    testsupport::runCommand(
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 "
        "-ar 44100 -c:a libmp3lame -b:a 128k '" +
            path + "' 2>&1",
        &status);
    if (status != 0) return false;
    testsupport::runCommand(
        "/usr/bin/python3 - '" + path + "' '" + events + "' '" + bpm +
            "' <<'EOF'\n"
            "import sys\n"
            "from mutagen.id3 import ID3, ETCO, TLEN, TBPM\n"
            "path, events, bpm = sys.argv[1], sys.argv[2].split(), sys.argv[3]\n"
            "pairs = [tuple(int(x) for x in e.split(':')) for e in events]\n"
            "tags = ID3()\n"
            "# mutagen packs the event type as a signed byte.\n"
            "tags.add(ETCO(format=2, events=[(t - 256, ms) for t, ms in pairs]))\n"
            "tags.add(TLEN(encoding=3, text=['2000']))\n"
            "if bpm:\n"
            "    tags.add(TBPM(encoding=3, text=[bpm]))\n"
            "tags.save(path, v2_version=3)\n"
            "EOF\n",
        &status);
    return status == 0;
}

// The file's timing events as mutagen reads them: "type:ms" pairs in file order.
inline std::string readEvents(const std::string& path) {
    return testsupport::runCommand(
        "/usr/bin/python3 - '" + path +
        "' <<'EOF'\n"
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "etco = ID3(sys.argv[1]).get('ETCO')\n"
        "print(' '.join('%d:%d' % (t & 0xFF, ms) for t, ms in (etco.events if etco else [])))\n"
        "EOF\n");
}

}  // namespace deckload
