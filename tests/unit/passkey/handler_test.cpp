#include "app/passkey/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "app/passkey/base64.h"
#include "app/passkey/store.h"
#include "fake_shell.h"
#include "fakes.h"
#include "temp_dir.h"

namespace vimo::passkey {
namespace {

using vimo::testing::FakeDialog;
using vimo::testing::FakeWindow;
using vimo::testing::ManualExecutor;

constexpr const char* kOrigin = "http://localhost:8080/app";
constexpr const char* kNotAllowed = R"({"error":"NotAllowedError","message":""})";

std::string error(std::string_view name) {
  return std::string(R"({"error":")").append(name).append(R"(","message":""})");
}

std::string b64(std::string_view text) {
  return encode_base64url(bytes_of(text));
}

// One request's replies: a handler must send exactly one.
struct Answer {
  std::vector<std::string> replies;
  [[nodiscard]] bool answered() const { return !replies.empty(); }
  [[nodiscard]] const std::string& text() const { return replies.at(0); }
};

std::string create_request(std::uint64_t id, std::string_view user, std::string extra = "",
                           std::string user_id = "") {
  if (user_id.empty()) user_id = b64(std::string(user) + "-id");
  return R"({"id":)" + std::to_string(id) + R"(,"kind":"create","publicKey":{"challenge":")" +
         b64("create-challenge") + R"(","user":{"id":")" + user_id + R"(","name":")" +
         std::string(user) + R"("})" + extra + "}}";
}

std::string get_request(std::uint64_t id, std::string extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"kind":"get","publicKey":{"challenge":")" +
         b64("get-challenge") + "\"" + extra + "}}";
}

class PasskeyHandlerTest : public ::testing::Test {
 protected:
  PasskeyHandlerTest() { m_window = make_window("main"); }

  std::shared_ptr<FakeWindow> make_window(const std::string& label) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.visible = true;
    spec.focused = true;
    return std::make_shared<FakeWindow>(std::move(spec));
  }

  std::unique_ptr<PasskeyHandler> make_handler() {
    return std::make_unique<PasskeyHandler>(HandlerPorts{
        .executor = m_executor,
        .wrapping_keys = m_wrapping,
        .store_path = m_store_path,
        .presence =
            [this](const std::shared_ptr<shell::Window>&, std::string reason) {
              reasons.push_back(reason);
              if (presence_answers.empty()) return std::shared_ptr<testing::ScriptedPresence>();
              auto made = std::make_shared<testing::ScriptedPresence>(
                  std::deque<Presence>{presence_answers.front()});
              presence_answers.pop_front();
              prompts.push_back(made);
              return made;
            },
        .verifier = has_verifier ? VerifierMaker([this] {
          auto made = verification ? std::make_shared<testing::FakeVerifier>(*verification)
                                   : std::shared_ptr<testing::FakeVerifier>();
          if (made) verifiers.push_back(made);
          return made;
        })
                                 : nullptr,
        .language = [] { return UiLanguage::English; },
        .date_text = [](std::uint64_t seconds) { return "at " + std::to_string(seconds); },
    });
  }

  // Sends without running anything the handler hands to other threads or to later.
  // The channel sends the document's address with the request; here it is the web view's.
  std::shared_ptr<Answer> post(const std::shared_ptr<FakeWindow>& window, std::string message,
                               std::optional<std::string> url = kOrigin) {
    return post_as(window, url.value_or(""), message, url);
  }
  std::shared_ptr<Answer> post_as(const std::shared_ptr<FakeWindow>& window,
                                  const std::string& document, const std::string& request,
                                  std::optional<std::string> url) {
    auto answer = std::make_shared<Answer>();
    std::optional<std::string_view> view_url;
    if (url) view_url = *url;
    m_handler->receive(window, view_url, document, request,
                       [answer](std::string reply) { answer->replies.push_back(reply); });
    return answer;
  }
  std::shared_ptr<Answer> send(const std::shared_ptr<FakeWindow>& window, std::string message,
                               std::optional<std::string> url = kOrigin) {
    auto answer = post(window, std::move(message), std::move(url));
    m_executor.run_until_idle();
    return answer;
  }

  // A passkey made through the handler, as a page makes one.
  void register_user(std::string_view user) {
    presence_answers.push_back(Presence::Confirmed);
    auto answer = send(m_window, create_request(1, user));
    ASSERT_EQ(answer->replies.size(), 1u);
    ASSERT_NE(answer->text().find("attestationObject"), std::string::npos) << answer->text();
  }

  // Lets the key store's one probe finish, as it has by the time a user acts.
  void ready() {
    auto answer = send(m_window, R"({"kind":"available"})");
    ASSERT_EQ(answer->replies.size(), 1u);
    ASSERT_NE(answer->text().find(R"("available":)"), std::string::npos) << answer->text();
  }

  // Gives the stored passkeys the save times `times`, in store order.
  void date_passkeys(const std::vector<std::uint64_t>& times) {
    Store store = *load_store(m_store_path);
    for (std::size_t i = 0; i < times.size(); ++i)
      store.passkeys.at(i).created = times[i];
    ASSERT_TRUE(save_store(m_store_path, store));
  }

  [[nodiscard]] std::vector<Passkey> stored() const {
    auto store = load_store(m_store_path);
    return store ? store->passkeys : std::vector<Passkey>{};
  }

  // The flags byte of a reply's authenticator data, or -1 when it has none.
  static int flags_of(const std::string& reply) {
    constexpr std::string_view key = R"("authenticatorData":")";
    const auto at = reply.find(key);
    if (at == std::string::npos) return -1;
    const auto begin = at + key.size();
    auto data = decode_base64url(reply.substr(begin, reply.find('"', begin) - begin));
    return data && data->size() > 32 ? (*data)[32] : -1;
  }

  static std::string user_handle_of(const std::string& reply) {
    constexpr std::string_view key = R"("userHandle":")";
    const auto at = reply.find(key);
    if (at == std::string::npos) return "";
    const auto begin = at + key.size();
    return reply.substr(begin, reply.find('"', begin) - begin);
  }

  ManualExecutor m_executor;
  testing::MemoryWrappingStore m_wrapping;
  vimo::testing::TempDir m_dir;
  std::filesystem::path m_store_path = m_dir.path() / "app" / "passkeys.json";
  std::deque<Presence> presence_answers;
  std::vector<std::string> reasons;
  std::vector<std::shared_ptr<testing::ScriptedPresence>> prompts;
  // The desktop's verification of the user: the port at all, and what it answers (none: the
  // port makes no verifier).
  bool has_verifier = true;
  std::optional<shell::Verification> verification;
  std::vector<std::shared_ptr<testing::FakeVerifier>> verifiers;
  std::shared_ptr<FakeWindow> m_window;
  std::unique_ptr<PasskeyHandler> m_handler = make_handler();
};

