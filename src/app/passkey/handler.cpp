#include "app/passkey/handler.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>
#include <vector>

#include "app/passkey/base64.h"
#include "app/passkey/completions.h"
#include "app/passkey/envelope.h"
#include "app/passkey/failure.h"
#include "app/passkey/relying_party.h"
#include "app/passkey/store.h"
#include "app/passkey/texts.h"
#include "app/passkey/verification.h"
#include "base/url/url.h"

namespace vimo::passkey {

// The one ceremony in progress.
struct Ceremony {
  std::shared_ptr<shell::Dialog> sheet = {};  // a notice or the account picker on show
  std::uint64_t id = 0;                       // the page's request number
  const shell::Window* window = nullptr;      // only compared, never followed
  std::weak_ptr<shell::Window> window_ref;
  std::uint64_t token = 0;
  std::shared_ptr<UserPresence> presence = {};  // from the prompt's making until the reply
};

struct PasskeyHandler::State {
  explicit State(HandlerPorts ports)
      : executor(ports.executor),
        keystore(ports.wrapping_keys),
        store_path(std::move(ports.store_path)),
        presence(std::move(ports.presence)),
        verifier(std::move(ports.verifier)),
        language(std::move(ports.language)),
        date_text(std::move(ports.date_text)) {}

  Executor& executor;
  Keystore keystore;
  std::filesystem::path store_path;
  PresenceMaker presence;
  VerifierMaker verifier;
  std::function<UiLanguage()> language;
  std::function<std::string(std::uint64_t)> date_text;

  // The token of the ceremony in progress (0: none) and the next token to hand out. Atomics,
  // since a reply may be released on a worker; every change of `busy` is a compare-and-exchange,
  // so a late release of an old token never frees a newer ceremony.
  std::atomic<std::uint64_t> busy{0};
  std::atomic<std::uint64_t> next{1};
  // Main thread only.
  std::optional<Ceremony> ceremony;

  // Whether keys can be made, asked of the secret store once, off the main thread.
  std::optional<bool> available;
  bool probing = false;
  std::vector<std::function<void(bool)>> waiting;

  template <typename Change>
  void with_current(std::uint64_t token, Change change) {
    if (ceremony && ceremony->token == token) change(*ceremony);
  }
  bool is_current(std::uint64_t token) const { return ceremony && ceremony->token == token; }

  template <typename Rule>
  std::optional<Ceremony> cancel(Rule matches) {
    if (!ceremony || !matches(*ceremony)) return std::nullopt;
    return std::exchange(ceremony, std::nullopt);
  }

  // Frees the token, closes the prompt or the dialog; their ends answer the ceremony's request.
  void tear_down(const Ceremony& taken) {
    std::uint64_t expected = taken.token;
    busy.compare_exchange_strong(expected, 0);
    if (taken.presence) taken.presence->invalidate();
    if (taken.sheet) taken.sheet->dismiss();
  }
};

namespace {

using State = PasskeyHandler::State;

// The reply handle of one message. Sending or dropping it releases its ceremony token; a handle
// dropped unanswered answers "NotAllowedError", so no page waits forever.
class Reply {
 public:
  Reply(std::shared_ptr<State> state, ReplySink sink)
      : m_state(std::move(state)), m_sink(std::move(sink)) {}
  Reply(Reply&& other) noexcept
      : m_state(std::move(other.m_state)),
        m_sink(std::exchange(other.m_sink, nullptr)),
        m_token(std::exchange(other.m_token, 0)) {}
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (m_sink) send(error_reply(Failure::NotAllowed));
  }

  void hold(std::uint64_t token) { m_token = token; }
  [[nodiscard]] std::uint64_t token() const { return m_token; }

  void send(std::string text) {
    release();
    if (!m_sink) return;
    ReplySink sink = std::exchange(m_sink, nullptr);
    sink(std::move(text));
  }
  void fail(Failure failure) { send(error_reply(failure)); }

 private:
  void release() {
    const std::uint64_t token = std::exchange(m_token, 0);
    if (token == 0 || !m_state) return;
    std::uint64_t expected = token;
    m_state->busy.compare_exchange_strong(expected, 0);
    if (m_state->executor.on_main_thread() && m_state->is_current(token)) {
      m_state->ceremony.reset();
    }
  }

