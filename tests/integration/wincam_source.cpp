// The camera library's COM objects in-process: class factory, activator,
// source and stream, their identity, their events and the samples they make,
// on the platform stand-in, with a private frame feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "activator.hpp"
#include "core/clock.hpp"
#include "feed.hpp"
#include "lib.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_writer.hpp"
#include "mf/guids.hpp"
#include "mf/platform.hpp"
#include "mf/sensor_profile.hpp"
#include "platform/shared_memory.hpp"
#include "scoped_env.hpp"
#include "shared.hpp"
#include "source.hpp"
#include "stream.hpp"

namespace quorvel::wincam {
namespace {

using Events = std::vector<MediaEventType>;

// Every event queued so far, without waiting.
Events drain(IMFMediaEventGenerator* generator, std::vector<ComPtr<IMFMediaEvent>>* kept = nullptr) {
    // Reads with the no-wait flag until the queue reports itself empty, so a test never blocks
    // here. Types come back in queue order, and when kept starts out empty, kept[i] is the event
    // whose type is types[i].
    Events types;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
        if (hr == MF_E_NO_EVENTS_AVAILABLE) break;
        EXPECT_EQ(hr, S_OK);
        // Another failure, such as MF_E_SHUTDOWN, has already failed the expectation above;
        // leaving the loop keeps it from spinning on the same error.
        if (FAILED(hr)) break;
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        types.push_back(type);
        if (kept != nullptr) kept->push_back(event);
    }
    return types;
}

// The process id separates test programs running at the same time, and the counter separates
// fixtures within one process. In process 4242 the first name is /quorvel-test-camsource-4242-0
// and the next ends in -1. Without this a test could meet frames left by another.
std::string feed_name_for_test() {
    static std::atomic<int> counter{0};
    return "/quorvel-test-camsource-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

template <typename I>
ComPtr<I> query(IUnknown* object) {
    // The returned pointer owns its own reference. A refusal fails the test without stopping it,
    // and the caller then gets an empty pointer.
    ComPtr<I> out;
    EXPECT_EQ(object->QueryInterface(I::iid, out.put_void()), S_OK);
    return out;
}

// COM requires an object to give the same IUnknown pointer however it is asked, so comparing two
// of these results tells whether two interfaces belong to one object. The reference taken here is
// gone on return: use the result for comparison, and only while the caller still holds the object.
IUnknown* identity_of(IUnknown* object) {
    ComPtr<IUnknown> unknown;
    object->QueryInterface(IID_IUnknown, unknown.put_void());
    return unknown.get();  // still held by the object itself
}

// The frame server's side of one camera: class factory, activator, source,
// its stream descriptor and an allocator, as the frame server obtains them.
class CameraGraph : public ::testing::Test {
protected:
    // Each step needs the object from the step before, so a failed ASSERT ends the setup and
    // leaves the later pointers empty. The feed name is already in the environment by now, because
    // feed_env_ is built with the fixture, before SetUp runs.
    void SetUp() override {
        ASSERT_EQ(get_class_object(camera_class_id, IID_IClassFactory, factory_.put_void()), S_OK);
        ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IMFActivate, activator_.put_void()), S_OK);
        ASSERT_EQ(activator_->ActivateObject(IID_IMFMediaSourceEx, source_.put_void()), S_OK);
        ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, allocator_.put_void()), S_OK);
        ASSERT_EQ(source_->CreatePresentationDescriptor(presentation_.put()), S_OK);
        BOOL selected = FALSE;
        ASSERT_EQ(presentation_->GetStreamDescriptorByIndex(0, &selected, stream_descriptor_.put()), S_OK);
        // The stream begins deselected, which is why start() has to call SelectStream before it
        // starts the source.
        EXPECT_FALSE(selected);
        ASSERT_EQ(stream_descriptor_->GetMediaTypeHandler(handler_.put()), S_OK);
    }
    void TearDown() override {
        // The result is ignored on purpose: a test may have shut the source down itself, and a
        // second Shutdown answers MF_E_SHUTDOWN. The check covers a setup that failed before the
        // source existed.
        if (source_) source_->Shutdown();
        platform::remove_shared_memory(feed_name_);
    }

    void give_allocator() {
        // Has to come before the source is started with its stream selected; without an allocator
        // that Start fails. The source takes it through a separate interface, under stream
        // identifier 0.
        ComPtr<IMFSampleAllocatorControl> control = query<IMFSampleAllocatorControl>(source_.get());
        ASSERT_EQ(control->SetDefaultAllocator(0, allocator_.get()), S_OK);
    }
    // Picks type `index`, selects the stream and starts; returns the stream.
    ComPtr<IMFMediaStream2> start(DWORD index = 0) {
        // The type is set on the handler of the same descriptor that is passed to Start, which is
        // how the source learns the choice. The stream comes out of the MENewStream event, and the
        // result is empty if there was none. Only the source's queue is drained: MEStreamStarted
        // is still waiting on the stream, and a test must drain it before calling pull().
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(handler_->GetMediaTypeByIndex(index, type.put()), S_OK);
        EXPECT_EQ(handler_->SetCurrentMediaType(type.get()), S_OK);
        EXPECT_EQ(presentation_->SelectStream(0), S_OK);
        PROPVARIANT position;
        PropVariantInit(&position);
        EXPECT_EQ(source_->Start(presentation_.get(), &GUID_NULL, &position), S_OK);
        std::vector<ComPtr<IMFMediaEvent>> events;
        drain(source_.get(), &events);
        ComPtr<IMFMediaStream2> stream;
        for (auto& event : events) {
            MediaEventType kind = MEUnknown;
            event->GetType(&kind);
            if (kind != MENewStream) continue;
            PROPVARIANT value;
            PropVariantInit(&value);
            event->GetValue(&value);
            EXPECT_EQ(value.vt, VT_UNKNOWN);
            // The query takes a reference of its own, so clearing the variant below does not take
            // the stream away from the caller.
            stream = query<IMFMediaStream2>(value.punkVal);
            PropVariantClear(&value);
        }
        return stream;
    }
    // One sample: its pixels packed (no padding), time and duration.
    struct Pulled {
        // Starts as a failure, so a default Pulled cannot pass for a delivered sample. When the
        // request fails, sample stays null and picture stays empty.
        HRESULT hr = E_FAIL;
        // Keeping a Pulled keeps its sample out of the allocator's pool; the pool test relies on
        // this.
        ComPtr<IMFSample> sample;
        std::vector<std::uint8_t> picture;
        bool padding_untouched = true;
    };
    Pulled pull(IMFMediaStream2* stream, std::uint32_t w, std::uint32_t h, IUnknown* token = nullptr) {
        Pulled out;
        // Takes exactly one event, without waiting, so the sample must already be queued when
        // RequestSample returns and the stream's queue must be empty beforehand. A leftover
        // MEStreamStarted would be taken instead and fail the MEMediaSample check.
        out.hr = stream->RequestSample(token);
        if (FAILED(out.hr)) return out;
        ComPtr<IMFMediaEvent> event;
        EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), S_OK);
        MediaEventType kind = MEUnknown;
        event->GetType(&kind);
        EXPECT_EQ(kind, MEMediaSample);
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        out.sample = query<IMFSample>(value.punkVal);
        PropVariantClear(&value);
        ComPtr<IMFMediaBuffer> buffer;
        out.sample->GetBufferByIndex(0, buffer.put());
        ComPtr<IMF2DBuffer2> buffer_2d = query<IMF2DBuffer2>(buffer.get());
        BYTE* scanline0 = nullptr;
        BYTE* start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        EXPECT_EQ(buffer_2d->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &length), S_OK);
        // NV12 stores h rows of luma followed by h / 2 rows of interleaved chroma at the same
        // pitch. For 640 by 360 that is 360 + 180 = 540 rows, and 345,600 bytes once packed.
        for (std::size_t row = 0; row < h + h / 2; ++row) {
            const BYTE* line = scanline0 + row * static_cast<std::size_t>(pitch);
            // The copy stops at the pitch when the buffer's rows are shorter than w, so it does
            // not run on into the next row.
            out.picture.insert(out.picture.end(), line, line + std::min<std::size_t>(w, pitch));
            // Bytes from w up to the pitch belong to no pixel and must still hold the fill value.
            // One changed byte clears the flag for the whole picture; when pitch equals w there is
            // nothing to look at and it stays true.
            for (LONG x = static_cast<LONG>(w); x < pitch; ++x)
                out.padding_untouched = out.padding_untouched && line[x] == mf::padding_byte;
        }
        buffer_2d->Unlock2D();
        return out;
    }

    // Must stay declared before feed_env_, which reads it: members are initialised in declaration
    // order.
    std::string feed_name_ = feed_name_for_test();
    // Points the camera at this test's private feed. Declared before the COM pointers, so it is
    // built before them and destroyed after they have released their objects.
    testing::ScopedEnv feed_env_{"QUORVEL_FEED_NAME", feed_name_};
    ComPtr<IClassFactory> factory_;
    ComPtr<IMFActivate> activator_;
    ComPtr<IMFMediaSourceEx> source_;
    ComPtr<IMFVideoSampleAllocatorEx> allocator_;
    ComPtr<IMFPresentationDescriptor> presentation_;
    ComPtr<IMFStreamDescriptor> stream_descriptor_;
    ComPtr<IMFMediaTypeHandler> handler_;
};

