// The loader pool: window definitions are parsed, windows rescaled and pictures resized
// on "LoadWindowThread" threads, at most one per processor. Threads live only while the
// queue has work; load and setZoom wait until the last one has ended.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "common/Files.h"
#include "common/Lock.h"
#include "common/Strings.h"
#include "common/System.h"
#include "common/Threads.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "video/Picture.h"

namespace {

struct SkinJob {
    SkinJobKind kind = jobCreateWindow;
    std::unique_ptr<std::string> text;  // the window definition (create jobs)
    std::string name;                   // may be empty (create jobs)
    SkinWindow* window = nullptr;       // rescale jobs
    Picture* picture = nullptr;         // resize jobs
    Skin* skin = nullptr;
};

// All under skinLock().
std::deque<std::unique_ptr<SkinJob>> gJobs;
int gLoaderThreadCount = 0;
int gMaxLoaderThreads = 1;
int gLoaderThreadsStarted = 0;
std::string gPictureCacheFolder;

// Wakes waitForLoader when a thread ends; the count itself stays under skinLock. Never
// destroyed: a detached thread may still be signalling as the process exits.
struct IdleSignal {
    std::mutex mutex;
    std::condition_variable changed;
};
IdleSignal& idleSignal() {
    static auto* signal = new IdleSignal();
    return *signal;
}

void runJob(SkinJob& job) {
    Skin& skin = *job.skin;
    switch (job.kind) {
        case jobCreateWindow: {
            auto window = job.name.empty()
                              ? std::make_unique<SkinWindow>(&skin, *job.text)
                              : std::make_unique<SkinWindow>(&skin, *job.text, job.name);
            job.text.reset();
            ScopedLock lock(skinLock());
            skin.windows.push_back(std::move(window));
            break;
        }
        case jobRescaleWindow:
            job.window->rescale(skin.targetZoom);
            break;
        case jobResizePicture:
            skin.resizePicture(job.picture);
            break;
    }
}

void skinLoaderThread(void*) {
    for (;;) {
        std::unique_ptr<SkinJob> job;
        {
            // The emptiness test and the count's decrement are one step, so a job queued
            // meanwhile either finds this thread still counted or starts a new one.
            ScopedLock lock(skinLock());
            if (gJobs.empty()) {
                --gLoaderThreadCount;
                break;
            }
            job = std::move(gJobs.front());
            gJobs.pop_front();
        }
        runJob(*job);
    }
    IdleSignal& idle = idleSignal();
    std::lock_guard<std::mutex> lock(idle.mutex);
    idle.changed.notify_all();
}

int loaderThreadCount() {
    ScopedLock lock(skinLock());
    return gLoaderThreadCount;
}

// "/", "\", ":" and "." become "_", so neither a picture path nor a skin name can
// leave the cache folder or form a second extension.
std::string flattenForFileName(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '/' || c == '\\' || c == ':' || c == '.') c = '_';
    return out;
}

// The scaled pixels replace the picture's own, so every holder of the pointer sees the
// new size. The picture no longer stands for its file.
void adoptPixels(Picture& picture, Picture& scaled) {
    picture.freeBitmap();
    picture.pixels = scaled.pixels;
    picture.width = scaled.width;
    picture.height = scaled.height;
    picture.alphaState = scaled.alphaState;
    picture.dirty = true;
    picture.fileName.clear();
    scaled.pixels = nullptr;
    scaled.width = scaled.height = 0;
}

}  // namespace

void setMaxLoaderThreads(int count) {
    ScopedLock lock(skinLock());
    gMaxLoaderThreads = std::clamp(count, 1, 16);
}

int getMaxLoaderThreads() {
    ScopedLock lock(skinLock());
    return gMaxLoaderThreads;
}

int getLoaderThreadsStarted() {
    ScopedLock lock(skinLock());
    return gLoaderThreadsStarted;
}

void setPictureCacheFolder(const std::string& folder) {
    ScopedLock lock(skinLock());
    gPictureCacheFolder = folder;
}

std::string getPictureCacheFolder() {
    ScopedLock lock(skinLock());
    return gPictureCacheFolder;
}

