/*
 * Plays the part of the platform's camera frame server for one virtual camera: it loads the camera
 * library, opens its source, pulls samples and checks each one. The steps depend on each other
 * through the members they fill, in the order load, activate, choose_type, give_allocator, start,
 * pull, stop and shut_down, and run performs them all. The size chosen in choose_type is what pull
 * measures each picture against. Events are taken strictly in the expected order, so a missing,
 * failed or misplaced one ends the run with an error. With write_feed set, run also plays the
 * receiver by writing known frames and expecting each one back.
 */
#include "frame_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/wincam/feed_writer.hpp"
#include "media/wincam/writer_claim.hpp"
#include "mf/com_object.hpp"

namespace quorvel::frame_server {
namespace {

using mf::ComPtr;

// In Media Foundation's units of 100 ns: 33.3 ms, or about 30 frames a second. Dividing by 10
// below gives 33333 microseconds.
constexpr LONGLONG frame_duration = 333333;
// The platform asks for a sample once a frame time.
constexpr auto sample_interval = std::chrono::microseconds(frame_duration / 10);
// The timeout message in next_event spells out 30 s, so the two have to change together.
constexpr auto event_wait = std::chrono::seconds(30);

std::string code(HRESULT hr) { return mf::windows_error_text(hr); }

// Receives one asynchronous event wait.
// Counted for real: the work thread lets go of it after the waiter has moved on.
class EventWaiter final : public mf::detail::ComObject<IMFAsyncCallback> {
public:
    HRESULT GetParameters(DWORD*, DWORD*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) noexcept override {
        // Storing the result under the lock before notifying means that an Invoke which runs
        // before wait is not lost: the predicate in wait finds the result already there.
        std::lock_guard lock(mutex_);
        result_ = ComPtr<IMFAsyncResult>(result);
        done_.notify_all();
        return S_OK;
    }
    ComPtr<IMFAsyncResult> wait() {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups. On a timeout result_ is still null, and
        // the caller takes that as the failure.
        done_.wait_for(lock, event_wait, [&] { return static_cast<bool>(result_); });
        return result_;
    }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IMFAsyncCallback::iid ? static_cast<IMFAsyncCallback*>(this) : nullptr;
    }

    std::mutex mutex_;
    std::condition_variable done_;
    ComPtr<IMFAsyncResult> result_;
};

std::string event_name(MediaEventType type) {
    switch (type) {
        case MESourceStarted: return "MESourceStarted";
        case MEStreamStarted: return "MEStreamStarted";
        case MENewStream: return "MENewStream";
        case MESourceStopped: return "MESourceStopped";
        case MEStreamStopped: return "MEStreamStopped";
        case MEMediaSample: return "MEMediaSample";
        default: return fmt::format("event {}", type);
    }
}

// The object an event carries.
Result<ComPtr<IUnknown>> event_object(IMFMediaEvent* event) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (HRESULT hr = event->GetValue(&value); FAILED(hr)) return fail("reading the event's value: {}", code(hr));
    if (value.vt != VT_UNKNOWN || value.punkVal == nullptr) {
        PropVariantClear(&value);
        return fail("the event carries no object");
    }
    // attach takes over the reference held by the PROPVARIANT, so value must not be cleared on
    // this path: that would release the object a second time. The other types are cleared above
    // because nobody takes them over.
    auto object = ComPtr<IUnknown>::attach(value.punkVal);
    return object;
}

}  // namespace

std::string Summary::line() const {
    std::string text = fmt::format("{} samples {}x{} NV12: {} from the receiver, {} placeholder, {} pattern", samples,
                                   width, height, receiver, placeholder, pattern);
    // Mentioned only when it happened, so the usual line stays short.
    if (untouched != 0) text += fmt::format(", {} untouched", untouched);
    return text;
}

bool looks_like_placeholder(const std::vector<std::uint8_t>& picture, UINT32 width, UINT32 height) {
    // Rejects a picture smaller than its NV12 size, including the empty one pull returns for an
    // untouched buffer, before any byte is read.
    if (width < 2 || height < 2 || picture.size() < std::size_t{width} * height * 3 / 2) return false;
    // The chroma plane starts right after width * height bytes of luma, as the picture is stored
    // without padding.
    const std::uint8_t* uv = picture.data() + std::size_t{width} * height;
    // Luma of the middle pixel: for 640x480 that is 240 * 640 + 320 = 153920. Together with the
    // first luma byte and the first chroma pair this makes four probes, not a comparison of the
    // whole picture.
    std::size_t centre = std::size_t{height / 2} * width + width / 2;
    return picture[0] == 40 && uv[0] == 129 && uv[1] == 128 && picture[centre] == 54;
}

