/*
 * Declares abstract COM interfaces and a few plain types for cameras exposed as media sources;
 * nothing here has a body. An activation object hands out a source, the source describes and
 * starts its streams, and a stream is asked for samples one request at a time. Sources and streams
 * both extend the event generator, so their results can be reported as events as well as return
 * codes. Each interface carries its own id as a static member, and the IID_ names at the end are
 * references to those members.
 */
#pragma once
// Stands in for the platform's media source interfaces: the activation
// object, the media source and its Ex form, the media stream and its state
// form, services, kernel-streaming control and the sample allocator control.
// The stand-in implements none of them; the camera library does, and the
// frame-server harness calls them.

#include "mf/descriptors.hpp"
#include "mf/events.hpp"
#include "mf/sample.hpp"

// A bit for the mask that GetCharacteristics fills in; test it with & rather than ==, since other
// characteristics may be set beside it.
inline constexpr DWORD MFMEDIASOURCE_IS_LIVE = 0x1;

// Passed by value to SetStreamState and returned through a pointer by GetStreamState. The numbers
// are spelled out because they are part of the interface between separately built modules.
enum MF_STREAM_STATE {
    MF_STREAM_STATE_STOPPED = 0,
    MF_STREAM_STATE_PAUSED = 1,
    MF_STREAM_STATE_RUNNING = 2,
};

// The answer of GetAllocatorUsage: it tells the caller whether the allocator given to
// SetDefaultAllocator will be used for that output stream.
enum MFSampleAllocatorUsage {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

// Set names a family of requests and Id one entry in it, so an Id means nothing without its Set.
// The aliases below are one and the same type: the compiler will not notice a KSMETHOD passed
// where a KSPROPERTY is meant.
struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using PKSMETHOD = KSMETHOD*;
using PKSEVENT = KSEVENT*;

// Being an attribute store itself, the activation object can be given settings before
// ActivateObject creates the real object.
struct IMFActivate : IMFAttributes {
    static constexpr GUID iid{0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};
    virtual HRESULT ActivateObject(REFIID riid, void** object) noexcept = 0;
    virtual HRESULT ShutdownObject() noexcept = 0;
    virtual HRESULT DetachObject() noexcept = 0;
};

// The order of the virtual methods is the binary layout that callers rely on. Adding, removing or
// reordering one shifts the later slots, here and in the interfaces derived from this one.
struct IMFMediaSource : IMFMediaEventGenerator {
    static constexpr GUID iid{0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}};
    virtual HRESULT GetCharacteristics(DWORD* characteristics) noexcept = 0;
    virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) noexcept = 0;
    virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                          const PROPVARIANT* start_position) noexcept = 0;
    virtual HRESULT Stop() noexcept = 0;
    virtual HRESULT Pause() noexcept = 0;
    virtual HRESULT Shutdown() noexcept = 0;
};

// C++ inheritance does not make QueryInterface answer for the base: an implementation has to
// recognise this id and that of IMFMediaSource separately.
struct IMFMediaSourceEx : IMFMediaSource {
    static constexpr GUID iid{0x3C9B2EB9, 0x86D5, 0x4514, {0xA3, 0x94, 0xF5, 0x66, 0x64, 0xF9, 0xF0, 0xD8}};
    virtual HRESULT GetSourceAttributes(IMFAttributes** attributes) noexcept = 0;
    virtual HRESULT GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) noexcept = 0;
    virtual HRESULT SetD3DManager(IUnknown* manager) noexcept = 0;
};

struct IMFMediaStream : IMFMediaEventGenerator {
    static constexpr GUID iid{0xD182108F, 0x4EC6, 0x443F, {0xAA, 0x42, 0xA7, 0x11, 0x06, 0xEC, 0x82, 0x5F}};
    virtual HRESULT GetMediaSource(IMFMediaSource** source) noexcept = 0;
    virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) noexcept = 0;
    // The token is the caller's own object, by which it can match a delivered sample to its
    // request; it may be null.
    virtual HRESULT RequestSample(IUnknown* token) noexcept = 0;
};

struct IMFMediaStream2 : IMFMediaStream {
    static constexpr GUID iid{0xC5BC37D6, 0x75C7, 0x46A1, {0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F}};
    virtual HRESULT SetStreamState(MF_STREAM_STATE state) noexcept = 0;
    virtual HRESULT GetStreamState(MF_STREAM_STATE* state) noexcept = 0;
};

struct IMFGetService : IUnknown {
    static constexpr GUID iid{0xFA993888, 0x4383, 0x415A, {0xA9, 0x30, 0xDD, 0x47, 0x2A, 0x8C, 0xF6, 0xF7}};
    virtual HRESULT GetService(REFGUID service, REFIID riid, LPVOID* object) noexcept = 0;
};

// The three calls share one shape: the request with its length, then a data buffer with its
// length, then the count of bytes returned. Both lengths are in bytes.
struct IKsControl : IUnknown {
    static constexpr GUID iid{0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    virtual HRESULT KsProperty(PKSPROPERTY property, ULONG property_length, LPVOID data, ULONG data_length,
                               ULONG* bytes_returned) noexcept = 0;
    virtual HRESULT KsMethod(PKSMETHOD method, ULONG method_length, LPVOID data, ULONG data_length,
                             ULONG* bytes_returned) noexcept = 0;
    virtual HRESULT KsEvent(PKSEVENT event, ULONG event_length, LPVOID data, ULONG data_length,
                            ULONG* bytes_returned) noexcept = 0;
};

struct IMFSampleAllocatorControl : IUnknown {
    static constexpr GUID iid{0xDA62B958, 0x3A38, 0x4A97, {0xBD, 0x27, 0x14, 0x9C, 0x64, 0x0C, 0x07, 0x71}};
    virtual HRESULT SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) noexcept = 0;
    virtual HRESULT GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                                      MFSampleAllocatorUsage* usage) noexcept = 0;
};

// References rather than copies, so IID_IMFActivate and IMFActivate::iid are the same object and
// cannot drift apart.
inline constexpr const GUID& IID_IMFActivate = IMFActivate::iid;
inline constexpr const GUID& IID_IMFMediaSource = IMFMediaSource::iid;
inline constexpr const GUID& IID_IMFMediaSourceEx = IMFMediaSourceEx::iid;
inline constexpr const GUID& IID_IMFMediaStream = IMFMediaStream::iid;
inline constexpr const GUID& IID_IMFMediaStream2 = IMFMediaStream2::iid;
inline constexpr const GUID& IID_IMFGetService = IMFGetService::iid;
inline constexpr const GUID& IID_IKsControl = IKsControl::iid;
inline constexpr const GUID& IID_IMFSampleAllocatorControl = IMFSampleAllocatorControl::iid;
