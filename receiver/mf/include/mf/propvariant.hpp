#pragma once
// Stands in for the platform's PROPVARIANT: a tagged value as attribute
// stores and media events carry it. Only the tags the camera path uses are
// understood; PropVariantClear frees what a value owns (task memory,
// one reference), PropVariantCopy makes a deep copy.

#include "mf/com.hpp"

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_CLSID = 72;
inline constexpr VARTYPE VT_VECTOR = 0x1000;

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};
struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        double dblVal;
        CLSID* puuid;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        CAUB caub;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;

void PropVariantInit(PROPVARIANT* value) noexcept;
// Frees what the value owns and leaves it VT_EMPTY. An unknown tag gives
// E_INVALIDARG and is left alone.
HRESULT PropVariantClear(PROPVARIANT* value) noexcept;
// `destination` must hold nothing (it is overwritten, not cleared).
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) noexcept;
