#pragma once
// Cover pictures of a tag. The tag finds the picture bytes (an APIC frame, the body of a
// picture link fetched beforehand, or a picture file beside the audio file); decoding
// and scaling belong to the picture layer, which registers a CoverPictureLoader at
// start-up. Without a loader no cover is ever made.
//
// Picture links are never fetched by getCoverPicture: it runs on the UI thread. The
// background worker calls fetchCoverLink for each of getCoverLinks() and hands the body
// to the tag with setCoverDownload while it is the only one working on the tag.
#include <memory>
#include <optional>
#include <string>

class CoverPicture {
public:
    virtual ~CoverPicture() = default;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
};

class CoverPictureLoader {
public:
    virtual ~CoverPictureLoader() = default;
    // Null when the bytes or the file do not decode.
    virtual std::unique_ptr<CoverPicture> loadFromMemory(const std::string& mime,
                                                         const std::string& bytes) = 0;
    virtual std::unique_ptr<CoverPicture> loadFile(const std::string& path) = 0;
    // A new picture of that size (quality mode 2, smooth).
    virtual std::unique_ptr<CoverPicture> scaled(const CoverPicture& picture, int width,
                                                 int height) = 0;
};

// The loader used by every tag; the caller keeps it alive. Set once before tags ask.
void setCoverPictureLoader(CoverPictureLoader* loader);

// Limits of a cover-link fetch: pictures are small, servers may stall or send anything.
constexpr long kCoverConnectTimeoutMs = 10000;
constexpr long kCoverTotalTimeoutMs = 30000;
constexpr size_t kCoverMaxBytes = 16u << 20;

// Background worker only: fetches a cover link (http and https only, with time-outs and
// a size cap). The body only when it is a picture (JPEG, PNG, GIF or BMP by its bytes).
std::optional<std::string> fetchCoverLink(const std::string& url);
