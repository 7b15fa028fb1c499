/*
 * Creates empty attribute objects; their methods run on the store inherited through AttributesOn,
 * and find answers only for IMFAttributes.
 */
#include "mf/attributes.hpp"

#include <new>

#include "attribute_store.hpp"
#include "mf/com_object.hpp"

namespace {

class Attributes final : public quorvel::mf::detail::ComObject<quorvel::mf::detail::AttributesOn<IMFAttributes>> {
    void* find(REFIID riid) noexcept override {
        return riid == IMFAttributes::iid ? static_cast<IMFAttributes*>(this) : nullptr;
    }
};

}  // namespace

// The size argument is ignored, and on failure the out pointer is null.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) noexcept {
    if (attributes == nullptr) return E_POINTER;
    *attributes = new (std::nothrow) Attributes();
    return *attributes == nullptr ? E_OUTOFMEMORY : S_OK;
}
