#pragma once
// The desktop's dialogs: a line of text, a yes/no question, a file or folder. They run
// zenity by argument vector (never through a shell) and block the calling thread until
// the user answers, so callers run them on a thread of their own.
//
// Runs no one watches answer without a window: CVN_DIALOG_ANSWERS names a file whose
// lines answer the dialogs and message boxes in turn ("ok TEXT", "yes", "no", "cancel";
// no line left is a cancel); else CVN_QUIET_MESSAGE_BOXES=1 cancels every dialog (and
// message boxes take their default button). Any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

enum class DialogButton { Ok, Yes, No, Cancel };

struct DialogAnswer {
    DialogButton button = DialogButton::Cancel;
    std::string text;  // the typed text or chosen path with Ok
};

// The next scripted answer when CVN_DIALOG_ANSWERS is set, else nothing. A line that
// reads as none of the answers is a cancel.
std::optional<DialogAnswer> nextScriptedAnswer();
// Forgets how many scripted answers were used (tests that write a new answer file).
void resetScriptedAnswers();
// CVN_QUIET_MESSAGE_BOXES is "1".
bool quietDialogs();

DialogAnswer askText(const std::string& title, const std::string& prompt,
                     const std::string& initial);
// Yes or No (a closed box is No).
DialogAnswer askYesNo(const std::string& text);

enum class FileDialogMode { Save = 0, Open = 1, Folder = 2 };

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::Open;
    std::string title;
    std::string folder;    // where the dialog starts; may be empty
    std::string fileName;  // the name offered (not for folders)
    // Display names and patterns alternating, separated by "|"; a pattern may hold
    // several patterns separated by ";".
    std::string filter;
};

// The chosen path with Ok: a folder ends in "/"; a saved name without an extension gets
// the first file type's.
DialogAnswer askFile(const FileDialogRequest& request);

// --- pieces, for tests ---------------------------------------------------------------------
// (name, pattern) pairs of a filter; an odd last part is ignored.
std::vector<std::pair<std::string, std::string>> splitFileFilter(const std::string& filter);
// The saved name with the pattern's extension (from its first "." on) when the name has
// none (neither the fourth- nor the fifth-last character is ".") and the extension holds
// no "*".
std::string addSaveExtension(const std::string& path, const std::string& pattern);
std::vector<std::string> fileDialogArguments(const FileDialogRequest& request);
// Runs a program found on PATH with these arguments and its output read; the exit
// status, or -1 when it could not be started (or was ended by a signal). The program is
// killed when the process ends, however it ends.
int runProgram(const std::vector<std::string>& argv, std::string& output);
// Ends every program runProgram is running now (the open dialogs), for the program's
// exit. Any thread.
void endDialogs();

}  // namespace shell
