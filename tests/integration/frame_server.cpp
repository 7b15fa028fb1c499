// The registering tool, the install script and the frame-server harness,
// against a small camera library of the test's own: registration codes, the
// harness's checks of every sample, and its refusal of library paths that
// others could replace.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_install.hpp"
#include "child_process.hpp"
#include "file_checks.hpp"
#include "frame_server_fixture.hpp"
#include "media/wincam/registration.hpp"
#include "mf/library.hpp"

namespace {

using quorvel::mf::ComPtr;
using quorvel::testing::FrameServerTest;
using quorvel::testing::real_path;

// The same class id stands here in binary, in test_class_key as lower-case text and in the --clsid
// argument of the run test below. All three have to change together, or the tests look under a key
// the camera library never wrote.
const GUID test_class{0x5A1D3C7E, 0x0B2F, 0x4E61, {0x9D, 0x48, 0x73, 0x2C, 0x15, 0xE0, 0xA9, 0x4B}};
constexpr const char* test_class_key = "Software\\Classes\\CLSID\\{5a1d3c7e-0b2f-4e61-9d48-732c15e0a94b}";

// The status stays -1 when the child could not be started or did not exit by itself. A test that
// expects failure therefore looks at the output as well, since -1 also counts as not 0.
struct Ran {
    int status = -1;
    std::string output;
};

Ran run(const std::vector<std::string>& argv) {
    auto child = quorvel::phone::ChildProcess::start(argv, true);
    EXPECT_TRUE(child) << child.error().full();
    if (!child) return {};
    Ran ran;
    char buffer[4096];
    // Output is read to its end before the exit is waited for: a child that writes more than the
    // descriptor can buffer would block in its write and never exit.
    for (;;) {
        ssize_t n = ::read(child->stdout_fd(), buffer, sizeof(buffer));
        if (n <= 0) break;
        ran.output.append(buffer, static_cast<std::size_t>(n));
    }
    // poll_exit gives nothing while the child runs, so it is asked again every 10 ms. What it then
    // gives is a raw wait status, not an exit code: exit code 1 becomes 1 below, while death by a
    // signal becomes -1.
    std::optional<int> status;
    while (!(status = child->poll_exit())) ::usleep(10000);
    ran.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return ran;
}

class FrameServer : public FrameServerTest {
protected:
    // Resolved to the file's own path because the harness refuses a path that leads elsewhere, and
    // because the tests compare this text exactly with what the registry holds.
    std::string library_ = real_path(QUORVEL_TEST_CAMERA);

    // A failed ASSERT here leaves only this helper, not the test that called it; the failure is
    // still recorded.
    void register_test_camera() {
        Ran ran = run({QUORVEL_REGSVR, library_});
        ASSERT_EQ(ran.status, 0) << ran.output;
    }
    // Writes the path straight into the registry, so that a path the registering tool would refuse
    // still reaches the harness. The key is created if it isn't there, so no registration has to
    // come first.
    void point_registry_at(const std::string& path) {
        std::u16string key = quorvel::mf::to_utf16(std::string(test_class_key) + "\\InprocServer32");
        std::u16string value = quorvel::mf::to_utf16(path);
        // The size is in bytes and includes the closing null, at two bytes a character:
        // "libcamera.so" has 12 characters, so (12 + 1) * 2 = 26.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
};

TEST_F(FrameServer, TheRegisteringToolRegistersTwiceAndUnregistersOnce) {
    for (int i = 0; i < 2; ++i) {
        Ran ran = run({QUORVEL_REGSVR, library_});
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output, "DllRegisterServer in \"" + library_ + "\" succeeded.\n");
        auto path = quorvel::mf::read_registry_text(HKEY_LOCAL_MACHINE,
                                                    std::string(test_class_key) + "\\InprocServer32", "");
        ASSERT_TRUE(path) << path.error().full();
        EXPECT_EQ(*path, library_);
        EXPECT_EQ(*quorvel::mf::read_registry_text(HKEY_LOCAL_MACHINE,
                                                   std::string(test_class_key) + "\\InprocServer32",
                                                   "ThreadingModel"),
                  "Both");
    }
    Ran removed = run({QUORVEL_REGSVR, "-u", library_});
    EXPECT_EQ(removed.status, 0) << removed.output;
    // The first removal took the key away, so this one fails with Windows error 2, file not found,
    // which as an HRESULT reads 0x80070002.
    Ran again = run({QUORVEL_REGSVR, "-u", library_});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.output.find("DllUnregisterServer in \"" + library_ +
                                "\" failed: The system cannot find the file specified. (0x80070002)"),
              std::string::npos)
        << again.output;
}

