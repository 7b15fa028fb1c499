#pragma once
// Stands in for the COM base interfaces on Linux: IUnknown and its reference
// counting, IInspectable, IAgileObject, IMarshal with the free-threaded
// marshaler, weak references, class factories, task memory and the
// per-thread error-information slot. `ComPtr` owns one reference.

#include <atomic>
#include <utility>

#include "mf/base.hpp"

struct IStream;  // never used by the stand-in; only named by IMarshal
using BSTR = WCHAR*;
using HSTRING = struct HSTRING__*;

struct IUnknown {
    static constexpr GUID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** object) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;
};

enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : IUnknown {
    static constexpr GUID iid{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
    virtual HRESULT GetIids(ULONG* count, IID** iids) noexcept = 0;
    virtual HRESULT GetRuntimeClassName(HSTRING* name) noexcept = 0;
    virtual HRESULT GetTrustLevel(TrustLevel* level) noexcept = 0;
};

// A marker: the object may be called from any thread without a proxy.
struct IAgileObject : IUnknown {
    static constexpr GUID iid{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
};

struct IMarshal : IUnknown {
    static constexpr GUID iid{0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* object, DWORD dest_context, void* dest_context_data,
                                      DWORD flags, CLSID* clsid) noexcept = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* object, DWORD dest_context, void* dest_context_data,
                                      DWORD flags, DWORD* size) noexcept = 0;
    virtual HRESULT MarshalInterface(IStream* stream, REFIID riid, void* object, DWORD dest_context,
                                     void* dest_context_data, DWORD flags) noexcept = 0;
    virtual HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** object) noexcept = 0;
    virtual HRESULT ReleaseMarshalData(IStream* stream) noexcept = 0;
    virtual HRESULT DisconnectObject(DWORD reserved) noexcept = 0;
};

struct IWeakReference : IUnknown {
    static constexpr GUID iid{0x00000037, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT Resolve(REFIID riid, IInspectable** object) noexcept = 0;
};

struct IWeakReferenceSource : IUnknown {
    static constexpr GUID iid{0x00000038, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetWeakReference(IWeakReference** reference) noexcept = 0;
};

struct IClassFactory : IUnknown {
    static constexpr GUID iid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept = 0;
    virtual HRESULT LockServer(BOOL lock) noexcept = 0;
};

struct IErrorInfo : IUnknown {
    static constexpr GUID iid{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    virtual HRESULT GetGUID(GUID* guid) noexcept = 0;
    virtual HRESULT GetSource(BSTR* source) noexcept = 0;
    virtual HRESULT GetDescription(BSTR* description) noexcept = 0;
    virtual HRESULT GetHelpFile(BSTR* file) noexcept = 0;
    virtual HRESULT GetHelpContext(DWORD* context) noexcept = 0;
};

inline constexpr const GUID& IID_IUnknown = IUnknown::iid;
inline constexpr const GUID& IID_IInspectable = IInspectable::iid;
inline constexpr const GUID& IID_IAgileObject = IAgileObject::iid;
inline constexpr const GUID& IID_IMarshal = IMarshal::iid;
inline constexpr const GUID& IID_IWeakReference = IWeakReference::iid;
inline constexpr const GUID& IID_IWeakReferenceSource = IWeakReferenceSource::iid;
inline constexpr const GUID& IID_IClassFactory = IClassFactory::iid;
inline constexpr const GUID& IID_IErrorInfo = IErrorInfo::iid;

// Task memory: what GetAllocatedString, GetAllocatedBlob and PROPVARIANT
// strings are allocated with; free it with CoTaskMemFree.
void* CoTaskMemAlloc(std::size_t bytes) noexcept;
void CoTaskMemFree(void* memory) noexcept;

BSTR SysAllocString(LPCWSTR text) noexcept;
void SysFreeString(BSTR text) noexcept;

// An object answering IUnknown and IMarshal whose marshalling methods all give
// E_NOTIMPL: nothing crosses processes or apartments here, so `outer` is not
// needed.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) noexcept;

// The calling thread's error-information slot. GetErrorInfo hands over the
// slot's object (S_FALSE and null when empty) and clears the slot;
// SetErrorInfo replaces it (null clears). `reserved` must be 0.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) noexcept;
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) noexcept;

namespace quorvel::mf {

// Puts an error-information object with this description into the calling
// thread's slot, as a platform call does when it fails with more to say.
void set_error_description(std::string_view description) noexcept;
// The description in the slot without taking it out; empty when none.
std::string peek_error_description();
// The description in the slot, taken out of it: it belongs to the call that
// failed, so a later failure without one of its own never repeats it. Empty
// when none.
std::string take_error_description();

// "{system text} (0x80070002)", where the text is the thread's error
// information when the slot holds one, else the platform's message for `hr`.
// The slot is emptied.
std::string windows_error_text(HRESULT hr);

// Owns one reference to a COM object.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to `object`.
    explicit ComPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Adopts a reference the caller already owns.
    static ComPtr attach(T* object) {
        ComPtr p;
        p.object_ = object;
        return p;
    }
    T* detach() { return std::exchange(object_, nullptr); }
    void reset() {
        if (T* old = std::exchange(object_, nullptr)) old->Release();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out parameters: releases what is held first.
    T** put() {
        reset();
        return &object_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // QueryInterface into `out`.
    template <typename U>
    HRESULT as(ComPtr<U>& out) const {
        if (!object_) return E_POINTER;
        return object_->QueryInterface(U::iid, out.put_void());
    }
    // Hands out a new reference, as COM out parameters do.
    void copy_to(T** out) const {
        *out = object_;
        if (object_) object_->AddRef();
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }

private:
    T* object_ = nullptr;
};

}  // namespace quorvel::mf
