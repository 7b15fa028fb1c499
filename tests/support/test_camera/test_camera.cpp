// A small stand-in camera library for the frame-server harness's own tests:
// an in-process COM server with one class whose activator gives a live
// source of one NV12 stream, filled with flat grey. With
// QUORVEL_TEST_CAMERA_FAULT=padding it also writes the row padding, a fault
// the harness must catch. It registers itself as a real camera library does.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "attribute_store.hpp"
#include "mf/com_object.hpp"
#include "mf/mf.hpp"

namespace {

using quorvel::mf::ComPtr;
using namespace quorvel::mf::detail;

// The same class id as the text in class_key. The two must change together, or the registry would
// name a class that DllGetClassObject refuses.
constexpr GUID test_class{0x5A1D3C7E, 0x0B2F, 0x4E61, {0x9D, 0x48, 0x73, 0x2C, 0x15, 0xE0, 0xA9, 0x4B}};
constexpr std::u16string_view class_key = u"Software\\Classes\\CLSID\\{5a1d3c7e-0b2f-4e61-9d48-732c15e0a94b}";

// Frame size is one 64-bit attribute with the width in the upper half: 1280 x 720 is stored as
// 0x00000500000002D0. Stream::start takes it apart the same way.
ComPtr<IMFMediaType> nv12_type(UINT32 w, UINT32 h) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{w} << 32) | h);
    return type;
}

// The one video stream. The source hands it an allocator, then starts it with the chosen type;
// after that each RequestSample takes a sample from the allocator, paints it and queues it as an
// event. The mutex keeps the allocator and frame size steady while a sample is being filled.
class Stream final : public ComObject<IMFMediaStream2> {
public:
    Stream() {
        MFCreateEventQueue(queue_.put());
        // The two sizes offered to the client. These pointers keep the types alive while the raw
        // array is passed on.
        ComPtr<IMFMediaType> types[2] = {nv12_type(1280, 720), nv12_type(640, 360)};
        IMFMediaType* raw[2] = {types[0].get(), types[1].get()};
        MFCreateStreamDescriptor(0, 2, raw, descriptor_.put());
    }
    HRESULT GetEvent(DWORD f, IMFMediaEvent** e) noexcept override { return queue_->GetEvent(f, e); }
    HRESULT BeginGetEvent(IMFAsyncCallback* c, IUnknown* s) noexcept override { return queue_->BeginGetEvent(c, s); }
    HRESULT EndGetEvent(IMFAsyncResult* r, IMFMediaEvent** e) noexcept override { return queue_->EndGetEvent(r, e); }
    HRESULT QueueEvent(MediaEventType t, REFGUID x, HRESULT s, const PROPVARIANT* v) noexcept override {
        return queue_->QueueEventParamVar(t, x, s, v);
    }
    HRESULT GetMediaSource(IMFMediaSource**) noexcept override { return E_NOTIMPL; }
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** d) noexcept override {
        descriptor_.copy_to(d);
        return S_OK;
    }
    // Delivers the sample through the event queue, not through the return value: S_OK means that
    // the event was queued. Without an allocator, before one is set or after shut_down, it returns
    // MF_E_SHUTDOWN.
    HRESULT RequestSample(IUnknown* token) noexcept override {
        std::lock_guard lock(mutex_);
        ComPtr<IMFSample> sample;
        if (!allocator_) return MF_E_SHUTDOWN;
        if (HRESULT hr = allocator_->AllocateSample(sample.put()); FAILED(hr)) return hr;
        sample->SetSampleTime(MFGetSystemTime());
        // In units of 100 ns, so about 33.3 ms, or 30 frames per second.
        sample->SetSampleDuration(333333);
        ComPtr<IMFMediaBuffer> buffer;
        sample->GetBufferByIndex(0, buffer.put());
        ComPtr<IMF2DBuffer2> two_d;
        buffer.as(two_d);
        BYTE* line = nullptr;
        BYTE* start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        // Gives the first row's address and the pitch, the distance in bytes between rows, which
        // can be larger than the width.
        two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &line, &pitch, &start, &length);
        const char* fault = std::getenv("QUORVEL_TEST_CAMERA_FAULT");
        bool padding = fault != nullptr && std::string_view(fault) == "padding";
        // The pitch starts at 0, so if the lock did not set it, nothing is painted for a non-zero
        // width.
        if (static_cast<UINT32>(pitch) >= width_) {
            // NV12 has a full-height luma plane followed by half as many rows of interleaved U and
            // V: 720 + 360 = 1080 rows for 1280 x 720. Luma 100 with chroma 128 is a neutral grey.
            // With a width of 1280 and a pitch of 1536, the padding fault would write 256 further
            // bytes in each row.
            for (UINT32 row = 0; row < height_ * 3 / 2; ++row)
                std::memset(line + std::size_t{row} * pitch, row < height_ ? 100 : 128, padding ? pitch : width_);
        }
        two_d->Unlock2D();
        // The caller's token travels back on the sample, so that it can match the sample to its
        // request.
        if (token != nullptr) sample->SetUnknown(MFSampleExtension_Token, token);
        return queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.get());
    }
    HRESULT SetStreamState(MF_STREAM_STATE) noexcept override { return E_NOTIMPL; }
    HRESULT GetStreamState(MF_STREAM_STATE* s) noexcept override {
        *s = running_ ? MF_STREAM_STATE_RUNNING : MF_STREAM_STATE_STOPPED;
        return S_OK;
    }

    // Called from Source::Start with the type the client chose. The allocator must have been set
    // by then. When preparing it fails, running_ stays false, so a later Start tries again.
    HRESULT start(IMFMediaType* type) {
        std::lock_guard lock(mutex_);
        if (!allocator_) return MF_E_SHUTDOWN;
        UINT64 size = 0;
        type->GetUINT64(MF_MT_FRAME_SIZE, &size);
        // Upper half width, lower half height: 0x0000028000000168 gives 640 and 360.
        width_ = static_cast<UINT32>(size >> 32);
        height_ = static_cast<UINT32>(size);
        if (HRESULT hr = allocator_->InitializeSampleAllocator(10, type); FAILED(hr)) return hr;
        running_ = true;
        return queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr);
    }
    HRESULT stop() {
        std::lock_guard lock(mutex_);
        // Gives the samples back but keeps the allocator itself, so that the stream can be started
        // again, with another type if wanted.
        if (allocator_) allocator_->UninitializeSampleAllocator();
        running_ = false;
        return queue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
    }
    void set_allocator(IMFVideoSampleAllocatorEx* allocator) {
        std::lock_guard lock(mutex_);
        allocator_ = ComPtr<IMFVideoSampleAllocatorEx>(allocator);
    }
    // Ends the event queue first, then drops the allocator under the lock, so it waits for a
    // RequestSample that is still painting. Later requests and starts find no allocator and fail.
    void shut_down() {
        queue_->Shutdown();
        std::lock_guard lock(mutex_);
        allocator_.reset();
    }
    bool running() const { return running_; }

