// The jobs of the background queue that work on files and the library: conversion,
// analysis (with the folder walk that queues it), library refills and CD burning.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_io/burner/AudioBurner.h"
#include "audio_io/recorder/Recorder.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "engine/player/FModAnalyser.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace corvane {

namespace {

// Conversion moves 2048 stereo 16-bit frames per read.
constexpr int kConvertReadBytes = 8192;
// What a conversion asks of the lossy writers: kbit/s for MP3 and MP4, the Vorbis
// quality scale for Ogg; the lossless writers ignore it.
float conversionQuality(const std::string& dst) {
    // Lowered first, so "Song.MP3" gets 192 like "song.mp3". The two scales are not
    // interchangeable: 0.5 is a Vorbis quality, 192 a bit rate.
    const std::string ext = toLowerCase(getFileExtension(dst));
    if (ext == "ogg") return 0.5f;
    if (ext == "mp3" || ext == "mp4" || ext == "m4a") return 192;
    return 1;
}

// A waveform or band value 0..1 as a stored byte 1..255 (never 0: the stored strings
// are texts).
char waveformByte(double value) {
    // 0 gives 1, 0.5 gives 128 and 1 gives 255. The clamp works on the int, before the cast to
    // char, so values outside 0..1 land on an end of the range and do not wrap round.
    const int b = static_cast<int>(value * 254 + 1);
    return static_cast<char>(std::clamp(b, 1, 255));
}

// The stored tag of the file when the library has one, else the file's own (never null).
CID3v2Tag* takeSongTag(TagCache* library, const std::string& path) {
    // The caller must release the tag from either source. A stored tag wins over the file's own,
    // which is why analyzeSong deletes the stored one once the file has been written.
    if (library)
        if (CID3v2Tag* stored = library->loadStoredTag(path)) return stored;
    auto* tag = new CID3v2Tag;
    tag->readFromFile(path);
    // Keeps the path set even when reading the file left it empty, since the tag may later be
    // stored in the library.
    if (tag->path.empty()) tag->path = path;
    return tag;
}

bool isAnalysisList(const std::string& src) {
    return endsWithNoCase(src, ".m3u") || endsWithNoCase(src, ".spl");
}

}  // namespace

// Decodes the source to 16-bit samples, feeds them frame by frame to a Recorder for the
// destination, then carries the tag over. The inner block ends the decoder and the recorder before
// the tag is written, so the tag writer meets a finished file.
void CorvaneBackgroundWorker::convertSong(BackgroundTask& task) {
    setStatusText(task, "Converting song " + getFileName(task.src) + " to " + getFileName(task.dst));
    uint64_t written = 0;
    {
        AudioDecoder decoder;
        const int r = decoder.open(task.src, true);
        if (r != 0) {
            fail(task, "Unable to open file " + task.src + " Error code: " + std::to_string(r));
            return;
        }
        auto recorder = std::make_unique<Recorder>(
            task.dst, static_cast<int>(decoder.getSampleRate()), conversionQuality(task.dst));
        if (recorder->failed.load()) {
            fail(task, "Unable to open destination file " + task.dst);
            return;
        }
        // At least 1, because the frame count below divides by it.
        const int channels = std::max(1, decoder.getChannels());
        const double length = decoder.getLength();
        // The decoder may ask for more room than the bytes requested, so the larger of the two
        // sizes is allocated.
        std::vector<uint8_t> buffer(
            static_cast<size_t>(std::max(kConvertReadBytes, decoder.readRoom(kConvertReadBytes))));
        for (;;) {
            const int got = decoder.read(buffer.data(), kConvertReadBytes);
            if (got <= 0) break;
            const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
            // Two bytes per sample: 8192 bytes are 2048 stereo frames or 4096 mono frames.
            const int frames = got / (2 * channels);
            for (int f = 0; f < frames; ++f) {
                const int16_t* frame = samples + static_cast<size_t>(f) * channels;
                // The recorder takes left and right: mono is doubled, and of more than two
                // channels the first two are kept.
                recorder->writeFrame16(frame[0], channels > 1 ? frame[1] : frame[0]);
            }
            written += static_cast<uint64_t>(frames);
            // Length is counted in frames like written. When it is unknown (0) the progress stays
            // where it was.
            if (length > 0) task.progress = std::min(1.0, written / length);
        }
        // Read before the reset, which destroys the recorder and its flag with it.
        const bool writeFailed = recorder->failed.load();
        recorder.reset();  // finishes the file
        decoder.close();
        // A full disk must not pass for a finished conversion.
        if (writeFailed) {
            fail(task, "Error writing output file " + task.dst);
            return;
        }
    }
    CID3v2Tag* tag = takeSongTag(tagCache, task.src);
    if (!tag->writeToFile(task.dst) && tagCache) {
        // A format without tags keeps the song's details in the library.
        tag->path = task.dst;
        tagCache->storeTag(tag);
    }
    tag->release();
    task.failed = false;
}

