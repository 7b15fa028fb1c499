#pragma once
// Stands in for the Windows COM and Media Foundation platform headers on
// Linux: the plain types, GUIDs and result codes that the camera library and
// its hosts use. Only what those callers need is here; values follow the
// platform's where a caller could compare them, and are otherwise unique.
//
// Layout rules (so that objects cross library boundaries as COM objects do):
// WCHAR is UTF-16 (char16_t), HRESULT/BOOL are 32-bit signed, ULONG/DWORD
// 32-bit unsigned. Interfaces elsewhere in this folder are abstract classes of
// pure virtual, noexcept methods in the platform's slot order, with no data
// and no virtual destructor.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using MFTIME = std::int64_t;
using LSTATUS = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// Win32 status codes the stand-in returns.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_DATA = 13;
inline constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LSTATUS ERROR_MOD_NOT_FOUND = 126;
inline constexpr LSTATUS ERROR_PROC_NOT_FOUND = 127;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LSTATUS ERROR_SET_NOT_FOUND = 1170;
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

constexpr HRESULT HRESULT_FROM_WIN32(LSTATUS status) {
    return status <= 0 ? static_cast<HRESULT>(status)
                       : hresult((static_cast<std::uint32_t>(status) & 0xFFFFu) | 0x80070000u);
}

// COM result codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = hresult(0x8007007A);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);

// Media Foundation result codes.
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = hresult(0xC00D36B0);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = hresult(0xC00D36B1);
inline constexpr HRESULT MF_E_INVALIDREQUEST = hresult(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = hresult(0xC00D36B4);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = hresult(0xC00D36B6);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = hresult(0xC00D36B9);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = hresult(0xC00D36BA);
inline constexpr HRESULT MF_E_INVALIDTYPE = hresult(0xC00D36BD);
inline constexpr HRESULT MF_E_INVALIDINDEX = hresult(0xC00D36BF);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = hresult(0xC00D36C9);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = hresult(0xC00D36CA);
inline constexpr HRESULT MF_E_NOT_FOUND = hresult(0xC00D36D5);
inline constexpr HRESULT MF_E_MULTIPLE_BEGIN = hresult(0xC00D36D9);
inline constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = hresult(0xC00D36DA);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = hresult(0xC00D36E3);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = hresult(0xC00D36E6);
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = hresult(0xC00D3E80);
inline constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = hresult(0xC00D3E82);
inline constexpr HRESULT MF_E_SHUTDOWN = hresult(0xC00D3E85);
inline constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = hresult(0xC00D4A3E);

namespace quorvel::mf {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": the 38-character registry form,
// lower-case hexadecimal.
std::string guid_to_string(const GUID& guid);
// Reads the registry form (either case); anything else gives nothing.
std::optional<GUID> guid_from_string(std::string_view text);

// UTF-16 text as the platform's wide strings hold it, and back. Malformed
// input becomes U+FFFD rather than failing: these texts are names and paths
// that are shown or compared, never re-encoded byte for byte.
std::u16string to_utf16(std::string_view text);
std::string to_utf8(std::u16string_view text);
// The length of a null-terminated wide string.
std::size_t wide_length(LPCWSTR text);

// The platform's message for a result code, as the system would word it
// ("The system cannot find the file specified."), or a generic text.
std::string hresult_message(HRESULT hr);
// "0x80070002" style.
std::string hresult_hex(HRESULT hr);

// A getter's hand-over: E_POINTER for a null out pointer, else the value
// written through it and S_OK. `value` is evaluated first, so it must not
// allocate.
template <typename T, typename V>
HRESULT give_value(T* out, V&& value) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = std::forward<V>(value);
    return S_OK;
}

}  // namespace quorvel::mf
