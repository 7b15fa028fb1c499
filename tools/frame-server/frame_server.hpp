#pragma once
// FrameServer: plays the platform's camera frame server against the camera
// library, step by step, as the platform would drive it: find the registered
// virtual camera and its class in the stand-in registry, load the library
// under the safe-path rule, get its class factory and activator, activate the
// media source, choose a media type on a presentation descriptor, hand the
// source a sample allocator, start it, pull samples and check each one, then
// stop and shut everything down. Tests call the steps one by one (see
// tests/support/frame_server_fixture.hpp); the quorvel-frame-server program
// runs them all and prints a one-line summary.
//
// Every sample is checked: times rise, the duration is 1/30 s, the token
// comes back, the buffer is locked in 2-D with a pitch no smaller than the
// width, and the row padding still holds the allocator's fill byte. Its
// picture is then counted as the harness's own pattern frame (when one was
// written into the feed, it must match exactly), the placeholder (the
// camera's no-signal picture), a frame from the receiver (any other picture
// the camera wrote), or untouched (a buffer too small for the picture, which
// the camera must leave alone). A whole run asks for one sample per frame
// time, as the platform does. The library is never unloaded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "mf/library.hpp"
#include "mf/mf.hpp"

namespace quorvel::frame_server {

struct PulledSample {
    LONGLONG time = 0;
    LONGLONG duration = 0;
    LONG pitch = 0;
    bool written = false;  // false: the camera left the buffer as allocated
    std::vector<std::uint8_t> picture;  // w × h × 3 / 2, tight rows
};

struct Summary {
    unsigned samples = 0;
    UINT32 width = 0;
    UINT32 height = 0;
    unsigned receiver = 0;
    unsigned placeholder = 0;
    unsigned pattern = 0;
    unsigned untouched = 0;
    // "60 samples 1280x720 NV12: 31 from the receiver, 29 placeholder, 0 pattern"
    // (", 2 untouched" when any).
    std::string line() const;
};

// Whether an NV12 picture is the camera's placeholder: the background luma
// in the corner, the neutral chroma there, and the disc's luma at the centre.
bool looks_like_placeholder(const std::vector<std::uint8_t>& picture, UINT32 width, UINT32 height);

// The test picture number `n` of a size, as the feed writer gets it.
std::vector<std::uint8_t> pattern_frame(UINT32 width, UINT32 height, unsigned n);

class FrameServer {
public:
    FrameServer() = default;
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;
    ~FrameServer();

    // The class to load: the given one, else the first registered virtual
    // camera's source id.
    Result<void> load(std::optional<GUID> clsid = std::nullopt);
    // Class factory, activator, media source; checks its characteristics and
    // its sensor-profile collection.
    Result<void> activate();
    // Picks type `index` on a fresh presentation descriptor and selects the stream.
    Result<void> choose_type(DWORD index);
    // A stand-in allocator with this row pitch (0: its default) for stream 0.
    Result<void> give_allocator(UINT32 pitch = 0);
    // Starts the source and takes its events: MENewStream, MESourceStarted,
    // then MEStreamStarted. `asynchronous` waits with BeginGetEvent.
    Result<void> start(bool asynchronous = false);
    // One RequestSample with `token` and its MEMediaSample, checked.
    Result<PulledSample> pull(IUnknown* token);
    // Stop with its MEStreamStopped and MESourceStopped.
    Result<void> stop();
    // Shutdown, DetachObject, release; DllCanUnloadNow must say S_FALSE.
    Result<void> shut_down();

    // All the steps for `frames` samples, one per frame time. With
    // `write_feed`, the harness claims the feed as its writer (see
    // writer_claim.hpp), a pattern frame goes into the frame feed before
    // every request after the first (which makes the feed), and each of those
    // samples must be that frame.
    // `load_first` false: load() was already called (for another class).
    Result<Summary> run(DWORD type_index, unsigned frames, UINT32 pitch, bool write_feed, bool asynchronous,
                        bool load_first = true);

    const mf::RegisteredServer& server() const { return server_; }
    IMFActivate* activator() const { return activator_.get(); }
    IMFMediaSourceEx* source() const { return source_.get(); }
    IMFMediaStream2* stream() const { return stream_.get(); }
    UINT32 width() const { return width_; }
    UINT32 height() const { return height_; }

private:
    Result<mf::ComPtr<IMFMediaEvent>> next_event(IMFMediaEventGenerator* generator, MediaEventType expected);

    GUID clsid_{};
    mf::RegisteredServer server_;
    mf::ComPtr<IClassFactory> factory_;
    mf::ComPtr<IMFActivate> activator_;
    mf::ComPtr<IMFMediaSourceEx> source_;
    mf::ComPtr<IMFPresentationDescriptor> descriptor_;
    mf::ComPtr<IMFVideoSampleAllocatorEx> allocator_;
    mf::ComPtr<IMFMediaStream2> stream_;
    UINT32 width_ = 0;
    UINT32 height_ = 0;
    bool asynchronous_ = false;
    std::optional<LONGLONG> last_time_;
};

}  // namespace quorvel::frame_server
