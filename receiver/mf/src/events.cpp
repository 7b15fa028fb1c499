/*
 * Carries media events from producers to a single consumer at a time, in the order queued.
 * Producers enter through the QueueEvent family; a consumer either blocks in GetEvent or registers
 * a callback with BeginGetEvent and collects the event with EndGetEvent. One mutex guards the
 * queue, the pending callback and the shutdown flag, and callbacks are posted with it released.
 * Shutdown is final: it drops queued events, wakes a blocked reader and completes a pending
 * request with MF_E_SHUTDOWN.
 */
#include "mf/events.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "async_result.hpp"
#include "attribute_store.hpp"
#include "mf/com_object.hpp"

namespace {

using quorvel::mf::ComPtr;
using quorvel::mf::give_value;
using namespace quorvel::mf::detail;

// Type, status and value are settled before MFCreateMediaEvent hands the event out, so the getters
// read them without a lock.
class MediaEvent final : public ComObject<AttributesOn<IMFMediaEvent>> {
public:
    MediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status)
        : type_(type), extended_type_(extended_type), status_(status) {
        PropVariantInit(&value_);
    }
    ~MediaEvent() override { PropVariantClear(&value_); }
    HRESULT set_value(const PROPVARIANT* value) noexcept {
        // Expects value_ to be empty still, because PropVariantCopy overwrites its destination
        // without freeing it. A null value is valid and leaves the event with an empty one.
        return value == nullptr ? S_OK : PropVariantCopy(&value_, value);
    }

    HRESULT GetType(MediaEventType* type) noexcept override { return give_value(type, type_); }
    HRESULT GetExtendedType(GUID* extended_type) noexcept override { return give_value(extended_type, extended_type_); }
    HRESULT GetStatus(HRESULT* status) noexcept override { return give_value(status, status_); }
    HRESULT GetValue(PROPVARIANT* value) noexcept override {
        if (value == nullptr) return E_POINTER;
        // The caller receives a copy of its own and has to clear it with PropVariantClear.
        return PropVariantCopy(value, &value_);
    }

private:
    void* find(REFIID riid) noexcept override {
        if (riid == IMFAttributes::iid || riid == IMFMediaEvent::iid) return static_cast<IMFMediaEvent*>(this);
        return nullptr;
    }
    MediaEventType type_;
    GUID extended_type_;
    HRESULT status_;
    PROPVARIANT value_;
};

