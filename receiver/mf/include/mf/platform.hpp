#pragma once
// Stands in for the platform's start-up, clock and module calls: MFStartup
// and MFShutdown (counted), MFGetSystemTime, GetLastError, and the two calls
// that find a loaded library's own file.

#include "mf/base.hpp"

inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// MF_E_BAD_STARTUP_VERSION unless the SDK version is ours and the API
// version no newer. Each success is matched by one MFShutdown.
HRESULT MFStartup(ULONG version, DWORD flags) noexcept;
// MF_E_PLATFORM_NOT_INITIALIZED when more shut-downs than start-ups came.
HRESULT MFShutdown() noexcept;
// Whether MFStartup succeeded more often than MFShutdown.
bool MFIsStarted() noexcept;

// The monotonic clock in 100-ns units.
MFTIME MFGetSystemTime() noexcept;

// The calling thread's last Win32 status, as the module calls set it.
DWORD GetLastError() noexcept;
void SetLastError(DWORD status) noexcept;

// A loaded library, named by any address inside it.
using HMODULE = const void*;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Only the from-address form: `name` is an address inside the library; the
// reference count is never changed. ERROR_MOD_NOT_FOUND (through
// GetLastError) when no loaded library holds the address.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) noexcept;
// The library's absolute path with links resolved, null-terminated and cut to
// `size` units like the platform's (ERROR_INSUFFICIENT_BUFFER then). Returns
// the number of units written without the terminator, 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) noexcept;
