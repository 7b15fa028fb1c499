/*
 * Holds what an asynchronous operation hands its callback, and queues that callback on the work
 * thread. State and object are fixed at construction, while the status may be changed later.
 */
#include "async_result.hpp"

#include <new>

#include "mf/com_object.hpp"
#include "work_queue.hpp"

namespace quorvel::mf::detail {
namespace {

class AsyncResult final : public ComObject<IMFAsyncResult> {
public:
    AsyncResult(IUnknown* state, IUnknown* object, HRESULT status)
        : state_(state), object_(object), status_(status) {}

    // A result made without a state reports E_POINTER too, so that code does not always mean a
    // null argument.
    HRESULT GetState(IUnknown** state) noexcept override {
        if (state == nullptr) return E_POINTER;
        state_.copy_to(state);
        return state_ ? S_OK : E_POINTER;
    }
    HRESULT GetStatus() noexcept override { return status_.load(); }
    HRESULT SetStatus(HRESULT status) noexcept override {
        status_.store(status);
        return S_OK;
    }
    HRESULT GetObject(IUnknown** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        object_.copy_to(object);
        return object_ ? S_OK : E_POINTER;
    }
    IUnknown* GetStateNoAddRef() noexcept override { return state_.get(); }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IMFAsyncResult::iid ? static_cast<IMFAsyncResult*>(this) : nullptr;
    }
    ComPtr<IUnknown> state_;
    ComPtr<IUnknown> object_;
    // Atomic because the status can be set on one thread while the callback reads it on the work
    // thread.
    std::atomic<HRESULT> status_;
};

}  // namespace

IMFAsyncResult* make_async_result(IUnknown* state, IUnknown* object, HRESULT status) noexcept {
    return new (std::nothrow) AsyncResult(state, object, status);
}

void invoke_later(IMFAsyncCallback* callback, IMFAsyncResult* result) noexcept {
    ComPtr<IMFAsyncCallback> cb(callback);
    ComPtr<IMFAsyncResult> r(result);
    // The lambda captures the smart pointers by value, so the caller may release its own
    // references as soon as this returns.
    post_work([cb, r] { cb->Invoke(r.get()); });
}

}  // namespace quorvel::mf::detail
