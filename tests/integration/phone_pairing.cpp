// Pairing with the test phone over loopback TLS: by QR proof and by 6-digit
// code, with every outcome the user can see.

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "link/paired_store.hpp"
#include "link/pairing_exchange.hpp"
#include "link/pairing.hpp"
#include "phone_link_fixture.hpp"

namespace quorvel::testing {
namespace {

// A fixed value, because the log check below also searches for its first eight bytes written out
// in hex. Changing those bytes means changing that text too.
const link::PairingSecret secret = {0x5a, 0x11, 0xc3, 0x07, 0x9e, 0x42, 0xd8, 0x60,
                                    0x13, 0xbb, 0x7f, 0x2c, 0x95, 0x01, 0xe4, 0x3d};

// The form in which the phone process takes the secret on its command line, and one of the forms
// searched for in the log.
std::string secret_text(const link::PairingSecret& bytes) { return base64url_encode(bytes); }

class PhonePairingTest : public PhoneLinkTest {
protected:
    // Filled by the on_paired callback. Tests read it only after the session has its Hello or
    // connect_phone has returned.
    std::vector<link::Fingerprint> paired_calls;

    // The callback captures the fixture, which outlives the link because TearDown waits for
    // connect_phone. The phone id set here is the one the store must hold afterwards.
    link::ConnectRequest pairing_request(link::PairingMode mode) {
        auto made = make_request(std::move(mode));
        made.phone_id = "test-phone-1";
        made.on_paired = [this](const link::Fingerprint& fp) { paired_calls.push_back(fp); };
        return made;
    }