TEST_F(CameraGraph, EveryObjectAnswersTheSharedIdentityAndItsOwnInterfaces) {
    // The stream is reached through its attributes, since the source hands out the stream object
    // itself here; the last row of the table checks that the other stream interfaces share its
    // identity.
    ComPtr<IMFAttributes> stream_attributes;
    ASSERT_EQ(source_->GetStreamAttributes(0, stream_attributes.put()), S_OK);
    struct Object {
        const char* what;
        IUnknown* object;
        std::vector<GUID> own;
    };
    const Object objects[] = {
        {"class factory", factory_.get(), {IID_IClassFactory}},
        {"activator", activator_.get(), {IID_IMFActivate, IID_IMFAttributes}},
        {"source", source_.get(),
         {IID_IMFMediaSourceEx, IID_IMFMediaSource, IID_IMFMediaEventGenerator, IID_IMFGetService, IID_IKsControl,
          IID_IMFSampleAllocatorControl, IID_IMFAttributes}},
        {"stream", stream_attributes.get(),
         {IID_IMFMediaStream2, IID_IMFMediaStream, IID_IMFMediaEventGenerator, IID_IKsControl, IID_IMFAttributes}},
    };
    const GUID everywhere[] = {IID_IUnknown, IID_IInspectable, IID_IAgileObject, IID_IMarshal,
                               IID_IWeakReferenceSource};
    // Two of these are genuine interfaces of the factory and the activator, so the loop below
    // skips an entry that the object lists among its own.
    const GUID nowhere[] = {IID_IMFSample, IID_IMFMediaType, IID_IClassFactory, IID_IMFActivate};
    for (const Object& o : objects) {
        SCOPED_TRACE(o.what);
        IUnknown* identity = identity_of(o.object);
        for (const GUID& iid : everywhere) {
            ComPtr<IUnknown> answer;
            EXPECT_EQ(o.object->QueryInterface(iid, answer.put_void()), S_OK) << mf::guid_to_string(iid);
        }
        // These two must be the very same pointer as IUnknown, not merely belong to the same
        // object. IMarshal and IWeakReferenceSource are held only to the looser check above, that
        // the query succeeds.
        for (const GUID& iid : {IID_IInspectable, IID_IAgileObject}) {
            ComPtr<IUnknown> answer;
            o.object->QueryInterface(iid, answer.put_void());
            EXPECT_EQ(answer.get(), identity);
        }
        for (const GUID& iid : o.own) {
            ComPtr<IUnknown> answer;
            EXPECT_EQ(o.object->QueryInterface(iid, answer.put_void()), S_OK) << mf::guid_to_string(iid);
            EXPECT_EQ(identity_of(answer.get()), identity);
        }
        for (const GUID& iid : nowhere) {
            if (std::find(o.own.begin(), o.own.end(), iid) != o.own.end()) continue;
            // A non-null starting value proves that a refused query clears the caller's pointer.
            // It is a raw pointer because a ComPtr holding address 1 would try to release it.
            void* answer = reinterpret_cast<void*>(1);
            EXPECT_EQ(o.object->QueryInterface(iid, &answer), E_NOINTERFACE) << mf::guid_to_string(iid);
            EXPECT_EQ(answer, nullptr);
        }
        EXPECT_EQ(o.object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

        // One count for all entries.
        ComPtr<IInspectable> inspectable = query<IInspectable>(o.object);
        ComPtr<IUnknown> own = query<IUnknown>(o.object);
        // Adds through one interface and releases through another. If AddRef returns 6, Release
        // must return 5; separate counters per interface would not line up like this. The pair
        // also leaves the count as it was.
        const ULONG after_add = inspectable->AddRef();
        EXPECT_EQ(own->Release(), after_add - 1);
        // Both outputs start with values the call must overwrite: a success that left them alone
        // would show 7 and a non-null pointer.
        ULONG count = 7;
        IID* iids = reinterpret_cast<IID*>(1);
        EXPECT_EQ(inspectable->GetIids(&count, &iids), S_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(iids, nullptr);
        TrustLevel level = FullTrust;
        EXPECT_EQ(inspectable->GetTrustLevel(&level), S_OK);
        EXPECT_EQ(level, BaseTrust);
        EXPECT_EQ(inspectable->GetTrustLevel(nullptr), E_POINTER);
    }
}

TEST_F(CameraGraph, AWeakReferenceResolvesOnlyWhileTheObjectLives) {
    // Declared outside the block so that it outlives the factory it refers to.
    ComPtr<IWeakReference> weak;
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get_class_object(camera_class_id, IID_IClassFactory, factory.put_void()), S_OK);
        ComPtr<IWeakReferenceSource> weak_source = query<IWeakReferenceSource>(factory.get());
        ASSERT_EQ(weak_source->GetWeakReference(weak.put()), S_OK);
        // The source interface is a strong reference to the same factory. With it gone, Resolve is
        // tried while only factory holds the object.
        weak_source.reset();
        ComPtr<IInspectable> resolved;
        ASSERT_EQ(weak->Resolve(IID_IInspectable, resolved.put()), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(resolved.get()), identity_of(factory.get()));
    }
    // The factory's last reference went with the block. Resolve still returns S_OK for a dead
    // object and reports the loss only through a null pointer, so a caller has to test the pointer
    // and not just the result.
    IInspectable* resolved = reinterpret_cast<IInspectable*>(1);
    EXPECT_EQ(weak->Resolve(IID_IInspectable, &resolved), S_OK);
    EXPECT_EQ(resolved, nullptr);
}

