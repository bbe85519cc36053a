#pragma once
// The answers of dialogs that run on their own threads, waiting for the UI thread. The
// dialog threads hold the queue, not the interface: an interface destroyed while a dialog
// is open closes the queue and the late answer is dropped.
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
    // Ends the UI thread's wait for the next frame; set before any dialog opens.
    std::function<void()> wake;

    void finished() {
        {
            std::lock_guard<std::mutex> hold(lock);
            --open;
        }
        posted.notify_all();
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
