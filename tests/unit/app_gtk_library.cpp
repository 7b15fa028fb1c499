// GTK and the AppIndicator library are loaded only when the tray or a file
// dialog first asks for them, not with the program.

#include <gtest/gtest.h>

#include "mapped_library.hpp"
#include "platform/gtk_library.hpp"

namespace quorvel::app {
namespace {

using testing::library_mapped;

TEST(GtkLibrary, LoadedOnTheFirstAskWithEveryCall) {
    EXPECT_FALSE(library_mapped("libgtk-3.so")) << "GTK came with the program";
    EXPECT_FALSE(library_mapped("libayatana-appindicator3.so"));

    const auto calls = gtk_calls();
    ASSERT_TRUE(calls) << calls.error().full();
    EXPECT_TRUE(library_mapped("libgtk-3.so"));
    EXPECT_TRUE(library_mapped("libayatana-appindicator3.so"));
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
