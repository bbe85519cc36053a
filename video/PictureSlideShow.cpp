#include "video/PictureSlideShow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "common/Clock.h"
#include "common/Lock.h"
#include "common/LogHook.h"
#include "video/Picture.h"
#include "video/PictureFolder.h"

namespace {

constexpr int kBelowNormal = -1;
// The outgoing picture grows by up to this share of its size on each side during a fade.
constexpr float kZoomPerSide = 0.02f;

}  // namespace

// Everything the loader touches. The owner and the loader thread share it, so a loader
// that outlives its owner (still reading a file) frees it when it ends.
struct PictureSlideShow::State {
    explicit State(Options o) : options(std::move(o)) {}

    CriticalSection lock;
    // Guarded by lock.
    std::vector<std::unique_ptr<Picture>> loaded;  // every picture loaded and not deleted
    std::vector<Picture*> retired;                 // members of loaded no longer shown
    Picture* current = nullptr;                    // shown, fading out in the last second
    Picture* next = nullptr;                       // fading in during the last second
    int nextIndex = 0;                             // listing index of the next picture
    Picture* target = nullptr;                     // the last draw's render target
    PictureFolder* folder = nullptr;
    // Changes with the folder: a picture read for an older folder is dropped.
    uint64_t folderGeneration = 0;
    bool abandoned = false;  // the owner is gone; the loader ends and frees this

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    Event wake{false, false};    // cuts the loader's poll sleep short
    Event stopped{true, false};  // set when the loader has ended
    const Options options;

    // The path of listing entry index; empty for an empty name. Lock held.
    std::string pathAt(int index) const {
        const std::string& name = folder->getFileName(index);
        return name.empty() ? std::string() : folder->getPath() + name;
    }
    Picture* findLoaded(const std::string& path) const {
        for (const auto& p : loaded)
            if (p->fileName == path) return p.get();
        return nullptr;
    }
    // Deletes the retired pictures (their textures went when they were retired). Lock held.
    void deleteRetired() {
        if (retired.empty()) return;
        std::erase_if(loaded, [this](const std::unique_ptr<Picture>& p) {
            return std::find(retired.begin(), retired.end(), p.get()) != retired.end();
        });
        retired.clear();
    }
    // UI thread, lock held: every picture goes, textures first, on the thread that drew them.
    void dropAllPictures() {
        for (auto& p : loaded) p->releaseTexture();
        loaded.clear();
        retired.clear();
        current = next = nullptr;
    }
    void log(const std::string& line) const {
        if (options.log)
            options.log(line);
        else
            logToSink(line);
    }
};

namespace {

// A picture the loader made and no other thread has seen: its texture (never bound by
// the UI thread) may go here without asking the device what it has bound.
void dropFreshPicture(std::unique_ptr<Picture> picture) {
    picture->texture.reset();
    picture->textureMode = TextureMode::none;
}

}  // namespace

PictureSlideShow::PictureSlideShow() : PictureSlideShow(Options{}) {}

PictureSlideShow::PictureSlideShow(Options options)
    : state_(std::make_shared<State>(std::move(options))) {
    clock_ = state_->options.clock ? state_->options.clock : [] { return getTimeMs(); };
    // The thread holds a reference of its own (freed by the thread when it ends).
    auto* reference = new std::shared_ptr<State>(state_);
    thread_ = startThread(&PictureSlideShow::run, reference, kBelowNormal, "PictureSlideShow");
    if (!thread_.valid) {
        delete reference;
        state_->log("PictureSlideShow: the loader thread could not be started");
    }
}

PictureSlideShow::~PictureSlideShow() {
    State& s = *state_;
    if (thread_.valid) {
        s.stopRequested = true;
        s.wake.set();
        if (s.stopped.wait(s.options.stopWaitMs)) {
            joinThread(thread_);
        } else {
            // Still reading a file: the loader keeps the shared state and frees it when it
            // ends. It must not reach the folder or the target again, and the textures go
            // now, on the thread that used them.
            {
                ScopedLock hold(s.lock);
                s.folder = nullptr;
                s.target = nullptr;
                s.abandoned = true;
                for (auto& p : s.loaded) p->releaseTexture();
                s.current = s.next = nullptr;
            }
            detachThread(thread_);
            s.log("PictureSlideShow: the loader did not stop in time; it is left to finish "
                  "the picture it is reading and frees its pictures when it ends");
        }
    }
    {
        ScopedLock hold(s.lock);
        if (!s.abandoned) s.dropAllPictures();
    }
    state_.reset();
}

