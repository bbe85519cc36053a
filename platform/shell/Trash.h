#pragma once
// The user's trash as the freedesktop.org trash layout defines it, so that file
// managers list what was put there and can restore it: the item goes to Trash/files
// under a name unique in the trash, and Trash/info/<name>.trashinfo records its
// original path (percent-encoded) and the deletion time.
#include <string>

// Moves a file, folder or link into the home trash ($XDG_DATA_HOME/Trash). The home
// trash holds only items of its own file system: an item on another mount is not
// copied, the call fails and leaves it where it is.
bool moveToTrash(const std::string& path);
// The same with the trash folder given (it is made when missing).
bool moveToTrashFolder(const std::string& path, const std::string& trashFolder);
// $XDG_DATA_HOME/Trash, else ~/.local/share/Trash; empty without a home folder.
std::string getHomeTrashFolder();
// The Path= value of a .trashinfo file: bytes outside A-Z a-z 0-9 - . _ ~ / as %XX.
std::string encodeTrashInfoPath(const std::string& absolutePath);
