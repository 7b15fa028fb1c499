// The COM and media stand-in: the attribute store, event queues,
// descriptors, the sample allocator and sensor profiles, as the camera
// library and the frame-server harness rely on them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mf/com_object.hpp"
#include "mf/mf.hpp"

namespace {

using quorvel::mf::ComPtr;

// The keys differ both in their first field and in the first of the last eight bytes.
constexpr GUID key_a{0x11111111, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID key_b{0x22222222, 0, 0, {2, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID key_c{0x33333333, 0, 0, {3, 0, 0, 0, 0, 0, 0, 0}};

// Uses EXPECT because a fatal assertion can only stand in a function that returns void. The 4 is
// an initial size, not a limit on the number of items.
ComPtr<IMFAttributes> new_store() {
    ComPtr<IMFAttributes> store;
    EXPECT_EQ(MFCreateAttributes(store.put(), 4), S_OK);
    return store;
}

// A plain object whose reference count tests can read.
class Counted final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** out) noexcept override {
        // Answers to IUnknown alone. Any other id gets a null pointer along with the error, as COM
        // requires.
        if (riid == IUnknown::iid) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    // Nothing is deleted at zero, so the object can live on a test's stack and its count can still
    // be read after others have let go of it.
    ULONG Release() noexcept override { return --refs; }
    // Starts at 1 for the test's own reference. A count of 2 therefore means that exactly one
    // other holder exists.
    std::atomic<ULONG> refs{1};
};

TEST(MfAttributes, GettersReportMissingKeysAndWrongTypesWithTheirCodes) {
    auto store = new_store();
    ASSERT_EQ(store->SetUINT32(key_a, 7), S_OK);
    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g{};
    UINT32 n = 0;
    WCHAR text[8];
    UINT8 blob[8];
    ComPtr<IUnknown> unknown;
    // Wraps getters with different parameter lists into one shape that takes just the key, so the
    // loop can treat them alike.
    struct Case {
        const char* name;
        std::function<HRESULT(REFGUID)> call;
    };
    std::vector<Case> cases = {
        {"GetUINT32", [&](REFGUID k) { return store->GetUINT32(k, &u32); }},
        {"GetUINT64", [&](REFGUID k) { return store->GetUINT64(k, &u64); }},
        {"GetDouble", [&](REFGUID k) { return store->GetDouble(k, &d); }},
        {"GetGUID", [&](REFGUID k) { return store->GetGUID(k, &g); }},
        {"GetStringLength", [&](REFGUID k) { return store->GetStringLength(k, &n); }},
        {"GetString", [&](REFGUID k) { return store->GetString(k, text, 8, &n); }},
        {"GetBlobSize", [&](REFGUID k) { return store->GetBlobSize(k, &n); }},
        {"GetBlob", [&](REFGUID k) { return store->GetBlob(k, blob, 8, &n); }},
        {"GetUnknown", [&](REFGUID k) { return store->GetUnknown(k, IUnknown::iid, unknown.put_void()); }},
    };
    // key_b was not set, so every getter must report it as missing. key_a holds a UINT32, so each
    // getter for another type must report the wrong type instead.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(key_b), MF_E_ATTRIBUTENOTFOUND) << c.name;
        // The names are C strings, and comparing them directly would compare addresses, hence the
        // string_view.
        if (std::string_view(c.name) != "GetUINT32") {
            EXPECT_EQ(c.call(key_a), MF_E_INVALIDTYPE) << c.name;
        }
    }
    // The right getter still works after all the failed calls, so none of them disturbed the
    // stored value.
    EXPECT_EQ(store->GetUINT32(key_a, &u32), S_OK);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(store->GetUINT32(key_a, nullptr), E_POINTER);
}

TEST(MfAttributes, StringsAndBlobsNeedRoomForAllTheirBytes) {
    auto store = new_store();
    ASSERT_EQ(store->SetString(key_a, u"abcd"), S_OK);
    WCHAR text[5] = {};
    // Starts at a wrong value so that the later check for 4 proves the call wrote it. The reported
    // length does not count the terminator.
    UINT32 length = 99;
    EXPECT_EQ(store->GetString(key_a, text, 4, &length), E_NOT_SUFFICIENT_BUFFER);  // no room for the terminator
    EXPECT_EQ(store->GetString(key_a, text, 5, &length), S_OK);
    EXPECT_EQ(std::u16string_view(text), u"abcd");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(store->GetString(key_a, nullptr, 5, &length), E_POINTER);

    const UINT8 bytes[3] = {1, 2, 3};
    ASSERT_EQ(store->SetBlob(key_b, bytes, 3), S_OK);
    UINT8 out[3] = {};
    UINT32 size = 0;
    EXPECT_EQ(store->GetBlob(key_b, out, 2, &size), E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(store->GetBlob(key_b, out, 3, &size), S_OK);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(out[2], 3);
    // An empty blob through a non-null buffer is a value; a null buffer is not.
    UINT8 none = 0;
    EXPECT_EQ(store->SetBlob(key_c, &none, 0), S_OK);
    EXPECT_EQ(store->GetBlob(key_c, &none, 0, &size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(store->SetBlob(key_c, nullptr, 0), E_POINTER);

    LPWSTR allocated = nullptr;
    ASSERT_EQ(store->GetAllocatedString(key_a, &allocated, &length), S_OK);
    EXPECT_EQ(std::u16string_view(allocated), u"abcd");
    // The caller owns the allocated copy and has to release it with the COM allocator.
    CoTaskMemFree(allocated);
}

TEST(MfAttributes, ItemsKeepInsertionOrderAndCopiesReplaceTheDestination) {
    auto store = new_store();
    store->SetUINT32(key_b, 1);
    store->SetGUID(key_a, MFVideoFormat_NV12);
    store->SetUINT32(key_b, 2);  // a replaced value keeps its place
    GUID key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    // key_b was inserted first and then overwritten, so it must still be at index 0 and carry the
    // later value, 2. Index 1 holds key_a, and index 2 is past the end.
    ASSERT_EQ(store->GetItemByIndex(0, &key, &value), S_OK);
    EXPECT_EQ(key, key_b);
    EXPECT_EQ(value.ulVal, 2u);
    PropVariantClear(&value);
    ASSERT_EQ(store->GetItemByIndex(1, &key, nullptr), S_OK);
    EXPECT_EQ(key, key_a);
    EXPECT_EQ(store->GetItemByIndex(2, &key, nullptr), E_INVALIDARG);

    auto other = new_store();
    other->SetUINT64(key_c, 5);
    // Copying clears the destination first: other held key_c and receives two items, so its count
    // must be 2, not 3.
    ASSERT_EQ(store->CopyAllItems(other.get()), S_OK);
    UINT32 count = 0;
    other->GetCount(&count);
    EXPECT_EQ(count, 2u);
    // A null value pointer turns GetItem into a plain test for presence.
    EXPECT_EQ(other->GetItem(key_c, nullptr), MF_E_ATTRIBUTENOTFOUND);
    BOOL equal = FALSE;
    ASSERT_EQ(store->Compare(other.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal), S_OK);
    EXPECT_TRUE(equal);
    // Now other holds both items of store plus key_c. Matching all items fails, matching the items
    // of store succeeds because each is found in other, and matching the items of other fails on
    // key_c.
    other->SetUINT32(key_c, 9);
    store->Compare(other.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal);
    EXPECT_FALSE(equal);
    store->Compare(other.get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, &equal);
    EXPECT_TRUE(equal);
    store->Compare(other.get(), MF_ATTRIBUTES_MATCH_THEIR_ITEMS, &equal);
    EXPECT_FALSE(equal);
}

TEST(MfAttributes, ObjectValuesHoldOneReferenceUntilReplacedOrDeleted) {
    Counted object;
    {
        auto store = new_store();
        ASSERT_EQ(store->SetUnknown(key_a, &object), S_OK);
        // One reference is the test's own and one belongs to the store.
        EXPECT_EQ(object.refs, 2u);
        ComPtr<IUnknown> back;
        ASSERT_EQ(store->GetUnknown(key_a, IUnknown::iid, back.put_void()), S_OK);
        EXPECT_EQ(back.get(), &object);
        // GetUnknown handed out a reference of its own, which has to go before the count is read.
        // Otherwise the object would still be at 2 after the next step.
        back.reset();
        // Overwriting the object with a number must release it, just as deleting the item would.
        store->SetUINT32(key_a, 1);
        EXPECT_EQ(object.refs, 1u);
        store->SetUnknown(key_b, &object);
    }
    EXPECT_EQ(object.refs, 1u);  // the store's end released it
}

TEST(MfEventQueue, HandsOutEventsInOrderAndSaysWhenNoneWaits) {
    ComPtr<IMFMediaEventQueue> queue;
    ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
    ComPtr<IMFMediaEvent> event;
    // Without the no-wait flag this call would block for good, since nothing has been queued yet.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_NO_EVENTS_AVAILABLE);
    PROPVARIANT time;
    PropVariantInit(&time);
    time.vt = VT_I8;
    time.hVal.QuadPart = 42;
    // The first event carries a value and the second passes a null one, which must read back as
    // VT_EMPTY further down.
    ASSERT_EQ(queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &time), S_OK);
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr), S_OK);
    MediaEventType type = 0;
    ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), S_OK);
    event->GetType(&type);
    EXPECT_EQ(type, MESourceStarted);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I8);
    EXPECT_EQ(value.hVal.QuadPart, 42);
    // With flags 0 the call may block, but the second event is already queued, so it returns at
    // once.
    ASSERT_EQ(queue->GetEvent(0, event.put()), S_OK);
    event->GetType(&type);
    EXPECT_EQ(type, MEStreamStarted);
    event->GetValue(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(MfEventQueue, ShutdownWakesABlockedWaiterAndRefusesEverythingAfter) {
    ComPtr<IMFMediaEventQueue> queue;
    ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
    // Written by the waiter thread and read by the test, hence atomic, as is the flag below.
    std::atomic<HRESULT> waited{S_OK};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        ComPtr<IMFMediaEvent> event;
        waited = queue->GetEvent(0, event.put());
    });
    while (!started) std::this_thread::yield();
    // The waiter counts as the queue's subscriber once it blocks.
    ComPtr<IMFMediaEvent> event;
    // The started flag shows merely that the thread runs. This loop ends once the waiter is inside
    // GetEvent, so the shutdown has a blocked thread to wake instead of arriving ahead of it.
    while (queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) != MF_E_MULTIPLE_SUBSCRIBERS)
        std::this_thread::yield();
    ASSERT_EQ(queue->Shutdown(), S_OK);
    // Joining first makes sure the waiter has stored its result before it is compared.
    waiter.join();
    EXPECT_EQ(waited, MF_E_SHUTDOWN);
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    // A second shutdown is refused like every other call after the first.
    EXPECT_EQ(queue->Shutdown(), MF_E_SHUTDOWN);
}

