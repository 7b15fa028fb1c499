/*
 * Implements the camera's video stream: it builds the media types and descriptor once, then
 * answers sample requests with pictures from the frame feed. A started stream needs an allocator,
 * which is set up for the chosen type, and the picture size kept from that type bounds what each
 * request writes. One mutex guards this state, and the _locked methods expect the caller to hold
 * it. Start, stop and each finished sample are reported through the event queue. After shutdown
 * the queue, descriptor, parent and allocator are null, and methods that need one of them answer
 * MF_E_SHUTDOWN.
 */
#include "stream.hpp"

#include "mf/guids.hpp"
#include "mf/platform.hpp"

namespace quorvel::wincam {
namespace {

struct TypeSize {
    UINT32 width, height;
};
// build_media_types keeps this order, so entry 0 becomes type 0, which create makes current.
// Reordering the table changes the size a stream starts with when no type is given.
constexpr TypeSize type_sizes[3] = {{1920, 1080}, {1280, 720}, {640, 360}};

// Media Foundation stores sizes and ratios as one 64-bit value, first number in the upper half.
// 1920 by 1080 gives 0x0000078000000438; 30 frames a second is 30 over 1. Widening before the
// shift matters, as shifting a 32-bit value by 32 is undefined.
constexpr UINT64 pack(UINT32 high, UINT32 low) { return (UINT64{high} << 32) | low; }

// Reports a state change that carries no data: the event has a success status and an empty value.
HRESULT queue_empty_event(IMFMediaEventQueue* queue, MediaEventType type) noexcept {
    PROPVARIANT empty;
    PropVariantInit(&empty);
    return queue->QueueEventParamVar(type, GUID_NULL, S_OK, &empty);
}

}  // namespace

// Each step runs only if those before it succeeded, so the first failure code is the one returned.
// On failure, entries built in earlier rounds stay set in the caller's array.
HRESULT build_media_types(ComPtr<IMFMediaType> (&types)[3]) noexcept {
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [w, h] = type_sizes[i];
        ComPtr<IMFMediaType> type;
        HRESULT hr = MFCreateMediaType(type.put());
        if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, pack(w, h));
        if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_RATE, pack(30, 1));
        if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
        if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, w);  // positive: top-down rows
        // 12 times 30 is the 360. The largest type gives 1920 * 1080 * 360 = 746,496,000, which
        // fits in 32 bits.
        if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AVG_BITRATE, w * h * 360);  // 12 bits a pixel, 30 a second
        if (FAILED(hr)) return keep_error_info(hr);
        types[i] = std::move(type);
    }
    return S_OK;
}

// Everything is built in locals first and the caller's pointer is set last, so a failure leaves it
// untouched and drops the partial stream.
HRESULT CameraStream::create(ComPtr<CameraStream>& stream) noexcept {
    ComPtr<CameraStream> made = ComPtr<CameraStream>::attach(new CameraStream());

    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.put(), 4);
    if (SUCCEEDED(hr)) hr = attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
    // The same id, 0, is given to the stream descriptor below; the two must agree.
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color);
    if (FAILED(hr)) return keep_error_info(hr);
    made->adopt_store(std::move(attributes));

    ComPtr<IMFMediaType> types[3];
    hr = build_media_types(types);
    if (FAILED(hr)) return hr;
    IMFMediaType* type_list[3] = {types[0].get(), types[1].get(), types[2].get()};
    ComPtr<IMFStreamDescriptor> descriptor;
    hr = MFCreateStreamDescriptor(0, 3, type_list, descriptor.put());
    ComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(hr)) hr = descriptor->GetMediaTypeHandler(handler.put());
    // Without a current type, a start that passes no type would have nothing to read from the
    // descriptor.
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(types[0].get());
    ComPtr<IMFMediaEventQueue> queue;
    if (SUCCEEDED(hr)) hr = MFCreateEventQueue(queue.put());
    if (FAILED(hr)) return keep_error_info(hr);

    made->stream_descriptor_ = std::move(descriptor);
    made->event_queue_ = std::move(queue);
    stream = std::move(made);
    return S_OK;
}

// The two stream interfaces and the event generator form one inheritance chain and share a
// pointer. The others are separate bases at their own addresses, so each needs its cast before
// becoming a void pointer.
void* CameraStream::find_interface(REFIID riid) noexcept {
    if (riid == IID_IMFMediaStream2 || riid == IID_IMFMediaStream || riid == IID_IMFMediaEventGenerator)
        return static_cast<IMFMediaStream2*>(this);
    if (riid == IID_IKsControl) return static_cast<IKsControl*>(this);
    if (riid == IID_IMFAttributes) return static_cast<IMFAttributes*>(this);
    return nullptr;
}

