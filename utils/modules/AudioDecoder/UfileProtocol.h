#pragma once
// The "ufile:" file protocol for FFmpeg: "ufile:" followed by a UTF-8 path. FFmpeg 5
// has no public protocol registration, so the protocol is an I/O context of our own
// that the decoder, the recorder's muxer and the video engine hand to FFmpeg.
//
//   AVFormatContext* input = nullptr;
//   if (openFfmpegInput(path, &input) < 0) ...;   // reads "ufile:" + path
//   ...
//   closeFfmpegInput(&input);                     // frees the I/O context too
//
//   AVIOContext* out = openUfileContext("ufile:" + path, AVIO_FLAG_WRITE);
//   muxer->pb = out; ... ; closeUfileContext(&out);

#include <string>

struct AVIOContext;
struct AVFormatContext;

constexpr const char* kUfilePrefix = "ufile:";

// flags: AVIO_FLAG_READ, AVIO_FLAG_WRITE (creates or truncates, owner read and write)
// or AVIO_FLAG_READ_WRITE (creates). The URL may also be a plain path. Null when the
// path is not valid UTF-8 or cannot be opened.
AVIOContext* openUfileContext(const std::string& url, int flags);
// Flushes, closes the file and frees the context; sets *context to null.
void closeUfileContext(AVIOContext** context);

// Opens `path` (with or without the "ufile:" prefix) for demuxing through the protocol,
// no forced format, no options. FFmpeg's result: 0, or a negative AVERROR code.
int openFfmpegInput(const std::string& path, AVFormatContext** context);
// Closes an input opened by openFfmpegInput, with its I/O context.
void closeFfmpegInput(AVFormatContext** context);
