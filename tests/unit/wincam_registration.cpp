// Registering the virtual camera on the stand-in platform: it succeeds only
// while the camera library's class is registered, and says so otherwise.

#include <filesystem>

#include <gtest/gtest.h>

#include "file_checks.hpp"
#include "log_capture.hpp"
#include "media/wincam/camera_id.hpp"
#include "media/wincam/registration.hpp"
#include "mf/platform.hpp"
#include "mf/registry.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;

// Compared as a whole, so a change to either the library's wording or the system's message breaks
// these tests. 0x80070002 is Win32 error 2, file not found, in HRESULT form.
constexpr const char* not_installed =
    "the Quorvel camera isn't installed on this PC (The system cannot find the file specified. (0x80070002))";

class WincamRegistration : public ::testing::Test {
protected:
    // Must stay the first member: members are built in declaration order and data_ reads
    // dir_.path() in its own initialiser. It is also destroyed last, after everything that points
    // into it.
    TempDir dir_;
    ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
    quorvel::testing::LogCapture log_{"quorvel_receiver::wincam"};

    // What the camera library's own registration writes.
    void register_class(const std::filesystem::path& library) {
        std::u16string key = u"Software\\Classes\\CLSID\\" + std::u16string(quorvel::media::camera_class_id_text) +
                             u"\\InprocServer32";
        std::u16string path = quorvel::mf::to_utf16(library.string());
        // The size is in bytes and includes the terminating null: a path of 10 characters is
        // passed as (10 + 1) * 2 = 22. A failed ASSERT here leaves only this helper, not the
        // calling test.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, path.c_str(),
                                  static_cast<DWORD>((path.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    void unregister_class() {
        // Stops at the class key, without InprocServer32, so the tree delete takes the subkey and
        // its path along. It expects the key to exist, so register_class has to come first.
        std::u16string key = u"Software\\Classes\\CLSID\\" + std::u16string(quorvel::media::camera_class_id_text);
        ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    }
};

TEST_F(WincamRegistration, FollowsWhetherTheCameraLibraryIsRegistered) {
    auto unregistered = quorvel::media::register_virtual_camera();
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error().full(), not_installed);

    auto library = dir_ / "libcamera.so";
    // An empty file is enough: registering needs the library to exist at the registered path but
    // does not load it.
    quorvel::testing::write_text(library, "");
    register_class(library);
    auto registered = quorvel::media::register_virtual_camera();
    ASSERT_TRUE(registered) << registered.error().full();
    EXPECT_EQ(log_.count_containing("info virtual camera \"Quorvel\" registered"), 1u);
    // Registering again is the same registration.
    ASSERT_TRUE(quorvel::media::register_virtual_camera());
    auto cameras = quorvel::mf::registered_virtual_cameras();
    ASSERT_TRUE(cameras);
    // Still one entry after two successful calls, so registering does not add a duplicate.
    ASSERT_EQ(cameras->size(), 1u);
    EXPECT_EQ((*cameras)[0].source_id, "{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}");
    EXPECT_EQ((*cameras)[0].friendly_name, "Quorvel");
    EXPECT_EQ((*cameras)[0].lifetime, static_cast<DWORD>(MFVirtualCameraLifetime_System));

    // A registration whose library has gone away counts as not installed.
    std::filesystem::remove(library);
    // The class key is still in the registry here and only the file is missing. The next two lines
    // remove the key as well and expect the same text, so callers cannot tell the two cases apart.
    EXPECT_EQ(quorvel::media::register_virtual_camera().error().full(), not_installed);
    unregister_class();
    EXPECT_EQ(quorvel::media::register_virtual_camera().error().full(), not_installed);
}

TEST_F(WincamRegistration, RemovingTheCameraUsesTheSameCameraAndReportsAMissingOne) {
    auto library = dir_ / "libcamera.so";
    quorvel::testing::write_text(library, "");
    register_class(library);
    ASSERT_TRUE(quorvel::media::register_virtual_camera());
    // A second object for the camera registered above. Removing through it empties the list, which
    // shows that both calls name the same camera.
    auto camera = quorvel::media::create_virtual_camera();
    ASSERT_TRUE(camera);
    EXPECT_EQ((*camera)->Remove(), S_OK);
    // Remove is not idempotent: the second call finds nothing and says so with an error code.
    EXPECT_EQ((*camera)->Remove(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(quorvel::mf::registered_virtual_cameras()->empty());
}

TEST_F(WincamRegistration, ABrokenRegistryIsNamedInTheError) {
    std::filesystem::create_directories(dir_ / "quorvel");
    quorvel::testing::write_text(dir_ / "quorvel" / "registry.json", "not json");
    auto result = quorvel::media::register_virtual_camera();
    ASSERT_FALSE(result);
    // Only the start and the end of the message are compared, because the path between them
    // changes with the temporary directory.
    EXPECT_NE(result.error().full().find("the Quorvel camera isn't installed on this PC (the registry file "),
              std::string::npos)
        << result.error().full();
    EXPECT_NE(result.error().full().find("(0x800703F7))"), std::string::npos);

    // Once the damaged file is gone, the broken file is no longer the reason.
    std::filesystem::remove_all(dir_ / "quorvel");
    EXPECT_EQ(quorvel::media::register_virtual_camera().error().full(), not_installed);
}

TEST(WincamVirtualCamera, CreationChecksItsArguments) {
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    IMFVirtualCamera* camera = nullptr;
    // Releases whatever came back and clears the pointer, so no call leaks a camera or sees the
    // one before it.
    auto create = [&](LPCWSTR name, LPCWSTR id, const GUID* categories, ULONG count) {
        HRESULT hr = MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                                           MFVirtualCameraAccess_CurrentUser, name, id, categories, count, &camera);
        if (camera != nullptr) camera->Release();
        camera = nullptr;
        return hr;
    };
    // data() is passed on as a null-terminated string, so the constant has to keep its terminator.
    const char16_t* id = quorvel::media::camera_class_id_text.data();
    EXPECT_EQ(create(u"Quorvel", id, nullptr, 0), S_OK);
    EXPECT_EQ(create(nullptr, id, nullptr, 0), E_POINTER);
    EXPECT_EQ(create(u"", id, nullptr, 0), E_INVALIDARG);
    // The same digits as the valid id but without braces, which is refused.
    EXPECT_EQ(create(u"Quorvel", u"f87bc1a7-82ec-4dcf-b475-3f183a2f2f83", nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(create(u"Quorvel", id, nullptr, 1), E_INVALIDARG);
    // A refused start takes no reference, so the single MFShutdown below balances the single
    // successful MFStartup.
    EXPECT_EQ(MFStartup(0x10070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
    ASSERT_EQ(MFShutdown(), S_OK);
}

}  // namespace
