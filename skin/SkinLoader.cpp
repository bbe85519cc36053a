// The loader pool: window definitions are parsed and pictures resized on
// "LoadWindowThread" threads, at most one per processor. Threads live only while the
// queue has work; load and setZoom wait until the last one has ended, while beginZoom
// returns at once and applyZoom takes the pictures in on the interface thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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
    Skin* skin = nullptr;
    std::shared_ptr<Skin::ZoomBatch> batch;  // resize jobs: the batch and the picture's index
    size_t index = 0;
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

}  // namespace

// The pictures of one zoom, made from the skin's own pixels. Each job writes its own
// result slot only; `remaining` counts the jobs still to run, and its last decrement
// publishes every slot to the interface thread (release here, acquire in applyZoom).
struct Skin::ZoomBatch {
    double zoom = 1.0;
    bool highQuality = false;
    std::string cacheFolder;
    std::string skinName;
    // Null: nothing to scale (no pixels). While the batch runs its jobs are the originals'
    // only users (scaling a film strip briefly changes the alpha state of its source).
    std::vector<Picture*> originals;
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<Picture>> results;
    std::atomic<int> remaining{0};
};

namespace {

std::string cacheFileName(const std::string& folder, const std::string& skinName,
                          const std::string& path, double zoom);

// Loader thread. The original at the batch's zoom: the disk cache's copy when it is current
// and of the right size, else scaled (and written to the cache for the next start).
std::unique_ptr<Picture> makeZoomedPicture(const Skin::ZoomBatch& batch, size_t index) {
    Picture& original = *batch.originals[index];
    const std::string& path = batch.paths[index];
    const int w = std::max(1, truncateToInt(original.width * batch.zoom + 0.5));
    const int h = std::max(1, truncateToInt(original.height * batch.zoom + 0.5));
    const bool useCache = !batch.cacheFolder.empty() && !path.empty();
    const std::string cacheFile =
        useCache ? cacheFileName(batch.cacheFolder, batch.skinName, path, batch.zoom)
                 : std::string();
    if (useCache && fileExists(cacheFile) &&
        getFileModifiedTime(cacheFile) >= getFileModifiedTime(path)) {
        auto cached = std::make_unique<Picture>();
        cached->loadFile(cacheFile);
        if (cached->width == w && cached->height == h) return cached;
    }
    std::unique_ptr<Picture> scaled;
    if (w == original.width && h == original.height) {
        // Back at the skin's own size: its own pixels, not a filter's near copy of them.
        scaled = std::make_unique<Picture>(w, h);
        if (scaled->hasPixels())
            std::memcpy(scaled->pixels, original.pixels, size_t(w) * size_t(h) * 4);
        scaled->alphaState = original.alphaState;
    } else {
        scaled = original.scaled(w, h, batch.highQuality ? kScaleLanczos8 : kScaleSpline36);
    }
    if (useCache && scaled->hasPixels()) {
        // Written beside the target and renamed, so a crash never leaves a half file
        // that the next start would take as current. A failure is silent: the next zoom
        // change scales again.
        const std::string partial = cacheFile + ".part";
        if (scaled->saveBmp(partial) && std::rename(partial.c_str(), cacheFile.c_str()) != 0)
            deleteFile(partial, false);
    }
    return scaled;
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
            job.batch->results[job.index] = makeZoomedPicture(*job.batch, job.index);
            job.batch->remaining.fetch_sub(1, std::memory_order_acq_rel);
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

std::string cacheFileName(const std::string& folder, const std::string& skinName,
                          const std::string& path, double zoom) {
    const int zoomKey = truncateToInt(zoom * 1024 + 0.5);
    return folder + "/" + flattenForFileName(skinName) + "_resized_" + flattenForFileName(path) +
           std::to_string(zoomKey) + ".bmp";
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

void enqueueJob(std::unique_ptr<SkinJob> job) {
    ScopedLock lock(skinLock());
    gJobs.push_back(std::move(job));
    if (gLoaderThreadCount >= gMaxLoaderThreads) return;
    // Below the interface thread: a zoom's pictures, made on every processor, must not take
    // the processor time the interface needs to keep answering meanwhile.
    ThreadHandle thread = startThread(skinLoaderThread, nullptr, -2, "LoadWindowThread");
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
                    SkinWindow* window) {
    auto job = std::make_unique<SkinJob>();
    job->kind = kind;
    job->text.reset(text);
    job->name = jobName;
    job->window = window;
    job->skin = this;
    enqueueJob(std::move(job));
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

std::string Skin::pictureCacheName(const std::string& path, double atZoom) const {
    return cacheFileName(getPictureCacheFolder(), name, path, atZoom);
}

void Skin::setZoom(double newZoom) {
    beginZoom(newZoom);
    while (pendingZoom) {
        waitForLoader();
        applyZoom();
    }
}

void Skin::beginZoom(double newZoom) {
    wantedZoom = newZoom;
    if (pendingZoom) return;  // taken up when the batch being made is done
    if (std::abs(newZoom - zoom) < 0.01) return;
    startZoomBatch(newZoom);
}

void Skin::startZoomBatch(double newZoom) {
    targetZoom = newZoom;
    auto batch = std::make_shared<ZoomBatch>();
    batch->zoom = newZoom;
    batch->highQuality = skinInterface && skinInterface->highQualitySkinResize;
    batch->cacheFolder = getPictureCacheFolder();
    batch->skinName = name;
    // A picture's own pixels are kept at its first zoom change: until then no zoom has
    // touched them (a picture loaded at another zoom is read at the file's size).
    originalPictures.resize(pictures.size());
    batch->originals.resize(pictures.size(), nullptr);
    batch->paths.resize(pictures.size());
    batch->results.resize(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        Picture& live = *pictures[i];
        if (!originalPictures[i] && live.hasPixels()) {
            auto own = std::make_unique<Picture>(live.width, live.height);
            if (!own->hasPixels()) continue;  // no memory: the picture keeps its size
            std::memcpy(own->pixels, live.pixels, size_t(live.width) * size_t(live.height) * 4);
            own->alphaState = live.alphaState;
            own->fileName = picturePaths[i];
            originalPictures[i] = std::move(own);
        }
        // A picture that did not load stays empty rather than becoming one scaled pixel.
        if (!originalPictures[i]) continue;
        // The frame grid is set by the objects that use the picture, after it was read.
        originalPictures[i]->frameColumns = live.frameColumns;
        originalPictures[i]->frameRows = live.frameRows;
        batch->originals[i] = originalPictures[i].get();
        batch->paths[i] = picturePaths[i];
        ++batch->remaining;
    }
    pendingZoom = batch;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (!batch->originals[i]) continue;
        auto job = std::make_unique<SkinJob>();
        job->kind = jobResizePicture;
        job->skin = this;
        job->batch = batch;
        job->index = i;
        enqueueJob(std::move(job));
    }
}

bool Skin::applyZoom() {
    if (!pendingZoom || pendingZoom->remaining.load(std::memory_order_acquire) > 0) return false;
    const std::shared_ptr<ZoomBatch> batch = std::move(pendingZoom);
    if (batch->zoom != wantedZoom) {
        // Overtaken while it was made (a window dragged wider and wider): the last zoom
        // asked for is made from the originals instead.
        targetZoom = zoom;
        if (std::abs(wantedZoom - zoom) >= 0.01) startZoomBatch(wantedZoom);
        return false;
    }
    for (size_t i = 0; i < batch->results.size() && i < pictures.size(); ++i) {
        if (!batch->results[i]) continue;
        const std::string readFrom = batch->results[i]->fileName;
        adoptPixels(*pictures[i], *batch->results[i]);
        pictures[i]->fileName = readFrom;  // the cache file it came from, if any
    }
    for (const auto& font : fonts) {
        const double h = font->height;
        const double step = h > 0 ? h * batch->zoom / zoom - h : h - h * batch->zoom / zoom;
        font->changeSize(truncateToInt(step));
    }
    // Windows after pictures: a window's rescale reads the sizes of the pictures it uses.
    clearScaledImageRefs();
    for (const auto& window : windows) window->rescale(batch->zoom);
    zoom = batch->zoom;
    targetZoom = zoom;
    return true;
}

void Skin::uploadZoomedPictures() {
    for (const auto& picture : pictures)
        if (picture->device && picture->dirty && !picture->isRenderTarget &&
            picture->hasPixels())
            picture->uploadTexture();
}