TEST_F(PasskeyHandlerTest, AnswersEveryMessageThatStartsNoCeremonyAtOnce) {
  struct Case {
    const char* message;
    std::string reply;
  };
  verification = shell::Verification::Verified;
  const Case cases[] = {
      {R"({"kind":"available"})", R"({"available":true})"},
      {R"({"kind":"cancel","id":4})", "{}"},
      {"not json", error("TypeError")},
      {R"({"id":3,"kind":"create"})", error("TypeError")},
      {R"({"kind":"Create","publicKey":{}})", error("TypeError")},
  };
  for (const Case& c : cases) {
    auto answer = send(m_window, c.message);
    ASSERT_EQ(answer->replies.size(), 1u) << c.message;
    EXPECT_EQ(answer->text(), c.reply) << c.message;
  }
  // The secret store is asked once, however many requests come.
  EXPECT_EQ(m_wrapping.probes, 1);
}

TEST_F(PasskeyHandlerTest, WithoutASecretStoreNothingIsAvailableAndEveryCeremonyRefused) {
  m_wrapping.is_reachable = false;
  EXPECT_EQ(send(m_window, R"({"kind":"available"})")->text(), R"({"available":false})");
  EXPECT_EQ(send(m_window, create_request(1, "ann"))->text(), kNotAllowed);
  EXPECT_EQ(send(m_window, get_request(2))->text(), kNotAllowed);
  EXPECT_TRUE(reasons.empty());
}