// Collects what an asynchronous wait delivers.
class Callback final : public quorvel::mf::detail::ComObject<IMFAsyncCallback> {
public:
    explicit Callback(IMFMediaEventQueue* queue) : queue_(queue) {}
    // In Media Foundation, E_NOTIMPL here means that the callback accepts the default behaviour.
    HRESULT GetParameters(DWORD*, DWORD*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) noexcept override {
        ComPtr<IMFMediaEvent> event;
        // Ends the wait that this result belongs to. At shutdown it fails without an event, so the
        // type stays 0 and the error code is what gets recorded.
        HRESULT hr = queue_->EndGetEvent(result, event.put());
        MediaEventType type = 0;
        if (event) event->GetType(&type);
        // Taken after the call into the queue, so the queue is not entered while this mutex is
        // held.
        std::lock_guard lock(mutex_);
        results_.push_back({hr, type, result->GetStateNoAddRef()});
        done_.notify_all();
        return S_OK;
    }
    struct Delivery {
        HRESULT hr;
        MediaEventType type;
        // Kept without a reference, just to compare its address with the state passed to
        // BeginGetEvent. It must not be dereferenced.
        IUnknown* state;
    };
    // Returns the n-th delivery since the object was made, counting from 1, and blocks until it is
    // there. After 30 seconds it gives E_FAIL instead, so a lost callback fails the test instead
    // of hanging it.
    Delivery wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(30), [&] { return results_.size() >= n; });
        return results_.size() >= n ? results_[n - 1] : Delivery{E_FAIL, 0, nullptr};
    }