private:
    void* find(REFIID riid) noexcept override {
        // These three interfaces form one inheritance chain, so the same pointer serves them all.
        if (riid == IMFMediaEventGenerator::iid || riid == IMFMediaStream::iid || riid == IMFMediaStream2::iid)
            return static_cast<IMFMediaStream2*>(this);
        return nullptr;
    }
    std::mutex mutex_;
    ComPtr<IMFMediaEventQueue> queue_;
    ComPtr<IMFStreamDescriptor> descriptor_;
    ComPtr<IMFVideoSampleAllocatorEx> allocator_;
    UINT32 width_ = 1280;
    UINT32 height_ = 720;
    bool running_ = false;
};

// The media source around the stream. A client sets the allocator, takes a presentation
// descriptor, selects the stream and a type in it, and passes it to Start. Source events go
// through this object's queue and sample events through the stream's own, so a client has to
// listen to both.
class Source final : public ComObject<IMFMediaSourceEx, AttributesOn<IMFAttributes>, IMFSampleAllocatorControl> {
public:
    Source() : stream_(ComPtr<Stream>::attach(new Stream())) {
        MFCreateEventQueue(queue_.put());
        ComPtr<IMFStreamDescriptor> sd;
        stream_->GetStreamDescriptor(sd.put());
        IMFStreamDescriptor* raw[1] = {sd.get()};
        MFCreatePresentationDescriptor(1, raw, descriptor_.put());
        ComPtr<IMFSensorProfileCollection> profiles;
        MFCreateSensorProfileCollection(profiles.put());
        ComPtr<IMFSensorProfile> legacy;
        MFCreateSensorProfile(KSCAMERAPROFILE_Legacy, 0, nullptr, legacy.put());
        profiles->AddProfile(legacy.get());
        store_.SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.get());
    }
    HRESULT GetEvent(DWORD f, IMFMediaEvent** e) noexcept override { return queue_->GetEvent(f, e); }
    HRESULT BeginGetEvent(IMFAsyncCallback* c, IUnknown* s) noexcept override { return queue_->BeginGetEvent(c, s); }
    HRESULT EndGetEvent(IMFAsyncResult* r, IMFMediaEvent** e) noexcept override { return queue_->EndGetEvent(r, e); }
    HRESULT QueueEvent(MediaEventType t, REFGUID x, HRESULT s, const PROPVARIANT* v) noexcept override {
        return queue_->QueueEventParamVar(t, x, s, v);
    }
    HRESULT GetCharacteristics(DWORD* c) noexcept override {
        *c = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** d) noexcept override {
        // The caller gets a copy, so selecting streams in it leaves the source's own descriptor
        // alone. Start therefore reads the selection from the descriptor it is given.
        return descriptor_->Clone(d);
    }
    // Starts the stream if the caller selected it and it is not running yet. On a running stream,
    // another Start skips that part and queues just MESourceStarted, so the type stays as it was.
    HRESULT Start(IMFPresentationDescriptor* caller, const GUID*, const PROPVARIANT*) noexcept override {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> sd;
        caller->GetStreamDescriptorByIndex(0, &selected, sd.put());
        if (selected && !stream_->running()) {
            descriptor_->SelectStream(0);
            // Queued before the stream starts, so the client is told of the stream before the
            // source reports itself started.
            queue_->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, static_cast<IMFMediaStream2*>(stream_.get()));
            ComPtr<IMFMediaTypeHandler> handler;
            sd->GetMediaTypeHandler(handler.put());
            ComPtr<IMFMediaType> type;
            // The type the client set on the descriptor it passed in. A failure here or in the
            // stream's start returns before MESourceStarted is queued.
            if (HRESULT hr = handler->GetCurrentMediaType(type.put()); FAILED(hr)) return hr;
            if (HRESULT hr = stream_->start(type.get()); FAILED(hr)) return hr;
        }
        PROPVARIANT time;
        PropVariantInit(&time);
        // The start time goes out as a signed 64-bit count of 100 ns units, on the same clock as
        // the sample times.
        time.vt = VT_I8;
        time.hVal.QuadPart = MFGetSystemTime();
        return queue_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &time);
    }
    HRESULT Stop() noexcept override {
        // A stream that is not running gets no second MEStreamStopped; the source's own stopped
        // event is queued in either case.
        if (stream_->running()) stream_->stop();
        descriptor_->DeselectStream(0);
        return queue_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    }
    HRESULT Pause() noexcept override { return MF_E_INVALID_STATE_TRANSITION; }
    HRESULT Shutdown() noexcept override {
        stream_->shut_down();
        return queue_->Shutdown();
    }
    HRESULT GetSourceAttributes(IMFAttributes** a) noexcept override {
        *a = static_cast<IMFAttributes*>(this);
        // The source is its own attribute store, and the caller will release the pointer it
        // receives, so that pointer needs a reference of its own.
        AddRef();
        return S_OK;
    }
    HRESULT GetStreamAttributes(DWORD, IMFAttributes**) noexcept override { return E_NOTIMPL; }
    HRESULT SetD3DManager(IUnknown*) noexcept override { return S_OK; }
    // Has to come before Start, which fails without an allocator. Stream 0 is the one stream there
    // is, so other ids are refused, as is an object without the extended allocator interface.
    HRESULT SetDefaultAllocator(DWORD id, IUnknown* allocator) noexcept override {
        if (id != 0) return E_INVALIDARG;
        ComPtr<IMFVideoSampleAllocatorEx> ex;
        if (HRESULT hr = allocator->QueryInterface(IMFVideoSampleAllocatorEx::iid, ex.put_void()); FAILED(hr))
            return hr;
        stream_->set_allocator(ex.get());
        return S_OK;
    }
    // Tells the client that samples come from an allocator it provides, the one it passes to
    // SetDefaultAllocator.
    HRESULT GetAllocatorUsage(DWORD id, DWORD* input, MFSampleAllocatorUsage* usage) noexcept override {
        *input = id;
        *usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
        return S_OK;
    }