TEST_F(PasskeyHandlerTest, CreateStoresThePasskeyAfterThePromptAndFreesTheToken) {
  register_user("ann");
  ASSERT_EQ(reasons, std::vector<std::string>{"save a passkey for localhost"});
  const auto records = stored();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rp_id, "localhost");
  EXPECT_EQ(records[0].user_name, "ann");
  EXPECT_EQ(records[0].user_handle, b64("ann-id"));
  // The next ceremony starts: the token went with the reply.
  register_user("bob");
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(PasskeyHandlerTest, CreateRefusalsComeBeforeAnyPrompt) {
  struct Case {
    std::string name;
    std::string message;
    std::string url;
    std::string reply;
  };
  const std::string rs256_only = R"(,"pubKeyCredParams":[{"type":"public-key","alg":-257}])";
  const Case cases[] = {
      {"foreign rp id", create_request(1, "ann", R"(,"rp":{"id":"example.com"})"), kOrigin,
       error("SecurityError")},
      {"insecure page", create_request(1, "ann"), "http://example.com/", error("SecurityError")},
      {"no address", create_request(1, "ann"), "about:blank", error("SecurityError")},
      {"empty user id", create_request(1, "ann", "", "="), kOrigin, error("TypeError")},
      {"65-byte user id", create_request(1, "ann", "", b64(std::string(65, 'u'))), kOrigin,
       error("TypeError")},
      {"user id not base64url", create_request(1, "ann", "", "a+b"), kOrigin, error("TypeError")},
      {"only RS256", create_request(1, "ann", rs256_only), kOrigin, error("NotSupportedError")},
      {"ES256 of another type",
       create_request(1, "ann", R"(,"pubKeyCredParams":[{"type":"x","alg":-7}])"), kOrigin,
       error("NotSupportedError")},
      {"cross-platform",
       create_request(1, "ann",
                      R"(,"authenticatorSelection":{"authenticatorAttachment":"cross-platform"})"),
       kOrigin, kNotAllowed},
  };
  for (const Case& c : cases) {
    auto answer = send(m_window, c.message, c.url);
    ASSERT_EQ(answer->replies.size(), 1u) << c.name;
    EXPECT_EQ(answer->text(), c.reply) << c.name;
  }
  EXPECT_TRUE(reasons.empty());
  EXPECT_TRUE(stored().empty());
  // Nothing above held the token.
  register_user("ann");
}

// While a load is under way the web view already reports the address being loaded; the document
// that is leaving must not ask in that address's name.
TEST_F(PasskeyHandlerTest, ACeremonyGoesAheadOnlyForADocumentOfTheWebViewsOrigin) {
  ready();
  struct Case {
    std::string document;
    std::string reply;  // empty: the ceremony starts
  };
  const Case cases[] = {
      {"http://localhost:8080/other?page=2#top", ""},
      {"http://evil.localhost:8080/app", kNotAllowed},
      {"https://localhost:8080/app", kNotAllowed},
      {"http://localhost:9090/app", kNotAllowed},
      {"about:blank", kNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto answer = post_as(m_window, c.document, get_request(1), kOrigin);
    m_executor.run_until_idle();
    if (c.reply.empty()) {
      EXPECT_EQ(m_window->dialogs.size(), 1u) << "the no-passkey notice";
      m_window->dialogs.back()->answer(0);
    } else {
      EXPECT_EQ(answer->text(), c.reply);
    }
  }
  // A message without the document's address is not one of the channel's.
  EXPECT_EQ(post_as(m_window, "", get_request(1), kOrigin)->text(), error("TypeError"));
  EXPECT_EQ(m_window->dialogs.size(), 1u);
}

// The request's userVerification against what the desktop can do: UV (0x04) only after a
// verification, and "required" that nothing can verify refused before any dialog or key.
TEST_F(PasskeyHandlerTest, UserVerificationFollowsTheRequestAndTheDesktop) {
  using shell::Verification;
  constexpr int kRefused = -1;
  struct Case {
    const char* wanted;  // nullptr: absent
    std::optional<Verification> desktop;
    int create_flags;
    int get_flags;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, 0x41, 0x01},
      {nullptr, Verification::Verified, 0x45, 0x05},
      {"preferred", Verification::Unavailable, 0x41, 0x01},
      {"preferred", Verification::Verified, 0x45, 0x05},
      {"discouraged", Verification::Verified, 0x41, 0x01},
      {"required", Verification::Verified, 0x45, 0x05},
      {"required", Verification::Unavailable, kRefused, kRefused},
      {"required", std::nullopt, kRefused, kRefused},
      {"required", Verification::Refused, kRefused, kRefused},
      {"preferred", Verification::Refused, kRefused, kRefused},
  };
  ready();
  for (const auto& c : cases) {
    const std::string name = std::string(c.wanted ? c.wanted : "(absent)") + " with " +
                             (c.desktop ? std::to_string(static_cast<int>(*c.desktop)) : "none");
    std::filesystem::remove(m_store_path);
    verification = Verification::Unavailable;
    register_user("ann");
    const std::string ann = stored().at(0).id;
    verification = c.desktop;
    presence_answers = {Presence::Confirmed, Presence::Confirmed};
    const std::string uv =
        c.wanted ? std::string(R"("userVerification":")") + c.wanted + R"(")" : std::string();
    const auto dialogs_shown = [this] {
      return std::count_if(prompts.begin(), prompts.end(),
                           [](const auto& p) { return p->asked > 0; });
    };
    const auto dialogs_before = dialogs_shown();

    auto created =
        send(m_window, create_request(2, "bob", R"(,"authenticatorSelection":{)" + uv + "}"));
    EXPECT_EQ(flags_of(created->text()), c.create_flags) << name << ": " << created->text();
    if (c.create_flags == kRefused) {
      EXPECT_EQ(created->text(), kNotAllowed) << name;
    }
    auto got = send(m_window, get_request(3, R"(,"allowCredentials":[{"type":"public-key","id":")" +
                                                 ann + R"("}])" + (uv.empty() ? "" : "," + uv)));
    EXPECT_EQ(flags_of(got->text()), c.get_flags) << name << ": " << got->text();
    if (c.get_flags == kRefused) {
      EXPECT_EQ(got->text(), kNotAllowed) << name;
    }
    EXPECT_EQ(stored().size(), c.create_flags == kRefused ? 1u : 2u) << name;
    // Nothing asks the user for a request that cannot be verified; everything else shows the
    // dialog, also where the desktop verifies the user.
    const bool unverifiable =
        std::string_view(c.wanted ? c.wanted : "") == "required" &&
        c.desktop.value_or(Verification::Unavailable) == Verification::Unavailable;
    EXPECT_EQ(dialogs_shown(), dialogs_before + (unverifiable ? 0 : 2)) << name;
  }
}

