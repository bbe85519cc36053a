/*
 * Lets FFmpeg read, write and seek files through a plain descriptor. openUfileContext ties a
 * descriptor and a buffer to an AVIOContext, whose opaque pointer brings the handle back to the
 * three callbacks. openFfmpegInput puts a demuxer on top of such a context; the two are closed
 * together, demuxer first, since closing it does not free custom I/O.
 */
#include "utils/modules/AudioDecoder/UfileProtocol.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Encoding.h"

namespace {

constexpr int kIoBufferBytes = 65536;

struct UfileHandle {
    int fd = -1;
};

int ufileRead(void* opaque, uint8_t* buffer, int size) {
    auto* h = static_cast<UfileHandle*>(opaque);
    ssize_t got;
    do {
        got = ::read(h->fd, buffer, size_t(size));
    } while (got < 0 && errno == EINTR);
    // read signals the end of the file with 0, but FFmpeg expects AVERROR_EOF for it.
    if (got == 0) return AVERROR_EOF;
    return got < 0 ? AVERROR(errno) : int(got);
}

// FFmpeg does not retry a short write, so every byte is written here or the call
// fails: on a nearly full disk a recording must fail loudly, not lose bytes.
int ufileWrite(void* opaque, uint8_t* buffer, int size) {
    auto* h = static_cast<UfileHandle*>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t put = ::write(h->fd, buffer + done, size_t(size - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return AVERROR(errno);
        // Nothing written and no error would otherwise repeat this loop forever.
        if (put == 0) return AVERROR(ENOSPC);
        done += int(put);
    }
    return done;
}

int64_t ufileSeek(void* opaque, int64_t position, int whence) {
    auto* h = static_cast<UfileHandle*>(opaque);
    // This is a query, not a move: the file offset stays where it is.
    if (whence & AVSEEK_SIZE) {
        // The size is reported: FFmpeg needs it for the duration of raw streams.
        struct stat st;
        return fstat(h->fd, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    off_t r = lseek(h->fd, off_t(position), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}

std::string stripPrefix(const std::string& url) {
    return url.compare(0, 6, kUfilePrefix) == 0 ? url.substr(6) : url;
}

}  // namespace

AVIOContext* openUfileContext(const std::string& url, int flags) {
    std::string path = stripPrefix(url);
    if (path.empty() || !isValidUtf8(path)) return nullptr;
    int mode = O_RDONLY;
    // Read-write is both flag bits together, so it is tested before plain write, which would match
    // too and truncate the file.
    if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
        mode = O_RDWR | O_CREAT;
    else if (flags & AVIO_FLAG_WRITE)
        mode = O_WRONLY | O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    auto* handle = new UfileHandle{fd};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* context =
        buffer ? avio_alloc_context(buffer, kIoBufferBytes, (flags & AVIO_FLAG_WRITE) ? 1 : 0,
                                    handle, ufileRead, ufileWrite, ufileSeek)
               : nullptr;
    // Without a context nothing else owns these three, so each is released here; av_free accepts
    // null.
    if (!context) {
        av_free(buffer);
        ::close(fd);
        delete handle;
        return nullptr;
    }
    return context;
}

void closeUfileContext(AVIOContext** context) {
    if (!context || !*context) return;
    AVIOContext* c = *context;
    // Bytes still in the buffer can reach the file only while the descriptor is open.
    if (c->write_flag) avio_flush(c);
    auto* handle = static_cast<UfileHandle*>(c->opaque);
    // FFmpeg may have replaced the buffer since the open, so the context's current pointer is
    // freed, and separately, as avio_context_free leaves it alone.
    av_freep(&c->buffer);
    avio_context_free(context);
    if (handle) {
        if (handle->fd >= 0) ::close(handle->fd);
        delete handle;
    }
}

int openFfmpegInput(const std::string& path, AVFormatContext** context) {
    *context = nullptr;
    AVIOContext* io = openUfileContext(path, AVIO_FLAG_READ);
    if (!io) return AVERROR(ENOENT);
    AVFormatContext* input = avformat_alloc_context();
    if (!input) {
        closeUfileContext(&io);
        return AVERROR(ENOMEM);
    }
    input->pb = io;
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The plain path is the URL FFmpeg sees: its extension helps the format probe.
    int result = avformat_open_input(&input, stripPrefix(path).c_str(), nullptr, nullptr);
    if (result < 0) {
        closeUfileContext(&io);  // the failed open freed the format context already
        return result;
    }
    *context = input;
    return 0;
}

void closeFfmpegInput(AVFormatContext** context) {
    if (!context || !*context) return;
    // Taken first, because closing the input frees the format context and nulls the pointer to it.
    AVIOContext* io = (*context)->pb;
    avformat_close_input(context);
    closeUfileContext(&io);
}
