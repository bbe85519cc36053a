// Playlist files: reading .m3u, .m3u8 and .wpl lists (often written on Windows) into a
// folder's entries, writing them back, the numbered text export, and the choice of
// reader by the path.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/Codecs.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/System.h"
#include "common/TagText.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace {

// The mount point holding a folder, as the prefix a rooted line goes under: without its
// last "/", so the root "/" gives the empty text.
std::string mountPrefix(const std::string& folder) {
    // An empty folder is looked up as "/". A mount point "/media/usb/" comes back as "/media/usb",
    // ready for a line that starts with its own "/".
    std::string root = getPathRoot(folder.empty() ? std::string("/") : folder);
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

// The lines of a playlist file: at LF, CRs dropped; a file with CR-only line ends is
// split at CR instead. Each line trimmed of blanks and NULs.
std::vector<std::string> splitPlaylistLines(const std::string& text) {
    auto split = [](const std::string& data, char separator) {
        std::vector<std::string> out;
        size_t start = 0;
        // Runs up to and including the end of the text, so a closing separator yields a last empty
        // line and an empty file one empty line. Readers skip the empty ones.
        while (start <= data.size()) {
            size_t end = data.find(separator, start);
            if (end == std::string::npos) end = data.size();
            std::string line = data.substr(start, end - start);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            out.push_back(trimSpaces(line));
            start = end + 1;
        }
        return out;
    };
    std::vector<std::string> lines = split(text, '\n');
    int filled = 0;
    for (const std::string& line : lines) filled += line.empty() ? 0 : 1;
    // Fewer than two filled lines is the sign of CR-only line ends: "a\rb" was joined to "ab" by
    // the first split and now becomes "a" and "b". A list that really has one line comes out the
    // same either way.
    if (filled < 2) {
        std::string joined = text;
        joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
        lines = split(joined, '\r');
    }
    return lines;
}

// Decodes the five XML entities and numeric character references.
std::string decodeXmlEntities(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '&') {
            out += text[k];
            continue;
        }
        const size_t end = text.find(';', k);
        // A reference is at most 10 characters long up to its ";", which fits "&#x10FFFF;". A "&"
        // farther from the next ";" is plain text, as in a name with a lone ampersand.
        if (end == std::string::npos || end - k > 10) {
            out += text[k];
            continue;
        }
        const std::string name = text.substr(k + 1, end - k - 1);
        std::string value;
        if (name == "amp") value = "&";
        else if (name == "lt") value = "<";
        else if (name == "gt") value = ">";
        else if (name == "quot") value = "\"";
        else if (name == "apos") value = "'";
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            char* stop = nullptr;
            const std::string digits = name.substr(hex ? 2 : 1);
            const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            // Accepted only when every character was a digit and the number is a Unicode
            // character: 0, values past 0x10FFFF and lone surrogates leave the reference as
            // written.
            if (!digits.empty() && *stop == 0 && code > 0 && code < 0x110000 &&
                (code < 0xD800 || code > 0xDFFF)) {
                WideText wide;
                // Characters past 0xFFFF need two UTF-16 units: 0x1F600 less 0x10000 is 0xF600,
                // which gives 0xD83D and 0xDE00.
                if (code >= 0x10000) {
                    wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                    wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
                } else {
                    wide += static_cast<char16_t>(code);
                }
                value = wideToUtf8(wide);
            }
        }
        // Unknown name or bad number: only the "&" is copied and the scan goes on behind it, so
        // the rest of the text follows unchanged.
        if (value.empty()) {
            out += text[k];
            continue;
        }
        out += value;
        // Goes on after the ";", so decoded text is not decoded again: "&amp;lt;" ends as "&lt;".
        k = end;
    }
    return out;
}

// A "file://" line (as other players write files outside the list's folder): the path
// it names, its "%XX" escapes decoded. Other lines come back unchanged.
std::string fileUriToPath(const std::string& line) {
    if (!startsWithLiteralNoCase(line, "file://")) return line;
    std::string rest = line.substr(7);
    if (startsWithLiteralNoCase(rest, "localhost/")) rest = rest.substr(9);
    std::string out;
    for (size_t k = 0; k < rest.size(); ++k) {
        // Both digits are checked before std::stoi, which throws on text that is no number. A
        // stray "%", as in "100%.mp3", is kept as it is.
        if (rest[k] == '%' && k + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[k + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[k + 2]))) {
            out += static_cast<char>(std::stoi(rest.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            out += rest[k];
        }
    }
    return out;
}

// A drive letter ("C:", "C:\...") or a UNC prefix ("\\server"): a Windows path whatever
// else the line holds.
bool hasWindowsRoot(const std::string& line) {
    if (startsWith(line, "\\\\")) return true;
    // The colon has to end the line or be followed by a slash of either kind, so a file name such
    // as "A:side.mp3" is not taken for a drive.
    return line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) &&
           line[1] == ':' && (line.size() == 2 || line[2] == '\\' || line[2] == '/');
}