TEST_F(FrameServer, TheInstallScriptRegistersTheCameraLibraryBesideIt) {
    auto folder = dir_ / "programs";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(QUORVEL_INSTALL_CAMERA, folder / "install-camera.cmd");
    std::filesystem::copy_file(QUORVEL_REGSVR, folder / "quorvel-regsvr");
    // The test camera takes the file name the script registers, so the result shows up under the
    // test's own class key.
    std::filesystem::copy_file(library_, folder / "libquorvel_camera.so");
    Ran ran = run({(folder / "install-camera.cmd").string()});
    ASSERT_EQ(ran.status, 0) << ran.output;
    auto path = quorvel::mf::read_registry_text(HKEY_LOCAL_MACHINE, std::string(test_class_key) + "\\InprocServer32", "");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, real_path((folder / "libquorvel_camera.so").string()));
}

TEST_F(FrameServer, StepsPullCheckedSamplesFromTheRegisteredLibrary) {
    register_test_camera();
    ASSERT_TRUE(server_.load(test_class));
    EXPECT_EQ(server_.server().path, library_);
    EXPECT_EQ(server_.server().threading_model, "Both");
    ASSERT_TRUE(server_.activate());
    // Type 1 of the test camera is 640x360 and type 0 is 1280x720, as the summaries in the next
    // test show.
    ASSERT_TRUE(server_.choose_type(1));
    EXPECT_EQ(server_.width(), 640u);
    ASSERT_TRUE(server_.give_allocator());
    ASSERT_TRUE(server_.start());

    ComPtr<IMFAttributes> token;
    MFCreateAttributes(token.put(), 0);
    auto first = server_.pull(token.get());
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_TRUE(first->written);
    // A pitch above the width means each row ends in padding, so a camera that takes the two for
    // equal would put its rows in the wrong place.
    EXPECT_GT(first->pitch, 640);
    EXPECT_EQ(first->picture[0], 100);
    // A sample may be asked for with a token or without one; both have to work.
    auto second = server_.pull(nullptr);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_GT(second->time, first->time);
    ASSERT_TRUE(server_.stop());
    ASSERT_TRUE(server_.shut_down());
}

TEST_F(FrameServer, ARunPrintsItsSummaryAndTheAsynchronousWaitsWorkToo) {
    register_test_camera();
    for (bool asynchronous : {false, true}) {
        quorvel::frame_server::FrameServer server;
        ASSERT_TRUE(server.load(test_class));
        auto summary = server.run(0, 12, 0, false, asynchronous, false);
        ASSERT_TRUE(summary) << summary.error().full();
        // More samples than the pool holds: each goes back before the next.
        EXPECT_EQ(summary->line(), "12 samples 1280x720 NV12: 12 from the receiver, 0 placeholder, 0 pattern");
    }
    // The program prints one summary for each run, so two runs of three frames give two equal
    // lines.
    Ran ran = run({QUORVEL_FRAME_SERVER, "--clsid", "{5a1d3c7e-0b2f-4e61-9d48-732c15e0a94b}", "--type", "1",
                   "--frames", "3", "--runs", "2"});
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, "3 samples 640x360 NV12: 3 from the receiver, 0 placeholder, 0 pattern\n"
                          "3 samples 640x360 NV12: 3 from the receiver, 0 placeholder, 0 pattern\n");
}

TEST_F(FrameServer, ACameraWritingIntoThePaddingOrTheWrongBufferIsCaught) {
    register_test_camera();
    {
        // Set before the library is loaded, and kept to this block because the narrow run below
        // needs a camera without the fault.
        quorvel::testing::ScopedEnv fault("QUORVEL_TEST_CAMERA_FAULT", "padding");
        ASSERT_TRUE(server_.load(test_class));
        auto summary = server_.run(1, 1, 0, false, false, false);
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().full(), "sample 1: the camera wrote into the padding of row 0");
    }
    // Rows narrower than the picture: the camera leaves them alone, which passes.
    quorvel::frame_server::FrameServer narrow;
    ASSERT_TRUE(narrow.load(test_class));
    // The third argument sets the row length: 640 bytes cannot hold a row of the 1280 pixels of
    // type 0. Both samples then count as untouched, a part of the summary that is left out when
    // there are none.
    auto summary = narrow.run(0, 2, 640, false, false, false);
    ASSERT_TRUE(summary) << summary.error().full();
    EXPECT_EQ(summary->line(), "2 samples 1280x720 NV12: 0 from the receiver, 0 placeholder, 0 pattern, 2 untouched");
}

