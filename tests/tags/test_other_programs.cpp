// Files other programs wrote, each edited here and read back by mutagen and ffprobe: the
// audio stays the same to the byte, every field either reader showed before is still
// shown (the edited one with its new value), and a file that is not written says why.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "Mp4TestUtil.h"
#include "TagTestUtil.h"
#include "tags/ID3v2Tag.h"

using namespace tagtest;
using testsupport::runCommand;

namespace {

// Every field mutagen reads, one "key=value" line each, lower case (ID3 frames by their
// hash key: "COMM:iTunNORM:eng").
const char kMutagenDump[] = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
lines = []
if f is not None and f.tags is not None:
    if hasattr(f.tags, 'getall'):
        for frame in f.tags.values():
            lines.append(frame.HashKey + '=' + str(frame))
    else:
        for k, v in f.tags.items():
            vals = v if isinstance(v, list) else [v]
            lines.append(k + '=' + '|'.join(str(x) for x in vals))
print('\n'.join(sorted(l.lower().replace('\n', ' ') for l in lines)))
)";

// Wraps a string in single quotes for the shell. A single quote cannot be escaped inside them, so
// the string is closed, an escaped quote is added and the string is opened again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// For commands that have to succeed. A failure is recorded with the command and its output but
// does not stop the test; where a failure is acceptable, runCommand is called directly.
std::string run(const std::string& command) {
    int status = -1;
    const std::string out = runCommand(command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Works byte by byte. The cast to unsigned char matters because std::tolower is undefined for most
// negative values, which a plain char can hold for UTF-8 bytes. Both readers' output is
// lower-cased, so the values expected in the rows have to be lower case too.
std::string toLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A set drops order and repeated lines, so a reader that lists the same fields in another order
// after the write still agrees.
std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

// ffprobe's tags of the file and of its streams (Ogg keeps them on the stream).
std::set<std::string> ffprobeFields(const std::string& path) {
    // The exit status is not looked at: a file that ffprobe cannot read gives no lines, and its
    // fields then show up as lost in the comparison.
    return linesOf(
        toLower(runCommand("ffprobe -v quiet -show_entries format_tags:stream_tags -of "
                           "default=nw=1 " +
                           quoted(path))));
}

std::string audioMd5(const std::string& path) {
    // Without -c copy the audio is decoded and the samples are hashed, so the sum does not depend
    // on where the stream lies in the file.
    return run("ffmpeg -v error -i " + quoted(path) + " -map 0:a -f md5 -");
}

// The contents of the RIFF chunks of a file with one of the ids.
std::vector<std::string> riffChunks(const std::string& file, const std::set<std::string>& ids) {
    std::vector<std::string> found;
    // The first 12 bytes are the RIFF id, the size and the form type; the chunks follow them.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        // Points at the chunk's little-endian size word. Its top byte is widened to size_t before
        // the shift, because a value of 128 or more would not fit in an int.
        const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + at + 4;
        const size_t size = p[0] | p[1] << 8 | p[2] << 16 | size_t(p[3]) << 24;
        if (ids.count(file.substr(at, 4))) found.push_back(file.substr(at + 8, size));
        // A chunk of odd size is followed by a pad byte that its size does not count: with 5 bytes
        // of data the next chunk starts 8 + 5 + 1 = 14 bytes on.
        at += 8 + size + (size & 1);
    }
    return found;
}

// A reader from outside, reduced to the set of lower-case "key=value" lines it shows for a file.
struct Peer {
    const char* name;
    std::function<std::set<std::string>(const std::string&)> fields;
};

}  // namespace

