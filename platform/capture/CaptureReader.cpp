/*
 * Opens a capture device, file or URL through libavformat and turns its first video stream into
 * packed RGB frames. Opening runs from openDevice or openUrl through openInput, which sets a
 * deadline, to openStreams, which finds the streams, starts the decoder and records size, format
 * and duration. Each readSample then reads a packet, decodes it, checks the frame against what was
 * recorded and converts it into one reused buffer. The abort flag and the deadline are atomics
 * that libavformat polls through interruptCallback; the rest of the reader's state is plain and
 * belongs to the reading thread.
 */
#include "platform/capture/CaptureReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace capture {

namespace {

void registerDevices() {
    // The flag is static, so the registration runs once per process however many readers and
    // listings ask for it, from whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// Rows of the packed RGB layouts start on 4-byte boundaries, as the bitmap layouts they
// stand for do.
int rowBytes(Subtype subtype, int width) {
    const int bytes = subtype == Subtype::rgb24 ? width * 3 : width * 4;
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a 24-bit row 5 pixels
    // wide is 15 bytes and becomes 16. A 32-bit row is a multiple of 4 already and stays as it is.
    return (bytes + 3) & ~3;
}

}  // namespace

std::vector<DeviceInfo> V4l2Backend::listDevices() {
    registerDevices();
    std::vector<DeviceInfo> devices;
    const AVInputFormat* format = av_find_input_format(inputFormat());
    if (!format) return devices;
    AVDeviceInfoList* list = nullptr;
    // Without device nodes (or without V4L2 at all) this fails or lists nothing: no devices.
    if (avdevice_list_input_sources(format, nullptr, nullptr, &list) >= 0 && list) {
        for (int i = 0; i < list->nb_devices; ++i) {
            const AVDeviceInfo* d = list->devices[i];
            // An entry without a node could not be opened later, since the node becomes the url.
            if (!d || !d->device_name) continue;
            // Capture cards without a description are still listed, by their node.
            const char* name = d->device_description ? d->device_description : d->device_name;
            devices.push_back({name, d->device_name});
        }
    }
    avdevice_free_list_devices(&list);
    return devices;
}

CaptureReader::CaptureReader() = default;

CaptureReader::~CaptureReader() {
    close();
}

namespace {
// Steady time, so a change of the system clock neither shortens nor stretches an open's deadline.
int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// libavformat calls this while it waits and gives up the operation when it returns nonzero. It can
// run inside an open or a read, so it looks only at the two atomics.
int CaptureReader::interruptCallback(void* self) {
    auto* r = static_cast<CaptureReader*>(self);
    if (r->abort_.load()) return 1;
    const int64_t deadline = r->openDeadlineNs_.load();
    return deadline != 0 && steadyNs() > deadline ? 1 : 0;
}

bool CaptureReader::openInput(const char* formatName, const std::string& url,
                              const char* pixelFormatOption) {
    // The limit covers probing the streams as well as the open itself. 5000 ms times 1000000 is 5
    // thousand million ns, more than 32 bits hold, hence the 64-bit product. Each call starts a
    // new limit, so openDevice can use up two of them, one per attempt.
    openDeadlineNs_.store(steadyNs() + int64_t(kOpenTimeoutMs) * 1000000);
    const bool opened = openStreams(formatName, url, pixelFormatOption);
    // Cleared on success and failure alike: a deadline left standing would cut every blocking read
    // made after it passed.
    openDeadlineNs_.store(0);
    return opened;
}

// Does the work of an open. A step that fails after the input is open goes through close(), so the
// reader is back in its empty state and a second attempt starts from there.
bool CaptureReader::openStreams(const char* formatName, const std::string& url,
                                const char* pixelFormatOption) {
    close();
    registerDevices();
    const AVInputFormat* format = nullptr;
    if (formatName) {
        format = av_find_input_format(formatName);
        if (!format) return false;
    }
    // Allocated here rather than by avformat_open_input, so that the interrupt callback is in
    // place before the open can block.
    input_ = avformat_alloc_context();
    if (!input_) return false;
    input_->interrupt_callback = {&CaptureReader::interruptCallback, this};
    // A device that stops delivering answers "again" instead of blocking the reading
    // thread, which then sees its stop flag; files and URLs are cut by the callback.
    if (format) input_->flags |= AVFMT_FLAG_NONBLOCK;
    AVDictionary* options = nullptr;
    if (pixelFormatOption) av_dict_set(&options, pixelFormatOption, "bgr24", 0);
    const int opened = avformat_open_input(&input_, url.c_str(), format, &options);
    // The open leaves in the dictionary the options it did not use, so it is freed whether or not
    // the open succeeded.
    av_dict_free(&options);
    if (opened < 0) {
        input_ = nullptr;  // freed by the failed open
        return false;
    }
    if (avformat_find_stream_info(input_, nullptr) < 0) {
        close();
        return false;
    }
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVCodecParameters* par = input_->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && stream_ < 0) stream_ = static_cast<int>(i);
        // A rate of 0 doubles as "no audio stream found yet", so the first stream with a rate is
        // kept and later ones are passed over.
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && audioRate_ == 0) {
            audioRate_ = par->sample_rate;
            audioChannels_ = par->ch_layout.nb_channels;
            // Bytes per sample times 8: signed 16-bit samples give 2 and so 16 bits. An unknown
            // sample format gives 0.
            audioBits_ = av_get_bytes_per_sample(static_cast<AVSampleFormat>(par->format)) * 8;
        }
    }
    if (stream_ < 0) {
        close();
        return false;
    }
    AVStream* st = input_->streams[stream_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder_ || avcodec_parameters_to_context(decoder_, st->codecpar) < 0 ||
        avcodec_open2(decoder_, codec, nullptr) < 0) {
        close();
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) {
        close();
        return false;
    }
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    nativeFormat_ = st->codecpar->format;
    AVRational sar =
        st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
    // The container's aspect wins over the codec's. 16:15 gives about 1.067, and an unknown one,
    // such as 0:1, counts as square pixels.
    pixelAspect_ = sar.num > 0 && sar.den > 0 ? static_cast<double>(sar.num) / sar.den : 1;
    // libavformat gives the duration of the whole input in microseconds, so it needs no scaling.
    durationUs_ = input_->duration != AV_NOPTS_VALUE && input_->duration > 0 ? input_->duration : 0;
    // Judged by the format the stream reports, not by whether bgr24 was asked for.
    subtype_ = offersRgb24() ? Subtype::rgb24 : Subtype::rgb32;
    return true;
}

