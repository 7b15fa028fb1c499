#pragma once
// CameraStream: the camera source's single video stream. The frame server
// starts it through the source, hands it a sample allocator, and asks for one
// sample at a time; each request is answered at once with an NV12 sample from
// the allocator, stamped with the system clock and a duration of one
// thirtieth of a second, filled by the frame-feed reader, and queued as a
// media-sample event.
//
// All state but the attribute store sits behind one lock, held for the whole
// of a request (the copy out of the feed included). Event-generator calls
// take only a reference to the queue under the lock, so a blocking GetEvent
// never holds it. Until the source's Shutdown the stream holds its source and
// the source its stream; Shutdown breaks that cycle.

#include <mutex>

#include "feed.hpp"
#include "lib.hpp"
#include "mf/source.hpp"

namespace quorvel::wincam {

// The three types the stream offers, largest first: NV12 at 1920x1080,
// 1280x720 and 640x360, 30 frames a second, progressive, top-down rows.
HRESULT build_media_types(ComPtr<IMFMediaType> (&types)[3]) noexcept;

inline constexpr LONGLONG sample_duration = 333'333;  // 100-ns units
inline constexpr DWORD sample_pool_size = 10;

class CameraStream final
    : public ComObject<IMFMediaStream2, IKsControl, AttributesForwarder<IMFAttributes>> {
public:
    // A stopped stream with its attributes, descriptor (type 0 current) and queue.
    static HRESULT create(ComPtr<CameraStream>& stream) noexcept;

    // IMFMediaEventGenerator.
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) noexcept override;
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept override;
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept override;
    HRESULT QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                       const PROPVARIANT* value) noexcept override;
    // IMFMediaStream, IMFMediaStream2.
    HRESULT GetMediaSource(IMFMediaSource** source) noexcept override;
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) noexcept override;
    HRESULT RequestSample(IUnknown* token) noexcept override;
    HRESULT SetStreamState(MF_STREAM_STATE state) noexcept override;
    HRESULT GetStreamState(MF_STREAM_STATE* state) noexcept override;
    // IKsControl: no kernel-streaming property, method or event is known.
    HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept override;

    // For the source and the activator.
    MF_STREAM_STATE stream_state() noexcept;
    void set_parent_source(ComPtr<IMFMediaSource> source) noexcept;
    HRESULT stream_descriptor(ComPtr<IMFStreamDescriptor>& descriptor) noexcept;
    void set_allocator(ComPtr<IMFVideoSampleAllocatorEx> allocator) noexcept;
    // Starts with `type`, or with the descriptor's current type when null.
    HRESULT start(IMFMediaType* type) noexcept;
    HRESULT stop() noexcept;
    // The source's Shutdown: the queue is shut down, and the descriptor,
    // parent and allocator are let go. The state and the feed stay.
    void shutdown() noexcept;

private:
    CameraStream() = default;
    void* find_interface(REFIID riid) noexcept override;
    HRESULT take_queue(ComPtr<IMFMediaEventQueue>& queue) noexcept;
    HRESULT start_locked(IMFMediaType* type) noexcept;
    HRESULT stop_locked() noexcept;

    std::mutex mutex_;
    FrameFeed frame_feed_;
    ComPtr<IMFMediaEventQueue> event_queue_;
    ComPtr<IMFStreamDescriptor> stream_descriptor_;
    ComPtr<IMFMediaSource> parent_source_;
    ComPtr<IMFVideoSampleAllocatorEx> allocator_;
    UINT32 width_ = 1920;
    UINT32 height_ = 1080;
    MF_STREAM_STATE state_ = MF_STREAM_STATE_STOPPED;
};

}  // namespace quorvel::wincam