// isUserVerifyingPlatformAuthenticatorAvailable(): keys, and something that can verify the user
// now, asked anew each time.
TEST_F(PasskeyHandlerTest, AvailabilityNeedsKeysAndAVerificationThatWouldAskTheUser) {
  using shell::Verification;
  struct Case {
    const char* name;
    bool keys;
    bool has_verifier;
    std::optional<Verification> desktop;  // what the made verifier answers; none: none made
    bool available;
  };
  const Case cases[] = {
      {"keys and a verifier that would ask", true, true, Verification::Verified, true},
      {"the verifier would not ask (no agent, no polkitd, root)", true, true,
       Verification::Unavailable, false},
      {"the port makes no verifier", true, true, std::nullopt, false},
      {"no verification port", true, false, std::nullopt, false},
      {"no keys", false, true, Verification::Verified, false},
  };
  for (const auto& c : cases) {
    m_wrapping.is_reachable = c.keys;
    has_verifier = c.has_verifier;
    verification = c.desktop;
    m_handler = make_handler();
    const std::string expected = c.available ? R"({"available":true})" : R"({"available":false})";
    EXPECT_EQ(send(m_window, R"({"kind":"available"})")->text(), expected) << c.name;
    // The desktop can change between two questions.
    verification = Verification::Verified;
    EXPECT_EQ(send(m_window, R"({"kind":"available"})")->text(),
              c.keys && c.has_verifier ? R"({"available":true})" : R"({"available":false})")
        << c.name;
  }
  EXPECT_TRUE(reasons.empty());
}

// A desktop that cannot verify anyone: "required" is refused at once, nothing else changes.
TEST_F(PasskeyHandlerTest, WithoutAVerifierRequiredIsRefusedBeforeAnyDialog) {
  has_verifier = false;
  m_handler = make_handler();
  ready();
  const std::string required = R"(,"authenticatorSelection":{"userVerification":"required"})";
  EXPECT_EQ(send(m_window, create_request(1, "ann", required))->text(), kNotAllowed);
  EXPECT_TRUE(reasons.empty());
  EXPECT_TRUE(stored().empty());
  register_user("ann");
  EXPECT_EQ(send(m_window, get_request(2, R"(,"userVerification":"required")"))->text(),
            kNotAllowed);
  EXPECT_EQ(reasons.size(), 1u);
  presence_answers = {Presence::Confirmed};
  EXPECT_EQ(flags_of(send(m_window, get_request(3))->text()), 0x01);
}

