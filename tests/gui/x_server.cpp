// The X server every GUI suite runs under (tools/x-server/with-x-server):
// a suite opens and closes one window after another, so the server sees its
// last client leave many times, and it must still serve the next one after
// its socket file in /tmp/.X11-unix has gone, as it does when a server of the
// same number in another network namespace takes the file over and quits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "x11_probe.hpp"

namespace quorvel::testing {
namespace {

TEST(TestXServer, ServesNewClientsAfterItsSocketFileGoesBetweenThem) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const std::string name = display;
    ASSERT_TRUE(name.size() > 1 && name[0] == ':') << name;
    const std::filesystem::path socket_file = "/tmp/.X11-unix/X" + name.substr(1);

    ASSERT_TRUE(X11Probe{}.connected());
    std::filesystem::remove(socket_file);
    // Each probe is the server's only client: it leaves when the probe goes.
    // A server that then re-creates its lost listener stops reading new
    // connections, and the last probe would wait in XOpenDisplay for ever.
    ASSERT_TRUE(X11Probe{}.connected());
    EXPECT_TRUE(X11Probe{}.connected());
}

}  // namespace
}  // namespace quorvel::testing
