#include "platform/gfx/ScreenImage.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/gfx/PixelMemory.h"

namespace gfx {

struct ScreenImage::X11 {
    Display* display = nullptr;
    VisualID visual = 0;
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    GC gc = nullptr;
    Window gcWindow = 0;
    bool attached = false;

    ~X11() {
        if (gc) XFreeGC(display, gc);
        if (attached) {
            XShmDetach(display, &segment);
            XSync(display, False);
        }
        if (image) {
            image->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(image);
        }
        if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(segment.shmaddr);
    }
};

namespace {

bool gAttachFailed = false;
int noteAttachFailure(Display*, XErrorEvent*) {
    gAttachFailed = true;
    return 0;
}

bool windowOf(void* sdlWindow, Display** display, Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
}

bool isXrgb(const Visual* v, int depth) {
    return v && depth == 24 && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
           v->blue_mask == 0xFF;
}

}  // namespace

ScreenImage::ScreenImage(std::unique_ptr<X11> x) : x_(std::move(x)) {}
ScreenImage::~ScreenImage() = default;

std::unique_ptr<ScreenImage> ScreenImage::forWindow(void* sdlWindow) {
    Display* display = nullptr;
    Window window = 0;
    if (!windowOf(sdlWindow, &display, &window) || !XShmQueryExtension(display)) return nullptr;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a) || !isXrgb(a.visual, a.depth)) return nullptr;
    auto x = std::make_unique<X11>();
    x->display = display;
    x->visual = XVisualIDFromVisual(a.visual);
    const int width = WidthOfScreen(a.screen), height = HeightOfScreen(a.screen);
    x->image = XShmCreateImage(display, a.visual, unsigned(a.depth), ZPixmap, nullptr,
                               &x->segment, unsigned(width), unsigned(height));
    if (!x->image) return nullptr;
    if (x->image->bits_per_pixel != 32 || x->image->byte_order != LSBFirst) return nullptr;
    const size_t bytes = size_t(x->image->bytes_per_line) * size_t(height);
    x->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (x->segment.shmid < 0) return nullptr;
    x->segment.shmaddr = static_cast<char*>(shmat(x->segment.shmid, nullptr, 0));
    x->image->data = x->segment.shmaddr;
    x->segment.readOnly = False;
    if (x->segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(x->segment.shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    // A remote server cannot attach our memory: it answers with an error, not a crash.
    XSync(display, False);
    gAttachFailed = false;
    XErrorHandler previous = XSetErrorHandler(noteAttachFailure);
    const bool asked = XShmAttach(display, &x->segment);
    XSync(display, False);
    XSetErrorHandler(previous);
    // Marked for removal now: it goes when both sides have let go, even after a crash.
    shmctl(x->segment.shmid, IPC_RMID, nullptr);
    if (!asked || gAttachFailed) return nullptr;
    x->attached = true;
    // Both sides map the whole image in now, once: ours by writing it, the server's by
    // reading all of it into a pixmap of the screen's size (a window shows only what of
    // it lies on the screen).
    prefaultForWriting(x->segment.shmaddr, bytes);
    std::memset(x->segment.shmaddr, 0, bytes);
    const Pixmap whole = XCreatePixmap(display, window, unsigned(width), unsigned(height),
                                       unsigned(a.depth));
    if (whole) {
        if (GC gc = XCreateGC(display, whole, 0, nullptr)) {
            XShmPutImage(display, whole, gc, x->image, 0, 0, 0, 0, unsigned(width),
                         unsigned(height), False);
            XFreeGC(display, gc);
        }
        XFreePixmap(display, whole);
    }
    XSync(display, False);
    return std::unique_ptr<ScreenImage>(new ScreenImage(std::move(x)));
}

bool ScreenImage::present(void* sdlWindow, const uint32_t* pixels, int pitch, int width,
                          int height, int windowWidth, int windowHeight) {
    Display* display = nullptr;
    Window window = 0;
    if (!windowOf(sdlWindow, &display, &window) || display != x_->display) return false;
    XImage& image = *x_->image;
    if (windowWidth > image.width || windowHeight > image.height) return false;
    if (window != x_->gcWindow) {
        // Windows of one program share the visual as a rule; one of another is left to SDL.
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, window, &a) ||
            XVisualIDFromVisual(a.visual) != x_->visual)
            return false;
        if (!x_->gc) x_->gc = XCreateGC(display, window, 0, nullptr);
        if (!x_->gc) return false;
        x_->gcWindow = window;
    }
    const int w = std::min(width, windowWidth), h = std::min(height, windowHeight);
    char* rows = image.data;
    for (int y = 0; y < windowHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(rows + size_t(y) * size_t(image.bytes_per_line));
        int from = 0;
        if (y < h) {
            std::memcpy(row, reinterpret_cast<const char*>(pixels) + size_t(y) * size_t(pitch),
                        size_t(w) * 4);
            from = w;
        }
        // Beside and below the picture: black, never what the image held for another window.
        std::fill(row + from, row + windowWidth, 0u);
    }
    XShmPutImage(display, window, x_->gc, &image, 0, 0, 0, 0, unsigned(windowWidth),
                 unsigned(windowHeight), False);
    // The next present writes the image again: the server must have read this one.
    XSync(display, False);
    return true;
}

}  // namespace gfx
