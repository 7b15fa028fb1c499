#pragma once
// Looks at and acts on top-level windows of the X display the way a window
// manager or a user would: find a window by its exact title, tell whether it
// is mapped, unmap it (hidden, as in the notification area), ask it to close
// (WM_DELETE_WINDOW, the close button's message) and read its icon's size.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace quorvel::testing {

class X11Probe {
public:
    X11Probe();  // opens $DISPLAY
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return display_ != nullptr; }
    // A top-level window whose _NET_WM_NAME (else WM_NAME) is exactly `title`.
    std::optional<unsigned long> find(const std::string& title);
    // Every top-level window that is mapped and viewable now.
    std::vector<unsigned long> viewable_top_levels();
    bool viewable(unsigned long window);
    void unmap(unsigned long window);
    void request_close(unsigned long window);
    // The width and height of the window's icon (_NET_WM_ICON's first
    // picture); none while it has no icon.
    std::optional<std::pair<long, long>> icon_size(unsigned long window);

private:
    ::_XDisplay* display_ = nullptr;
};

}  // namespace quorvel::testing
