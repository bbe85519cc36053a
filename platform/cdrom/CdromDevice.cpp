/*
 * Reads the table of contents, audio sectors and CD-Text of a disc or disc image through libcdio.
 * CdromDevice::open chooses a driver from the path's ending and wraps the handle in a
 * LibcdioDevice, which owns it from then on, unless an installed opener supplies the device
 * instead. CD-Text comes out as raw packs in either case: a source that has only parsed texts gets
 * them packed into the same layout.
 */
#include "platform/cdrom/CdromDevice.h"

#include <cdio/cdio.h>
#include <cdio/disc.h>
#include <cdio/read.h>
#include <cdio/track.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The ending must be given in lower case, because only the text's letters are folded, and only A
// to Z: "DISC.CUE" matches ".cue".
bool endsWithNoCase(const std::string& text, const char* ending) {
    size_t n = std::strlen(ending);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[text.size() - n + i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != ending[i]) return false;
    }
    return true;
}

class LibcdioDevice : public CdromDevice {
public:
    explicit LibcdioDevice(CdIo_t* cdio) : cdio_(cdio) {}
    ~LibcdioDevice() override { cdio_destroy(cdio_); }

    // Fills toc with the tracks in order and then the lead-out, so that each track's end can be
    // taken from the start of the next entry: tracks 1 to 10 give 11 entries. When false comes
    // back, toc may be partly filled.
    bool readToc(CdToc& toc) override {
        track_t first = cdio_get_first_track_num(cdio_);
        track_t last = cdio_get_last_track_num(cdio_);
        if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first < 1 ||
            last < first || last > 99)
            return false;
        toc.firstTrack = first;
        toc.lastTrack = last;
        toc.tracks.clear();
        for (int t = first; t <= last; ++t) {
            lsn_t lsn = cdio_get_track_lsn(cdio_, track_t(t));
            if (lsn == CDIO_INVALID_LSN) return false;
            toc.tracks.push_back(
                {t, lsn, cdio_get_track_format(cdio_, track_t(t)) == TRACK_FORMAT_AUDIO});
        }
        lsn_t leadout = cdio_get_track_lsn(cdio_, CDIO_CDROM_LEADOUT_TRACK);
        if (leadout == CDIO_INVALID_LSN) return false;
        toc.tracks.push_back({CDIO_CDROM_LEADOUT_TRACK, leadout, false});
        return true;
    }

    bool readAudioSectors(void* buffer, int32_t lsn, uint32_t count) override {
        return cdio_read_audio_sectors(cdio_, buffer, lsn, count) == DRIVER_OP_SUCCESS;
    }

    bool readCdTextRaw(std::vector<uint8_t>& data) override {
        uint8_t* raw = cdio_get_cdtext_raw(cdio_);
        if (!raw) return packParsedCdText(data);
        // The first two bytes hold a big-endian length that does not count themselves, hence the
        // 2. Bytes 0x00 0x26 say 38, so 40 bytes are copied: a 4-byte header and two 18-byte
        // packs.
        size_t length = (size_t(raw[0]) << 8 | raw[1]) + 2;
        data.assign(raw, raw + length);
        cdio_free(raw);
        // Four bytes are the header alone, which means no text.
        return length > 4;
    }

private:
    // An image (a CUE sheet's TITLE and PERFORMER lines) has no raw CD-Text: its
    // parsed texts are packed as a drive would return them (block 0, single-byte text,
    // CRC bytes left zero), so the reader above sees one form.
    bool packParsedCdText(std::vector<uint8_t>& data) {
        const cdtext_t* text = cdio_get_cdtext(cdio_);
        if (!text) return false;
        const int last = cdio_get_last_track_num(cdio_);
        if (last == CDIO_INVALID_TRACK || last > 99) return false;
        std::vector<uint8_t> packs;
        // Runs on from the titles into the performers, numbering the packs of the block as one
        // sequence.
        uint8_t sequence = 0;
        bool any = false;
        const std::pair<cdtext_field_t, uint8_t> kinds[] = {{CDTEXT_FIELD_TITLE, 0x80},
                                                            {CDTEXT_FIELD_PERFORMER, 0x81}};
        for (const auto& [field, type] : kinds) {
            // The field of every track (0: the disc), each closed by a NUL, and for each
            // byte the track it belongs to and its place in that track's string.
            std::string stream;
            std::vector<std::pair<int, int>> owner;
            for (int t = 0; t <= last; ++t) {
                const char* value = cdtext_get_const(text, field, track_t(t));
                // A missing text still adds its NUL, so that counting the NULs in the stream leads
                // to the right track.
                const std::string piece = value ? value : "";
                any = any || !piece.empty();
                for (size_t k = 0; k <= piece.size(); ++k) owner.push_back({t, int(k)});
                stream += piece;
                stream += '\0';
            }
            // Texts run on across packs of 12 bytes. "Hello" for the disc and "Goodbye" for track
            // 1 make 14 bytes with their NULs: the first pack starts at track 0, place 0, and the
            // second at track 1, place 6, holding "e", a NUL and ten bytes of padding.
            for (size_t at = 0; at < stream.size(); at += 12) {
                // The place has only the low four bits of its byte, so it stops at 15; the bits
                // above stay zero.
                const uint8_t header[4] = {type, uint8_t(owner[at].first), sequence++,
                                           uint8_t(std::min(owner[at].second, 15))};
                packs.insert(packs.end(), header, header + 4);
                for (size_t k = 0; k < 12; ++k)
                    packs.push_back(at + k < stream.size() ? uint8_t(stream[at + k]) : 0);
                packs.push_back(0);
                packs.push_back(0);
            }
        }
        // Without this check, a disc with no texts would give packs of bare NULs and count as
        // having CD-Text.
        if (!any) return false;
        // Counts the two zero bytes after the length but not the length itself, matching the + 2
        // in readCdTextRaw: two packs are 36 bytes, so 38 is stored.
        const size_t length = packs.size() + 2;
        data = {uint8_t(length >> 8), uint8_t(length), 0, 0};
        data.insert(data.end(), packs.begin(), packs.end());
        return true;
    }

    CdIo_t* cdio_;
};

// Null means that libcdio opens the device. It is atomic because it may be exchanged while another
// thread is in open().
std::atomic<CdromDevice::Opener> testOpener{nullptr};

}  // namespace

CdromDevice::Opener CdromDevice::setOpener(Opener opener) {
    // Hands back the opener that was in place, so the caller can restore it.
    return testOpener.exchange(opener);
}

std::unique_ptr<CdromDevice> CdromDevice::open(const std::string& device) {
    // Loaded once into a local, so the pointer tested is the one called even if it is exchanged in
    // between.
    if (Opener opener = testOpener.load()) return opener(device);
    // libcdio keeps process-wide driver state: open one device at a time.
    static std::mutex openLock;
    std::lock_guard<std::mutex> lock(openLock);
    // An unknown driver leaves the choice to libcdio; the two endings name the image driver
    // outright.
    driver_id_t driver = DRIVER_UNKNOWN;
    if (endsWithNoCase(device, ".cue"))
        driver = DRIVER_BINCUE;
    else if (endsWithNoCase(device, ".toc"))
        driver = DRIVER_CDRDAO;
    CdIo_t* cdio = cdio_open(device.c_str(), driver);
    if (!cdio) return nullptr;
    return std::make_unique<LibcdioDevice>(cdio);
}
