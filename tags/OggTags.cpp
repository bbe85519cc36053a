// Tags of Ogg Vorbis files: read from the comment header, written by rewriting the whole
// file with a new comment header through the safe whole-file write.
#include <cstdio>

#include "common/Files.h"
#include "tags/ID3v2Tag.h"
#include "tags/OggCommentEditor.h"
#include "tags/TagFileIo.h"

namespace {

bool openOggComments(const std::string& path, int64_t* size, OggCommentEditor& editor,
                     FILE** file) {
    FILE* in = openFileUtf8(path, "rb", size);
    if (!in) return false;
    const int result =
        editor.open([in](char* buffer, size_t count) { return fread(buffer, 1, count, in); });
    if (result != 0) {
        fclose(in);
        return false;
    }
    *file = in;
    return true;
}

}  // namespace

bool CID3v2Tag::readOgg(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    OggCommentEditor editor;
    FILE* in = nullptr;
    if (!openOggComments(filePath, &size, editor, &in)) return false;
    fclose(in);
    fileSize = static_cast<uint64_t>(size);
    readVorbisComments(editor.comments(), *this, true);
    modified = false;
    return true;
}

bool CID3v2Tag::writeOgg(const std::string& filePath) {
    if (isReadOnly(filePath)) return false;
    int64_t size = 0;
    OggCommentEditor editor;
    FILE* in = nullptr;
    if (!openOggComments(filePath, &size, editor, &in)) return false;
    writeVorbisComments(*this, editor.comments());
    SafeFileWriter writer;
    bool ok = writer.open(filePath) && editor.write([&writer](const char* bytes, size_t count) {
        return writer.write(bytes, count);
    }) == 0;
    fclose(in);
    return ok && commitTagRewrite(writer);
}