// A path as a "file://" URI: each name percent-encoded between its "/".
std::string pathToFileUri(const std::string& path) {
    std::string out = "file://";
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        out += encodeQueryValue(path.substr(start, slash - start)) + "/";
    return out + encodeQueryValue(path.substr(start));
}

// How the list's own style writes entries that have no line form: "\" when its paths
// were all written the Windows way.
struct LineFormCount {
    int native = 0, windows = 0;
    // Unknown adds to neither count: a bare file name looks the same in both styles and says
    // nothing about the list.
    void add(PlaylistLineForm form) {
        if (form == PlaylistLineForm::Native || form == PlaylistLineForm::FileUri) ++native;
        if (form == PlaylistLineForm::Windows) ++windows;
    }
    // A single native line is enough to decide against "\"; an empty list, or one of bare names,
    // counts as native too.
    bool windowsStyle() const { return windows > 0 && native == 0; }
};

}  // namespace

bool isUrlLine(const std::string& line) {
    const size_t mark = line.find("://");
    if (mark == std::string::npos || mark < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(line[0]))) return false;
    // The rest of the scheme may hold letters, digits, "+", "-" and "."; a blank or slash before
    // the mark makes the line a path.
    for (size_t k = 1; k < mark; ++k) {
        const unsigned char c = static_cast<unsigned char>(line[k]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return !startsWithLiteralNoCase(line, "file://");
}

bool isWindowsPathLine(const std::string& line) {
    // A line without any "/" counts too, so a bare "song.mp3" is true here; resolvePlaylistLine
    // then tells it from a real Windows path by its "\".
    return hasWindowsRoot(line) || line.find('/') == std::string::npos;
}

bool isPlaylistPath(const std::string& path) {
    // Keeps the start of the substr below from going under zero.
    if (path.size() < 4) return false;
    const std::string ending = toLowerCase(path.substr(path.size() - 4));
    return ending == ".m3u" || ending == ".spl";
}

// Works on the text alone, without looking at the disk: "/a/./b//../c/" becomes "/a/c/". Symbolic
// links are therefore not followed when ".." takes a name away.
std::string normalisePathText(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // ".." removes the name before it. At the start of a relative path there is none, so
            // it is kept, and "../x" stays "../x"; above the root it is dropped, and "/../x"
            // becomes "/x".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    // The closing slash marks a folder and is kept; the size test stops the root from becoming
    // "//".
    if (out.size() > 1 && !path.empty() && path.back() == '/') out += "/";
    return out;
}

std::string resolvePlaylistLine(const std::string& line, const std::string& listPath,
                                bool* exists, PlaylistLineForm* form) {
    // The line as each form it may be meant in, the likeliest first.
    std::vector<std::pair<std::string, PlaylistLineForm>> readings;
    if (startsWithLiteralNoCase(line, "file://")) {
        readings.emplace_back(fileUriToPath(line), PlaylistLineForm::FileUri);
    } else if (isWindowsPathLine(line)) {
        // Without a "\" the line is a bare name, and its form stays Unknown so that it does not
        // count towards the list's style.
        const bool separated = line.find('\\') != std::string::npos;
        readings.emplace_back(replaceAll(line, "\\", "/"),
                              separated ? PlaylistLineForm::Windows : PlaylistLineForm::Unknown);
        // A bare name holding "\" may be a Linux file's name, written as it is.
        if (separated && !hasWindowsRoot(line)) readings.emplace_back(line, PlaylistLineForm::Native);
    } else {
        readings.emplace_back(line, PlaylistLineForm::Native);
    }
    const std::string folder = getFolder(listPath);
    // The first candidate of the likeliest reading, given back when no file is found so that the
    // entry still has a path to show or search by.
    std::string fallback;
    for (const auto& [text, lineForm] : readings) {
        std::vector<std::string> encodings{text};
        // Lists written by Windows programs hold 8-bit names in Windows-1252; a .m3u8
        // list is UTF-8 by its name.
        if (!endsWithNoCase(listPath, ".m3u8")) {
            const std::string ansi = ansiToUtf8(text);
            // Plain ASCII is the same in both encodings and is tried once. The text as written
            // goes first, so names already in UTF-8 win.
            if (ansi != text) encodings.push_back(ansi);
        }
        for (const std::string& encoded : encodings) {
            std::vector<std::string> candidates;
            if (!encoded.empty() && encoded[0] == '/') {
                // The rooted path is tried as it stands and then on the list's own disk:
                // "/Music/a.mp3" in a list on "/media/usb" is also looked for as
                // "/media/usb/Music/a.mp3".
                candidates.push_back(normalisePathText(encoded));
                // A line rooted at the drive: under the mount point that holds the list.
                const std::string root = mountPrefix(folder);
                if (!root.empty()) candidates.push_back(normalisePathText(root + encoded));
            } else {
                candidates.push_back(normalisePathText(folder + encoded));
            }
            if (fallback.empty()) fallback = candidates.front();
            for (const std::string& candidate : candidates) {
                // The first file that exists ends the search, so the order of readings, encodings
                // and candidates decides when several would match. Both out pointers may be null.
                if (fileExists(candidate)) {
                    if (exists) *exists = true;
                    if (form) *form = lineForm;
                    return candidate;
                }
            }
        }
    }
    if (exists) *exists = false;
    // With nothing found, the likeliest form is reported, so that saving the list writes the line
    // in the style it probably had.
    if (form) *form = readings.front().second;
    return fallback;
}

void TagCacheDirectory::finishFill() {
    // Adding the rows may have marked the list as changed; what was just read is what the file
    // holds.
    modified = false;
    // A cancelled list keeps its rows but is not complete. The flag is cleared so the next fill
    // can run.
    if (cancelRequested) {
        cancelRequested = false;
        fillComplete = false;
        progress = 0;
    } else {
        fillComplete = true;
        progress = 1.0;
    }
}

void TagCacheDirectory::appendBorrowed(CID3v2Tag* tag) {
    // The list gives up one reference per entry when it lets go, and this tag belongs to the
    // library; without a reference of its own the library's tag would be released too early.
    tag->addRef();
    appendEntry(tag);
}

void TagCacheDirectory::readPlaylist() {
    clear(false);
    // A smart list's group folder: "<list>.spl/<group>" (or "<list>.spl/<group>/").
    const std::string parent = path.size() > 1 ? getFolder(path.substr(0, path.size() - 1)) : "";
    const std::string ending = path.size() >= 4 ? toLowerCase(path.substr(path.size() - 4)) : "";
    // Tested before the path's own ending, since a group's path can itself end in ".spl". The size
    // test asks for some name in front of the ".spl/".
    if (parent.size() > 5 && endsWith(parent, ".spl/")) {
        std::string group = path;
        if (endsWith(group, "/")) group.pop_back();
        else if (endsWith(group, ".spl")) group.resize(group.size() - 4);
        // "/m/a.spl/Rock/" reads the list "/m/a.spl" with the group "Rock".
        readSmartList(parent.substr(0, parent.size() - 1), ::getFileName(group), true);
    } else if (ending == ".spl") {
        readSmartList(path, "", false);
    } else if (ending == ".m3u" || ending == "m3u8") {
        // The ending is the last four characters only, so ".m3u8" shows up here as "m3u8", without
        // its dot.
        readPlaylistFile();
    } else if (ending == ".wpl") {
        readWindowsMediaPlaylist();
    }
    // Runs for a path of any other kind as well, which leaves an empty but complete list.
    finishFill();
}

void TagCacheDirectory::readPlaylistFile() {
    std::string data = readFileToString(path);
    // The two bytes FF FE mark UTF-16 with the low byte first. An odd byte at the end is cut off
    // before the conversion, as it is half a character.
    if (data.size() > 2 && static_cast<uint8_t>(data[0]) == 0xFF &&
        static_cast<uint8_t>(data[1]) == 0xFE) {
        data = utf16BytesToUtf8(reinterpret_cast<const uint8_t*>(data.data()) + 2,
                                (data.size() - 2) & ~size_t(1), false);
    }
    const std::vector<std::string> lines = splitPlaylistLines(data);
    // One CRLF is enough for savePlaylist to write the whole list with CRLF.
    crlfLineEnds = data.find("\r\n") != std::string::npos;
    std::string comment;
    LineFormCount forms;
    const size_t count = lines.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == '#') {
            // Only the last comment before an entry is kept, which is why savePlaylist puts its
            // own comment line directly above the path.
            comment = line;
        } else if (isUrlLine(line)) {
            appendUrlEntry(line);
        } else if (!line.empty()) {
            bool exists = false;
            PlaylistLineForm form = PlaylistLineForm::Unknown;
            const std::string file = resolvePlaylistLine(line, path, &exists, &form);
            forms.add(form);
            CID3v2Tag* tag = nullptr;
            // A file of another type is not looked up in the library and goes straight to addFile.
            if (isSupportedMediaFile(file)) {
                // Found elsewhere when moved; borrowed tags get a reference of ours.
                if (!exists && tagCache) tag = tagCache->findMovedFile(file);
                if (!tag && exists && tagCache) tag = tagCache->getFileTag(file);
                if (tag) {
                    appendBorrowed(tag);
                } else {
                    // Next choice after the library's tags in memory. This tag is already ours, so
                    // it is appended without a further reference.
                    tag = loadTagFromDatabase("", file, false, "");
                    if (tag) appendEntry(tag);
                }
            }
            if (!tag) addFile(file, true, false);
            // Works on the last row, so it has to follow directly on whichever call added this
            // file.
            setLastLineForm(form);
        }
        if (!line.empty() && line[0] != '#') {
            if (!comment.empty()) {
                // The comment belongs to the row just added, hence the index count - 1.
                std::string lowered = toLowerCase(comment);
                const std::string singer = getTagValue(comment, lowered, "singer", "");
                if (!singer.empty()) setEntryText(getEntryCount() - 1, singer);
                const std::string played = getTagValue(comment, lowered, "lastplaytime", "");
                if (!played.empty() && isNumeric(played))
                    setEntryPlayTime(getEntryCount() - 1, parseInt64(played));
            }
            // Cleared after each entry so that its values do not pass to the next one; a blank
            // line between comment and path does no harm.
            comment.clear();
        }
        progress = static_cast<double>(i) / static_cast<double>(count);
        if (cancelRequested) break;
    }
    // Set after a cancel as well, from the lines read so far.
    backslashStyle = forms.windowsStyle();
}

