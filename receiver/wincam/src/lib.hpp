#pragma once
// The COM identity every object of the camera library shares (class factory,
// activator, source, stream), and the attribute forwarding of the three that
// are attribute stores.
//
// One atomic reference count per object, whichever interface it is reached
// through; QueryInterface answers the identity (IUnknown, IInspectable,
// IAgileObject), the class's own interfaces, IMarshal (forwarded to a
// free-threaded marshaler, as every object may be called from any thread)
// and IWeakReferenceSource. Every method is noexcept: a failure that is not
// an HRESULT ends the host process rather than unwinding into it.

#include <atomic>
#include <memory>
#include <mutex>

#include "media/wincam/camera_id.hpp"
#include "mf/attributes.hpp"
#include "mf/com.hpp"

namespace quorvel::wincam {

using mf::ComPtr;
// The class the frame server creates: the camera's media source activation.
using media::camera_class_id;

// The COM server behind the library's exports. The library keeps no global
// state: every class-object request makes a new class factory and every
// CreateInstance a new activator.
HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** object) noexcept;
// Writes the class's three registry values (this library's path, its
// threading model "Both", its name); stops at the first failure.
HRESULT register_server() noexcept;
// Removes the class's registry key and everything below it.
HRESULT unregister_server() noexcept;

// A failed call leaves the thread's error information as the failing call set
// it: taken out and put back, so nothing on the way clears it.
inline HRESULT keep_error_info(HRESULT hr) noexcept {
    if (FAILED(hr)) {
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK) {
            SetErrorInfo(0, info);
            if (info != nullptr) info->Release();
        }
    }
    return hr;
}

namespace detail {

// The part of an object that its weak references share: whether it still
// lives, and the count that says so.
struct Lifetime {
    std::atomic<ULONG> refs{1};
    std::mutex mutex;
    IInspectable* identity = nullptr;  // null once the object is gone