TEST_F(CameraGraph, ClassObjectAndFactoryRefuseWhatTheyDoNotServe) {
    const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(get_class_object(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(get_class_object(camera_class_id, IID_IClassFactory, nullptr), E_POINTER);
    // The out pointer is spoiled again before each refusal, so that each one shows on its own that
    // it writes null.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(get_class_object(camera_class_id, IID_IMFActivate, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    object = reinterpret_cast<void*>(1);
    // A non-null outer object asks for aggregation, which the factory refuses whatever interface
    // is wanted.
    EXPECT_EQ(factory_->CreateInstance(factory_.get(), IID_IMFActivate, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IMFActivate, nullptr), E_POINTER);
    EXPECT_EQ(factory_->LockServer(TRUE), S_OK);

    // A new activator each time, holding the two activation items.
    ComPtr<IMFActivate> second;
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IMFActivate, second.put_void()), S_OK);
    EXPECT_NE(second.get(), activator_.get());
    UINT32 count = 0;
    EXPECT_EQ(second->GetCount(&count), S_OK);
    // The two entries are the ones read below, so an extra attribute on a new activator would fail
    // here.
    EXPECT_EQ(count, 2u);
    UINT32 associated = 0;
    EXPECT_EQ(second->GetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, &associated), S_OK);
    EXPECT_EQ(associated, 1u);
    GUID clsid{};
    EXPECT_EQ(second->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    EXPECT_EQ(clsid, camera_class_id);
}

