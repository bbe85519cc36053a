// Tags of Ogg files: Vorbis streams through the comment header editor (which re-pages the
// audio packets), Opus and FLAC streams through their own header rewrite (which copies
// the audio pages). Both write the whole file anew through the safe whole-file write.
#include <cstdio>

#include "common/Files.h"
#include "tags/ID3v2Tag.h"
#include "tags/OggCodecComments.h"
#include "tags/OggCommentEditor.h"
#include "tags/TagFileIo.h"

namespace {

bool openOggComments(FILE* in, OggCommentEditor& editor) {
    return fseeko(in, 0, SEEK_SET) == 0 && editor.open([in](char* buffer, size_t count) {
        return fread(buffer, 1, count, in);
    }) == 0;
}

}  // namespace

bool CID3v2Tag::readOgg(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    fileSize = static_cast<uint64_t>(size);
    OggCodecComments codec;
    OggCommentEditor editor;
    bool read = false;
    codec.open(in, fileSize);
    if (codec.codec() != OggCodecComments::Codec::kUnknown) {
        // An Opus or FLAC stream whose headers cannot be rewritten still shows its tag.
        readVorbisComments(codec.comments(), *this, true);
        read = true;
    } else if (openOggComments(in, editor)) {
        readVorbisComments(editor.comments(), *this, true);
        read = true;
    }
    fclose(in);
    modified = false;
    return read;
}

bool CID3v2Tag::writeOgg(const std::string& filePath) {
    const std::string unwritable = whyNotRewritable(filePath);
    if (!unwritable.empty()) return refuseWrite(filePath, unwritable);
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return refuseWrite(filePath, "it could not be opened");
    SafeFileWriter writer;
    auto output = [&writer](const char* bytes, size_t count) { return writer.write(bytes, count); };
    OggCodecComments codec;
    std::string why;
    if (codec.open(in, uint64_t(size))) {
        writeVorbisComments(*this, codec.comments());
        if (!writer.open(filePath)) {
            why = kNoNewFile;
        } else if (!codec.write(in, output)) {
            why = codec.why();
        }
    } else if (codec.codec() != OggCodecComments::Codec::kUnknown) {
        why = codec.why();
    } else {
        OggCommentEditor editor;
        if (!openOggComments(in, editor)) {
            why = std::string("its Ogg stream could not be read (") +
                  (editor.lastError() ? editor.lastError() : "no Vorbis, Opus or FLAC stream") +
                  ")";
        } else {
            writeVorbisComments(*this, editor.comments());
            if (!writer.open(filePath)) {
                why = kNoNewFile;
            } else if (editor.write(output) != 0) {
                why = std::string("the new file could not be written (") +
                      (editor.lastError() ? editor.lastError() : "unknown error") + ")";
            }
        }
    }
    fclose(in);
    if (!why.empty()) return refuseWrite(filePath, why);
    return commitTagRewrite(writer) || refuseWrite(filePath, kNewFileNotPlaced);
}