TEST_F(PasskeyHandlerTest, CreateAcceptsA64ByteUserIdAndNoParameters) {
  presence_answers = {Presence::Confirmed, Presence::Confirmed};
  auto long_id = send(m_window, create_request(1, "ann", "", b64(std::string(64, 'u'))));
  EXPECT_NE(long_id->text().find("attestationObject"), std::string::npos) << long_id->text();
  auto no_params = send(m_window, create_request(2, "bob", R"(,"pubKeyCredParams":[])"));
  EXPECT_NE(no_params->text().find("attestationObject"), std::string::npos) << no_params->text();
}

TEST_F(PasskeyHandlerTest, OnlyTheActiveWindowMayStartACeremony) {
  m_window->focused = false;
  verification = shell::Verification::Verified;
  EXPECT_EQ(send(m_window, create_request(1, "ann"))->text(), kNotAllowed);
  EXPECT_EQ(send(m_window, get_request(2))->text(), kNotAllowed);
  // Availability is answered in any window.
  EXPECT_EQ(send(m_window, R"({"kind":"available"})")->text(), R"({"available":true})");
  EXPECT_TRUE(reasons.empty());
}

TEST_F(PasskeyHandlerTest, TheUserDecliningStoresNothing) {
  presence_answers.push_back(Presence::Declined);
  EXPECT_EQ(send(m_window, create_request(1, "ann"))->text(), kNotAllowed);
  EXPECT_TRUE(stored().empty());
  // No prompt can be made at all.
  EXPECT_EQ(send(m_window, create_request(2, "ann"))->text(), kNotAllowed);
  register_user("ann");
}