private:
    void* find(REFIID riid) noexcept override {
        // The cast matters because the result is a void pointer: it has to hold the address of the
        // interface, which need not be that of the whole object.
        return riid == IMFAsyncCallback::iid ? static_cast<IMFAsyncCallback*>(this) : nullptr;
    }

    // Borrowed, not counted. The queue has to stay alive while a delivery may still call into it.
    IMFMediaEventQueue* queue_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<Delivery> results_;
};

TEST(MfEventQueue, AsynchronousWaitsDeliverOnTheWorkThreadAndAllowOneSubscriber) {
    ComPtr<IMFMediaEventQueue> queue;
    ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
    // Counted objects: the work thread lets go of them after delivering.
    auto callback_owner = ComPtr<Callback>::attach(new Callback(queue.get()));
    auto other = ComPtr<Callback>::attach(new Callback(queue.get()));
    Callback& callback = *callback_owner.get();
    ComPtr<IMFAttributes> state = new_store();
    ASSERT_EQ(queue->BeginGetEvent(&callback, state.get()), S_OK);
    // The two refusals differ by who asks: the callback that is already waiting gets
    // MULTIPLE_BEGIN, another one gets MULTIPLE_SUBSCRIBERS. A synchronous GetEvent counts as
    // another subscriber as well.
    EXPECT_EQ(queue->BeginGetEvent(&callback, nullptr), MF_E_MULTIPLE_BEGIN);
    EXPECT_EQ(queue->BeginGetEvent(other.get(), nullptr), MF_E_MULTIPLE_SUBSCRIBERS);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_MULTIPLE_SUBSCRIBERS);

    queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, state.get());
    // The delivery comes from another thread, so the test waits for it before looking at the
    // result.
    auto first = callback.wait_for(1);
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.type, MENewStream);
    EXPECT_EQ(first.state, static_cast<IUnknown*>(state.get()));

    // A wait still pending at shutdown is answered with it.
    ASSERT_EQ(queue->BeginGetEvent(&callback, nullptr), S_OK);
    queue->Shutdown();
    // Deliveries add up over the life of the callback, so the answer to this wait is number 2.
    EXPECT_EQ(callback.wait_for(2).hr, MF_E_SHUTDOWN);
}

