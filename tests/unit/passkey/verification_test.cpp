#include "app/passkey/verification.h"

#include <gtest/gtest.h>

#include <optional>

#include "fakes.h"

namespace vimo::passkey {
namespace {

using shell::Verification;
using testing::FakeVerifier;
using testing::ScriptedPresence;

TEST(WantedVerification, ReadsTheRequestsValueAsABrowserDoes) {
  struct Case {
    std::optional<std::string> value;
    Wanted wanted;
  };
  const Case cases[] = {
      {std::nullopt, Wanted::Preferred},    {"preferred", Wanted::Preferred},
      {"discouraged", Wanted::Discouraged}, {"required", Wanted::Required},
      {"REQUIRED", Wanted::Preferred},      {"", Wanted::Preferred},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wanted_verification(c.value), c.wanted) << c.value.value_or("(absent)");
  }
}

// What the user step comes to for each request and each desktop. Verification stands for
// confirmation; the dialog is shown only when nothing verifies the user and the request lets it.
TEST(CeremonyPrompt, FollowsTheRequestAndTheDesktop) {
  struct Case {
    const char* name;
    Wanted wanted;
    std::optional<Verification> verifier;  // none: no verifier on this desktop
    Presence dialog;                       // the confirmation dialog's answer, if shown
    Presence expected;
    bool verifier_asked;
    bool dialog_shown;
  };
  const Case cases[] = {
      {"discouraged never verifies", Wanted::Discouraged, Verification::Verified,
       Presence::Confirmed, Presence::Confirmed, false, true},
      {"discouraged, declined", Wanted::Discouraged, std::nullopt, Presence::Declined,
       Presence::Declined, false, true},
      {"preferred, verified", Wanted::Preferred, Verification::Verified, Presence::Confirmed,
       Presence::Verified, true, false},
      {"preferred, verification refused", Wanted::Preferred, Verification::Refused,
       Presence::Confirmed, Presence::Declined, true, false},
      {"preferred, no agent: confirm only", Wanted::Preferred, Verification::Unavailable,
       Presence::Confirmed, Presence::Confirmed, true, true},
      {"preferred, no agent, declined", Wanted::Preferred, Verification::Unavailable,
       Presence::Declined, Presence::Declined, true, true},
      {"preferred, no verifier", Wanted::Preferred, std::nullopt, Presence::Confirmed,
       Presence::Confirmed, false, true},
      {"required, verified", Wanted::Required, Verification::Verified, Presence::Confirmed,
       Presence::Verified, true, false},
      {"required, verification refused", Wanted::Required, Verification::Refused,
       Presence::Confirmed, Presence::Declined, true, false},
      {"required, no agent", Wanted::Required, Verification::Unavailable, Presence::Confirmed,
       Presence::Unverifiable, true, false},
      {"required, no verifier", Wanted::Required, std::nullopt, Presence::Confirmed,
       Presence::Unverifiable, false, false},
  };
  for (const auto& c : cases) {
    auto verifier = c.verifier ? std::make_shared<FakeVerifier>(*c.verifier) : nullptr;
    auto dialog = std::make_shared<ScriptedPresence>(std::deque<Presence>{c.dialog});
    CeremonyPrompt prompt(c.wanted, verifier, dialog);
    EXPECT_EQ(prompt.confirm(), c.expected) << c.name;
    EXPECT_EQ(verifier && verifier->asked == 1, c.verifier_asked) << c.name;
    EXPECT_EQ(dialog->asked == 1, c.dialog_shown) << c.name;
  }
}

// A page's cancel ends the verification that shows, and no later answer counts.
TEST(CeremonyPrompt, ACancelEndsTheVerificationAndEverythingAfter) {
  for (const Verification answer : {Verification::Verified, Verification::Unavailable}) {
    auto verifier = std::make_shared<FakeVerifier>(answer);
    auto dialog = std::make_shared<ScriptedPresence>();
    CeremonyPrompt prompt(Wanted::Preferred, verifier, dialog);
    verifier->during = [&] { prompt.invalidate(); };
    EXPECT_EQ(prompt.confirm(), Presence::Cancelled);
    EXPECT_TRUE(verifier->invalidated);
    EXPECT_EQ(prompt.confirm(), Presence::Cancelled);
  }
  // Even a verification that succeeded as the cancel came.
  auto verifier = std::make_shared<FakeVerifier>(Verification::Verified);
  CeremonyPrompt prompt(Wanted::Required, verifier, std::make_shared<ScriptedPresence>());
  verifier->during = [&] {
    prompt.invalidate();
    verifier->invalidated = false;
  };
  EXPECT_EQ(prompt.confirm(), Presence::Cancelled);
}

}  // namespace
}  // namespace vimo::passkey
