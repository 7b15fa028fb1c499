#pragma once
// The real pointer on the test's X server (XTest), moved and pressed the
// way a user would, for suites that need the window system's own input path
// rather than events handed to ImGui. Header-only, and Xlib's macros come
// with it: include it after every other header. Suites using it link X11
// and Xtst.

#include <imgui.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorvel::testing {

class XPointer {
public:
    XPointer() : display_(XOpenDisplay(nullptr)) {}
    ~XPointer() {
        if (display_) XCloseDisplay(display_);
    }
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // Moves to a point of `window` (its own coordinates); with `focus`, the
    // window also gets the keyboard, as a click would give it. False when
    // there is no display or the window is not on it.
    bool move_into(unsigned long window, ImVec2 at, bool focus = true) {
        if (!display_) return false;
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), static_cast<int>(at.x),
                                   static_cast<int>(at.y), &x, &y, &child))
            return false;
        if (focus) XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        return true;
    }
    // The first button, pressed or released where the pointer is.
    void button(bool down) {
        if (!display_) return;
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // One step of the wheel where the pointer is (down: towards the end).
    void wheel(bool up) {
        if (!display_) return;
        const unsigned int button = up ? 4 : 5;
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

}  // namespace quorvel::testing
