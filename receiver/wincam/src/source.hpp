#pragma once
// CameraSource: the live media source the frame server gets from the
// activator when a program opens the camera. It has one video stream, mirrors
// the caller's stream selection into its own presentation descriptor, starts
// and stops the stream, queues the source events, and takes the frame
// server's sample allocator for the stream. It keeps no clock of its own:
// sample times come from the system clock.
//
// Its only state is whether it has been shut down (running or stopped belongs
// to the stream). The source lock guards just the queue and the descriptor
// and is never held while the stream's lock is taken.

#include <mutex>

#include "lib.hpp"
#include "mf/source.hpp"
#include "stream.hpp"

namespace quorvel::wincam {

class CameraSource final
    : public ComObject<IMFMediaSourceEx, IMFGetService, IKsControl, IMFSampleAllocatorControl,
                       AttributesForwarder<IMFAttributes>> {
public:
    static ComPtr<CameraSource> create(ComPtr<IMFAttributes> attributes, ComPtr<CameraStream> stream,
                                       ComPtr<IMFMediaEventQueue> queue,
                                       ComPtr<IMFPresentationDescriptor> descriptor) noexcept;

    // IMFMediaEventGenerator.
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) noexcept override;
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept override;
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept override;
    HRESULT QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                       const PROPVARIANT* value) noexcept override;
    // IMFMediaSource.
    HRESULT GetCharacteristics(DWORD* characteristics) noexcept override;
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) noexcept override;
    HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                  const PROPVARIANT* start_position) noexcept override;
    HRESULT Stop() noexcept override;
    HRESULT Pause() noexcept override;
    HRESULT Shutdown() noexcept override;
    // IMFMediaSourceEx.
    HRESULT GetSourceAttributes(IMFAttributes** attributes) noexcept override;
    HRESULT GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) noexcept override;
    HRESULT SetD3DManager(IUnknown* manager) noexcept override;
    // IMFGetService: no services.
    HRESULT GetService(REFGUID service, REFIID riid, LPVOID* object) noexcept override;
    // IKsControl: nothing known.
    HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    // IMFSampleAllocatorControl.
    HRESULT SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) noexcept override;
    HRESULT GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                              MFSampleAllocatorUsage* usage) noexcept override;

    bool is_shut_down() noexcept;

private:
    CameraSource() = default;
    void* find_interface(REFIID riid) noexcept override;
    HRESULT take(ComPtr<IMFMediaEventQueue>& queue, ComPtr<IMFPresentationDescriptor>* descriptor) noexcept;

    ComPtr<CameraStream> camera_stream_;
    std::mutex mutex_;
    ComPtr<IMFMediaEventQueue> event_queue_;
    ComPtr<IMFPresentationDescriptor> presentation_descriptor_;
};

}  // namespace quorvel::wincam
