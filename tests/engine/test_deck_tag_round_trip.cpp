// Files tagged by other programs go through a deck as a DJ would use them: loaded, a cue
// point set, closed, and the tags written at exit. Every field the other program wrote must
// read back the same with that program's own reader; only what the deck added (the cue
// point, the length) is new.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/deck/CorvanePlayer.h"
#include "engine/track/TagLookup.h"
#include "tags/ID3v2Tag.h"
#include "test_deck_load_support.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// The lookup lives in the owner, which is declared outside the deck's block, so the tags the deck
// changed can still be written once the deck has been destroyed. The deck gets its tag through
// getTag, and the test later calls writeModifiedTags on the same lookup.
struct RoundTripOwner : DeckOwner {
    TagLookup tags{nullptr, [](const std::string&) {}};
    double getMasterSampleRate() override { return 44100; }
    void log(const std::string&) override {}
    CID3v2Tag* getTag(const std::string& path, bool allowMissing) override {
        return tags.getTag(path, allowMissing);
    }
};

// Adds the quotes without escaping anything, so the text must not hold a single quote itself; the
// paths used here are fixed file names in the temporary folder.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// A python program run by Debian's python3 (where mutagen lives) on the file.
std::string python(const std::string& program, const std::string& path, int* status = nullptr) {
    // The dash makes python read the program from the here-document, which leaves the path as
    // sys.argv[1]. Quoting the EOF marker keeps the shell from expanding dollars and backslashes
    // in the program. Only standard output is asked for, unlike in runScript.
    return runCommand("/usr/bin/python3 - " + quoted(path) + " <<'EOF'\n" + program + "\nEOF\n",
                      status);
}

// Every ID3 frame as mutagen sees it (encoding, language, description, value, picture
// bytes), one line each, sorted.
const char kMutagenId3Dump[] =
    "import sys, hashlib\n"
    "from mutagen.id3 import ID3\n"
    "t = ID3(sys.argv[1])\n"
    "lines = []\n"
    "for k, f in t.items():\n"
    "    d = dict(vars(f))\n"
    "    if 'data' in d: d['data'] = hashlib.md5(d['data']).hexdigest()\n"
    "    lines.append(k + ' ' + repr(sorted(d.items())))\n"
    "lines.append('version %d.%d' % t.version[1:])\n"
    "print('\\n'.join(sorted(lines)))";

// One line for each MP4 key, sorted, so a different order of the atoms after a rewrite does not
// count as a change.
const char kMutagenMp4Dump[] =
    "import sys\n"
    "from mutagen.mp4 import MP4\n"
    "t = MP4(sys.argv[1]).tags\n"
    "print('\\n'.join(sorted(k + ' ' + repr(v) for k, v in t.items())))";

// A shell script (kept in a file: it holds quotes and here-documents) run with arguments.
std::string runScript(const TempDir& dir, const std::string& script, const std::string& args,
                      int* status = nullptr) {
    // Each call overwrites the same step.sh, so scripts of one folder must run one after the
    // other.
    const std::string file = dir.file("step.sh");
    FILE* f = fopen(file.c_str(), "wb");
    // The status is left untouched here, so a caller that checks it has to preset it to a failure
    // value, as the test does with -1.
    if (!f) return {};
    fwrite(script.data(), 1, script.size(), f);
    // Ends the last line, which for some scripts is the PY marker that closes a here-document.
    fputs("\n", f);
    fclose(f);
    // The arguments arrive as $1, $2 in the script. Error output is merged into the result, so a
    // failed step's message shows up in the assertion text.
    return runCommand("sh " + quoted(file) + " " + args + " 2>&1", status);
}

// The lines of a listing, without those that hold one of the given names (what the deck
// added).
std::vector<std::string> linesWithout(const std::string& text,
                                      const std::vector<std::string>& added) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool skip = false;
        // A plain, case-sensitive search anywhere in the line, so the names have to be specific:
        // "CUEPOINT0=" drops the deck's cue point but leaves the "CUEPOINT1=1234.5" that
        // vorbiscomment wrote in the comparison.
        for (const std::string& a : added) skip = skip || line.find(a) != std::string::npos;
        if (!skip) out.push_back(line);
    }
    return out;
}

