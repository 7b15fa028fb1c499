/*
 * Builds a Media Foundation camera source on demand and keeps it for later activations. Activation
 * takes the lock, drops a cached source that has shut down, builds a replacement if none is left,
 * and asks the source for the requested interface. Building runs in two stages, attributes with
 * sensor profiles first, then stream, descriptors, queue and source, and its result reaches the
 * cache only if every step succeeded.
 */
#include "activator.hpp"

#include "mf/guids.hpp"
#include "mf/sensor_profile.hpp"

namespace quorvel::wincam {
namespace {

HRESULT add_profile(IMFSensorProfileCollection* collection, REFGUID type, const char16_t* filter) noexcept {
    ComPtr<IMFSensorProfile> profile;
    HRESULT hr = MFCreateSensorProfile(type, 0, nullptr, profile.put());
    if (SUCCEEDED(hr)) hr = profile->AddProfileFilter(0, filter);
    if (SUCCEEDED(hr)) hr = collection->AddProfile(profile.get());
    return hr;
}

}  // namespace

ComPtr<CameraActivator> CameraActivator::create(ComPtr<IMFAttributes> attributes) noexcept {
    ComPtr<CameraActivator> activator = ComPtr<CameraActivator>::attach(new CameraActivator());
    activator->adopt_store(std::move(attributes));
    return activator;
}

void* CameraActivator::find_interface(REFIID riid) noexcept {
    // IMFActivate derives from IMFAttributes, so one pointer answers for both.
    if (riid == IID_IMFActivate || riid == IID_IMFAttributes) return static_cast<IMFActivate*>(this);
    return nullptr;
}

HRESULT CameraActivator::build_source(ComPtr<CameraSource>& source) noexcept {
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.put(), 8);
    // CopyAllItems clears its destination first, so the profile collection has to be set after
    // this copy or it would be lost. The 8 above is an initial size, not a limit.
    if (SUCCEEDED(hr)) hr = store()->CopyAllItems(attributes.get());
    ComPtr<IMFSensorProfileCollection> profiles;
    if (SUCCEEDED(hr)) hr = MFCreateSensorProfileCollection(profiles.put());
    if (SUCCEEDED(hr)) hr = add_profile(profiles.get(), KSCAMERAPROFILE_Legacy, legacy_profile_filter);
    if (SUCCEEDED(hr)) hr = add_profile(profiles.get(), KSCAMERAPROFILE_HighFrameRate, high_frame_rate_profile_filter);
    if (SUCCEEDED(hr)) hr = attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.get());
    if (FAILED(hr)) return hr;

    ComPtr<CameraStream> stream;
    hr = CameraStream::create(stream);
    if (FAILED(hr)) return hr;
    ComPtr<IMFStreamDescriptor> stream_descriptor;
    hr = stream->stream_descriptor(stream_descriptor);
    ComPtr<IMFPresentationDescriptor> presentation;
    IMFStreamDescriptor* streams[1] = {stream_descriptor.get()};
    if (SUCCEEDED(hr)) hr = MFCreatePresentationDescriptor(1, streams, presentation.put());
    ComPtr<IMFMediaEventQueue> queue;
    if (SUCCEEDED(hr)) hr = MFCreateEventQueue(queue.put());
    if (FAILED(hr)) return hr;

    ComPtr<CameraSource> made = CameraSource::create(std::move(attributes), stream, std::move(queue),
                                                     std::move(presentation));
    ComPtr<IMFMediaSource> as_source;
    hr = made->QueryInterface(IID_IMFMediaSource, as_source.put_void());
    if (FAILED(hr)) return hr;
    if (!as_source) return E_POINTER;
    // The stream is created before the source exists, so its link to the source can be set only
    // now. That is why `stream` was passed above without being moved.
    stream->set_parent_source(std::move(as_source));
    source = std::move(made);
    return S_OK;
}

HRESULT CameraActivator::ActivateObject(REFIID riid, void** object) noexcept {
    if (object == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // A source once shut down can never start again: build a new one.
    if (cached_source_ && cached_source_->is_shut_down()) cached_source_.reset();
    if (!cached_source_) {
        ComPtr<CameraSource> source;
        const HRESULT hr = build_source(source);
        // A failed build leaves the cache empty, so the next activation tries again.
        if (FAILED(hr)) return keep_error_info(hr);
        cached_source_ = std::move(source);
    }
    ComPtr<CameraSource> held = cached_source_;
    return held->QueryInterface(riid, object);
}

HRESULT CameraActivator::ShutdownObject() noexcept { return S_OK; }

HRESULT CameraActivator::DetachObject() noexcept {
    // Declared before the lock, so it is destroyed after the mutex is released: dropping what may
    // be the last reference runs outside the lock.
    ComPtr<CameraSource> released;
    std::lock_guard lock(mutex_);
    released = std::move(cached_source_);
    return S_OK;
}

}  // namespace quorvel::wincam