void TagCacheDirectory::setLastLineForm(PlaylistLineForm form) {
    // Under the entry lock: the screen reads the rows while the list is read in.
    EntriesHold hold(*this);
    if (!entryInfos.empty()) entryInfos.back()->lineForm = form;
}

void TagCacheDirectory::appendUrlEntry(const std::string& url) {
    // A stream is no file: nothing to read, look up or store; its name gives the title.
    auto* tag = new CID3v2Tag();
    tag->path = url;
    tag->fillFromFileName(url);
    appendEntry(tag);
}

void TagCacheDirectory::readWindowsMediaPlaylist() {
    std::string text = readFileToString(path);
    // The search narrows from body to seq, so a src attribute in the list's head is not taken for
    // an entry.
    std::string body = findTagValue("body", text, false);
    const std::string seq = findTagValue("seq", body, false);
    LineFormCount forms;
    static const std::string kSource = "src=\"";
    size_t at = 0;
    while ((at = seq.find(kSource, at)) != std::string::npos) {
        const size_t start = at + kSource.size();
        const size_t end = seq.find('"', start);
        // An attribute without its closing quote ends the reading; the entries before it stay.
        if (end == std::string::npos) break;
        // Decoded before the line is judged, because a path with "&amp;" in it names no file on
        // disk.
        const std::string value = decodeXmlEntities(seq.substr(start, end - start));
        if (isUrlLine(value)) {
            appendUrlEntry(value);
        } else {
            PlaylistLineForm form = PlaylistLineForm::Unknown;
            // Whether the file exists is not asked for: a missing one is listed too, under the
            // fallback path.
            addFile(resolvePlaylistLine(value, path, nullptr, &form), true, false);
            setLastLineForm(form);
            forms.add(form);
        }
        at = end + 1;
        if (cancelRequested) break;
    }
    backslashStyle = forms.windowsStyle();
}