class EventQueue final : public ComObject<IMFMediaEventQueue> {
public:
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) noexcept override {
        if (event == nullptr) return E_POINTER;
        *event = nullptr;
        std::unique_lock lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        // A waiting callback and a blocked reader exclude each other, here and in BeginGetEvent,
        // so it is always clear who gets the next event.
        if (pending_callback_ || blocked_ > 0) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (events_.empty()) {
            if ((flags & MF_EVENT_FLAG_NO_WAIT) != 0) return MF_E_NO_EVENTS_AVAILABLE;
            ++blocked_;
            // The wait releases the mutex, but blocked_ stays raised until this thread holds it
            // again. Other readers are turned away meanwhile, so the event that woke this one
            // cannot be taken by them.
            wake_.wait(lock, [this] { return shut_down_ || !events_.empty(); });
            --blocked_;
            if (shut_down_) return MF_E_SHUTDOWN;
        }
        *event = events_.front().detach();
        // detach has already passed the queue's reference to the caller; what is popped is an
        // empty pointer.
        events_.pop_front();
        return S_OK;
    }

    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) noexcept override {
        if (callback == nullptr) return E_POINTER;
        std::unique_lock lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        if (blocked_ > 0) return MF_E_MULTIPLE_SUBSCRIBERS;
        // The error tells the caller whether its own callback is already waiting or somebody
        // else's is.
        if (pending_callback_)
            return pending_callback_.get() == callback ? MF_E_MULTIPLE_BEGIN : MF_E_MULTIPLE_SUBSCRIBERS;
        pending_callback_ = ComPtr<IMFAsyncCallback>(callback);
        pending_state_ = ComPtr<IUnknown>(state);
        // Events may already be queued, in which case the request is answered at once. One request
        // takes one event: with two queued, the second stays until the next BeginGetEvent.
        dispatch(lock);
        return S_OK;
    }

    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) noexcept override {
        if (result == nullptr || event == nullptr) return E_POINTER;
        *event = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (shut_down_) return MF_E_SHUTDOWN;
        }
        // A request ended by Shutdown carries a failure status and no object, so the status has to
        // be looked at before the object.
        if (HRESULT status = result->GetStatus(); FAILED(status)) return status;
        ComPtr<IUnknown> object;
        if (HRESULT hr = result->GetObject(object.put()); FAILED(hr)) return hr;
        // The result object holds the event that dispatch put there; the query gives the caller a
        // separate reference.
        return object->QueryInterface(IMFMediaEvent::iid, reinterpret_cast<void**>(event));
    }

    HRESULT QueueEvent(IMFMediaEvent* event) noexcept override {
        if (event == nullptr) return E_POINTER;
        std::unique_lock lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        events_.emplace_back(event);
        // Serves a blocked GetEvent, while dispatch serves a pending callback. At most one of the
        // two exists, so the event is not handed out twice.
        wake_.notify_all();
        dispatch(lock);
        return S_OK;
    }

    HRESULT QueueEventParamVar(MediaEventType type, REFGUID extended_type, HRESULT status,
                               const PROPVARIANT* value) noexcept override {
        ComPtr<IMFMediaEvent> event;
        if (HRESULT hr = MFCreateMediaEvent(type, extended_type, status, value, event.put()); FAILED(hr)) return hr;
        return QueueEvent(event.get());
    }

    HRESULT QueueEventParamUnk(MediaEventType type, REFGUID extended_type, HRESULT status,
                               IUnknown* value) noexcept override {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = value;
        // v only borrows the caller's reference and is therefore not cleared. The event takes its
        // own when PropVariantCopy calls AddRef, and a null pointer passes through unchanged.
        return QueueEventParamVar(type, extended_type, status, &v);
    }

    HRESULT Shutdown() noexcept override {
        // Declared outside the locked block so that the last references are released after the
        // mutex is free; a destructor that calls back into the queue would otherwise deadlock.
        std::deque<ComPtr<IMFMediaEvent>> dropped;
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
        {
            std::lock_guard lock(mutex_);
            if (shut_down_) return MF_E_SHUTDOWN;
            shut_down_ = true;
            dropped.swap(events_);
            callback = std::move(pending_callback_);
            state = std::move(pending_state_);
        }
        wake_.notify_all();
        if (callback) {
            // The waiting caller still gets its callback, with its state and a failing status, so
            // it learns that no event will come.
            auto result = ComPtr<IMFAsyncResult>::attach(make_async_result(state.get(), nullptr, MF_E_SHUTDOWN));
            if (result) invoke_later(callback.get(), result.get());
        }
        return S_OK;
    }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IMFMediaEventQueue::iid ? static_cast<IMFMediaEventQueue*>(this) : nullptr;
    }

    // Hands the oldest event to a pending BeginGetEvent; releases the lock
    // before the callback is posted.
    void dispatch(std::unique_lock<std::mutex>& lock) noexcept {
        if (!pending_callback_ || events_.empty()) return;
        ComPtr<IMFMediaEvent> event = std::move(events_.front());
        events_.pop_front();
        // Moving the callback out clears the pending slot before the lock is released, so the
        // receiver can call BeginGetEvent again from its callback.
        ComPtr<IMFAsyncCallback> callback = std::move(pending_callback_);
        ComPtr<IUnknown> state = std::move(pending_state_);
        lock.unlock();
        auto result = ComPtr<IMFAsyncResult>::attach(make_async_result(state.get(), event.get(), S_OK));
        if (result) invoke_later(callback.get(), result.get());
        // Callers passed in a held lock and get it back held.
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ComPtr<IMFMediaEvent>> events_;
    ComPtr<IMFAsyncCallback> pending_callback_;
    ComPtr<IUnknown> pending_state_;
    // Number of threads waiting inside GetEvent; the checks there keep it at 0 or 1.
    int blocked_ = 0;
    bool shut_down_ = false;
};

}  // namespace

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event) noexcept {
    if (event == nullptr) return E_POINTER;
    *event = nullptr;
    auto* created = new (std::nothrow) MediaEvent(type, extended_type, status);
    if (created == nullptr) return E_OUTOFMEMORY;
    if (HRESULT hr = created->set_value(value); FAILED(hr)) {
        // Runs the destructor, which can clear the value because a failed copy leaves it empty.
        created->Release();
        return hr;
    }
    *event = created;
    return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) noexcept {
    if (queue == nullptr) return E_POINTER;
    *queue = new (std::nothrow) EventQueue();
    return *queue == nullptr ? E_OUTOFMEMORY : S_OK;
}
