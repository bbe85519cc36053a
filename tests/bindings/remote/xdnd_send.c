/* A drag source of the desktop's drag-and-drop protocol (XDND): offers a uri-list to a
   window and drops it there. Exits 0 once the target says it finished with the drop.
   Use: XDND_DATA=$'file:///a.dat\r\n' xdnd_send 0xWINDOWID */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
/* One connection serves the whole program: main opens it before any helper below runs, since each
   of them uses it. */
static Display* d;
static Atom A(const char* n) { return XInternAtom(d, n, False); }
/* Every message names the source window in its first slot, so the target knows where to send its
   answers; the flush pushes it out at once instead of leaving it in Xlib's buffer. */
static void send(Window target, Window src, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e; memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage; e.xclient.display = d; e.xclient.window = target;
    e.xclient.message_type = type; e.xclient.format = 32;
    e.xclient.data.l[0] = (long)src; e.xclient.data.l[1] = l1; e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3; e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e); XFlush(d);
}
static int waitEvent(XEvent* ev, double secs) {
    /* The clock counts whole seconds, so one is added to keep the wait from falling short: 60
       asked for gives between 60 and 61. */
    int fd = ConnectionNumber(d); time_t end = time(NULL) + (time_t)secs + 1;
    while (time(NULL) < end) {
        /* Xlib may already have read events into its own queue, where select on the socket would
           not see them, so the queue is checked before each sleep of at most 50 ms. */
        if (XPending(d)) { XNextEvent(d, ev); return 1; }
        fd_set s; FD_ZERO(&s); FD_SET(fd, &s); struct timeval tv = {0, 50000}; select(fd + 1, &s, 0, 0, &tv);
    }
    return 0;
}
int main(int argc, char** argv) {
    if (argc < 2 || (argc < 3 && !getenv("XDND_DATA"))) { fprintf(stderr, "usage\n"); return 2; }
    d = XOpenDisplay(NULL); if (!d) return 2;
    Window target = strtoul(argv[1], 0, 0); const char* data = argc > 2 ? argv[2] : getenv("XDND_DATA");
    /* Never mapped: it exists to own the selection and to receive the target's messages. */
    Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom XdndAware = A("XdndAware"), XdndEnter = A("XdndEnter"), XdndPosition = A("XdndPosition"),
         XdndStatus = A("XdndStatus"), XdndDrop = A("XdndDrop"), XdndFinished = A("XdndFinished"),
         XdndSelection = A("XdndSelection"), XdndActionCopy = A("XdndActionCopy"), uri = A("text/uri-list");
    Atom t; int fmt; unsigned long n, after; unsigned char* prop = NULL;
    /* A missing property still returns Success, with a null pointer, hence both tests. */
    if (XGetWindowProperty(d, target, XdndAware, 0, 1, False, AnyPropertyType, &t, &fmt, &n, &after, &prop) != Success || !prop) {
        fprintf(stderr, "xdnd: target 0x%lx is not XdndAware\n", target); return 1;
    }
    /* Xlib hands 32-bit property items over as C longs, whatever the size of a long. */
    long version = *(long*)prop; XFree(prop);
    /* Ownership comes before the first message, because the target fetches the data by asking the
       selection's owner. */
    XSetSelectionOwner(d, XdndSelection, src, CurrentTime);
    /* The lower version wins: a target at 4 gets 4, one at 6 gets 5. */
    int v = version < 5 ? (int)version : 5;
    int rx, ry; Window child; XTranslateCoordinates(d, target, DefaultRootWindow(d), 10, 10, &rx, &ry, &child);
    /* The version sits in the top byte, so 5 becomes 0x05000000; the clear lowest bit says that
       the type slots here hold the full list. */
    send(target, src, XdndEnter, (long)v << 24, (long)uri, 0, 0);
    /* Root coordinates share one slot, x in the high half: 300, 200 becomes 0x012C00C8. */
    send(target, src, XdndPosition, 0, (rx << 16) | ry, CurrentTime, (long)XdndActionCopy);
    XEvent ev; int finished = 0;
    /* The 60 seconds start afresh with each event; running out leaves finished at 0 and the exit
       code at 1. */
    while (waitEvent(&ev, 60)) {
        if (ev.type == ClientMessage && ev.xclient.message_type == XdndStatus) {
            if (!(ev.xclient.data.l[1] & 1)) return 1;                 /* target refused */
            send(target, src, XdndDrop, 0, CurrentTime, 0, 0);
        } else if (ev.type == SelectionRequest) {                      /* target asks for the uri-list */
            XSelectionRequestEvent* r = &ev.xselectionrequest;
            XEvent reply; memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify; reply.xselection.requestor = r->requestor;
            reply.xselection.selection = r->selection; reply.xselection.target = r->target;
            /* None tells the requestor that the conversion was refused; it stands unless the
               uri-list was asked for. */
            reply.xselection.time = r->time; reply.xselection.property = None;
            if (r->target == uri) {
                /* The data must be in place before the notify goes out, as the requestor reads the
                   property on receiving it. */
                XChangeProperty(d, r->requestor, r->property, uri, 8, PropModeReplace, (const unsigned char*)data, strlen(data));
                reply.xselection.property = r->property;
            }
            XSendEvent(d, r->requestor, False, NoEventMask, &reply); XFlush(d);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == XdndFinished) {
            finished = 1; break;
        }
    }
    XCloseDisplay(d);
    return finished ? 0 : 1;
}