TEST(OtherProgramsFiles, EditsKeepEveryFieldAndRefusalsSayWhy) {
    // These tools are looked for up front, so a missing one skips the test as a whole. exiftool
    // and ogginfo are not in the list; the checks that use them return early when they are absent.
    for (const char* tool :
         {"ffmpeg", "ffprobe", "sox", "lame", "flac", "/usr/bin/python3", "mid3v2"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    testsupport::TempDir dir;
    const std::string dumpScript = dir.file("dump.py");
    writeFile(dumpScript, kMutagenDump);
    // The order counts: the two entries of edited in a row use the same indexes, and renamed keys
    // are applied for index 1, which is ffprobe.
    const Peer peers[] = {
        {"mutagen",
         [&](const std::string& p) {
             return linesOf(runCommand("/usr/bin/python3 " + quoted(dumpScript) + " " + quoted(p)));
         }},
        {"ffprobe", ffprobeFields},
    };
    auto python = [](const std::string& script) {
        // The quoted EOF keeps the shell from expanding anything in the script, so backslashes and
        // dollar signs reach Python as written.
        run("/usr/bin/python3 - <<'EOF'\n" + script + "\nEOF\n");
    };
    auto mp3 = [&](const std::string& path, const std::string& lameTags = "") {
        // The WAV stays beside the result, under the same name plus .wav. lameTags goes into the
        // command unquoted, so that it can carry several options.
        run("sox -n -r 44100 -c 1 -b 16 " + quoted(path + ".wav") +
            " synth 0.3 sine 440 && lame --quiet -b 128 -t " + lameTags + " " +
            quoted(path + ".wav") + " " + quoted(path));
    };
    auto wav = [&](const std::string& path) {
        run("sox -n -r 44100 -c 2 -b 16 " + quoted(path) + " synth 0.3 sine 440");
    };
    // mutagen's ID3 tag in a WAV: title, artist, tempo, key, composer, album artist.
    auto wavWithId3 = [&](const std::string& path) {
        wav(path);
        python(
            "import mutagen.wave\nfrom mutagen.id3 import TIT2, TPE1, TBPM, TKEY, TCOM, TPE2\n"
            "f = mutagen.wave.WAVE('" +
            path +
            "'); f.add_tags()\n"
            "for fr in (TIT2(text='Old'), TPE1(text='Artist'), TBPM(text='126'), "
            "TKEY(text='Am'), TCOM(text='Composer'), TPE2(text='Album Artist')):\n"
            "    f.tags.add(fr)\n"
            "f.save()");
    };
    // mutagen's tag with iTunes' figures (Sound Check, gapless), in front of an MP3; with
    // the DJ's comment in UTF-16 when one is given.
    auto iTunesMp3 = [&](const std::string& path, int version, const std::string& comment) {
        // The three frames with iTunes' figures are comments as well and differ from the DJ's own
        // in having a description. An empty comment argument leaves the plain frame out, and
        // version picks ID3v2.3 or ID3v2.4.
        mp3(path);
        python(
            "from mutagen.id3 import ID3, COMM, TIT2\nt = ID3()\n"
            "t.add(TIT2(text='Old'))\n" +
            (comment.empty()
                 ? std::string()
                 : "t.add(COMM(encoding=1, lang='eng', desc='', text='" + comment + "'))\n") +
            "t.add(COMM(encoding=0, lang='eng', desc='iTunNORM', text=' 0000021C "
            "00000209 00001B8A 00001A2C 00011F06'))\n"
            "t.add(COMM(encoding=0, lang='eng', desc='iTunPGAP', text='0'))\n"
            "t.add(COMM(encoding=0, lang='eng', desc='iTunSMPB', text=' 00000000 "
            "00000210 000007D4 0000000000003A6C'))\n"
            "t.save('" +
            path + "', v2_version=" + std::to_string(version) + ")");
    };
    // The DJ's comment edited where the file has one.
    const std::string note = "drop at 2:30 \xe2\x80\x94 caf\xc3\xa9";
    auto setTitle = [](CID3v2Tag& t) { t.setFrameText("TIT2", "New", kEncodingUtf8, 0); };
    // ogginfo checks each page's checksum and that a stream's page numbers have no gap.
    auto oggIntact = [&](const std::string& path) {
        if (!have("ogginfo")) return;
        const std::string info = runCommand("ogginfo " + quoted(path) + " 2>&1");
        EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    };

    // One file and one edit. A null refusal means that the write has to succeed, and then edited,
    // renamed and check say what is expected of the result; for a refused write these three are
    // not looked at.
    struct Row {
        const char* why;
        const char* name;
        std::function<void(const std::string&)> make;
        std::function<void(CID3v2Tag&)> edit;
        // Per peer, fields (key=) whose value the edit changes, with the new value.
        std::vector<std::pair<std::string, std::string>> edited[2];
        const char* refusal;  // a part of the reason given; null when the write is done
        std::function<void(const std::string&)> check;  // more checks of the written file
        // ffprobe keys that name the same field by another name after the write (ffmpeg
        // names the ID3v2.2 frames it has no name for by their ids).
        std::vector<std::pair<std::string, std::string>> renamed = {};
    };
    auto commentEdited = [&](const char* why, const char* name,
                             std::function<void(const std::string&)> make) {
        // The rows built here share one edit. The old comment has to be found first, which in the
        // files with iTunes' figures shows that frames with a description are passed over.
        // comm::eng is mutagen's key for an English comment with an empty description.
        return Row{why,
                   name,
                   std::move(make),
                   [&](CID3v2Tag& t) {
                       EXPECT_EQ(t.getComment(), "Old note");
                       // The new comment has a long dash, which Latin-1 lacks, so the frame has to
                       // be written in a Unicode encoding.
                       t.setComment(note);
                   },
                   {{{"comm::eng", note}}, {{"tag:comment", note}}},
                   nullptr,
                   nullptr};
    };
    const Row rows[] = {
        {"the acid chunk added to a plain WAV keeps its fields little-endian",
         "plain.wav",
         wav,
         [](CID3v2Tag& t) {
             t.setFrameText("TIT2", "New", kEncodingUtf8, 0);
             t.setBpm(128);
         },
         {{}, {{"tag:title", "new"}}},
         nullptr,
         [&](const std::string& path) {
             if (!have("exiftool")) return;
             // exiftool decodes the root note and the metre from the chunk; with their bytes in
             // the wrong order they would not come out as C and 4/4.
             const std::string exif = run("exiftool -s -s -s -RootNote -Meter " + quoted(path));
             EXPECT_EQ(exif, "C\n4/4\n");
         }},
        {"iTunes' figures stay beside the DJ's comment",
         "itunes.mp3",
         [&](const std::string& path) { iTunesMp3(path, 3, ""); },
         [](CID3v2Tag& t) {
             EXPECT_EQ(t.getComment(), "");  // not the Sound Check figures
             t.setComment("My note");
         },
         {{{"comm::eng", "my note"}}, {{"tag:comment", "my note"}}},
         nullptr,
         nullptr},
        // LAME's own v2.3 tag gives its comment's empty description no byte-order mark:
        // ffmpeg does not show that comment until it is written here.
        commentEdited(
            "a comment LAME wrote in a v2.3 tag", "lame-comment.mp3",
            [&](const std::string& path) { mp3(path, "--add-id3v2 --tt Old --tc 'Old note'"); }),
        commentEdited("a comment mid3v2 wrote in a v2.4 tag", "mid3v2-comment.mp3",
                      [&](const std::string& path) {
                          mp3(path);
                          run("mid3v2 -t Old -c 'Old note' " + quoted(path));
                      }),
        commentEdited("a comment beside iTunes' figures in a v2.3 tag", "itunes-comment-v23.mp3",
                      [&](const std::string& path) { iTunesMp3(path, 3, "Old note"); }),
        commentEdited("a comment beside iTunes' figures in a v2.4 tag", "itunes-comment-v24.mp3",
                      [&](const std::string& path) { iTunesMp3(path, 4, "Old note"); }),
        {"an ID3v2.2 tag as iTunes wrote it, with lyrics and sort names",
         "v22.mp3",
         [&](const std::string& path) {
             mp3(path);
             const std::string t = [] {
                 // The length of 4 keeps the zero byte after eng, which ends the empty
                 // description; a plain literal would stop in front of it. Each sort frame has its
                 // own id in its value, so a mix-up between them would show.
                 std::string frames =
                     frame22("TT2", bytes({0}) + "Old") + frame22("TP1", bytes({0}) + "Artist") +
                     frame22("ULT", bytes({0}) + std::string("eng\0", 4) + "Words of the song");
                 for (const char* id : {"TST", "TSA", "TSP", "TS2", "TSC"})
                     frames += frame22(id, bytes({0}) + "Sort " + id);
                 frames += frame22("RVA", bytes({3, 16, 0x10, 0, 0x10, 0}));
                 frames += frame22("CNT", bytes({0, 0, 0, 9}));
                 return id3tag(2, frames, 0, 64);
             }();
             writeFile(path, t + readFile(path));
         },
         setTitle,
         {{{"tit2", "new"}}, {{"tag:title", "new"}}},
         nullptr,
         nullptr,
         {{"tag:tst", "tag:title-sort"},
          {"tag:tsa", "tag:album-sort"},
          {"tag:tsp", "tag:artist-sort"},
          {"tag:ts2", "tag:tso2"},
          {"tag:tsc", "tag:tsoc"}}},
        {"an MP4 genre held as an ID3 genre number",
         "gnre.m4a",
         [&](const std::string& path) {
             run("ffmpeg -v error -f lavfi -i sine=d=0.3 -c:a aac -b:a 64k -y " + quoted(path));
             // The genre is a 16-bit number one higher than its place in the ID3 list, so 22
             // stands for entry 21.
             const std::string gnre =
                 mp4test::atom("gnre", mp4test::atom("data", be32(0) + be32(0) + bytes({0, 22})));
             // The callback puts this one item in place of the whole list and gives a size of 0,
             // which editAtom has to fill in.
             writeFile(path, mp4test::editAtom(
                                 readFile(path), "moov.udta.meta.ilst",
                                 [&](const std::string&) { return be32(0) + "ilst" + gnre; }));
         },
         [](CID3v2Tag& t) { t.setFrameText("TCON", "Techno", kEncodingUtf8, 0); },
         {{{"\xc2\xa9gen", "techno"}}, {{"tag:genre", "techno"}}},
         nullptr,
         [&](const std::string& path) {
             // A gnre atom left beside the new text genre would give the file two genres, and a
             // reader could pick the old one.
             for (const mp4test::Atom& a : mp4test::atomsOf(readFile(path)))
                 EXPECT_EQ(a.path.find("gnre"), std::string::npos) << "left: " << a.path;
         }},
        {"a WAV whose only tag is mutagen's ID3 chunk",
         "id3only.wav",
         wavWithId3,
         setTitle,
         {{{"tit2", "new"}}, {{"tag:title", "new"}}},
         nullptr,
         nullptr},
        {"a WAV with a second ID3 chunk",
         "twoid3.wav",
         [&](const std::string& path) {
             // The script below appends a chunk with the id in capitals and pads an odd body with
             // one byte that the chunk's size leaves out. It then sets the RIFF size to the file's
             // length less 8, so that the new chunk counts as part of the file.
             wavWithId3(path);
             // A second program's own tag: the same title, and a field the first lacks.
             python(
                 "import struct\nfrom mutagen.id3 import ID3, TIT2, TPUB\nimport io\n"
                 "t = ID3(); t.add(TIT2(text='Old')); t.add(TPUB(text='Label'))\n"
                 "b = io.BytesIO(); t.save(b, v2_version=3); body = b.getvalue()\n"
                 "d = open('" +
                 path +
                 "', 'rb').read()\n"
                 "d += b'ID3 ' + struct.pack('<I', len(body)) + body + b'\\0' * (len(body) & 1)\n"
                 "d = d[:4] + struct.pack('<I', len(d) - 8) + d[8:]\n"
                 "open('" +
                 path + "', 'wb').write(d)");
         },
         setTitle,
         {{{"tit2", "new"}}, {{"tag:title", "new"}}},
         nullptr,
         [&](const std::string& path) {
             // Whether one chunk or two remain, each has to carry the new title: a reader may take
             // either, and an old title in one of them would turn up again there. Both spellings
             // of the id are searched for.
             for (const std::string& tag : riffChunks(readFile(path), {"id3 ", "ID3 "})) {
                 CID3v2Tag chunk;
                 chunk.readId3v2Bytes(tag);
                 EXPECT_EQ(chunk.getFrameText("TIT2"), "New");
             }
         }},
        {"an Ogg file of an Opus stream",
         "opus.ogg",
         [&](const std::string& path) {
             run("ffmpeg -v error -f lavfi -i sine=d=0.3 -c:a libopus -metadata title=Old "
                 "-metadata artist=Artist -metadata MOOD=Calm -y " +
                 quoted(path));
         },
         setTitle,
         {{{"title", "new"}}, {{"tag:title", "new"}}},
         nullptr,
         oggIntact},
        {"an Ogg file of an Opus stream whose comments fill several pages (a cover)",
         "cover-opus.ogg",
         [&](const std::string& path) {
             run("ffmpeg -v error -f lavfi -i sine=d=0.3 -c:a libopus -metadata title=Old -y " +
                 quoted(path));
             // The picture is 256 * 400 = 102,400 bytes, about 136,600 characters in base64. An
             // Ogg page holds at most 65,025 bytes of data, so the comments spread over at least
             // three pages, and the rewrite has to leave page numbers and checksums that oggIntact
             // accepts.
             python(
                 "import base64\nfrom mutagen.oggopus import OggOpus\n"
                 "from mutagen.flac import Picture\n"
                 "f = OggOpus('" +
                 path +
                 "'); p = Picture(); p.type = 3\n"
                 "p.mime = 'image/jpeg'; p.data = bytes(range(256)) * 400\n"
                 "f['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]\n"
                 "f.save()");
         },
         setTitle,
         {{{"title", "new"}}, {{"tag:title", "new"}}},
         nullptr,
         oggIntact},
        {"an Ogg file of a FLAC stream",
         "flac.ogg",
         [&](const std::string& path) {
             // The name ends in .ogg as it does for the Opus rows, so the codec has to be found
             // from the stream and not from the extension.
             wav(path + ".wav");
             run("flac -s --ogg -T TITLE=Old -T ARTIST=Artist -T MOOD=Calm -o " + quoted(path) +
                 " " + quoted(path + ".wav"));
         },
         setTitle,
         {{{"title", "new"}}, {{"tag:title", "new"}}},
         nullptr,
         oggIntact},
        {"a read-only WAV",
         "readonly.wav",
         [&](const std::string& path) {
             wavWithId3(path);
             // The mode is changed last, once mutagen has written its tag into the file.
             chmod(path.c_str(), 0444);
         },
         setTitle,
         {},
         "read-only",
         nullptr},
        {"a read-only FLAC",
         "readonly.flac",
         [&](const std::string& path) {
             wav(path + ".wav");
             run("flac -s -T TITLE=Old -o " + quoted(path) + " " + quoted(path + ".wav"));
             chmod(path.c_str(), 0444);
         },
         setTitle,
         {},
         "read-only",
         nullptr},
        {"a WAV whose RIFF header gives a size of 0",
         "riffzero.wav",
         [&](const std::string& path) {
             wavWithId3(path);
             std::string d = readFile(path);
             // Bytes 4 to 7 are the RIFF size. The chunks after it stay as mutagen left them, so
             // the header is what the refusal has to be about.
             d.replace(4, 4, le32(0));
             writeFile(path, d);
         },
         setTitle,
         {},
         "RIFF header gives a size of 0",
         nullptr},
        {"a FLAC whose metadata libFLAC cannot read",
         "badmeta.flac",
         [&](const std::string& path) {
             wav(path + ".wav");
             run("flac -s -T TITLE=Old -o " + quoted(path) + " " + quoted(path + ".wav"));
             // Offset 42 below is 4 bytes of marker, a 4-byte block header and 34 bytes of stream
             // information. The top bit of the byte there marks the last metadata block and is
             // kept; the lower 7 bits are the block's type.
             std::string d = readFile(path);
             // The block after the stream information: of type 127, which none may have.
             d[42] = char((d[42] & 0x80) | 0x7F);
             writeFile(path, d);
         },
         setTitle,
         {},
         "metadata",
         nullptr},
        {"an AIFF file, whose tags are not written",
         "a.aiff",
         [&](const std::string& path) {
             run("sox -n -r 44100 -c 1 -b 16 " + quoted(path) + " synth 0.3 sine 440");
         },
         setTitle,
         {},
         "not written",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string path = dir.file(row.name);
        row.make(path);
        const std::string original = readFile(path);
        // Ends the test if make left nothing to work on.
        ASSERT_FALSE(original.empty());
        std::string md5;
        std::set<std::string> before[2];
        // A file that is to be refused may be one that the readers cannot handle, so the audio sum
        // and the fields are taken for the other rows alone.
        if (!row.refusal) {
            md5 = audioMd5(path);
            for (int p = 0; p < 2; ++p) before[p] = peers[p].fields(path);
        }

        CID3v2Tag tag;
        tag.readFromFile(path);
        row.edit(tag);
        // Capturing starts after the read and the edit, so the single line expected on a refusal
        // comes from writeToFile.
        LogCapture log;
        const bool written = tag.writeToFile(path);
        if (row.refusal) {
            EXPECT_FALSE(written);
            const std::string& why = tag.getWriteRefusal();
            EXPECT_NE(why.find(row.refusal), std::string::npos) << "reason: " << why;
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find(why), std::string::npos) << log.lines[0];
            // Comparing inside EXPECT_TRUE keeps a failure from printing two whole audio files.
            EXPECT_TRUE(readFile(path) == original);
            chmod(path.c_str(), 0644);
            continue;
        }
        ASSERT_TRUE(written) << tag.getWriteRefusal();
        EXPECT_EQ(audioMd5(path), md5);
        for (int p = 0; p < 2; ++p) {
            const std::set<std::string> after = peers[p].fields(path);
            std::set<std::string> expected;
            // Old lines are carried over unless their key is edited, and for ffprobe a key may get
            // its new name: "tag:tst=sort tst" is then expected as "tag:title-sort=sort tst". The
            // edited keys are matched before the renaming, so they have to be given as they read
            // before the write.
            for (const std::string& line : before[p]) {
                std::string key = line.substr(0, line.find('='));
                bool edited = false;
                for (const auto& [k, v] : row.edited[p]) edited = edited || k == key;
                if (p == 1)
                    for (const auto& [was, now] : row.renamed)
                        if (key == was) key = now;
                if (!edited) expected.insert(key + line.substr(line.find('=')));
            }
            // New values are required even if the reader showed no such field before, as with the
            // LAME comment that ffmpeg passes over.
            for (const auto& [k, v] : row.edited[p]) expected.insert(k + "=" + v);
            // Extra lines after the write are accepted; what counts is that no expected line is
            // missing.
            for (const std::string& line : expected) {
                EXPECT_TRUE(after.count(line))
                    << peers[p].name << " lost " << line << "; it reads:\n"
                    << [&] {
                           std::string all;
                           for (const std::string& l : after) all += l + "\n";
                           return all;
                       }();
            }
        }
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0) {
            // Every string laid out as its encoding requires: ffmpeg skips a frame, with an
            // error, over one string without its byte-order mark.
            EXPECT_EQ(describedFrameProblems(readFile(path)), "");
            // Just stderr reaches the pipe here, so any text at all is a complaint about the file.
            EXPECT_EQ(runCommand("ffprobe -v error " + quoted(path) + " 2>&1 >/dev/null"), "");
        }
        // A row with nullptr here holds an empty std::function, which tests as false; calling it
        // would throw.
        if (row.check) row.check(path);
    }
}
