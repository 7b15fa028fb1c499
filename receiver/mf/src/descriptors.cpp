/*
 * Builds the descriptors that tell a caller which streams exist, which media types each can carry
 * and which are selected. MFCreateStreamDescriptor wraps its types in a MediaTypeHandler and hands
 * that to a StreamDescriptor; MFCreatePresentationDescriptor then gathers stream descriptors, all
 * deselected at first. Type lists, stream ids and the set of streams stay fixed after
 * construction, so the mutexes guard just the current type and the selection flags. A creator
 * passes the first reference of its new object to the caller.
 */
#include "mf/descriptors.hpp"

#include <mutex>
#include <new>
#include <vector>

#include "attribute_store.hpp"
#include "mf/com_object.hpp"

namespace {

using quorvel::mf::ComPtr;
using quorvel::mf::give_value;
using namespace quorvel::mf::detail;

// Keeps the types in the order given, which is the index order callers see. The list is never
// empty, because MFCreateStreamDescriptor refuses a count of 0.
class MediaTypeHandler final : public ComObject<IMFMediaTypeHandler> {
public:
    explicit MediaTypeHandler(std::vector<ComPtr<IMFMediaType>> types) : types_(std::move(types)) {}

    HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) noexcept override {
        if (type == nullptr) return E_POINTER;
        // No near match is ever suggested: the caller gets null here whatever the outcome.
        if (closest != nullptr) *closest = nullptr;
        for (const auto& ours : types_) {
            DWORD flags = 0;
            // Only S_OK counts. MediaType::IsEqual also returns S_FALSE, a success code, for
            // partial matches, so testing with SUCCEEDED would accept types that differ. The flags
            // go unused, but IsEqual rejects a null pointer for them.
            if (ours->IsEqual(type, &flags) == S_OK) return S_OK;
        }
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT GetMediaTypeCount(DWORD* count) noexcept override {
        return give_value(count, static_cast<DWORD>(types_.size()));
    }
    HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** type) noexcept override {
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        // With two types, indexes 0 and 1 succeed and 2 gives MF_E_NO_MORE_TYPES, so a caller can
        // count upwards until that code appears.
        if (index >= types_.size()) return MF_E_NO_MORE_TYPES;
        types_[index].copy_to(type);
        return S_OK;
    }
    HRESULT SetCurrentMediaType(IMFMediaType* type) noexcept override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        current_ = ComPtr<IMFMediaType>(type);
        return S_OK;
    }
    HRESULT GetCurrentMediaType(IMFMediaType** type) noexcept override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *type = nullptr;
        // Creating the descriptor does not choose a type, so this fails until SetCurrentMediaType
        // has been called.
        if (!current_) return MF_E_NOT_INITIALIZED;
        current_.copy_to(type);
        return S_OK;
    }
    HRESULT GetMajorType(GUID* major) noexcept override {
        if (major == nullptr) return E_POINTER;
        // The first type answers for the whole stream; front() depends on the list holding at
        // least one.
        return types_.front()->GetMajorType(major);
    }

private:
    void* find(REFIID riid) noexcept override {
        return riid == IMFMediaTypeHandler::iid ? static_cast<IMFMediaTypeHandler*>(this) : nullptr;
    }
    const std::vector<ComPtr<IMFMediaType>> types_;
    std::mutex mutex_;
    ComPtr<IMFMediaType> current_;
};

class StreamDescriptor final : public ComObject<AttributesOn<IMFStreamDescriptor>> {
public:
    // Takes over the caller's reference to the handler instead of adding one, so the caller must
    // not release it once construction has succeeded.
    StreamDescriptor(DWORD id, MediaTypeHandler* handler) : id_(id), handler_(ComPtr<IMFMediaTypeHandler>::attach(handler)) {}

    HRESULT GetStreamIdentifier(DWORD* id) noexcept override { return give_value(id, id_); }
    HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) noexcept override {
        if (handler == nullptr) return E_POINTER;
        handler_.copy_to(handler);
        return S_OK;
    }

