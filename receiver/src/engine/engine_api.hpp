#pragma once
// EngineApi: what the user interface may do with the engine. The windowed
// program holds an Engine through this interface, so its screens can be
// tested against a fake.
//
// No operation returns an error or waits for the network: failures become the
// snapshot's `error` text, the camera status or a log line; what must reach
// the phone goes out from the engine's own threads; what needs a new
// connection or output only changes the state, and the connection thread acts
// at its next pass. Every operation may be called from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "engine/engine_types.hpp"
#include "engine/snapshot.hpp"
#include "link/discovery.hpp"
#include "link/messages.hpp"
#include "link/paired_store.hpp"
#include "storage/effects.hpp"
#include "storage/settings.hpp"

namespace quorvel::media {
class PreviewSlot;
class Recorder;
}  // namespace quorvel::media

namespace quorvel::engine {

class EngineApi {
public:
    virtual ~EngineApi() = default;

    // A deep copy of the state; cheap enough for every frame.
    virtual EngineSnapshot snapshot() const = 0;

    // Replaces the target, clears the error and closes the running session,
    // so the connection thread plans again with the new target.
    virtual void connect_to(ConnectTarget target) = 0;
    // Closes the running session's connection, if any.
    virtual void disconnect() = 0;

    // Camera controls for the phone of the running session; dropped without
    // one. Controls reach the phone in the order given; pending ones are
    // merged so that the newest value of each field wins.
    virtual void send_camera_settings(link::Control control) = 0;
    // Asks the phone of the running session for a key frame.
    virtual void request_keyframe() = 0;

    // Effects apply from the next decoded frame; saved when `commit`.
    virtual void set_effects(const Effects& effects, bool commit) = 0;
    // Applies the fields the Settings window edits (output size and rate,
    // decoder, device, connection, tray, captures and microphone choices)
    // on top of the engine's current settings, and `onboarded` once it is
    // true; effects, scenes and the last phone stay as the engine has them.
    // A changed output rebuilds the output and reconnects.
    virtual void apply_settings(const Settings& settings) = 0;
    // Changes the engine's settings in place under its lock, then saves.
    // `change` must not call back into the engine.
    virtual void update_settings(const std::function<void(Settings&)>& change) = 0;
    // Removes the phone from the paired phones (its fingerprint text need not
    // parse) and ends the running session when it is with that phone, whether
    // or not discovery lists it, or when that phone is on the network. Does
    // nothing without an identity.
    virtual void forget_phone(const link::PairedPhone& phone) = 0;
    // Stores the last phone used, saving only when it changed.
    virtual void remember_phone(std::string name, std::optional<std::string> id) = 0;

    // A new QR offer (nothing without an identity), replacing any pairing.
    virtual void new_pairing_offer() = 0;
    // Ends any pairing; a code pairing is answered "cancel".
    virtual void cancel_pairing() = 0;
    // Answers a code pairing "the codes match"; otherwise nothing.
    virtual void confirm_codes() = 0;

    // Starts or stops the virtual camera.
    virtual void set_virtual_camera(bool on) = 0;

    // Starts recording the running session's video (and sound, when the
    // phone can send it) into a new file of the recordings folder, then asks
    // the phone for a key frame. Blocks while the recording pipeline starts.
    // Errors: "no phone is connected", "the video hasn't started yet", or
    // the recorder's own.
    virtual Result<void> start_recording() = 0;

    // The newest preview frame, look-thumbnail frame and snapshot slot.
    virtual std::shared_ptr<media::PreviewSlot> preview() const = 0;
    virtual std::shared_ptr<media::Recorder> recorder() const = 0;
    // The paired-phones store; null without an identity.
    virtual std::shared_ptr<link::PairedStore> paired_store() const = 0;
};

// True when the phone announced a fingerprint that a paired phone has.
bool phone_is_paired(const std::vector<link::PairedPhone>& paired, const link::DiscoveredPhone& phone);

// True when the autostart entry exists (a regular file).
bool autostart_enabled();

}  // namespace quorvel::engine
