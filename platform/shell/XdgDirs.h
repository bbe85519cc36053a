#pragma once
// The user's folders as the XDG base-directory and user-dirs conventions define them.
// Results never end in '/'; relative values in the environment are ignored, as the
// conventions require.
#include <string>

// $HOME, else the home folder of the user's password entry; empty when neither exists.
std::string getHomeFolder();
// $XDG_DATA_HOME, else ~/.local/share. Empty without a home folder.
std::string getXdgDataHome();
// $XDG_CONFIG_HOME, else ~/.config. Empty without a home folder.
std::string getXdgConfigHome();
// A folder named in the config home's user-dirs.dirs by its key ("MUSIC" for
// XDG_MUSIC_DIR); empty when the file does not name it.
std::string getXdgUserDir(const std::string& key);