std::vector<std::uint8_t> pattern_frame(UINT32 width, UINT32 height, unsigned n) {
    std::vector<std::uint8_t> frame(std::size_t{width} * height * 3 / 2);
    // Runs through one and a half heights, so luma and chroma are filled by the same formula. Row
    // 2, column 3 of frame 1 gets 6 + 21 + 11 = 38. Each n shifts every byte by 11 modulo 256, so
    // a frame left over from the previous request never equals the expected one.
    for (UINT32 row = 0; row < height + height / 2; ++row)
        for (UINT32 col = 0; col < width; ++col)
            frame[std::size_t{row} * width + col] = static_cast<std::uint8_t>(row * 3 + col * 7 + n * 11);
    return frame;
}

FrameServer::~FrameServer() {
    // Whatever a failed run left behind goes down as a frame server would take it down.
    if (source_) source_->Shutdown();
    // shut_down clears source_ and activator_ once the source has shut down, so after a complete
    // run the destructor has nothing left to do.
    if (activator_) activator_->DetachObject();
}

Result<void> FrameServer::load(std::optional<GUID> clsid) {
    // Without an explicit class id, the first registered camera is used.
    if (!clsid) {
        auto cameras = mf::registered_virtual_cameras();
        if (!cameras) return fail(cameras.error());
        if (cameras->empty()) return fail("no virtual camera is registered");
        clsid = mf::guid_from_string(cameras->front().source_id);
        if (!clsid) return fail("the virtual camera's source id {} is not a class id", cameras->front().source_id);
    }
    clsid_ = *clsid;
    auto server = mf::load_registered_server(clsid_);
    if (!server) return fail(server.error());
    // Kept beyond this function because shut_down asks the same library whether it can be
    // unloaded.
    server_ = *server;
    HRESULT hr = server_.get_class_object(clsid_, IClassFactory::iid, factory_.put_void());
    if (FAILED(hr)) return fail("DllGetClassObject: {}", code(hr));
    // A success code alone is not enough; the library must also have filled in the pointer.
    if (!factory_) return fail("DllGetClassObject gave no class factory");
    return {};
}

Result<void> FrameServer::activate() {
    if (!factory_) return fail("no class factory: load first");
    HRESULT hr = factory_->CreateInstance(nullptr, IMFActivate::iid, activator_.put_void());
    if (FAILED(hr)) return fail("CreateInstance: {}", code(hr));
    // The source comes from the activation object, which is kept so that shut_down can detach it.
    hr = activator_->ActivateObject(IMFMediaSourceEx::iid, source_.put_void());
    if (FAILED(hr)) return fail("ActivateObject: {}", code(hr));
    DWORD characteristics = 0;
    hr = source_->GetCharacteristics(&characteristics);
    if (FAILED(hr)) return fail("GetCharacteristics: {}", code(hr));
    if ((characteristics & MFMEDIASOURCE_IS_LIVE) == 0) return fail("the source is not live");
    ComPtr<IMFAttributes> attributes;
    hr = source_->GetSourceAttributes(attributes.put());
    if (FAILED(hr)) return fail("GetSourceAttributes: {}", code(hr));
    ComPtr<IMFSensorProfileCollection> profiles;
    hr = attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IMFSensorProfileCollection::iid,
                                profiles.put_void());
    if (FAILED(hr)) return fail("the source has no sensor profiles: {}", code(hr));
    // An empty collection counts as a failure just as a missing one does.
    if (profiles->GetProfileCount() == 0) return fail("the source's sensor-profile collection is empty");
    return {};
}

