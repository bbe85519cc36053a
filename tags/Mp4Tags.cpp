// The iTunes metadata items of MP4-family files mapped onto the tag model, on the atom
// tree of M4ATag. The program's cue points travel as freeform items CUEPOINT0, ...
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/M4ATag.h"
#include "tags/PictureType.h"
#include "tags/TagFileIo.h"

namespace {

const std::string kIlst = "moov.udta.meta.ilst.";
const char kDomain[] = "com.apple.iTunes";
const char kCuePoint[] = "CUEPOINT";

std::string item(const char* type) {
    return kIlst + type + ".data";
}

struct TextItem {
    const char* type;
    const char* frame;
};

// Plain text items, both ways.
constexpr TextItem kTextItems[] = {
    {"\xA9nam", "TIT2"},
    {"\xA9"
     "ART",
     "TPE1"},
    {"\xA9wrt", "TCOM"},
    {"\xA9"
     "alb",
     "TALB"},
};

uint32_t be16At(const std::string& s, size_t at) {
    return readBe16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

uint32_t be32At(const std::string& s, size_t at) {
    return readBe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// The rating byte of a "rate" item (0 to 100), clamped as the tag stores it.
int ratingFromRate(const std::string& rate) {
    return static_cast<int>(std::clamp<int64_t>(int64_t(parseInt(rate)) * 255 / 100, 0, 255));
}

// The genre of a "gnre" item (an ID3v1 genre number plus one, as iTunes writes a genre of
// that list); empty when the item is not one.
std::string genreOfNumber(const std::string& gnre) {
    if (gnre.size() != 2) return {};
    const uint32_t g = be16At(gnre, 0);
    return g > 0 && g <= genreNames.size() ? genreNames[g - 1] : "(" + uintToText(g) + ")";
}

M4ABox* ilstOf(M4ABox& root) {
    M4ABox* box = &root;
    for (const char* step : {"moov", "udta", "meta", "ilst"}) {
        box = box->child(step);
        if (!box) return nullptr;
    }
    return box;
}

// A file without iTunes metadata gets the "meta" atom other readers look for: version
// and flags, a handler of type "mdir", then the item list.
void ensureItemList(M4ABox& root) {
    M4ABox* moov = root.child("moov");
    if (!moov) return;
    M4ABox* udta = moov->child("udta") ? moov->child("udta") : moov->addChild("udta");
    M4ABox* meta = udta->child("meta");
    if (!meta) {
        meta = udta->addChild("meta");
        meta->extra = std::string(4, '\0');
        M4ABox* hdlr = meta->addChild("hdlr");
        hdlr->data = std::string(8, '\0') + "mdirappl" + std::string(9, '\0');
    }
    if (!meta->child("ilst")) meta->addChild("ilst");
}

void removeItem(M4ABox& root, const char* type) {
    M4ABox* ilst = ilstOf(root);
    if (!ilst) return;
    auto& c = ilst->children;
    for (size_t i = 0; i < c.size();) {
        if (c[i]->type == type) {
            delete c[i];
            c.erase(c.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// Sets the item, or removes it when the tag's value is empty: a cleared field must not
// come back from the item the file still holds.
void setOrRemove(M4ABox& root, const char* type, const std::string& value, int typeCode) {
    if (value.empty()) {
        removeItem(root, type);
    } else {
        root.setData(item(type), value, typeCode);
    }
}

// Our freeform cue points from index count on.
void removeCuePointsFrom(M4ABox& root, int count) {
    M4ABox* ilst = ilstOf(root);
    if (!ilst) return;
    const std::string prefix = std::string(4, '\0') + kCuePoint;
    auto& c = ilst->children;
    for (size_t i = 0; i < c.size();) {
        bool remove = false;
        if (c[i]->type == "----") {
            const M4ABox* name = c[i]->child("name");
            const M4ABox* mean = c[i]->child("mean");
            if (name && mean && mean->data == std::string(4, '\0') + kDomain &&
                name->data.compare(0, prefix.size(), prefix) == 0) {
                const std::string digits = name->data.substr(prefix.size());
                char* end = nullptr;
                const long n = std::strtol(digits.c_str(), &end, 10);
                remove = !digits.empty() && digits.size() <= 9 && *end == '\0' &&
                         (digits.size() == 1 || digits[0] != '0') && digits[0] != '-' && n >= count;
            }
        }
        if (remove) {
            delete c[i];
            c.erase(c.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// The value of the first freeform item whose name matches in any case: programs write
// the musical key as "initialkey" and as "INITIALKEY".
std::string freeformTextNoCase(M4ATag& mp4, const char* name) {
    const M4ABox* ilst = ilstOf(mp4.root());
    if (!ilst) return std::string();
    for (const M4ABox* item : ilst->children) {
        const std::string itemName = item->type == "----" ? item->getData("name") : "";
        if (itemName.size() >= 4 && equalsNoCase(itemName.substr(4), name))
            return item->getData("data");
    }
    return std::string();
}

// iTunes' loudness text: ten hexadecimal values after a blank; the first two are the
// channels' levels in 1/1000 W, the 7th and 8th their peaks in 1/32768.
void readSoundCheck(CID3v2Tag& tag, const std::string& text) {
    const TextList parts = splitString(text, " ");
    if (parts.size() < 3) return;
    const double a = double(std::strtoul(parts[1].c_str(), nullptr, 16));
    const double b = double(std::strtoul(parts[2].c_str(), nullptr, 16));
    // A zero level would give an infinite gain; such a text carries no loudness.
    if (a <= 0 || b <= 0) return;
    const double gain = (-10 * std::log10(a / 1000) + -10 * std::log10(b / 1000)) * 0.5;
    double peak = 0;  // unknown when the peaks are missing
    if (parts.size() >= 9) {
        peak = double(std::max(std::strtoul(parts[7].c_str(), nullptr, 16),
                               std::strtoul(parts[8].c_str(), nullptr, 16))) /
               32768.0;
    }
    tag.setReplayGain(static_cast<float>(peak), static_cast<float>(gain), 0);
}

}  // namespace

bool CID3v2Tag::readMp4(const std::string& filePath) {
    path = filePath;
    M4ATag mp4;
    int64_t size = 0;
    if (!mp4.readFile(filePath, &size, false)) return false;
    fileSize = static_cast<uint64_t>(size);
    auto setText = [this](const char* frame, const std::string& text) {
        if (!text.empty()) setFrameText(frame, text, kEncodingUtf8, 0);
    };
    for (const TextItem& t : kTextItems) setText(t.frame, mp4.getData(item(t.type)));

    std::string genre = mp4.getData(item("\xA9gen"));
    if (genre.empty()) genre = genreOfNumber(mp4.getData(item("gnre")));
    setText("TCON", genre);
    std::string comment =
        mp4.getData(item("\xA9"
                         "cmt"));
    if (comment.empty()) comment = mp4.getData(item("desc"));
    setText("COMM", comment);

    // Tempo and track numbers are 16-bit fields, read whole.
    const std::string tmpo = mp4.getData(item("tmpo"));
    if (tmpo.size() >= 2 && be16At(tmpo, 0) > 0) setText("TBPM", uintToText(be16At(tmpo, 0)));
    const std::string trkn = mp4.getData(item("trkn"));
    if (trkn.size() >= 6) {
        const uint32_t track = be16At(trkn, 2), total = be16At(trkn, 4);
        if (track > 0) {
            setText("TRCK", uintToText(track) + (total >= track ? "/" + uintToText(total) : ""));
        }
    }
    const std::string day =
        mp4.getData(item("\xA9"
                         "day"));
    if (day.size() >= 4) setText("TYER", day.substr(0, 4));
    const std::string rate = mp4.getData(item("rate"));
    if (!rate.empty()) setRating(ratingFromRate(rate));
    const std::string cover = mp4.getData(item("covr"));
    if (!cover.empty()) {
        std::string mime = sniffPictureMime(cover);
        if (mime.empty()) mime = "image/jpeg";
        setFrameText("APIC",
                     std::string(1, '\0') + mime +
                         std::string("\0\x03"
                                     "cover\0",
                                     8) +
                         cover,
                     kEncodingAnsi, 0);
    }
    const std::string mvhd = mp4.getData("moov.mvhd");
    uint64_t timescale = 0, duration = 0;
    if (!mvhd.empty() && mvhd[0] == 1 && mvhd.size() >= 112) {
        // Version 1 keeps 64-bit times: the fields sit further on.
        timescale = be32At(mvhd, 20);
        duration = (uint64_t(be32At(mvhd, 24)) << 32) | be32At(mvhd, 28);
    } else if (mvhd.size() >= 100) {
        timescale = be32At(mvhd, 12);
        duration = be32At(mvhd, 16);
    }
    if (timescale > 0 && duration > 0) {
        const uint64_t ms = duration * 1000 / timescale;
        if (ms <= 0x7FFFFFFF)
            setFrameText("TLEN", uintToText(static_cast<uint32_t>(ms)), kEncodingAnsi, 0);
    }
    setText("TKEY", freeformTextNoCase(mp4, "initialkey"));
    const std::string norm = mp4.getFreeformText("iTunNORM");
    if (!norm.empty()) readSoundCheck(*this, norm);

    for (int n = 0;; ++n) {
        const std::string cue = mp4.getFreeformText(kCuePoint + intToText(n));
        if (cue.empty()) break;
        const double ms = parseDouble(cue);
        if (ms >= 0 && ms < 4294967295.0) addEvent(static_cast<uint32_t>(ms), kTagEventCuePoint);
    }
    modified = false;
    return true;
}

bool CID3v2Tag::writeMp4(const std::string& filePath) {
    const std::string unwritable = whyNotRewritable(filePath);
    if (!unwritable.empty()) return refuseWrite(filePath, unwritable);
    M4ATag mp4;
    if (!mp4.readFile(filePath, nullptr, true))
        return refuseWrite(filePath, "it could not be opened");
    const uint64_t old = mp4.getSize();
    M4ABox& root = mp4.root();
    ensureItemList(root);

    for (const TextItem& t : kTextItems) setOrRemove(root, t.type, getFrameText(t.frame), 1);
    // A genre held as a number stays so while it is the genre; any other genre replaces it
    // with a name. Left beside a name, the number would show as a second genre in some
    // players and win over the new name in others.
    const std::string genre = getFrameText("TCON");
    const std::string number = genreOfNumber(root.getData(item("gnre")));
    if (number.empty() || genre != number || !root.getData(item("\xA9gen")).empty()) {
        setOrRemove(root, "\xA9gen", genre, 1);
        removeItem(root, "gnre");
    }
    const std::string comment = getComment();
    setOrRemove(root,
                "\xA9"
                "cmt",
                comment, 1);
    if (comment.empty()) removeItem(root, "desc");
    setOrRemove(root, "tmpo",
                findFrame("TBPM", false, 0) ? intToText(static_cast<int32_t>(getBpm() + 0.5)) : "",
                21);
    setOrRemove(root, "trkn", getFrameText("TRCK"), 0);
    // The 0-100 scale does not survive the 0-255 byte (50 reads 127 and writes 49): a rate
    // item that still reads as the tag's rating was not changed here and keeps its text.
    const int rating = getRating();
    const std::string oldRate = root.getData(item("rate"));
    if (oldRate.empty() || ratingFromRate(oldRate) != rating) {
        setOrRemove(root, "rate", rating > 0 ? intToText(rating * 100 / 255) : "", 1);
    }

    int cues = 0;
    for (double t; (t = getEventTime(kTagEventCuePoint, cues)) >= 0; ++cues) {
        root.setFreeformText(kCuePoint + intToText(cues), eventTimeToText(t), kDomain);
    }
    removeCuePointsFrom(root, cues);
    return mp4.writeFile(filePath, old) || refuseWrite(filePath, mp4.whyNotWritten());
}
