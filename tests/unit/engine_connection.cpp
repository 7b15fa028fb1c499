// The connection thread's passes against a scripted phone link: its waits,
// the outcome of each kind of ending, and what it must never do.

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "engine/connection_thread.hpp"
#include "engine/pairing_link.hpp"
#include "link/pairing_offer.hpp"
#include "engine_fakes.hpp"
#include "log_capture.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

using Script = std::function<Error(const link::SocketAddress&, const link::ConnectRequest&, link::SessionSlot&)>;

// Fills the session_media seam. The scripted connect never looks at the media it is handed, so
// returning no sink is enough.
class NoMedia final : public link::SessionMedia {
public:
    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session>, const link::ConnectRequest&) override {
        return nullptr;
    }
};

// Runs an engine whose output, media and phone link are replaced by fakes. Call make before pass
// or state, since the engine doesn't exist until then. The seams capture this object's address, so
// a Harness must stay where it was created. The world is declared before the engine and therefore
// outlives it on destruction.
struct Harness {
    FakeWorld world;
    int builds = 0;
    int connects = 0;
    bool output_fails = false;
    Script script = [](const link::SocketAddress&, const link::ConnectRequest&, link::SessionSlot&) {
        return Error("phone disconnected");
    };
    // Created before the engine, so a test can add paired phones to its store and then call make.
    std::shared_ptr<const link::Identity> identity = testing::memory_identity();
    std::optional<Engine> engine;
    ConnectionThreadState thread;

    Engine& make(Settings settings = {}, bool with_identity = true) {
        auto seams = world.seams();
        // Counts attempts, failed ones included. A null sink still counts as a successful build,
        // because success is carried by the Result and not by the pointer.
        seams.create_output = [this](const media::OutputKind&, std::uint32_t, std::uint32_t, std::uint32_t)
            -> Result<std::shared_ptr<media::OutputSink>> {
            ++builds;
            if (output_fails)
                return fail(Error("refused").wrap("building"));
            return std::shared_ptr<media::OutputSink>{};
        };
        seams.session_media = [](std::shared_ptr<media::OutputSink>) { return std::make_unique<NoMedia>(); };
        // The script is looked up at each call, so a test may replace it after make. It runs on
        // the test's own thread, in the middle of a pass.
        seams.connect = [this](const link::SocketAddress& a, link::SessionMedia&, const link::ConnectRequest& r,
                               link::SessionSlot& slot) {
            ++connects;
            return script(a, r, slot);
        };
        auto id = with_identity ? Result<std::shared_ptr<const link::Identity>>(identity)
                                : Result<std::shared_ptr<const link::Identity>>(fail("no config folder"));
        engine = testing::make_engine(world, std::move(settings), id, seams);
        return *engine;
    }
    // One pass is one call, with no thread started. It returns the wait before the next pass,
    // which tests can check without sleeping. What a pass remembers lives in the thread member and
    // carries over to the next.
    std::chrono::milliseconds pass() { return connection_pass(*engine, thread); }
    // Returns a copy taken under the lock, so checks can read it at leisure without holding the
    // lock.
    EngineState state() { return *engine->state().lock(); }
};

TEST(EngineConnection, WaitsAndOutputRebuilds) {
    Harness h;
    h.output_fails = true;
    Settings settings;
    // Keeps the passes from looking for a phone, so the waits seen here come from the output
    // alone.
    settings.auto_connect = false;
    Engine& engine = h.make(settings);

    // A failed build waits 2000 ms before the next try; the idle passes further down wait only 200
    // ms.
    EXPECT_EQ(h.pass(), 2000ms);
    // The real builder's texts are the engine_camera suite's.
    EXPECT_EQ(h.state().error, std::string("could not start the virtual camera: building: refused"));
    EXPECT_FALSE(h.state().camera);  // a failed set-up writes no status

    h.output_fails = false;
    EXPECT_EQ(h.pass(), 200ms);  // built again, nobody to connect to
    EXPECT_EQ(h.pass(), 200ms);
    // One failed and one successful build. The third pass found the output in place and left it
    // alone.
    EXPECT_EQ(h.builds, 2);
    EXPECT_EQ(h.state().camera, VirtualCameraStatus(camera_status::Ready{"Quorvel"}));

    // A new picture size needs a new output. The next pass makes the third build and clears the
    // dirty flag, without which every later pass would build again.
    Settings bigger = engine.snapshot().settings;
    bigger.width = 1280;
    bigger.height = 720;
    engine.apply_settings(bigger);
    EXPECT_EQ(h.pass(), 200ms);
    EXPECT_EQ(h.builds, 3);
    EXPECT_FALSE(h.state().output_dirty);
    EXPECT_EQ(h.connects, 0);
}

TEST(EngineConnection, WithoutIdentityOnlyTheOutputRuns) {
    Harness h;
    h.make({}, false);
    // The error and the long wait come back on each pass, yet the output is built just once. So
    // the wait is due to the missing identity, not to a failing output.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.pass(), 2000ms);
        EXPECT_EQ(h.state().error, std::string("Quorvel couldn't set up this computer's encryption key: no config folder"));
    }
    EXPECT_EQ(h.builds, 1);
    EXPECT_EQ(h.connects, 0);
}