bool CaptureReader::openDevice(const Backend& backend, const DeviceInfo& device) {
    // RGB24 when the device has it among its formats; a device without it is opened in a
    // format of the input's own choice, converted to RGB32. The plain open is the last
    // resort should an input refuse the option.
    const char* option = backend.pixelFormatOption();
    if (!(option && openInput(backend.inputFormat(), device.url, option)) &&
        !openInput(backend.inputFormat(), device.url, nullptr))
        return false;
    // Set after the open, because openStreams starts with close(), which clears both flags.
    bottomUp_ = device.bottomUp;
    invalidReads_ = device.invalidReads;
    return true;
}

bool CaptureReader::openUrl(const std::string& url) {
    return openInput(nullptr, url, nullptr);
}

// Also runs on a reader that is closed or only half opened: the free calls accept null, and the
// fields go back to their initial values. abort_ is left alone, so an interrupt outlasts a reopen
// until resume(). Samples handed out earlier point into buffer_ and must not be used after this.
void CaptureReader::close() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
    if (input_) avformat_close_input(&input_);
    input_ = nullptr;
    buffer_.clear();
    stream_ = -1;
    width_ = height_ = 0;
    nativeFormat_ = -1;
    pixelAspect_ = 1;
    durationUs_ = 0;
    audioRate_ = audioChannels_ = audioBits_ = 0;
    subtype_ = Subtype::none;
    bottomUp_ = invalidReads_ = false;
}

