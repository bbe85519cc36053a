#include "video/CDGPlayer.h"

#include <cmath>
#include <string>

#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "platform/zip/Zip.h"
#include "tags/KaraokeZip.h"

namespace {

// Companion audio beside a .cdg, in the order they are tried.
constexpr const char* kCompanionExtensions[] = {"mp3", "wma", "ogg", "mp4", "m4a", "wav", "flac"};
// Zip entries (by their last four characters, lower case) that carry the song's audio;
// a video entry is taken only when there is none of these.
constexpr const char* kZipAudioKeys[] = {".mp3", ".ogg", ".wma", ".m4a", ".wav", "flac", ".aif"};
constexpr const char* kZipFallbackKey = ".mp4";
// CD+G graphics take 7200 bytes a second: this is over two hours of them. A larger
// graphics entry is not extracted.
constexpr int kMaxGraphicsEntryBytes = 64 << 20;

std::string lastFourLower(const std::string& name) {
    return toLowerCase(name.size() > 4 ? name.substr(name.size() - 4) : name);
}

std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

bool isZipAudioKey(const std::string& key) {
    for (const char* k : kZipAudioKeys)
        if (key == k) return true;
    return false;
}

}  // namespace

CDGPlayer::CDGPlayer() : VideoPlayer(nullptr) {}

CDGPlayer::~CDGPlayer() {
    retireFromLoading();
    CDGPlayer::close();
}

std::string CDGPlayer::findCompanionAudio(const std::string& cdgPath) {
    if (cdgPath.size() < 3) return std::string();
    // The .cdg path without "cdg": the base ends in ".".
    const std::string base = cdgPath.substr(0, cdgPath.size() - 3);
    // Paths are case-sensitive here: a kind is found in lower or in upper case
    // ("SONG.CDG" with "SONG.MP3" beside it).
    for (const char* extension : kCompanionExtensions) {
        for (const std::string& kind : {std::string(extension), upperCase(extension)}) {
            const std::string candidate = base + kind;
            // A pipe of that name would hold the loading deck forever.
            if (isRegularFile(candidate)) return candidate;
        }
    }
    return std::string();
}

std::string CDGPlayer::unpackZip(const std::string& zipPath) {
    const std::vector<std::string> entries = listZipEntries(zipPath);
    std::string graphics, audio, fallback;
    for (const std::string& name : entries) {
        const std::string key = lastFourLower(name);
        if (key == ".cdg") {
            graphics = name;  // the last one counts
        } else if (audio.empty()) {
            if (isZipAudioKey(key))
                audio = name;
            else if (key == kZipFallbackKey)
                fallback = name;
        }
    }
    if (audio.empty()) audio = fallback;
    if (entries.size() < 2 || graphics.empty()) return std::string();

    // A folder of this engine's own: two decks loading zips with equal entry names must
    // neither overwrite nor delete each other's files.
    std::string folder = makePrivateTempFolder("corvane-karaoke-");
    if (folder.empty()) return std::string();
    std::vector<std::string> wanted = {graphics};
    if (!audio.empty() && audio != graphics) wanted.push_back(audio);
    // Each entry is extracted with a size limit of its own kind, so that a zip that
    // inflates without end cannot fill the temporary folder.
    for (const std::string& entry : wanted) {
        const int limit = entry == graphics ? kMaxGraphicsEntryBytes : kMaxKaraokeAudioEntryBytes;
        if (unzipEntries(zipPath, {entry}, folder, limit) == kZipStopped) {
            logToSink("Karaoke zip " + zipPath + ": " + entry + " is " + std::to_string(limit) +
                      " bytes or larger; not extracted");
        }
    }

    {
        std::lock_guard<std::mutex> hold(graphicsLock);
        temporaryFolder = folder;
        for (const std::string& entry : wanted) {
            const std::string file = zipEntryFileName(entry);
            if (!file.empty()) temporaryFiles.push_back(folder + "/" + file);
        }
    }
    const std::string graphicsFile = zipEntryFileName(graphics);
    const std::string audioFile = audio.empty() ? std::string() : zipEntryFileName(audio);
    if (!audioFile.empty() && fileExists(folder + "/" + audioFile))
        audioPath = folder + "/" + audioFile;
    return graphicsFile.empty() ? std::string() : folder + "/" + graphicsFile;
}

