/*
 * A live media source that drives a single camera stream, always addressed as stream 0. The event
 * queue and the presentation descriptor are the state guarded by `mutex_`; both are set at
 * creation and given up together in Shutdown, which is what marks the source as shut down. Calls
 * that need them get their own references through `take` and then work outside the lock. Start and
 * Stop bring the descriptor's selection and the stream into line and then report through the
 * queue.
 */
#include "source.hpp"

#include "mf/platform.hpp"

namespace quorvel::wincam {
namespace {

// Queues an event whose value is the current system time in 100-nanosecond units. A VT_I8 value
// owns no memory, so the PROPVARIANT needs no clearing.
HRESULT queue_time_event(IMFMediaEventQueue* queue, MediaEventType type) noexcept {
    PROPVARIANT now;
    PropVariantInit(&now);
    now.vt = VT_I8;
    now.hVal.QuadPart = MFGetSystemTime();
    return queue->QueueEventParamVar(type, GUID_NULL, S_OK, &now);
}

// Paused counts as running, so Start does not start such a stream a second time and Stop still
// stops it.
bool is_running(MF_STREAM_STATE state) {
    return state == MF_STREAM_STATE_RUNNING || state == MF_STREAM_STATE_PAUSED;
}

}  // namespace

// The members are filled in after construction but before the pointer is handed out, so no caller
// can meet a source without its store, stream or queue.
ComPtr<CameraSource> CameraSource::create(ComPtr<IMFAttributes> attributes, ComPtr<CameraStream> stream,
                                          ComPtr<IMFMediaEventQueue> queue,
                                          ComPtr<IMFPresentationDescriptor> descriptor) noexcept {
    ComPtr<CameraSource> source = ComPtr<CameraSource>::attach(new CameraSource());
    source->adopt_store(std::move(attributes));
    source->camera_stream_ = std::move(stream);
    source->event_queue_ = std::move(queue);
    source->presentation_descriptor_ = std::move(descriptor);
    return source;
}

// Each base interface has its own entry inside the object, so the cast must happen before the
// pointer becomes void. One entry serves the first three ids because IMFMediaSourceEx derives from
// the other two. The identity interfaces are answered earlier, in QueryInterface.
void* CameraSource::find_interface(REFIID riid) noexcept {
    if (riid == IID_IMFMediaSourceEx || riid == IID_IMFMediaSource || riid == IID_IMFMediaEventGenerator)
        return static_cast<IMFMediaSourceEx*>(this);
    if (riid == IID_IMFGetService) return static_cast<IMFGetService*>(this);
    if (riid == IID_IKsControl) return static_cast<IKsControl*>(this);
    if (riid == IID_IMFSampleAllocatorControl) return static_cast<IMFSampleAllocatorControl*>(this);
    if (riid == IID_IMFAttributes) return static_cast<IMFAttributes*>(this);
    return nullptr;
}

// Copies the references under the lock, so a Shutdown on another thread cannot free the objects
// while the caller uses them. `descriptor` may be null when only the queue is wanted; on failure
// neither output is touched.
HRESULT CameraSource::take(ComPtr<IMFMediaEventQueue>& queue, ComPtr<IMFPresentationDescriptor>* descriptor) noexcept {
    std::lock_guard lock(mutex_);
    if (!event_queue_ || !presentation_descriptor_) return MF_E_SHUTDOWN;
    queue = event_queue_;
    if (descriptor != nullptr) *descriptor = presentation_descriptor_;
    return S_OK;
}

// Testing the queue alone is enough, as Shutdown empties both members under the same lock.
bool CameraSource::is_shut_down() noexcept {
    std::lock_guard lock(mutex_);
    return !event_queue_;
}

// This can block until an event arrives. Because `mutex_` is not held during the wait, Shutdown
// can still get in and shut the queue down, which ends the wait.
HRESULT CameraSource::GetEvent(DWORD flags, IMFMediaEvent** event) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take(queue, nullptr);
    return keep_error_info(SUCCEEDED(hr) ? queue->GetEvent(flags, event) : hr);
}