bool CaptureReader::offersRgb24() const {
    // FFmpeg names formats by byte order in memory, so its BGR24 is the blue, green, red layout
    // that Subtype calls rgb24.
    return nativeFormat_ == AV_PIX_FMT_BGR24;
}

void CaptureReader::setSubtype(Subtype subtype) {
    subtype_ = subtype == Subtype::rgb24 && offersRgb24() ? Subtype::rgb24 : Subtype::rgb32;
}

int CaptureReader::defaultStride() const {
    if (!input_ || width_ <= 0) return 0;
    // Must agree with the pitch readSample uses. At 640 pixels in rgb24 it is 1920, or -1920
    // bottom-up.
    const int stride = rowBytes(subtype_, width_);
    return bottomUp_ ? -stride : stride;
}

ReadStatus CaptureReader::readSample(Sample& sample) {
    // Emptied first, so a return without a frame leaves no pointer to an earlier one.
    sample = {};
    if (!input_ || abort_.load()) return ReadStatus::failed;
    for (;;) {
        const int r = av_read_frame(input_, packet_);
        if (r == AVERROR(EAGAIN)) return ReadStatus::noFrame;
        if (r < 0) return ReadStatus::failed;
        if (packet_->stream_index == stream_) break;
        av_packet_unref(packet_);  // only the first video stream is taken as frames
    }
    const int sent = avcodec_send_packet(decoder_, packet_);
    av_packet_unref(packet_);
    // EAGAIN here means that the decoder has output waiting to be taken, which the receive below
    // does, so it is no failure.
    if (sent < 0 && sent != AVERROR(EAGAIN)) return ReadStatus::failed;
    const int got = avcodec_receive_frame(decoder_, frame_);
    // The decoder needs more packets before it can give a frame, and the caller simply reads
    // again.
    if (got == AVERROR(EAGAIN)) return ReadStatus::noFrame;
    if (got < 0) return ReadStatus::failed;

    // A compressed source names its decoded format only with its first frame.
    if (nativeFormat_ == AV_PIX_FMT_NONE) nativeFormat_ = frame_->format;
    // width_ and height_ keep their values, so a source that changed size reports this for each
    // frame until it is opened again or returns to the old size. The sizes have to match, since
    // the scaler and the buffer below are laid out from them.
    if (invalidReads_ || frame_->width != width_ || frame_->height != height_ ||
        frame_->format != nativeFormat_) {
        av_frame_unref(frame_);
        return ReadStatus::invalidMediaType;
    }
    const AVPixelFormat out = subtype_ == Subtype::rgb24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
    // Returns the same context while the formats and sizes stay the same, and replaces it
    // otherwise, for instance after setSubtype. Source and target sizes are equal, so only the
    // pixel layout is converted.
    scaler_ =
        sws_getCachedContext(scaler_, width_, height_, static_cast<AVPixelFormat>(frame_->format),
                             width_, height_, out, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) {
        av_frame_unref(frame_);
        return ReadStatus::failed;
    }
    const int pitch = rowBytes(subtype_, width_);
    buffer_.resize(static_cast<size_t>(pitch) * static_cast<size_t>(height_));
    // Bottom-up frames are written from the last row of the buffer backwards.
    uint8_t* dst[4] = {buffer_.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {pitch, 0, 0, 0};
    if (bottomUp_) {
        // Starting at the last row with a negative stride puts the image's top row at the end of
        // the buffer. For 640 by 480 in 32 bits the pitch is 2560 and the start is 479 * 2560 =
        // 1226240 bytes in.
        dst[0] = buffer_.data() + static_cast<size_t>(height_ - 1) * pitch;
        dstStride[0] = -pitch;
    }
    const int rows = sws_scale(scaler_, frame_->data, frame_->linesize, 0, height_, dst, dstStride);
    av_frame_unref(frame_);
    if (rows <= 0) return ReadStatus::failed;
    // The sample borrows the buffer: the next read overwrites it.
    sample.data = buffer_.data();
    sample.pitch = bottomUp_ ? -pitch : pitch;
    sample.length = buffer_.size();
    return ReadStatus::frame;
}

}  // namespace capture
