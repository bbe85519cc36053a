/*
 * Encodes stereo frames to Ogg Vorbis. Scaled floats collect in a staging array, full stages go to
 * libvorbis, its blocks become packets, packets become Ogg pages, and writePage puts finished
 * pages into the file. State exists from a successful encoder setup until close, so a null state_
 * means there is no encoder to feed. A failed page write sets failed_, after which frames are
 * refused and close only releases what is held.
 */
#include "audio_io/recorder/OggWriter.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

namespace {
constexpr int kStageFrames = 1024;
constexpr int kSerialNumber = 999;
}  // namespace

// Must stay at one address once set up: libvorbis keeps pointers from dsp to info and from block
// to dsp. Moving the unique_ptr is fine, copying the struct is not.
struct OggWriter::State {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    float staged[2 * kStageFrames];
    int stagedFrames = 0;
    bool endOfStream = false;
};

OggWriter::OggWriter(int sampleRate, float quality) : sampleRate_(sampleRate), quality_(quality) {}

OggWriter::~OggWriter() {
    close();
}

bool OggWriter::writePage(const void* header, long headerBytes, const void* body, long bodyBytes) {
    if (!file_.write(header, static_cast<size_t>(headerBytes)) ||
        !file_.write(body, static_cast<size_t>(bodyBytes))) {
        failed_ = true;
        return fail(file_.errorText());
    }
    return true;
}

bool OggWriter::open(const std::string& path) {
    if (!file_.create(path)) return fail(file_.errorText() + " (" + path + ")");
    auto s = std::make_unique<State>();
    vorbis_info_init(&s->info);
    if (vorbis_encode_init_vbr(&s->info, 2, sampleRate_, quality_) != 0) {
        vorbis_info_clear(&s->info);
        // The empty file stays, as the user asked for it by name; the reason is logged.
        file_.close();
        return fail("the Vorbis encoder refused rate " + std::to_string(sampleRate_) +
                    " at quality " + std::to_string(quality_));
    }
    vorbis_comment_init(&s->comment);
    vorbis_comment_add_tag(&s->comment, "ENCODER", "Corvane");
    vorbis_analysis_init(&s->dsp, &s->info);
    vorbis_block_init(&s->dsp, &s->block);
    ogg_stream_init(&s->stream, kSerialNumber);
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&s->dsp, &s->comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&s->stream, &header);
    ogg_stream_packetin(&s->stream, &commentHeader);
    ogg_stream_packetin(&s->stream, &codeHeader);
    // Handed over before the first page is written, so that close can release the libvorbis and
    // libogg structures if that write fails.
    state_ = std::move(s);
    ogg_page page;
    // Flushing, unlike ogg_stream_pageout, emits pages that are not yet full: Vorbis requires the
    // audio to begin on a fresh page after the three headers.
    while (ogg_stream_flush(&state_->stream, &page) != 0) {
        if (!writePage(page.header, page.header_len, page.body, page.body_len)) return false;
    }
    return true;
}

// Drains what libvorbis has ready; input too short for a block stays inside it until later frames
// or the end of input.
bool OggWriter::encodeBlocks() {
    State& s = *state_;
    while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
        vorbis_analysis(&s.block, nullptr);
        vorbis_bitrate_addblock(&s.block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&s.dsp, &packet) != 0) {
            ogg_stream_packetin(&s.stream, &packet);
            ogg_page page;
            while (!s.endOfStream && ogg_stream_pageout(&s.stream, &page) != 0) {
                if (!writePage(page.header, page.header_len, page.body, page.body_len)) {
                    return false;
                }
                if (ogg_page_eos(&page)) s.endOfStream = true;
            }
        }
    }
    return true;
}

bool OggWriter::submitStaged() {
    State& s = *state_;
    // An empty stage must stop here, as vorbis_analysis_wrote takes a count of 0 for the end of
    // input.
    if (s.stagedFrames == 0) return true;
    float** buffer = vorbis_analysis_buffer(&s.dsp, s.stagedFrames);
    for (int i = 0; i < s.stagedFrames; ++i) {
        buffer[0][i] = s.staged[2 * i];
        buffer[1][i] = s.staged[2 * i + 1];
    }
    vorbis_analysis_wrote(&s.dsp, s.stagedFrames);
    s.stagedFrames = 0;
    return encodeBlocks();
}

bool OggWriter::writeFloatFrame(float left, float right) {
    if (!state_ || failed_) return false;
    State& s = *state_;
    // libvorbis expects full scale at 1.0: 16384 becomes 0.5 and -32768 becomes -1.0.
    s.staged[2 * s.stagedFrames] = left / 32768.0f;
    s.staged[2 * s.stagedFrames + 1] = right / 32768.0f;
    if (++s.stagedFrames == kStageFrames) return submitStaged();
    return true;
}

bool OggWriter::close() {
    if (!state_) return file_.close() && !failed_;
    bool ok = !failed_;
    if (ok) {
        ok = submitStaged();
        vorbis_analysis_wrote(&state_->dsp, 0);  // end of input: the last page gets its mark
        if (ok) ok = encodeBlocks();
    }
    State& s = *state_;
    // Released in reverse order of setup, with info last because dsp refers to it.
    ogg_stream_clear(&s.stream);
    vorbis_block_clear(&s.block);
    vorbis_dsp_clear(&s.dsp);
    vorbis_comment_clear(&s.comment);
    vorbis_info_clear(&s.info);
    state_.reset();
    if (!file_.close() && ok) ok = fail(file_.errorText());
    return ok && !failed_;
}
