// Slot descriptors: the small text file a sample set keeps per slot, and the WAV file of a
// recorded slot beside it.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/sampler/Sampler.h"

namespace {

// Adds the quotes only; the text between them goes in as it stands.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Only the key is quoted here, so a caller with a text value quotes it first.
// line("OUTPUTCHANNEL", "2") gives "OUTPUTCHANNEL",2 and a line feed, the two-field shape
// readSlotDescriptor looks for.
std::string line(const char* key, const std::string& value) {
    return quoted(key) + "," + value + "\n";
}

std::string fixed4(double v) {
    return doubleToTextFixed(4, v);
}

}  // namespace

// Gathers the slot's settings from two places: the file name and loop points from its record in
// slots, the volumes and routing from its entry in states. An invalid slot gives an empty string.
// A key renamed here must be renamed in readSlotDescriptor too, which skips keys it does not know.
std::string SamplerBank::slotDescriptorText(int slot) const {
    if (!validSlot(slot)) return std::string();
    const SamplerSlot& rec = slots[slot];
    const SlotState& s = states[slot];
    std::string text;
    text += line("SOURCEFILE", quoted(rec.fileName));
    text += line("LOOPSAMPLE",
                 quoted(getSlotProperty(slot, kPropRepeatAtEnd) > 0.5 ? "true" : "false"));
    text += line("VOLUME", fixed4(s.volume));
    text += line("VOLUME_CUE", fixed4(s.cueVolume));
    text += line("OUTPUTCHANNEL", intToText(s.outputChannel));
    text += line("OUTPUTTOPLAYER", intToText(s.targetDeck));
    text += line("EQ_LOW", fixed4(getSlotEq(slot, 0)));
    text += line("EQ_MID", fixed4(getSlotEq(slot, 1)));
    // The high band has index 3, not 2; readSlotDescriptor sets the same index, and the two must
    // stay in step.
    text += line("EQ_HIGH", fixed4(getSlotEq(slot, 3)));
    text += line("SOURCELOOP_START", fixed4(rec.loopStart));
    text += line("SOURCELOOP_END", fixed4(rec.loopEnd));
    return text;
}

