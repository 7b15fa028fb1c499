// GTK and the AppIndicator library are loaded only when the tray or a file
// dialog first asks for them, not with the program.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/gtk_library.hpp"

namespace quorvel::app {
namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

TEST(GtkLibrary, LoadedOnTheFirstAskWithEveryCall) {
    EXPECT_FALSE(mapped("libgtk-3.so")) << "GTK came with the program";
    EXPECT_FALSE(mapped("libayatana-appindicator3.so"));

    const auto calls = gtk_calls();
    ASSERT_TRUE(calls) << calls.error().full();
    EXPECT_TRUE(mapped("libgtk-3.so"));
    EXPECT_TRUE(mapped("libayatana-appindicator3.so"));
#define QUORVEL_GTK_CHECK(name) EXPECT_NE((*calls)->name, nullptr) << #name;
    QUORVEL_GTK_CALLS(QUORVEL_GTK_CHECK)
#undef QUORVEL_GTK_CHECK
    // The same table to every caller, the libraries loaded once.
    const auto again = gtk_calls();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *calls);
}

}  // namespace
}  // namespace quorvel::app
