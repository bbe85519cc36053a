// Input boxes, message boxes and file and folder dialogs of skins. Each runs the desktop's
// dialog on a thread of its own so that the decks and the windows go on; the answer
// travels back to the UI thread as the dialog's result action.
#include "skin_ui/SkinDialogs.h"

#include <chrono>
#include <memory>

#include "common/Strings.h"
#include "common/Threads.h"
#include "platform/shell/Dialogs.h"
#include "platform/window/InputBox.h"
#include "skin/interface/SkinInterface.h"

namespace {

// What a dialog thread owns: the question, and the queue its answer goes to.
struct DialogJob {
    std::shared_ptr<SkinDialogResults> results;
    int32_t valueId = 0;
    std::string specifier;
    int player = 0;
    enum Kind { Input, Message, File } kind = Input;
    std::string prompt, initial;
    shell::FileDialogRequest file;
    std::function<void()> onYes;  // a question of the program's own
};

// Puts the answer in place of %value% in the specifier, so 'load %value%' answered with abc is
// queued as 'load abc'. A specifier without the mark is queued unchanged. Once the queue is
// closed, post drops the action.
void answer(DialogJob& job, const std::string& value) {
    job.results->post({job.valueId, replaceAll(job.specifier, "%value%", value), job.player, {}});
}

// Thread entry. It takes ownership of the job and frees it on return, and the job's shared pointer
// keeps the queue alive even when the interface has gone. Cancelling or answering No queues
// nothing.
void runDialogJob(void* param) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(param));
    switch (job->kind) {
    case DialogJob::Input: {
        // The text box keeps what a 512-byte buffer keeps.
        const std::string initial = win::fitInputBoxText(job->initial);
        shell::DialogAnswer a = shell::askText(job->prompt, job->prompt, initial);
        // The answer is cut by the same rule as the initial text.
        if (a.button == shell::DialogButton::Ok) answer(*job, win::fitInputBoxText(a.text));
        break;
    }
    case DialogJob::Message:
        // No text comes back here, so the specifier goes out as it is. onYes travels with the
        // action and is run by runDialogResults, not on this thread.
        if (shell::askYesNo(job->prompt).button == shell::DialogButton::Yes)
            job->results->post({job->valueId, job->specifier, job->player, job->onYes});
        break;
    case DialogJob::File: {
        shell::DialogAnswer a = shell::askFile(job->file);
        if (a.button == shell::DialogButton::Ok) answer(*job, a.text);
        break;
    }
    }
    // Runs for cancelled dialogs too, and after the answer is posted: when the open count reaches
    // 0, the answers are already queued.
    job->results->finished(job->valueId);
}

// Needs a job whose results pointer is set; it is used here without a check.
void startDialog(std::unique_ptr<DialogJob> job, const char* name) {
    std::shared_ptr<SkinDialogResults> results = job->results;
    // Must come before the thread starts. A dialog that ended first would call finished while its
    // value was not yet listed, and the value added afterwards would stay marked as open.
    results->opened(job->valueId);
    ThreadHandle thread = startThread(&runDialogJob, job.get(), 0, name);
    if (!thread.valid) {
        // Takes back the opened call above, or the value would count as open for good and
        // waitForDialogsClosed would run into its timeout.
        results->finished(job->valueId);
        return;  // job is freed here
    }
    // The thread owns the job now and may already have freed it; release only lets go of the
    // pointer and does not touch the job.
    job.release();
    // No one waits for a dialog: the user may leave it open until the program ends.
    detachThread(thread);
}

std::unique_ptr<DialogJob> makeJob(SkinInterface& ui, int32_t valueId, const std::string& specifier,
                                   int player) {
    auto job = std::make_unique<DialogJob>();
    job->results = ui.dialogResults;
    job->valueId = valueId;
    job->specifier = specifier;
    job->player = player;
    return job;
}

}  // namespace

void SkinInterface::showInputBox(int32_t valueId, const std::string& specifier, int player,
                                 const std::string& prompt, const std::string& initial) {
    auto job = makeJob(*this, valueId, specifier, player);
    job->kind = DialogJob::Input;
    job->prompt = prompt;
    job->initial = initial;
    startDialog(std::move(job), "InputBoxThread");
}

void SkinInterface::showMessageBox(int32_t valueId, const std::string& specifier, int player,
                                   const std::string& message) {
    auto job = makeJob(*this, valueId, specifier, player);
    job->kind = DialogJob::Message;
    job->prompt = message;
    startDialog(std::move(job), "MessageBoxThread");
}

// Returns an empty string at once, not the chosen folder, which arrives later through
// runDialogResults.
std::string SkinInterface::showFolderDialog(int32_t valueId, const std::string& specifier,
                                            int player, const std::string& title,
                                            const std::string& folder, const std::string& filter) {
    auto job = makeJob(*this, valueId, specifier, player);
    job->kind = DialogJob::File;
    job->file = {shell::FileDialogMode::Folder, title, folder, std::string(), filter};
    startDialog(std::move(job), "DialogBoxThread");
    return std::string();
}

void SkinInterface::showFileDialog(int32_t valueId, const std::string& specifier, int player,
                                   const std::string& title, const std::string& fileName,
                                   const std::string& folder, bool open,
                                   const std::string& filter) {
    auto job = makeJob(*this, valueId, specifier, player);
    job->kind = DialogJob::File;
    job->file = {open ? shell::FileDialogMode::Open : shell::FileDialogMode::Save, title, folder,
                 fileName, filter};
    startDialog(std::move(job), "DialogBoxThread");
}

// Runs the queued answers on the calling thread, in the order they were posted.
void SkinInterface::runDialogResults() {
    if (!dialogResults) return;
    std::vector<SkinDialogResults::Action> run;
    {
        std::lock_guard<std::mutex> hold(dialogResults->lock);
        // The actions are taken out under the lock and run without it. An action may open another
        // dialog, whose opened call locks the same mutex and would otherwise deadlock. Answers
        // posted meanwhile wait for the next call.
        run.swap(dialogResults->actions);
    }
    for (const auto& a : run) {
        if (a.run) a.run();
        else executeAction(a.valueId, a.specifier, a.player);
    }
}

// Uses value 0, so isDialogOpenFor(0) is true while such a question is open. With an empty onYes,
// a Yes goes to executeAction with value 0 and an empty specifier.
void SkinInterface::askYesNo(const std::string& question, std::function<void()> onYes) {
    auto job = makeJob(*this, 0, std::string(), 0);
    job->kind = DialogJob::Message;
    job->prompt = question;
    job->onYes = std::move(onYes);
    startDialog(std::move(job), "MessageBoxThread");
}

// True as soon as an answer is queued, at once if one already is. The answer stays in the queue
// for runDialogResults. A cancelled dialog also wakes the wait but queues nothing, so waiting goes
// on until the timeout and gives false.
bool SkinInterface::waitForDialogResult(int timeoutMs) {
    std::unique_lock<std::mutex> hold(dialogResults->lock);
    return dialogResults->posted.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                          [&] { return !dialogResults->actions.empty(); });
}

bool SkinInterface::isDialogOpenFor(int32_t valueId) {
    return dialogResults && dialogResults->isOpenFor(valueId);
}

// Waits for the open count, not for answers: true may leave actions in the queue that have not run
// yet.
bool SkinInterface::waitForDialogsClosed(int timeoutMs) {
    if (!dialogResults) return true;
    std::unique_lock<std::mutex> hold(dialogResults->lock);
    return dialogResults->posted.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                          [&] { return dialogResults->open == 0; });
}