Result<void> FrameServer::choose_type(DWORD index) {
    if (!source_) return fail("no source: activate first");
    HRESULT hr = source_->CreatePresentationDescriptor(descriptor_.put());
    if (FAILED(hr)) return fail("CreatePresentationDescriptor: {}", code(hr));
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> stream;
    // Only stream 0 is looked at, and the allocator is later given for stream 0 too.
    hr = descriptor_->GetStreamDescriptorByIndex(0, &selected, stream.put());
    if (FAILED(hr)) return fail("GetStreamDescriptorByIndex: {}", code(hr));
    ComPtr<IMFMediaTypeHandler> handler;
    hr = stream->GetMediaTypeHandler(handler.put());
    if (FAILED(hr)) return fail("GetMediaTypeHandler: {}", code(hr));
    ComPtr<IMFMediaType> type;
    hr = handler->GetMediaTypeByIndex(index, type.put());
    if (FAILED(hr)) return fail("media type {}: {}", index, code(hr));
    GUID subtype{};
    UINT64 size = 0;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !(subtype == MFVideoFormat_NV12))
        return fail("media type {} is not NV12", index);
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return fail("media type {} has no frame size", index);
    // MF_MT_FRAME_SIZE packs the width into the upper 32 bits and the height into the lower:
    // 0x00000500000002D0 is 1280x720. The cast for the height drops the upper half.
    width_ = static_cast<UINT32>(size >> 32);
    height_ = static_cast<UINT32>(size);
    // The handler belongs to the stream descriptor inside descriptor_, so the choice reaches the
    // source when start passes that descriptor on.
    if (HRESULT set = handler->SetCurrentMediaType(type.get()); FAILED(set))
        return fail("SetCurrentMediaType: {}", code(set));
    if (HRESULT sel = descriptor_->SelectStream(0); FAILED(sel)) return fail("SelectStream: {}", code(sel));
    return {};
}

Result<void> FrameServer::give_allocator(UINT32 pitch) {
    if (!source_) return fail("no source: activate first");
    HRESULT hr = MFCreateVideoSampleAllocatorEx(IMFVideoSampleAllocatorEx::iid, allocator_.put_void());
    if (FAILED(hr)) return fail("MFCreateVideoSampleAllocatorEx: {}", code(hr));
    // Zero keeps the allocator's own pitch. One wider than the picture gives pull padding to
    // check, and one narrower than the picture leads to the untouched case.
    if (pitch != 0) {
        ComPtr<IQuorvelAllocatorPitch> tuning;
        allocator_.as(tuning);
        tuning->SetRowPitch(pitch);
    }
    ComPtr<IMFSampleAllocatorControl> control;
    hr = source_.as(control);
    if (FAILED(hr)) return fail("the source has no allocator control: {}", code(hr));
    hr = control->SetDefaultAllocator(0, allocator_.get());
    if (FAILED(hr)) return fail("SetDefaultAllocator: {}", code(hr));
    return {};
}

Result<ComPtr<IMFMediaEvent>> FrameServer::next_event(IMFMediaEventGenerator* generator, MediaEventType expected) {
    ComPtr<IMFMediaEvent> event;
    if (asynchronous_) {
        auto waiter = ComPtr<EventWaiter>::attach(new EventWaiter());
        HRESULT hr = generator->BeginGetEvent(waiter.get(), nullptr);
        if (FAILED(hr)) return fail("BeginGetEvent for {}: {}", event_name(expected), code(hr));
        // If this times out, the callback can still arrive later; the waiter is reference counted,
        // so a late Invoke finds a live object.
        auto result = waiter->wait();
        if (!result) return fail("no {} within 30 s", event_name(expected));
        hr = generator->EndGetEvent(result.get(), event.put());
        if (FAILED(hr)) return fail("EndGetEvent for {}: {}", event_name(expected), code(hr));
    } else {
        // Without waiting, the event must already be queued when the source's call returns. An
        // empty queue is an error here, not a reason to try again.
        HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
        if (FAILED(hr)) return fail("waiting for {}: {}", event_name(expected), code(hr));
    }
    MediaEventType type = 0;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    // Checked before the status, so an event out of order is reported as such even if it also
    // carries a failure.
    if (type != expected) return fail("{} came where {} was due", event_name(type), event_name(expected));
    if (FAILED(status)) return fail("{} reports {}", event_name(type), code(status));
    return event;
}

Result<void> FrameServer::start(bool asynchronous) {
    if (!descriptor_) return fail("no media type: choose one first");
    asynchronous_ = asynchronous;
    PROPVARIANT position;
    // An empty position asks the source to start from where it is rather than to seek.
    PropVariantInit(&position);
    HRESULT hr = source_->Start(descriptor_.get(), &GUID_NULL, &position);
    if (FAILED(hr)) return fail("Start: {}", code(hr));
    // MENewStream has to be read first because it carries the stream object, and MEStreamStarted
    // further down comes from that stream's own events.
    auto new_stream = next_event(source_.get(), MENewStream);
    if (!new_stream) return fail(new_stream.error());
    auto object = event_object(new_stream->get());
    if (!object) return fail(object.error().wrap("MENewStream"));
    hr = object->as(stream_);
    if (FAILED(hr)) return fail("MENewStream holds no IMFMediaStream2: {}", code(hr));
    if (auto started = next_event(source_.get(), MESourceStarted); !started) return fail(started.error());
    if (auto started = next_event(stream_.get(), MEStreamStarted); !started) return fail(started.error());
    return {};
}