    // One more strong reference, unless the count already reached zero.
    bool try_add_ref() noexcept {
        ULONG n = refs.load(std::memory_order_relaxed);
        while (n != 0)
            if (refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
};

class WeakReference final : public IWeakReference {
public:
    explicit WeakReference(std::shared_ptr<Lifetime> lifetime) : lifetime_(std::move(lifetime)) {}

    HRESULT QueryInterface(REFIID riid, void** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(riid == IID_IUnknown || riid == IID_IWeakReference)) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IWeakReference*>(this);
        return S_OK;
    }
    ULONG AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() noexcept override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Resolve(REFIID riid, IInspectable** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        IInspectable* identity = nullptr;
        {
            std::lock_guard lock(lifetime_->mutex);
            if (lifetime_->identity == nullptr || !lifetime_->try_add_ref()) return S_OK;  // gone: a null answer
            identity = lifetime_->identity;
        }
        const HRESULT hr = identity->QueryInterface(riid, reinterpret_cast<void**>(object));
        identity->Release();
        return hr;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::shared_ptr<Lifetime> lifetime_;
};

}  // namespace detail

// The identity entry (IInspectable) plus the class's interface entries. A
// class answers `find_interface` for its own interfaces.
template <typename... Interfaces>
class ComObject : public IInspectable, public IMarshal, public IWeakReferenceSource, public Interfaces... {
public:
    ComObject() : lifetime_(std::make_shared<detail::Lifetime>()) { lifetime_->identity = identity(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    IInspectable* identity() noexcept { return static_cast<IInspectable*>(this); }

    HRESULT QueryInterface(REFIID riid, void** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        void* entry = nullptr;
        if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IAgileObject) {
            entry = identity();
        } else if (riid == IID_IMarshal) {
            const HRESULT hr = free_threaded_marshaler(nullptr);
            if (FAILED(hr)) return keep_error_info(hr);
            entry = static_cast<IMarshal*>(this);
        } else if (riid == IID_IWeakReferenceSource) {
            entry = static_cast<IWeakReferenceSource*>(this);
        } else {
            entry = find_interface(riid);
        }
        if (entry == nullptr) return E_NOINTERFACE;
        AddRef();
        *object = entry;
        return S_OK;
    }
    ULONG AddRef() noexcept override { return lifetime_->refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() noexcept override {
        const ULONG left = lifetime_->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            {
                std::lock_guard lock(lifetime_->mutex);
                lifetime_->identity = nullptr;
            }
            delete this;
        }
        return left;
    }

    // IInspectable: no run-time class, no interface list, base trust.
    HRESULT GetIids(ULONG* count, IID** iids) noexcept override {
        if (count == nullptr || iids == nullptr) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* name) noexcept override { return mf::give_value(name, nullptr); }
    HRESULT GetTrustLevel(TrustLevel* level) noexcept override { return mf::give_value(level, BaseTrust); }

    // IMarshal, forwarded to the free-threaded marshaler.
    HRESULT GetUnmarshalClass(REFIID riid, void* object, DWORD dest_context, void* dest_context_data, DWORD flags,
                              CLSID* clsid) noexcept override {
        IMarshal* ftm = nullptr;
        const HRESULT hr = free_threaded_marshaler(&ftm);
        return keep_error_info(FAILED(hr) ? hr
                                          : ftm->GetUnmarshalClass(riid, object, dest_context, dest_context_data,
                                                                   flags, clsid));
    }
    HRESULT GetMarshalSizeMax(REFIID riid, void* object, DWORD dest_context, void* dest_context_data, DWORD flags,
                              DWORD* size) noexcept override {
        IMarshal* ftm = nullptr;
        const HRESULT hr = free_threaded_marshaler(&ftm);
        return keep_error_info(
            FAILED(hr) ? hr : ftm->GetMarshalSizeMax(riid, object, dest_context, dest_context_data, flags, size));
    }
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void* object, DWORD dest_context,
                             void* dest_context_data, DWORD flags) noexcept override {
        IMarshal* ftm = nullptr;
        const HRESULT hr = free_threaded_marshaler(&ftm);
        return keep_error_info(
            FAILED(hr) ? hr : ftm->MarshalInterface(stream, riid, object, dest_context, dest_context_data, flags));
    }
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** object) noexcept override {
        IMarshal* ftm = nullptr;
        const HRESULT hr = free_threaded_marshaler(&ftm);
        return keep_error_info(FAILED(hr) ? hr : ftm->UnmarshalInterface(stream, riid, object));
    }
    HRESULT ReleaseMarshalData(IStream* stream) noexcept override {
        IMarshal* ftm = nullptr;
        const HRESULT hr = free_threaded_marshaler(&ftm);
        return keep_error_info(FAILED(hr) ? hr : ftm->ReleaseMarshalData(stream));
    }
    HRESULT DisconnectObject(DWORD reserved) noexcept override {
        IMarshal* ftm = nullptr;
        const HRESULT hr = free_threaded_marshaler(&ftm);
        return keep_error_info(FAILED(hr) ? hr : ftm->DisconnectObject(reserved));
    }

    // IWeakReferenceSource.
    HRESULT GetWeakReference(IWeakReference** reference) noexcept override {
        if (reference == nullptr) return E_POINTER;
        *reference = new detail::WeakReference(lifetime_);
        return S_OK;
    }

protected:
    virtual ~ComObject() = default;
    // The entry for one of the class's own interfaces, or null.
    virtual void* find_interface(REFIID riid) noexcept = 0;

private:
    // Made on first use and kept; `out` (optional) receives it without a new reference.
    HRESULT free_threaded_marshaler(IMarshal** out) noexcept {
        std::lock_guard lock(marshal_mutex_);
        if (!marshaler_) {
            ComPtr<IUnknown> ftm;
            HRESULT hr = CoCreateFreeThreadedMarshaler(identity(), ftm.put());
            if (SUCCEEDED(hr)) hr = ftm.as(marshaler_);
            if (FAILED(hr)) return hr;
        }
        if (out != nullptr) *out = marshaler_.get();
        return S_OK;
    }

