#pragma once
// The result object handed to an asynchronous callback: the caller's state,
// the object the operation produced and its status.

#include "mf/events.hpp"

namespace quorvel::mf::detail {

// A new result with one reference.
IMFAsyncResult* make_async_result(IUnknown* state, IUnknown* object, HRESULT status) noexcept;
// Runs callback->Invoke(result) on the work thread, holding both meanwhile.
void invoke_later(IMFAsyncCallback* callback, IMFAsyncResult* result) noexcept;

}  // namespace quorvel::mf::detail