// The copied reference keeps the queue object alive if shutdown runs between this call and the
// caller's use of it. A null queue means shutdown has already happened.
HRESULT CameraStream::take_queue(ComPtr<IMFMediaEventQueue>& queue) noexcept {
    std::lock_guard lock(mutex_);
    if (!event_queue_) return MF_E_SHUTDOWN;
    queue = event_queue_;
    return S_OK;
}

HRESULT CameraStream::GetEvent(DWORD flags, IMFMediaEvent** event) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take_queue(queue);
    return keep_error_info(SUCCEEDED(hr) ? queue->GetEvent(flags, event) : hr);
}

HRESULT CameraStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take_queue(queue);
    return keep_error_info(SUCCEEDED(hr) ? queue->BeginGetEvent(callback, state) : hr);
}

HRESULT CameraStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take_queue(queue);
    return keep_error_info(SUCCEEDED(hr) ? queue->EndGetEvent(result, event) : hr);
}

HRESULT CameraStream::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                 const PROPVARIANT* value) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take_queue(queue);
    return keep_error_info(SUCCEEDED(hr) ? queue->QueueEventParamVar(type, extended_type, status, value) : hr);
}

HRESULT CameraStream::GetMediaSource(IMFMediaSource** source) noexcept {
    if (source == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Also the answer before set_parent_source has supplied a source.
    if (!parent_source_) return MF_E_SHUTDOWN;
    parent_source_.copy_to(source);
    return S_OK;
}

HRESULT CameraStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) noexcept {
    if (descriptor == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!stream_descriptor_) return MF_E_SHUTDOWN;
    stream_descriptor_.copy_to(descriptor);
    return S_OK;
}

// The lock is held from allocation to queuing, so a stop or shutdown cannot take the allocator or
// queue away midway, and concurrent requests queue their samples one after another.
HRESULT CameraStream::RequestSample(IUnknown* token) noexcept {
    std::lock_guard lock(mutex_);
    // The state is not consulted: a stopped stream's allocator refuses by itself.
    if (!event_queue_ || !allocator_) return MF_E_SHUTDOWN;

    ComPtr<IMFSample> sample;
    HRESULT hr = allocator_->AllocateSample(sample.put());
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(MFGetSystemTime());
    if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(sample_duration);
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer2> buffer_2d;
    if (SUCCEEDED(hr)) hr = sample->GetBufferByIndex(0, buffer.put());
    if (SUCCEEDED(hr)) hr = buffer.as(buffer_2d);
    BYTE* scanline0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (SUCCEEDED(hr)) hr = buffer_2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length);
    // Nothing is locked yet if any step failed. Past this point the buffer is locked, so every
    // path must reach Unlock2D.
    if (FAILED(hr)) return keep_error_info(hr);

    // The buffer is the frame server's: write only when the whole picture,
    // written downward from the first scan line, lies inside it. A bottom-up
    // (negative) pitch would write below the buffer and is left unwritten.
    if (pitch > 0 && scanline0 != nullptr && start != nullptr && scanline0 >= start) {
        const std::size_t p = static_cast<std::size_t>(pitch);
        // NV12 has a full-height brightness plane and a half-height colour plane, both using the
        // same pitch. For 1280x720 with a pitch of 1536, that is 720 * 1536 * 3 / 2 = 1,658,880
        // bytes.
        const std::size_t needed = std::size_t{height_} * p * 3 / 2;
        const std::size_t offset = static_cast<std::size_t>(scanline0 - start);
        // The offset is compared first so that the subtraction cannot wrap. When the check fails
        // the sample is still queued, with its buffer left as the allocator gave it.
        if (p >= width_ && offset <= length && needed <= length - offset)
            frame_feed_.fill_frame(scanline0, needed, width_, height_, p);
    }

    hr = buffer_2d->Unlock2D();
    // The token travels on the sample so that the requester can match it to its request; a null
    // token is simply not attached.
    if (SUCCEEDED(hr) && token != nullptr) hr = sample->SetUnknown(MFSampleExtension_Token, token);
    if (SUCCEEDED(hr)) hr = event_queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.get());
    return keep_error_info(hr);
}

// Asking for the present state succeeds without an event, even after shutdown, because the state
// outlives it. Pausing is allowed only from running and queues no event, while resuming goes
// through a full start and queues MEStreamStarted again.
HRESULT CameraStream::SetStreamState(MF_STREAM_STATE state) noexcept {
    std::lock_guard lock(mutex_);
    if (state == state_) return S_OK;
    switch (state) {
        case MF_STREAM_STATE_STOPPED: return stop_locked();
        case MF_STREAM_STATE_PAUSED:
            if (state_ != MF_STREAM_STATE_RUNNING) return MF_E_INVALID_STATE_TRANSITION;
            state_ = MF_STREAM_STATE_PAUSED;  // the allocator stays initialised
            return S_OK;
        // Null selects the descriptor's current type; a type passed to an earlier start is not
        // remembered.
        case MF_STREAM_STATE_RUNNING: return start_locked(nullptr);
    }
    return MF_E_INVALID_STATE_TRANSITION;
}

