#pragma once
// The in-memory tag of one media file: a list of frames in the ID3v2.3 vocabulary plus a
// few file facts. Every tag format is read into this model and written back from it;
// the program's own cue points, loops, beat marks, rating and ReplayGain are frames too.
//
// Tags are shared by reference count (library folders, browser lists, decks, tasks):
// addRef() takes a reference, release() drops one and deletes the tag when the count
// falls below 1. A tag has no lock: a thread that changes a tag must be the only one
// working on it at the time.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/CoverArt.h"
#include "tags/ID3Frame.h"

// Event types of the ETCO frame, from the range the ID3v2 standard leaves free.
enum TagEventType : uint8_t {
    kTagEventCuePoint = 0xE0,
    kTagEventLoopStart = 0xE1,  // the n-th loop start pairs with the n-th loop end
    kTagEventLoopEnd = 0xE2,
    kTagEventUserBeat = 0xE3,
};

// An event time written as decimal milliseconds by another format (Vorbis comments, MP4
// freeform items), clamped to the 32-bit range of a timing event: a negative text reads 0.
uint32_t eventTimeFromText(const std::string& text);
// The text of an event time as getEventTime gives it (0 to 2^32 - 1 ms).
std::string eventTimeToText(double timeMs);

// A ReplayGain number written as text by another program, narrowed to a float without
// overflow (a hostile 1e300 saturates; the gain setter clamps it further).
float replayGainFromText(const std::string& text);

// The file kinds the tag reader and writer dispatch on (by the last four characters).
enum class TagFileKind {
    kNone,
    kWav,
    kAiff,
    kMp3,
    kOgg,
    kWma,
    kFlac,
    kMp4,
    kKaraokeZip,
    kCdg,
    kApe,
    kCueSheet,
    kCdTrack,
};

class CID3v2Tag {
public:
    CID3v2Tag();
    virtual ~CID3v2Tag();
    CID3v2Tag(const CID3v2Tag&) = delete;
    CID3v2Tag& operator=(const CID3v2Tag&) = delete;

    // --- reference count ---------------------------------------------------------------
    int addRef();
    // Drops a reference; deletes the tag when that leaves the count below 1. Returns the
    // count left. The caller must not touch the tag afterwards.
    int release();
    int getRefCount() const { return refCount_.load(); }
    // Number of tags alive in the process.
    static int getLiveTagCount();

    // --- frames ----------------------------------------------------------------------------
    // File times to 0, every frame deleted, modified cleared. Path, sizes, version stay.
    void clear();
    // Data (raw) or decoded text of the n-th frame of the id (n < 0: the first); null when
    // none. Valid until the frame changes.
    const std::string* findFrame(const std::string& id, bool raw, int n) const;
    const std::string* findFrameValue(const std::string& id) const;
    std::string getFrameText(const std::string& id) const;
    // Sets, adds or (empty text) removes the n-th frame of the id. encoding tells how the
    // given bytes are encoded (0 Windows-1252, 3 UTF-8; others name a new frame's encoding).
    void setFrameText(const std::string& id, const std::string& text, uint8_t encoding, int n);
    int getFrameCount() const { return static_cast<int>(frames_.size()); }
    CID3Frame* getFrameAt(int index) const;
    void removeFrameAt(int index);
    void addFrame(CID3Frame* frame);  // takes ownership; does not touch modified
    // Average bitrate in kbit/s from TLEN and the file size; 0 when unknown.
    float getBitrate();

    // --- reading and writing files by kind --------------------------------------------------
    // Clears the tag and fills it from the file by its kind, then the file's times and size.
    // False only for an audio-CD track whose disc gives no names (no CD-Text, no cached
    // CDDB reply); it still gets the file-name fill and the file facts. The tag reads as
    // unmodified after.
    bool readFromFile(const std::string& path);
    void reloadIfIncomplete();
    // True only when the new file is in place. False for kinds without a writer.
    bool writeToFile(const std::string& path);
    // Why the last writeToFile left the file as it was, when the writer could tell (it
    // also went to the log); empty otherwise. For the text the user is shown.
    const std::string& getWriteRefusal() const { return writeRefusal_; }
    static TagFileKind getFileKind(const std::string& path);
    static bool isReadHandled(TagFileKind kind);
    static bool isWriteHandled(TagFileKind kind);

    // --- ID3v2 and ID3v1 in MP3 files ---------------------------------------------------------
    bool readId3v2(const std::string& path);
    // The same from the file's first bytes (header and as much of the tag as there is).
    bool readId3v2Bytes(const std::string& bytes);
    // The frames of an ID3v2 tag body (after tag-level unsynchronisation was undone);
    // version must be set. True when a non-empty TIT2 and TPE1 were seen.
    bool parseId3v2Frames(const std::string& body, uint32_t tagSize);
    bool readId3v1(const std::string& path);
    // Empty when an ID3v2 tag at the start of these bytes (the file's first bytes) reads
    // whole, so a new tag written in its place loses nothing; otherwise the reason, for
    // the log. Bytes without a tag are fine.
    static std::string whyId3v2NotUnderstood(const std::string& fileStart);
    bool writeMp3Tag(const std::string& path);
    // The tag as the bytes an MP3 file would start with (header, frames, no padding), for
    // the version the writer would choose. Converts frames as the writer does.
    std::string renderId3v2();

