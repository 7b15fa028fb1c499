#pragma once
// Stands in for the platform's media events and event queues: IMFMediaEvent,
// IMFMediaEventGenerator, IMFMediaEventQueue with the asynchronous callback
// interfaces, MFCreateMediaEvent and MFCreateEventQueue.
//
// A queue hands its events out in order to one subscriber at a time: a
// blocking GetEvent (flags 0), a non-blocking one (MF_EVENT_FLAG_NO_WAIT,
// MF_E_NO_EVENTS_AVAILABLE when empty), or a BeginGetEvent whose callback
// runs on the stand-in's own work thread once an event is there. A second
// subscriber while one waits gets MF_E_MULTIPLE_SUBSCRIBERS (the same
// callback again MF_E_MULTIPLE_BEGIN). After Shutdown every call gives
// MF_E_SHUTDOWN, and waiters, blocked or pending, are woken with it. A
// pending callback and its state are held (counted) until the callback has
// returned, which may be after the waiter has gone on.

#include "mf/attributes.hpp"

using MediaEventType = DWORD;
inline constexpr MediaEventType MEUnknown = 0;
inline constexpr MediaEventType MEError = 1;
inline constexpr MediaEventType MESourceStarted = 201;
inline constexpr MediaEventType MEStreamStarted = 202;
inline constexpr MediaEventType MESourceSeeked = 203;
inline constexpr MediaEventType MEStreamSeeked = 204;
inline constexpr MediaEventType MENewStream = 205;
inline constexpr MediaEventType MEUpdatedStream = 206;
inline constexpr MediaEventType MESourceStopped = 207;
inline constexpr MediaEventType MEStreamStopped = 208;
inline constexpr MediaEventType MESourcePaused = 209;
inline constexpr MediaEventType MEStreamPaused = 210;
inline constexpr MediaEventType MEMediaSample = 213;

inline constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x1;

struct IMFMediaEvent : IMFAttributes {
    static constexpr GUID iid{0xDF598932, 0xF10C, 0x4E39, {0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3}};
    virtual HRESULT GetType(MediaEventType* type) noexcept = 0;
    virtual HRESULT GetExtendedType(GUID* extended_type) noexcept = 0;
    virtual HRESULT GetStatus(HRESULT* status) noexcept = 0;
    // A copy of the value; the caller clears it.
    virtual HRESULT GetValue(PROPVARIANT* value) noexcept = 0;
};

struct IMFAsyncResult : IUnknown {
    static constexpr GUID iid{0xAC6B7889, 0x0740, 0x4D51, {0x86, 0x19, 0x90, 0x59, 0x94, 0xA5, 0x5C, 0xC6}};
    virtual HRESULT GetState(IUnknown** state) noexcept = 0;
    virtual HRESULT GetStatus() noexcept = 0;
    virtual HRESULT SetStatus(HRESULT status) noexcept = 0;
    virtual HRESULT GetObject(IUnknown** object) noexcept = 0;
    virtual IUnknown* GetStateNoAddRef() noexcept = 0;
};

struct IMFAsyncCallback : IUnknown {
    static constexpr GUID iid{0xA27003CF, 0x2354, 0x4F2A, {0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E}};
    // The stand-in ignores the answer: every callback runs on its one thread.
    virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) noexcept = 0;
    virtual HRESULT Invoke(IMFAsyncResult* result) noexcept = 0;
};

struct IMFMediaEventGenerator : IUnknown {
    static constexpr GUID iid{0x2CD0BD52, 0xBCD5, 0x4B89, {0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D}};
    virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) noexcept = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept = 0;
    virtual HRESULT QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                               const PROPVARIANT* value) noexcept = 0;
};

struct IMFMediaEventQueue : IUnknown {
    static constexpr GUID iid{0x36F846FC, 0x2256, 0x48B6, {0xB5, 0x8E, 0xE2, 0xB6, 0x38, 0x31, 0x65, 0x81}};
    virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) noexcept = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept = 0;
    // The event the callback was invoked for, or the status it failed with.
    virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept = 0;
    virtual HRESULT QueueEvent(IMFMediaEvent* event) noexcept = 0;
    // `value` may be null (VT_EMPTY).
    virtual HRESULT QueueEventParamVar(MediaEventType type, REFGUID extended_type, HRESULT status,
                                       const PROPVARIANT* value) noexcept = 0;
    // A VT_UNKNOWN value holding `value`.
    virtual HRESULT QueueEventParamUnk(MediaEventType type, REFGUID extended_type, HRESULT status,
                                       IUnknown* value) noexcept = 0;
    virtual HRESULT Shutdown() noexcept = 0;
};

inline constexpr const GUID& IID_IMFMediaEvent = IMFMediaEvent::iid;
inline constexpr const GUID& IID_IMFAsyncResult = IMFAsyncResult::iid;
inline constexpr const GUID& IID_IMFAsyncCallback = IMFAsyncCallback::iid;
inline constexpr const GUID& IID_IMFMediaEventGenerator = IMFMediaEventGenerator::iid;
inline constexpr const GUID& IID_IMFMediaEventQueue = IMFMediaEventQueue::iid;

// `value` may be null (VT_EMPTY); it is copied.
HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event) noexcept;
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) noexcept;
