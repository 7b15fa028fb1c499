#include "storage/background_config.hpp"

#include <algorithm>
#include <cmath>

#include "storage/text.hpp"

namespace quorvel {

BackgroundConfig BackgroundConfig::from_effects(const Background& background) {
    // The choice is built in place: moving a whole choice in drew a false
    // "may be used uninitialized" from the compiler under the sanitizers.
    BackgroundConfig config;
    if (const Blur* blur = background.blur()) {
        const float s = std::isnan(blur->strength) ? 0.6f : std::clamp(blur->strength, 0.0f, 1.0f);
        config.value_.choice.emplace<Blur>(Blur{s});
    } else if (const Image* image = background.image()) {
        const std::string& path = image->path;
        if (!is_blank(path) && path.size() <= max_background_path_bytes && path.find('\0') == std::string::npos)
            config.value_.choice.emplace<Image>(*image);
    }
    return config;
}

}  // namespace quorvel