    // --- the other container formats --------------------------------------------------------
    bool readFlac(const std::string& path);
    bool writeFlac(const std::string& path);
    bool readOgg(const std::string& path);
    bool writeOgg(const std::string& path);
    bool readWav(const std::string& path);
    bool writeWav(const std::string& path);
    bool readMp4(const std::string& path);
    bool writeMp4(const std::string& path);
    bool readWma(const std::string& path);
    // Always false (the caller does not use it); the frames of an "ID3 " chunk are read.
    bool readAiffTags(const std::string& path);
    bool readApeTags(const std::string& path);
    bool readKaraokeZip(const std::string& path);

    // --- timing events and other programs' markers --------------------------------------------
    void addEvent(uint32_t timeMs, uint8_t type);
    void removeEvent(uint32_t timeMs, uint8_t type);
    double getEventTime(uint8_t type, int n);
    std::string findPrivChunk(const std::string& chunkId) const;
    std::string findGeobData(const std::string& description) const;
    void setPrivData(const std::string& chunkTree);

    // --- single values ---------------------------------------------------------------------
    double getBpm() const;
    void setBpm(double bpm);
    int getYear() const;
    std::string getYearText(bool asStored) const;
    int getRating() const;
    int getRatingStars() const;
    // Clamped to 0..255; wide so that scaled ratings from other formats cannot overflow.
    void setRating(int64_t rating);
    std::string getComment() const;
    void setComment(const std::string& text);
    std::string getUserText(const std::string& description) const;
    void setUserText(const std::string& description, const std::string& value);
    void setReplayGain(float peak, float trackGain, float albumGain);
    void getReplayGain(float& trackGain, float& albumGain, float& peak) const;

    // --- cover art ----------------------------------------------------------------------------
    // A picture no larger than the box, owned by the tag (the caller must not delete it);
    // null when the tag and the folder have none. Never fetches: a link frame counts only
    // when its body was handed over with setCoverDownload.
    CoverPicture* getCoverPicture(int maxWidth, int maxHeight);
    // Sets the first APIC frame to a link (the music store's album art).
    void setPictureUrl(const std::string& description, const std::string& url, uint8_t pictureType);
    // The URLs of the link APIC frames, in frame order.
    std::vector<std::string> getCoverLinks() const;
    // The fetched body of a link (see fetchCoverLink).
    void setCoverDownload(const std::string& url, const std::string& body);
    // Frees the covers made so far; the next ask makes them again. A tag lives for the
    // whole run, so a track that left the decks would otherwise keep its decoded cover
    // until the program ends. A caller that keeps a cover across frames compares
    // getCoverGeneration() with the one it saw before it uses the picture again.
    void dropCoverPictures();
    int getCoverGeneration() const { return coverGeneration_.load(); }
    // Decoded covers held by the tags of the process.
    static int getHeldCoverCount();

    // --- tag cache text ------------------------------------------------------------------------
    std::string toCacheText() const;
    void fromCacheText(const std::string& text);

    // --- cue sheets and file names --------------------------------------------------------------
    bool readCueSheet(const std::string& path);
    bool fillFromFileName(const std::string& path);
    // --- audio-CD tracks ("cdda:" paths) --------------------------------------------------------
    // TIT2, TPE1, TCON, TRCK and TALB of the track at `path` from the disc's CD-Text (the
    // cached copy first); false when the disc has none.
    bool readCdText();
    // The track's names from the CDDB reply cached for the disc; false without a title.
    bool readCddbCache();

    // --- fields ---------------------------------------------------------------------------------
    uint8_t headerFlags = 0;
    uint32_t tagSize = 0;
    int version = 3;
    float bitrate = 0;
    bool bitrateKnown = false;
    std::string path;
    int64_t modificationTime = 0;
    int64_t creationTime = 0;
    uint64_t fileSize = 0;  // files over 4 GiB are common (long mixes, video)
    // Atomic: a play is logged on whatever thread plays, while lists read them.
    std::atomic<int64_t> lastPlayed{0};
    std::atomic<int> playCount{0};
    bool modified = false;
    bool incomplete = false;

private:
    int chooseCommentFrame(int* index, bool orDescribed) const;
    // Logs why the file at path is not written, keeps it for getWriteRefusal; false.
    bool refuseWrite(const std::string& path, const std::string& why);

    std::atomic<int> refCount_{1};
    std::string id3v2Problem_;  // why the last ID3v2 read refused the tag; empty when read
    std::string writeRefusal_;
    std::vector<CID3Frame*> frames_;
    std::vector<std::unique_ptr<CoverPicture>> pictures_;
    std::atomic<int> coverGeneration_{0};
    std::string downloadUrl_;     // the link whose body is in downloadBuffer_
    std::string downloadBuffer_;  // the last cover picture fetched over HTTP
};

// The genre names: line k of the genre file is ID3v1 genre number k.
extern std::vector<std::string> genreNames;
void loadGenreNames(const std::string& path);

// The description of a COMM frame (between its language and its text), decoded to UTF-8;
// empty for a frame without one. Described frames are other programs' data (iTunes keeps
// its figures in "iTunNORM", "iTunPGAP", "iTunSMPB"); the comment has none.
std::string commentDescription(const CID3Frame& frame);

// ID3v2.2 frame id (3 characters) to its ID3v2.3 id.
std::string mapId3v22FrameId(const std::string& id);
