#pragma once
// The reference counting and QueryInterface of the stand-in's own objects,
// and of the callbacks that programs and tests built on it hand to it.
// A class lists its interfaces as bases and answers `find` with the entry
// for an interface id (null when it has none); IUnknown is answered by the
// first base. The count is atomic; the object deletes itself at zero.

#include <atomic>

#include "mf/com.hpp"

namespace quorvel::mf::detail {

template <typename Primary, typename... Others>
class ComObject : public Primary, public Others... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        void* entry = riid == IUnknown::iid ? static_cast<Primary*>(this) : find(riid);
        if (entry == nullptr) return E_NOINTERFACE;
        AddRef();
        *object = entry;
        return S_OK;
    }
    ULONG AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() noexcept override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) last_release();
        return left;
    }

protected:
    virtual ~ComObject() = default;
    virtual void* find(REFIID riid) noexcept = 0;
    // Deletes the object; a pooled object returns itself to its pool instead.
    virtual void last_release() noexcept { delete this; }
    // For pooled objects coming back into use.
    void revive() noexcept { refs_.store(1, std::memory_order_relaxed); }

private:
    std::atomic<ULONG> refs_{1};
};

// The new object's only reference, as an out parameter of interface `I`.
template <typename I, typename T>
HRESULT hand_out(T* object, I** out) noexcept {
    *out = static_cast<I*>(object);
    return S_OK;
}

}  // namespace quorvel::mf::detail
