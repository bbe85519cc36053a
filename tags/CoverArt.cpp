// Cover pictures from APIC frames, fetched picture links and picture files beside the
// audio file, cached per tag by size.
#include "tags/CoverArt.h"

#include <atomic>

#include "common/Files.h"
#include "common/Http.h"
#include "tags/ID3v2Tag.h"
#include "tags/PictureType.h"

namespace {

// Not owned. While it is null, getCoverPicture can only return covers already cached.
CoverPictureLoader* gLoader = nullptr;
// One count for the covers of all tags together, raised when getCoverPicture stores one and
// lowered by dropCoverPictures.
std::atomic<int> heldCovers{0};

// The MIME type by which ID3v2 marks an APIC frame that holds a URL instead of picture bytes.
const char kLinkMime[] = "-->";

struct ApicParts {
    std::string mime;
    std::string picture;  // the bytes, or the URL of a link frame
};

// An APIC body: encoding, MIME type, NUL, picture type, description, terminator (two
// zero bytes for the UTF-16 encodings), the picture. False when it is cut short.
bool splitApic(const std::string& data, ApicParts& parts) {
    if (data.size() < 2) return false;
    const auto e = static_cast<uint8_t>(data[0]);
    // The search starts at 1 because the encoding byte may itself be zero. For "image/png" the NUL
    // is at 10, the picture type at 11 and the description starts at 12.
    const size_t m = data.find('\0', 1);
    if (m == std::string::npos || m + 2 > data.size()) return false;
    parts.mime = data.substr(1, m - 1);
    const size_t descriptionEnd = findTerminator(data, m + 2, e);
    if (descriptionEnd == std::string::npos) return false;
    const size_t start = descriptionEnd + ((e == 1 || e == 2) ? 2 : 1);
    parts.picture = start <= data.size() ? data.substr(start) : std::string();
    if (parts.mime == kLinkMime) {
        // setPictureUrl ends the URL with a NUL; without this cut the link would not equal the
        // plain URL kept in downloadUrl_.
        const size_t z = parts.picture.find('\0');
        if (z != std::string::npos) parts.picture.resize(z);
    }
    return true;
}

// These follow a name that keeps its dot ("song." + "jpg"). Both cases are listed since file names
// may be case-sensitive.
constexpr const char* kBesideBase[] = {"jpg", "JPG", "jpeg", "JPEG", "gif",
                                       "GIF", "png", "PNG",  "bmp",  "BMP"};
// These follow the full file name, as in "song.mp3.jpg".
constexpr const char* kBesideWhole[] = {".jpg", ".jpeg", ".png", ".bmp"};

}  // namespace

void setCoverPictureLoader(CoverPictureLoader* loader) {
    gLoader = loader;
}

std::optional<std::string> fetchCoverLink(const std::string& url) {
    FetchOptions options;
    options.connectTimeoutMs = kCoverConnectTimeoutMs;
    options.totalTimeoutMs = kCoverTotalTimeoutMs;
    options.maxBodyBytes = kCoverMaxBytes;
    std::optional<std::string> body = fetchUrl(url, {}, options);
    // A server may answer with an error page instead of a picture, so the bytes decide.
    if (!body || sniffPictureMime(*body).empty()) return std::nullopt;
    return body;
}

void CID3v2Tag::setPictureUrl(const std::string& description, const std::string& url,
                              uint8_t pictureType) {
    // The layout splitApic takes apart. Encoding byte 3 is UTF-8, so a single NUL ends the
    // description.
    std::string body = std::string(1, '\x03') + kLinkMime + std::string(1, '\0');
    body.push_back(static_cast<char>(pictureType));
    body += description + std::string(1, '\0') + url + std::string(1, '\0');
    setFrameText("APIC", body, kEncodingAnsi, 0);
}

std::vector<std::string> CID3v2Tag::getCoverLinks() const {
    std::vector<std::string> links;
    for (CID3Frame* f : frames_) {
        ApicParts parts;
        if (f->id == "APIC" && splitApic(f->data, parts) && parts.mime == kLinkMime &&
            !parts.picture.empty()) {
            links.push_back(parts.picture);
        }
    }
    return links;
}

