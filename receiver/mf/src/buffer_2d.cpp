/*
 * An NV12 picture held in one block of memory, with each row taking pitch bytes of which the first
 * width carry pixels. Callers reach the padded bytes through the Lock family, or move tightly
 * packed pictures in and out with ContiguousCopyTo and ContiguousCopyFrom, which skip the padding.
 * All locking methods share one count, and each successful lock needs one unlock. The block never
 * changes size after construction, so its address stays the same for the life of the object.
 */
#include "buffer_2d.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "mf/com_object.hpp"

namespace quorvel::mf::detail {
namespace {

class Nv12Buffer final : public ComObject<IMFMediaBuffer, IMF2DBuffer2> {
public:
    // The half-height chroma rows follow the luma rows, hence the factor 3/2. For 1280 by 720 with
    // pitch 1536 the block has 1658880 bytes, while the current length starts at the packed size,
    // 1382400. The current length is computed from width_ and height_, so those must stay declared
    // before it.
    Nv12Buffer(UINT32 width, UINT32 height, UINT32 pitch)
        : width_(width), height_(height), pitch_(pitch),
          bytes_(std::size_t{height} * pitch * 3 / 2, padding_byte),
          current_length_(static_cast<DWORD>(contiguous_length())) {}

    // IMFMediaBuffer
    HRESULT Lock(BYTE** data, DWORD* max_length, DWORD* current_length) noexcept override {
        if (data == nullptr) return E_POINTER;
        // The mutex is held only for the call, not until Unlock. Locks are counted and not
        // exclusive, so a second Lock succeeds and returns the same pointer.
        std::lock_guard lock(mutex_);
        ++locks_;
        *data = bytes_.data();
        if (max_length != nullptr) *max_length = static_cast<DWORD>(bytes_.size());
        if (current_length != nullptr) *current_length = current_length_;
        return S_OK;
    }
    HRESULT Unlock() noexcept override { return unlock(); }
    HRESULT GetCurrentLength(DWORD* length) noexcept override {
        if (length == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *length = current_length_;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD length) noexcept override {
        std::lock_guard lock(mutex_);
        // Zero and the full padded size are both accepted; a refused length leaves the old one in
        // place.
        if (length > bytes_.size()) return E_INVALIDARG;
        current_length_ = length;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* length) noexcept override {
        // Needs no mutex, because the size is fixed at construction.
        return give_value(length, static_cast<DWORD>(bytes_.size()));
    }

    // IMF2DBuffer
    HRESULT Lock2D(BYTE** scanline0, LONG* pitch) noexcept override {
        // Both outputs are checked before the count goes up, so a failed call needs no unlock.
        if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        ++locks_;
        *scanline0 = bytes_.data();
        *pitch = static_cast<LONG>(pitch_);
        return S_OK;
    }
    HRESULT Unlock2D() noexcept override { return unlock(); }
    HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) noexcept override {
        if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        // The pointer is given out only while some lock is outstanding, whichever method took it.
        if (locks_ == 0) return MF_E_INVALIDREQUEST;
        *scanline0 = bytes_.data();
        *pitch = static_cast<LONG>(pitch_);
        return S_OK;
    }
    HRESULT IsContiguousFormat(BOOL* contiguous) noexcept override {
        return give_value(contiguous, pitch_ == width_ ? TRUE : FALSE);
    }
    HRESULT GetContiguousLength(DWORD* length) noexcept override {
        return give_value(length, static_cast<DWORD>(contiguous_length()));
    }
    HRESULT ContiguousCopyTo(BYTE* destination, DWORD length) noexcept override {
        if (destination == nullptr) return E_POINTER;
        // A pitch below the width is refused too, since copying width bytes from the last row
        // would run past the block.
        if (length < contiguous_length() || pitch_ < width_) return MF_E_BUFFERTOOSMALL;
        std::lock_guard lock(mutex_);
        // Luma and chroma rows are equally wide in bytes, so one loop covers both planes: 720 rows
        // and then 360 for a height of 720.
        for (UINT32 row = 0; row < rows(); ++row)
            std::memcpy(destination + std::size_t{row} * width_, bytes_.data() + std::size_t{row} * pitch_, width_);
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const BYTE* source, DWORD length) noexcept override {
        if (source == nullptr) return E_POINTER;
        if (length < contiguous_length() || pitch_ < width_) return MF_E_BUFFERTOOSMALL;
        std::lock_guard lock(mutex_);
        // Only the first width bytes of each row are written; the padding keeps what it held.
        for (UINT32 row = 0; row < rows(); ++row)
            std::memcpy(bytes_.data() + std::size_t{row} * pitch_, source + std::size_t{row} * width_, width_);
        return S_OK;
    }

    // IMF2DBuffer2
    HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch, BYTE** buffer_start,
                       DWORD* length) noexcept override {
        if (scanline0 == nullptr || pitch == nullptr || buffer_start == nullptr || length == nullptr) return E_POINTER;
        // Some lock type bit must be set, but which one makes no difference to the lock taken.
        if ((flags & MF2DBuffer_LockFlags_LockTypeMask) == 0) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        ++locks_;
        *scanline0 = bytes_.data();
        *pitch = static_cast<LONG>(pitch_);
        *buffer_start = bytes_.data();
        *length = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }
    // Goes through a packed copy, so the two buffers may have different pitches. This buffer's
    // mutex is free again before the destination is called, so copying a buffer to itself, or two
    // buffers to each other at once, cannot deadlock.
    HRESULT Copy2DTo(IMF2DBuffer2* destination) noexcept override {
        if (destination == nullptr) return E_POINTER;
        std::vector<BYTE> picture(contiguous_length());
        if (HRESULT hr = ContiguousCopyTo(picture.data(), static_cast<DWORD>(picture.size())); FAILED(hr)) return hr;
        return destination->ContiguousCopyFrom(picture.data(), static_cast<DWORD>(picture.size()));
    }

private:
    void* find(REFIID riid) noexcept override {
        if (riid == IMFMediaBuffer::iid) return static_cast<IMFMediaBuffer*>(this);
        // Both 2D interfaces share one base subobject. The cast matters because the result travels
        // as void* and must already point at the right base.
        if (riid == IMF2DBuffer::iid || riid == IMF2DBuffer2::iid) return static_cast<IMF2DBuffer2*>(this);
        return nullptr;
    }
    // Shared by Unlock and Unlock2D, so either one releases a lock of any kind. With no lock
    // outstanding the count stays at zero and the call fails.
    HRESULT unlock() noexcept {
        std::lock_guard lock(mutex_);
        if (locks_ == 0) return MF_E_INVALIDREQUEST;
        --locks_;
        return S_OK;
    }
    UINT32 rows() const { return height_ + height_ / 2; }
    // Widened to size_t before multiplying, so the product is not computed in 32 bits.
    std::size_t contiguous_length() const { return std::size_t{width_} * height_ * 3 / 2; }

    const UINT32 width_;
    const UINT32 height_;
    const UINT32 pitch_;
    std::mutex mutex_;
    std::vector<BYTE> bytes_;
    DWORD current_length_;
    int locks_ = 0;
};

}  // namespace

IMFMediaBuffer* make_nv12_buffer(UINT32 width, UINT32 height, UINT32 pitch) noexcept {
    // The constructor allocates the pixel block, so running out of memory shows up as an
    // exception, which must not leave this noexcept function.
    try {
        return static_cast<IMFMediaBuffer*>(new Nv12Buffer(width, height, pitch));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace quorvel::mf::detail
