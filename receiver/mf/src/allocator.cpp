/*
 * Implements the pooled NV12 sample allocator and the function that creates it. Initialisation
 * checks the media type, fills a new pool with samples and only then publishes it; AllocateSample
 * takes from the published pool, and uninitialising detaches and closes it. The pool is held by
 * shared_ptr and also handed to its samples, so a call already under way keeps a valid pool while
 * another thread uninitialises.
 */
#include <mutex>
#include <new>

#include "buffer_2d.hpp"
#include "mf/guids.hpp"
#include "sample_object.hpp"

namespace quorvel::mf::detail {
namespace {

// mutex_ guards pool_ and pitch_ and is held just long enough to read or swap them; the pool's own
// calls are made without it.
class VideoSampleAllocator final : public ComObject<IMFVideoSampleAllocatorEx, IQuorvelAllocatorPitch> {
public:
    ~VideoSampleAllocator() override { UninitializeSampleAllocator(); }

    HRESULT SetDirectXManager(IUnknown*) noexcept override { return S_OK; }

    HRESULT UninitializeSampleAllocator() noexcept override {
        std::shared_ptr<SamplePool> pool;
        {
            std::lock_guard lock(mutex_);
            pool.swap(pool_);
        }
        if (pool) pool->close();
        return S_OK;
    }

    // A rejected argument or media type leaves the current pool in place. Past those checks the
    // old pool is gone, so running out of memory leaves the allocator uninitialised.
    HRESULT InitializeSampleAllocator(DWORD count, IMFMediaType* type) noexcept override {
        if (type == nullptr) return E_POINTER;
        if (count == 0) return E_INVALIDARG;
        GUID subtype{};
        UINT64 size = 0;
        if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !(subtype == MFVideoFormat_NV12) ||
            FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
            return MF_E_INVALIDMEDIATYPE;
        // The frame size packs the width into the high 32 bits and the height into the low 32:
        // 0x0000078000000438 is 1920 × 1080.
        auto width = static_cast<UINT32>(size >> 32);
        auto height = static_cast<UINT32>(size);
        if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 || height > 16384)
            return MF_E_INVALIDMEDIATYPE;
        // Must run without mutex_ held, because it locks that non-recursive mutex itself.
        UninitializeSampleAllocator();

        std::shared_ptr<SamplePool> pool;
        try {
            pool = std::make_shared<SamplePool>();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        UINT32 pitch = 0;
        {
            std::lock_guard lock(mutex_);
            // Width 1920 gives (30 + 1) * 64 = 1984, 64 bytes of padding; width 1000 gives (15 +
            // 1) * 64 = 1024. The + 1 is what keeps padding even for exact multiples.
            pitch = pitch_ != 0 ? pitch_ : (width / 64 + 1) * 64;
        }
        for (DWORD i = 0; i < count; ++i) {
            IMFMediaBuffer* buffer = make_nv12_buffer(width, height, pitch);
            auto* sample = buffer == nullptr ? nullptr : new (std::nothrow) Sample(pool, buffer);
            if (sample == nullptr) {
                // No sample took over the buffer's reference, so it is dropped here; closing the
                // pool then deals with the samples already added.
                if (buffer != nullptr) buffer->Release();
                pool->close();
                return E_OUTOFMEMORY;
            }
            pool->add(sample);
        }
        std::lock_guard lock(mutex_);
        pool_ = std::move(pool);
        return S_OK;
    }

    HRESULT AllocateSample(IMFSample** sample) noexcept override {
        if (sample == nullptr) return E_POINTER;
        *sample = nullptr;
        std::shared_ptr<SamplePool> pool;
        {
            std::lock_guard lock(mutex_);
            pool = pool_;
        }
        if (!pool) return MF_E_NOT_INITIALIZED;
        Sample* taken = pool->take();
        if (taken == nullptr) return MF_E_SAMPLEALLOCATOR_EMPTY;
        *sample = taken;
        return S_OK;
    }

    // A `maximum` of zero fails with E_INVALIDARG, whatever the initial count.
    HRESULT InitializeSampleAllocatorEx(DWORD, DWORD maximum, IMFAttributes*, IMFMediaType* type) noexcept override {
        return InitializeSampleAllocator(maximum, type);
    }

    HRESULT SetRowPitch(UINT32 pitch) noexcept override {
        std::lock_guard lock(mutex_);
        pitch_ = pitch;
        return S_OK;
    }

private:
    // The cast picks the right base before the pointer becomes void*: the two interfaces are
    // separate subobjects at different addresses.
    void* find(REFIID riid) noexcept override {
        if (riid == IMFVideoSampleAllocator::iid || riid == IMFVideoSampleAllocatorEx::iid)
            return static_cast<IMFVideoSampleAllocatorEx*>(this);
        if (riid == IQuorvelAllocatorPitch::iid) return static_cast<IQuorvelAllocatorPitch*>(this);
        return nullptr;
    }

    std::mutex mutex_;
    std::shared_ptr<SamplePool> pool_;
    UINT32 pitch_ = 0;
};

}  // namespace
}  // namespace quorvel::mf::detail

HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** allocator) noexcept {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    auto* created = new (std::nothrow) quorvel::mf::detail::VideoSampleAllocator();
    if (created == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = created->QueryInterface(riid, allocator);
    // Gives back the creation reference. If QueryInterface succeeded the caller's reference
    // remains; if not, this destroys the object.
    created->Release();
    return hr;
}
