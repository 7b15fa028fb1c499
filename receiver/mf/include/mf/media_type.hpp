#pragma once
// Stands in for the platform's media type (IMFMediaType, MFCreateMediaType):
// an attribute store whose MF_MT_* items describe a format.

#include "mf/attributes.hpp"

inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

struct IMFMediaType : IMFAttributes {
    static constexpr GUID iid{0x44AE0FA8, 0xEA31, 0x4109, {0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55}};
    // MF_MT_MAJOR_TYPE; MF_E_ATTRIBUTENOTFOUND without one.
    virtual HRESULT GetMajorType(GUID* major) noexcept = 0;
    // FALSE: the stand-in knows uncompressed video only.
    virtual HRESULT IsCompressedFormat(BOOL* compressed) noexcept = 0;
    // S_OK when all of major type, subtype and items match, else S_FALSE;
    // `flags` gets the MF_MEDIATYPE_EQUAL_* bits that hold.
    virtual HRESULT IsEqual(IMFMediaType* other, DWORD* flags) noexcept = 0;
    // No other representation is offered: E_NOTIMPL.
    virtual HRESULT GetRepresentation(GUID representation, LPVOID* data) noexcept = 0;
    virtual HRESULT FreeRepresentation(GUID representation, LPVOID data) noexcept = 0;
};
inline constexpr const GUID& IID_IMFMediaType = IMFMediaType::iid;

HRESULT MFCreateMediaType(IMFMediaType** type) noexcept;
