/*
 * Opens the segmentation library with dlopen on first use and passes calls on through its table of
 * plain functions. LoadedSegmenter::load gets the table from library(), has it build a network and
 * keeps the two together, since both segment and the destructor need them. The table is shared by
 * the whole process, while a network has one owner, and a move leaves null behind in the source.
 * Failures inside the library come back as text in a local buffer and become Errors here.
 */
#include "media/background/segmenter_loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/background/model.hpp"
#include "media/background/segmentation_library.hpp"
#include "platform/autostart.hpp"

namespace quorvel::background {
namespace {

// Beside the running program, where the build puts the programs and the
// library and where they are installed together; else the file the build
// made, for programs built into other folders (the tests).
std::vector<std::filesystem::path> library_paths() {
    std::vector<std::filesystem::path> paths;
    if (auto program = platform::own_program_path())
        paths.push_back(std::filesystem::path(*program).parent_path() / segmentation_library_file);
    paths.emplace_back(QUORVEL_SEGMENTATION_LIBRARY);
    return paths;
}

// Loaded once and never unloaded: the network's libraries keep threads and
// static objects of their own.
Result<const SegmentationLibrary*> library() {
    static std::mutex lock;
    static const SegmentationLibrary* loaded = nullptr;
    // Threads that build their first networks at the same time open the library once. A failure is
    // not remembered, so the next call tries again.
    std::lock_guard guard(lock);
    if (loaded != nullptr) return loaded;
    void* handle = nullptr;
    // Stands when none of the paths exists; otherwise the reason is that of the last file that
    // would not open.
    std::string reason = "no such file";
    for (const std::filesystem::path& path : library_paths()) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) break;
        const char* error = ::dlerror();
        reason = error != nullptr ? error : "no reason given";
    }
    if (handle == nullptr) return fail("could not load {}: {}", segmentation_library_file, reason);
    using Entry = const SegmentationLibrary* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, segmentation_library_symbol));
    const SegmentationLibrary* found = entry != nullptr ? entry() : nullptr;
    // The version is compared before any entry is called, because entries of another version may
    // mean something else.
    if (found == nullptr || found->version != segmentation_library_version) {
        ::dlclose(handle);
        return fail("{} is not the segmentation library of this program", segmentation_library_file);
    }
    loaded = found;
    return loaded;
}

}  // namespace

Result<LoadedSegmenter> LoadedSegmenter::load(std::span<const unsigned char> onnx) {
    auto found = library();
    if (!found) return fail(found.error());
    char error[1024] = "";
    void* network = (*found)->load(onnx.data(), onnx.size(), error, sizeof error);
    if (network == nullptr) return fail(Error(error));
    return LoadedSegmenter(*found, network);
}

LoadedSegmenter::LoadedSegmenter(LoadedSegmenter&& other) noexcept
    : library_(other.library_), network_(std::exchange(other.network_, nullptr)) {}

LoadedSegmenter& LoadedSegmenter::operator=(LoadedSegmenter&& other) noexcept {
    if (this != &other) {
        // The old network goes back through the library_ it came from, so this must run before
        // library_ is replaced.
        if (network_ != nullptr) library_->release(network_);
        library_ = other.library_;
        network_ = std::exchange(other.network_, nullptr);
    }
    return *this;
}

LoadedSegmenter::~LoadedSegmenter() {
    if (network_ != nullptr) library_->release(network_);
}

Result<std::vector<float>> LoadedSegmenter::segment(std::span<const std::uint8_t> rgb) {
    std::vector<float> probabilities(segmenter_output_values);
    char error[1024] = "";
    if (library_->segment(network_, rgb.data(), rgb.size(), probabilities.data(), error, sizeof error) != 0)
        return fail(Error(error));
    return probabilities;
}

}  // namespace quorvel::background