enum class Ending { PairingFailed, NotPaired, Other, OtherTargetChanged, OtherOutputDirty };

// One row describes what the user asked for, how the attempt ends, and the state expected after a
// single pass.
struct OutcomeCase {
    std::string title;
    ConnectTarget target;
    bool qr_offer = false;
    Ending ending;
    std::optional<std::string> error;
    ConnectTarget target_after;
    // Index 2 is the QR offer, which the check at the end of the loop reads with std::get.
    std::size_t pairing_after;  // index in PairingState
    // A held phone has moved from the phones list to unreachable, so it isn't tried again straight
    // away.
    bool held;
};

TEST(EngineConnection, OutcomeOfEachEnding) {
    const auto pixel = testing::phone("Pixel", "10.0.0.7", 7310, 1, 2, "id-p");
    const auto fresh = testing::phone("Fresh", "10.0.0.8", 7310, 5);
    const auto typed = pixel.address;
    // A refused pairing shows its reason and goes back to looking for a phone. A dropped link
    // keeps the target and holds the phone, with an error only if the user had named that phone or
    // address. If the user or the output changed things meanwhile, the ending is neither reported
    // nor held against the phone. A QR offer outlives a failed answer: the phone is held and the
    // target is untouched.
    const std::vector<OutcomeCase> cases = {
        {"pairing refused, picked phone", connect_target::Phone{"Fresh"}, false, Ending::PairingFailed,
         "The phone said no.", connect_target::LookForPhone{}, 0, false},
        {"pairing refused, typed address", connect_target::Address{typed}, false, Ending::PairingFailed,
         "The phone said no.", connect_target::LookForPhone{}, 0, false},
        {"not paired any more", connect_target::LookForPhone{}, false, Ending::NotPaired,
         not_paired_text("Pixel"), connect_target::LookForPhone{}, 0, false},
        {"dropped while looking for a phone", connect_target::LookForPhone{}, false, Ending::Other, std::nullopt,
         connect_target::LookForPhone{}, 0, true},
        {"dropped, picked phone", connect_target::Phone{"Pixel"}, false, Ending::Other, unreachable_text("Pixel"),
         connect_target::Phone{"Pixel"}, 0, true},
        {"dropped, typed address", connect_target::Address{typed}, false, Ending::Other,
         unreachable_text("10.0.0.7:7310"), connect_target::Address{typed}, 0, true},
        {"user picked another phone meanwhile", connect_target::Phone{"Pixel"}, false, Ending::OtherTargetChanged,
         std::nullopt, connect_target::Phone{"Other"}, 0, false},
        {"output changed meanwhile", connect_target::Phone{"Pixel"}, false, Ending::OtherOutputDirty,
         std::nullopt, connect_target::Phone{"Pixel"}, 0, false},
        {"a QR answer whose proof fails keeps the offer", connect_target::Disconnect{}, true,
         Ending::PairingFailed, "The phone said no.", connect_target::Disconnect{}, 2, true},
        {"a QR answer that goes away keeps the offer", connect_target::LookForPhone{}, true, Ending::Other,
         std::nullopt, connect_target::LookForPhone{}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new harness for each row, so holds and errors can't leak into the next one.
        Harness h;
        h.identity->paired_store->add(testing::fingerprint_of(1), "Pixel", "id-p");
        Engine& engine = h.make();
        std::optional<std::string> connecting;
        h.script = [&](const link::SocketAddress&, const link::ConnectRequest& request, link::SessionSlot&) {
            // Read during the attempt, the only time it is set; after the pass it must be empty
            // again.
            connecting = engine.state().lock()->connecting_to;
            switch (c.ending) {
                case Ending::PairingFailed:
                    // The wrapping adds context that must not hide the kind, and the user should
                    // see just "The phone said no." without the "pairing" prefix.
                    return Error("The phone said no.", ErrorKind::PairingFailed).wrap("pairing");
                case Ending::NotPaired:
                    return link::not_paired_error();
                case Ending::OtherTargetChanged:
                    // Stands for the user choosing another phone while the connection is still up.
                    // The pass must keep this newer target and not restore the old one.
                    engine.connect_to(connect_target::Phone{"Other"});
                    break;
                case Ending::OtherOutputDirty:
                    engine.state().lock()->output_dirty = true;
                    break;
                case Ending::Other:
                    break;
            }
            (void)request;
            // This technical text must not reach the user: the rows ending this way expect either
            // the friendly unreachable text or no error.
            return Error("Connection reset by peer (os error 104)").wrap("phone disconnected");
        };
        std::string offer_uri;
        {
            // The block releases the lock before the engine is called again below.
            auto state = engine.state().lock();
            state->target = c.target;
            state->phones = {fresh, pixel};
        }
        if (c.qr_offer) {
            engine.new_pairing_offer();
            auto state = engine.state().lock();
            offer_uri = std::get<pairing_state::Qr>(state->pairing).offer.uri;
            // The tag is derived from the offer's secret, so Fresh now looks like a phone that has
            // scanned this code. That is enough to start an attempt even when the target is
            // Disconnect.
            state->phones[0].pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(state->pairing).offer.secret);
        }
        // The wait after an attempt is 800 ms however it ended.
        ASSERT_EQ(h.pass(), 800ms);
        ASSERT_EQ(h.connects, 1);
        EXPECT_TRUE(connecting);

        const EngineState s = h.state();
        EXPECT_FALSE(s.connecting_to);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.target, std::optional<ConnectTarget>(c.target_after));
        EXPECT_EQ(s.pairing.index(), c.pairing_after);
        if (c.qr_offer) {
            // The same link means that the offer was kept, not replaced by a new one, so the code
            // on screen stays valid.
            EXPECT_EQ(std::get<pairing_state::Qr>(s.pairing).offer.uri, offer_uri);
        }
        // Two phones were listed at the start. A hold takes one out of the list, leaving one in
        // each place.
        EXPECT_EQ(s.unreachable.size(), c.held ? 1u : 0u);
        EXPECT_EQ(s.phones.size(), c.held ? 1u : 2u);
    }
}