// The reverse of resolvePlaylistLine: it gives the line that will be read back as filePath from a
// list in the folder relativeTo. An empty relativeTo keeps full paths.
std::string TagCacheDirectory::playlistLineOf(const std::string& filePath, PlaylistLineForm form,
                                              const std::string& relativeTo,
                                              const std::string& root) const {
    if (isUrlLine(filePath)) return filePath;
    // A URI names the full path, so this comes before the path is shortened.
    if (form == PlaylistLineForm::FileUri) return pathToFileUri(filePath);
    std::string line = filePath;
    if (!relativeTo.empty()) {
        // With the list in "/media/usb/lists/", the file "/media/usb/lists/a.mp3" is written as
        // "a.mp3" and "/media/usb/Music/b.mp3" as "/Music/b.mp3". The second keeps its slash,
        // which makes the reader look under the mount point.
        if (startsWith(line, relativeTo)) {
            line = line.substr(relativeTo.size());
        } else if (!root.empty() && startsWith(line, root + "/")) {
            line = line.substr(root.size());
        }
    }
    // An entry with no form of its own, such as one added later, follows the style of the list.
    const bool windows =
        form == PlaylistLineForm::Windows || (form == PlaylistLineForm::Unknown && backslashStyle);
    // A name holding "\" is written with a "/" in its line, which keeps the "\" a
    // character: the Windows form would read it back as two names.
    if (line.find('\\') != std::string::npos) {
        // A bare "AC\DC.mp3" becomes "./AC\DC.mp3": the slash makes isWindowsPathLine false, and
        // normalisePathText drops the "./" again.
        if (line.find('/') == std::string::npos) line = "./" + line;
    } else if (windows) {
        replaceAllInPlace(line, "/", "\\");
    }
    return line;
}

