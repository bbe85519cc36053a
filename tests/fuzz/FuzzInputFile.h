#pragma once
// For fuzz targets whose parser reads a file: the input bytes become one file in a
// private folder of the process, removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/Files.h"

class FuzzInputFile {
public:
    // fileName carries the extension the parser dispatches on ("track.wav").
    FuzzInputFile(const char* folderPrefix, const char* fileName)
        : folder_(makePrivateTempFolder(folderPrefix)), path_(folder_ + "/" + fileName) {}
    ~FuzzInputFile() {
        if (!folder_.empty()) removeTree(folder_);
    }

    // False when the file could not be written (then the input is skipped).
    bool write(const uint8_t* data, size_t size) const {
        if (folder_.empty()) return false;
        FILE* f = fopen(path_.c_str(), "wb");
        if (!f) return false;
        const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
        return fclose(f) == 0 && ok;
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};
