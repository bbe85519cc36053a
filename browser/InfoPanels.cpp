#include "browser/InfoPanels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/CoverArt.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"
#include "video/Picture.h"

namespace corvane {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLabelGrey = 0xC0C0C0;
constexpr uint32_t kLengthGrey = 0xC8C8C8;
constexpr uint32_t kPathGrey = 0xACACAC;
constexpr uint32_t kWaveBar = 0xC06480;
constexpr uint32_t kWaveGap = 0x5A5A5A;
// The picture's side when there is none: the texts start as if one were there.
constexpr int kNoPictureSide = 40;
// Last-played texts: beyond about five months the year is shown, beyond 22 hours the
// days since.
constexpr int64_t kShowYearAfter = 12672000;
constexpr int64_t kShowDaysAfter = 79200;
constexpr int64_t kDay = 86400;
// The waveform strip's bars grow from this far above the panel's bottom, at most this high.
constexpr int kWaveBaseline = 30;
constexpr int kWaveHeight = 13;

std::string fontText(int size, bool bold) {
    return "<face>Arial</face><size>" + intToText(size) + "</size><bold>" + (bold ? "yes" : "no") +
           "</bold>";
}

// TLEN as whole milliseconds, in seconds.
double lengthSeconds(const CID3v2Tag& tag) {
    return double(parseInt64(tag.getFrameText("TLEN"))) / 1000;
}

}  // namespace

int InfoPanels::pictureSize(int width, int height) {
    if (width < 250) return 32;
    if (width < 350) return 48;
    return width < 450 || height < 350 ? 56 : 72;
}

std::string InfoPanels::lastPlayedText(int64_t played, int64_t now) {
    const int64_t elapsed = now - played;
    const std::string time = formatLocalTime("%H:%M", &played);
    if (elapsed > kShowYearAfter) return formatLocalTime("%m/%d/%Y", &played) + " " + time;
    if (elapsed > kShowDaysAfter)
        return formatLocalTime("%m/%d", &played) + " " + time + " (" + int64ToText(elapsed / kDay) +
               " days ago)";
    return time;
}

std::string InfoPanels::ratingText(int rating, int stars) {
    if (rating == 0) return "No Rating";
    return intToText(int(std::lround(rating * 100.0 / 255))) + "% " +
           std::string(size_t(std::max(stars, 0)), '*');
}

void InfoPanels::makeFonts(PanelCanvas& canvas, Fonts& fonts, int big, int medium, int small) {
    // Made once: a later zoom change leaves the panels as they are.
    if (fonts.made) return;
    fonts.made = true;
    fonts.big = canvas.makeFont(fontText(big, true));
    fonts.medium = canvas.makeFont(fontText(medium, true));
    fonts.small = canvas.makeFont(fontText(small, false));
}