bool TagCacheDirectory::savePlaylist(const std::string& target, bool relative) {
    // Nothing to do for an unchanged list in its own file; another target is written even when
    // nothing changed.
    if (!modified && target == path) return true;
    const std::string folder = getFolder(target);
    const std::string root = mountPrefix(folder);
    std::string text;
    // The old file's size is only a guess that saves growing the text step by step; a missing or
    // empty file gives none.
    const int64_t oldSize = getFileSize(target);
    if (oldSize > 0) text.reserve(static_cast<size_t>(oldSize));
    {
        // Held only while the text is built and released before the slow write, so the screen can
        // go on reading the rows.
        EntriesHold hold(*this);
        for (int k = 0; k < getEntryCount(); ++k) {
            const PlaylistEntryInfo* info = getEntryInfo(k);
            std::string comment;
            if (info && info->extraText && !info->extraText->empty())
                comment += "<singer>" + *info->extraText + "</singer>";
            if (info && info->lastPlayTime > 0)
                comment += "<lastplaytime>" + int64ToText(info->lastPlayTime) + "</lastplaytime>";
            const char* const end = crlfLineEnds ? "\r\n" : "\n";
            if (!comment.empty()) text += "#EXTCVN: " + comment + end;
            text += playlistLineOf(entries[k]->path,
                                   info ? info->lineForm : PlaylistLineForm::Unknown,
                                   relative ? folder : std::string(), root) +
                    end;
        }
    }
    // Written whole or not at all: a full disk at exit must not leave a cut list.
    if (!writeFileAtomic(target, text)) {
        // Copied first, since the output calls below can change errno.
        const std::string why = std::strerror(errno);
        std::printf("Playlist %s not saved: %s\n", target.c_str(), why.c_str());
        log("Playlist " + target + " not saved: " + why + "\n");
        return false;
    }
    // After a copy elsewhere the list's own file is still behind, so the flag stays set.
    if (target == path) modified = false;
    return true;
}

bool TagCacheDirectory::saveAsText(const std::string& target) {
    std::string text;
    {
        EntriesHold hold(*this);
        const int count = getEntryCount();
        // All numbers get the width of the largest, so the text lines up: among 120 entries the
        // seventh starts with "007. ".
        const int digits = static_cast<int>(intToText(count).size());
        for (int k = 0; k < count; ++k) {
            char number[32];
            // The buffer holds the longest int and the ". " with room to spare.
            std::snprintf(number, sizeof number, "%0*d. ", digits, k + 1);
            text += number + entries[k]->getFrameText("TPE1") + " - " +
                    entries[k]->getFrameText("TIT2") + "\n";
        }
    }
    if (!writeFileAtomic(target, text)) {
        std::printf("Playlist %s not saved: %s\n", target.c_str(), std::strerror(errno));
        return false;
    }
    if (target == path) modified = false;
    return true;
}
