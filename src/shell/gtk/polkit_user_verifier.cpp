#include "shell/gtk/polkit_user_verifier.h"

#include <gio/gio.h>
#include <polkit/polkit.h>

#include <optional>

#include "base/log.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {
namespace {

// The check runs in a main context of the worker's own, so its answer never waits for the UI
// thread and a hung bus or agent ends with the time limit.
struct Check {
  GMainContext* context = nullptr;
  std::optional<Verification> answer;
};

Verification verdict(PolkitAuthorizationResult* result, const GErrorPtr& error) {
  if (error) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return Verification::Refused;
    }
    // No polkitd, or the action is not installed.
    log_line("Passkey user verification unavailable: " + error.message("no reason given"));
    return Verification::Unavailable;
  }
  if (polkit_authorization_result_get_is_authorized(result)) return Verification::Verified;
  // Still a challenge after an interactive check: no agent took it.
  if (polkit_authorization_result_get_is_challenge(result)) return Verification::Unavailable;
  return Verification::Refused;  // dismissed, or the password was wrong
}

void checked(GObject* source, GAsyncResult* async, gpointer data) {
  auto* check = static_cast<Check*>(data);
  GErrorPtr error;
  auto result = GObjectPtr<PolkitAuthorizationResult>::adopt(
      polkit_authority_check_authorization_finish(POLKIT_AUTHORITY(source), async, error.out()));
  check->answer = verdict(result.get(), error);
  g_main_context_wakeup(check->context);
}

gboolean time_is_up(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

PolkitUserVerifier::PolkitUserVerifier(std::string action_id, std::string site)
    : m_action_id(std::move(action_id)),
      m_site(std::move(site)),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

void PolkitUserVerifier::invalidate() {
  g_cancellable_cancel(m_cancellable.get());
}

Verification PolkitUserVerifier::verify() {
  if (g_cancellable_is_cancelled(m_cancellable.get())) return Verification::Refused;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Check check{context, std::nullopt};
  {
    // The subject is this process's own system bus connection: the bus, not a process id that
    // could be reused, tells polkitd who asks.
    GErrorPtr error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SYSTEM, m_cancellable.get(), error.out()));
    auto authority = bus ? GObjectPtr<PolkitAuthority>::adopt(
                               polkit_authority_get_sync(m_cancellable.get(), error.out()))
                         : GObjectPtr<PolkitAuthority>();
    if (!authority) {
      check.answer = verdict(nullptr, error);
    } else {
      auto subject = GObjectPtr<PolkitSubject>::adopt(
          polkit_system_bus_name_new(g_dbus_connection_get_unique_name(bus.get())));
      auto details = GObjectPtr<PolkitDetails>::adopt(polkit_details_new());
      polkit_details_insert(details.get(), "site", m_site.c_str());
      GSource* timeout = g_timeout_source_new_seconds(
          static_cast<guint>(std::chrono::seconds(kLongestWait).count()));
      g_source_set_callback(timeout, time_is_up, m_cancellable.get(), nullptr);
      g_source_attach(timeout, context);
      polkit_authority_check_authorization(authority.get(), subject.get(), m_action_id.c_str(),
                                           details.get(),
                                           POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
                                           m_cancellable.get(), checked, &check);
      while (!check.answer)
        g_main_context_iteration(context, TRUE);
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
  }
  // Whatever the library queued on this context for later (a proxy's idle work) ends with it.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return *check.answer;
}

}  // namespace vimo::shell::gtk
