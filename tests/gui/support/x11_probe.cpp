/*
 * Queries and drives the top-level windows of an X display through Xlib calls on a connection of
 * its own. Searches walk the root window's direct children, and the window numbers they yield are
 * what the other methods take. find and viewable_top_levels yield nothing without a display, while
 * the calls that take a window number need connected() to be true. Memory that Xlib hands out is
 * released with XFree once its content has been copied.
 */
#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel::testing {
namespace {

std::optional<std::string> title_of(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4096 bytes of title are read; a window without the
    // property leaves data null and falls through to the older WM_NAME.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
        std::string text(reinterpret_cast<char*>(data), items);
        XFree(data);
        return text;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::string text(name);
        XFree(name);
        return text;
    }
    return std::nullopt;
}

}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<unsigned long> X11Probe::find(const std::string& title) {
    if (display_ == nullptr) return std::nullopt;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<unsigned long> found;
    // Stops at the first match; a window without a title gives nullopt, which equals no string.
    for (unsigned int i = 0; i < count && !found; ++i)
        if (title_of(display_, children[i]) == title) found = children[i];
    if (children != nullptr) XFree(children);
    return found;
}

std::vector<unsigned long> X11Probe::viewable_top_levels() {
    std::vector<unsigned long> found;
    if (display_ == nullptr) return found;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned int i = 0; i < count; ++i)
        if (viewable(children[i])) found.push_back(children[i]);
    if (children != nullptr) XFree(children);
    return found;
}

bool X11Probe::viewable(unsigned long window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
    // IsViewable also requires the window's ancestors to be mapped.
    return attributes.map_state == IsViewable;
}

void X11Probe::unmap(unsigned long window) {
    XUnmapWindow(display_, window);
    // XSync sends the buffered request and waits until the server has handled it, so a query that
    // follows sees the window unmapped.
    XSync(display_, False);
}

void X11Probe::request_close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window;
    // XSync waits for the server, not for that client to act on the request.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

std::optional<std::pair<long, long>> X11Probe::icon_size(unsigned long window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
    // Asks for two 32-bit items, since each picture in _NET_WM_ICON starts with its width and
    // height; the pixels behind them are not fetched.
    if (XGetWindowProperty(display_, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
            Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<std::pair<long, long>> size;
    if (format == 32 && items == 2) {
        const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
        size = std::pair(values[0], values[1]);
    }
    XFree(data);
    return size;
}

}  // namespace quorvel::testing