TEST_F(PasskeyHandlerTest, ASecondCeremonyIsRefusedWhileOneRuns) {
  ready();
  presence_answers.push_back(Presence::Confirmed);
  auto first = post(m_window, create_request(1, "ann"));
  auto second = post(m_window, create_request(2, "bob"));
  auto other_window = make_window("vimo-1");
  auto third = post(other_window, get_request(3));
  EXPECT_FALSE(first->answered());
  EXPECT_EQ(second->text(), kNotAllowed);
  EXPECT_EQ(third->text(), kNotAllowed);
  m_executor.run_until_idle();
  EXPECT_NE(first->text().find("attestationObject"), std::string::npos);
  EXPECT_EQ(first->replies.size(), 1u);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(PasskeyHandlerTest, ACancelOfItsOwnPageEndsTheCeremonyAndTheKeyIsNotKept) {
  ready();
  presence_answers.push_back(Presence::Confirmed);
  auto pending = post(m_window, create_request(7, "ann"));
  // The same number from another window, or another number, changes nothing.
  auto other_window = make_window("vimo-1");
  EXPECT_EQ(post(other_window, R"({"kind":"cancel","id":7})")->text(), "{}");
  EXPECT_EQ(post(m_window, R"({"kind":"cancel","id":8})")->text(), "{}");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_FALSE(pending->answered());

  EXPECT_EQ(post(m_window, R"({"kind":"cancel","id":7})")->text(), "{}");
  m_executor.run_until_idle();
  ASSERT_EQ(pending->replies.size(), 1u);
  EXPECT_EQ(pending->text(), kNotAllowed);
  EXPECT_TRUE(stored().empty());
  register_user("bob");
}

// The shell reports a page gone (a new document, its web process ended, its window closing) at
// whatever step its ceremony stands; only that window's ceremony ends, and the next one can start.
TEST_F(PasskeyHandlerTest, APageThatGoesAwayEndsItsCeremonyAtEveryStep) {
  register_user("ann");
  register_user("bob");
  const std::string ann = R"([{"type":"public-key","id":")" + stored().at(0).id + R"("}])";
  struct Case {
    const char* step;
    std::string message;
    bool prompt;  // else a dialog
    std::string reply;
  };
  const Case cases[] = {
      {"save prompt", create_request(5, "cat"), true, kNotAllowed},
      {"sign-in prompt", get_request(5, R"(,"allowCredentials":)" + ann), true, kNotAllowed},
      {"account picker", get_request(5), false, kNotAllowed},
      {"no-passkey notice",
       get_request(5, R"(,"allowCredentials":[{"type":"public-key","id":"AAAA"}])"), false,
       kNotAllowed},
      {"existing-passkey notice", create_request(5, "cat", R"(,"excludeCredentials":)" + ann),
       false, error("InvalidStateError")},
  };
  auto other_window = make_window("vimo-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    presence_answers = {Presence::Confirmed};
    const std::size_t prompts_before = prompts.size();
    const std::size_t dialogs_before = m_window->dialogs.size();
    auto answer = post(m_window, c.message);
    if (c.prompt) {
      ASSERT_EQ(prompts.size(), prompts_before + 1);
    } else {
      ASSERT_EQ(m_window->dialogs.size(), dialogs_before + 1);
    }
    m_handler->page_gone(*other_window);
    EXPECT_FALSE(answer->answered());
    EXPECT_EQ(post(other_window, get_request(6))->text(), kNotAllowed);

    m_handler->page_gone(*m_window);
    m_executor.run_until_idle();
    EXPECT_EQ(answer->replies, std::vector<std::string>{c.reply});
    if (!c.prompt) {
      EXPECT_TRUE(m_window->dialogs.back()->dismissed);
    }
    EXPECT_EQ(stored().size(), 2u);
  }
  m_handler->page_gone(*m_window);  // with no ceremony: nothing to end
  register_user("dan");
}

TEST_F(PasskeyHandlerTest, GetWithNoPasskeyShowsTheNoticeWhichRefusesWhenClosed) {
  auto answer = send(m_window, get_request(1));
  ASSERT_EQ(m_window->dialogs.size(), 1u);
  const FakeDialog& notice = *m_window->dialogs[0];
  EXPECT_EQ(notice.texts.title, "No Passkey for localhost");
  EXPECT_NE(notice.texts.text.find("other apps or on other devices"), std::string::npos);
  EXPECT_EQ(notice.texts.accept, "OK");
  EXPECT_TRUE(notice.texts.cancel.empty());
  EXPECT_FALSE(answer->answered());
  // Even its only button refuses: there is nothing to sign in with.
  m_window->dialogs[0]->answer(0);
  EXPECT_EQ(answer->text(), kNotAllowed);
  register_user("ann");
}

TEST_F(PasskeyHandlerTest, GetWithOnePasskeyGoesStraightToThePrompt) {
  register_user("ann");
  presence_answers.push_back(Presence::Confirmed);
  auto answer = send(m_window, get_request(2));
  EXPECT_TRUE(m_window->dialogs.empty());
  EXPECT_EQ(reasons.back(), "sign in to localhost");
  EXPECT_EQ(user_handle_of(answer->text()), b64("ann-id")) << answer->text();
}

TEST_F(PasskeyHandlerTest, ThePickerListsNewestFirstAndSignsInWithTheChoice) {
  register_user("ann");
  register_user("bob");
  date_passkeys({100, 200});
  struct Case {
    std::optional<std::size_t> choice;
    std::string user_handle;  // empty: refused
  };
  const Case cases[] = {{0, b64("bob-id")}, {1, b64("ann-id")}, {std::nullopt, ""}, {5, ""}};
  for (const Case& c : cases) {
    presence_answers = {Presence::Confirmed};
    auto answer = send(m_window, get_request(3));
    ASSERT_FALSE(m_window->dialogs.empty());
    auto picker = m_window->dialogs.back();
    EXPECT_EQ(picker->texts.title, "Sign In to localhost");
    EXPECT_EQ(picker->texts.choices, (std::vector<std::string>{"bob", "ann"}));
    EXPECT_EQ(picker->texts.accept, "_Continue");
    EXPECT_EQ(picker->texts.cancel, "Cancel");
    EXPECT_FALSE(answer->answered());
    picker->answer(c.choice);
    m_executor.run_until_idle();
    ASSERT_EQ(answer->replies.size(), 1u);
    if (c.user_handle.empty()) {
      EXPECT_EQ(answer->text(), kNotAllowed);
    } else {
      EXPECT_EQ(user_handle_of(answer->text()), c.user_handle);
    }
  }
}

TEST_F(PasskeyHandlerTest, AccountsOfOneNameAreToldApartByWhenTheyWereSaved) {
  // Two handles, one name: both stay, each with its own date.
  Store store;
  for (const char* id : {"AQ", "Ag"}) {
    store.passkeys.push_back(Passkey{.id = id,
                                     .rp_id = "localhost",
                                     .user_handle = id,
                                     .user_name = "ann",
                                     .display_name = "",
                                     .key = "AA=",
                                     .created = id[1] == 'Q' ? 100u : 200u});
  }
  store.passkeys.push_back(Passkey{.id = "Aw",
                                   .rp_id = "localhost",
                                   .user_handle = "Aw",
                                   .user_name = "",
                                   .display_name = "",
                                   .key = "AA=",
                                   .created = 50});
  ASSERT_TRUE(save_store(m_store_path, store));
  auto answer = send(m_window, get_request(1));
  ASSERT_EQ(m_window->dialogs.size(), 1u);
  EXPECT_EQ(m_window->dialogs[0]->texts.choices,
            (std::vector<std::string>{"ann \u00b7 at 200", "ann \u00b7 at 100", "localhost"}));
  m_window->dialogs[0]->answer(0);
  // A stored key text that is not standard base64: refused before any prompt.
  EXPECT_EQ(answer->text(), kNotAllowed);
  EXPECT_TRUE(reasons.empty());
}

TEST_F(PasskeyHandlerTest, AnExcludedPasskeyOfTheSameSiteShowsTheExistingNotice) {
  register_user("ann");
  const std::string id = stored().at(0).id;
  auto answer =
      send(m_window,
           create_request(2, "ann",
                          R"(,"excludeCredentials":[{"type":"public-key","id":")" + id + R"("}])"));
  ASSERT_EQ(m_window->dialogs.size(), 1u);
  EXPECT_EQ(m_window->dialogs[0]->texts.title, "This App Already Has a Passkey for localhost");
  m_window->dialogs[0]->answer(std::nullopt);
  EXPECT_EQ(answer->text(), error("InvalidStateError"));

  // The same id stored under another relying party does not count.
  Store store = *load_store(m_store_path);
  store.passkeys[0].rp_id = "other.localhost";
  ASSERT_TRUE(save_store(m_store_path, store));
  presence_answers.push_back(Presence::Confirmed);
  auto again =
      send(m_window,
           create_request(3, "ann",
                          R"(,"excludeCredentials":[{"type":"public-key","id":")" + id + R"("}])"));
  EXPECT_NE(again->text().find("attestationObject"), std::string::npos);
}

TEST_F(PasskeyHandlerTest, ACancelClosesThePickerAndFreesTheToken) {
  register_user("ann");
  register_user("bob");
  auto answer = send(m_window, get_request(9));
  ASSERT_EQ(m_window->dialogs.size(), 1u);
  EXPECT_EQ(send(m_window, R"({"kind":"cancel","id":9})")->text(), "{}");
  EXPECT_TRUE(m_window->dialogs[0]->dismissed);
  EXPECT_EQ(answer->replies, std::vector<std::string>{kNotAllowed});
  register_user("cat");
}

TEST_F(PasskeyHandlerTest, ADialogOnAWindowThatNoLongerShowsGivesWayToTheNextCeremony) {
  auto answer = send(m_window, get_request(1));
  ASSERT_EQ(m_window->dialogs.size(), 1u);
  auto other_window = make_window("vimo-1");
  // Minimised still counts as showing.
  m_window->minimized = true;
  m_window->visible = false;
  EXPECT_EQ(send(other_window, get_request(2))->text(), kNotAllowed);
  EXPECT_FALSE(answer->answered());

  m_window->minimized = false;
  auto next = send(other_window, get_request(2));
  EXPECT_TRUE(m_window->dialogs[0]->dismissed);
  EXPECT_EQ(answer->replies, std::vector<std::string>{kNotAllowed});
  ASSERT_EQ(other_window->dialogs.size(), 1u);
  EXPECT_FALSE(next->answered());
}

TEST_F(PasskeyHandlerTest, AWindowThatCannotShowTheDialogRefusesAtOnce) {
  m_window->closed = true;
  m_window->focused = true;  // a window in its last moments
  EXPECT_EQ(send(m_window, get_request(1))->text(), kNotAllowed);
  m_window->closed = false;
  register_user("ann");
}

TEST_F(PasskeyHandlerTest, ARequestLeftRunningIsAnsweredWhenTheHandlerGoes) {
  auto answer = send(m_window, get_request(1));
  ASSERT_FALSE(answer->answered());
  m_handler.reset();
  EXPECT_EQ(answer->replies, std::vector<std::string>{kNotAllowed});
}

}  // namespace
}  // namespace vimo::passkey