bool InfoPanels::drawRowInfoPanel(PanelCanvas& canvas, CID3v2Tag* tag, const PanelRect& r) {
    if (!tag) return false;
    makeFonts(canvas, trackFonts_, int(std::lround(18 * zoom)), int(std::lround(14 * zoom)),
              int(std::lround(10 * zoom)));
    if (!trackFonts_.big || !trackFonts_.medium || !trackFonts_.small) return false;
    PanelFont& big = *trackFonts_.big;
    PanelFont& medium = *trackFonts_.medium;
    PanelFont& small = *trackFonts_.small;
    const int w = r.x1 - r.x0;
    int unused = 0, lineHeight = 0;
    canvas.measureText(big, "Yyg", &unused, &lineHeight);
    const int hb = lineHeight + 3;
    canvas.measureText(medium, "Yyg", &unused, &lineHeight);
    const int hm = lineHeight + 3;

    int p = pictureSize(w, r.y1 - r.y0);
    CoverPicture* cover = tag->getCoverPicture(p, p);
    if (!cover || cover->getWidth() <= 0) {
        tag->reloadIfIncomplete();
        cover = tag->getCoverPicture(p, p);
    }
    Picture* picture = cover && cover->getWidth() > 0 ? coverPicture(cover) : nullptr;
    const std::string title = tag->getFrameText("TIT2"), artist = tag->getFrameText("TPE1");
    if (picture) {
        canvas.drawPicture(*picture, r.x0 + 5, r.y0 + 5);
        canvas.drawText(big, title, r.x0 + p + 10, r.y0 + 5, r.x1 - 63, hb, kWhite, false, false);
        canvas.drawText(big, artist, r.x0 + p + 10, r.y0 + 5 + hb, r.x1 - 83, hb, kLabelGrey, false,
                        false);
    } else {
        p = kNoPictureSide;
        canvas.drawText(big, title, r.x0 + 10, r.y0 + 5, r.x1 - 10, hb, kWhite, false, false);
        canvas.drawText(big, artist, r.x0 + 10, r.y0 + 5 + hb, r.x1 - 30, hb, kLabelGrey, false,
                        false);
    }
    canvas.drawText(big, formatDuration(0, lengthSeconds(*tag)), r.x0 + 10, r.y0 + 23, w - 15, hb,
                    kLengthGrey, true, false);

    // The table: a label and a value per row; a gap sets groups apart.
    const int labelWidth = int(70 * zoom);
    const int valueX = r.x0 + labelWidth + 10, valueWidth = w - labelWidth - 15;
    int y = r.y0 + 10 + std::max(p, 2 * hb);
    auto row = [&](const std::string& label, const std::string& value, bool gap) {
        if (gap) y += 2 * hm;
        canvas.drawText(medium, label, r.x0 + 5, y, labelWidth, hm - 1, kLabelGrey, false, false);
        canvas.drawText(medium, value, valueX, y, valueWidth, hm - 1, kWhite, false, false);
        y += hm;
    };
    if (tag->findFrameValue("TRCK"))
        canvas.drawText(medium, "#" + tag->getFrameText("TRCK"), r.x1 - 30, y, 25, hm - 1,
                        kLengthGrey, true, false);
    row("Album", tag->getFrameText("TALB"), false);
    row("Genre", tag->getFrameText("TCON"), false);
    if (tag->findFrameValue("TPUB")) row("Publisher", tag->getFrameText("TPUB"), false);
    row("BPM", doubleToTextFixed(2, tag->getBpm()), false);
    row("Year", tag->getYearText(false), false);
    row("Comments", tag->getComment(), false);
    const int64_t now = wallSeconds ? wallSeconds() : int64_t(time(nullptr));
    // The gap goes before the group of plays whether or not a last play is known.
    const bool played = tag->lastPlayed > 0;
    if (played) row("Last Played", lastPlayedText(tag->lastPlayed, now), true);
    row("Playcount", intToText(tag->playCount), !played);
    row("Rating", ratingText(tag->getRating(), tag->getRatingStars()), true);

    // The stored waveform, one value per column, centred.
    if (library) {
        int incomplete = 0;
        const std::string wave =
            library->loadWaveform(tag->path, 0, nullptr, nullptr, nullptr, nullptr, &incomplete);
        const int count = int(wave.size());
        const int first = r.x0 + w / 2 - count / 2;
        const int base = r.y1 - kWaveBaseline;
        for (int i = 0; i < count; ++i) {
            const int v = uint8_t(wave[size_t(i)]);
            const int x = first + i;
            if (v > 0)
                canvas.fillRect(x, base - v * kWaveHeight / 255, x + 1, base, kWaveBar);
            else if (incomplete)
                canvas.fillRect(x, r.y1 - 38, x + 1, r.y1 - 34, kWaveGap);
            else
                canvas.fillRect(x, base - 1, x + 1, base, kWaveGap);
        }
    }
    canvas.drawText(small, tag->path, r.x0 + 5, r.y1 - hm - 5, w - 10, hm, kPathGrey, false, true);
    return false;
}

