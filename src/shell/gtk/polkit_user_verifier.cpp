#include "shell/gtk/polkit_user_verifier.h"

#include <gio/gio.h>
#include <polkit/polkit.h>
#include <unistd.h>

#include <optional>

#include "base/log.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {
namespace {

// The object path under which a probe of ours stands as an agent for a moment. Nothing is
// exported there: polkitd calls an agent only when it has a prompt to show.
constexpr const char* kProbePath = "/org/vimo/PasskeyAgentProbe";

gboolean time_is_up(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

// A main context of the worker's own, the thread default while it talks to polkitd, so that no
// answer waits for the UI thread; whatever the library queued on it for later ends with it.
class OwnContext {
 public:
  OwnContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
  ~OwnContext() {
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

  // Starts a call with `start` (given the callback and its data) and runs the context until it
  // answers; when `limit` passes first, `cancellable` is cancelled, which ends the call.
  template <typename Start>
  GObjectPtr<GAsyncResult> wait(Start start, GCancellable* cancellable,
                                std::chrono::seconds limit) {
    struct Pending {
      GMainContext* context;
      GAsyncResult* result = nullptr;
    } pending{m_context};
    GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(limit.count()));
    g_source_set_callback(timeout, time_is_up, cancellable, nullptr);
    g_source_attach(timeout, m_context);
    start(
        +[](GObject*, GAsyncResult* async, gpointer data) {
          auto* answered = static_cast<Pending*>(data);
          answered->result = G_ASYNC_RESULT(g_object_ref(async));
          g_main_context_wakeup(answered->context);
        },
        &pending);
    while (pending.result == nullptr)
      g_main_context_iteration(m_context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    return GObjectPtr<GAsyncResult>::adopt(pending.result);
  }

 private:
  GMainContext* m_context;
};

struct Polkit {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<PolkitAuthority> authority;
  // This process's own system bus connection: the bus, not a process id that could be reused,
  // tells polkitd who asks.
  GObjectPtr<PolkitSubject> subject;
};

// None, with the reason in `error`, without a system bus or polkitd.
std::optional<Polkit> connect(GCancellable* cancellable, GErrorPtr& error) {
  Polkit polkit;
  polkit.bus = GObjectPtr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SYSTEM, cancellable, error.out()));
  if (!polkit.bus) return std::nullopt;
  polkit.authority =
      GObjectPtr<PolkitAuthority>::adopt(polkit_authority_get_sync(cancellable, error.out()));
  if (!polkit.authority) return std::nullopt;
  polkit.subject = GObjectPtr<PolkitSubject>::adopt(
      polkit_system_bus_name_new(g_dbus_connection_get_unique_name(polkit.bus.get())));
  return polkit;
}

// The action's check without details: polkitd takes details only from privileged callers.
GObjectPtr<PolkitAuthorizationResult> check(OwnContext& context, const Polkit& polkit,
                                            const std::string& action_id,
                                            PolkitCheckAuthorizationFlags flags,
                                            GCancellable* cancellable, std::chrono::seconds limit,
                                            GErrorPtr& error) {
  auto async = context.wait(
      [&](GAsyncReadyCallback done, gpointer data) {
        polkit_authority_check_authorization(polkit.authority.get(), polkit.subject.get(),
                                             action_id.c_str(), nullptr, flags, cancellable, done,
                                             data);
      },
      cancellable, limit);
  return GObjectPtr<PolkitAuthorizationResult>::adopt(polkit_authority_check_authorization_finish(
      polkit.authority.get(), async.get(), error.out()));
}

// Whether polkitd takes a probe of ours as the authentication agent of `scope`, which it does
// only while no agent holds that scope. A probe it takes is withdrawn at once, also after a
// cancel: left there, it would stand in for a real agent for the rest of the process.
bool takes_probe(OwnContext& context, const Polkit& polkit, PolkitSubject* scope,
                 GCancellable* cancellable) {
  auto registered = context.wait(
      [&](GAsyncReadyCallback done, gpointer data) {
        polkit_authority_register_authentication_agent(polkit.authority.get(), scope, "C",
                                                       kProbePath, cancellable, done, data);
      },
      cancellable, PolkitUserVerifier::kLongestQuietWait);
  GErrorPtr error;
  if (!polkit_authority_register_authentication_agent_finish(polkit.authority.get(),
                                                             registered.get(), error.out())) {
    return false;
  }
  auto own = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  auto withdrawn = context.wait(
      [&](GAsyncReadyCallback done, gpointer data) {
        polkit_authority_unregister_authentication_agent(polkit.authority.get(), scope, kProbePath,
                                                         own.get(), done, data);
      },
      own.get(), PolkitUserVerifier::kLongestQuietWait);
  GErrorPtr ignored;
  polkit_authority_unregister_authentication_agent_finish(polkit.authority.get(), withdrawn.get(),
                                                          ignored.out());
  return true;
}

// Whether an authentication agent would take a prompt of this process. polkitd has no question
// for that and a prompt would show, but it refuses a second agent for a scope that has one: the
// agent of this process, then that of its session (the desktop's). While a probe stands, for a
// moment, a prompt of that session would find it where it finds no agent otherwise.
bool agent_answers(OwnContext& context, const Polkit& polkit, GCancellable* cancellable) {
  auto process = GObjectPtr<PolkitSubject>::adopt(polkit_unix_process_new_for_owner(
      static_cast<gint>(getpid()), 0, static_cast<gint>(getuid())));
  if (!takes_probe(context, polkit, process.get(), cancellable)) return true;
  GErrorPtr error;
  auto session = GObjectPtr<PolkitSubject>::adopt(polkit_unix_session_new_for_process_sync(
      static_cast<gint>(getpid()), cancellable, error.out()));
  // Outside a login session only an agent of this process could answer.
  if (!session) return false;
  return !takes_probe(context, polkit, session.get(), cancellable);
}

Verification failed(const GErrorPtr& error) {
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return Verification::Refused;
  }
  // No system bus or polkitd, or the action is not installed.
  log_line("Passkey user verification unavailable: " + error.message("no reason given"));
  return Verification::Unavailable;
}

}  // namespace

