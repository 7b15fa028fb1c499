// The stand-in registry: typed values under case-insensitive keys in a
// per-user file, and how it treats a file that is damaged or planted.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "file_checks.hpp"
#include "mf/com.hpp"
#include "mf/registry.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;

// Gives each test its own directory with XDG_DATA_HOME pointing at it, so registry writes land in
// file_ and no test sees another's keys. dir_ must stay the first member: data_ and file_ are
// built from its path, and members are initialised in declaration order.
class MfRegistry : public ::testing::Test {
protected:
    TempDir dir_;
    ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
    std::filesystem::path file_ = dir_ / "quorvel" / "registry.json";

    // data is a terminated copy, because a string_view need not end in a zero. The size is in
    // bytes and counts the terminator: "x" is passed as (1 + 1) * 2 = 4.
    static LSTATUS set_text(LPCWSTR key, LPCWSTR name, std::u16string_view text) {
        std::u16string data(text);
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, data.c_str(),
                               static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
    }
    // A failed read gives an empty string, the same as a stored empty value, so a test that must
    // tell them apart passes status. bytes goes in as the buffer's size, 512, not as 256
    // characters.
    static std::u16string get_text(LPCWSTR key, LPCWSTR name, LSTATUS* status = nullptr) {
        WCHAR buffer[256] = {};
        DWORD bytes = sizeof(buffer);
        LSTATUS s = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
        if (status != nullptr) *status = s;
        return s == ERROR_SUCCESS ? std::u16string(buffer) : std::u16string();
    }
    // Writes the file directly, past the registry functions, so the directory may not exist yet.
    // chmod afterwards sets the exact bits: a mode given at creation would be cut by the umask,
    // which could turn 0666 into 0644.
    void plant(const std::string& text, mode_t mode = 0600) {
        std::filesystem::create_directories(file_.parent_path());
        quorvel::testing::write_text(file_, text);
        ::chmod(file_.c_str(), mode);
    }
};

TEST_F(MfRegistry, ValuesComeBackWhateverTheCaseOfTheirNames) {
    ASSERT_EQ(set_text(u"Software\\Classes\\CLSID\\{x}\\InprocServer32", nullptr, u"/opt/lib.so"), ERROR_SUCCESS);
    ASSERT_EQ(set_text(u"Software\\Classes\\CLSID\\{x}\\InprocServer32", u"ThreadingModel", u"Both"), ERROR_SUCCESS);
    // A null name and an empty one address the same default value: it was stored under nullptr and
    // is read back here under u"", through a key spelled in another case.
    EXPECT_EQ(get_text(u"SOFTWARE\\classes\\clsid\\{X}\\inprocserver32", u""), u"/opt/lib.so");
    EXPECT_EQ(get_text(u"Software\\Classes\\CLSID\\{x}\\InprocServer32", u"threadingmodel"), u"Both");
    EXPECT_EQ(quorvel::testing::mode_of(file_) & 0777, 0600u);

    DWORD n = 7;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Test", u"Count", REG_DWORD, &n, 4), ERROR_SUCCESS);
    DWORD back = 0, type = 0, bytes = 4;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Test", u"Count", RRF_RT_REG_DWORD, &type, &back, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(back, 7u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Test", u"Count", RRF_RT_REG_SZ, &type, &back, &bytes),
              ERROR_UNSUPPORTED_TYPE);
    // HKCU is a different tree.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Test", u"Count", RRF_RT_ANY, &type, &back, &bytes),
              ERROR_FILE_NOT_FOUND);
    // A buffer too small says how much it needs.
    WCHAR small[2];
    bytes = sizeof(small);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{x}\\InprocServer32", nullptr,
                           RRF_RT_REG_SZ, nullptr, small, &bytes),
              ERROR_MORE_DATA);
    // "/opt/lib.so" is 11 characters, and with the terminator 12 * 2 = 24 bytes; the buffer
    // offered 4.
    EXPECT_EQ(bytes, 24u);
}

TEST_F(MfRegistry, DeletingATreeRemovesEverythingBelowAndThenReportsItMissing) {
    set_text(u"Software\\Classes\\CLSID\\{x}", nullptr, u"Quorvel camera");
    set_text(u"Software\\Classes\\CLSID\\{x}\\InprocServer32", nullptr, u"/opt/lib.so");
    set_text(u"Software\\Classes\\CLSID\\{y}", nullptr, u"other");
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"software\\classes\\clsid\\{X}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{x}"), ERROR_FILE_NOT_FOUND);
    // Starts as 0, the value of ERROR_SUCCESS, so the check below passes only if the read itself
    // reported the failure.
    LSTATUS status = 0;
    get_text(u"Software\\Classes\\CLSID\\{x}\\InprocServer32", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(get_text(u"Software\\Classes\\CLSID\\{y}", nullptr), u"other");
    // A key with no values of its own exists through the keys below it.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes"), ERROR_SUCCESS);
}