private:
    void* find(REFIID riid) noexcept override {
        // The bases are separate, so each interface id must be answered with a cast to the base
        // that carries it; a pointer to another base would have the wrong method table.
        if (riid == IMFMediaEventGenerator::iid || riid == IMFMediaSource::iid || riid == IMFMediaSourceEx::iid)
            return static_cast<IMFMediaSourceEx*>(this);
        if (riid == IMFAttributes::iid) return static_cast<IMFAttributes*>(this);
        if (riid == IMFSampleAllocatorControl::iid) return static_cast<IMFSampleAllocatorControl*>(this);
        return nullptr;
    }
    ComPtr<Stream> stream_;
    ComPtr<IMFMediaEventQueue> queue_;
    ComPtr<IMFPresentationDescriptor> descriptor_;
};

// Makes the source on the first activation and keeps it, so repeated activations reach the same
// source until DetachObject.
class Activator final : public ComObject<AttributesOn<IMFActivate>> {
public:
    HRESULT ActivateObject(REFIID riid, void** out) noexcept override {
        std::lock_guard lock(mutex_);
        if (!source_) source_ = ComPtr<IMFMediaSourceEx>::attach(new Source());
        return source_->QueryInterface(riid, out);
    }
    HRESULT ShutdownObject() noexcept override { return S_OK; }
    HRESULT DetachObject() noexcept override {
        std::lock_guard lock(mutex_);
        // Drops this object's reference alone. A client still holding the source keeps it alive,
        // and the next activation makes a new one.
        source_.reset();
        return S_OK;
    }

private:
    void* find(REFIID riid) noexcept override {
        if (riid == IMFAttributes::iid || riid == IMFActivate::iid) return static_cast<IMFActivate*>(this);
        return nullptr;
    }
    std::mutex mutex_;
    ComPtr<IMFMediaSourceEx> source_;
};

