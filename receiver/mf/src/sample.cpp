/*
 * Implements a media sample, which carries flags, a time, a duration and a list of buffers, and
 * the pool that lets samples be used again. When the last reference goes, a sample without a pool
 * is deleted; a pooled one clears itself and goes to give_back, and take() later hands it out with
 * a new reference. Samples and pool have a mutex each. A pooled sample keeps its pool alive
 * through pool_, so free samples and pool hold on to each other until close() is called.
 */
#include "sample_object.hpp"

#include <cstring>
#include <new>

namespace quorvel::mf::detail {

// Keeps the buffer twice: the list is what callers may change, while own_buffer_ stays put so that
// last_release can restore the list.
Sample::Sample(std::shared_ptr<SamplePool> pool, IMFMediaBuffer* buffer)
    : pool_(std::move(pool)), own_buffer_(ComPtr<IMFMediaBuffer>::attach(buffer)) {
    buffers_.push_back(own_buffer_);
}

void* Sample::find(REFIID riid) noexcept {
    if (riid == IMFAttributes::iid || riid == IMFSample::iid) return static_cast<IMFSample*>(this);
    return nullptr;
}

// Clearing has to come before give_back: from then on another thread may already have taken the
// sample, or it may be deleted, so nothing here may touch it afterwards.
void Sample::last_release() noexcept {
    if (!pool_) {
        delete this;
        return;
    }
    store_.DeleteAllItems();
    {
        std::lock_guard lock(mutex_);
        buffers_.assign(1, own_buffer_);
        flags_ = 0;
        time_.reset();
        duration_.reset();
    }
    pool_->give_back(this);
}

HRESULT Sample::GetSampleFlags(DWORD* flags) noexcept {
    if (flags == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *flags = flags_;
    return S_OK;
}

HRESULT Sample::SetSampleFlags(DWORD flags) noexcept {
    std::lock_guard lock(mutex_);
    flags_ = flags;
    return S_OK;
}

// `stamp` is a reference so that the member is read after the mutex is taken. An empty optional
// means never set, which keeps a time of 0 a valid value.
HRESULT Sample::get_stamp(const std::optional<LONGLONG>& stamp, HRESULT missing, LONGLONG* out) noexcept {
    if (out == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!stamp) return missing;
    *out = *stamp;
    return S_OK;
}

HRESULT Sample::set_stamp(std::optional<LONGLONG>& stamp, LONGLONG value) noexcept {
    std::lock_guard lock(mutex_);
    stamp = value;
    return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* time) noexcept { return get_stamp(time_, MF_E_NO_SAMPLE_TIMESTAMP, time); }

HRESULT Sample::SetSampleTime(LONGLONG time) noexcept { return set_stamp(time_, time); }

HRESULT Sample::GetSampleDuration(LONGLONG* duration) noexcept {
    return get_stamp(duration_, MF_E_NO_SAMPLE_DURATION, duration);
}

HRESULT Sample::SetSampleDuration(LONGLONG duration) noexcept { return set_stamp(duration_, duration); }

HRESULT Sample::GetBufferCount(DWORD* count) noexcept {
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
}

HRESULT Sample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) noexcept {
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    buffers_[index].copy_to(buffer);
    return S_OK;
}

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) noexcept {
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return E_UNEXPECTED;
    // A single buffer is contiguous already and is handed out as it is. Several are not joined
    // here; CopyToBuffer does that into a buffer the caller supplies.
    if (buffers_.size() > 1) return E_NOTIMPL;
    buffers_.front().copy_to(buffer);
    return S_OK;
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* buffer) noexcept {
    if (buffer == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    buffers_.emplace_back(buffer);
    return S_OK;
}

HRESULT Sample::RemoveBufferByIndex(DWORD index) noexcept {
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    // Later buffers move down by one: after removing index 0, the former index 1 is found at 0.
    buffers_.erase(buffers_.begin() + index);
    return S_OK;
}

HRESULT Sample::RemoveAllBuffers() noexcept {
    std::lock_guard lock(mutex_);
    buffers_.clear();
    return S_OK;
}

HRESULT Sample::GetTotalLength(DWORD* length) noexcept {
    if (length == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    DWORD total = 0;
    for (const auto& b : buffers_) {
        DWORD n = 0;
        // One failing buffer ends the sum, and the caller's length is left unwritten.
        if (HRESULT hr = b->GetCurrentLength(&n); FAILED(hr)) return hr;
        total += n;
    }
    *length = total;
    return S_OK;
}

// Joins the buffers in list order. Buffers of 100 and 50 bytes give a total of 150, with the
// second starting at offset 100. A destination with room for 120 gets MF_E_BUFFERTOOSMALL and no
// data.
HRESULT Sample::CopyToBuffer(IMFMediaBuffer* destination) noexcept {
    if (destination == nullptr) return E_POINTER;
    DWORD total = 0;
    // GetTotalLength takes mutex_ itself, so it has to be called before this method locks it;
    // std::mutex cannot be locked twice by one thread.
    if (HRESULT hr = GetTotalLength(&total); FAILED(hr)) return hr;
    BYTE* out = nullptr;
    DWORD max = 0;
    if (HRESULT hr = destination->Lock(&out, &max, nullptr); FAILED(hr)) return hr;
    HRESULT result = max < total ? MF_E_BUFFERTOOSMALL : S_OK;
    std::lock_guard lock(mutex_);
    DWORD at = 0;
    for (const auto& b : buffers_) {
        if (FAILED(result)) break;
        BYTE* in = nullptr;
        DWORD n = 0;
        result = b->Lock(&in, nullptr, &n);
        if (FAILED(result)) break;
        std::memcpy(out + at, in, n);
        at += n;
        b->Unlock();
    }
    // Errors in the loop break out rather than return, so the destination is unlocked on those
    // paths too.
    destination->Unlock();
    if (SUCCEEDED(result)) result = destination->SetCurrentLength(total);
    return result;
}

// Hands out the sample returned most recently. Null means none is free, and the pool does not make
// one itself.
Sample* SamplePool::take() noexcept {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return nullptr;
    Sample* sample = free_.back();
    free_.pop_back();
    sample->reuse();
    return sample;
}

void SamplePool::give_back(Sample* sample) noexcept {
    {
        std::lock_guard lock(mutex_);
        if (open_) {
            free_.push_back(sample);
            return;
        }
    }
    // Runs after the lock is released: deleting the sample may drop the last reference to this
    // pool, whose destructor calls close() and takes the same mutex.
    sample->destroy();
}

void SamplePool::add(Sample* sample) noexcept {
    std::lock_guard lock(mutex_);
    free_.push_back(sample);
}

void SamplePool::close() noexcept {
    std::vector<Sample*> samples;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        samples.swap(free_);
    }
    // The list was swapped out under the lock, so deletion happens without it. Samples still in
    // use find open_ false when they come back.
    for (Sample* s : samples) s->destroy();
}

}  // namespace quorvel::mf::detail

// No pool is set, so the last release deletes this sample.
HRESULT MFCreateSample(IMFSample** sample) noexcept {
    if (sample == nullptr) return E_POINTER;
    *sample = new (std::nothrow) quorvel::mf::detail::Sample();
    return *sample == nullptr ? E_OUTOFMEMORY : S_OK;
}