Result<PulledSample> FrameServer::pull(IUnknown* token) {
    if (!stream_) return fail("no stream: start first");
    HRESULT hr = stream_->RequestSample(token);
    if (FAILED(hr)) return fail("RequestSample: {}", code(hr));
    auto event = next_event(stream_.get(), MEMediaSample);
    if (!event) return fail(event.error());
    auto object = event_object(event->get());
    if (!object) return fail(object.error().wrap("MEMediaSample"));
    ComPtr<IMFSample> sample;
    if (HRESULT q = object->as(sample); FAILED(q)) return fail("MEMediaSample holds no sample: {}", code(q));

    PulledSample out;
    if (HRESULT t = sample->GetSampleTime(&out.time); FAILED(t)) return fail("the sample has no time: {}", code(t));
    // Times must strictly increase, so an equal time fails as well. last_time_ is a member and
    // carries the rule from one pull to the next.
    if (last_time_ && out.time <= *last_time_)
        return fail("sample time {} does not follow {}", out.time, *last_time_);
    last_time_ = out.time;
    if (HRESULT d = sample->GetSampleDuration(&out.duration); FAILED(d))
        return fail("the sample has no duration: {}", code(d));
    if (out.duration != frame_duration) return fail("sample duration {} instead of {}", out.duration, frame_duration);
    ComPtr<IUnknown> returned;
    HRESULT tok = sample->GetUnknown(MFSampleExtension_Token, IUnknown::iid, returned.put_void());
    if (token != nullptr) {
        ComPtr<IUnknown> identity;
        // COM promises one fixed pointer per object only for IUnknown, so both sides are compared
        // through that interface. The token passed in may be another interface of the same object.
        token->QueryInterface(IUnknown::iid, identity.put_void());
        if (FAILED(tok) || returned.get() != identity.get()) return fail("the sample does not carry its token");
    } else if (SUCCEEDED(tok)) {
        return fail("the sample carries a token nobody gave");
    }

    ComPtr<IMFMediaBuffer> buffer;
    if (HRESULT b = sample->GetBufferByIndex(0, buffer.put()); FAILED(b)) return fail("no buffer: {}", code(b));
    ComPtr<IMF2DBuffer2> two_d;
    if (HRESULT b = buffer.as(two_d); FAILED(b)) return fail("the buffer does not lock in 2-D: {}", code(b));
    BYTE* scanline0 = nullptr;
    BYTE* start = nullptr;
    DWORD length = 0;
    // From a successful lock to Unlock2D nothing returns early. Failures are collected in problem
    // and reported after the unlock.
    if (HRESULT l = two_d->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &out.pitch, &start, &length); FAILED(l))
        return fail("Lock2DSize: {}", code(l));
    // NV12 has a full-height luma plane and a half-height chroma plane of the same row width: 720
    // lines give 1080 rows.
    const std::size_t rows = std::size_t{height_} + height_ / 2;
    const auto pitch = static_cast<std::size_t>(out.pitch < 0 ? -out.pitch : out.pitch);
    std::string problem;
    // A width of 1280 with a pitch of 640 ends up here, as does a buffer with too few rows.
    if (pitch < width_ || length < rows * pitch) {
        // Too narrow to hold the picture: the camera must leave it untouched.
        out.written = false;
        // Relies on the allocator filling its buffers with padding_byte: any other value means
        // that the camera wrote there. picture stays empty in this case.
        for (DWORD i = 0; i < length && problem.empty(); ++i)
            if (start[i] != mf::padding_byte) problem = "the camera wrote into a buffer too small for the picture";
    } else {
        out.picture.resize(rows * width_);
        for (std::size_t row = 0; row < rows && problem.empty(); ++row) {
            const BYTE* line = scanline0 + row * pitch;
            // Copies only the visible width, so picture has no padding and can be compared
            // directly with pattern_frame, whatever the pitch.
            std::memcpy(out.picture.data() + row * width_, line, width_);
            // With a width of 1280 and a pitch of 1344, columns 1280 to 1343 of each row must
            // still hold the fill value.
            for (std::size_t col = width_; col < pitch; ++col) {
                if (line[col] != mf::padding_byte) {
                    problem = fmt::format("the camera wrote into the padding of row {}", row);
                    break;
                }
            }
        }
        out.written = true;
    }
    two_d->Unlock2D();
    if (!problem.empty()) return fail("{}", problem);
    return out;
}

