#pragma once
// The attribute store behind every stand-in object that is also an
// IMFAttributes: its items in insertion order, under a recursive lock so
// that LockStore can hold it across calls of one thread. `AttributesOn<I>`
// gives an interface derived from IMFAttributes its 30 methods on such a
// store. Calls that reach another object (Compare, CopyAllItems, GetUnknown)
// take a copy under the lock and make the call outside it.

#include <mutex>
#include <vector>

#include "mf/attributes.hpp"

namespace quorvel::mf::detail {

bool propvariant_equal(const PROPVARIANT& a, const PROPVARIANT& b) noexcept;
bool is_attribute_type(VARTYPE vt) noexcept;

class AttributeStore {
public:
    AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;
    ~AttributeStore();

    HRESULT GetItem(REFGUID key, PROPVARIANT* value) noexcept;
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) noexcept;
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* equal) noexcept;
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* equal) noexcept;
    HRESULT GetUINT32(REFGUID key, UINT32* value) noexcept;
    HRESULT GetUINT64(REFGUID key, UINT64* value) noexcept;
    HRESULT GetDouble(REFGUID key, double* value) noexcept;
    HRESULT GetGUID(REFGUID key, GUID* value) noexcept;
    HRESULT GetStringLength(REFGUID key, UINT32* length) noexcept;
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length) noexcept;
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) noexcept;
    HRESULT GetBlobSize(REFGUID key, UINT32* size) noexcept;
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) noexcept;
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) noexcept;
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object) noexcept;
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value) noexcept;
    HRESULT DeleteItem(REFGUID key) noexcept;
    HRESULT DeleteAllItems() noexcept;
    HRESULT SetUINT32(REFGUID key, UINT32 value) noexcept;
    HRESULT SetUINT64(REFGUID key, UINT64 value) noexcept;
    HRESULT SetDouble(REFGUID key, double value) noexcept;
    HRESULT SetGUID(REFGUID key, REFGUID value) noexcept;
    HRESULT SetString(REFGUID key, LPCWSTR value) noexcept;
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) noexcept;
    HRESULT SetUnknown(REFGUID key, IUnknown* value) noexcept;
    HRESULT LockStore() noexcept;
    HRESULT UnlockStore() noexcept;
    HRESULT GetCount(UINT32* count) noexcept;
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) noexcept;
    HRESULT CopyAllItems(IMFAttributes* destination) noexcept;

    // Copies every item into `destination` (a plain store), replacing its own.
    HRESULT copy_into(AttributeStore& destination) noexcept;

private:
    struct Item {
        GUID key;
        PROPVARIANT value;
    };
    // Null when absent. Call with the lock held.
    Item* find(REFGUID key) noexcept;
    // Stores a copy of `value` (already checked), replacing any old value.
    HRESULT put(REFGUID key, const PROPVARIANT& value) noexcept;
    // Runs `read` on the item's value of type `vt` under the lock and returns
    // its code; the codes of a missing key or another type otherwise.
    template <typename Read>
    HRESULT read_item(REFGUID key, VARTYPE vt, Read read) noexcept;
    // A copy of the item's value of type `vt`, for getters that hand out
    // memory of their own.
    HRESULT copy_of(REFGUID key, VARTYPE vt, PROPVARIANT* out) noexcept;
    std::vector<Item> snapshot() noexcept;
    static void clear_items(std::vector<Item>& items) noexcept;

    std::recursive_mutex mutex_;
    std::vector<Item> items_;
};

template <typename I>
class AttributesOn : public I {
public:
    HRESULT GetItem(REFGUID k, PROPVARIANT* v) noexcept override { return store_.GetItem(k, v); }
    HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) noexcept override { return store_.GetItemType(k, t); }
    HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* e) noexcept override {
        return store_.CompareItem(k, v, e);
    }
    HRESULT Compare(IMFAttributes* t, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* e) noexcept override {
        return store_.Compare(t, m, e);
    }
    HRESULT GetUINT32(REFGUID k, UINT32* v) noexcept override { return store_.GetUINT32(k, v); }
    HRESULT GetUINT64(REFGUID k, UINT64* v) noexcept override { return store_.GetUINT64(k, v); }
    HRESULT GetDouble(REFGUID k, double* v) noexcept override { return store_.GetDouble(k, v); }
    HRESULT GetGUID(REFGUID k, GUID* v) noexcept override { return store_.GetGUID(k, v); }
    HRESULT GetStringLength(REFGUID k, UINT32* l) noexcept override { return store_.GetStringLength(k, l); }
    HRESULT GetString(REFGUID k, LPWSTR b, UINT32 s, UINT32* l) noexcept override {
        return store_.GetString(k, b, s, l);
    }
    HRESULT GetAllocatedString(REFGUID k, LPWSTR* t, UINT32* l) noexcept override {
        return store_.GetAllocatedString(k, t, l);
    }
    HRESULT GetBlobSize(REFGUID k, UINT32* s) noexcept override { return store_.GetBlobSize(k, s); }
    HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* bs) noexcept override {
        return store_.GetBlob(k, b, s, bs);
    }
    HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* s) noexcept override {
        return store_.GetAllocatedBlob(k, b, s);
    }
    HRESULT GetUnknown(REFGUID k, REFIID r, LPVOID* o) noexcept override { return store_.GetUnknown(k, r, o); }
    HRESULT SetItem(REFGUID k, REFPROPVARIANT v) noexcept override { return store_.SetItem(k, v); }
    HRESULT DeleteItem(REFGUID k) noexcept override { return store_.DeleteItem(k); }
    HRESULT DeleteAllItems() noexcept override { return store_.DeleteAllItems(); }
    HRESULT SetUINT32(REFGUID k, UINT32 v) noexcept override { return store_.SetUINT32(k, v); }
    HRESULT SetUINT64(REFGUID k, UINT64 v) noexcept override { return store_.SetUINT64(k, v); }
    HRESULT SetDouble(REFGUID k, double v) noexcept override { return store_.SetDouble(k, v); }
    HRESULT SetGUID(REFGUID k, REFGUID v) noexcept override { return store_.SetGUID(k, v); }
    HRESULT SetString(REFGUID k, LPCWSTR v) noexcept override { return store_.SetString(k, v); }
    HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 s) noexcept override { return store_.SetBlob(k, b, s); }
    HRESULT SetUnknown(REFGUID k, IUnknown* v) noexcept override { return store_.SetUnknown(k, v); }
    HRESULT LockStore() noexcept override { return store_.LockStore(); }
    HRESULT UnlockStore() noexcept override { return store_.UnlockStore(); }
    HRESULT GetCount(UINT32* c) noexcept override { return store_.GetCount(c); }
    HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) noexcept override {
        return store_.GetItemByIndex(i, k, v);
    }
    HRESULT CopyAllItems(IMFAttributes* d) noexcept override { return store_.CopyAllItems(d); }

protected:
    AttributeStore store_;
};

}  // namespace quorvel::mf::detail
