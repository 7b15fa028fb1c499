/*
 * Translates the parsed output choice into the media layer's output kind and starts the shared
 * sink with it, together with the effects.
 */
#include "console/output_choice.hpp"

#include "media/effects/looks.hpp"

namespace quorvel::console {

media::OutputKind output_kind_for(const Args& args) {
    switch (args.output) {
        case OutputTarget::V4l2:
            return media::output_kind::V4l2{args.device};
        case OutputTarget::Window:
            return media::output_kind::Window{};
        case OutputTarget::Camera:
            return media::output_kind::WindowsCamera{};
        // Null leaves the switch to reach the Off below, which also serves as the return for a
        // value outside the enum.
        case OutputTarget::Null:
            break;
    }
    return media::output_kind::Off{};
}

Result<std::shared_ptr<media::OutputSink>> start_output(const Args& args, const Effects& effects) {
    // A new state is made for each start and handed over, so nothing here keeps a hold on it.
    auto state = std::make_shared<media::EffectsState>(effects);
    return media::OutputSink::create(output_kind_for(args), args.size.width, args.size.height, args.fps,
                                     std::move(state), nullptr);
}

}  // namespace quorvel::console