// A folder or list only queues further jobs. A single file is polled in the analyser until it ends
// or a stop is requested; then the results go into the tag, the waveform into the library, and a
// changed tag into the file, or into the library when the file refuses it.
void CorvaneBackgroundWorker::analyzeSong(BackgroundTask& task) {
    const std::string& src = task.src;
    setStatusText(task, "Analyzing " + src);
    task.failed = false;
    // A trailing slash is what marks a folder, so folder paths must be queued with it.
    if (endsWith(src, "/") || isAnalysisList(src)) {
        if (!tagCache)
            fail(task, "Tag Cache not set");
        else
            queueFolderAnalysis(task, src);
        return;
    }
    if (!fileExists(src)) fail(task, "File " + src + " could not be found!");
    if (tagCache && tagCache->logAll) tagCache->log("Analyzing " + src + "\n");
    CID3v2Tag* tag = takeSongTag(tagCache, src);

    std::unique_ptr<FModAnalyser> analyser =
        createAnalyser ? createAnalyser() : std::make_unique<FModAnalyser>();
    const int r = analyser->start(src);
    double length = analyser->getResult(FModAnalyser::kResultLength, 0);
    if (r == 0 && length > 0) {
        std::string lowered = toLowerCase(task.settings);
        analyser->setWaveformPoints(parseDouble(getTagValue(task.settings, lowered, "nbstripes", "")));
        double bestConfidence = 0, bestBpm = 0;
        for (;;) {
            // Asked before the results are read: once it reports the end, the values read below
            // are the final ones. The other way round, the last progress could be missed.
            const bool ended = !analyser->isRunning();
            // Read again on each poll, as it can change while the analyser runs, and kept at 1 or
            // more for the division below.
            length = std::max(1.0, analyser->getResult(FModAnalyser::kResultLength, 0));
            const double processed = analyser->getResult(FModAnalyser::kResultProcessed, 0);
            task.progress = std::min(1.0, processed / length);
            const double confidence = analyser->getResult(FModAnalyser::kResultConfidence, 0);
            // With equal confidence the later tempo wins, and the first poll is accepted even at
            // confidence 0.
            if (confidence >= bestConfidence) {
                bestConfidence = confidence;
                bestBpm = analyser->getResult(FModAnalyser::kResultBpm, 0);
            }
            // A file shorter than its header said ends the analyser before the frames
            // reach the length: its end counts as the end of the poll too.
            if (processed >= length || ended) break;
            // Comes after the end test, so a stop request that arrives when the analysis is
            // already complete does not discard it.
            if (stopRequested.load()) {
                task.interrupted = true;
                break;
            }
            sleepMs(analysisPollMs);
        }
        // An interrupted run has only partial values, so neither the tag nor the waveform is
        // touched.
        if (!task.interrupted) {
            const double rate = analyser->getResult(FModAnalyser::kResultRate, 0);
            // Length is in sample frames and TLEN in milliseconds: 10584000 frames at 44100 Hz
            // give 240000. A length already in the tag is kept.
            if (!tag->findFrame("TLEN", false, 0) && rate > 0)
                tag->setFrameText(
                    "TLEN", std::to_string(static_cast<int64_t>(length * 1000 / rate)), 0, 0);
            // A confidence of 99 or more replaces an existing tempo; from 16 up it only fills a
            // missing one. At 50, a song with a TBPM keeps it, and below 16 nothing is written.
            if (bestConfidence >= 99 || (!tag->findFrame("TBPM", false, 0) && bestConfidence >= 16))
                tag->setBpm(bestBpm);
            // A gain of 0 counts as no result. The peak is scaled from 16-bit sample values to
            // 0..1.
            const double gain = analyser->getResult(FModAnalyser::kResultGain, 0);
            if (!tag->findFrame("RGAD", false, 0) && gain != 0)
                tag->setReplayGain(
                    static_cast<float>(analyser->getResult(FModAnalyser::kResultPeak, 0) / 32767),
                    static_cast<float>(gain), 0);
            if (tagCache) {
                const int n =
                    static_cast<int>(analyser->getResult(FModAnalyser::kResultWaveformPoints, 0));
                std::string wave, low, mid, high;
                for (std::string* s : {&wave, &low, &mid, &high}) s->reserve(static_cast<size_t>(n));
                // One byte per point goes into each of the four strings, so position i means the
                // same stretch of the song in all of them.
                for (int i = 0; i < n; ++i) {
                    float bands[3];
                    analyser->getBandColours(static_cast<unsigned>(i), bands);
                    wave += waveformByte(
                        analyser->getResult(FModAnalyser::kResultWaveformPoint, static_cast<unsigned>(i)));
                    low += waveformByte(bands[0]);
                    mid += waveformByte(bands[1]);
                    high += waveformByte(bands[2]);
                }
                tagCache->storeWaveform(tag->path.empty() ? src : tag->path, n, wave,
                                        analyser->getResult(FModAnalyser::kResultWaveformMax, 0),
                                        low, mid, high);
            }
        }
    } else {
        // Also reached when the start succeeded but the length is 0; the message then shows error
        // 0.
        fail(task, "Failed to open file " + src + " (Error: " + std::to_string(r) + ")");
    }
    // The analyser is stopped and destroyed before the tag writer below opens the same file,
    // however the polling ended.
    analyser->stop();
    analyser.reset();

    // An unchanged tag causes no write, and a failed or interrupted analysis leaves the file as it
    // was.
    if (tag->modified && !task.failed.load() && !task.interrupted) {
        if (tag->writeToFile(src)) {
            // The file now holds the values; a stored copy left behind would be preferred over it
            // at the next takeSongTag.
            if (tagCache) tagCache->deleteStoredTag(src);
        } else {
            // The writer's reason, where it gave one, is what the user can act on.
            const std::string& why = tag->getWriteRefusal();
            fail(task, "Failed to write tag for " + src + (why.empty() ? "" : ": " + why));
            // Keeps the new values in the library when the file cannot take them, where
            // takeSongTag finds them again.
            if (tagCache) tagCache->storeTag(tag);
        }
    }
    tag->release();
}