HRESULT CameraSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take(queue, nullptr);
    return keep_error_info(SUCCEEDED(hr) ? queue->BeginGetEvent(callback, state) : hr);
}

// A callback that completes after Shutdown gets MF_E_SHUTDOWN from `take` and never reaches the
// queue.
HRESULT CameraSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take(queue, nullptr);
    return keep_error_info(SUCCEEDED(hr) ? queue->EndGetEvent(result, event) : hr);
}

// Events from outside go into the same queue as the source's own, so a listener sees them in one
// sequence.
HRESULT CameraSource::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                 const PROPVARIANT* value) noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    HRESULT hr = take(queue, nullptr);
    return keep_error_info(SUCCEEDED(hr) ? queue->QueueEventParamVar(type, extended_type, status, value) : hr);
}

// Neither pausing nor seeking is advertised, which agrees with Pause and with the ignored start
// position in Start.
HRESULT CameraSource::GetCharacteristics(DWORD* characteristics) noexcept {
    return mf::give_value(characteristics, MFMEDIASOURCE_IS_LIVE);
}

// The caller gets a clone, so selecting streams on it leaves the source's own descriptor unchanged
// until Start reads the choice back.
HRESULT CameraSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) noexcept {
    if (descriptor == nullptr) return E_POINTER;
    ComPtr<IMFMediaEventQueue> queue;
    ComPtr<IMFPresentationDescriptor> own;
    HRESULT hr = take(queue, &own);
    return keep_error_info(SUCCEEDED(hr) ? own->Clone(descriptor) : hr);
}

// The caller's descriptor is only read, for the selection and the media type; the resulting
// selection is recorded in the source's own descriptor. MESourceStarted is queued last, and only
// if every step before it succeeded.
HRESULT CameraSource::Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                            const PROPVARIANT*) noexcept {
    if (descriptor == nullptr) return E_POINTER;
    // The start position means nothing to a live source.
    if (time_format != nullptr && !(*time_format == GUID_NULL)) return E_INVALIDARG;
    ComPtr<IMFMediaEventQueue> queue;
    ComPtr<IMFPresentationDescriptor> own;
    HRESULT hr = take(queue, &own);
    if (FAILED(hr)) return hr;

    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> theirs;
    hr = descriptor->GetStreamDescriptorByIndex(0, &selected, theirs.put());
    if (FAILED(hr)) return keep_error_info(hr);
    if (!theirs) return E_POINTER;

    // Only a difference between the wanted and the actual state leads to work. A stream that is
    // already running and selected, or stopped and not selected, goes straight to the started
    // event.
    const MF_STREAM_STATE state = camera_stream_->stream_state();
    if (selected && !is_running(state)) {
        // MENewStream has to be queued ahead of MESourceStarted, since it is how the client
        // receives the stream object.
        hr = own->SelectStream(0);
        if (SUCCEEDED(hr))
            hr = queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK,
                                           static_cast<IMFMediaStream2*>(camera_stream_.get()));
        // The type comes from the caller's descriptor, because that is where the client set the
        // format it wants. After a failure the remaining steps are skipped and `hr` keeps the
        // first error.
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> type;
        if (SUCCEEDED(hr)) hr = theirs->GetMediaTypeHandler(handler.put());
        if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(type.put());
        if (SUCCEEDED(hr)) hr = camera_stream_->start(type.get());
    } else if (!selected && is_running(state)) {
        hr = own->DeselectStream(0);
        if (SUCCEEDED(hr)) hr = camera_stream_->stop();
    }
    // A running stream that stays selected keeps its type: no restart.
    if (SUCCEEDED(hr)) hr = queue_time_event(queue.get(), MESourceStarted);
    return keep_error_info(hr);
}