ComPtr<IMFMediaType> video_type(UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    // Width goes in the high 32 bits and height in the low ones, so 1920 by 1080 becomes
    // 0x0000078000000438. The width is widened first because shifting a 32-bit value by 32 is
    // undefined.
    type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{width} << 32) | height);
    return type;
}

TEST(MfDescriptors, AClonesSharesItsStreamDescriptorsButNotItsSelection) {
    ComPtr<IMFMediaType> types[2] = {video_type(1920, 1080), video_type(1280, 720)};
    // The creating function takes an array of plain pointers, while the ComPtr array above keeps
    // the types alive.
    IMFMediaType* raw[2] = {types[0].get(), types[1].get()};
    ComPtr<IMFStreamDescriptor> stream;
    ASSERT_EQ(MFCreateStreamDescriptor(0, 2, raw, stream.put()), S_OK);
    IMFStreamDescriptor* streams[1] = {stream.get()};
    ComPtr<IMFPresentationDescriptor> original;
    ASSERT_EQ(MFCreatePresentationDescriptor(1, streams, original.put()), S_OK);
    original->SetUINT32(key_a, 3);

    ComPtr<IMFPresentationDescriptor> clone;
    ASSERT_EQ(original->Clone(clone.put()), S_OK);
    UINT32 copied = 0;
    EXPECT_EQ(clone->GetUINT32(key_a, &copied), S_OK);
    EXPECT_EQ(copied, 3u);
    // Selects the stream in the clone alone. The checks below expect it to stay unselected in the
    // original.
    ASSERT_EQ(clone->SelectStream(0), S_OK);

    // Starts as TRUE so that the first check fails if the call leaves it untouched.
    BOOL selected = TRUE;
    ComPtr<IMFStreamDescriptor> from_original, from_clone;
    original->GetStreamDescriptorByIndex(0, &selected, from_original.put());
    EXPECT_FALSE(selected);
    clone->GetStreamDescriptorByIndex(0, &selected, from_clone.put());
    EXPECT_TRUE(selected);
    // Both hand out the very same stream descriptor, which is why a type set through one shows up
    // in the other.
    EXPECT_EQ(from_original.get(), from_clone.get());

    // The caller's choice of type, made through the clone, is what the original sees.
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(from_clone->GetMediaTypeHandler(handler.put()), S_OK);
    ComPtr<IMFMediaType> current;
    // Offering two types does not select either, so there is no current type until one is set.
    EXPECT_EQ(handler->GetCurrentMediaType(current.put()), MF_E_NOT_INITIALIZED);
    ComPtr<IMFMediaType> second;
    ASSERT_EQ(handler->GetMediaTypeByIndex(1, second.put()), S_OK);
    EXPECT_EQ(handler->GetMediaTypeByIndex(2, current.put()), MF_E_NO_MORE_TYPES);
    handler->SetCurrentMediaType(second.get());
    ComPtr<IMFMediaTypeHandler> original_handler;
    from_original->GetMediaTypeHandler(original_handler.put());
    ASSERT_EQ(original_handler->GetCurrentMediaType(current.put()), S_OK);
    // The same pointer, not an equal copy: the type passed in at creation went through the handler
    // and came back.
    EXPECT_EQ(current.get(), types[1].get());

    EXPECT_EQ(original->GetStreamDescriptorByIndex(1, &selected, from_original.put()), E_INVALIDARG);
    // This type is a new object that matches an offered one by content, so the comparison is not
    // by address. 320 by 240 is not among the offered sizes.
    EXPECT_EQ(handler->IsMediaTypeSupported(video_type(1280, 720).get(), nullptr), S_OK);
    EXPECT_EQ(handler->IsMediaTypeSupported(video_type(320, 240).get(), nullptr), MF_E_INVALIDMEDIATYPE);
}

