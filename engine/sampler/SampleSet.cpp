// Sample sets (the eight sampler slots saved to a folder and loaded back) and the file
// preview in sampler slot 7.
#include <cmath>

#include "common/Files.h"
#include "common/Strings.h"
#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"

namespace {

// A slot this short holds nothing worth saving.
constexpr double kShortestSavedFrames = 10;

// Files are numbered from 1 while slots count from 0: slot 0 is saved as 1.ini, the preview slot 7
// as 8.ini.
std::string descriptorPath(const std::string& folder, int slot) {
    return joinPath(folder, intToText(slot + 1) + ".ini");
}

std::string wavPath(const std::string& folder, int slot) {
    return joinPath(folder, intToText(slot + 1) + ".wav");
}

}  // namespace

void CorvaneCore::saveSampleSet(const std::string& folder) {
    if (!sampler) return;
    if (!isDirectory(folder)) makeDirectory(folder);
    for (int slot = 0; slot < SamplerBank::kSlotCount; ++slot) {
        // The length is in source frames, so a slot of exactly 10 frames still counts as empty, as
        // does one without an engine, whose length reads 0.
        if (sampler->getSlotProperty(slot, kPropLength) > kShortestSavedFrames) {
            sampler->writeSlotDescriptor(slot, descriptorPath(folder, slot));
        } else {
            // A set may be saved over an older one. Files left from a slot that is now empty would
            // bring its old sound back on the next load.
            if (fileExists(descriptorPath(folder, slot)))
                deleteFile(descriptorPath(folder, slot), false);
            if (fileExists(wavPath(folder, slot))) deleteFile(wavPath(folder, slot), false);
        }
    }
    currentSampleSet = folder;
}

// The argument is tried as a folder path first and only then as the name of a set below the parent
// folder.
void CorvaneCore::loadSampleSet(const std::string& folderOrName) {
    if (!sampler) return;
    std::string folder = folderOrName;
    if (!isDirectory(folder))
        folder = joinPath(joinPath(sampleSetsParentFolder, "samplesets"), folderOrName);
    // Checked before any slot is touched, so an unknown name leaves the bank and the current set
    // as they were. An empty name is refused here because the join above could give the folder
    // that holds all the sets, and loading that would clear the slots.
    if (folderOrName.empty() || !isDirectory(folder)) return;
    currentSampleSet = folder;
    // A slot without a descriptor is cleared rather than skipped, so nothing of the previous set
    // stays mixed into the new one.
    for (int slot = 0; slot < SamplerBank::kSlotCount; ++slot) {
        const std::string path = descriptorPath(folder, slot);
        if (fileExists(path))
            sampler->readSlotDescriptor(path, slot);
        else
            sampler->clearSlot(slot);
    }
}

bool CorvaneCore::isPreviewing() const {
    return sampler && sampler->getSlotProperty(SamplerBank::kPreviewSlot, kPropPlaying) > 0.5;
}

void CorvaneCore::stopPreview() {
    if (sampler) sampler->setSlotProperty(SamplerBank::kPreviewSlot, kPropPlaying, 0);
}

// Works as a toggle: asking for the file that is already sounding stops it. The same file when
// stopped is started again without a new load.
void CorvaneCore::previewFile(const std::string& path) {
    if (!sampler) return;
    constexpr int slot = SamplerBank::kPreviewSlot;
    const bool same = path == sampler->getSlot(slot).fileName;
    if (same && isPreviewing()) {
        stopPreview();
        return;
    }
    stopPreview();
    // A refused file ends here with the preview stopped and the slot still holding its earlier
    // sample.
    if (!same && !sampler->loadSample(path, slot)) return;
    sampler->setSlotProperty(slot, kPropPlaying, 1);
    if (!useExternalMixer) {
        sampler->setSlotVolume(slot, 0);
        sampler->setSlotCueVolume(slot, 1);
        return;
    }
    // Both gains go to 0 first, so when the search below finds no idle deck the preview runs
    // silent instead of sounding over a playing one.
    sampler->setSlotCueVolume(slot, 0);
    sampler->setSlotVolume(slot, 0);
    // With the decks on their own outputs, the preview plays on the last idle deck's output.
    for (int d = kDeckCount - 1; d >= 0; --d) {
        CorvanePlayer* deck = players[d];
        if (!deck || outputChannels[d][0] < 0) continue;
        if (deck->getEngineValue(kPropPlaying, 0) < 0.5) {
            // Volume 1 on channel d moves the slot to that deck's ramp; the cue volume of 0 set
            // above keeps ramp 1 quiet unless d is 1.
            sampler->applySlotGains(slot, d, 1);
            return;
        }
    }
}

void CorvaneCore::seekPreview(double seconds) {
    if (!sampler) return;
    constexpr int slot = SamplerBank::kPreviewSlot;
    if (sampler->getSlot(slot).fileName.empty()) return;
    const double rate = sampler->getSlotProperty(slot, kPropSourceRate);
    const double length = sampler->getSlotProperty(slot, kPropLength);
    double target = sampler->getSlotProperty(slot, kPropPosition) + rate * seconds;
    // A jump past the end lands the jump's own length before the end. At 44100 Hz with 441000
    // frames, 5 seconds on from frame 400000 would be 620500, so the target becomes 220500. When
    // the sample is shorter than the jump this goes negative, and the next line makes it 0.
    if (target >= length) target = length - rate * std::fabs(seconds);
    if (target < 0) target = 0;
    sampler->setSlotProperty(slot, kPropPosition, target);
}
