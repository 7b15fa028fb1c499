#pragma once
// CameraActivator: what the class factory hands out instead of the source
// itself. The frame server's ActivateObject builds the whole object graph
// once (source attributes with the camera's two sensor profiles, the stream,
// the presentation descriptor, the source's event queue, the source) and gets
// the same source back until DetachObject, or until that source has been shut
// down: a shut-down source is never handed out again, a new graph is built
// instead.
//
// The activator lock is held for the whole of ActivateObject and
// DetachObject, so the graph is built at most once however many threads
// activate at a time; the stream's lock is taken under it (activator, then
// stream).

#include <mutex>

#include "lib.hpp"
#include "mf/source.hpp"
#include "source.hpp"

namespace quorvel::wincam {

// Profile filters of the two sensor profiles, for stream 0.
inline constexpr char16_t legacy_profile_filter[] = u"((RES==;FRT<=30,1;SUT==))";
inline constexpr char16_t high_frame_rate_profile_filter[] = u"((RES==;FRT>=60,1;SUT==))";

class CameraActivator final : public ComObject<AttributesForwarder<IMFActivate>> {
public:
    // `attributes` is the class factory's store; no source is cached yet.
    static ComPtr<CameraActivator> create(ComPtr<IMFAttributes> attributes) noexcept;

    HRESULT ActivateObject(REFIID riid, void** object) noexcept override;
    // Leaves the cached source alone (neither shut down nor let go).
    HRESULT ShutdownObject() noexcept override;
    // Lets go of the cached source without shutting it down.
    HRESULT DetachObject() noexcept override;

private:
    CameraActivator() = default;
    void* find_interface(REFIID riid) noexcept override;
    HRESULT build_source(ComPtr<CameraSource>& source) noexcept;

    std::mutex mutex_;
    ComPtr<CameraSource> cached_source_;
};

}  // namespace quorvel::wincam