void SamplerBank::writeSlotDescriptor(int slot, const std::string& path) {
    if (!validSlot(slot)) return;
    const std::string text = slotDescriptorText(slot);
    // The WAV is named by the slot's number counted from one, so slot 0 writes 1.wav in the
    // descriptor's folder. readSlotDescriptor builds the same name to find it.
    if (slots[slot].kind == 1)
        writeSlotWav(slot, joinPath(getFolder(path), intToText(slot + 1) + ".wav"));
    FILE* f = openFileUtf8(path, "wb");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Writes the slot's current sound as 16-bit stereo PCM, pulling each sample from its player. False
// means an invalid slot, no player, or a file that could not be opened, written or closed.
bool SamplerBank::writeSlotWav(int slot, const std::string& path) {
    if (!validSlot(slot)) return false;
    const SlotState& s = states[slot];
    // Loaded once, so the header and the samples come from the same player even if current changes
    // meanwhile.
    Player* p = s.current.load();
    if (!p) return false;
    const uint32_t rate = static_cast<uint32_t>(p->getProperty(kPropSourceRate, 0));
    // Without a buffer the frame count is 0, and the file is just the 44-byte header with an empty
    // data chunk.
    const uint32_t frames = s.buffer ? static_cast<uint32_t>(p->getProperty(kPropLength, 0)) : 0;
    FILE* f = openFileUtf8(path, "wb");
    if (!f) return false;
    const uint32_t dataBytes = frames * 4;
    // Only the chunk names are set here; the zero bytes between them are the sizes and format
    // fields filled in below.
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                          ' ', 0,   0,   0,   0, 0, 0,   0,   0,   0,   0,   0,   0,   0,   0,
                          0,   0,   0,   0,   0, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples. 1000 frames
    // are 4000 data bytes, so 4036 is stored.
    writeLe32(header + 4, 36 + dataBytes);
    writeLe32(header + 16, 16);
    writeLe16(header + 20, 1);  // PCM
    writeLe16(header + 22, 2);
    writeLe32(header + 24, rate);
    // Bytes per second: two channels of two bytes make 4 bytes a frame, so 44100 Hz gives 176400.
    writeLe32(header + 28, rate * 4);
    writeLe16(header + 32, 4);
    writeLe16(header + 34, 16);
    writeLe32(header + 40, dataBytes);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    uint8_t frame[4];
    for (uint32_t i = 0; ok && i < frames; ++i) {
        // Going through int16_t keeps the sign; the unsigned cast then passes on the same bits, so
        // -2 is stored as FE FF.
        writeLe16(frame, static_cast<uint16_t>(static_cast<int16_t>(p->getSample(i, 0))));
        writeLe16(frame + 2, static_cast<uint16_t>(static_cast<int16_t>(p->getSample(i, 1))));
        ok = fwrite(frame, 1, 4, f) == 4;
    }
    // fclose stands first so that the file is closed even after a failed write. Its own result
    // counts because buffered bytes may reach the disk only then.
    return fclose(f) == 0 && ok;
}

// Works in two passes: the first collects the key and value pairs and finds the sound to load, the
// second applies the settings. A key the file lacks leaves that setting alone, and of a repeated
// key the last one stands.
void SamplerBank::readSlotDescriptor(const std::string& path, int slot) {
    if (!validSlot(slot)) return;
    // A recorded slot's audio beside the descriptor wins over the file it names.
    const std::string wav = joinPath(getFolder(path), intToText(slot + 1) + ".wav");
    const bool haveWav = fileExists(wav) && !isDirectory(wav);
    std::vector<TextList> entries;
    std::string sourceFile;
    for (const std::string& raw : splitString(readFileToString(path), "\n")) {
        // Dropping the carriage return lets a descriptor with CRLF line ends read like one written
        // here.
        TextList fields = splitQuoted(replaceAll(raw, "\r", ""), "\"", ",", true);
        if (fields.size() != 2) continue;
        if (fields[0] == "SOURCEFILE") sourceFile = fields[1];
        entries.push_back(std::move(fields));
    }
    // The sound is loaded before the settings that go with it; one the slot may not take
    // (the file being recorded) leaves the slot as it was, settings and all.
    const std::string& sound = haveWav ? wav : sourceFile;
    // With neither a WAV nor a SOURCEFILE nothing is loaded, but the settings below still apply.
    if (!sound.empty() && !loadSample(sound, slot)) return;

    for (const TextList& fields : entries) {
        const std::string& key = fields[0];
        const std::string& value = fields[1];
        if (key == "LOOPSAMPLE") {
            setSlotProperty(slot, kPropRepeatAtEnd, parseBool(value) ? 1 : 0);
        } else if (key == "OUTPUTCHANNEL") {
            setSlotOutputChannel(slot, parseInt(value));
        } else if (key == "OUTPUTTOPLAYER") {
            setSlotTargetDeck(slot, parseInt(value));
        } else if (key == "VOLUME") {
            setSlotVolume(slot, parseDouble(value));
        } else if (key == "VOLUME_CUE") {
            setSlotCueVolume(slot, parseDouble(value));
        } else if (key == "EQ_LOW") {
            setSlotEq(slot, parseDouble(value), 0);
        } else if (key == "EQ_MID") {
            setSlotEq(slot, parseDouble(value), 1);
        } else if (key == "EQ_HIGH") {
            const double v = parseDouble(value);
            // A value of 100 or more is passed over, and the high band stays as it was.
            if (v < 100) setSlotEq(slot, v, 3);
        } else if (key == "SOURCELOOP_START") {
            slots[slot].loopStart = parseDouble(value);
        } else if (key == "SOURCELOOP_END") {
            slots[slot].loopEnd = parseDouble(value);
        }
    }
    // The name from the descriptor stands even when the WAV was the sound loaded, so writing the
    // slot again gives the same SOURCEFILE.
    slots[slot].fileName = sourceFile;
    // Cleared first, so a slot with no owner or no source file does not keep the tag of its
    // earlier sound.
    setSlotTag(slot, nullptr);
    if (owner && !sourceFile.empty()) setSlotTag(slot, owner->getTag(sourceFile, false));
}