// One foreign tagging program: how it makes a file, how that file's fields are listed, and which
// names to leave out when the listings before and after the deck are compared.
struct Peer {
    const char* who;
    const char* file;
    // Makes the tagged file from the sine at $1 into $2 (shell).
    std::string tag;
    // Lists the fields (shell, file at $1), or a python program when python is set.
    std::string list;
    // Chooses the runner for list: python() when true, otherwise runScript() with the file as $1.
    bool python;
    std::vector<std::string> added;  // names the deck adds
};

}  // namespace

TEST(DeckTagRoundTrip, FieldsOtherProgramsWroteSurviveADeck) {
    // GTEST_SKIP returns from the whole test, so one missing tool skips every peer, including
    // those that do not use it.
    for (const char* tool : {"ffmpeg", "metaflac", "vorbiscomment", "eyeD3"}) {
        int status = 0;
        runCommand(std::string("command -v ") + tool + " >/dev/null", &status);
        if (status != 0) GTEST_SKIP() << tool << " needed";
    }
    // The backslashes are doubled for C++ so that the shell's printf receives the octal escapes
    // and writes raw bytes. The picture lands beside the output file as "$2.jpg", ready for the
    // tagging command that follows in the same script.
    const std::string cover =
        "printf '\\377\\330\\377\\340cover bytes\\377\\331' > \"$2.jpg\"; ";
    // Inside the quoted PY here-documents a doubled backslash reaches python as an escape, while
    // the single \xC3\xAF in the metaflac and vorbiscomment entries is already UTF-8 when the
    // shell sees it. The metaflac listing drops the "METADATA block #" line because a block's
    // number may shift when the file is rewritten, though the picture itself is unchanged.
    const std::vector<Peer> peers = {
        {"mutagen (ID3v2.3)", "a.mp3",
         "ffmpeg -v error -i \"$1\" -c:a libmp3lame -b:a 128k \"$2\" && /usr/bin/python3 - \"$2\" "
         "<<'PY'\n"
         "import sys\n"
         "from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TCON, COMM, TXXX, POPM, APIC, PRIV, "
         "GEOB, USLT, TBPM\n"
         "t = ID3()\n"
         "t.add(TIT2(encoding=1, text=['T\\u00eftle']))\n"
         "t.add(TPE1(encoding=1, text=['Artist']))\n"
         "t.add(TALB(encoding=0, text=['Album']))\n"
         "t.add(TRCK(encoding=0, text=['3/12']))\n"
         "t.add(TCON(encoding=0, text=['Techno']))\n"
         "t.add(COMM(encoding=1, lang='deu', desc='notes', text=['Kommentar']))\n"
         "t.add(TXXX(encoding=1, desc='replaygain_track_gain', text=['-7.03 dB']))\n"
         "t.add(TXXX(encoding=1, desc='replaygain_track_peak', text=['0.987654']))\n"
         "t.add(POPM(email='someone@example.org', rating=50, count=3))\n"
         "t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=b'\\xff\\xd8pic'))\n"
         "t.add(PRIV(owner='other.program', data=b'\\x00\\x01private'))\n"
         "t.add(GEOB(encoding=0, mime='application/octet-stream', filename='f', desc='Markers', "
         "data=b'\\x01\\x02'))\n"
         "t.add(USLT(encoding=1, lang='eng', desc='', text='la la'))\n"
         "t.add(TBPM(encoding=0, text=['128']))\n"
         "t.save(sys.argv[1], v2_version=3)\n"
         "PY",
         kMutagenId3Dump, true, {"TLEN", "ETCO"}},
        {"eyeD3 (ID3v2.4)", "b.mp3",
         cover +
             "ffmpeg -v error -i \"$1\" -c:a libmp3lame -b:a 128k \"$2\" && eyeD3 --quiet "
             "--to-v2.4 -a 'Art\\xc3\\xafst' -t Title -A Album -n 3 -N 12 -G Techno -b 'Band' "
             "-c 'A comment' --user-text-frame 'replaygain_track_gain:-6.48 dB' --bpm 126 "
             "--add-image \"$2.jpg\":FRONT_COVER --publisher Label \"$2\" >/dev/null",
         kMutagenId3Dump, true, {"TLEN", "ETCO"}},
        {"metaflac", "c.flac",
         cover +
             "ffmpeg -v error -i \"$1\" -c:a flac \"$2\" && metaflac --remove-all-tags "
             "--set-tag='TITLE=T\xC3\xAFtle' --set-tag=artist=Artist --set-tag=RATING=50 "
             "--set-tag='REPLAYGAIN_TRACK_GAIN=-6.48 dB' --set-tag=REPLAYGAIN_TRACK_PEAK=0.98765432 "
             "--set-tag='REPLAYGAIN_ALBUM_GAIN=+1.25 dB' --set-tag=TRACKNUMBER=03 "
             "--set-tag=BPM=128.0 --set-tag=CUSTOM=kept --import-picture-from=\"3|image/jpeg|cover|1x1x24|$2.jpg\" \"$2\"",
         "metaflac --export-tags-to=- \"$1\"; metaflac --list --block-type=PICTURE \"$1\" | "
         "grep -v '^METADATA block #'",
         false, {"CUEPOINT0=", "LENGTH="}},
        {"vorbiscomment", "d.ogg",
         "ffmpeg -v error -i \"$1\" -c:a libvorbis \"$2\" && vorbiscomment -w "
         "-t 'TITLE=T\xC3\xAFtle' -t 'artist=Artist' -t 'RATING=50' "
         "-t 'REPLAYGAIN_TRACK_GAIN=-6.48 dB' -t 'REPLAYGAIN_TRACK_PEAK=0.98765432' "
         "-t 'CUEPOINT1=1234.5' -t 'DATE=2011-05-01' -t 'CUSTOM=kept' \"$2\"",
         "vorbiscomment -l \"$1\"", false, {"CUEPOINT0=", "LENGTH="}},
        {"mutagen (MP4)", "e.m4a",
         "ffmpeg -v error -i \"$1\" -c:a aac -movflags +faststart \"$2\" && /usr/bin/python3 - "
         "\"$2\" <<'PY'\n"
         "import sys\n"
         "from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\n"
         "f = MP4(sys.argv[1])\n"
         "f['\\xa9nam'] = ['T\\u00eftle']; f['\\xa9ART'] = ['Artist']; f['\\xa9alb'] = ['Album']\n"
         "f['\\xa9gen'] = ['Techno']; f['trkn'] = [(3, 12)]; f['tmpo'] = [128]; f['rate'] = ['50']\n"
         "f['covr'] = [MP4Cover(b'\\xff\\xd8pic', MP4Cover.FORMAT_JPEG)]\n"
         "f['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'-6.48 dB')]\n"
         "f.save()\n"
         "PY",
         kMutagenMp4Dump, true, {"CUEPOINT0"}},
    };
    TempDir dir;
    const std::string sine = dir.file("sine.wav");
    // All peers encode this same one-second sine; it is passed to their scripts as $1.
    ASSERT_TRUE(deckload::makeWav(sine, 1.0));
    for (const Peer& p : peers) {
        SCOPED_TRACE(p.who);
        const std::string path = dir.file(p.file);
        int status = -1;
        const std::string made = runScript(dir, p.tag, quoted(sine) + " " + quoted(path), &status);
        ASSERT_EQ(status, 0) << made;
        // Reads the file afresh on each call with the peer's own reader, so the listings before
        // and after come from the same program.
        auto listing = [&] {
            return p.python ? python(p.list, path) : runScript(dir, p.list, quoted(path));
        };
        const std::string before = listing();
        // An empty listing would leave no fields to compare after the deck.
        ASSERT_FALSE(before.empty());

        RoundTripOwner owner;
        {
            // The inner block destroys the deck before the tags are written, the order a program
            // exit would have.
            CorvanePlayer deck(&owner, 0);
            deck.loadSong(path, false, false, false);
            ASSERT_NE(deck.getTag(), nullptr);
            CuePoint cue;
            cue.start = 500;
            cue.set = true;
            // Goes straight into the deck's list, with the tag not touched here; closeSong comes
            // afterwards, so the cue is in place when the track is closed.
            deck.cuePoints.push_back(cue);  // the DJ sets a cue point
            deck.closeSong();
            // Checked inside the block because the tag is reached through the deck, which still
            // holds it after closeSong.
            ASSERT_TRUE(deck.getTag()->modified);
        }
        owner.tags.writeModifiedTags(true, false);
        const std::string after = listing();
        // The next comparison filters out the deck's additions and would also pass if nothing had
        // been written, so this one proves that the file changed.
        EXPECT_NE(after, before) << "the deck's cue point was not written";
        // Both sides are filtered alike, and lines are compared in listing order. A mismatch
        // prints the full listing and lets the remaining peers run.
        EXPECT_EQ(linesWithout(after, p.added), linesWithout(before, p.added)) << after;
    }
}