    std::shared_ptr<detail::Lifetime> lifetime_;
    std::mutex marshal_mutex_;
    ComPtr<IMarshal> marshaler_;
};

// The 30 IMFAttributes methods of `Base` (IMFAttributes or an interface built
// on it), each passed to the object's own store unchanged. Only a null buffer
// is replaced, by an empty one of size 0, so the store never sees a null
// pointer it would have to write through.
template <typename Base>
class AttributesForwarder : public Base {
public:
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) noexcept override {
        return keep_error_info(store_->GetItem(key, value));
    }
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) noexcept override {
        return keep_error_info(store_->GetItemType(key, type));
    }
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* equal) noexcept override {
        return keep_error_info(store_->CompareItem(key, value, equal));
    }
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* equal) noexcept override {
        return keep_error_info(store_->Compare(theirs, match, equal));
    }
    HRESULT GetUINT32(REFGUID key, UINT32* value) noexcept override {
        return keep_error_info(store_->GetUINT32(key, value));
    }
    HRESULT GetUINT64(REFGUID key, UINT64* value) noexcept override {
        return keep_error_info(store_->GetUINT64(key, value));
    }
    HRESULT GetDouble(REFGUID key, double* value) noexcept override {
        return keep_error_info(store_->GetDouble(key, value));
    }
    HRESULT GetGUID(REFGUID key, GUID* value) noexcept override { return keep_error_info(store_->GetGUID(key, value)); }
    HRESULT GetStringLength(REFGUID key, UINT32* length) noexcept override {
        return keep_error_info(store_->GetStringLength(key, length));
    }
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length) noexcept override {
        WCHAR empty[1] = {0};
        if (buffer == nullptr) return keep_error_info(store_->GetString(key, empty, 0, length));
        return keep_error_info(store_->GetString(key, buffer, size, length));
    }
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) noexcept override {
        return keep_error_info(store_->GetAllocatedString(key, text, length));
    }
    HRESULT GetBlobSize(REFGUID key, UINT32* size) noexcept override {
        return keep_error_info(store_->GetBlobSize(key, size));
    }
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) noexcept override {
        UINT8 empty[1] = {0};
        if (buffer == nullptr) return keep_error_info(store_->GetBlob(key, empty, 0, blob_size));
        return keep_error_info(store_->GetBlob(key, buffer, size, blob_size));
    }
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) noexcept override {
        return keep_error_info(store_->GetAllocatedBlob(key, buffer, size));
    }
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object) noexcept override {
        return keep_error_info(store_->GetUnknown(key, riid, object));
    }
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value) noexcept override {
        return keep_error_info(store_->SetItem(key, value));
    }
    HRESULT DeleteItem(REFGUID key) noexcept override { return keep_error_info(store_->DeleteItem(key)); }
    HRESULT DeleteAllItems() noexcept override { return keep_error_info(store_->DeleteAllItems()); }
    HRESULT SetUINT32(REFGUID key, UINT32 value) noexcept override {
        return keep_error_info(store_->SetUINT32(key, value));
    }
    HRESULT SetUINT64(REFGUID key, UINT64 value) noexcept override {
        return keep_error_info(store_->SetUINT64(key, value));
    }
    HRESULT SetDouble(REFGUID key, double value) noexcept override {
        return keep_error_info(store_->SetDouble(key, value));
    }
    HRESULT SetGUID(REFGUID key, REFGUID value) noexcept override { return keep_error_info(store_->SetGUID(key, value)); }
    HRESULT SetString(REFGUID key, LPCWSTR value) noexcept override {
        return keep_error_info(store_->SetString(key, value));
    }
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) noexcept override {
        const UINT8 empty[1] = {0};
        if (buffer == nullptr) return keep_error_info(store_->SetBlob(key, empty, 0));
        return keep_error_info(store_->SetBlob(key, buffer, size));
    }
    HRESULT SetUnknown(REFGUID key, IUnknown* value) noexcept override {
        return keep_error_info(store_->SetUnknown(key, value));
    }
    HRESULT LockStore() noexcept override { return keep_error_info(store_->LockStore()); }
    HRESULT UnlockStore() noexcept override { return keep_error_info(store_->UnlockStore()); }
    HRESULT GetCount(UINT32* count) noexcept override { return keep_error_info(store_->GetCount(count)); }
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) noexcept override {
        return keep_error_info(store_->GetItemByIndex(index, key, value));
    }
    HRESULT CopyAllItems(IMFAttributes* destination) noexcept override {
        return keep_error_info(store_->CopyAllItems(destination));
    }

protected:
    // Given once, by the object's creation, before anyone can call it.
    void adopt_store(ComPtr<IMFAttributes> store) { store_ = std::move(store); }
    const ComPtr<IMFAttributes>& store() const { return store_; }

private:
    ComPtr<IMFAttributes> store_;
};

}  // namespace quorvel::wincam
