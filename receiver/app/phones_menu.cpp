/*
 * Builds the phone rows from a snapshot and turns a picked row or a typed address into a
 * connection target. Rows are matched to the session and to a running attempt by name, while the
 * fingerprint travels along into the target.
 */
#include "phones_menu.hpp"

#include <algorithm>

#include "address_parser.hpp"
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

std::vector<PhoneRow> phone_rows(const engine::EngineSnapshot& snapshot) {
    std::optional<std::string> connected;
    if (snapshot.session && snapshot.session->hello) connected = snapshot.session->hello->name;

    std::vector<PhoneRow> rows;
    for (const link::DiscoveredPhone& phone : snapshot.phones) {
        PhoneRow row;
        row.name = phone.name;
        // The protocol is tested before the pairing, so a paired phone with another protocol still
        // shows as TooOld.
        row.kind = phone.protocol != 2                             ? PhoneRowKind::TooOld
                   : engine::phone_is_paired(snapshot.paired, phone) ? PhoneRowKind::Paired
                                                                     : PhoneRowKind::Unpaired;
        row.fingerprint = phone.fingerprint;
        row.id = phone.id;
        rows.push_back(std::move(row));
    }
    // A connected phone that discovery does not list still gets a row, at the end, with just its
    // name set.
    if (connected && std::none_of(rows.begin(), rows.end(), [&](const PhoneRow& r) { return r.name == *connected; })) {
        PhoneRow row;
        row.name = *connected;
        rows.push_back(std::move(row));
    }
    // Runs after the extra row is added, so that row is marked too; connected rules out
    // connecting.
    for (PhoneRow& row : rows) {
        row.connected = connected && *connected == row.name;
        row.connecting = !row.connected && snapshot.connecting_to && *snapshot.connecting_to == row.name;
    }
    return rows;
}

engine::ConnectTarget row_target(const PhoneRow& row) { return engine::connect_target::Phone{row.name, row.fingerprint}; }

bool shows_disconnected(const engine::EngineSnapshot& snapshot) {
    return !snapshot.phones.empty() && !snapshot.session &&
           std::holds_alternative<engine::connect_target::Disconnect>(snapshot.target);
}

// A text that does not parse leaves the engine untouched and stores the error; a good one clears
// an earlier error.
void connect_by_address(UiState& ui, engine::EngineApi& engine) {
    auto address = parse_typed_address(ui.address_text);
    if (!address) {
        ui.address_error = std::move(address.error());
        return;
    }
    engine.connect_to(engine::connect_target::Address{*address});
    ui.address_error.reset();
}

void phones_menu(ReceiverApp&, const engine::EngineSnapshot&) {}

}  // namespace quorvel::app