    // Order of what the phone received: the names of the phone's events.
    std::vector<std::string> received(std::initializer_list<const char*> names) {
        // The outer loop goes over the events, so the result follows their order of arrival and
        // not the order of `names`. Repeats are kept, so a second hello would make the comparison
        // fail.
        std::vector<std::string> order;
        for (const auto& event : phone->events())
            for (const char* name : names)
                if (event.name == name) order.push_back(event.name);
        return order;
    }
};

TEST_F(PhonePairingTest, QrWithTheRightSecretStoresThePhoneThenSaysHello) {
    start_phone({"--pair-secret", secret_text(secret)});
    request = pairing_request(link::pairing_mode::Qr{secret});
    connect_async();
    // The Hello comes after the pairing, so once it is there the store and the callback can be
    // checked without further waiting.
    ASSERT_TRUE(wait_for_session([](link::Session& s) { return s.info.lock()->hello.has_value(); }));

    EXPECT_TRUE(identity->paired_store->is_paired(phone_fingerprint()));
    const auto stored = identity->paired_store->list();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "test-phone-1");
    ASSERT_EQ(paired_calls.size(), 1u);
    EXPECT_EQ(paired_calls[0], phone_fingerprint());
    auto result = phone->wait_for("pair-result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get("accepted"), "true");
    // The phone's lines reach this process on their own thread: its Hello line may still be on the way.
    ASSERT_TRUE(phone->wait_for("hello"));
    EXPECT_EQ(received({"pair-request", "pair-result", "hello"}),
              (std::vector<std::string>{"pair-request", "pair-result", "hello"}));

    // The secret never reaches a log, in any form.
    const std::string logs = LogCapture::instance().text();
    // These two finds show that the capture works. Without them the searches below would also pass
    // on an empty log. The secret is then looked for as base64url, as base64, as raw bytes and as
    // the start of its hex form.
    EXPECT_NE(logs.find("pairing with Test Phone by QR code"), std::string::npos);
    EXPECT_NE(logs.find("paired with Test Phone (" + phone->fingerprint() + ")"), std::string::npos);
    EXPECT_EQ(logs.find(secret_text(secret)), std::string::npos);
    EXPECT_EQ(logs.find(base64_encode(secret)), std::string::npos);
    EXPECT_EQ(logs.find(std::string(secret.begin(), secret.end())), std::string::npos);
    EXPECT_EQ(logs.find("5a11c3079e42d860"), std::string::npos);
}

TEST_F(PhonePairingTest, QrWithAWrongSecretIsRefused) {
    link::PairingSecret wrong = secret;
    // Flips a single bit, 0x5a to 0x5b in the first byte, so the two secrets differ as little as
    // possible.
    wrong[0] ^= 1;
    start_phone({"--pair-secret", secret_text(wrong)});
    request = pairing_request(link::pairing_mode::Qr{secret});
    const Error refused = connect_and_wait();
    EXPECT_TRUE(refused.is(ErrorKind::PairingFailed));
    EXPECT_EQ(refused.full(), "The phone's answer didn't match this computer's code. Scan it again.");
    // The phone must be told of the refusal and its reason, not just cut off.
    auto result = phone->wait_for("pair-result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get("accepted"), "false");
    EXPECT_EQ(result->get("reason"), "wrong_proof");
    EXPECT_FALSE(identity->paired_store->is_paired(phone_fingerprint()));
    EXPECT_TRUE(paired_calls.empty());
    EXPECT_TRUE(received({"hello"}).empty());
}

TEST_F(PhonePairingTest, QrRefusalsAndSilence) {
    // A phone that never scanned this computer's code refuses with its reason.
    start_phone({});
    // The phone was started without --pair-secret, so it has nothing to check the proof against
    // and answers with a refusal.
    request = pairing_request(link::pairing_mode::Qr{secret});
    EXPECT_EQ(connect_and_wait().full(),
              "The phone hasn't scanned this computer's code. Scan the code shown here, or pair with the 6-digit code.");
    EXPECT_FALSE(identity->paired_store->is_paired(phone_fingerprint()));
}

TEST_F(PhonePairingTest, CodeShowsTheSameDigitsOnBothSides) {
    start_phone({"--code-answer", "accept"});
    // Shared between the test, which plays the user, and the link: snapshot() shows how far the
    // exchange has come and decide() gives the user's answer.
    auto pairing = std::make_shared<link::CodePairing>();
    request = pairing_request(link::pairing_mode::Code{pairing});
    connect_async();
    auto shown = phone->wait_for("pair-code");
    ASSERT_TRUE(shown);
    // The user agrees once the phone has.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waiting for the phone's agreement first fixes the order this test covers: phone, then user.
    // The deadline keeps a phone that never agrees from hanging the test.
    while (!pairing->snapshot().phone_accepted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // One copy serves the checks below, so they all look at the same moment. The code is optional
    // and must be tested before it is read.
    const auto copy = pairing->snapshot();
    ASSERT_TRUE(copy.code);
    EXPECT_EQ(*copy.code, shown->get("code"));
    EXPECT_EQ(copy.code->size(), 6u);
    pairing->decide(true);
    ASSERT_TRUE(wait_for_session([](link::Session& s) { return s.info.lock()->hello.has_value(); }));
    EXPECT_TRUE(identity->paired_store->is_paired(phone_fingerprint()));
    EXPECT_TRUE(pairing->snapshot().finished);
    EXPECT_EQ(phone->wait_for("pair-result")->get("accepted"), "true");
}

TEST_F(PhonePairingTest, CodeAcceptedBeforeThePhoneAgreesGoesThroughAtOnce) {
    start_phone({"--code-answer", "accept"});
    auto pairing = std::make_shared<link::CodePairing>();
    // Decided before the link exists, so the exchange has to find an answer already given instead
    // of waiting for a new one.
    pairing->decide(true);
    request = pairing_request(link::pairing_mode::Code{pairing});
    // Far longer than the 20 seconds wait_for_session allows. If the link sat out the decision
    // limit despite the early answer, the test would fail.
    request.timeouts.code_decision = 60s;
    connect_async();
    ASSERT_TRUE(wait_for_session([](link::Session& s) { return s.info.lock()->hello.has_value(); }));
    EXPECT_EQ(paired_calls.size(), 1u);
}

struct CodeOutcome {
    const char* name;
    // Passed to the phone as --code-answer: "accept", "refuse", or "never" for a phone that stays
    // silent.
    const char* phone_answer;
    bool cancel;           // the user cancels once the code is shown
    // Compared as a prefix, because the text for a silent phone goes on after its opening bracket
    // with details the test leaves open.
    std::string text;
    std::string sent;      // the refusal the phone receives; empty: none
};

class CodeOutcomes : public PhonePairingTest, public ::testing::WithParamInterface<CodeOutcome> {};

TEST_P(CodeOutcomes, EndWithTheirText) {
    const CodeOutcome& outcome = GetParam();
    start_phone({"--code-answer", outcome.phone_answer});
    auto pairing = std::make_shared<link::CodePairing>();
    request = pairing_request(link::pairing_mode::Code{pairing});
    // Each silent case runs into its own limit: a phone that never answers into 1500 ms, a user
    // who never decides into 1000 ms.
    request.timeouts.code_answer = 1500ms;
    request.timeouts.code_decision = 1000ms;
    connect_async();
    // A cancel must come while the code is on show, so the test waits for the phone to have it.
    ASSERT_TRUE(phone->wait_for("pair-code"));
    if (outcome.cancel) pairing->decide(false);
    const Error ended = finish();
    EXPECT_TRUE(ended.is(ErrorKind::PairingFailed)) << ended.full();
    EXPECT_TRUE(ended.full().starts_with(outcome.text)) << ended.full();
    EXPECT_TRUE(pairing->snapshot().finished);
    EXPECT_FALSE(identity->paired_store->is_paired(phone_fingerprint()));
    // The disconnect is the phone's closing event for the link, so a pair-result would have been
    // reported before it. That is why the next check can use a wait of 0 ms and treat nothing
    // found as nothing sent.
    ASSERT_TRUE(phone->wait_for("disconnected"));
    auto result = phone->wait_for("pair-result", 0ms);
    if (outcome.sent.empty()) {
        EXPECT_FALSE(result);
    } else {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get("accepted"), "false");
        EXPECT_EQ(result->get("reason"), outcome.sent);
    }
}

// In user_silent the phone accepts and nobody calls decide, so after 1000 ms the link gives up and
// the phone receives accepted=false with the reason "timeout". In the other three rows the phone
// gets no result. The names become part of the test names, where GoogleTest allows only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Phone, CodeOutcomes,
    ::testing::Values(
        CodeOutcome{"cancelled_before_the_phone", "never", true, "Pairing cancelled.", ""},
        CodeOutcome{"phone_declines", "refuse", false, "Pairing was declined on the phone.", ""},
        CodeOutcome{"phone_silent", "never", false, "The phone didn't answer in time (", ""},
        CodeOutcome{"user_silent", "accept", false, "Pairing timed out. Try again.", "timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairRefusal, TextByReason) {
    struct Case {
        std::string payload;
        std::string text;
    };
    // Expected for two reasons, no_code and wrong_computer, since the user has to do the same
    // thing in both cases.
    const std::string not_scanned =
        "The phone hasn't scanned this computer's code. Scan the code shown here, or pair with the 6-digit code.";
    // The reason alone picks the text: "declined" gives the same one even beside accepted=true.
    // Matching is case-sensitive, so "Declined" falls back to the general text, as do a missing
    // reason and a payload that isn't JSON.
    const Case cases[] = {
        {R"({"accepted":false,"reason":"timeout"})", "The phone stopped waiting. Try again."},
        {R"({"accepted":false,"reason":"no_code"})", not_scanned},
        {R"({"accepted":false,"reason":"wrong_computer"})", not_scanned},
        {R"({"accepted":false,"reason":"declined"})", "Pairing was declined on the phone."},
        {R"({"accepted":false,"reason":"Declined"})", "The phone didn't accept the pairing."},
        {R"({"accepted":true,"reason":"declined"})", "Pairing was declined on the phone."},
        {R"({"accepted":false})", "The phone didn't accept the pairing."},
        {R"(not json)", "The phone didn't accept the pairing."},
    };
    for (const Case& c : cases) {
        // The function takes the raw payload bytes, so the string is viewed as bytes in place. The
        // span points into c.payload, which outlives the call.
        const Error text = link::pair_refusal_text(
            std::span(reinterpret_cast<const std::uint8_t*>(c.payload.data()), c.payload.size()));
        EXPECT_TRUE(text.is(ErrorKind::PairingFailed));
        EXPECT_EQ(text.full(), c.text) << c.payload;
    }
}

}  // namespace
}  // namespace quorvel::testing
