#pragma once
// The comments of an Ogg stream whose codec is Opus (the OpusTags packet) or FLAC (the
// VORBIS_COMMENT metadata block among its header packets), read and rewritten without
// touching any audio page.
//
// Both codecs end their header packets on a page of their own, so a rewrite makes new
// header pages and copies every later page byte for byte; only the page sequence numbers
// of the stream (and so their checksums) change when the comments take more or fewer
// pages than before. A file whose headers share a page with audio, that multiplexes other
// streams, or that holds bytes outside its pages is not rewritten; why() tells.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tags/VorbisComments.h"

class OggCodecComments {
public:
    enum class Codec { kUnknown, kOpus, kFlac };
    using WriteFunction = std::function<bool(const char* bytes, size_t count)>;

    // Reads the header packets of the file's first stream. False (why() says why) when
    // they are not Opus or FLAC headers, or cannot be read whole.
    bool open(FILE* in, uint64_t fileSize);
    Codec codec() const { return codec_; }
    // The comment list read; edit it before write().
    VorbisCommentList& comments() { return comments_; }
    // Writes the whole file with the comments of comments() to output. False (why()) when
    // the file cannot be rewritten safely or a read or write failed.
    bool write(FILE* in, const WriteFunction& output);
    const std::string& why() const { return why_; }

    // The codec named by the first packet of a stream; kUnknown for others (Vorbis too).
    static Codec codecOfFirstPacket(const std::string& packet);

private:
    bool fail(const std::string& why);
    std::vector<std::string> newHeaderPackets() const;

    Codec codec_ = Codec::kUnknown;
    uint64_t fileSize_ = 0;
    int serial_ = 0;
    VorbisCommentList comments_;
    std::vector<std::string> headers_;  // the header packets, in order
    size_t commentIndex_ = 0;           // the packet that holds the comments; 0 when none
    std::string commentTail_;           // Opus: bytes after the comments, kept as they are
    int headerPages_ = 0;               // pages the header packets fill
    std::string why_;
};
