#pragma once
// The user's trash as the freedesktop.org trash layout defines it, so that file
// managers list what was put there and can restore it: the item goes to Trash/files
// under a name unique in the trash, and Trash/info/<name>.trashinfo records its
// original path (percent-encoded) and the deletion time.
#include <string>

// Moves a file, folder or link into the trash: the home trash ($XDG_DATA_HOME/Trash) for
// an item of the home trash's file system, else the trash at the top folder of the item's
// own file system (getTopTrashFolder). Nothing is ever copied across file systems: a
// trash that cannot be made leaves the item where it is and the call fails.
bool moveToTrash(const std::string& path);
// The trash of a file system's top folder: "$top/.Trash/$uid" when "$top/.Trash" is a
// real folder with the sticky bit, else "$top/.Trash-$uid".
std::string getTopTrashFolder(const std::string& topFolder);
// The same with the trash folder given (it is made when missing).
bool moveToTrashFolder(const std::string& path, const std::string& trashFolder);
// $XDG_DATA_HOME/Trash, else ~/.local/share/Trash; empty without a home folder.
std::string getHomeTrashFolder();
// The Path= value of a .trashinfo file: bytes outside A-Z a-z 0-9 - . _ ~ / as %XX.
std::string encodeTrashInfoPath(const std::string& absolutePath);