HRESULT CameraStream::GetStreamState(MF_STREAM_STATE* state) noexcept { return mf::give_value(state, stream_state()); }

HRESULT CameraStream::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    // This code tells the caller that the property set is not supported, as opposed to a known set
    // failing.
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraStream::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraStream::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

MF_STREAM_STATE CameraStream::stream_state() noexcept {
    std::lock_guard lock(mutex_);
    return state_;
}

void CameraStream::set_parent_source(ComPtr<IMFMediaSource> source) noexcept {
    std::lock_guard lock(mutex_);
    parent_source_ = std::move(source);
}

HRESULT CameraStream::stream_descriptor(ComPtr<IMFStreamDescriptor>& descriptor) noexcept {
    std::lock_guard lock(mutex_);
    if (!stream_descriptor_) return MF_E_SHUTDOWN;
    descriptor = stream_descriptor_;
    return S_OK;
}

void CameraStream::set_allocator(ComPtr<IMFVideoSampleAllocatorEx> allocator) noexcept {
    std::lock_guard lock(mutex_);
    allocator_ = std::move(allocator);
}

// Unlike SetStreamState, this does not compare states first, so starting a running stream
// initialises the allocator again and queues another started event. The mutex is not recursive,
// hence the split from start_locked.
HRESULT CameraStream::start(IMFMediaType* type) noexcept {
    std::lock_guard lock(mutex_);
    return start_locked(type);
}

HRESULT CameraStream::stop() noexcept {
    std::lock_guard lock(mutex_);
    return stop_locked();
}

HRESULT CameraStream::start_locked(IMFMediaType* type) noexcept {
    if (!event_queue_ || !allocator_ || !stream_descriptor_) return MF_E_SHUTDOWN;
    ComPtr<IMFMediaType> current(type);
    HRESULT hr = S_OK;
    if (!current) {
        ComPtr<IMFMediaTypeHandler> handler;
        hr = stream_descriptor_->GetMediaTypeHandler(handler.put());
        if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(current.put());
    }
    UINT64 size = 0;
    if (SUCCEEDED(hr)) hr = current->GetUINT64(MF_MT_FRAME_SIZE, &size);
    if (FAILED(hr)) return keep_error_info(hr);
    // The reverse of pack: the upper half is the width and the lower half the height.
    // RequestSample checks and fills buffers with these values, so they must match the type given
    // to the allocator.
    width_ = static_cast<UINT32>(size >> 32);
    height_ = static_cast<UINT32>(size);

    // The pool size limits how many samples can be outstanding; once all are in use,
    // AllocateSample fails until one is released.
    hr = allocator_->InitializeSampleAllocator(sample_pool_size, current.get());
    if (SUCCEEDED(hr)) hr = queue_empty_event(event_queue_.get(), MEStreamStarted);
    if (FAILED(hr)) return keep_error_info(hr);
    // Set only after the allocator is ready and the event is queued; if either fails, the previous
    // state stands.
    state_ = MF_STREAM_STATE_RUNNING;
    return S_OK;
}

// The allocator is uninitialised before the event goes out, so no new sample can follow the
// stopped event. Calling stop on a stopped stream repeats both steps.
HRESULT CameraStream::stop_locked() noexcept {
    if (!event_queue_ || !allocator_) return MF_E_SHUTDOWN;
    HRESULT hr = allocator_->UninitializeSampleAllocator();
    if (SUCCEEDED(hr)) hr = queue_empty_event(event_queue_.get(), MEStreamStopped);
    if (FAILED(hr)) return keep_error_info(hr);
    state_ = MF_STREAM_STATE_STOPPED;
    return S_OK;
}

void CameraStream::shutdown() noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    ComPtr<IMFStreamDescriptor> descriptor;
    ComPtr<IMFMediaSource> parent;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    {
        // Moving the members out makes them null in one step for other threads, and a second
        // shutdown finds nothing to do.
        std::lock_guard lock(mutex_);
        queue = std::move(event_queue_);
        descriptor = std::move(stream_descriptor_);
        parent = std::move(parent_source_);
        allocator = std::move(allocator_);
    }
    // Shutting the queue down ends a GetEvent still waiting on it, which dropping this reference
    // alone would not do.
    if (queue) queue->Shutdown();  // a failure changes nothing here
    // The references go outside the lock: the parent's may be its last.
}

}  // namespace quorvel::wincam
