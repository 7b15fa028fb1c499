/*
 * Implements the key-to-value store behind attribute objects as a vector of keys and PROPVARIANTs
 * guarded by mutex_. Setters wrap the caller's data in a temporary PROPVARIANT without copying,
 * and put makes the deep copy that is stored; typed getters go through read_item, which checks
 * presence and type under the lock. Operations involving a second store first take a snapshot, so
 * they do not call into it while holding this store's lock. Items do not free their own values, so
 * whoever holds a vector of them must pass it to clear_items.
 */
#include "attribute_store.hpp"

#include <cstring>

namespace quorvel::mf::detail {

// The types SetItem accepts. VT_EMPTY and the signed integers are refused, although
// propvariant_equal can compare them.
bool is_attribute_type(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_UI4:
        case VT_UI8:
        case VT_R8:
        case VT_CLSID:
        case VT_LPWSTR:
        case VT_VECTOR | VT_UI1:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// Types must match exactly: a VT_UI4 of 5 does not equal a VT_UI8 of 5. A type not listed compares
// unequal even to itself.
bool propvariant_equal(const PROPVARIANT& a, const PROPVARIANT& b) noexcept {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY:
            return true;
        case VT_I4:
        case VT_UI4:
            // Signed and unsigned share the union's storage, so comparing the unsigned view
            // compares the same bits.
            return a.ulVal == b.ulVal;
        case VT_I8:
        case VT_UI8:
            return a.uhVal.QuadPart == b.uhVal.QuadPart;
        case VT_R8:
            return a.dblVal == b.dblVal;
        case VT_CLSID:
            // With a null on either side the pointers are compared instead, so two nulls are equal
            // and a null never equals a GUID.
            return a.puuid != nullptr && b.puuid != nullptr ? *a.puuid == *b.puuid : a.puuid == b.puuid;
        case VT_LPWSTR: {
            if (a.pwszVal == nullptr || b.pwszVal == nullptr) return a.pwszVal == b.pwszVal;
            return std::u16string_view(a.pwszVal) == std::u16string_view(b.pwszVal);
        }
        case VT_VECTOR | VT_UI1:
            // Lengths come first so that memcmp stays within both blobs; empty blobs are equal
            // whatever their pointers.
            return a.caub.cElems == b.caub.cElems &&
                   (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
        case VT_UNKNOWN:
            // Identity of the pointers; the objects are not asked whether they are equal.
            return a.punkVal == b.punkVal;
        default:
            return false;
    }
}

AttributeStore::~AttributeStore() { clear_items(items_); }

// Clearing the vector alone would leak the strings and blobs and keep the object references.
void AttributeStore::clear_items(std::vector<Item>& items) noexcept {
    for (Item& item : items) PropVariantClear(&item.value);
    items.clear();
}

// Call with mutex_ held, and use the pointer only while it stays held: adding or erasing an item
// can move the others.
AttributeStore::Item* AttributeStore::find(REFGUID key) noexcept {
    for (Item& item : items_)
        if (item.key == key) return &item;
    return nullptr;
}

// Deep copies in storage order, which the caller must release with clear_items. An item whose copy
// fails is left out, so the result can be shorter than the store.
std::vector<AttributeStore::Item> AttributeStore::snapshot() noexcept {
    std::lock_guard lock(mutex_);
    std::vector<Item> copy;
    copy.reserve(items_.size());
    for (const Item& item : items_) {
        Item c{item.key, {}};
        if (FAILED(PropVariantCopy(&c.value, &item.value))) continue;
        copy.push_back(c);
    }
    return copy;
}

// Replaces the value of a known key in place, or appends a new one, which keeps keys unique and
// positions stable under replacement.
HRESULT AttributeStore::put(REFGUID key, const PROPVARIANT& value) noexcept {
    PROPVARIANT copy;
    PropVariantInit(&copy);
    // Copying before touching the store means that a failure changes nothing, and that `value` may
    // even point into the item about to be cleared.
    if (HRESULT hr = PropVariantCopy(&copy, &value); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    if (Item* item = find(key)) {
        PropVariantClear(&item->value);
        item->value = copy;
    } else {
        items_.push_back(Item{key, copy});
    }
    return S_OK;
}

// `read` runs with the lock held, and its argument is the stored value itself: it must copy what
// it needs and not let inner pointers escape. Types are not converted, so GetUINT64 on a key set
// by SetUINT32 gives MF_E_INVALIDTYPE.
template <typename Read>
HRESULT AttributeStore::read_item(REFGUID key, VARTYPE vt, Read read) noexcept {
    std::lock_guard lock(mutex_);
    Item* item = find(key);
    if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != vt) return MF_E_INVALIDTYPE;
    return read(item->value);
}

// For callers that need the value after the lock is released; `out` then owns its copy.
HRESULT AttributeStore::copy_of(REFGUID key, VARTYPE vt, PROPVARIANT* out) noexcept {
    return read_item(key, vt, [out](const PROPVARIANT& value) { return PropVariantCopy(out, &value); });
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) noexcept {
    std::lock_guard lock(mutex_);
    Item* item = find(key);
    if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    // A null `value` makes this a test of whether the key exists.
    if (value == nullptr) return S_OK;
    return PropVariantCopy(value, &item->value);
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) noexcept {
    if (type == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    Item* item = find(key);
    if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(item->value.vt);
    return S_OK;
}

// A missing key is an answer, not an error: S_OK with FALSE.
HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* equal) noexcept {
    if (equal == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    Item* item = find(key);
    *equal = item != nullptr && propvariant_equal(item->value, value) ? TRUE : FALSE;
    return S_OK;
}

// Works on a snapshot of this store, so two stores compared with each other on two threads do not
// wait on each other's locks. The other store is read item by item and may change meanwhile unless
// the caller locks it.
HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* equal) noexcept {
    if (theirs == nullptr || equal == nullptr) return E_POINTER;
    *equal = FALSE;
    std::vector<Item> ours = snapshot();
    UINT32 their_count = 0;
    if (HRESULT hr = theirs->GetCount(&their_count); FAILED(hr)) {
        clear_items(ours);
        return hr;
    }
    // Whether every item of ours is in theirs with the same value.
    auto ours_in_theirs = [&](bool only_shared) {
        for (const Item& item : ours) {
            PROPVARIANT v;
            PropVariantInit(&v);
            HRESULT hr = theirs->GetItem(item.key, &v);
            bool same = SUCCEEDED(hr) && propvariant_equal(item.value, v);
            PropVariantClear(&v);
            // Any failure to read their item counts as not shared and is skipped. With no key in
            // common the intersection therefore matches.
            if (FAILED(hr) && only_shared) continue;
            if (!same) return false;
        }
        return true;
    };
    // Whether every item of theirs is in ours with the same value.
    auto theirs_in_ours = [&]() {
        for (UINT32 i = 0; i < their_count; ++i) {
            GUID key{};
            PROPVARIANT v;
            PropVariantInit(&v);
            // Fails also when the other store has shrunk since it was counted, which gives no
            // match.
            if (FAILED(theirs->GetItemByIndex(i, &key, &v))) return false;
            bool same = false;
            for (const Item& item : ours)
                if (item.key == key) same = propvariant_equal(item.value, v);
            PropVariantClear(&v);
            if (!same) return false;
        }
        return true;
    };
    HRESULT result = S_OK;
    // Cases set the result and break rather than return, because the snapshot must still be
    // cleared below. An empty set of ours matches under OUR_ITEMS.
    switch (match) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
            *equal = ours_in_theirs(false);
            break;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
            *equal = theirs_in_ours();
            break;
        // Keys are unique, so equal counts plus one direction prove both sets equal. Ours {A, B}
        // against theirs {A, B, C} stops at 2 != 3.
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            *equal = ours.size() == their_count && ours_in_theirs(false);
            break;
        case MF_ATTRIBUTES_MATCH_INTERSECTION:
            *equal = ours_in_theirs(true);
            break;
        // With equal counts our side is the one checked.
        case MF_ATTRIBUTES_MATCH_SMALLER:
            *equal = ours.size() <= their_count ? ours_in_theirs(false) : theirs_in_ours();
            break;
        default:
            result = E_INVALIDARG;
    }
    clear_items(ours);
    return result;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) noexcept {
    if (value == nullptr) return E_POINTER;
    return read_item(key, VT_UI4, [value](const PROPVARIANT& v) {
        *value = v.ulVal;
        return S_OK;
    });
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) noexcept {
    if (value == nullptr) return E_POINTER;
    return read_item(key, VT_UI8, [value](const PROPVARIANT& v) {
        *value = v.uhVal.QuadPart;
        return S_OK;
    });
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) noexcept {
    if (value == nullptr) return E_POINTER;
    return read_item(key, VT_R8, [value](const PROPVARIANT& v) {
        *value = v.dblVal;
        return S_OK;
    });
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) noexcept {
    if (value == nullptr) return E_POINTER;
    return read_item(key, VT_CLSID, [value](const PROPVARIANT& v) {
        *value = *v.puuid;
        return S_OK;
    });
}

// Counts WCHARs without the terminator: "abc" gives 3, and GetString then needs a size of at least
// 4.
HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) noexcept {
    if (length == nullptr) return E_POINTER;
    return read_item(key, VT_LPWSTR, [length](const PROPVARIANT& v) {
        *length = static_cast<UINT32>(wide_length(v.pwszVal));
        return S_OK;
    });
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length) noexcept {
    if (buffer == nullptr) return E_POINTER;
    return read_item(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        const std::size_t n = wide_length(v.pwszVal);
        // Nothing is written when the buffer is too short, not even `length`. For "abc", size 3
        // fails and size 4 copies (3 + 1) * sizeof(WCHAR) bytes.
        if (static_cast<std::size_t>(size) < n + 1) return E_NOT_SUFFICIENT_BUFFER;
        std::memcpy(buffer, v.pwszVal, (n + 1) * sizeof(WCHAR));
        if (length != nullptr) *length = static_cast<UINT32>(n);
        return S_OK;
    });
}