int CDGPlayer::openStream(int16_t* ring, uint32_t ringFrames, int taps, const std::string& name,
                          int decoderOption, int decoderFlag) {
    // The previous track's files go before new ones are extracted.
    close();
    audioPath.clear();
    std::string cdgPath = name;
    if (lastFourLower(name) == ".zip") {
        cdgPath = unpackZip(name);
        if (cdgPath.empty()) {
            close();
            return -1;
        }
    }
    // A zip's own audio entry plays even when its name differs from the graphics'.
    if (audioPath.empty()) audioPath = findCompanionAudio(cdgPath);
    if (audioPath.empty()) {
        close();
        return -1;
    }

    opening = true;
    const int result =
        FModPlayer::openStream(ring, ringFrames, taps, audioPath, decoderOption, decoderFlag);
    opening = false;
    if (result < 0) {
        close();
        return result;
    }

    {
        std::lock_guard<std::mutex> hold(graphicsLock);
        cdgFile = openFileUtf8(cdgPath, "rb", &cdgSize);
        if (cdgFile) {
            packCounter = 0;
            screen.reset();
        }
    }
    if (!cdgFile) {
        close();
        return -1;
    }
    return result;
}

void CDGPlayer::close() {
    VideoPlayer::close();
    std::lock_guard<std::mutex> hold(graphicsLock);
    if (cdgFile) {
        std::fclose(cdgFile);
        cdgFile = nullptr;
    }
    cdgSize = 0;
    packCounter = 0;
    if (!opening) removeExtractedFiles();
}

void CDGPlayer::removeExtractedFiles() {
    for (const std::string& file : temporaryFiles)
        if (fileExists(file)) deleteFile(file, false);
    temporaryFiles.clear();
    if (!temporaryFolder.empty()) removeTree(temporaryFolder);
    temporaryFolder.clear();
}

void CDGPlayer::seek(double frames) {
    if (!std::isfinite(frames)) return;
    Player::seek(frames);
    std::lock_guard<std::mutex> hold(graphicsLock);
    if (!cdgFile) return;
    std::rewind(cdgFile);
    packCounter = 0;
    // The replay starts from the state of a fresh open, so that XOR tiles and packs
    // before the first preset draw exactly what they drew the first time.
    screen.reset();
}

void CDGPlayer::catchUp() {
    std::lock_guard<std::mutex> hold(graphicsLock);
    if (!cdgFile) return;
    const double rate = sourceRate;
    // A seek handed to the audio thread lands at its next frame: until then the position
    // still reads the old place, and replaying up to it would leave the rewound screen
    // showing what comes after the seek's target until the play passes it.
    double at = handedSeek.load(std::memory_order_acquire);
    if (std::isnan(at)) at = pendingSeek >= 0 ? pendingSeek.get() : position.get();
    double sectors = rate > 0 ? std::trunc(at * kSectorsPerSecond / rate) : 0;
    if (!(sectors > 0)) sectors = 0;  // also NaN
    const double wanted = sectors * kSectorBytes;
    const int64_t goal = wanted >= double(cdgSize) ? cdgSize : int64_t(wanted);
    uint8_t pack[kPackBytes];
    while (packCounter < goal) {
        // A short last pack is skipped; the counter still moves so the loop ends.
        if (std::fread(pack, 1, kPackBytes, cdgFile) == size_t(kPackBytes))
            screen.processPack(pack);
        packCounter += kPackBytes;
    }
}

void CDGPlayer::drawVideo(Picture* target, float x, float y, float w, float h, float opacity,
                          Picture*, double) {
    catchUp();
    if (!target) return;
    std::lock_guard<std::mutex> hold(graphicsLock);
    const Placement at = fitToRect(kWidth, kHeight, 1, x, y, w, h);
    screen.colourLayer().drawTransformed(target, at.x, at.y, at.width, at.height, 0, 0, kWidth,
                                         kHeight, transparencyOf(opacity), 0);
}

double CDGPlayer::getVideoWidth() {
    return screen.colourLayer().width;
}

double CDGPlayer::getVideoHeight() {
    return screen.colourLayer().height;
}

void CDGPlayer::releaseTextures() {
    std::lock_guard<std::mutex> hold(graphicsLock);
    screen.colourLayer().releaseTexture();
    screen.colourLayer().device = nullptr;
    screen.colourLayer().dirty = true;
}

void CDGPlayer::processPack(const uint8_t* pack) {
    std::lock_guard<std::mutex> hold(graphicsLock);
    screen.processPack(pack);
}
