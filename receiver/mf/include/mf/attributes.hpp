#pragma once
// Stands in for the platform's attribute store (IMFAttributes and
// MFCreateAttributes): GUID keys with typed values, kept in insertion order.
//
// The store locks itself, so it may be shared between threads; LockStore
// holds that lock across several calls of one thread. Failures use the
// platform's codes: a missing key MF_E_ATTRIBUTENOTFOUND, a value of another
// type MF_E_INVALIDTYPE, a buffer too small for a string or blob
// E_NOT_SUFFICIENT_BUFFER, a null out pointer E_POINTER, an index past the
// end E_INVALIDARG.

#include "mf/propvariant.hpp"

enum MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,    // every item of ours is in theirs, equal
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,  // every item of theirs is in ours, equal
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,    // the same items
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3, // the keys both hold are equal
    MF_ATTRIBUTES_MATCH_SMALLER = 4,      // the store with fewer items is in the other
};

struct IMFAttributes : IUnknown {
    static constexpr GUID iid{0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}};
    // `value` may be null to ask only whether the key is there.
    virtual HRESULT GetItem(REFGUID key, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) noexcept = 0;
    virtual HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* equal) noexcept = 0;
    virtual HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* equal) noexcept = 0;
    virtual HRESULT GetUINT32(REFGUID key, UINT32* value) noexcept = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* value) noexcept = 0;
    virtual HRESULT GetDouble(REFGUID key, double* value) noexcept = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* value) noexcept = 0;
    // Length in characters, without the terminator.
    virtual HRESULT GetStringLength(REFGUID key, UINT32* length) noexcept = 0;
    // `size` counts characters including the terminator; `length` (optional)
    // receives the length without it.
    virtual HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length) noexcept = 0;
    virtual HRESULT GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) noexcept = 0;
    virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) noexcept = 0;
    virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) noexcept = 0;
    virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) noexcept = 0;
    virtual HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object) noexcept = 0;
    virtual HRESULT SetItem(REFGUID key, REFPROPVARIANT value) noexcept = 0;
    virtual HRESULT DeleteItem(REFGUID key) noexcept = 0;
    virtual HRESULT DeleteAllItems() noexcept = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) noexcept = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) noexcept = 0;
    virtual HRESULT SetDouble(REFGUID key, double value) noexcept = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) noexcept = 0;
    virtual HRESULT SetString(REFGUID key, LPCWSTR value) noexcept = 0;
    virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) noexcept = 0;
    virtual HRESULT SetUnknown(REFGUID key, IUnknown* value) noexcept = 0;
    virtual HRESULT LockStore() noexcept = 0;
    virtual HRESULT UnlockStore() noexcept = 0;
    virtual HRESULT GetCount(UINT32* count) noexcept = 0;
    virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) noexcept = 0;
    // Replaces everything in `destination` with copies of our items.
    virtual HRESULT CopyAllItems(IMFAttributes* destination) noexcept = 0;
};
inline constexpr const GUID& IID_IMFAttributes = IMFAttributes::iid;

// A new, empty store; `initial_size` is only a hint.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initial_size) noexcept;