// Both rounds reach the same address, which also belongs to a listed phone. Only the way it was
// chosen differs.
TEST(EngineConnection, RemembersPickedPhonesButNeverTypedAddresses) {
    for (bool typed : {false, true}) {
        Harness h;
        h.identity->paired_store->add(testing::fingerprint_of(1), "Pixel", "id-listed");
        Engine& engine = h.make();
        bool had_callback = false;
        h.script = [&](const link::SocketAddress&, const link::ConnectRequest& request, link::SessionSlot&) {
            had_callback = static_cast<bool>(request.on_connected);
            EXPECT_TRUE(request.on_paired);
            EXPECT_EQ(request.recorder, engine.recorder());
            // Plays the part of a session that came up. A typed address gets no callback, so
            // nothing is remembered even though the connection succeeded.
            if (request.on_connected) request.on_connected(link::Hello{});
            return Error("phone disconnected");
        };
        {
            auto state = engine.state().lock();
            state->phones = {testing::phone("Pixel", "10.0.0.7", 7310, 1, 2, "id-listed")};
            state->target = typed ? ConnectTarget(connect_target::Address{*link::SocketAddress::parse("10.0.0.7:7310")})
                                  : ConnectTarget(connect_target::Phone{"Pixel"});
        }
        h.pass();
        EXPECT_EQ(had_callback, !typed);
        EXPECT_EQ(engine.snapshot().settings.last_phone, typed ? std::nullopt : std::optional<std::string>("Pixel"));
        EXPECT_EQ(engine.snapshot().settings.last_phone_id,
                  typed ? std::nullopt : std::optional<std::string>("id-listed"));
    }
}

TEST(EngineConnection, SuccessfulPairingClearsThePairingAndTheSecretIsNeverLogged) {
    testing::LogCapture engine_log("quorvel_receiver::engine");
    Harness h;
    Engine& engine = h.make();
    std::string secret_text;
    h.script = [&](const link::SocketAddress&, const link::ConnectRequest& request, link::SessionSlot&) {
        // The secret is kept in its text form, the form to search for in the log.
        secret_text = base64url_encode(std::get<link::pairing_mode::Qr>(request.pairing).secret);
        // Pairing succeeds during the session, and the disconnect that follows must not bring the
        // offer back.
        request.on_paired(testing::fingerprint_of(5));
        return Error("phone disconnected");
    };
    engine.new_pairing_offer();
    {
        auto state = engine.state().lock();
        state->phones = {testing::phone("Fresh", "10.0.0.8", 7310, 5)};
        state->phones[0].pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(state->pairing).offer.secret);
    }
    h.pass();
    EXPECT_TRUE(std::holds_alternative<pairing_state::None>(h.state().pairing));

    // A failing QR attempt, for its log lines too.
    engine.new_pairing_offer();
    {
        // The list is filled anew because the first attempt may have taken the phone out of it,
        // and the new offer needs its own tag.
        auto state = engine.state().lock();
        state->phones = {testing::phone("Fresh", "10.0.0.8", 7310, 5)};
        state->phones[0].pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(state->pairing).offer.secret);
    }
    h.script = [&](const link::SocketAddress&, const link::ConnectRequest&, link::SessionSlot&) {
        return Error("The phone's answer didn't match this computer's code. Scan it again.", ErrorKind::PairingFailed);
    };
    h.pass();
    // Both checks keep the loop meaningful: an empty secret would be found in every line, and an
    // empty log would pass without testing anything.
    ASSERT_FALSE(secret_text.empty());
    ASSERT_FALSE(engine_log.lines().empty());
    for (const auto& line : engine_log.lines()) {
        EXPECT_EQ(line.find(secret_text), std::string::npos) << line;
        EXPECT_EQ(line.find("quorvel://"), std::string::npos) << line;
    }
    // The message shown to the user must keep the secret out as well, not just the log.
    EXPECT_EQ(h.state().error->find(secret_text), std::string::npos);
}

}  // namespace
}  // namespace quorvel::engine