// The private copy is handed over instead of cleared, so the caller frees it. On a missing key or
// wrong type `text` is null and `length` is untouched.
HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) noexcept {
    if (text == nullptr || length == nullptr) return E_POINTER;
    *text = nullptr;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (HRESULT hr = copy_of(key, VT_LPWSTR, &v); FAILED(hr)) return hr;
    *length = static_cast<UINT32>(wide_length(v.pwszVal));
    *text = v.pwszVal;  // task memory, now the caller's
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) noexcept {
    if (size == nullptr) return E_POINTER;
    return read_item(key, VT_VECTOR | VT_UI1, [size](const PROPVARIANT& v) {
        *size = v.caub.cElems;
        return S_OK;
    });
}

// The buffer must be non-null even for an empty blob, for which a size of 0 is enough.
HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) noexcept {
    if (buffer == nullptr) return E_POINTER;
    return read_item(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
        const UINT32 n = v.caub.cElems;
        if (size < n) return E_NOT_SUFFICIENT_BUFFER;
        if (n != 0) std::memcpy(buffer, v.caub.pElems, n);
        if (blob_size != nullptr) *blob_size = n;
        return S_OK;
    });
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) noexcept {
    if (buffer == nullptr || size == nullptr) return E_POINTER;
    *buffer = nullptr;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (HRESULT hr = copy_of(key, VT_VECTOR | VT_UI1, &v); FAILED(hr)) return hr;
    *buffer = v.caub.pElems;
    *size = v.caub.cElems;
    return S_OK;
}

