#include "storage/background_config.hpp"

#include <algorithm>
#include <cmath>

#include "storage/text.hpp"

namespace quorvel {

BackgroundConfig BackgroundConfig::from_effects(const Background& background) {
    if (const Blur* blur = background.blur()) {
        const float s = std::isnan(blur->strength) ? 0.6f : std::clamp(blur->strength, 0.0f, 1.0f);
        return BackgroundConfig(Blur{s});
    }
    if (const Image* image = background.image()) {
        const std::string& path = image->path;
        if (is_blank(path) || path.size() > max_background_path_bytes ||
            path.find('\0') != std::string::npos)
            return BackgroundConfig();
        return BackgroundConfig(*image);
    }
    return BackgroundConfig();
}

}  // namespace quorvel
