/*
 * Takes the frame's request out of the shared state and hands it to a worker, which calls the
 * opener set there or, without one, open_on_desktop.
 */
#include "screens/desktop_requests.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/autostart.hpp"
#include "platform/file_manager.hpp"

namespace quorvel::app {

void open_on_desktop(DesktopRequest request) {
    switch (request) {
    case DesktopRequest::ShowInstallScript:
        // The script ships beside the program: shown selected in its folder.
        if (std::optional<std::string> program = platform::own_program_path())
            show_in_folder(std::filesystem::path(*program).parent_path() / "install-camera.cmd");
        break;
    case DesktopRequest::OpenDonationPage: open_web_page(donation_address); break;
    }
}

void carry_out_desktop_request(DesktopRequests& requests) {
    take_finished(requests.running);
    // The field is emptied before the test below, so a request that arrives while a worker runs is
    // not kept for later.
    const std::optional<DesktopRequest> asked = std::exchange(requests.asked, std::nullopt);
    if (!asked || requests.running) return;
    DesktopOpener open = requests.open ? requests.open : DesktopOpener(open_on_desktop);
    // The lambda owns its opener and request, so the worker never reads `requests`.
    requests.running = start_worker("desktop-open", [open = std::move(open), request = *asked] {
        open(request);
        return true;
    });
}

}  // namespace quorvel::app
