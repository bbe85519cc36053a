/*
 * Finds the user's folders in the environment first, then in fallbacks: the password entry for the
 * home folder, fixed subfolders of home for data and config. Named user folders come from a text
 * file in the config folder, whose values may refer back to home. Nothing is cached, so each call
 * looks again, and an empty string means no answer was found.
 */
#include "platform/shell/XdgDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The size test keeps "/" itself whole, while "/home/a//" becomes "/home/a".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An absolute path from the environment, or empty.
std::string absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing fails here too, as its first character is the terminator, so it
    // counts as unset.
    if (value == nullptr || value[0] != '/') return std::string();
    return withoutTrailingSlashes(value);
}

std::string underHome(const char* relative) {
    std::string home = getHomeFolder();
    if (home.empty()) return std::string();
    return home == "/" ? std::string("/") + relative : home + "/" + relative;
}

// One value of user-dirs.dirs: "$HOME/Music" or "/abs/path", shell-quoted with
// backslash escapes. Empty when the value is neither form.
std::string parseUserDirValue(const std::string& raw) {
    if (raw.empty() || raw[0] != '"') return std::string();
    std::string value;
    size_t i = 1;
    for (; i < raw.size() && raw[i] != '"'; ++i) {
        // The escaped character is taken as it is, so \" does not end the value.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
    }
    if (i >= raw.size()) return std::string();  // no closing quote
    // $HOME must be a whole path component: "$HOMEPAGE/x" falls through and is refused for not
    // starting with "/".
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        std::string home = getHomeFolder();
        if (home.empty()) return std::string();
        return withoutTrailingSlashes(home + value.substr(5));
    }
    if (value.empty() || value[0] != '/') return std::string();
    return withoutTrailingSlashes(value);
}

}  // namespace

std::string getHomeFolder() {
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found null, so both are tested. pw_dir points into
    // buffer and must be copied before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return withoutTrailingSlashes(found->pw_dir);
    }
    return std::string();
}

std::string getXdgDataHome() {
    std::string folder = absoluteFromEnvironment("XDG_DATA_HOME");
    return folder.empty() ? underHome(".local/share") : folder;
}

std::string getXdgConfigHome() {
    std::string folder = absoluteFromEnvironment("XDG_CONFIG_HOME");
    return folder.empty() ? underHome(".config") : folder;
}

std::string getXdgUserDir(const std::string& key) {
    std::string config = getXdgConfigHome();
    if (config.empty()) return std::string();
    FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (file == nullptr) return std::string();
    const std::string wanted = "XDG_" + key + "_DIR";
    std::string result;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#') continue;
        if (text.compare(start, wanted.size(), wanted) != 0) continue;
        size_t equals = start + wanted.size();
        // Rejects longer names that merely begin with the wanted one.
        if (equals >= text.size() || text[equals] != '=') continue;
        // The last assignment wins, as when the shell sources the file.
        std::string value = parseUserDirValue(text.substr(equals + 1));
        // An unusable value leaves an earlier good one standing.
        if (!value.empty()) result = value;
    }
    std::fclose(file);
    return result;
}
