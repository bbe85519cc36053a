#pragma once
// Rewrites the comment header of the first Vorbis stream of an Ogg file without decoding
// any audio: the three header packets are re-paged with the new comment header, the
// audio packets of the Vorbis stream are re-paged with their granule positions, pages of
// other logical streams multiplexed with it keep their place between the rewritten pages,
// and whatever follows the stream (a chained stream) is copied byte for byte.
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tags/VorbisComments.h"

class OggCommentEditor {
public:
    // Reads up to count bytes into buffer; returns the count read (0 at the end).
    using ReadFunction = std::function<size_t(char* buffer, size_t count)>;
    // Writes all bytes; false when it could not.
    using WriteFunction = std::function<bool(const char* bytes, size_t count)>;

    OggCommentEditor();
    ~OggCommentEditor();
    OggCommentEditor(const OggCommentEditor&) = delete;
    OggCommentEditor& operator=(const OggCommentEditor&) = delete;

    // Reads up to and including the third Vorbis header. 0 on success, -1 on failure
    // (lastError() tells why; the editor is cleared).
    int open(ReadFunction read);
    // Writes the whole stream with a comment header made from comments(). 0 or -1.
    int write(const WriteFunction& output);
    // The comment list of the header read; edit it before write().
    VorbisCommentList& comments() { return comments_; }
    const char* lastError() const { return lastError_; }
    void clear();

    // The comment header packet of a Vorbis stream for this vendor and list.
    static std::string buildCommentHeader(const VorbisCommentList& list);

private:
    int isVorbisStreamPage(ogg_page* page);
    int fetchHeaderPage(ogg_page* page);
    int fetchNextPacket(ogg_packet* packet, ogg_page* page);
    int packetBlockSize(ogg_packet* packet);
    bool hasSerial(int serial) const;
    void addSerial(int serial);
    void newSideLink();
    void pushSidePage(const ogg_page* page);
    int writeSideLink(const WriteFunction& output);
    size_t readChunk();
    int fail(const char* error);

    ReadFunction read_;
    ogg_sync_state sync_{};
    bool syncOpen_ = false;
    ogg_stream_state stream_{};
    bool streamOpen_ = false;
    vorbis_info info_{};
    vorbis_comment vorbisComments_{};
    bool vorbisOpen_ = false;
    VorbisCommentList comments_;
    int serial_ = 0;
    std::vector<int> serials_;
    std::string identificationHeader_;
    std::string setupHeader_;
    const char* lastError_ = nullptr;
    long previousBlockSize_ = 0;
    bool extraPage_ = false;
    std::string extraPageBytes_;
    bool endOfInput_ = false;
    // Whole pages of the other logical streams, grouped by the Vorbis page they came
    // after; one group is written before each rewritten Vorbis page.
    std::deque<std::string> sideBuffer_;
};
