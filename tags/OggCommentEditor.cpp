/*
 * Replaces the comments of the first Vorbis stream in an Ogg input and carries the other pages
 * through. open() reads pages until it holds the three Vorbis headers and an editable comment
 * list; write() then sends new header pages, repacks the audio packets and copies what follows.
 * Pages of multiplexed streams wait in a queue of side links, one link for each gap between pages
 * of the edited stream. Both calls share one libogg sync state, so write() continues where open()
 * stopped reading, and one open() serves one write().
 */
#include "tags/OggCommentEditor.h"

#include <cstring>

namespace {

constexpr size_t kChunkSize = 4096;
// Pages are looked for in this many chunks before the input is called no Ogg stream.
constexpr int kMaxChunksBeforeFirstPage = 11;

// Copies the page, since an ogg_page only points into libogg's buffers, which the next read may
// move or overwrite.
std::string pageBytes(const ogg_page* page) {
    std::string bytes(reinterpret_cast<const char*>(page->header),
                      static_cast<size_t>(page->header_len));
    bytes.append(reinterpret_cast<const char*>(page->body), static_cast<size_t>(page->body_len));
    return bytes;
}

bool writePage(const OggCommentEditor::WriteFunction& out, const ogg_page* page) {
    return out(reinterpret_cast<const char*>(page->header),
               static_cast<size_t>(page->header_len)) &&
           out(reinterpret_cast<const char*>(page->body), static_cast<size_t>(page->body_len));
}

}  // namespace

OggCommentEditor::OggCommentEditor() = default;

OggCommentEditor::~OggCommentEditor() {
    clear();
}

// The flags tell which structures were initialised, so clearing after a half-finished open(), or
// twice, is harmless. lastError_ is left alone and outlives the state.
void OggCommentEditor::clear() {
    if (syncOpen_) ogg_sync_clear(&sync_);
    if (streamOpen_) ogg_stream_clear(&stream_);
    if (vorbisOpen_) {
        vorbis_comment_clear(&vorbisComments_);
        vorbis_info_clear(&info_);
    }
    syncOpen_ = streamOpen_ = vorbisOpen_ = false;
    comments_ = {};
    serials_.clear();
    identificationHeader_.clear();
    setupHeader_.clear();
    previousBlockSize_ = 0;
    extraPage_ = false;
    extraPageBytes_.clear();
    endOfInput_ = false;
    sideBuffer_.clear();
    read_ = nullptr;
}

// Null keeps the message a callee has already set. The state is torn down, so write() returns -1
// until another open() succeeds.
int OggCommentEditor::fail(const char* error) {
    if (error) lastError_ = error;
    clear();
    return -1;
}

// Callers take 0 as the end of the input. Asking for a buffer may move the bytes sync_ holds, so a
// page taken earlier must be used or copied first.
size_t OggCommentEditor::readChunk() {
    char* buffer = ogg_sync_buffer(&sync_, kChunkSize);
    if (!buffer) return 0;
    const size_t got = read_(buffer, kChunkSize);
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    return got;
}

bool OggCommentEditor::hasSerial(int serial) const {
    for (int s : serials_) {
        if (s == serial) return true;
    }
    return false;
}

void OggCommentEditor::addSerial(int serial) {
    if (!hasSerial(serial)) serials_.push_back(serial);
}

// Opened at each page of the edited stream even when no other page has arrived: an empty link
// holds the place of an empty gap.
void OggCommentEditor::newSideLink() {
    sideBuffer_.emplace_back();
}

void OggCommentEditor::pushSidePage(const ogg_page* page) {
    if (sideBuffer_.empty()) newSideLink();
    sideBuffer_.back() += pageBytes(page);
}

// Returns 1 after a write, 0 when there was nothing to write and -1 when the output failed, so
// callers test for >= 0. An empty link is removed too, which keeps later links matched to their
// pages.
int OggCommentEditor::writeSideLink(const WriteFunction& output) {
    if (sideBuffer_.empty()) return 0;
    const std::string link = std::move(sideBuffer_.front());
    sideBuffer_.pop_front();
    if (link.empty()) return 0;
    return output(link.data(), link.size()) ? 1 : -1;
}