TEST_F(CameraGraph, ActivatorKeepsOneLiveSourceUntilDetached) {
    ComPtr<IMFMediaSource> again;
    // Asking for a different interface must not build a second source: the identity has to match
    // the one made in SetUp, and likewise for the attributes interface below.
    ASSERT_EQ(activator_->ActivateObject(IID_IMFMediaSource, again.put_void()), S_OK);
    EXPECT_EQ(identity_of(again.get()), identity_of(source_.get()));
    ComPtr<IMFAttributes> as_attributes;
    ASSERT_EQ(activator_->ActivateObject(IID_IMFAttributes, as_attributes.put_void()), S_OK);
    EXPECT_EQ(identity_of(as_attributes.get()), identity_of(source_.get()));
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(activator_->ActivateObject(IID_IClassFactory, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    // ShutdownObject succeeds but does not drop or stop the cached source, as the next activation
    // shows. DetachObject is the call that makes the activator forget it.
    EXPECT_EQ(activator_->ShutdownObject(), S_OK);
    ASSERT_EQ(activator_->ActivateObject(IID_IMFMediaSource, again.put_void()), S_OK);
    EXPECT_EQ(identity_of(again.get()), identity_of(source_.get()));  // still cached

    // A source that was shut down is never handed out again.
    ASSERT_EQ(source_->Shutdown(), S_OK);
    ComPtr<IMFMediaSourceEx> rebuilt;
    ASSERT_EQ(activator_->ActivateObject(IID_IMFMediaSourceEx, rebuilt.put_void()), S_OK);
    // source_ still holds the old object, so its address cannot have been reused and unequal
    // pointers really mean two objects.
    EXPECT_NE(identity_of(rebuilt.get()), identity_of(source_.get()));
    DWORD characteristics = 0;
    EXPECT_EQ(rebuilt->GetCharacteristics(&characteristics), S_OK);
    ComPtr<IMFPresentationDescriptor> descriptor;
    // This is the proof that the rebuilt source is live: a source that was shut down answers
    // MF_E_SHUTDOWN here, while GetCharacteristics above succeeds either way.
    EXPECT_EQ(rebuilt->CreatePresentationDescriptor(descriptor.put()), S_OK);

    // Detached: a new graph, with a new stream of its own.
    EXPECT_EQ(activator_->DetachObject(), S_OK);
    ComPtr<IMFMediaSourceEx> fresh;
    ASSERT_EQ(activator_->ActivateObject(IID_IMFMediaSourceEx, fresh.put_void()), S_OK);
    EXPECT_NE(identity_of(fresh.get()), identity_of(rebuilt.get()));
    ComPtr<IMFAttributes> fresh_stream, old_stream;
    fresh->GetStreamAttributes(0, fresh_stream.put());
    rebuilt->GetStreamAttributes(0, old_stream.put());
    EXPECT_NE(identity_of(fresh_stream.get()), identity_of(old_stream.get()));
    // TearDown knows only source_, so the two sources made in this test are shut down by hand.
    fresh->Shutdown();
    rebuilt->Shutdown();
}

TEST_F(CameraGraph, SourceAttributesCarryTheTwoSensorProfiles) {
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(source_->GetSourceAttributes(attributes.put()), S_OK);
    // The source is its own attribute store as far as callers can tell: no separate object is
    // handed out.
    EXPECT_EQ(identity_of(attributes.get()), identity_of(source_.get()));
    UINT32 count = 0;
    EXPECT_EQ(attributes->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    ComPtr<IMFSensorProfileCollection> profiles;
    ASSERT_EQ(attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_IMFSensorProfileCollection,
                                     profiles.put_void()),
              S_OK);
    ASSERT_EQ(profiles->GetProfileCount(), 2u);
    struct Expected {
        GUID type;
        std::u16string filter;
    };
    // Order matters, because profile i is compared with row i. The first covers rates up to 30 and
    // the second rates from 60; both have index 0 and differ by type.
    const Expected expected[] = {{KSCAMERAPROFILE_Legacy, u"((RES==;FRT<=30,1;SUT==))"},
                                 {KSCAMERAPROFILE_HighFrameRate, u"((RES==;FRT>=60,1;SUT==))"}};
    for (DWORD i = 0; i < 2; ++i) {
        ComPtr<IMFSensorProfile> profile;
        ASSERT_EQ(profiles->GetProfile(i, profile.put()), S_OK);
        SENSORPROFILEID id{};
        profile->GetProfileId(&id);
        EXPECT_EQ(id.Type, expected[i].type) << i;
        EXPECT_EQ(id.Index, 0u);
        LPWSTR filter = nullptr;
        ASSERT_EQ(query<IQuorvelSensorProfileFilters>(profile.get())->GetProfileFilter(0, &filter), S_OK);
        EXPECT_EQ(std::u16string(filter), expected[i].filter);
        // The filter text was allocated for the caller, who must free it with the COM task
        // allocator once it has been compared.
        CoTaskMemFree(filter);
    }

    ComPtr<IMFAttributes> stream_attributes;
    ASSERT_EQ(source_->GetStreamAttributes(0, stream_attributes.put()), S_OK);
    EXPECT_EQ(stream_attributes->GetCount(&count), S_OK);
    // The four entries are the category, the identifier, the shared flag and the frame source
    // types, each read below.
    EXPECT_EQ(count, 4u);
    GUID category{};
    EXPECT_EQ(stream_attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);
    // Starts at 9 because the expected identifier is 0, which an unwritten variable could
    // otherwise imitate.
    UINT32 value = 9;
    EXPECT_EQ(stream_attributes->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &value), S_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(stream_attributes->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &value), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(stream_attributes->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &value), S_OK);
    EXPECT_EQ(value, 1u);
}

TEST(CameraAttributes, ForwardToTheStoreWithANullBufferMadeEmpty) {
    const GUID key{0xABCDEF01, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
    ComPtr<IMFAttributes> store;
    ASSERT_EQ(MFCreateAttributes(store.put(), 4), S_OK);
    ASSERT_EQ(store->SetString(key, u"camera"), S_OK);
    const GUID blob_key{0xABCDEF02, 0, 0, {}};
    ASSERT_EQ(store->SetBlob(blob_key, reinterpret_cast<const UINT8*>("ab"), 2), S_OK);
    // The activator works on the store it is given rather than on a copy, so a write through
    // either one is visible through the other. The checks below depend on that.
    ComPtr<CameraActivator> activator = CameraActivator::create(store);

    // The store is asked with a real buffer of length 0, and the activator with a null buffer that
    // claims 5. Both must give the same result and report the same length, so the activator has to
    // replace the null and its claimed size with an empty buffer.
    WCHAR empty[1] = {0};
    UINT32 store_length = 99, forwarded_length = 99;
    const HRESULT from_store = store->GetString(key, empty, 0, &store_length);
    EXPECT_EQ(activator->GetString(key, nullptr, 5, &forwarded_length), from_store);
    EXPECT_EQ(forwarded_length, store_length);
    UINT8 no_bytes[1] = {0};
    UINT32 store_size = 99, forwarded_size = 99;
    EXPECT_EQ(activator->GetBlob(blob_key, nullptr, 5, &forwarded_size),
              store->GetBlob(blob_key, no_bytes, 0, &store_size));
    EXPECT_EQ(forwarded_size, store_size);
    // A null blob is stored as an empty one even though the caller claims 7 bytes, replacing the
    // two bytes stored above.
    EXPECT_EQ(activator->SetBlob(blob_key, nullptr, 7), S_OK);
    EXPECT_EQ(store->GetBlobSize(blob_key, &store_size), S_OK);
    EXPECT_EQ(store_size, 0u);

    // Whatever the store holds, through the activator, unchecked.
    EXPECT_EQ(activator->SetUINT32(key, 5), S_OK);
    UINT32 value = 0;
    EXPECT_EQ(store->GetUINT32(key, &value), S_OK);
    EXPECT_EQ(value, 5u);
    // The null output is passed straight on, so whatever the store answers is also the activator's
    // answer; the test compares the two instead of naming a code.
    EXPECT_EQ(activator->GetDouble(key, nullptr), store->GetDouble(key, nullptr));
    EXPECT_EQ(activator->DeleteAllItems(), S_OK);
    EXPECT_EQ(store->GetCount(&value), S_OK);
    EXPECT_EQ(value, 0u);
}

TEST_F(CameraGraph, StartStopRestartAndShutdownQueueTheirEventsInOrder) {
    give_allocator();
    // Taken before Start, so that the reported start time can be bracketed between this and a
    // second reading.
    const MFTIME before = MFGetSystemTime();
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(handler_->GetMediaTypeByIndex(1, type.put()), S_OK);
    ASSERT_EQ(handler_->SetCurrentMediaType(type.get()), S_OK);
    ASSERT_EQ(presentation_->SelectStream(0), S_OK);
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = 5'000'000;  // meaningless to a live source
    ASSERT_EQ(source_->Start(presentation_.get(), &GUID_NULL, &position), S_OK);
    std::vector<ComPtr<IMFMediaEvent>> events;
    // The new stream must be announced before the source says it has started; the lines below rely
    // on that order when they read events[0] and events[1].
    EXPECT_EQ(drain(source_.get(), &events), (Events{MENewStream, MESourceStarted}));
    PROPVARIANT started;
    PropVariantInit(&started);
    events[1]->GetValue(&started);
    EXPECT_EQ(started.vt, VT_I8);
    // The event carries the system time of the start, not the 5,000,000 passed in as the position.
    EXPECT_GE(started.hVal.QuadPart, before);
    EXPECT_LE(started.hVal.QuadPart, MFGetSystemTime());
    PROPVARIANT new_stream;
    PropVariantInit(&new_stream);
    events[0]->GetValue(&new_stream);
    ComPtr<IMFMediaStream2> stream = query<IMFMediaStream2>(new_stream.punkVal);
    PropVariantClear(&new_stream);
    EXPECT_EQ(drain(stream.get()), Events{MEStreamStarted});
    // Started with the caller's type, not the first one.
    EXPECT_EQ(pull(stream.get(), 1280, 720).picture, make_placeholder(1280, 720).pixels);

    // Started again while running: only the source's event; the type stays.
    ComPtr<IMFMediaType> other;
    // Changes the current type while the stream is running. It has no effect on this run, so
    // samples stay at 1280 by 720, but it is remembered for the next start from the stopped state.
    handler_->GetMediaTypeByIndex(2, other.put());
    handler_->SetCurrentMediaType(other.get());
    ASSERT_EQ(source_->Start(presentation_.get(), nullptr, &position), S_OK);
    EXPECT_EQ(drain(source_.get()), Events{MESourceStarted});
    EXPECT_EQ(drain(stream.get()), Events{});
    EXPECT_EQ(pull(stream.get(), 1280, 720).picture, make_placeholder(1280, 720).pixels);

    // Started with the stream deselected: the stream stops.
    presentation_->DeselectStream(0);
    ASSERT_EQ(source_->Start(presentation_.get(), nullptr, &position), S_OK);
    EXPECT_EQ(drain(stream.get()), Events{MEStreamStopped});
    EXPECT_EQ(drain(source_.get()), Events{MESourceStarted});
    MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
    EXPECT_EQ(stream->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);

    // Restarted: a new-stream event again, with the type now current.
    presentation_->SelectStream(0);
    ASSERT_EQ(source_->Start(presentation_.get(), &GUID_NULL, &position), S_OK);
    EXPECT_EQ(drain(source_.get()), (Events{MENewStream, MESourceStarted}));
    EXPECT_EQ(drain(stream.get()), Events{MEStreamStarted});
    // The 640 by 360 type chosen earlier, during the first run, takes effect now because the
    // stream was stopped in between.
    EXPECT_EQ(pull(stream.get(), 640, 360).picture, make_placeholder(640, 360).pixels);

    ASSERT_EQ(source_->Stop(), S_OK);
    EXPECT_EQ(drain(stream.get()), Events{MEStreamStopped});
    EXPECT_EQ(drain(source_.get()), Events{MESourceStopped});
    ASSERT_EQ(source_->Stop(), S_OK);  // stopped already: the source's event only
    EXPECT_EQ(drain(stream.get()), Events{});
    EXPECT_EQ(drain(source_.get()), Events{MESourceStopped});

    ASSERT_EQ(source_->Shutdown(), S_OK);
    EXPECT_EQ(source_->Shutdown(), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> none;
    // After shutdown the event queues refuse as well, on both the source and the stream, so a
    // reader gets an error and not an empty queue.
    EXPECT_EQ(source_->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(source_->Start(presentation_.get(), nullptr, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(source_->Stop(), MF_E_SHUTDOWN);
    ComPtr<IMFPresentationDescriptor> descriptor;
    EXPECT_EQ(source_->CreatePresentationDescriptor(descriptor.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaSource> parent;
    EXPECT_EQ(stream->GetMediaSource(parent.put()), MF_E_SHUTDOWN);
    // Some calls do not change with shutdown: the stream's state and the source's characteristics
    // can still be read, and Pause gives the same refusal it gives on a live source.
    EXPECT_EQ(stream->GetStreamState(&state), S_OK);
    DWORD characteristics = 0;
    EXPECT_EQ(source_->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics, MFMEDIASOURCE_IS_LIVE);
    EXPECT_EQ(source_->Pause(), MF_E_INVALID_STATE_TRANSITION);
}

TEST_F(CameraGraph, StartRefusesBadArgumentsAndAMissingAllocator) {
    presentation_->SelectStream(0);
    const GUID other_format{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(source_->Start(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(source_->Start(presentation_.get(), &other_format, nullptr), E_INVALIDARG);
    // Both refusals above come before any event is queued, so a bad argument leaves no trace for
    // the frame server to read.
    EXPECT_EQ(drain(source_.get()), Events{});
    // No allocator yet: the stream is announced, then the start fails.
    EXPECT_EQ(source_->Start(presentation_.get(), nullptr, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(drain(source_.get()), Events{MENewStream});
    EXPECT_EQ(source_->Pause(), MF_E_INVALID_STATE_TRANSITION);
}

TEST_F(CameraGraph, SourceStubsAndAllocatorControlAnswerAsFixed) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(source_->GetStreamAttributes(1, attributes.put()), E_INVALIDARG);
    void* service = nullptr;
    EXPECT_EQ(query<IMFGetService>(source_.get())->GetService(GUID_NULL, IID_IUnknown, &service),
              MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(source_->SetD3DManager(nullptr), S_OK);
    KSPROPERTY property{};
    ULONG returned = 0;
    ComPtr<IMFAttributes> stream_attributes;
    source_->GetStreamAttributes(0, stream_attributes.put());
    // The source and the stream give the same fixed answer to all three kernel-streaming calls.
    for (IUnknown* object : {static_cast<IUnknown*>(source_.get()), static_cast<IUnknown*>(stream_attributes.get())}) {
        ComPtr<IKsControl> ks = query<IKsControl>(object);
        EXPECT_EQ(ks->KsProperty(&property, sizeof property, nullptr, 0, &returned), hresult(0x80070492));
        EXPECT_EQ(ks->KsMethod(&property, sizeof property, nullptr, 0, &returned), hresult(0x80070492));
        EXPECT_EQ(ks->KsEvent(&property, sizeof property, nullptr, 0, &returned), hresult(0x80070492));
    }

    ComPtr<IMFSampleAllocatorControl> control = query<IMFSampleAllocatorControl>(source_.get());
    // The three refusals are distinct: an unknown stream identifier, a null allocator, and an
    // object that is not an allocator, for which the class factory stands in.
    EXPECT_EQ(control->SetDefaultAllocator(1, allocator_.get()), E_INVALIDARG);
    EXPECT_EQ(control->SetDefaultAllocator(0, nullptr), E_POINTER);
    EXPECT_EQ(control->SetDefaultAllocator(0, factory_.get()), E_NOINTERFACE);
    DWORD input = 0;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    // Stream 5 does not exist, yet the call succeeds and echoes the number back, unlike
    // SetDefaultAllocator. The usage starts at a different value, so the answer must really be
    // written.
    EXPECT_EQ(control->GetAllocatorUsage(5, &input, &usage), S_OK);
    EXPECT_EQ(input, 5u);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
    EXPECT_EQ(control->GetAllocatorUsage(5, nullptr, &usage), E_POINTER);
}

TEST_F(CameraGraph, StreamStatesFollowTheirTable) {
    give_allocator();
    ComPtr<IMFMediaStream2> stream = start(0);
    ASSERT_TRUE(stream);
    EXPECT_EQ(drain(stream.get()), Events{MEStreamStarted});
    ComPtr<IMFMediaSource> parent;
    EXPECT_EQ(stream->GetMediaSource(parent.put()), S_OK);
    EXPECT_EQ(identity_of(parent.get()), identity_of(source_.get()));

    struct Step {
        // An int rather than the enumeration, so that the table can hold 3, which is not one of
        // its states.
        int state;
        HRESULT result;
        Events events;
        MF_STREAM_STATE after;
    };
    // The rows build on one another and cannot be reordered. Running again while running queues
    // nothing, pausing queues nothing, and resuming queues MEStreamStarted. Pausing from stopped
    // is refused.
    const Step steps[] = {
        {MF_STREAM_STATE_RUNNING, S_OK, {}, MF_STREAM_STATE_RUNNING},
        {MF_STREAM_STATE_PAUSED, S_OK, {}, MF_STREAM_STATE_PAUSED},
        {MF_STREAM_STATE_RUNNING, S_OK, {MEStreamStarted}, MF_STREAM_STATE_RUNNING},
        {3, MF_E_INVALID_STATE_TRANSITION, {}, MF_STREAM_STATE_RUNNING},
        {MF_STREAM_STATE_STOPPED, S_OK, {MEStreamStopped}, MF_STREAM_STATE_STOPPED},
        {MF_STREAM_STATE_PAUSED, MF_E_INVALID_STATE_TRANSITION, {}, MF_STREAM_STATE_STOPPED},
        {MF_STREAM_STATE_RUNNING, S_OK, {MEStreamStarted}, MF_STREAM_STATE_RUNNING},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        // A refused step must leave things as they were, so the events and the state are checked
        // after failures too.
        EXPECT_EQ(stream->SetStreamState(static_cast<MF_STREAM_STATE>(step.state)), step.result);
        EXPECT_EQ(drain(stream.get()), step.events);
        MF_STREAM_STATE state{};
        stream->GetStreamState(&state);
        EXPECT_EQ(state, step.after);
    }
    // Paused samples still come on request.
    ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
    EXPECT_EQ(pull(stream.get(), 1920, 1080).hr, S_OK);
}

TEST_F(CameraGraph, SamplesAreTimedTokenedAndPooled) {
    give_allocator();
    ComPtr<IMFMediaStream2> stream = start(2);
    ASSERT_TRUE(stream);
    drain(stream.get());

    ComPtr<IMFAttributes> token;
    ASSERT_EQ(MFCreateAttributes(token.put(), 1), S_OK);
    const MFTIME before = MFGetSystemTime();
    // The token travels with this one request and must come back on its sample; the second request
    // passes none.
    Pulled first = pull(stream.get(), 640, 360, token.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pulled second = pull(stream.get(), 640, 360);
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_EQ(second.hr, S_OK);
    LONGLONG t1 = 0, t2 = 0, d1 = 0, d2 = 0;
    first.sample->GetSampleTime(&t1);
    second.sample->GetSampleTime(&t2);
    first.sample->GetSampleDuration(&d1);
    second.sample->GetSampleDuration(&d2);
    EXPECT_GE(t1, before);
    EXPECT_GE(t2 - t1, 200'000);  // the 20 ms between the requests, in 100-ns units
    // One frame at 30 per second: 10,000,000 units of 100 ns divided by 30, rounded down.
    EXPECT_EQ(d1, 333'333);
    EXPECT_EQ(d2, 333'333);
    ComPtr<IUnknown> carried;
    EXPECT_EQ(first.sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, carried.put_void()), S_OK);
    EXPECT_EQ(carried.get(), identity_of(token.get()));
    // A request without a token must yield a sample with no token attribute at all, not one
    // holding null.
    EXPECT_EQ(second.sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, carried.put_void()),
              MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(first.picture, make_placeholder(640, 360).pixels);
    EXPECT_TRUE(first.padding_untouched);

    // Ten samples in the pool: with all of them out, the allocator's refusal
    // comes back and nothing is queued.
    std::vector<Pulled> held;
    held.push_back(std::move(first));
    held.push_back(std::move(second));
    while (held.size() < sample_pool_size) held.push_back(pull(stream.get(), 640, 360));
    // With every sample held, the request itself fails, and the empty drain below shows that no
    // event was queued for it.
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_EQ(drain(stream.get()), Events{});
    // Dropping one Pulled releases its sample, which makes room for exactly one more request.
    held.pop_back();
    EXPECT_EQ(pull(stream.get(), 640, 360).hr, S_OK);

    // Stopped: the allocator is uninitialised and says so.
    ASSERT_EQ(source_->Stop(), S_OK);
    drain(stream.get());
    // Stopping changes the refusal: the pool is no longer empty but uninitialised, even though
    // samples from it are still held here.
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(drain(stream.get()), Events{});
}

TEST_F(CameraGraph, BuffersTooNarrowForTheirPictureAreQueuedUnwritten) {
    ComPtr<IQuorvelAllocatorPitch> pitch = query<IQuorvelAllocatorPitch>(allocator_.get());
    // Rows of 638 bytes for a picture 640 wide, two bytes short. The pitch is set before the
    // source gets the allocator and starts.
    ASSERT_EQ(pitch->SetRowPitch(640 - 2), S_OK);
    give_allocator();
    ComPtr<IMFMediaStream2> stream = start(2);
    ASSERT_TRUE(stream);
    drain(stream.get());
    // Asks for 638 so that the reading matches the real row length. The request must still succeed
    // and queue its sample; what shows that the picture was skipped is that the 638 * 540 =
    // 344,520 bytes still hold the fill value.
    Pulled sample = pull(stream.get(), 638, 360);
    ASSERT_EQ(sample.hr, S_OK);
    EXPECT_TRUE(std::all_of(sample.picture.begin(), sample.picture.end(),
                            [](std::uint8_t b) { return b == mf::padding_byte; }));
}

TEST_F(CameraGraph, SamplesShowTheFeedsFramesScaledToTheStartedType) {
    give_allocator();
    ComPtr<IMFMediaStream2> stream = start(1);
    ASSERT_TRUE(stream);
    drain(stream.get());
    // The first request creates the feed; then the receiver's writer finds it.
    EXPECT_EQ(pull(stream.get(), 1280, 720).picture, make_placeholder(1280, 720).pixels);
    ManualClock clock;
    // Has to come after the first request: the camera creates the feed, and the writer opens it
    // under the same name.
    media::FrameFeedWriter writer(feed_name_, clock);
    std::vector<std::uint8_t> frame(packed_nv12_size(640, 360));
    // A varying pattern, so misplaced or badly scaled rows show up. It runs 0, 4, 8, 13 and wraps
    // at a byte: at i = 57 it is 252, at i = 58 it is 256 and becomes 0.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 / 7);
    writer.write_frame(640, 360, frame);
    ASSERT_TRUE(writer.is_open());

    // This size function takes the height and then the pitch, while packed_nv12_size takes the
    // width first. For 1280 by 720 the result is 1,382,400 bytes.
    std::vector<std::uint8_t> expected(pitched_nv12_size(720, 1280));
    ASSERT_TRUE(scale_nv12(frame.data(), frame.size(), 640, 360, expected.data(), expected.size(), 1280, 720, 1280));
    const Pulled sample = pull(stream.get(), 1280, 720);
    // The expected picture comes from the same scaler, so the match can be exact. This checks the
    // way from the feed to the sample, not the quality of the scaling.
    EXPECT_EQ(sample.picture, expected);
    EXPECT_TRUE(sample.padding_untouched);
}

TEST(CameraStreamAlone, NeedsItsSourceAndAllocatorBeforeItCanRun) {
    ComPtr<CameraStream> stream;
    ASSERT_EQ(CameraStream::create(stream), S_OK);
    ComPtr<IMFMediaSource> parent;
    // Without a source the stream answers as it does after a shutdown. GetStreamState is the
    // exception and reports stopped.
    EXPECT_EQ(stream->GetMediaSource(parent.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE_RUNNING), MF_E_SHUTDOWN);
    MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
    EXPECT_EQ(stream->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);

    ComPtr<IMFStreamDescriptor> descriptor;
    ASSERT_EQ(stream->GetStreamDescriptor(descriptor.put()), S_OK);
    DWORD id = 9, count = 0;
    EXPECT_EQ(descriptor->GetStreamIdentifier(&id), S_OK);
    EXPECT_EQ(id, 0u);
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(descriptor->GetMediaTypeHandler(handler.put()), S_OK);
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    ComPtr<IMFMediaType> current, first;
    ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
    ASSERT_EQ(handler->GetMediaTypeByIndex(0, first.put()), S_OK);
    // The same object, not an equal copy: a caller that chooses no type gets the first one, 1920
    // by 1080.
    EXPECT_EQ(current.get(), first.get());
    stream->shutdown();
}

TEST(CameraMediaTypes, ThreeNv12SizesLargestFirst) {
    ComPtr<IMFMediaType> types[3];
    ASSERT_EQ(build_media_types(types), S_OK);
    // Width, height and average bit rate. NV12 takes 12 bits per pixel, so at 30 frames per second
    // the first is 1920 * 1080 * 12 * 30 = 746,496,000, and the others follow in the same way.
    const UINT32 sizes[3][3] = {{1920, 1080, 746'496'000}, {1280, 720, 331'776'000}, {640, 360, 82'944'000}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        IMFMediaType* type = types[i].get();
        GUID guid{};
        UINT64 pair = 0;
        UINT32 value = 0;
        type->GetGUID(MF_MT_MAJOR_TYPE, &guid);
        EXPECT_EQ(guid, MFMediaType_Video);
        type->GetGUID(MF_MT_SUBTYPE, &guid);
        EXPECT_EQ(guid, MFVideoFormat_NV12);
        type->GetUINT64(MF_MT_FRAME_SIZE, &pair);
        // Media Foundation packs such pairs into one 64-bit value with the first number in the
        // upper half: width over height here, and numerator over denominator for the rate and the
        // pixel aspect ratio below.
        EXPECT_EQ(pair, (UINT64{sizes[i][0]} << 32) | sizes[i][1]);
        type->GetUINT64(MF_MT_FRAME_RATE, &pair);
        EXPECT_EQ(pair, (UINT64{30} << 32) | 1);
        type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &pair);
        EXPECT_EQ(pair, (UINT64{1} << 32) | 1);
        type->GetUINT32(MF_MT_INTERLACE_MODE, &value);
        EXPECT_EQ(value, 2u);
        type->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &value);
        EXPECT_EQ(value, 1u);
        type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value);
        // The stride equals the width, one byte per luma pixel with no padding. An allocator may
        // still use a wider pitch, which is why readers go by the pitch of the locked buffer.
        EXPECT_EQ(value, sizes[i][0]);
        type->GetUINT32(MF_MT_AVG_BITRATE, &value);
        EXPECT_EQ(value, sizes[i][2]);
        UINT32 count = 0;
        type->GetCount(&count);
        // The nine attributes are the ones read above, so adding one to the types has to be
        // matched here.
        EXPECT_EQ(count, 9u);
    }
}

}  // namespace
}  // namespace quorvel::wincam