ComPtr<IMFVideoSampleAllocatorEx> new_allocator() {
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    EXPECT_EQ(MFCreateVideoSampleAllocatorEx(IMFVideoSampleAllocatorEx::iid, allocator.put_void()), S_OK);
    return allocator;
}

TEST(MfAllocator, APoolOfNGivesNSamplesAndTakesThemBackOnRelease) {
    auto allocator = new_allocator();
    ComPtr<IMFSample> sample;
    // A pool has no samples until it has been given a count and a type.
    EXPECT_EQ(allocator->AllocateSample(sample.put()), MF_E_NOT_INITIALIZED);
    ASSERT_EQ(allocator->InitializeSampleAllocator(3, video_type(640, 360).get()), S_OK);
    std::vector<ComPtr<IMFSample>> out(3);
    for (auto& s : out) ASSERT_EQ(allocator->AllocateSample(s.put()), S_OK);
    EXPECT_EQ(allocator->AllocateSample(sample.put()), MF_E_SAMPLEALLOCATOR_EMPTY);

    Counted token;
    out[0]->SetUnknown(MFSampleExtension_Token, &token);
    out[0]->SetSampleTime(5);
    // A plain pointer, kept for its address: holding a reference would stop the sample from
    // returning to the pool in the next line.
    IMFSample* returned = out[0].get();
    out[0].reset();
    EXPECT_EQ(token.refs, 1u);  // a sample coming back is cleared
    // The other two samples are still out, so the pool has just the returned one to give, and it
    // must be the same object. Its time and token must be gone, or one frame's data would leak
    // into the next.
    ASSERT_EQ(allocator->AllocateSample(sample.put()), S_OK);
    EXPECT_EQ(sample.get(), returned);
    LONGLONG time = 0;
    EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetItem(MFSampleExtension_Token, nullptr), MF_E_ATTRIBUTENOTFOUND);

    // Samples still out when the pool closes are freed on their release.
    ASSERT_EQ(allocator->UninitializeSampleAllocator(), S_OK);
    // The slot in out was emptied above, so it can receive the result without touching the samples
    // still held.
    EXPECT_EQ(allocator->AllocateSample(out[0].put()), MF_E_NOT_INITIALIZED);
    // Two samples are in out and one is here. They go back after their pool has closed, while the
    // allocator object itself is still alive.
    sample.reset();
    out.clear();
}