// Returns 1 for Vorbis, 0 for another codec, -1 for a page that begins no stream or cannot be
// read. The probe uses its own structures, so stream_ and info_ stay untouched until open() picks
// its stream.
int OggCommentEditor::isVorbisStreamPage(ogg_page* page) {
    if (!ogg_page_bos(page)) return -1;
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    ogg_stream_init(&stream, ogg_page_serialno(page));
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    int result = 0;
    ogg_packet packet;
    if (ogg_stream_pagein(&stream, page) < 0) {
        lastError_ = "Error reading first page of Ogg bitstream.";
        result = -1;
    } else if (ogg_stream_packetout(&stream, &packet) != 1) {
        lastError_ = "Error reading initial header packet.";
        result = -1;
    } else {
        result = vorbis_synthesis_headerin(&info, &comment, &packet) >= 0 ? 1 : 0;
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_stream_clear(&stream);
    return result;
}

int OggCommentEditor::open(ReadFunction read) {
    clear();
    lastError_ = nullptr;
    read_ = std::move(read);
    ogg_sync_init(&sync_);
    syncOpen_ = true;

    ogg_page page;
    size_t got = 0;
    // Skipped bytes (-1) cost a chunk as well as missing ones (0). The search ends after 11 reads,
    // at most 11 * 4096 = 45056 bytes; a short last read then counts as truncated input.
    for (int chunks = 0; ogg_sync_pageout(&sync_, &page) != 1; ++chunks) {
        if (chunks >= kMaxChunksBeforeFirstPage) {
            return fail(got < kChunkSize ? "Input truncated or empty."
                                         : "Input is not an Ogg bitstream.");
        }
        got = readChunk();
    }

    newSideLink();
    bool haveVorbis = false;
    bool first = true;
    while (first || ogg_page_bos(&page)) {
        first = false;
        const int kind = isVorbisStreamPage(&page);
        if (kind < 0) return fail(nullptr);
        // Only the first Vorbis stream is edited; a second one is carried along like any other
        // codec.
        if (kind == 0 || haveVorbis) {
            addSerial(ogg_page_serialno(&page));
            pushSidePage(&page);
        } else {
            newSideLink();
            serial_ = ogg_page_serialno(&page);
            addSerial(serial_);
            ogg_stream_init(&stream_, serial_);
            streamOpen_ = true;
            vorbis_info_init(&info_);
            vorbis_comment_init(&vorbisComments_);
            vorbisOpen_ = true;
            ogg_packet packet;
            if (ogg_stream_pagein(&stream_, &page) < 0) {
                return fail("Error reading first page of Ogg bitstream.");
            }
            if (ogg_stream_packetout(&stream_, &packet) != 1) {
                return fail("Error reading initial header packet.");
            }
            if (vorbis_synthesis_headerin(&info_, &vorbisComments_, &packet) < 0) {
                return fail("Ogg bitstream does not contain vorbis data.");
            }
            identificationHeader_.assign(reinterpret_cast<const char*>(packet.packet),
                                         static_cast<size_t>(packet.bytes));
            haveVorbis = true;
        }
        while (ogg_sync_pageout(&sync_, &page) != 1) {
            if (readChunk() == 0) return fail("EOF before recognised stream.");
        }
    }
    if (!haveVorbis) return fail("Ogg bitstream does not contain a supported data-type.");

    // The loop above has already taken this page out of sync_, so fetchHeaderPage() would not see
    // it again; pending makes the header loop use it first.
    bool pending = false;
    if (ogg_page_serialno(&page) == serial_) {
        newSideLink();
        pending = true;
    } else {
        pushSidePage(&page);
    }

    int headers = 0;  // comment and setup header taken so far
    while (headers < 2) {
        while (headers < 2) {
            int result = 1;
            if (pending) {
                pending = false;
            } else {
                result = fetchHeaderPage(&page);
            }
            if (result == -1) return fail(nullptr);
            if (result != 1) break;              // no complete page yet
            ogg_stream_pagein(&stream_, &page);  // other streams' pages are refused here
            while (headers < 2) {
                ogg_packet packet;
                const int r = ogg_stream_packetout(&stream_, &packet);
                if (r == 0) break;
                if (r < 0) return fail("Corrupt secondary header.");
                // A refused comment header leaves an empty list, which the rewrite
                // replaces; the audio is not touched either way.
                vorbis_synthesis_headerin(&info_, &vorbisComments_, &packet);
                // Kept raw because write() sends it back unchanged; the parsed form in info_
                // supplies the block sizes for packetBlockSize().
                if (headers == 1) {
                    setupHeader_.assign(reinterpret_cast<const char*>(packet.packet),
                                        static_cast<size_t>(packet.bytes));
                }
                ++headers;
            }
        }
        if (readChunk() == 0 && headers < 2) return fail("EOF before end of vorbis headers.");
    }

    if (vorbisComments_.vendor) comments_.vendor = vorbisComments_.vendor;
    for (int i = 0; i < vorbisComments_.comments; ++i) {
        const char* entry = vorbisComments_.user_comments[i];
        const int length = vorbisComments_.comment_lengths[i];
        // The stored length is used, so an entry with a zero byte inside is kept whole; a null
        // entry becomes an empty string.
        comments_.entries.emplace_back(entry ? entry : "",
                                       entry && length > 0 ? size_t(length) : 0);
    }
    return 0;
}

// Returns 1 for a whole page of any stream, 0 when more input is needed and -2 when bytes were
// skipped; open() reads on after either of the last two.
int OggCommentEditor::fetchHeaderPage(ogg_page* page) {
    const int result = ogg_sync_pageout(&sync_, page);
    if (result == 0) return 0;
    if (result < 0) return -2;
    if (ogg_page_serialno(page) == serial_) {
        newSideLink();
    } else {
        pushSidePage(page);
    }
    return 1;
}

// Packets already in stream_ come first, so those on the end-of-stream page are still delivered
// after endOfInput_ is set.
int OggCommentEditor::fetchNextPacket(ogg_packet* packet, ogg_page* page) {
    if (ogg_stream_packetout(&stream_, packet) == 1) return 1;
    while (!endOfInput_) {
        int r;
        while ((r = ogg_sync_pageout(&sync_, page)) != 1) {
            if (r == 0 && readChunk() == 0) return 0;
        }
        const int serial = ogg_page_serialno(page);
        if (serial == serial_) {
            ogg_stream_pagein(&stream_, page);
            newSideLink();
            if (ogg_page_eos(page)) endOfInput_ = true;
        } else if (hasSerial(serial)) {
            pushSidePage(page);
        } else {
            // The start of a following chained stream: kept for the writer.
            endOfInput_ = true;
            // The page has already left sync_, so without this copy the writer's last loop would
            // miss it.
            extraPage_ = true;
            extraPageBytes_ = pageBytes(page);
            return 0;
        }
        if (ogg_stream_packetout(&stream_, packet) == 1) return 1;
    }
    return 0;
}

// Vorbis blocks overlap: a packet completes a quarter of the previous block size plus a quarter of
// its own. Sizes 256 then 2048 give (256 + 2048) / 4 = 576 samples; the first packet gives 0,
// having nothing to overlap.
int OggCommentEditor::packetBlockSize(ogg_packet* packet) {
    long current = vorbis_packet_blocksize(&info_, packet);
    if (current < 0) current = 0;  // not an audio packet: adds nothing to the granule
    const long result = previousBlockSize_ ? (previousBlockSize_ + current) / 4 : 0;
    previousBlockSize_ = current;
    return static_cast<int>(result);
}

// The packer writes low bits first, so the 32-bit lengths come out little-endian. An empty vendor
// and no entries make 1 + 6 + 4 + 4 bytes, and the framing bit takes a 16th.
std::string OggCommentEditor::buildCommentHeader(const VorbisCommentList& list) {
    oggpack_buffer pack;
    oggpack_writeinit(&pack);
    auto bytes = [&pack](const std::string& s) {
        for (unsigned char c : s) oggpack_write(&pack, c, 8);
    };
    oggpack_write(&pack, 3, 8);
    bytes("vorbis");
    oggpack_write(&pack, static_cast<unsigned long>(list.vendor.size()), 32);
    bytes(list.vendor);
    oggpack_write(&pack, static_cast<unsigned long>(list.entries.size()), 32);
    for (const std::string& entry : list.entries) {
        oggpack_write(&pack, static_cast<unsigned long>(entry.size()), 32);
        bytes(entry);
    }
    oggpack_write(&pack, 1, 1);  // framing bit
    std::string packet(reinterpret_cast<const char*>(oggpack_get_buffer(&pack)),
                       static_cast<size_t>(oggpack_bytes(&pack)));
    oggpack_writeclear(&pack);
    return packet;
}

int OggCommentEditor::write(const WriteFunction& output) {
    if (!syncOpen_ || !streamOpen_) return -1;
    endOfInput_ = false;
    extraPage_ = false;
    bool ok = true;
    ogg_stream_state out;
    ogg_stream_init(&out, serial_);
    std::string commentHeader = buildCommentHeader(comments_);

    // ogg_stream_packetin() copies the bytes, so one ogg_packet serves all three headers. Their
    // order is fixed, and the zeroed struct gives them granule position 0.
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(identificationHeader_.data());
    packet.bytes = static_cast<long>(identificationHeader_.size());
    packet.b_o_s = 1;
    ogg_stream_packetin(&out, &packet);
    packet = {};
    packet.packet = reinterpret_cast<unsigned char*>(commentHeader.data());
    packet.bytes = static_cast<long>(commentHeader.size());
    packet.packetno = 1;
    ogg_stream_packetin(&out, &packet);
    packet = {};
    packet.packet = reinterpret_cast<unsigned char*>(setupHeader_.data());
    packet.bytes = static_cast<long>(setupHeader_.size());
    packet.packetno = 2;
    ogg_stream_packetin(&out, &packet);

    // One side link goes out before each page, the order in which open() and fetchNextPacket()
    // queued them.
    auto flushAll = [&]() {
        ogg_page page;
        while (ok && ogg_stream_flush(&out, &page)) {
            ok = writeSideLink(output) >= 0 && writePage(output, &page);
        }
    };
    auto writeAllSideLinks = [&]() {
        while (ok && !sideBuffer_.empty()) ok = writeSideLink(output) >= 0;
    };

    // Ends the header pages here, so that the audio starts on a fresh page as Vorbis in Ogg
    // requires.
    flushAll();
    // The new headers may fill fewer pages than the old. Headers read from 4 pages left 5 links;
    // if 2 new pages took 2 of them, the other 3 go out here, ahead of the audio.
    writeAllSideLinks();
    newSideLink();

    int64_t granule = 0;
    bool needFlush = false, needOut = false;
    ogg_page inPage;
    while (ok && fetchNextPacket(&packet, &inPage)) {
        // libogg gives a position only to the last packet completed on a page and -1 to the
        // others. The new pages may break elsewhere, so this running sum fills in the missing
        // ones.
        granule += packetBlockSize(&packet);
        ogg_page page;
        // Acts on the request left by the previous packet, before this one is added. A flush
        // forces the page out; pageout gives one only when enough data is waiting.
        if ((needFlush && ogg_stream_flush(&out, &page)) ||
            (!needFlush && needOut && ogg_stream_pageout(&out, &page))) {
            ok = writeSideLink(output) >= 0 && writePage(output, &page);
        }
        needFlush = needOut = false;
        if (packet.granulepos == -1) {
            packet.granulepos = granule;
            ogg_stream_packetin(&out, &packet);
        } else if (granule > packet.granulepos) {
            // A shortened last block: its page must end right after it.
            granule = packet.granulepos;
            // With a sum of 10240 and a stated 10000, counting goes on from 10000. Were another
            // packet to end on this page, the page would carry that packet's position and the trim
            // would be lost.
            ogg_stream_packetin(&out, &packet);
            needFlush = true;
        } else {
            ogg_stream_packetin(&out, &packet);
            needOut = true;
        }
    }
    // Each pass adds its packet after paging, so the last audio packet is still waiting and its
    // page gets the end flag.
    out.e_o_s = 1;
    flushAll();
    writeAllSideLinks();
    if (ok && extraPage_) ok = output(extraPageBytes_.data(), extraPageBytes_.size());

    // Everything after the stream (a chained stream) is copied page by page.
    endOfInput_ = false;
    while (ok) {
        ogg_page page;
        int r;
        while (ok && (r = ogg_sync_pageout(&sync_, &page)) != 0) {
            if (r < 0) {
                // The skipped bytes are not copied. This is a notice only: write() can still
                // return 0 with it set.
                lastError_ = "Corrupt or missing data, continuing...";
            } else {
                ok = writePage(output, &page);
            }
        }
        if (ok && readChunk() == 0) {
            // Reached when the input ran out with the writes done; leaving the loop otherwise
            // keeps this false and write() returns -1.
            endOfInput_ = true;
            break;
        }
    }
    ogg_stream_clear(&out);
    if (!ok || !endOfInput_) {
        lastError_ = "Error writing stream to output. Output stream may be corrupted or truncated.";
        return -1;
    }
    return 0;
}