// Holds one download at a time: a second call replaces the first. getCoverPicture uses the body
// only for a link frame whose URL equals this one.
void CID3v2Tag::setCoverDownload(const std::string& url, const std::string& body) {
    downloadUrl_ = url;
    downloadBuffer_ = body;
}

// The tag owns the result, which is valid until dropCoverPictures. Sources are tried in order:
// cached covers, APIC frames, then picture files beside the audio file.
CoverPicture* CID3v2Tag::getCoverPicture(int maxWidth, int maxHeight) {
    for (const auto& p : pictures_) {
        // A cached cover serves the box when one side matches exactly and the other fits: 200 x
        // 150 serves 200 x 200.
        if ((p->getWidth() == maxWidth && p->getHeight() <= maxHeight) ||
            (p->getWidth() <= maxWidth && p->getHeight() == maxHeight)) {
            return p.get();
        }
    }
    if (!gLoader) return nullptr;
    auto hasSize = [](const std::unique_ptr<CoverPicture>& p) {
        return p && p->getWidth() > 0 && p->getHeight() > 0;
    };
    std::unique_ptr<CoverPicture> picture;
    for (CID3Frame* f : frames_) {
        // The first frame that yields a picture with a real size wins; one that does not decode
        // lets the next frame have its turn.
        if (hasSize(picture)) break;
        if (f->id != "APIC") continue;
        if (f->data.empty()) break;
        ApicParts parts;
        if (!splitApic(f->data, parts)) continue;
        if (parts.mime != kLinkMime) {
            picture = gLoader->loadFromMemory(parts.mime, parts.picture);
        } else if (!parts.picture.empty() && parts.picture == downloadUrl_) {
            // The type of a downloaded picture is told by its bytes, not assumed.
            picture = gLoader->loadFromMemory(sniffPictureMime(downloadBuffer_), downloadBuffer_);
        }
    }
    if (!hasSize(picture) && path.size() > 3) {
        // The name up to its extension, dot kept; for ".flac" and ".aiff" files too.
        const size_t dot = path.find_last_of('.');
        // A dot counts only after the last slash, so a dot in a folder name is not taken for the
        // start of an extension.
        const size_t slash = path.find_last_of('/');
        const std::string base =
            dot != std::string::npos && (slash == std::string::npos || dot > slash)
                ? path.substr(0, dot + 1)
                : path.substr(0, path.size() - 3);
        std::string found;
        for (const char* ext : kBesideBase) {
            // Once found is set, later candidates are skipped, so list order is priority and
            // "song.jpg" beats "song.mp3.jpg".
            if (found.empty() && fileExists(base + ext)) found = base + ext;
        }
        for (const char* ext : kBesideWhole) {
            if (found.empty() && fileExists(path + ext)) found = path + ext;
        }
        if (!found.empty()) picture = gLoader->loadFile(found);
    }
    if (!hasSize(picture)) return nullptr;
    const int w = picture->getWidth(), h = picture->getHeight();
    // Pictures are only ever shrunk, with their proportions kept: 800 x 400 for a 200 x 200 box
    // gives f = 0.25 and 200 x 100. A box side below 1 means no scaling.
    if (!(maxWidth >= w && maxHeight >= h) && maxWidth >= 1 && maxHeight >= 1) {
        const double f = std::min(double(maxHeight) / h, double(maxWidth) / w);
        std::unique_ptr<CoverPicture> smaller =
            gLoader->scaled(*picture, static_cast<int>(w * f), static_cast<int>(h * f));
        // The cast drops fractions, so a very thin picture can be asked for with a side of 0: 1000
        // x 2 in a 100 x 100 box gives height 0.
        if (!hasSize(smaller)) return nullptr;
        picture = std::move(smaller);
    }
    // The list holds pointers, so its growth does not move covers handed out earlier.
    pictures_.push_back(std::move(picture));
    heldCovers.fetch_add(1);
    return pictures_.back().get();
}

// Every pointer getCoverPicture returned for this tag is invalid afterwards. The generation goes
// up only when covers were really dropped.
void CID3v2Tag::dropCoverPictures() {
    if (pictures_.empty()) return;
    heldCovers.fetch_sub(int(pictures_.size()));
    pictures_.clear();
    coverGeneration_.fetch_add(1);
}

int CID3v2Tag::getHeldCoverCount() {
    return heldCovers.load();
}
