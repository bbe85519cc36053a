/*
 * Asks the user questions by running zenity as a child process and turning its exit status and
 * standard output into a DialogAnswer. Each ask function first tries unwatchedAnswer, so a
 * scripted or quiet run gets its answer without a window. Otherwise runProgram blocks the calling
 * thread until the child ends, keeping its pid in a locked list through which endDialogs can stop
 * it from another thread. File answers then get the same folder or extension treatment whether
 * they came from a script or a window.
 */
#include "platform/shell/Dialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

namespace shell {

namespace {

std::mutex gScriptLock;
std::string gScriptPath;  // the answer file the count belongs to
size_t gScriptUsed = 0;

// "ok /tmp/a.wav" gives Ok with the text "/tmp/a.wav"; a line that matches no form, a blank one
// included, counts as Cancel.
DialogAnswer parseAnswer(const std::string& line) {
    if (line == "yes") return {DialogButton::Yes, {}};
    if (line == "no") return {DialogButton::No, {}};
    if (line == "ok") return {DialogButton::Ok, {}};
    if (line.rfind("ok ", 0) == 0) return {DialogButton::Ok, line.substr(3)};
    return {DialogButton::Cancel, {}};
}

DialogAnswer cancelled() { return {DialogButton::Cancel, {}}; }

// The answer a dialog gets without a window, when the run is scripted or quiet.
std::optional<DialogAnswer> unwatchedAnswer() {
    // The script comes before the quiet switch, so a run with both set still gets its scripted
    // answers.
    if (auto scripted = nextScriptedAnswer()) return scripted;
    if (quietDialogs()) return cancelled();
    return std::nullopt;
}

std::string withoutNewline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<DialogAnswer> nextScriptedAnswer() {
    const char* path = std::getenv("CVN_DIALOG_ANSWERS");
    if (!path || !*path) return std::nullopt;
    std::lock_guard<std::mutex> hold(gScriptLock);
    // The count holds for one path only; naming another file starts again at its first line.
    if (gScriptPath != path) {
        gScriptPath = path;
        gScriptUsed = 0;
    }
    std::ifstream in(path);
    std::string line;
    for (size_t i = 0; std::getline(in, line); ++i) {
        if (i < gScriptUsed) continue;
        ++gScriptUsed;
        return parseAnswer(withoutNewline(line));
    }
    // A script that has run out or cannot be opened cancels rather than returning nothing, which
    // would let a window open.
    return cancelled();
}

void resetScriptedAnswers() {
    std::lock_guard<std::mutex> hold(gScriptLock);
    gScriptPath.clear();
    gScriptUsed = 0;
}

bool quietDialogs() {
    const char* quiet = std::getenv("CVN_QUIET_MESSAGE_BOXES");
    return quiet && std::string(quiet) == "1";
}

namespace {

// The dialogs running now, so that the program can end them with itself. Never destroyed:
// a dialog's thread may still end its dialog while the process exits.
struct Children {
    std::mutex lock;
    std::set<pid_t> pids;
};
Children& children() {
    static Children* list = new Children;
    return *list;
}

// The program's path as execvp would find it, looked up before the fork (the child may
// only make async-signal-safe calls).
std::string findOnPath(const std::string& name) {
    // A name with a slash is taken as it is, unchecked; if it cannot be run, execv fails and the
    // child exits with 127.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? colon : colon - start);
        // An empty PATH entry, as between the colons of "/usr/bin::/bin", means the current
        // folder.
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return std::string();
        start = colon + 1;
    }
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    if (argv.empty()) return -1;
    const std::string program = findOnPath(argv[0]);
    if (program.empty()) return -1;
    std::vector<char*> args;
    // args points into these strings, so copies must stay unchanged until the child has called
    // execv.
    std::vector<std::string> copies = argv;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    int pipeEnds[2];
    // Close-on-exec keeps the write end out of other programs started meanwhile; one holding it
    // open would delay the end of file awaited below.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    pid_t pid = 0;
    {
        // Registered before anyone can end the program's dialogs, under the same lock.
        std::lock_guard<std::mutex> hold(children().lock);
        pid = fork();
        if (pid == 0) {
            // A dialog ends with the program, however the program ends (a crash, a kill):
            // the signal comes when the thread that started it goes, and that thread waits
            // for the dialog until the process ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);  // the program ended before that took hold
            // The duplicate does not carry the close-on-exec flag, so standard output stays open
            // across execv while both original ends close.
            dup2(pipeEnds[1], STDOUT_FILENO);
            // A blocked signal mask and an ignored SIGPIPE both survive execv, so they are reset
            // here; a blocked SIGTERM would keep endDialogs from ending the dialog.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            execv(program.c_str(), args.data());
            _exit(127);
        }
        if (pid > 0) children().pids.insert(pid);
    }
    // The parent's own write end must go, or the read loop would never see end of file.
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return -1;
    }
    char buffer[4096];
    // Output is drained before waiting for the exit; a child writing more than the pipe holds
    // would otherwise block while the parent waited for it.
    for (;;) {
        ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(pipeEnds[0]);
    // Ended but not reaped yet, the child's pid cannot be taken by another process: it
    // leaves the list before it is reaped, so endDialogs never signals a stranger.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> hold(children().lock);
        children().pids.erase(pid);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, which the callers treat like any other non-zero status:
    // cancelled, or No.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only sends the signal; each runProgram call still reaps its own child and takes it off the list.
void endDialogs() {
    std::lock_guard<std::mutex> hold(children().lock);
    for (pid_t pid : children().pids) kill(pid, SIGTERM);
}

DialogAnswer askText(const std::string& title, const std::string& prompt,
                     const std::string& initial) {
    if (auto answer = unwatchedAnswer()) {
        // A scripted "yes" is accepted as Ok with empty text; "no" ends up as cancelled.
        if (answer->button == DialogButton::Yes) answer->button = DialogButton::Ok;
        return answer->button == DialogButton::Ok ? *answer : cancelled();
    }
    std::string out;
    const int status = runProgram({"zenity", "--entry", "--title=" + title, "--text=" + prompt,
                                   "--entry-text=" + initial},
                                  out);
    if (status != 0) return cancelled();
    return {DialogButton::Ok, withoutNewline(out)};
}

DialogAnswer askYesNo(const std::string& text) {
    if (auto answer = unwatchedAnswer()) {
        // There is no third outcome: Cancel, and so a quiet run, counts as No.
        const bool yes = answer->button == DialogButton::Yes || answer->button == DialogButton::Ok;
        return {yes ? DialogButton::Yes : DialogButton::No, {}};
    }
    std::string out;
    const int status = runProgram({"zenity", "--question", "--title=" + text, "--text=" + text}, out);
    return {status == 0 ? DialogButton::Yes : DialogButton::No, {}};
}

std::vector<std::pair<std::string, std::string>> splitFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= keeps an empty last part: "All|" gives "All" and "", still a pair. A name left
    // without a pattern is dropped by the loop below.
    while (!filter.empty() && start <= filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

std::string addSaveExtension(const std::string& path, const std::string& pattern) {
    const size_t n = path.size();
    // Only a dot before the last three or four characters counts: "song.mp3" and "song.flac" stay
    // as they are, while "take.2" with "*.mp3" becomes "take.2.mp3".
    const bool hasExtension = (n >= 4 && path[n - 4] == '.') || (n >= 5 && path[n - 5] == '.');
    if (hasExtension) return path;
    const size_t dot = pattern.find('.');
    if (dot == std::string::npos) return path;
    const std::string extension = pattern.substr(dot);
    // Several patterns or a wildcard extension name no single ending: "*.wav;*.mp3" leaves
    // ".wav;*.mp3" and "*.*" leaves ".*", so the path is returned unchanged.
    if (extension.find('*') != std::string::npos) return path;
    return path + extension;
}

std::vector<std::string> fileDialogArguments(const FileDialogRequest& request) {
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (request.mode == FileDialogMode::Save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (request.mode == FileDialogMode::Folder) args.push_back("--directory");
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    std::string start = request.folder;
    // The trailing slash makes zenity open inside the folder instead of selecting it by name in
    // its parent.
    if (!start.empty() && start.back() != '/') start += '/';
    if (request.mode != FileDialogMode::Folder) start += request.fileName;
    if (!start.empty()) args.push_back("--filename=" + start);
    for (auto& [name, pattern] : splitFileFilter(request.filter)) {
        // zenity separates patterns with spaces: "Sound|*.wav;*.mp3" becomes "--file-filter=Sound
        // | *.wav *.mp3".
        std::string patterns = pattern;
        for (char& c : patterns)
            if (c == ';') c = ' ';
        args.push_back("--file-filter=" + name + " | " + patterns);
    }
    return args;
}

DialogAnswer askFile(const FileDialogRequest& request) {
    DialogAnswer answer;
    if (auto unwatched = unwatchedAnswer()) {
        if (unwatched->button != DialogButton::Ok) return cancelled();
        answer = *unwatched;
    } else {
        std::string out;
        if (runProgram(fileDialogArguments(request), out) != 0) return cancelled();
        answer = {DialogButton::Ok, withoutNewline(out)};
    }
    // Past this point the text is not empty, which the back() call below relies on.
    if (answer.text.empty()) return cancelled();
    if (request.mode == FileDialogMode::Folder) {
        // An answer that is not an existing folder falls back to the requested one; with none
        // requested, it is kept as given.
        if (!isFolder(answer.text) && !request.folder.empty()) answer.text = request.folder;
        if (answer.text.back() != '/') answer.text += '/';
    } else if (request.mode == FileDialogMode::Save) {
        // zenity does not tell which file type was chosen: the first one counts.
        auto types = splitFileFilter(request.filter);
        if (!types.empty()) answer.text = addSaveExtension(answer.text, types.front().second);
    }
    return answer;
}

}  // namespace shell