  std::shared_ptr<State> m_state;
  ReplySink m_sink;
  std::uint64_t m_token = 0;
};

using SharedReply = std::shared_ptr<Reply>;

// The page's origin as the web view reports its address; an address without a host (about:blank)
// gives an origin that no relying party fits.
PageOrigin page_origin(std::optional<std::string_view> view_url) {
  PageOrigin origin;
  if (!view_url) return origin;
  const auto parsed = url::Url::parse(std::string(*view_url));
  if (!parsed) return origin;
  origin.scheme = std::string(parsed->scheme());
  std::transform(origin.scheme.begin(), origin.scheme.end(), origin.scheme.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  origin.host = std::string(parsed->hostname());
  origin.port = parsed->port_number().value_or(0);
  return origin;
}

bool same_origin(const PageOrigin& a, const PageOrigin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

void with_availability(const std::shared_ptr<State>& state, std::function<void(bool)> then) {
  if (state->available) return then(*state->available);
  state->waiting.push_back(std::move(then));
  if (state->probing) return;
  state->probing = true;
  off_main(
      state->executor, [state] { return state->keystore.available(); },
      [state](bool available) {
        state->available = available;
        state->probing = false;
        for (auto& waiter : std::exchange(state->waiting, {}))
          waiter(available);
      });
}

// Shows a dialog for the ceremony of `token` and records it there, so that a cancel or the
// stale check can end it. `done` runs once, when the dialog ends in any way.
void present(const std::shared_ptr<State>& state, std::uint64_t token, shell::Window& window,
             shell::DialogTexts texts, shell::DialogDone done) {
  auto once = std::make_shared<shell::DialogDone>(std::move(done));
  auto completion = [state, token, once](std::optional<std::size_t> answer) {
    state->with_current(token, [](Ceremony& ceremony) { ceremony.sheet.reset(); });
    if (!*once) return;
    shell::DialogDone answer_to = std::exchange(*once, nullptr);
    answer_to(answer);
  };
  auto sheet = window.show_dialog(std::move(texts), completion);
  if (!sheet) return completion(std::nullopt);
  state->with_current(token, [&](Ceremony& ceremony) { ceremony.sheet = std::move(sheet); });
}

// A notice with one button; whichever way it closes, the request fails with `failure`.
void notice(const std::shared_ptr<State>& state, Reply reply, shell::Window& window,
            shell::DialogTexts texts, Failure failure) {
  const std::uint64_t token = reply.token();
  auto held = std::make_shared<Reply>(std::move(reply));
  present(state, token, window, std::move(texts),
          [held, failure](std::optional<std::size_t>) { held->fail(failure); });
}

// Whether a request that requires user verification must be refused here and now.
bool cannot_verify(const State& state, Wanted wanted) {
  return wanted == Wanted::Required && !state.verifier;
}

// The user step of a create or a sign-in: the confirmation dialog, with the desktop's
// verification of the user after it where the request wants it; none when neither can be made.
std::shared_ptr<UserPresence> user_step(const std::shared_ptr<State>& state,
                                        const std::shared_ptr<shell::Window>& window,
                                        std::string reason, Wanted wanted) {
  auto verifier = wanted != Wanted::Discouraged && state->verifier ? state->verifier() : nullptr;
  if (wanted == Wanted::Required && !verifier) return nullptr;
  auto confirmation = state->presence ? state->presence(window, std::move(reason)) : nullptr;
  if (!confirmation) return nullptr;
  return std::make_shared<CeremonyPrompt>(wanted, std::move(verifier), std::move(confirmation));
}

void sign_in(const std::shared_ptr<State>& state, const std::shared_ptr<const SignInPlan>& plan,
             std::size_t index, Wanted wanted, Reply reply,
             const std::shared_ptr<shell::Window>& window) {
  if (index >= plan->candidates.size()) return reply.fail(Failure::NotAllowed);
  const Passkey chosen = plan->candidates[index];
  auto blob = decode_base64(chosen.key);
  if (!blob) return reply.fail(Failure::NotAllowed);
  auto presence =
      user_step(state, window, text(Text::ReasonSignIn, state->language(), plan->rp_id), wanted);
  if (!presence) return reply.fail(Failure::NotAllowed);
  state->with_current(reply.token(), [&](Ceremony& ceremony) { ceremony.presence = presence; });
  off_main(
      state->executor,
      [state, plan, blob = std::move(*blob), presence]() mutable {
        return sign_in_worker(state->keystore, blob, plan->rp_id, plan->client_data, presence);
      },
      [plan, chosen, reply = std::move(reply)](Result<Signed, Failure> signed_in) mutable {
        reply.send(finish_sign_in(*plan, chosen, std::move(signed_in)));
      });
}

void create(const std::shared_ptr<State>& state, Reply reply, const CreateOptions& options,
            const PageOrigin& origin, const std::shared_ptr<shell::Window>& window) {
  auto store = load_store(state->store_path);
  if (!store) return reply.fail(Failure::NotAllowed);
  auto rp_id = rp_id_for_origin(origin, options.rp.id);
  if (!rp_id) return reply.fail(rp_id.error());
  auto user_handle = decode_base64url(options.user.id);
  if (!user_handle || user_handle->empty() || user_handle->size() > 64) {
    return reply.fail(Failure::Type);
  }
  const auto& params = options.pub_key_cred_params;
  if (!params.empty() && std::none_of(params.begin(), params.end(), [](const Parameter& p) {
        return p.alg == kEs256 && p.type == "public-key";
      })) {
    return reply.fail(Failure::NotSupported);
  }
  if (options.authenticator_selection &&
      options.authenticator_selection->authenticator_attachment == "cross-platform") {
    return reply.fail(Failure::NotAllowed);
  }
  const Wanted wanted = wanted_verification(options.authenticator_selection
                                                ? options.authenticator_selection->user_verification
                                                : std::nullopt);
  if (cannot_verify(*state, wanted)) return reply.fail(Failure::NotAllowed);
  const UiLanguage language = state->language();
  for (const Descriptor& excluded : options.exclude_credentials) {
    for (const Passkey& stored : store->passkeys) {
      if (stored.rp_id != *rp_id || stored.id != excluded.id) continue;
      return notice(state, std::move(reply), *window,
                    {.title = text(Text::ExistingPasskeyTitle, language, *rp_id),
                     .accept = text(Text::OkButton, language)},
                    Failure::InvalidState);
    }
  }
  auto client_data = client_data_json(kCreateType, options.challenge, origin);
  if (!client_data) return reply.fail(client_data.error());

  auto presence = user_step(state, window, text(Text::ReasonSave, language, *rp_id), wanted);
  if (!presence) return reply.fail(Failure::NotAllowed);
  state->with_current(reply.token(), [&](Ceremony& ceremony) { ceremony.presence = presence; });
  Registration registration{
      .rp_id = *rp_id,
      .client_data = *client_data,
      .user_handle = encode_base64url(*user_handle),
      .user_name = options.user.name,
      .display_name = options.user.display_name,
      .cred_props = options.cred_props,
  };
  off_main(
      state->executor,
      [state, client_data = std::move(*client_data), presence]() mutable {
        return create_worker(state->keystore, client_data, presence);
      },
      [state, registration = std::move(registration),
       reply = std::move(reply)](Result<Made, Failure> made) mutable {
        const std::uint64_t token = reply.token();
        reply.send(finish_create(registration, state->store_path, std::move(made),
                                 [&] { return state->is_current(token); }));
      });
}

void get(const std::shared_ptr<State>& state, Reply reply, const GetOptions& options,
         const PageOrigin& origin, const std::shared_ptr<shell::Window>& window) {
  auto store = load_store(state->store_path);
  if (!store) return reply.fail(Failure::NotAllowed);
  auto rp_id = rp_id_for_origin(origin, options.rp_id);
  if (!rp_id) return reply.fail(rp_id.error());
  const Wanted wanted = wanted_verification(options.user_verification);
  if (cannot_verify(*state, wanted)) return reply.fail(Failure::NotAllowed);
  std::vector<Passkey> candidates = plan_get(*store, *rp_id, options.allow_credentials);
  auto client_data = client_data_json(kGetType, options.challenge, origin);
  if (!client_data) return reply.fail(client_data.error());
  auto plan = std::make_shared<const SignInPlan>(
      SignInPlan{.rp_id = *rp_id, .client_data = *client_data, .candidates = candidates});

  const UiLanguage language = state->language();
  if (candidates.empty()) {
    return notice(state, std::move(reply), *window,
                  {.title = text(Text::NoPasskeyTitle, language, *rp_id),
                   .text = text(Text::NoPasskeyText, language),
                   .accept = text(Text::OkButton, language)},
                  Failure::NotAllowed);
  }
  if (candidates.size() == 1) return sign_in(state, plan, 0, wanted, std::move(reply), window);

  const std::uint64_t token = reply.token();
  auto held = std::make_shared<Reply>(std::move(reply));
  std::weak_ptr<shell::Window> weak = window;
  present(state, token, *window,
          {.title = text(Text::PickerTitle, language, *rp_id),
           .choices = picker_labels(candidates, state->date_text),
           .accept = text(Text::ContinueButton, language),
           .cancel = text(Text::CancelButton, language)},
          [state, plan, held, weak, wanted](std::optional<std::size_t> choice) {
            auto still = weak.lock();
            if (!choice || !still || still->is_closed()) return held->fail(Failure::NotAllowed);
            sign_in(state, plan, *choice, wanted, std::move(*held), still);
          });
}

// Steps of a create or a get once the key store has said whether it can make keys.
void start_ceremony(const std::shared_ptr<State>& state, Reply reply, const Envelope& envelope,
                    const PageOrigin& origin, const std::weak_ptr<shell::Window>& weak) {
  auto window = weak.lock();
  // The key-window rule: only the window the user works in may ask them.
  if (!window || window->is_closed() || !window->is_focused()) {
    return reply.fail(Failure::NotAllowed);
  }
  // A dialog left on a window that no longer shows (closed, or hidden to the tray) would hold
  // the process's one ceremony for ever.
  if (auto stale = state->cancel([](const Ceremony& ceremony) {
        if (!ceremony.sheet && !ceremony.presence) return false;
        auto shown = ceremony.window_ref.lock();
        return !shown || shown->is_closed() || (!shown->is_visible() && !shown->is_minimized());
      })) {
    state->tear_down(*stale);
  }
  const std::uint64_t token = state->next.fetch_add(1);
  std::uint64_t idle = 0;
  if (!state->busy.compare_exchange_strong(idle, token)) return reply.fail(Failure::NotAllowed);
  reply.hold(token);
  state->ceremony =
      Ceremony{.id = envelope.id, .window = window.get(), .window_ref = window, .token = token};
  if (const auto* request = std::get_if<Create>(&envelope.request)) {
    create(state, std::move(reply), request->options, origin, window);
  } else if (const auto* request = std::get_if<Get>(&envelope.request)) {
    get(state, std::move(reply), request->options, origin, window);
  }
}

}  // namespace

PasskeyHandler::PasskeyHandler(HandlerPorts ports)
    : m_state(std::make_shared<State>(std::move(ports))) {}

PasskeyHandler::~PasskeyHandler() {
  // Whatever still runs answers its page and finds no ceremony to change.
  if (auto left = std::exchange(m_state->ceremony, std::nullopt)) {
    m_state->tear_down(*left);
  }
}

void PasskeyHandler::page_gone(const shell::Window& window) {
  const shell::Window* gone = &window;
  if (auto ended =
          m_state->cancel([gone](const Ceremony& ceremony) { return ceremony.window == gone; })) {
    m_state->tear_down(*ended);
  }
}

void PasskeyHandler::receive(const std::shared_ptr<shell::Window>& window,
                             std::optional<std::string_view> view_url,
                             std::string_view document_url, std::string_view request,
                             ReplySink sink) {
  Reply reply(m_state, std::move(sink));
  // The channel always names the calling document; a request without it is not the channel's.
  if (document_url.empty()) return reply.fail(Failure::Type);
  auto envelope = read_envelope(request);
  if (!envelope) return reply.fail(Failure::Type);
  if (!window) return reply.fail(Failure::NotAllowed);
  const std::shared_ptr<State>& state = m_state;

  if (std::holds_alternative<Available>(envelope->request)) {
    auto held = std::make_shared<Reply>(std::move(reply));
    return with_availability(state, [state, held](bool keys) {
      // A user-verifying authenticator: keys, and something that verifies the user now. Asked
      // anew each time (an agent comes and goes with the session), off the main thread.
      auto verifier = keys && state->verifier ? state->verifier() : nullptr;
      if (!verifier) return held->send(availability_reply(false));
      off_main(
          state->executor, [verifier] { return verifier->ready(); },
          [held](bool ready) { held->send(availability_reply(ready)); });
    });
  }
  if (std::holds_alternative<Cancel>(envelope->request)) {
    const shell::Window* from = window.get();
    if (auto cancelled = state->cancel([&](const Ceremony& ceremony) {
          return ceremony.id == envelope->id && ceremony.window == from;
        })) {
      state->tear_down(*cancelled);
    }
    return reply.send(cancel_reply());
  }
  PageOrigin origin = page_origin(view_url);
  if (!same_origin(origin, page_origin(document_url))) return reply.fail(Failure::NotAllowed);
  auto held = std::make_shared<Reply>(std::move(reply));
  std::weak_ptr<shell::Window> weak = window;
  with_availability(state, [state, held, envelope = std::move(*envelope),
                            origin = std::move(origin), weak](bool available) {
    if (!available) return held->fail(Failure::NotAllowed);
    start_ceremony(state, std::move(*held), envelope, origin, weak);
  });
}

}  // namespace vimo::passkey
