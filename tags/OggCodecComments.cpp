#include "tags/OggCodecComments.h"

#include <ogg/ogg.h>

#include <cstring>

#include "common/ByteOrder.h"

namespace {

constexpr size_t kReadChunk = 1 << 16;
const std::string kOpusHead = "OpusHead";
const std::string kOpusTags = "OpusTags";
// The identification packet of FLAC in Ogg: 0x7F "FLAC", version, header count, "fLaC",
// then the STREAMINFO block (a 4-byte block header and 34 bytes).
const std::string kFlacMagic =
    "\x7F"
    "FLAC";
constexpr size_t kFlacFirstPacketSize = 13 + 4 + 34;
constexpr size_t kStreamInfoHeaderAt = 13;
constexpr int kFlacCommentBlock = 4;
constexpr uint32_t kMaxFlacBlock = (1u << 24) - 1;

// The pages of a file read in order; bytes that are no page make the reader stop.
class PageReader {
public:
    PageReader(FILE* in) : in_(in) { ogg_sync_init(&sync_); }
    ~PageReader() { ogg_sync_clear(&sync_); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // 1: a page; 0: the end of the file; -1: bytes that are no page (or a read error).
    int next(ogg_page& page) {
        for (;;) {
            const int r = ogg_sync_pageout(&sync_, &page);
            if (r == 1) {
                consumed_ += uint64_t(page.header_len) + uint64_t(page.body_len);
                return 1;
            }
            if (r < 0) return -1;
            char* buffer = ogg_sync_buffer(&sync_, kReadChunk);
            if (!buffer) return -1;
            const size_t got = fread(buffer, 1, kReadChunk, in_);
            if (got == 0) return ferror(in_) ? -1 : 0;
            ogg_sync_wrote(&sync_, static_cast<long>(got));
        }
    }
    uint64_t consumed() const { return consumed_; }

private:
    FILE* in_;
    ogg_sync_state sync_{};
    uint64_t consumed_ = 0;
};

struct StreamState {
    ogg_stream_state state{};
    explicit StreamState(int serial) { ogg_stream_init(&state, serial); }
    ~StreamState() { ogg_stream_clear(&state); }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
};

// True when the page's last packet ends on it (no packet runs on to the next page).
bool endsWithWholePacket(const ogg_page& page) {
    const int segments = page.header[26];
    return segments > 0 && page.header[27 + segments - 1] < 255;
}

std::string le32Text(uint32_t v) {
    std::string s(4, '\0');
    writeLe32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

// Vendor, count and entries, each length little-endian, as both codecs store them.
std::string commentBody(const VorbisCommentList& list) {
    std::string body = le32Text(uint32_t(list.vendor.size())) + list.vendor +
                       le32Text(uint32_t(list.entries.size()));
    for (const std::string& e : list.entries) body += le32Text(uint32_t(e.size())) + e;
    return body;
}

// Parses a comment body from at; end is where it stopped. False when a length runs past
// the end of the bytes.
bool parseCommentBody(const std::string& bytes, size_t at, VorbisCommentList& list, size_t& end) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t size = bytes.size();
    auto lengthAt = [&](uint64_t& length) {
        if (size - at < 4) return false;
        length = readLe32(p + at);
        at += 4;
        return length <= size - at;
    };
    if (at > size) return false;
    uint64_t length = 0;
    if (!lengthAt(length)) return false;
    list.vendor = bytes.substr(at, length);
    at += length;
    uint64_t count = 0;
    if (size - at < 4) return false;
    count = readLe32(p + at);
    at += 4;
    for (uint64_t i = 0; i < count; ++i) {
        if (!lengthAt(length)) return false;
        list.entries.push_back(bytes.substr(at, length));
        at += length;
    }
    end = at;
    return true;
}

}  // namespace

OggCodecComments::Codec OggCodecComments::codecOfFirstPacket(const std::string& packet) {
    if (packet.compare(0, kOpusHead.size(), kOpusHead) == 0) return Codec::kOpus;
    if (packet.size() >= kFlacFirstPacketSize && packet.compare(0, 5, kFlacMagic) == 0 &&
        packet.compare(9, 4, "fLaC") == 0)
        return Codec::kFlac;
    return Codec::kUnknown;
}

bool OggCodecComments::fail(const std::string& why) {
    why_ = why;
    return false;
}

bool OggCodecComments::open(FILE* in, uint64_t fileSize) {
    *this = OggCodecComments();
    fileSize_ = fileSize;
    if (fseeko(in, 0, SEEK_SET) != 0) return fail("it could not be read");
    PageReader pages(in);
    ogg_page page;
    if (pages.next(page) != 1 || !ogg_page_bos(&page))
        return fail("it does not begin with an Ogg page");
    serial_ = ogg_page_serialno(&page);
    StreamState stream(serial_);
    ogg_stream_pagein(&stream.state, &page);
    headerPages_ = 1;
    bool lastPageWhole = endsWithWholePacket(page);
    size_t wanted = 2;  // Opus: OpusHead and OpusTags; FLAC: until the last block
    for (;;) {
        ogg_packet packet;
        const int r = ogg_stream_packetout(&stream.state, &packet);
        if (r < 0) return fail("its header pages lack a piece of a packet");
        if (r == 0) {
            if (headers_.size() >= wanted) break;
            if (pages.next(page) != 1) return fail("it ends inside its header packets");
            if (ogg_page_serialno(&page) != serial_)
                return fail("it holds more than one stream (only single streams are written)");
            ogg_stream_pagein(&stream.state, &page);
            ++headerPages_;
            lastPageWhole = endsWithWholePacket(page);
            continue;
        }
        if (headers_.size() >= wanted) {
            lastPageWhole = false;  // an audio packet ends on the last header page
            break;
        }
        headers_.emplace_back(reinterpret_cast<const char*>(packet.packet),
                              static_cast<size_t>(packet.bytes));
        const std::string& h = headers_.back();
        if (headers_.size() == 1) {
            codec_ = codecOfFirstPacket(h);
            if (codec_ == Codec::kUnknown) return fail("its stream is neither Opus nor FLAC");
            if (codec_ == Codec::kFlac)
                wanted = (uint8_t(h[kStreamInfoHeaderAt]) & 0x80) ? 1 : SIZE_MAX;
            continue;
        }
        if (codec_ == Codec::kFlac) {
            // Every header packet is one metadata block; the last is flagged.
            const auto* b = reinterpret_cast<const uint8_t*>(h.data());
            if (h.size() < 4 || (b[0] & 0x7F) == 0x7F ||
                ((uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]) != h.size() - 4)
                return fail("its FLAC header packets are no metadata blocks");
            if (b[0] & 0x80) wanted = headers_.size();
        }
    }
    size_t end = 0;
    if (codec_ == Codec::kOpus) {
        const std::string& tags = headers_[1];
        commentIndex_ = 1;
        if (tags.compare(0, kOpusTags.size(), kOpusTags) != 0 ||
            !parseCommentBody(tags, kOpusTags.size(), comments_, end))
            return fail("its OpusTags packet is damaged");
        // Binary data after the comments (a tagger's padding or its own data) stays.
        commentTail_ = tags.substr(end);
    } else {
        for (size_t i = 1; i < headers_.size() && commentIndex_ == 0; ++i) {
            if ((uint8_t(headers_[i][0]) & 0x7F) != kFlacCommentBlock) continue;
            commentIndex_ = i;
            if (!parseCommentBody(headers_[i], 4, comments_, end) || end != headers_[i].size())
                return fail("its VORBIS_COMMENT block is damaged");
        }
    }
    // The comments are read either way; only the rewrite needs the audio on its own pages.
    if (!lastPageWhole) return fail("its audio begins on the page its comments end on");
    return true;
}

std::vector<std::string> OggCodecComments::newHeaderPackets() const {
    std::vector<std::string> packets = headers_;
    if (codec_ == Codec::kOpus) {
        packets[1] = kOpusTags + commentBody(comments_) + commentTail_;
        return packets;
    }
    const std::string body = commentBody(comments_);
    const std::string block = std::string(1, char(kFlacCommentBlock)) + char(body.size() >> 16) +
                              char(body.size() >> 8) + char(body.size()) + body;
    // A new block goes right after the stream information, where readers look first.
    if (commentIndex_ != 0) {
        packets[commentIndex_] = block;
    } else {
        packets.insert(packets.begin() + 1, block);
    }
    // Only the last block carries the last-block flag.
    const size_t last = packets.size() - 1;
    char& info = packets[0][kStreamInfoHeaderAt];
    info = char(last == 0 ? (info | 0x80) : (info & 0x7F));
    for (size_t i = 1; i < packets.size(); ++i)
        packets[i][0] = char(i == last ? (packets[i][0] | 0x80) : (packets[i][0] & 0x7F));
    // The header count, when the file gives one, counts the packets after the first.
    const auto* count = reinterpret_cast<const uint8_t*>(packets[0].data()) + 7;
    if (readBe16(count) != 0) {
        packets[0][7] = char(last >> 8);
        packets[0][8] = char(last);
    }
    return packets;
}

bool OggCodecComments::write(FILE* in, const WriteFunction& output) {
    if (headers_.empty()) return fail(why_.empty() ? "its headers were not read" : why_);
    if (codec_ == Codec::kFlac && commentBody(comments_).size() > kMaxFlacBlock)
        return fail("its comments would pass the 16 MB a FLAC metadata block holds");
    const std::vector<std::string> packets = newHeaderPackets();

    // The header packets on pages of their own: the first alone, the rest after it.
    int newPages = 0;
    {
        StreamState out(serial_);
        for (size_t i = 0; i < packets.size(); ++i) {
            ogg_packet p{};
            p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i].data()));
            p.bytes = static_cast<long>(packets[i].size());
            p.b_o_s = i == 0;
            p.granulepos = 0;
            p.packetno = static_cast<ogg_int64_t>(i);
            ogg_stream_packetin(&out.state, &p);
            if (i != 0 && i + 1 != packets.size()) continue;
            ogg_page page;
            while (ogg_stream_flush(&out.state, &page)) {
                ++newPages;
                if (!output(reinterpret_cast<const char*>(page.header), size_t(page.header_len)) ||
                    !output(reinterpret_cast<const char*>(page.body), size_t(page.body_len)))
                    return fail("the new file could not be written");
            }
        }
    }

    if (fseeko(in, 0, SEEK_SET) != 0) return fail("it could not be read again");
    PageReader pages(in);
    ogg_page page;
    for (int skipped = 0; skipped < headerPages_; ++skipped) {
        if (pages.next(page) != 1 || ogg_page_serialno(&page) != serial_)
            return fail("it changed while its tag was written");
    }
    // The stream's later pages follow the new header pages in number; a chained stream
    // after it keeps its own.
    const long shift = newPages - headerPages_;
    bool inStream = true;
    int r;
    while ((r = pages.next(page)) == 1) {
        std::string head(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
        if (inStream && ogg_page_serialno(&page) == serial_) {
            if (shift != 0) {
                writeLe32(reinterpret_cast<uint8_t*>(head.data()) + 18,
                          static_cast<uint32_t>(ogg_page_pageno(&page) + shift));
                ogg_page renumbered = page;
                renumbered.header = reinterpret_cast<unsigned char*>(head.data());
                ogg_page_checksum_set(&renumbered);
            }
            if (ogg_page_eos(&page)) inStream = false;
        } else {
            inStream = false;
        }
        if (!output(head.data(), head.size()) ||
            !output(reinterpret_cast<const char*>(page.body), size_t(page.body_len)))
            return fail("the new file could not be written");
    }
    if (r < 0 || pages.consumed() != fileSize_)
        return fail("it holds bytes outside its Ogg pages, which a rewrite would drop");
    return true;
}