// The copy holds a reference of its own, so QueryInterface runs outside the lock and the object
// survives even if the key is deleted meanwhile. A stored null gives E_NOINTERFACE.
HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* object) noexcept {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (HRESULT hr = copy_of(key, VT_UNKNOWN, &v); FAILED(hr)) return hr;
    HRESULT hr = v.punkVal == nullptr ? E_NOINTERFACE : v.punkVal->QueryInterface(riid, object);
    // Drops the temporary reference; the one QueryInterface gave the caller stays.
    PropVariantClear(&v);
    return hr;
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) noexcept {
    if (!is_attribute_type(value.vt)) return MF_E_INVALIDTYPE;
    // These checks let the readers dereference stored pointers without testing them. A null
    // VT_UNKNOWN and an empty blob with a null pointer are accepted.
    if ((value.vt == VT_LPWSTR && value.pwszVal == nullptr) || (value.vt == VT_CLSID && value.puuid == nullptr) ||
        (value.vt == (VT_VECTOR | VT_UI1) && value.caub.cElems != 0 && value.caub.pElems == nullptr))
        return E_POINTER;
    return put(key, value);
}

// Deleting a missing key also succeeds. The loop must stop after the erase, which invalidates the
// iterator, and unique keys mean there is no second match.
HRESULT AttributeStore::DeleteItem(REFGUID key) noexcept {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->key == key) {
            PropVariantClear(&it->value);
            items_.erase(it);
            break;
        }
    }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() noexcept {
    std::vector<Item> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(items_);
    }
    clear_items(old);  // outside the lock: a released object may call back
    return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) noexcept {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return put(key, v);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) noexcept {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    return put(key, v);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) noexcept {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return put(key, v);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) noexcept {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    // puuid is not const, so it points at a local copy; put copies the GUID before this one goes
    // out of scope.
    GUID copy = value;
    v.puuid = &copy;
    return put(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) noexcept {
    if (value == nullptr) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The cast only satisfies the field's type: put reads the text and stores its own copy.
    v.pwszVal = const_cast<LPWSTR>(value);
    return put(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) noexcept {
    if (buffer == nullptr) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return put(key, v);
}

// Null is stored as a value, so the key then exists. Otherwise the stored copy holds its own
// reference.
HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) noexcept {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return put(key, v);
}

// The mutex stays locked after the return, until the same thread calls UnlockStore. Other methods
// lock again in between, as CopyAllItems does on its destination, so mutex_ has to allow repeated
// locking by one thread.
HRESULT AttributeStore::LockStore() noexcept {
    mutex_.lock();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore() noexcept {
    mutex_.unlock();
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* count) noexcept {
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
}

// Indices follow insertion order, and a deletion moves later items down by one. Hold LockStore
// around GetCount and the loop to enumerate a store that others may change.
HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) noexcept {
    if (key == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) return E_INVALIDARG;
    *key = items_[index].key;
    if (value == nullptr) return S_OK;
    return PropVariantCopy(value, &items_[index].value);
}

// The destination's old items go first, so a SetItem that fails leaves it with just those copied
// so far. The snapshot is taken before the destination is locked, so this method never holds both
// locks at once.
HRESULT AttributeStore::CopyAllItems(IMFAttributes* destination) noexcept {
    if (destination == nullptr) return E_POINTER;
    std::vector<Item> ours = snapshot();
    HRESULT result = destination->LockStore();
    if (SUCCEEDED(result)) {
        result = destination->DeleteAllItems();
        for (const Item& item : ours) {
            if (FAILED(result)) break;
            result = destination->SetItem(item.key, item.value);
        }
        destination->UnlockStore();
    }
    clear_items(ours);
    return result;
}

// Swaps the whole content in one step under the destination's lock, so no other thread sees it
// half filled. The old values are released after the lock is gone, and copying a store into itself
// works.
HRESULT AttributeStore::copy_into(AttributeStore& destination) noexcept {
    std::vector<Item> ours = snapshot();
    std::vector<Item> old;
    {
        std::lock_guard lock(destination.mutex_);
        old.swap(destination.items_);
        destination.items_ = std::move(ours);
    }
    clear_items(old);
    return S_OK;
}

}  // namespace quorvel::mf::detail
