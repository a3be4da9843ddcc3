#pragma once

// Extensions' desktop notifications (`notifications`): shown on the desktop's notification
// service through the app's notifier, kept per extension by their ids until they are cleared,
// clicked or closed, and the clicks and closings, which the notifier routes here by their
// identifiers, told back to the extension. Main thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.h"
#include "shell/notifier.h"

namespace vimo::extensions {

// Notifications one extension may keep open.
inline constexpr std::size_t kNotificationLimit = 100;

class ExtensionNotifications {
 public:
  // `folder` finds a loaded extension's folder; `event` hands an API event (name, arguments) to
  // the extension's pages.
  using Folder = std::function<std::optional<std::filesystem::path>(std::string_view extension)>;
  using Event =
      std::function<void(std::string_view extension, std::string_view name, json::Value args)>;
  ExtensionNotifications(shell::Notifier& notifier, Folder folder, Event event);
  ~ExtensionNotifications();
  ExtensionNotifications(const ExtensionNotifications&) = delete;
  ExtensionNotifications& operator=(const ExtensionNotifications&) = delete;

  // Answers "notifications.create", "notifications.update", "notifications.clear" and
  // "notifications.getAll" as reply JSON; none for other methods.
  std::optional<std::string> handle(std::string_view extension, std::string_view method,
                                    const json::Value& args);

 private:
  // The user clicked the notification the notifier knows as `identifier`.
  void clicked(const std::string& identifier);
  // The service closed it.
  void closed(const std::string& identifier, bool by_user);
  std::optional<std::string> show(std::string_view extension, const std::string& id,
                                  json::Value options);

  shell::Notifier& m_notifier;
  Folder m_folder;
  Event m_event;
  // Extension → notification id → its options, as last given.
  std::map<std::string, std::map<std::string, json::Value>, std::less<>> m_open;
  std::uint64_t m_next_id = 1;
  std::shared_ptr<ExtensionNotifications*> m_alive;
};

// The notifier's identifier of an extension's notification, and back.
std::string notification_identifier(std::string_view extension, std::string_view id);
std::optional<std::pair<std::string, std::string>> split_notification_identifier(
    std::string_view identifier);

}  // namespace vimo::extensions
