/*
 * Supplies the platform calls the rest relies on: a count of startups, a monotonic clock, a last
 * error per thread, and module lookup built on dladdr. The module handle is the library's load
 * address, which is why GetModuleFileNameW can pass it back to dladdr to find the file.
 */
#include "mf/platform.hpp"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> startups{0};
thread_local DWORD last_error = 0;
}  // namespace

HRESULT MFStartup(ULONG version, DWORD) noexcept {
    // The high 16 bits must match exactly, while the low 16 may be older than ours but not newer.
    if ((version >> 16) != MF_SDK_VERSION || (version & 0xFFFF) > MF_API_VERSION) return MF_E_BAD_STARTUP_VERSION;
    startups.fetch_add(1);
    return S_OK;
}

HRESULT MFShutdown() noexcept {
    int now = startups.load();
    // A failed exchange reloads now, so the test for zero is repeated and the count cannot fall
    // below it. From 1, the exchange stores 0 while now stays 1, giving S_OK; the next call reads
    // 0 and fails.
    while (now > 0 && !startups.compare_exchange_weak(now, now - 1)) {
    }
    return now > 0 ? S_OK : MF_E_PLATFORM_NOT_INITIALIZED;
}

bool MFIsStarted() noexcept { return startups.load() > 0; }

MFTIME MFGetSystemTime() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Counts units of 100 ns: 2 s and 500 ns give 20,000,005. The clock has no fixed calendar
    // origin, so only differences carry meaning.
    return static_cast<MFTIME>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

DWORD GetLastError() noexcept { return last_error; }
void SetLastError(DWORD status) noexcept { last_error = status; }

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) noexcept {
    if (module == nullptr || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    // With the address flag set, name is not text but an address inside the wanted module.
    if (dladdr(reinterpret_cast<const void*>(name), &info) == 0 || info.dli_fname == nullptr) {
        *module = nullptr;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *module = info.dli_fbase;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) noexcept {
    if (path == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    Dl_info info{};
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fname == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char* resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::u16string wide;
    try {
        wide = quorvel::mf::to_utf16(resolved);
    } catch (...) {
        // The buffer comes from realpath and must be freed on this way out too.
        std::free(resolved);
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    std::free(resolved);
    DWORD n = static_cast<DWORD>(wide.size());
    // Sizes count characters, and n leaves out the terminator. A path of 10 characters needs size
    // 11; with size 10 it is cut to 9 plus the terminator, and the return value 10 equals size to
    // signal the cut.
    if (n >= size) {
        std::memcpy(path, wide.data(), (size - 1) * sizeof(WCHAR));
        path[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(path, wide.c_str(), (n + 1) * sizeof(WCHAR));
    SetLastError(ERROR_SUCCESS);
    return n;
}
