#include "mf/com.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mf/com_object.hpp"

// A request for zero bytes still asks for one, so a null result means failure and not an empty
// block.
void* CoTaskMemAlloc(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }
void CoTaskMemFree(void* memory) noexcept { std::free(memory); }

// Copies the text with its terminator. No length is stored in front, so the pointer is the start
// of the malloc block and SysFreeString can free it directly; the text ends at its first zero
// unit.
BSTR SysAllocString(LPCWSTR text) noexcept {
    if (text == nullptr) return nullptr;
    std::size_t n = quorvel::mf::wide_length(text);
    auto* copy = static_cast<BSTR>(std::malloc((n + 1) * sizeof(WCHAR)));
    if (copy != nullptr) std::memcpy(copy, text, (n + 1) * sizeof(WCHAR));
    return copy;
}

void SysFreeString(BSTR text) noexcept { std::free(text); }

namespace {

using quorvel::mf::ComPtr;
using quorvel::mf::give_value;
using quorvel::mf::detail::ComObject;

// Can be created and queried for IMarshal, but every marshaling call answers E_NOTIMPL.
class FreeThreadedMarshaler final : public ComObject<IMarshal> {
public:
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID*) noexcept override { return E_NOTIMPL; }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) noexcept override { return E_NOTIMPL; }
    HRESULT MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) noexcept override { return E_NOTIMPL; }
    HRESULT UnmarshalInterface(IStream*, REFIID, void**) noexcept override { return E_NOTIMPL; }
    HRESULT ReleaseMarshalData(IStream*) noexcept override { return E_NOTIMPL; }
    HRESULT DisconnectObject(DWORD) noexcept override { return E_NOTIMPL; }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IMarshal::iid ? static_cast<IMarshal*>(this) : nullptr;
    }
};

// Carries a description only; the source and help file are empty strings, and the GUID and help
// context are null values.
class ErrorInfo final : public ComObject<IErrorInfo> {
public:
    explicit ErrorInfo(std::u16string description) : description_(std::move(description)) {}

    HRESULT GetGUID(GUID* guid) noexcept override { return give_value(guid, GUID_NULL); }
    HRESULT GetSource(BSTR* source) noexcept override { return give(u"", source); }
    HRESULT GetDescription(BSTR* description) noexcept override { return give(description_, description); }
    HRESULT GetHelpFile(BSTR* file) noexcept override { return give(u"", file); }
    HRESULT GetHelpContext(DWORD* context) noexcept override { return give_value(context, DWORD{0}); }

private:
    // Each call allocates a new string that the caller must release with SysFreeString.
    static HRESULT give(const std::u16string& text, BSTR* out) noexcept {
        if (out == nullptr) return E_POINTER;
        *out = SysAllocString(text.c_str());
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    void* find(REFIID riid) noexcept override {
        return riid == IErrorInfo::iid ? static_cast<IErrorInfo*>(this) : nullptr;
    }
    std::u16string description_;
};

thread_local ComPtr<IErrorInfo> error_slot;

}  // namespace

// The first argument, the outer object, is ignored: the marshaler stands alone and is not
// aggregated.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown*, IUnknown** marshaler) noexcept {
    if (marshaler == nullptr) return E_POINTER;
    auto* object = new (std::nothrow) FreeThreadedMarshaler();
    *marshaler = object;
    return object == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) noexcept {
    if (reserved != 0) return E_INVALIDARG;
    if (info == nullptr) return E_POINTER;
    *info = error_slot.detach();
    return *info == nullptr ? S_FALSE : S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) noexcept {
    if (reserved != 0) return E_INVALIDARG;
    // Replaces whatever the slot held; a null argument clears it.
    error_slot = ComPtr<IErrorInfo>(info);
    return S_OK;
}

namespace quorvel::mf {

void set_error_description(std::string_view description) noexcept {
    try {
        auto* info = new ErrorInfo(to_utf16(description));
        error_slot = ComPtr<IErrorInfo>::attach(info);
    } catch (...) {
        // Both the conversion and the allocation can throw. Clearing the slot keeps an older
        // description from being taken for the current failure.
        error_slot.reset();
    }
}

// Leaves the slot filled, so the same text can be read again. Empty when there is no error object
// or it gives no description.
std::string peek_error_description() {
    if (!error_slot) return {};
    BSTR text = nullptr;
    if (FAILED(error_slot->GetDescription(&text)) || text == nullptr) return {};
    std::string out = to_utf8(text);
    SysFreeString(text);
    return out;
}

std::string take_error_description() {
    std::string text = peek_error_description();
    error_slot.reset();
    return text;
}

// Uses up the thread's stored description, and falls back to the fixed message when there is none.
// With an empty slot, 0x80070057 gives "The parameter is incorrect. (0x80070057)".
std::string windows_error_text(HRESULT hr) {
    std::string text = take_error_description();
    if (text.empty()) text = hresult_message(hr);
    return text + " (" + hresult_hex(hr) + ")";
}

}  // namespace quorvel::mf