// Walks the folder recursively and queues one analysis per song, then a refill of the folder.
// Nothing is analysed here; the jobs inherit this task's dst and settings.
void CorvaneBackgroundWorker::queueFolderAnalysis(BackgroundTask& task, const std::string& path) {
    TagCacheDirectory* folder = tagCache->getDirectory(path, false, true, true, 0);
    const int subfolders = folder->getSubfolderCount();
    std::vector<std::string> songs;
    {
        // The paths are copied while the entries are held, and the hold ends before any job is
        // queued, so the loops below do not depend on the list staying unchanged.
        EntriesHold hold(*folder);
        for (int i = 0; i < folder->getEntryCount(); ++i)
            songs.push_back(folder->getEntry(i)->path);
    }
    const int entries = static_cast<int>(songs.size());
    // A double, so the divisions below keep their fractions, and at least 1 for an empty folder.
    // With 2 subfolders and 6 songs, the first song sets 2/8 = 0.25.
    const double total = std::max(1, subfolders + entries);
    // Depth first: each sub-folder's songs before the songs of the folder that holds it.
    for (int i = 0; i < subfolders; ++i) {
        queueFolderAnalysis(task, folder->getPath() + folder->getSubfolderName(i) + "/");
        task.progress = i / total;
    }
    for (int i = 0; i < entries; ++i) {
        addTask(kTaskAnalyzeSong, songs[size_t(i)], task.dst, task.settings);
        task.progress = (subfolders + i) / total;
    }
    // Behind the analyses, so the folder shows the new values.
    addTask(kTaskBuildTagCache, path, task.dst, "");
}

void CorvaneBackgroundWorker::buildTagCache(BackgroundTask& task) {
    // Without a library there is nothing to refill and the job still counts as done.
    if (tagCache) tagCache->getDirectory(task.src, false, false, true, 0);
    task.failed = false;
}

namespace {

// Adapts AudioBurner to the CdBurnService interface that burnCd works through, and hands it the
// disc it is to own.
class AudioCdBurner : public CdBurnService {
public:
    explicit AudioCdBurner(std::unique_ptr<burn::DiscBurner> disc) : burner_(std::move(disc)) {}
    int openTrack(const std::string& path) override { return burner_.openTrack(path); }
    int burn() override { return burner_.burn(); }

private:
    AudioBurner burner_;
};

}  // namespace

std::unique_ptr<CdBurnService> makeAudioCdBurner(std::unique_ptr<burn::DiscBurner> disc) {
    return std::make_unique<AudioCdBurner>(std::move(disc));
}

// Opens the source as a track and then burns it; either step reports its non-zero code and ends
// the job. The burner belongs to this call and is destroyed on every return.
void CorvaneBackgroundWorker::burnCd(BackgroundTask& task) {
    setStatusText(task, "Burning cd from " + getFileName(task.src));
    // createBurner is optional. When it is unset or returns nothing, the job fails with code -2 in
    // the same wording as a burn error.
    std::unique_ptr<CdBurnService> burner = createBurner ? createBurner() : nullptr;
    if (!burner) {
        fail(task, "Error burning " + task.src + " Error code: -2");
        return;
    }
    int r = burner->openTrack(task.src);
    if (r != 0) {
        fail(task, "Error opening source " + task.src + " Error code: " + std::to_string(r));
        return;
    }
    r = burner->burn();
    if (r != 0) {
        fail(task, "Error burning " + task.src + " Error code: " + std::to_string(r));
        return;
    }
    task.failed = false;
}

}  // namespace corvane
