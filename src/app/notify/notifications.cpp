#include "app/notify/notifications.h"

#include "app/notify/notification_id.h"
#include "base/log.h"

namespace vimo::notify {

Notifications::Notifications(shell::Notifier& notifier, const Clock& clock, WindowLookup windows)
    : m_notifier(notifier),
      m_clock(clock),
      m_windows(std::move(windows)),
      m_alive(std::make_shared<Notifications*>(this)) {
  // Either side may go first at the end, so neither reaches into the other then. The page's
  // identifiers start with the window's label: every one no other route claims is taken as such.
  // A page hears nothing of the service closing its notification.
  std::weak_ptr<Notifications*> alive = m_alive;
  m_notifier.route("", {.clicked =
                            [alive](const std::string& identifier) {
                              auto self = alive.lock();
                              if (self && *self) (*self)->clicked(identifier);
                            },
                        .closed = {}});
}

Notifications::~Notifications() {
  *m_alive = nullptr;
}

void Notifications::connect() {
  std::weak_ptr<Notifications*> alive = m_alive;
  m_notifier.query_click_support([alive](bool clicks) {
    auto self = alive.lock();
    if (self && *self && clicks) (*self)->m_clicks_reported = true;
  });
}

void Notifications::send(const std::string& label, const NotificationParams& params, Reply reply) {
  if (auto valid = validate_id(params.id); !valid) return reply(fail(valid.error()));
  shell::DesktopNotification notification{
      delivered_identifier(label, params.id), params.title, params.body, m_clicks_reported, {}};
  if (!m_clicks_reported) {
    m_notifier.show(notification, [reply = std::move(reply)](Status shown) {
      if (!shown) return reply(fail("Failed to show notification: " + shown.error()));
      reply(NotificationOutcome{false, false});
    });
    return;
  }
  if (m_dedupe.suppress_or_record(params.title, params.body, label, m_clock.now())) {
    return reply(NotificationOutcome{false, true});
  }
  // The page hears at once that clicks will be reported; a service that fails to show it after
  // all has nobody left to tell but the log.
  m_notifier.show(notification, [](Status shown) {
    if (!shown) log_line("Failed to show notification: " + shown.error());
  });
  reply(NotificationOutcome{true, false});
}

Status Notifications::close(const std::string& label, std::string_view id) {
  if (auto valid = validate_id(id); !valid) return valid;
  m_notifier.withdraw(delivered_identifier(label, id));
  return {};
}

void Notifications::clicked(const std::string& identifier) {
  m_notifier.withdraw(identifier);
  auto name = split_delivered_identifier(identifier);
  if (!name) return;
  auto window = m_windows(name->label);
  if (!window || window->is_closed()) return;
  window->unminimize();
  window->show();
  window->set_focus();
  window->webview().evaluate_script(click_script(name->id));
}

std::string click_script(std::string_view id) {
  // A valid id holds only letters, digits, "-" and "_": nothing to escape.
  return "window.__vimoNotificationClick && window.__vimoNotificationClick('" + std::string(id) +
         "')";
}

}  // namespace vimo::notify