bool InfoPanels::drawListInfoPanel(PanelCanvas& canvas, TagCacheDirectory* folder,
                                   const PanelRect& r) {
    if (!folder) return false;
    makeFonts(canvas, folderFonts_, 18, 14, 10);
    if (!folderFonts_.big || !folderFonts_.medium || !folderFonts_.small) return false;
    PanelFont& big = *folderFonts_.big;
    PanelFont& medium = *folderFonts_.medium;
    PanelFont& small = *folderFonts_.small;
    const int w = r.x1 - r.x0;

    int p = pictureSize(w, r.y1 - r.y0);
    Picture* picture = folder->getFolderPicture(p, p);
    std::string path = folder->getPath();
    std::string name = path;
    if (!name.empty() && name.back() == '/') name.pop_back();
    name = getFileName(name);
    if (picture) {
        canvas.drawPicture(*picture, r.x0 + 5, r.y0 + 5);
        canvas.drawText(big, name, r.x0 + p + 15, r.y0 + 5, r.x1 - p - 15, 18, kWhite, false,
                        false);
    } else {
        p = kNoPictureSide;
        canvas.drawText(big, name, r.x0 + 10, r.y0 + 5, r.x1 - 10, 18, kWhite, false, false);
    }

    // Totals over the entries.
    double total = 0;
    int firstYear = 0, lastYear = 0;
    std::string artist, album;
    bool artistLost = false, albumLost = false;
    auto common = [](std::string& value, bool& lost, const std::string& text, bool first) {
        if (lost) return;
        if (first || value.empty())
            value = text;
        else if (text != value)
            lost = true;
    };
    EntriesHold hold(*folder);
    const int count = folder->getEntryCount();
    for (int i = 0; i < count; ++i) {
        CID3v2Tag& tag = *folder->getEntry(i);
        total += lengthSeconds(tag);
        const int year = tag.getYear();
        if (year > 0) {
            if (firstYear == 0 || year < firstYear) firstYear = year;
            if (year > lastYear) lastYear = year;
        }
        common(artist, artistLost, tag.getFrameText("TPE1"), i == 0);
        common(album, albumLost, tag.getFrameText("TALB"), i == 0);
    }
    const std::string totalText = formatDuration(0, total);
    canvas.drawText(big, totalText, r.x0 + 10, r.y0 + 5, w - 15, 18, kLengthGrey, true, false);

    int y = r.y0 + p + 10;
    bool gapPending = false;
    auto row = [&](const std::string& label, const std::string& value) {
        if (gapPending) y += 15;
        gapPending = false;
        canvas.drawText(medium, label, r.x0 + 5, y, 90, 14, kLabelGrey, false, false);
        canvas.drawText(medium, value, r.x0 + 100, y, w - 90, 14, kWhite, false, false);
        y += 15;
    };
    row("# of items", intToText(count));
    row("Total Play Time:", totalText);
    gapPending = true;  // before the artist, or the album when there is no artist row
    if (!artistLost && !artist.empty()) row("Artist:", artist);
    if (!albumLost && !album.empty()) row("Album:", album);
    if (firstYear > 0)
        row("Year:", firstYear == lastYear ? intToText(firstYear)
                                           : intToText(firstYear) + "-" + intToText(lastYear));
    int64_t modified = 0, created = 0;
    if (folder->getKind() == PlaylistFile && fileExists(path) &&
        getFileInfo(path, &modified, &created, nullptr)) {
        gapPending = true;
        row("Created:", formatLocalTime("%c", &created));
        row("Modified:", formatLocalTime("%c", &modified));
    }
    if (endsWithNoCase(path, ".spl")) {
        const std::string text = readFileToString(path, 0);
        std::vector<std::string> lines = splitString(text, "\n", 0);
        if (lines.size() <= 1) lines = splitString(text, "\r", 0);
        for (const std::string& line : lines) row("", line);
    }
    canvas.drawText(small, path, r.x0 + 5, r.y1 - 20, w - 10, 16, kPathGrey, false, true);
    return false;
}

}  // namespace corvane