// Makes a new activator per call, so two clients never share a source through it.
class Factory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) noexcept override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // The out pointer is already null here, so a caller that ignores the error finds no stale
        // value.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto activator = ComPtr<IMFActivate>::attach(new Activator());
        // The local reference ends on return, leaving the caller's as the one that keeps the
        // activator; if the interface is not supported, the activator goes with it.
        return activator->QueryInterface(riid, out);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IClassFactory::iid ? static_cast<IClassFactory*>(this) : nullptr;
    }
};

// Writes one string value below HKEY_LOCAL_MACHINE; a null name means the key's default value. The
// copies make sure both texts end in a null, and the size is in bytes with that null counted:
// "Both" takes (4 + 1) * 2 = 10.
HRESULT set_text(std::u16string_view key, LPCWSTR name, std::u16string_view text) {
    std::u16string k(key), t(text);
    LSTATUS s = RegSetKeyValueW(HKEY_LOCAL_MACHINE, k.c_str(), name, REG_SZ, t.c_str(),
                                static_cast<DWORD>((t.size() + 1) * sizeof(WCHAR)));
    return HRESULT_FROM_WIN32(s);
}

}  // namespace

// Entry point for COM: the factory obtained here makes the activator, and that makes the source.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(clsid == test_class)) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = ComPtr<IClassFactory>::attach(new Factory());
    return factory->QueryInterface(riid, out);
}

// S_FALSE keeps the library loaded, as nothing here counts the objects still in use.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

// Records where this library was loaded from, so that COM can find it by class id. The first
// failing write ends it, leaving earlier values in place; DllUnregisterServer removes the whole
// key.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HMODULE module = nullptr;
    // Finds the module through the address of this very function, so it works under any file name.
    // The reference count is left unchanged, so there is no handle to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&DllRegisterServer), &module))
        return HRESULT_FROM_WIN32(static_cast<LSTATUS>(GetLastError()));
    WCHAR path[1024];
    if (GetModuleFileNameW(module, path, 1024) == 0) return HRESULT_FROM_WIN32(static_cast<LSTATUS>(GetLastError()));
    std::u16string server = std::u16string(class_key) + u"\\InprocServer32";
    if (HRESULT hr = set_text(server, nullptr, path); FAILED(hr)) return hr;
    if (HRESULT hr = set_text(server, u"ThreadingModel", u"Both"); FAILED(hr)) return hr;
    return set_text(class_key, nullptr, u"Test camera");
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    std::u16string key(class_key);
    // Deletes the class key with everything below it, including InprocServer32.
    return HRESULT_FROM_WIN32(RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()));
}
