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

// What the user step comes to for each request and each desktop. The app's dialog comes first
// whatever the desktop can do, and the desktop is asked to verify the user only after Continue:
// a verification that passes without the user (polkit for root) must not stand for their act.
TEST(CeremonyPrompt, ShowsTheDialogFirstAndVerifiesOnlyAfterContinue) {
  struct Case {
    const char* name;
    Wanted wanted;
    std::optional<Verification> verifier;  // none: no verifier on this desktop
    bool ready;                            // whether the verifier could ask the user now
    Presence dialog;                       // the confirmation dialog's answer, if shown
    Presence expected;
    bool verifier_asked;
    bool dialog_shown;
  };
  constexpr Presence kContinue = Presence::Confirmed;
  const Case cases[] = {
      {"discouraged never verifies", Wanted::Discouraged, Verification::Verified, true, kContinue,
       Presence::Confirmed, false, true},
      {"discouraged, declined", Wanted::Discouraged, std::nullopt, false, Presence::Declined,
       Presence::Declined, false, true},
      {"preferred, verified", Wanted::Preferred, Verification::Verified, true, kContinue,
       Presence::Verified, true, true},
      {"preferred, declined in the dialog", Wanted::Preferred, Verification::Verified, true,
       Presence::Declined, Presence::Declined, false, true},
      {"preferred, verification refused", Wanted::Preferred, Verification::Refused, true, kContinue,
       Presence::Declined, true, true},
      {"preferred, nothing verifies", Wanted::Preferred, Verification::Unavailable, false,
       kContinue, Presence::Confirmed, true, true},
      {"preferred, nothing verifies, declined", Wanted::Preferred, Verification::Unavailable, false,
       Presence::Declined, Presence::Declined, false, true},
      {"preferred, no verifier", Wanted::Preferred, std::nullopt, false, kContinue,
       Presence::Confirmed, false, true},
      {"required, verified", Wanted::Required, Verification::Verified, true, kContinue,
       Presence::Verified, true, true},
      {"required, declined in the dialog", Wanted::Required, Verification::Verified, true,
       Presence::Declined, Presence::Declined, false, true},
      {"required, verification refused", Wanted::Required, Verification::Refused, true, kContinue,
       Presence::Declined, true, true},
      {"required, ready but not asked after all", Wanted::Required, Verification::Unavailable, true,
       kContinue, Presence::Unverifiable, true, true},
      {"required, nothing verifies", Wanted::Required, Verification::Unavailable, false, kContinue,
       Presence::Unverifiable, false, false},
      {"required, no verifier", Wanted::Required, std::nullopt, false, kContinue,
       Presence::Unverifiable, false, false},
  };
  for (const auto& c : cases) {
    auto verifier = c.verifier ? std::make_shared<FakeVerifier>(*c.verifier, c.ready) : nullptr;
    auto dialog = std::make_shared<ScriptedPresence>(std::deque<Presence>{c.dialog});
    int dialogs_before_verification = -1;
    if (verifier) verifier->during = [&] { dialogs_before_verification = dialog->asked; };
    CeremonyPrompt prompt(c.wanted, verifier, dialog);
    EXPECT_EQ(prompt.confirm(), c.expected) << c.name;
    EXPECT_EQ(verifier && verifier->asked == 1, c.verifier_asked) << c.name;
    EXPECT_EQ(dialog->asked == 1, c.dialog_shown) << c.name;
    if (c.verifier_asked) {
      EXPECT_EQ(dialogs_before_verification, 1) << c.name;
    }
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
