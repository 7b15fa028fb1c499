/*
 * Manages the ownership of tagged values: scalars are held in place, while strings, class ids and
 * byte vectors own task memory and interface pointers own a reference. Init, Copy and Clear belong
 * together, and the type lists in Copy and Clear must stay in step, or a copied value could not be
 * freed.
 */
#include "mf/propvariant.hpp"

#include <cstring>

void PropVariantInit(PROPVARIANT* value) noexcept {
    if (value != nullptr) std::memset(value, 0, sizeof(*value));
}

HRESULT PropVariantClear(PROPVARIANT* value) noexcept {
    if (value == nullptr) return S_OK;
    switch (value->vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_R8:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
            break;
        case VT_UNKNOWN:
            if (value->punkVal != nullptr) value->punkVal->Release();
            break;
        case VT_LPWSTR:
            CoTaskMemFree(value->pwszVal);
            break;
        case VT_CLSID:
            CoTaskMemFree(value->puuid);
            break;
        case VT_VECTOR | VT_UI1:
            CoTaskMemFree(value->caub.pElems);
            break;
        default:
            // An unknown type is left untouched, since there is no telling what it owns.
            return E_INVALIDARG;
    }
    // Zeroing makes the value VT_EMPTY, so a second clear does nothing.
    PropVariantInit(value);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) noexcept {
    if (destination == nullptr || source == nullptr) return E_POINTER;
    // Starts as a flat copy, which is enough for scalars; the cases below replace what must not be
    // shared. The destination is written only on success, and its former content is not freed, so
    // it should own nothing on entry.
    PROPVARIANT copy = *source;
    switch (source->vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_R8:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
            break;
        case VT_UNKNOWN:
            if (copy.punkVal != nullptr) copy.punkVal->AddRef();
            break;
        case VT_LPWSTR: {
            if (source->pwszVal == nullptr) break;
            // Includes the terminator: two characters take (2 + 1) * 2 = 6 bytes.
            std::size_t bytes = (quorvel::mf::wide_length(source->pwszVal) + 1) * sizeof(WCHAR);
            copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            if (copy.pwszVal == nullptr) return E_OUTOFMEMORY;
            std::memcpy(copy.pwszVal, source->pwszVal, bytes);
            break;
        }
        case VT_CLSID:
            if (source->puuid == nullptr) break;
            copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (copy.puuid == nullptr) return E_OUTOFMEMORY;
            *copy.puuid = *source->puuid;
            break;
        case VT_VECTOR | VT_UI1:
            // An empty vector still gets one byte, so that a null result can only mean that memory
            // ran out.
            copy.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(source->caub.cElems == 0 ? 1 : source->caub.cElems));
            if (copy.caub.pElems == nullptr) return E_OUTOFMEMORY;
            if (source->caub.cElems != 0) std::memcpy(copy.caub.pElems, source->caub.pElems, source->caub.cElems);
            break;
        default:
            return E_INVALIDARG;
    }
    *destination = copy;
    return S_OK;
}