private:
    void* find(REFIID riid) noexcept override {
        if (riid == IMFAttributes::iid || riid == IMFStreamDescriptor::iid)
            return static_cast<IMFStreamDescriptor*>(this);
        return nullptr;
    }
    const DWORD id_;
    const ComPtr<IMFMediaTypeHandler> handler_;
};

class PresentationDescriptor final : public ComObject<AttributesOn<IMFPresentationDescriptor>> {
public:
    struct Entry {
        ComPtr<IMFStreamDescriptor> stream;
        bool selected = false;
    };
    explicit PresentationDescriptor(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    HRESULT GetStreamDescriptorCount(DWORD* count) noexcept override {
        // Needs no lock, since the number of entries does not change after construction; only
        // their flags do.
        return give_value(count, static_cast<DWORD>(entries_.size()));
    }
    HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** stream) noexcept override {
        if (selected == nullptr || stream == nullptr) return E_POINTER;
        *stream = nullptr;
        std::lock_guard lock(mutex_);
        if (index >= entries_.size()) return E_INVALIDARG;
        *selected = entries_[index].selected ? TRUE : FALSE;
        entries_[index].stream.copy_to(stream);
        return S_OK;
    }
    HRESULT SelectStream(DWORD index) noexcept override { return select(index, true); }
    HRESULT DeselectStream(DWORD index) noexcept override { return select(index, false); }
    // The copy gets its own selection flags and attributes but shares the stream descriptors, so
    // selecting stream 1 in the copy leaves the original's flag alone, while a change to a
    // stream's current type shows in both.
    HRESULT Clone(IMFPresentationDescriptor** copy) noexcept override {
        if (copy == nullptr) return E_POINTER;
        *copy = nullptr;
        std::vector<Entry> entries;
        {
            // Held just for the copy of the list, so no flag changes halfway through; allocation
            // happens after it is released.
            std::lock_guard lock(mutex_);
            entries = entries_;
        }
        auto* clone = new (std::nothrow) PresentationDescriptor(std::move(entries));
        if (clone == nullptr) return E_OUTOFMEMORY;
        store_.copy_into(clone->store_);
        *copy = clone;
        return S_OK;
    }

private:
    HRESULT select(DWORD index, bool selected) noexcept {
        std::lock_guard lock(mutex_);
        if (index >= entries_.size()) return E_INVALIDARG;
        entries_[index].selected = selected;
        return S_OK;
    }
    void* find(REFIID riid) noexcept override {
        if (riid == IMFAttributes::iid || riid == IMFPresentationDescriptor::iid)
            return static_cast<IMFPresentationDescriptor*>(this);
        return nullptr;
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace

HRESULT MFCreateStreamDescriptor(DWORD stream_id, DWORD count, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor) noexcept {
    if (types == nullptr || descriptor == nullptr) return E_POINTER;
    *descriptor = nullptr;
    if (count == 0) return E_INVALIDARG;
    std::vector<ComPtr<IMFMediaType>> list;
    for (DWORD i = 0; i < count; ++i) {
        // Returning early is fine for ownership: the list drops the references gathered so far.
        if (types[i] == nullptr) return E_POINTER;
        list.emplace_back(types[i]);
    }
    auto* handler = new (std::nothrow) MediaTypeHandler(std::move(list));
    if (handler == nullptr) return E_OUTOFMEMORY;
    *descriptor = new (std::nothrow) StreamDescriptor(stream_id, handler);
    // When allocation fails the constructor never runs, so nobody has taken over the handler and
    // it must be released by hand.
    if (*descriptor == nullptr) {
        handler->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** descriptor) noexcept {
    // A presentation without streams is allowed, and then the array may be null.
    if (descriptor == nullptr || (count > 0 && streams == nullptr)) return E_POINTER;
    *descriptor = nullptr;
    std::vector<PresentationDescriptor::Entry> entries;
    for (DWORD i = 0; i < count; ++i) {
        if (streams[i] == nullptr) return E_POINTER;
        entries.push_back({ComPtr<IMFStreamDescriptor>(streams[i]), false});
    }
    *descriptor = new (std::nothrow) PresentationDescriptor(std::move(entries));
    return *descriptor == nullptr ? E_OUTOFMEMORY : S_OK;
}