TEST_F(MfRegistry, ARefusedFileIsNamedAndSetAsideBeforeAnyWrite) {
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        // A fragment that must appear in the error description, so a file refused for a different
        // fault does not pass.
        const char* reason;
    };
    // The brackets in the deep nesting case are balanced, so depth is the fault there, not syntax.
    // 2 << 20 spaces make 2 MiB and would not parse either, so the expected reason also requires
    // the size check to come before parsing.
    const Case cases[] = {
        {"not JSON", "{\"format\": 1, \"keys\": [", 0600, "it is not JSON"},
        {"another format", R"({"format": 2, "keys": []})", 0600, "\"format\" is not 1"},
        {"deep nesting", R"({"format": 1, "keys": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         0600, "nested too deeply"},
        {"a wrong data type", R"({"format":1,"keys":[{"key":"HKEY_LOCAL_MACHINE\\A","values":[{"name":"","type":4,"data":"x"}]}]})",
         0600, "does not fit its type"},
        {"an unknown root", R"({"format":1,"keys":[{"key":"HKEY_USERS\\A","values":[]}]})", 0600, "no known root"},
        {"writable by others", R"({"format": 1, "keys": []})", 0666, "others may write to it"},
        {"too large", std::string(2 << 20, ' '), 0600, "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the copy from the previous round would keep the name, the new one would go
        // to ".broken.1", and the comparison below would read the wrong text.
        std::filesystem::remove(file_.string() + ".broken");
        plant(c.text, c.mode);
        LSTATUS status = 0;
        get_text(u"Software\\A", nullptr, &status);
        EXPECT_EQ(status, ERROR_REGISTRY_CORRUPT);
        std::string description = quorvel::mf::peek_error_description();
        EXPECT_NE(description.find(file_.string()), std::string::npos) << description;
        EXPECT_NE(description.find(c.reason), std::string::npos) << description;
        EXPECT_EQ(quorvel::testing::read_text(file_), c.text);  // reading never changes it

        ASSERT_EQ(set_text(u"Software\\A", nullptr, u"fresh"), ERROR_SUCCESS);
        EXPECT_EQ(quorvel::testing::read_text(file_.string() + ".broken"), c.text);
        EXPECT_EQ(get_text(u"Software\\A", nullptr), u"fresh");
    }
}

TEST_F(MfRegistry, ACopySetAsideEarlierIsKept) {
    // None of the three texts is JSON, so each round replaces the registry with a file that the
    // next write must set aside.
    for (const char* text : {"first", "second", "third"}) {
        plant(text, 0600);
        ASSERT_EQ(set_text(u"Software\\A", nullptr, u"fresh"), ERROR_SUCCESS);
    }
    EXPECT_EQ(quorvel::testing::read_text(file_.string() + ".broken"), "first");
    EXPECT_EQ(quorvel::testing::read_text(file_.string() + ".broken.1"), "second");
    EXPECT_EQ(quorvel::testing::read_text(file_.string() + ".broken.2"), "third");
}

TEST_F(MfRegistry, ALinkInPlaceOfTheFileIsNotFollowed) {
    std::filesystem::create_directories(file_.parent_path());
    auto elsewhere = dir_ / "elsewhere.json";
    // The target is itself a well-formed registry, so the refusal can come only from the link.
    quorvel::testing::write_text(elsewhere, R"({"format": 1, "keys": []})");
    std::filesystem::create_symlink(elsewhere, file_);
    LSTATUS status = 0;
    get_text(u"Software\\A", nullptr, &status);
    EXPECT_EQ(status, ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(quorvel::mf::peek_error_description().find("symbolic link"), std::string::npos);
    ASSERT_EQ(set_text(u"Software\\A", nullptr, u"fresh"), ERROR_SUCCESS);
    // The write must not go through the link: the target keeps its text, and the link itself, not
    // a copy of what it points to, ends up under the new name.
    EXPECT_EQ(quorvel::testing::read_text(elsewhere), R"({"format": 1, "keys": []})");
    EXPECT_TRUE(std::filesystem::is_symlink(file_.string() + ".broken"));
}

TEST_F(MfRegistry, BadArgumentsAreRefusedBeforeTheFileIsTouched) {
    const WCHAR odd[] = u"x";
    // REG_SZ data is made of 2-byte units, so 3 bytes cannot be a whole string.
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\A", nullptr, REG_SZ, odd, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\A", nullptr, REG_DWORD, odd, 2),
              ERROR_INVALID_PARAMETER);
    // Size 4 is right for "x" and its terminator, leaving the leading backslash in the key as the
    // fault.
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"\\Software", nullptr, REG_SZ, odd, 4), ERROR_INVALID_PARAMETER);
    auto other_root = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));
    EXPECT_EQ(RegDeleteTreeW(other_root, u"Software"), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
