// The windowed program's start before the window: GStreamer's private
// plug-in folder, the "--minimized" argument and the Hyprland variable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "scoped_env.hpp"
#include "shell/startup.hpp"
#include "shell/window_control.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds real folder trees to see which GStreamer variables are proposed for them, then checks the
// decision to start minimized and the detection of Hyprland. gstreamer_environment gets the
// program's folder and a local folder and returns names with values, so the tests inspect that
// list rather than their own environment. The Hyprland test does change the environment, through
// scoped objects.
struct Layout {
    const char* name;
    bool plugins_folder;  // gstreamer/plugins as a folder
    bool plugins_file;    // gstreamer/plugins as a plain file
    bool scanner;
    bool group_writable;  // the plug-in folder open to the group
    std::vector<std::string> expected;  // variables set, in order
};

TEST(GstreamerEnvironment, FollowsThePrivateFolderLayout) {
    // A scanner counts only beside a usable plug-in folder: the second row has one and still
    // expects nothing. A folder the group can write to is refused as a whole, so no variable is
    // set, not even the registry.
    const std::vector<Layout> layouts = {
        {"nothing next to the program", false, false, false, false, {}},
        {"a file named plugins", false, true, true, false, {}},
        {"plugins without a scanner", true, false, false, false,
         {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_1_0"}},
        {"plugins and scanner", true, false, true, false,
         {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER_1_0", "GST_REGISTRY_1_0"}},
        {"plugins others may change", true, false, true, true, {}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempDir dir;
        const fs::path program = dir / "bin";
        // The modes are set by hand because new folders follow the umask. Under umask 002 they
        // would come out as 0775, and the rows that expect variables would fail as group-writable.
        fs::create_directories(program / "gstreamer");
        ::chmod(program.c_str(), 0755);
        ::chmod((program / "gstreamer").c_str(), 0755);
        if (layout.plugins_folder) {
            fs::create_directory(program / "gstreamer" / "plugins");
            ::chmod((program / "gstreamer" / "plugins").c_str(), layout.group_writable ? 0775 : 0755);
        }
        if (layout.plugins_file) std::ofstream(program / "gstreamer" / "plugins") << "x";
        if (layout.scanner) std::ofstream(program / "gst-plugin-scanner") << "x";

        const auto changes = gstreamer_environment(program, dir / "local");
        std::vector<std::string> names;
        for (const auto& c : changes) names.push_back(c.name);
        EXPECT_EQ(names, layout.expected);
        for (const auto& c : changes) {
            if (c.name == "GST_PLUGIN_SYSTEM_PATH_1_0") {
                EXPECT_EQ(c.value, (program / "gstreamer" / "plugins").string());
            } else if (c.name == "GST_PLUGIN_SCANNER_1_0") {
                EXPECT_EQ(c.value, (program / "gst-plugin-scanner").string());
            } else {
                // The registry file goes under the local folder, the second argument, and not next
                // to the program.
                EXPECT_EQ(c.value, (dir / "local" / "gstreamer-registry.bin").string());
            }
        }
    }
}

TEST(GstreamerEnvironment, ALinkToAFolderCountsAsTheFolder) {
    TempDir dir;
    const fs::path program = dir / "bin";
    fs::create_directories(program / "gstreamer");
    fs::create_directories(dir / "real-plugins");
    for (const fs::path& p : {program, program / "gstreamer", dir / "real-plugins"}) ::chmod(p.c_str(), 0755);
    fs::create_directory_symlink(dir / "real-plugins", program / "gstreamer" / "plugins");
    // Two entries are the plug-in path and the registry, as this layout has no scanner. The link's
    // target was set to 0755 above so that its mode can't be the reason for a refusal.
    EXPECT_EQ(gstreamer_environment(program, dir.path()).size(), 2u);
}

TEST(StartMinimized, NeedsTheExactArgumentAndATray) {
    const std::string program = "/usr/bin/quorvel-app";
    struct Case {
        std::vector<std::string> arguments;
        bool tray;
        bool expected;
    };
    // The argument must match as a whole and in case, but may stand anywhere after the program.
    // Without a tray the request is ignored. Each row keeps the program name, so back() below has
    // an element to read.
    const std::vector<Case> cases = {
        {{program, "--minimized"}, true, true},
        {{program, "--minimized"}, false, false},
        {{program, "--Minimized"}, true, false},
        {{program, "-minimized"}, true, false},
        {{program, "--minimized=1"}, true, false},
        {{program, "x", "--minimized", "y"}, true, true},
        {{program}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(start_minimized(c.arguments, c.tray), c.expected);
    }
}

TEST(WindowControl, HyprlandIsAnyValueOfItsVariable) {
    {
        // An empty value still counts, so the check must ask whether the variable exists, not
        // whether it has text. The block ends this setting before the variable is removed below.
        testing::ScopedEnv set("HYPRLAND_INSTANCE_SIGNATURE", "");
        EXPECT_TRUE(running_under_hyprland());
    }
    testing::ScopedEnv unset("HYPRLAND_INSTANCE_SIGNATURE", std::nullopt);
    EXPECT_FALSE(running_under_hyprland());
}

}  // namespace
}  // namespace quorvel::app