void PictureSlideShow::run(void* param) {
    std::unique_ptr<std::shared_ptr<State>> reference(static_cast<std::shared_ptr<State>*>(param));
    State& s = **reference;
    s.running = true;
    while (!s.stopRequested) {
        std::string path;
        gfx::Device* device = nullptr;
        uint64_t generation = 0;
        {
            ScopedLock hold(s.lock);
            if (s.folder) {
                s.deleteRetired();
                if (s.nextIndex < s.folder->getFileNameCount()) {
                    path = s.pathAt(s.nextIndex);
                    if (s.findLoaded(path)) path.clear();
                } else {
                    s.nextIndex = 0;  // the folder shrank: start again at the first file
                }
                device = s.target ? s.target->device : nullptr;
                generation = s.folderGeneration;
            }
        }
        if (!path.empty()) {
            auto picture = std::make_unique<Picture>();
            picture->fileName = path;
            if (s.options.loadPicture)
                s.options.loadPicture(*picture, path);
            else
                picture->loadFile(path);
            // A picture that could not be read is kept too (size 0): it is recognised by
            // its name, takes its turn undrawn and is not read again and again.
            picture->fileName = path;
            if (device && !s.stopRequested && picture->width > 0) {
                picture->device = device;
                picture->uploadTexture();
            }
            ScopedLock hold(s.lock);
            if (s.stopRequested || s.abandoned || generation != s.folderGeneration)
                dropFreshPicture(std::move(picture));
            else
                s.loaded.push_back(std::move(picture));
        }
        if (!s.stopRequested) s.wake.wait(kPollMs);
    }
    bool abandoned;
    {
        ScopedLock hold(s.lock);
        abandoned = s.abandoned;
    }
    auto log = s.options.log;
    s.stopRequested = false;
    s.running = false;
    s.stopped.set();
    // The last reference when the owner has gone: the pictures and lists go with it.
    reference.reset();
    if (abandoned) {
        const std::string line = "PictureSlideShow: the loader ended after its owner";
        if (log)
            log(line);
        else
            logToSink(line);
    }
}

void PictureSlideShow::setFolder(PictureFolder* folder) {
    State& s = *state_;
    ScopedLock hold(s.lock);
    if (folder == s.folder) return;
    s.dropAllPictures();
    s.folder = folder;
    s.nextIndex = 0;
    ++s.folderGeneration;
    lastSwitch_ = 0;
    s.wake.set();
}

// Lock held. Moves on when the loader has the next picture; otherwise tries again at the
// next frame.
void PictureSlideShow::switchPictures(double now) {
    State& s = *state_;
    const int count = s.folder->getFileNameCount();
    if (s.nextIndex >= count) return;
    const std::string path = s.pathAt(s.nextIndex);
    if (path.empty()) return;
    Picture* found = s.findLoaded(path);
    if (!found) return;
    std::erase(s.retired, found);
    Picture* old = s.current;
    if (old && old != s.next && old != found) {
        old->releaseTexture();  // on the UI thread, before the loader may delete it
        s.retired.push_back(old);
    }
    s.current = s.next;
    s.next = found;
    lastSwitch_ = now;
    if (++s.nextIndex >= count) s.nextIndex = 0;
    s.wake.set();
}

void PictureSlideShow::draw(Picture* target, float x, float y, float w, float h, float share) {
    State& s = *state_;
    const double now = clock_();
    Picture* current;
    Picture* next;
    {
        ScopedLock hold(s.lock);
        s.target = target;
        if (now > lastSwitch_ + interval_ && s.folder) switchPictures(now);
        current = s.current;
        next = s.next;
    }

    double f = 0;
    const double fadeStart = interval_ - kFadeMs;
    if (now - lastSwitch_ > fadeStart) f = std::min(255.0, (now - lastSwitch_ - fadeStart) * 255 / kFadeMs);

    struct Fitted {
        float x, y, w, h;
    };
    auto fit = [&](const Picture& p) {
        const float pw = float(p.width), ph = float(p.height);
        float dw = w, dh = ph * w / pw;
        if (dh > h) {
            dw = pw * h / ph;
            dh = h;
        }
        return Fitted{x + w / 2 - dw / 2, y + h / 2 - dh / 2, dw, dh};
    };

    if (current && current->width > 0) {
        const Fitted r = fit(*current);
        const float e = f > 0 ? float(f / 255) * kZoomPerSide : 0.0f;
        const float pw = float(current->width), ph = float(current->height);
        const int transparency = int(std::floor(255 - (255 - f) * share));
        current->drawTransformed(target, r.x, r.y, r.w, r.h, pw * e, ph * e, pw - pw * e,
                                 ph - ph * e, transparency, 0);
    }
    if (next && next->width > 0 && f > 0) {
        const Fitted r = fit(*next);
        const int transparency = int(std::floor(255 - f * share));
        next->drawTransformed(target, r.x, r.y, r.w, r.h, 0, 0, float(next->width),
                              float(next->height), transparency, 0);
    }
}

int PictureSlideShow::getLoadedCount() {
    ScopedLock hold(state_->lock);
    return int(state_->loaded.size());
}

int PictureSlideShow::getRetiredCount() {
    ScopedLock hold(state_->lock);
    return int(state_->retired.size());
}

bool PictureSlideShow::hasLoaded(const std::string& path) {
    ScopedLock hold(state_->lock);
    return state_->findLoaded(path) != nullptr;
}

Picture* PictureSlideShow::getCurrent() {
    ScopedLock hold(state_->lock);
    return state_->current;
}

Picture* PictureSlideShow::getNext() {
    ScopedLock hold(state_->lock);
    return state_->next;
}

bool PictureSlideShow::isLoaderRunning() const {
    return state_->running;
}
