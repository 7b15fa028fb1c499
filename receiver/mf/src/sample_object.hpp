#pragma once
// The stand-in's sample: attributes, time, duration, flags and buffers. A
// sample made by an allocator belongs to its pool: its last release puts it
// back (cleared, with its own buffer) while the pool is open, and deletes it
// once the pool has closed.

#include <memory>
#include <mutex>
#include <vector>

#include "attribute_store.hpp"
#include "mf/com_object.hpp"
#include "mf/sample.hpp"

namespace quorvel::mf::detail {

class SamplePool;

class Sample final : public ComObject<AttributesOn<IMFSample>> {
public:
    Sample() = default;
    // A pooled sample holding `buffer` (its reference is adopted).
    Sample(std::shared_ptr<SamplePool> pool, IMFMediaBuffer* buffer);

    HRESULT GetSampleFlags(DWORD* flags) noexcept override;
    HRESULT SetSampleFlags(DWORD flags) noexcept override;
    HRESULT GetSampleTime(LONGLONG* time) noexcept override;
    HRESULT SetSampleTime(LONGLONG time) noexcept override;
    HRESULT GetSampleDuration(LONGLONG* duration) noexcept override;
    HRESULT SetSampleDuration(LONGLONG duration) noexcept override;
    HRESULT GetBufferCount(DWORD* count) noexcept override;
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) noexcept override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) noexcept override;
    HRESULT AddBuffer(IMFMediaBuffer* buffer) noexcept override;
    HRESULT RemoveBufferByIndex(DWORD index) noexcept override;
    HRESULT RemoveAllBuffers() noexcept override;
    HRESULT GetTotalLength(DWORD* length) noexcept override;
    HRESULT CopyToBuffer(IMFMediaBuffer* destination) noexcept override;

    // For the pool: back into use with one reference, and final deletion.
    void reuse() noexcept { revive(); }
    void destroy() noexcept { delete this; }

private:
    void* find(REFIID riid) noexcept override;
    void last_release() noexcept override;
    // The time and the duration are read and set alike: `missing` is the
    // code for a stamp never set.
    HRESULT get_stamp(const std::optional<LONGLONG>& stamp, HRESULT missing, LONGLONG* out) noexcept;
    HRESULT set_stamp(std::optional<LONGLONG>& stamp, LONGLONG value) noexcept;

    std::shared_ptr<SamplePool> pool_;
    ComPtr<IMFMediaBuffer> own_buffer_;
    std::mutex mutex_;
    std::vector<ComPtr<IMFMediaBuffer>> buffers_;
    DWORD flags_ = 0;
    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
};

class SamplePool {
public:
    ~SamplePool() { close(); }
    // Takes a free sample (with one reference), or null when none is free.
    Sample* take() noexcept;
    // A released sample; deleted when the pool has closed.
    void give_back(Sample* sample) noexcept;
    void add(Sample* sample) noexcept;
    // Deletes the free samples; samples still out are deleted on release.
    void close() noexcept;

private:
    std::mutex mutex_;
    std::vector<Sample*> free_;
    bool open_ = true;
};

}  // namespace quorvel::mf::detail
