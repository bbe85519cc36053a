#pragma once
// A folder of pictures as the slide show reads it: the folder's path, which ends with '/'
// (a picture's path is the path followed directly by a file name), and its disk listing.
// The library's folder objects are the real ones; the slide show holds the lock it
// shares with its loader while it reads one.
#include <string>

class PictureFolder {
public:
    virtual ~PictureFolder() = default;
    virtual const std::string& getPath() const = 0;
    // The number of file names in the disk listing.
    virtual int getFileNameCount() const = 0;
    // The file name (without folder) at an index below the count.
    virtual const std::string& getFileName(int index) const = 0;
};
