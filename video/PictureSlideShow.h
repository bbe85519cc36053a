#pragma once
// A video source that shows the pictures of a folder one after another: each for an
// interval, aspect-fitted and centred in the output rectangle, the last second of each
// interval crossfading into the next picture while the outgoing one zooms in by up to 2 %
// of its size on each side. A loader thread ("PictureSlideShow", below normal priority)
// reads the next picture ahead and makes its texture, so drawing never waits for a file.
//
// Threads: the UI thread calls draw and the setters; the loader polls every 50 ms. One
// lock guards the picture lists, the current and next picture, the next index and every
// use of the folder; the loader never holds it while it reads a file or makes a texture.
// The loader deletes only retired pictures, and a picture is never retired while it is
// shown, so draw draws outside the lock. A picture the UI thread has drawn has its texture
// released on the UI thread (when it is retired or dropped), never by the loader.
#include <functional>
#include <memory>
#include <string>

#include "common/Threads.h"

class Picture;
class PictureFolder;

class PictureSlideShow {
public:
    static constexpr double kDefaultIntervalMs = 3000;
    static constexpr double kFadeMs = 1000;
    static constexpr double kPollMs = 50;
    // How long destruction waits for a loader that is still reading a file.
    static constexpr double kStopWaitMs = 10000;

    struct Options {
        std::function<double()> clock;  // ms; getTimeMs when unset
        // Reads a picture file into the picture; Picture::loadFile when unset.
        std::function<void(Picture& picture, const std::string& path)> loadPicture;
        std::function<void(const std::string& line)> log;  // the log sink when unset
        double stopWaitMs = kStopWaitMs;
    };

    // Starts the loader thread; no folder yet.
    PictureSlideShow();
    explicit PictureSlideShow(Options options);
    // Stops the loader. When it has not stopped within the wait (a large picture on a slow
    // disk), the loader is left to finish on its own: it keeps its lists, lock and
    // pictures alive and frees them when it ends; nothing is freed under it.
    virtual ~PictureSlideShow();
    PictureSlideShow(const PictureSlideShow&) = delete;
    PictureSlideShow& operator=(const PictureSlideShow&) = delete;

    // UI thread. A different folder drops the pictures of the old one and starts the show
    // over (its first picture fades in as at the start). The folder must outlive its use
    // here: replace it (or destroy the slide show) before it goes.
    void setFolder(PictureFolder* folder);
    void setInterval(double ms) { interval_ = ms; }
    double getInterval() const { return interval_; }

    // UI thread, once per frame: draws into target's device (its current render target)
    // within the rectangle; share is the part of the output given to the slide show (0 to
    // 1). The output is expected to be black where the pictures are added onto it.
    void draw(Picture* target, float x, float y, float w, float h, float share);

    // What the show holds now (tests and diagnostics).
    int getLoadedCount();
    int getRetiredCount();
    // Whether a picture of that path is loaded (read, or tried and kept with size 0).
    bool hasLoaded(const std::string& path);
    Picture* getCurrent();
    Picture* getNext();
    bool isLoaderRunning() const;

private:
    struct State;
    static void run(void* param);
    void switchPictures(double now);

    std::shared_ptr<State> state_;
    ThreadHandle thread_;
    std::function<double()> clock_;
    double interval_ = kDefaultIntervalMs;
    double lastSwitch_ = 0;
};
