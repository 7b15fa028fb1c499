/*
 * Checks the object through which a pairing thread and the user's side share a code and a
 * decision. One side publishes the code and waits with a deadline, the other decides, and snapshot
 * gives a copy of the state to look at. The waits use steady_clock time points, not durations.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/code_pairing.hpp"

namespace quorvel::link {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CodePairing, StartsUndecidedWithoutCode) {
    CodePairing pairing;
    const auto copy = pairing.snapshot();
    EXPECT_FALSE(copy.code);
    EXPECT_FALSE(copy.phone_accepted);
    EXPECT_FALSE(copy.finished);
    EXPECT_EQ(copy.decision, CodePairing::Undecided);
}

TEST(CodePairing, PassedDeadlineAndEarlierDecisionAnswerAtOnce) {
    CodePairing undecided;
    EXPECT_EQ(undecided.wait_decision(Clock::now() - 1s), CodePairing::Undecided);

    // A decision made before the wait must be found even though the deadline has passed, so the
    // state is looked at before giving up.
    for (bool match : {true, false}) {
        CodePairing decided;
        decided.decide(match);
        EXPECT_EQ(decided.wait_decision(Clock::now() - 1s), match ? CodePairing::CodesMatch : CodePairing::Cancelled);
    }
}

TEST(CodePairing, LastDecisionWinsAndFinishKeepsIt) {
    CodePairing pairing;
    pairing.decide(false);
    pairing.decide(true);
    // Finishing only sets its own flag and must not reset the decision.
    pairing.finish();
    const auto copy = pairing.snapshot();
    EXPECT_EQ(copy.decision, CodePairing::CodesMatch);
    EXPECT_TRUE(copy.finished);
}

TEST(CodePairing, DecisionWakesAWaiter) {
    CodePairing pairing;
    pairing.publish(nullptr, "042137");
    pairing.mark_phone_accepted();
    std::thread user([&] {
        std::this_thread::sleep_for(20ms);
        pairing.decide(true);
    });
    // A generous deadline: the wait ends with the decision, not the deadline.
    EXPECT_EQ(pairing.wait_decision(Clock::now() + 60s), CodePairing::CodesMatch);
    // The thread uses the local pairing by reference, so it has to end before the test does.
    user.join();
    const auto copy = pairing.snapshot();
    EXPECT_EQ(copy.code, "042137");
    EXPECT_TRUE(copy.phone_accepted);
}

TEST(CodePairing, ShortDeadlinePassesUndecided) {
    CodePairing pairing;
    // Running out of time is not a refusal: the answer stays Undecided, not Cancelled.
    EXPECT_EQ(pairing.wait_decision(Clock::now() + 30ms), CodePairing::Undecided);
}

}  // namespace
}  // namespace quorvel::link