Result<void> FrameServer::stop() {
    if (!source_) return fail("no source");
    if (HRESULT hr = source_->Stop(); FAILED(hr)) return fail("Stop: {}", code(hr));
    // Skipped if start never got as far as a stream.
    if (stream_)
        if (auto stopped = next_event(stream_.get(), MEStreamStopped); !stopped) return fail(stopped.error());
    if (auto stopped = next_event(source_.get(), MESourceStopped); !stopped) return fail(stopped.error());
    return {};
}

Result<void> FrameServer::shut_down() {
    if (source_) {
        // Returns before anything is released, so the destructor still has the source and the
        // activator to take down.
        if (HRESULT hr = source_->Shutdown(); FAILED(hr)) return fail("Shutdown: {}", code(hr));
    }
    if (activator_) activator_->DetachObject();
    stream_.reset();
    descriptor_.reset();
    source_.reset();
    activator_.reset();
    factory_.reset();
    allocator_.reset();
    // Asked only after every reference held here is gone, which is when a library might agree to
    // be unloaded. This one has to refuse even then. A library without the export skips the check.
    if (server_.can_unload_now != nullptr && server_.can_unload_now() != S_FALSE)
        return fail("DllCanUnloadNow does not say S_FALSE");
    return {};
}

Result<Summary> FrameServer::run(DWORD type_index, unsigned frames, UINT32 pitch, bool write_feed,
                                 bool asynchronous, bool load_first) {
    // shut_down drops the factory, so each run needs a fresh load. With load_first false, the
    // caller must already have made it.
    if (load_first)
        if (auto step = load(); !step) return fail(step.error());
    if (auto step = activate(); !step) return fail(step.error());
    if (auto step = choose_type(type_index); !step) return fail(step.error());
    if (auto step = give_allocator(pitch); !step) return fail(step.error());
    if (auto step = start(asynchronous); !step) return fail(step.error());

    Summary summary;
    summary.width = width_;
    summary.height = height_;
    // Declared before writer so that it is destroyed after it: the claim is held for as long as
    // the writer exists.
    std::optional<media::FeedWriterClaim> claim;
    if (write_feed) {
        auto taken = media::FeedWriterClaim::take();
        if (!taken) return fail(taken.error());
        claim.emplace(std::move(*taken));
    }
    std::optional<media::FrameFeedWriter> writer;
    // An empty attribute store serves as the token, since pull needs only an object whose identity
    // it can recognise.
    mf::ComPtr<IMFAttributes> token;
    MFCreateAttributes(token.put(), 0);
    const auto first_request = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < frames; ++n) {
        // Each deadline is counted from the first request, so a slow pull does not delay all later
        // ones. Sample 31, with n = 30, is due 30 * 33333 = 999990 microseconds after the first.
        std::this_thread::sleep_until(first_request + n * sample_interval);
        std::optional<std::vector<std::uint8_t>> expected;
        if (write_feed && n > 0) {
            // The first request made the feed; a fresh writer finds it at once.
            if (!writer) writer.emplace();
            // Written before the request, so the sample pulled next has to show exactly this
            // frame.
            expected = pattern_frame(width_, height_, n);
            writer->write_frame(width_, height_, *expected);
            if (!writer->is_open()) return fail("the camera library made no frame feed");
        }
        auto sample = pull(token.get());
        if (!sample) return fail(sample.error().wrap(fmt::format("sample {}", n + 1)));
        ++summary.samples;
        // The order of the branches matters. Once a frame was written only an exact match will do,
        // so a placeholder or an untouched buffer, whose picture is empty, fails the run. The
        // looser classes count only when nothing was expected, which with write_feed means the
        // first sample.
        if (expected && sample->picture == *expected)
            ++summary.pattern;
        else if (expected)
            return fail("sample {} is not the frame written into the feed", n + 1);
        else if (!sample->written)
            ++summary.untouched;
        else if (looks_like_placeholder(sample->picture, width_, height_))
            ++summary.placeholder;
        else
            ++summary.receiver;
    }
    // Stopping and shutting down are part of the check: a run whose samples were all good still
    // fails if either goes wrong.
    if (auto step = stop(); !step) return fail(step.error());
    if (auto step = shut_down(); !step) return fail(step.error());
    return summary;
}

}  // namespace quorvel::frame_server
