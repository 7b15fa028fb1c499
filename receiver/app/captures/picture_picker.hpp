#pragma once
// Choosing a picture file of the user's own as the background. The system's
// file dialog blocks the thread that shows it, so it runs on a short-lived
// worker and the window keeps drawing; the Effects tab collects the result
// on the window's thread in the first frame it draws after the worker ended.
//
// The worker checks the chosen file from its header alone (PNG, JPEG or BMP,
// at most 12000 pixels in each direction) before anything else reads it, so
// a refused picture never reaches the background and the user is told why.
// The worker shares nothing with the window's thread but its result, which
// is read only once the worker has ended.

#include <functional>
#include <future>
#include <optional>
#include <string>

#include "engine/engine_api.hpp"
#include "storage/effects.hpp"

namespace quorvel::app {

struct EffectsTabState;

inline constexpr const char* picture_open_message = "Couldn't open that image. Try a PNG or JPEG.";
inline constexpr const char* picture_name_message =
    "That file's name has characters this app can't use. Rename it and try again.";
// "That image is too large (over 12000 pixels wide or tall)."
std::string picture_size_message();
// For a picture within the side limit that still needs more memory to decode
// than the background loader allows: it would never become the background.
inline constexpr const char* picture_memory_message = "That image is too large to load. Try a smaller one.";

// What the user chose: a path, and why it cannot be used when it cannot.
struct PickedPicture {
    std::string path;  // bytes as the system gave them
    std::optional<std::string> message;
    friend bool operator==(const PickedPicture&, const PickedPicture&) = default;
};

// The message for the file at `path`, read from its header only; none when
// it is a usable picture.
std::optional<std::string> picture_file_message(const std::string& path);

// Shows the open dialog; the chosen path, or none (cancelled, or no dialog).
using OpenPictureDialog = std::function<std::optional<std::string>()>;
// The system's dialog: one file, filter "Images" with png, jpg, jpeg.
std::optional<std::string> system_picture_dialog();

// The worker's body: the dialog, then the header check; asks for a new
// frame in every outcome before it returns.
std::optional<PickedPicture> pick_background_image(const OpenPictureDialog& dialog,
                                                   const std::function<void()>& repaint);

// One running picker: the worker thread (detached: the window never waits
// for a dialog) and the slot its result lands in.
class PickerWorker {
public:
    PickerWorker(OpenPictureDialog dialog, std::function<void()> repaint);
    PickerWorker(const PickerWorker&) = delete;
    PickerWorker& operator=(const PickerWorker&) = delete;

    bool finished() const;
    // Once finished: the worker's result, or an empty outer optional when it
    // ended abnormally (its body threw).
    std::optional<std::optional<PickedPicture>> take();

private:
    std::future<std::optional<PickedPicture>> result_;
};

// The "Choose image…" click: clears the message and starts a worker; nothing
// while one exists.
void start_picker(EffectsTabState& tab, OpenPictureDialog dialog, std::function<void()> repaint);

// The collect step, run every frame the Effects tab is drawn: a finished
// worker's usable picture becomes the background (published and saved, with
// the look and adjustments of `current`), a refused one becomes the message.
// Returns true while a worker is still running (the caller asks for a frame).
bool collect_picker(EffectsTabState& tab, std::optional<Effects>& pending_effects, const Effects& current,
                    engine::EngineApi& engine);

}  // namespace quorvel::app
