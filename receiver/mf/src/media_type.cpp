/*
 * Implements a media type as a bag of attributes: the major type, subtype and format details are
 * all entries in the attribute store, and this code adds the comparison between two types.
 * MFCreateMediaType returns an empty one, which the caller fills through the attribute methods.
 */
#include "mf/media_type.hpp"

#include <new>

#include "attribute_store.hpp"
#include "mf/com_object.hpp"
#include "mf/guids.hpp"

namespace {

using quorvel::mf::give_value;

class MediaType final : public quorvel::mf::detail::ComObject<quorvel::mf::detail::AttributesOn<IMFMediaType>> {
public:
    HRESULT GetMajorType(GUID* major) noexcept override { return store_.GetGUID(MF_MT_MAJOR_TYPE, major); }
    HRESULT IsCompressedFormat(BOOL* compressed) noexcept override { return give_value(compressed, FALSE); }
    // Reports in flags how far two types agree and returns S_OK only if all four bits are set. Two
    // types with equal major type and subtype but one differing attribute get the first two bits
    // and S_FALSE.
    HRESULT IsEqual(IMFMediaType* other, DWORD* flags) noexcept override {
        if (other == nullptr || flags == nullptr) return E_POINTER;
        *flags = 0;
        GUID ours{}, theirs{};
        bool have_ours = SUCCEEDED(GetMajorType(&ours));
        bool have_theirs = SUCCEEDED(other->GetMajorType(&theirs));
        // A type without a major type equals nothing, not even another without one; flags stay 0.
        if (!have_ours || !have_theirs || !(ours == theirs)) return S_FALSE;
        *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        GUID our_sub{}, their_sub{};
        // A subtype missing on either side leaves this bit unset, so such types never reach S_OK
        // even when their attributes all match.
        if (SUCCEEDED(store_.GetGUID(MF_MT_SUBTYPE, &our_sub)) &&
            SUCCEEDED(other->GetGUID(MF_MT_SUBTYPE, &their_sub)) && our_sub == their_sub)
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        BOOL same = FALSE;
        // One comparison of the full attribute sets decides both data bits, so they are set
        // together or not at all.
        if (SUCCEEDED(store_.Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same)) && same)
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        constexpr DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                              MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return *flags == all ? S_OK : S_FALSE;
    }
    HRESULT GetRepresentation(GUID, LPVOID* data) noexcept override {
        if (data != nullptr) *data = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FreeRepresentation(GUID, LPVOID) noexcept override { return E_NOTIMPL; }

private:
    void* find(REFIID riid) noexcept override {
        if (riid == IMFAttributes::iid || riid == IMFMediaType::iid) return static_cast<IMFMediaType*>(this);
        return nullptr;
    }
};

}  // namespace

HRESULT MFCreateMediaType(IMFMediaType** type) noexcept {
    if (type == nullptr) return E_POINTER;
    *type = new (std::nothrow) MediaType();
    return *type == nullptr ? E_OUTOFMEMORY : S_OK;
}
