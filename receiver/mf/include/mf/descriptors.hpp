#pragma once
// Stands in for the platform's stream and presentation descriptors and the
// media type handler of a stream.
//
// A presentation descriptor lists stream descriptors with a selection flag
// each (none selected at creation). Its Clone copies its attributes and flags
// but shares the stream descriptors themselves, so a current type set through
// a clone's stream is the one the original's stream reports: a source hands
// out clones and later reads the caller's choice from its own streams.

#include "mf/media_type.hpp"

struct IMFMediaTypeHandler : IUnknown {
    static constexpr GUID iid{0xE93DCF6C, 0x4B07, 0x4E1E, {0x81, 0x23, 0xAA, 0x16, 0xED, 0x6E, 0xAD, 0xF5}};
    // S_OK when `type` equals one of ours (major type, subtype and items),
    // else MF_E_INVALIDMEDIATYPE. `closest` (optional) is set to null.
    virtual HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) noexcept = 0;
    virtual HRESULT GetMediaTypeCount(DWORD* count) noexcept = 0;
    // MF_E_NO_MORE_TYPES for an index past the end.
    virtual HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** type) noexcept = 0;
    virtual HRESULT SetCurrentMediaType(IMFMediaType* type) noexcept = 0;
    // MF_E_NOT_INITIALIZED while none is set.
    virtual HRESULT GetCurrentMediaType(IMFMediaType** type) noexcept = 0;
    // The major type of the first type offered.
    virtual HRESULT GetMajorType(GUID* major) noexcept = 0;
};

struct IMFStreamDescriptor : IMFAttributes {
    static constexpr GUID iid{0x56C03D9C, 0x9DBB, 0x45F5, {0xAB, 0x4B, 0xD8, 0x0F, 0x47, 0xC0, 0x59, 0x38}};
    virtual HRESULT GetStreamIdentifier(DWORD* id) noexcept = 0;
    virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) noexcept = 0;
};

struct IMFPresentationDescriptor : IMFAttributes {
    static constexpr GUID iid{0x03CB2711, 0x24D7, 0x4DB6, {0xA1, 0x7F, 0xF3, 0xA7, 0xA4, 0x79, 0xA5, 0x36}};
    virtual HRESULT GetStreamDescriptorCount(DWORD* count) noexcept = 0;
    virtual HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** stream) noexcept = 0;
    virtual HRESULT SelectStream(DWORD index) noexcept = 0;
    virtual HRESULT DeselectStream(DWORD index) noexcept = 0;
    virtual HRESULT Clone(IMFPresentationDescriptor** copy) noexcept = 0;
};

inline constexpr const GUID& IID_IMFMediaTypeHandler = IMFMediaTypeHandler::iid;
inline constexpr const GUID& IID_IMFStreamDescriptor = IMFStreamDescriptor::iid;
inline constexpr const GUID& IID_IMFPresentationDescriptor = IMFPresentationDescriptor::iid;

// `types` holds `count` (at least 1) media types, referenced, not copied.
HRESULT MFCreateStreamDescriptor(DWORD stream_id, DWORD count, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor) noexcept;
HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** descriptor) noexcept;