TEST_F(FrameServer, LibrariesOthersCouldReplaceAreNeverLoaded) {
    auto safe = dir_ / "safe";
    std::filesystem::create_directories(safe);
    ::chmod(safe.c_str(), 0700);
    auto copy = safe / "libcamera.so";
    std::filesystem::copy_file(library_, copy);
    ::chmod(copy.c_str(), 0644);
    // The link lies in a private folder and leads to an acceptable copy, so being a link is the
    // only reason left to refuse it.
    auto link = safe / "link.so";
    std::filesystem::create_symlink(copy, link);
    auto open_folder = dir_ / "open";
    std::filesystem::create_directories(open_folder);
    ::chmod(open_folder.c_str(), 0777);
    auto in_open = open_folder / "libcamera.so";
    std::filesystem::copy_file(library_, in_open);
    auto writable = safe / "writable.so";
    std::filesystem::copy_file(library_, writable);
    ::chmod(writable.c_str(), 0646);

    // The message is the harness's whole error for the path, and the registering tool's output has
    // to contain it too.
    struct Case {
        std::string path;
        std::string message;
    };
    // The folder is resolved first, so a link higher up can't cause the refusal in place of the
    // fault under test. The name link.so is added afterwards, since resolving it would give the
    // copy.
    const std::string real_copy = real_path(copy.string());
    const std::string real_safe = real_path(safe.string());
    std::vector<Case> cases = {
        {"libcamera.so", "the library path \"libcamera.so\" is not absolute"},
        {real_safe + "/link.so",
         "the library path \"" + real_safe + "/link.so\" is not the file's own path: it leads to \"" + real_copy + "\""},
        {real_safe + "/writable.so", "the library \"" + real_safe + "/writable.so\" may be changed by other users (mode 646)"},
        {real_path(in_open.string()),
         "the folder \"" + real_path(open_folder.string()) + "\" of the library may be changed by other users (mode 777)"},
    };
    // Only root can give a file away to test another owner.
    if (::geteuid() == 0) {
        auto foreign = safe / "foreign.so";
        std::filesystem::copy_file(library_, foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({real_safe + "/foreign.so", "the library \"" + real_safe + "/foreign.so\" belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        point_registry_at(c.path);
        quorvel::frame_server::FrameServer server;
        auto loaded = server.load(test_class);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().full(), c.message);
        // The tool takes a relative path from where the user is; the rule holds for the rest.
        if (c.path.front() != '/') continue;
        Ran tool = run({QUORVEL_REGSVR, c.path});
        EXPECT_NE(tool.status, 0);
        EXPECT_NE(tool.output.find(c.message), std::string::npos) << tool.output;
    }
    // The plain copy passes, which shows that the refusals above come from what each case changed.
    EXPECT_TRUE(quorvel::mf::check_library_path(real_copy));
}

TEST_F(FrameServer, TheCameraLibraryRegisteredAndStartedServesThePlaceholderThenTheFeed) {
    const std::string camera = real_path(QUORVEL_CAMERA_LIBRARY);
    EXPECT_EQ(quorvel::media::register_virtual_camera().error().full(),
              "the Quorvel camera isn't installed on this PC (The system cannot find the file specified. (0x80070002))");
    for (int i = 0; i < 2; ++i) {
        Ran ran = run({QUORVEL_REGSVR, camera});
        ASSERT_EQ(ran.status, 0) << ran.output;
    }
    auto registered = quorvel::media::register_virtual_camera();
    ASSERT_TRUE(registered) << registered.error().full();

    // Found through the virtual camera's registration, as the platform finds it.
    auto summary = server_.run(1, 5, 0, false, false);
    ASSERT_TRUE(summary) << summary.error().full();
    EXPECT_EQ(summary->line(), "5 samples 1280x720 NV12: 0 from the receiver, 5 placeholder, 0 pattern");
    // Types are numbered by each library: here 2 is 640x360 and 1 is 1280x720, unlike the test
    // camera. With the feed, the first sample is still the placeholder and the other five show the
    // pattern, 1 + 5 = 6.
    quorvel::frame_server::FrameServer with_feed;
    summary = with_feed.run(2, 6, 0, true, true);
    ASSERT_TRUE(summary) << summary.error().full();
    EXPECT_EQ(summary->line(), "6 samples 640x360 NV12: 0 from the receiver, 1 placeholder, 5 pattern");

    EXPECT_EQ(run({QUORVEL_REGSVR, "-u", camera}).status, 0);
    Ran again = run({QUORVEL_REGSVR, "-u", camera});
    EXPECT_NE(again.output.find("(0x80070002)"), std::string::npos) << again.output;
    // With the library unregistered, registering the virtual camera fails again, as it did at the
    // start.
    EXPECT_FALSE(quorvel::media::register_virtual_camera());
}

}  // namespace