PolkitUserVerifier::PolkitUserVerifier(std::string action_id)
    : m_action_id(std::move(action_id)),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

void PolkitUserVerifier::invalidate() {
  g_cancellable_cancel(m_cancellable.get());
}

bool PolkitUserVerifier::ready() {
  GCancellable* cancellable = m_cancellable.get();
  if (g_cancellable_is_cancelled(cancellable)) return false;
  OwnContext context;
  GErrorPtr error;
  auto polkit = connect(cancellable, error);
  if (!polkit) return false;
  auto quiet = check(context, *polkit, m_action_id, POLKIT_CHECK_AUTHORIZATION_FLAGS_NONE,
                     cancellable, kLongestQuietWait, error);
  if (!quiet || !polkit_authorization_result_get_is_challenge(quiet.get())) return false;
  const bool answers = agent_answers(context, *polkit, cancellable);
  return answers && !g_cancellable_is_cancelled(cancellable);
}

Verification PolkitUserVerifier::verify() {
  GCancellable* cancellable = m_cancellable.get();
  if (g_cancellable_is_cancelled(cancellable)) return Verification::Refused;
  OwnContext context;
  GErrorPtr error;
  auto polkit = connect(cancellable, error);
  if (!polkit) return failed(error);
  // The result of a check that asked looks like one polkit gave without asking. Only a check
  // that must ask, as the same check without a prompt shows just before, makes the answer a
  // password the user typed: polkit lets root, or anyone a local rule says yes to, through at
  // once, and that proves nobody is there.
  auto quiet = check(context, *polkit, m_action_id, POLKIT_CHECK_AUTHORIZATION_FLAGS_NONE,
                     cancellable, kLongestQuietWait, error);
  if (!quiet) return failed(error);
  if (!polkit_authorization_result_get_is_challenge(quiet.get())) {
    log_line(polkit_authorization_result_get_is_authorized(quiet.get())
                 ? "Passkey user verification unavailable: polkit does not ask this user"
                 : "Passkey user verification unavailable: polkit refuses this user");
    return Verification::Unavailable;
  }
  auto asked =
      check(context, *polkit, m_action_id, POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
            cancellable, kLongestWait, error);
  if (!asked) return failed(error);
  if (polkit_authorization_result_get_is_authorized(asked.get())) return Verification::Verified;
  // Still a challenge after an interactive check: no agent took it.
  if (polkit_authorization_result_get_is_challenge(asked.get())) {
    log_line("Passkey user verification unavailable: no authentication agent");
    return Verification::Unavailable;
  }
  return Verification::Refused;  // dismissed, or the password was wrong
}

}  // namespace vimo::shell::gtk
