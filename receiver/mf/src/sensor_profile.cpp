/*
 * Provides sensor profiles and a collection that holds them. A profile has a fixed id and
 * constraint text, and gathers filter sets per stream and blocked controls. The collection keeps
 * references to profiles and tells them apart by asking each for its id, so it works through the
 * interface rather than the class here. Both kinds of object guard their changing state with their
 * own mutex, and the two functions at the end create them.
 */
#include "mf/sensor_profile.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "mf/com_object.hpp"

namespace {

using quorvel::mf::ComPtr;
using quorvel::mf::give_value;
using namespace quorvel::mf::detail;

// Copies the text with its terminator into memory the caller must free with CoTaskMemFree. "abc"
// takes four 16-bit units, 8 bytes. When allocation fails, *out is null.
HRESULT give_text(const std::u16string& text, LPWSTR* out) noexcept {
    std::size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// id_ and constraints_ are const and are read without the lock; mutex_ guards the filters and the
// blocked controls.
class SensorProfile final : public ComObject<IMFSensorProfile, IQuorvelSensorProfileFilters> {
public:
    SensorProfile(REFGUID type, UINT32 index, std::u16string constraints)
        : id_{type, index, 0}, constraints_(std::move(constraints)) {}

    HRESULT GetProfileId(SENSORPROFILEID* id) noexcept override { return give_value(id, id_); }
    HRESULT AddProfileFilter(UINT32 stream_id, LPCWSTR filter_set) noexcept override {
        if (filter_set == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        // A second filter set for the same stream replaces the first.
        filters_[stream_id] = filter_set;
        return S_OK;
    }
    // The answer depends on the stream alone: TRUE once a filter set was added for it. The type
    // must not be null but is not looked into.
    HRESULT IsMediaTypeSupported(UINT32 stream_id, IMFMediaType* type, BOOL* supported) noexcept override {
        if (type == nullptr || supported == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *supported = filters_.contains(stream_id) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT AddBlockedControl(LPCWSTR control) noexcept override {
        if (control == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        blocked_controls_.emplace_back(control);
        return S_OK;
    }
    HRESULT GetProfileFilter(UINT32 stream_id, LPWSTR* filter_set) noexcept override {
        if (filter_set == nullptr) return E_POINTER;
        *filter_set = nullptr;
        std::lock_guard lock(mutex_);
        auto it = filters_.find(stream_id);
        // A stream without a filter set gives MF_E_NOT_FOUND and a null pointer, which differs
        // from a stream whose filter set is empty text.
        if (it == filters_.end()) return MF_E_NOT_FOUND;
        return give_text(it->second, filter_set);
    }
    HRESULT GetConstraints(LPWSTR* constraints) noexcept override {
        if (constraints == nullptr) return E_POINTER;
        return give_text(constraints_, constraints);
    }

private:
    // The two interfaces are separate bases with their own addresses. Since void* loses the type,
    // the cast must name the interface asked for, or calls would go through the wrong table.
    void* find(REFIID riid) noexcept override {
        if (riid == IMFSensorProfile::iid) return static_cast<IMFSensorProfile*>(this);
        if (riid == IQuorvelSensorProfileFilters::iid) return static_cast<IQuorvelSensorProfileFilters*>(this);
        return nullptr;
    }
    const SENSORPROFILEID id_;
    const std::u16string constraints_;
    std::mutex mutex_;
    std::map<UINT32, std::u16string> filters_;
    std::vector<std::u16string> blocked_controls_;
};

// Two ids are the same when type and index agree; the third member, which SensorProfile sets to 0,
// is not compared.
bool same_id(const SENSORPROFILEID& a, const SENSORPROFILEID& b) { return a.Type == b.Type && a.Index == b.Index; }

// Profiles keep the order in which they were added, and an index is a position in that order.
// Removing one moves the later ones down.
class SensorProfileCollection final : public ComObject<IMFSensorProfileCollection> {
public:
    DWORD GetProfileCount() noexcept override {
        std::lock_guard lock(mutex_);
        return static_cast<DWORD>(profiles_.size());
    }
    HRESULT GetProfile(DWORD index, IMFSensorProfile** profile) noexcept override {
        if (profile == nullptr) return E_POINTER;
        *profile = nullptr;
        std::lock_guard lock(mutex_);
        if (index >= profiles_.size()) return E_INVALIDARG;
        profiles_[index].copy_to(profile);
        return S_OK;
    }
    HRESULT AddProfile(IMFSensorProfile* profile) noexcept override {
        if (profile == nullptr) return E_POINTER;
        SENSORPROFILEID id{};
        // The new profile is asked for its id before the lock is taken, and a profile that cannot
        // give one is not added.
        if (HRESULT hr = profile->GetProfileId(&id); FAILED(hr)) return hr;
        std::lock_guard lock(mutex_);
        for (const auto& p : profiles_) {
            SENSORPROFILEID other{};
            // Refusing a repeated id lets FindProfile and RemoveProfile stop at their first match.
            // A stored profile that fails to give its id is passed over.
            if (SUCCEEDED(p->GetProfileId(&other)) && same_id(id, other)) return E_INVALIDARG;
        }
        profiles_.emplace_back(profile);
        return S_OK;
    }
    HRESULT FindProfile(SENSORPROFILEID* id, IMFSensorProfile** profile) noexcept override {
        if (id == nullptr || profile == nullptr) return E_POINTER;
        *profile = nullptr;
        std::lock_guard lock(mutex_);
        for (const auto& p : profiles_) {
            SENSORPROFILEID other{};
            if (SUCCEEDED(p->GetProfileId(&other)) && same_id(*id, other)) {
                p.copy_to(profile);
                return S_OK;
            }
        }
        // *profile was cleared at the start, so a failed search leaves null there.
        return MF_E_NOT_FOUND;
    }
    void RemoveProfileByIndex(DWORD index) noexcept override {
        // Declared before the lock guard and so destroyed after it: the reference is released once
        // the mutex is free, and a profile deleted by that does not run its destructor under the
        // lock.
        ComPtr<IMFSensorProfile> removed;
        std::lock_guard lock(mutex_);
        // The method has no result to report with, so an index past the end is ignored.
        if (index < profiles_.size()) {
            removed = std::move(profiles_[index]);
            profiles_.erase(profiles_.begin() + index);
        }
    }
    void RemoveProfile(SENSORPROFILEID* id) noexcept override {
        if (id == nullptr) return;
        std::lock_guard lock(mutex_);
        for (auto it = profiles_.begin(); it != profiles_.end(); ++it) {
            SENSORPROFILEID other{};
            if (SUCCEEDED((*it)->GetProfileId(&other)) && same_id(*id, other)) {
                profiles_.erase(it);
                // The loop must end here, because erase has invalidated the iterator.
                return;
            }
        }
    }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IMFSensorProfileCollection::iid ? static_cast<IMFSensorProfileCollection*>(this) : nullptr;
    }
    std::mutex mutex_;
    std::vector<ComPtr<IMFSensorProfile>> profiles_;
};

}  // namespace

HRESULT MFCreateSensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints, IMFSensorProfile** profile) noexcept {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    // A non-throwing new would not be enough, since copying the constraint text allocates as well.
    // Null constraints become empty text.
    try {
        *profile = new SensorProfile(type, index, constraints == nullptr ? u"" : constraints);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// On failure the caller's pointer is null, as the result of new is stored there directly.
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection) noexcept {
    if (collection == nullptr) return E_POINTER;
    *collection = new (std::nothrow) SensorProfileCollection();
    return *collection == nullptr ? E_OUTOFMEMORY : S_OK;
}