// Stopping a source whose stream is not running still succeeds: the stream call is skipped, the
// deselection is repeated and MESourceStopped is queued again.
HRESULT CameraSource::Stop() noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    ComPtr<IMFPresentationDescriptor> own;
    HRESULT hr = take(queue, &own);
    if (FAILED(hr)) return hr;
    if (is_running(camera_stream_->stream_state())) hr = camera_stream_->stop();
    if (SUCCEEDED(hr)) hr = own->DeselectStream(0);
    if (SUCCEEDED(hr)) hr = queue_time_event(queue.get(), MESourceStopped);
    return keep_error_info(hr);
}

HRESULT CameraSource::Pause() noexcept { return MF_E_INVALID_STATE_TRANSITION; }

// Only the first call does the work; later ones find no queue and return MF_E_SHUTDOWN.
HRESULT CameraSource::Shutdown() noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    ComPtr<IMFPresentationDescriptor> descriptor;
    {
        // Moving both members out under the lock makes `take` fail from here on, while the calls
        // below run unlocked. `mutex_` is not recursive, so holding it while calling out would
        // deadlock if anything called back into this source.
        std::lock_guard lock(mutex_);
        if (!event_queue_) return MF_E_SHUTDOWN;
        queue = std::move(event_queue_);
        descriptor = std::move(presentation_descriptor_);
    }
    queue->Shutdown();  // a failure changes nothing here
    queue.reset();
    descriptor.reset();
    // The stream lets go of its parent here; it stays ours until we go.
    camera_stream_->shutdown();
    return S_OK;
}

// The source is its own attribute store, so the caller receives this same object with a reference
// to release.
HRESULT CameraSource::GetSourceAttributes(IMFAttributes** attributes) noexcept {
    if (attributes == nullptr) return E_POINTER;
    AddRef();
    *attributes = static_cast<IMFAttributes*>(this);
    return S_OK;
}

// Works like GetSourceAttributes, with the stream object acting as its own store.
HRESULT CameraSource::GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) noexcept {
    if (attributes == nullptr) return E_POINTER;
    if (stream_id != 0) return E_INVALIDARG;
    camera_stream_->AddRef();
    *attributes = static_cast<IMFAttributes*>(camera_stream_.get());
    return S_OK;
}

// The device manager is accepted but not kept, so a pipeline that offers one can carry on.
HRESULT CameraSource::SetD3DManager(IUnknown*) noexcept { return S_OK; }

HRESULT CameraSource::GetService(REFGUID, REFIID, LPVOID*) noexcept { return MF_E_UNSUPPORTED_SERVICE; }

// This error is the kernel streaming answer for an unsupported set, so a client probing for camera
// controls learns that there are none. KsMethod and KsEvent answer alike.
HRESULT CameraSource::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraSource::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraSource::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

// The allocator arrives as a plain IUnknown and must offer IMFVideoSampleAllocatorEx; otherwise
// the query's error is returned and the stream keeps what it had.
HRESULT CameraSource::SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) noexcept {
    if (output_stream_id != 0) return E_INVALIDARG;
    if (allocator == nullptr) return E_POINTER;
    ComPtr<IMFVideoSampleAllocatorEx> video_allocator;
    HRESULT hr = allocator->QueryInterface(IID_IMFVideoSampleAllocatorEx, video_allocator.put_void());
    if (FAILED(hr)) return keep_error_info(hr);
    if (!video_allocator) return E_POINTER;
    // Only kept here: the stream initialises it when it starts.
    camera_stream_->set_allocator(std::move(video_allocator));
    return S_OK;
}

// Tells the pipeline that samples come from the allocator passed to SetDefaultAllocator. The input
// id simply mirrors the output id, as a source has no real input.
HRESULT CameraSource::GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                                        MFSampleAllocatorUsage* usage) noexcept {
    if (input_stream_id == nullptr || usage == nullptr) return E_POINTER;
    *input_stream_id = output_stream_id;
    *usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
    return S_OK;
}

}  // namespace quorvel::wincam