void Skin::queueJob(const std::string& jobName, SkinJobKind kind, std::string* text,
                    SkinWindow* window, Picture* picture) {
    auto job = std::make_unique<SkinJob>();
    job->kind = kind;
    job->text.reset(text);
    job->name = jobName;
    job->window = window;
    job->picture = picture;
    job->skin = this;
    ScopedLock lock(skinLock());
    gJobs.push_back(std::move(job));
    if (gLoaderThreadCount >= gMaxLoaderThreads) return;
    ThreadHandle thread = startThread(skinLoaderThread, nullptr, 0, "LoadWindowThread");
    if (!thread.valid) {
        // No thread to be had: the job runs here, so nothing waits for it forever.
        std::unique_ptr<SkinJob> own = std::move(gJobs.back());
        gJobs.pop_back();
        skinLock().leave();
        runJob(*own);
        skinLock().enter();
        return;
    }
    ++gLoaderThreadCount;
    ++gLoaderThreadsStarted;
    detachThread(thread);
}

void Skin::waitForLoader() {
    IdleSignal& idle = idleSignal();
    std::unique_lock<std::mutex> lock(idle.mutex);
    // Bounded waits: the count is read under skinLock, not under this mutex.
    while (loaderThreadCount() > 0) idle.changed.wait_for(lock, std::chrono::milliseconds(40));
}

SkinWindow* Skin::findWindow(const std::string& windowName) const {
    for (const auto& w : windows)
        if (w->name == windowName) return w.get();
    return nullptr;
}

std::string Skin::pictureCacheName(const Picture* picture) const {
    const std::string cacheFolder = getPictureCacheFolder();
    const int zoomKey = truncateToInt(targetZoom * 1024 + 0.5);
    return cacheFolder + "/" + flattenForFileName(name) + "_resized_" +
           flattenForFileName(picture->fileName) + std::to_string(zoomKey) + ".bmp";
}

void Skin::resizePicture(Picture* picture) {
    const bool useCache = !getPictureCacheFolder().empty() && !picture->fileName.empty();
    const std::string cacheFile = useCache ? pictureCacheName(picture) : std::string();
    if (useCache && fileExists(cacheFile) &&
        getFileModifiedTime(cacheFile) >= getFileModifiedTime(picture->fileName)) {
        picture->loadFile(cacheFile);
        return;
    }
    // A picture that did not load stays empty rather than becoming one scaled pixel.
    if (!picture->hasPixels()) return;
    const int w = truncateToInt(picture->width * targetZoom / zoom + 0.5);
    const int h = truncateToInt(picture->height * targetZoom / zoom + 0.5);
    const bool highQuality = skinInterface && skinInterface->highQualitySkinResize;
    std::unique_ptr<Picture> scaled =
        picture->scaled(w, h, highQuality ? kScaleLanczos8 : kScaleSpline36);
    adoptPixels(*picture, *scaled);
    if (useCache && w > 0) {
        // Written beside the target and renamed, so a crash never leaves a half file
        // that the next start would take as current. A failure is silent: the next zoom
        // change scales again.
        const std::string partial = cacheFile + ".part";
        if (picture->saveBmp(partial) && std::rename(partial.c_str(), cacheFile.c_str()) != 0)
            deleteFile(partial, false);
    }
}

void Skin::setZoom(double newZoom) {
    if (std::abs(newZoom - zoom) < 0.01) return;
    targetZoom = newZoom;
    clearScaledImageRefs();
    // Pictures first: a window's rescale reads the cached pictures a resize job replaces
    // in place, so the two kinds never overlap.
    for (const auto& picture : pictures)
        queueJob("", jobResizePicture, nullptr, nullptr, picture.get());
    for (const auto& font : fonts) {
        const double h = font->height;
        const double step = h > 0 ? h * targetZoom / zoom - h : h - h * targetZoom / zoom;
        font->changeSize(truncateToInt(step));
    }
    waitForLoader();
    for (const auto& window : windows)
        queueJob("", jobRescaleWindow, nullptr, window.get(), nullptr);
    waitForLoader();
    zoom = newZoom;
}
