#pragma once
// The answers of dialogs that run on their own threads, waiting for the UI thread. The
// dialog threads hold the queue, not the interface: an interface destroyed while a dialog
// is open closes the queue and the late answer is dropped.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct SkinDialogResults {
    struct Action {
        int32_t valueId = 0;
        std::string specifier;
        int player = 0;
        std::function<void()> run;  // set: runs instead of the value
    };
    std::mutex lock;
    std::condition_variable posted;
    std::vector<Action> actions;
    bool closed = false;
    int open = 0;  // dialogs whose threads have not ended
    // The value of each open dialog, for the buttons that open one at a time.
    std::vector<int32_t> openValues;
    // Ends the UI thread's wait for the next frame; set before any dialog opens.
    std::function<void()> wake;

    void opened(int32_t valueId) {
        std::lock_guard<std::mutex> hold(lock);
        ++open;
        openValues.push_back(valueId);
    }

    void finished(int32_t valueId) {
        {
            std::lock_guard<std::mutex> hold(lock);
            --open;
            auto at = std::find(openValues.begin(), openValues.end(), valueId);
            if (at != openValues.end()) openValues.erase(at);
        }
        posted.notify_all();
        // A button that shows its dialog is open changes now.
        if (wake) wake();
    }

    bool isOpenFor(int32_t valueId) {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(openValues.begin(), openValues.end(), valueId) != openValues.end();
    }

    void post(Action action) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (closed) return;
            actions.push_back(std::move(action));
        }
        posted.notify_all();
        if (wake) wake();
    }
};