TEST(MfAllocator, BuffersArePaddedPastTheWidthAndLockIn2D) {
    auto allocator = new_allocator();
    ASSERT_EQ(allocator->InitializeSampleAllocator(1, video_type(1280, 720).get()), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(allocator->AllocateSample(sample.put()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);
    ComPtr<IMF2DBuffer2> two_d;
    ASSERT_EQ(buffer.as(two_d), S_OK);
    BYTE* scanline0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    // Unlocking a buffer that is not locked is an error.
    EXPECT_EQ(two_d->Unlock2D(), MF_E_INVALIDREQUEST);
    ASSERT_EQ(two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length), S_OK);
    EXPECT_GT(pitch, 1280);
    // NV12 has 720 rows of luma and 360 rows of interleaved chroma, each a full pitch long, which
    // makes 720 * pitch * 3 / 2 bytes.
    EXPECT_EQ(length, 720u * static_cast<DWORD>(pitch) * 3 / 2);
    // The first byte behind the picture's 1280 in row 0. The last byte of the whole buffer,
    // checked next, is padding of the last chroma row.
    EXPECT_EQ(start[1280], quorvel::mf::padding_byte);
    EXPECT_EQ(start[length - 1], quorvel::mf::padding_byte);
    // Fills the visible part of row 0 and nothing else, so the copy below can tell written from
    // unwritten bytes.
    std::memset(scanline0, 16, 1280);
    EXPECT_EQ(two_d->Unlock2D(), S_OK);
    DWORD contiguous = 0;
    two_d->GetContiguousLength(&contiguous);
    // The contiguous form leaves the padding out: 1280 * 720 * 3 / 2 is 1382400 bytes, whatever
    // the pitch.
    EXPECT_EQ(contiguous, 1280u * 720 * 3 / 2);
    std::vector<BYTE> picture(contiguous);
    ASSERT_EQ(two_d->ContiguousCopyTo(picture.data(), contiguous), S_OK);
    // In the copy, index 1279 is the last pixel of row 0 and index 1280 the first of row 1,
    // because rows follow each other without padding.
    EXPECT_EQ(picture[1279], 16);
    EXPECT_EQ(picture[1280], quorvel::mf::padding_byte);  // row 1 was never written

    // A test can ask for rows narrower than the picture.
    ComPtr<IQuorvelAllocatorPitch> tuning;
    ASSERT_EQ(allocator.as(tuning), S_OK);
    // Half the picture's width. The allocator is initialised again below, and the new buffer must
    // then report this pitch.
    tuning->SetRowPitch(640);
    // Gives the old sample back before the pool is set up again.
    sample.reset();
    ASSERT_EQ(allocator->InitializeSampleAllocator(1, video_type(1280, 720).get()), S_OK);
    ASSERT_EQ(allocator->AllocateSample(sample.put()), S_OK);
    sample->GetBufferByIndex(0, buffer.put());
    buffer.as(two_d);
    ASSERT_EQ(two_d->Lock2D(&scanline0, &pitch), S_OK);
    EXPECT_EQ(pitch, 640);
    two_d->Unlock2D();
}

TEST(MfAllocator, RefusesTypesItCannotFill) {
    auto allocator = new_allocator();
    ComPtr<IMFMediaType> no_size;
    MFCreateMediaType(no_size.put());
    no_size->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    EXPECT_EQ(allocator->InitializeSampleAllocator(2, no_size.get()), MF_E_INVALIDMEDIATYPE);
    // NV12 stores chroma at half the width, so an odd width such as 641 has no whole number of
    // chroma samples.
    EXPECT_EQ(allocator->InitializeSampleAllocator(2, video_type(641, 360).get()), MF_E_INVALIDMEDIATYPE);
    // The type is valid here, so the refusal is about the count of zero and has a different code.
    EXPECT_EQ(allocator->InitializeSampleAllocator(0, video_type(640, 360).get()), E_INVALIDARG);
}

TEST(MfSensorProfiles, KeepOrderIdsAndFilterTexts) {
    ComPtr<IMFSensorProfileCollection> collection;
    ASSERT_EQ(MFCreateSensorProfileCollection(collection.put()), S_OK);
    for (const GUID* type : {&KSCAMERAPROFILE_Legacy, &KSCAMERAPROFILE_HighFrameRate}) {
        ComPtr<IMFSensorProfile> profile;
        ASSERT_EQ(MFCreateSensorProfile(*type, 0, nullptr, profile.put()), S_OK);
        ASSERT_EQ(profile->AddProfileFilter(0, u"((RES==;FRT<=30,1;SUT==))"), S_OK);
        ASSERT_EQ(collection->AddProfile(profile.get()), S_OK);
        // The same profile cannot be added twice. The second attempt must leave the collection as
        // it was, which the count of 2 after the loop confirms.
        EXPECT_EQ(collection->AddProfile(profile.get()), E_INVALIDARG);
    }
    EXPECT_EQ(collection->GetProfileCount(), 2u);
    ComPtr<IMFSensorProfile> second;
    // Index 1 is the profile added second, so the collection keeps the order of insertion.
    ASSERT_EQ(collection->GetProfile(1, second.put()), S_OK);
    SENSORPROFILEID id{};
    second->GetProfileId(&id);
    EXPECT_EQ(id.Type, KSCAMERAPROFILE_HighFrameRate);
    EXPECT_EQ(id.Index, 0u);

    ComPtr<IQuorvelSensorProfileFilters> filters;
    ASSERT_EQ(second.as(filters), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(filters->GetProfileFilter(0, &text), S_OK);
    EXPECT_EQ(std::u16string_view(text), u"((RES==;FRT<=30,1;SUT==))");
    CoTaskMemFree(text);
    EXPECT_EQ(filters->GetProfileFilter(1, &text), MF_E_NOT_FOUND);

    // The type is in the collection, but with index 0. The search must therefore compare the index
    // as well as the type.
    SENSORPROFILEID missing{KSCAMERAPROFILE_Legacy, 1, 0};
    ComPtr<IMFSensorProfile> found;
    EXPECT_EQ(collection->FindProfile(&missing, found.put()), MF_E_NOT_FOUND);
    collection->RemoveProfileByIndex(0);
    EXPECT_EQ(collection->GetProfileCount(), 1u);
}

TEST(MfIdentity, InterfaceIdsAreDistinctAndGuidsRoundTrip) {
    const GUID ids[] = {IID_IUnknown, IID_IInspectable, IID_IAgileObject, IID_IMarshal, IID_IWeakReference,
                        IID_IWeakReferenceSource, IID_IClassFactory, IID_IErrorInfo, IID_IMFAttributes,
                        IID_IMFMediaType, IID_IMFMediaEvent, IID_IMFAsyncResult, IID_IMFAsyncCallback,
                        IID_IMFMediaEventGenerator, IID_IMFMediaEventQueue, IID_IMFMediaTypeHandler,
                        IID_IMFStreamDescriptor, IID_IMFPresentationDescriptor, IID_IMFMediaBuffer, IID_IMF2DBuffer,
                        IID_IMF2DBuffer2, IID_IMFSample, IID_IMFVideoSampleAllocator, IID_IMFVideoSampleAllocatorEx,
                        IQuorvelAllocatorPitch::iid, IID_IMFActivate, IID_IMFMediaSource, IID_IMFMediaSourceEx,
                        IID_IMFMediaStream, IID_IMFMediaStream2, IID_IMFGetService, IID_IKsControl,
                        IID_IMFSampleAllocatorControl, IID_IMFSensorProfile, IID_IMFSensorProfileCollection,
                        IID_IQuorvelSensorProfileFilters, IID_IMFVirtualCamera};
    std::set<std::string> seen;
    // insert reports false for a value already in the set, so two interfaces sharing an id would
    // fail here. The text form gives the set something it can order.
    for (const GUID& id : ids) EXPECT_TRUE(seen.insert(quorvel::mf::guid_to_string(id)).second);

    auto text = quorvel::mf::guid_to_string(PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(text, "{fb6c4281-0353-11d1-905f-0000c0cc16ba}");
    // Upper-case digits parse to the same id, although the text written above is in lower case.
    EXPECT_EQ(quorvel::mf::guid_from_string("{FB6C4281-0353-11D1-905F-0000C0CC16BA}"), PINNAME_VIDEO_CAPTURE);
    // In order: empty text, missing braces, a letter that is not a hex digit, and a 0 where the
    // first dash belongs. The last two have the right length, so checking the length alone would
    // let them through.
    for (const char* bad : {"", "fb6c4281-0353-11d1-905f-0000c0cc16ba", "{fb6c4281-0353-11d1-905f-0000c0cc16bx}",
                            "{fb6c428100353-11d1-905f-0000c0cc16ba}"})
        EXPECT_FALSE(quorvel::mf::guid_from_string(bad)) << bad;
}

TEST(MfErrorInfo, TheSlotIsPerThreadAndTakenByItsReaders) {
    quorvel::mf::set_error_description("the registry file is broken");
    // Another thread must see an empty slot although this one has just filled its own. Joining at
    // once keeps the two from overlapping.
    std::thread([] { EXPECT_EQ(quorvel::mf::peek_error_description(), ""); }).join();
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    // The first call took the description out of the slot, so a second one finds nothing and says
    // so with S_FALSE, which is a success code.
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);

    // The description goes with the failure it was set for.
    quorvel::mf::set_error_description("the registry file is broken");
    // ERROR_REGISTRY_CORRUPT is 1015, or 0x3F7, and HRESULT_FROM_WIN32 puts 0x8007 in front of it.
    // Building this text must also empty the slot, or the old description would be attached to the
    // next, unrelated failure.
    EXPECT_EQ(quorvel::mf::windows_error_text(HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT)),
              "the registry file is broken (0x800703F7)");
    EXPECT_EQ(quorvel::mf::peek_error_description(), "");
    // With the slot empty, the text falls back to the system's own message for the code.
    EXPECT_EQ(quorvel::mf::windows_error_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
              "The system cannot find the file specified. (0x80070002)");
}

}  // namespace
