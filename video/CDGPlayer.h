#pragma once
// The deck engine for CD+G karaoke tracks (engine kind 4). A track is a pair: a companion
// audio file that carries the music, played through the streaming ring like any streaming
// deck, and a .cdg file of CD subcode packs that carries the lyrics graphics. A karaoke
// .zip holding both is unpacked into a private folder of this engine first; the folder
// goes again when the track closes.
//
// The .cdg file holds 24-byte packs, 4 per CD sector, 75 sectors a second, so pack n
// belongs to the time n / 300 s. Each draw interprets the packs up to the play position
// into the engine's CdgScreen and draws its colour layer.
//
// Threads: the audio is the streaming engine's (filled by the loading thread, rendered on
// the audio thread). The .cdg file, the layers and the extracted files are the UI
// thread's (draw, seek, close); a load on the deck's load thread opens them under the
// graphics lock, which is never held while the streaming engine's locks are taken.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "video/CdgScreen.h"
#include "video/VideoPlayer.h"

class CDGPlayer : public VideoPlayer {
public:
    static constexpr int kWidth = CdgScreen::kWidth;
    static constexpr int kHeight = CdgScreen::kHeight;
    static constexpr int kPackBytes = CdgScreen::kPackBytes;
    // One CD sector carries 4 packs; there are 75 sectors to a second.
    static constexpr int kSectorBytes = 4 * kPackBytes;
    static constexpr int kSectorsPerSecond = 75;

    CDGPlayer();
    ~CDGPlayer() override;

    // Opens a .cdg (its audio beside it) or a karaoke .zip. 0 on success; -1 for a zip
    // without a .cdg or with fewer than two entries, no companion audio, or a .cdg that
    // cannot be opened; otherwise the streaming engine's negative result for the audio.
    int openStream(int16_t* ring, uint32_t ringFrames, int taps, const std::string& name,
                   int decoderOption, int decoderFlag) override;
    void close() override;
    // A position request, as the base; the graphics replay from the start up to it at the
    // next draw. Jumps (loops, cues) go through jumpTo and do not rewind.
    void seek(double frames) override;
    // Catches the graphics up to the play position and draws them into the rectangle,
    // fitted with square pixels. The source and aspect arguments do not apply.
    void drawVideo(Picture* target, float x, float y, float width, float height, float opacity,
                   Picture* source, double aspect) override;
    double getVideoWidth() override;
    double getVideoHeight() override;
    void releaseTextures() override;

    // Applies one 24-byte pack to the picture.
    void processPack(const uint8_t* pack);
    // Interprets the packs up to the play position (the first step of a draw).
    void catchUp();

    // The audio file played for a .cdg: the first of the companion extensions beside it
    // that exists; empty when none does.
    static std::string findCompanionAudio(const std::string& cdgPath);

    // For tests.
    const Picture& getColourLayer() const { return screen.colourLayer(); }
    const Picture& getIndexLayer() const { return screen.indexLayer(); }
    int64_t getPackCounter() const { return packCounter; }
    const std::vector<std::string>& getTemporaryFiles() const { return temporaryFiles; }
    const std::string& getTemporaryFolder() const { return temporaryFolder; }
    const std::string& getAudioPath() const { return audioPath; }

private:
    // The .cdg path of a karaoke zip after extracting its graphics and audio entries into
    // a new private folder (the audio path is set too); empty when the zip does not hold
    // a karaoke track.
    std::string unpackZip(const std::string& zipPath);
    void removeExtractedFiles();

    std::mutex graphicsLock;
    CdgScreen screen;
    FILE* cdgFile = nullptr;
    int64_t cdgSize = 0;
    int64_t packCounter = 0;
    std::string audioPath;
    std::string temporaryFolder;  // the private folder of the open zip's files
    std::vector<std::string> temporaryFiles;
    // Set while the streaming engine opens: the close it performs first keeps the files
    // this open has just extracted.
    bool opening = false;
};
