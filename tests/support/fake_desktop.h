#pragma once

// Fakes of the notification service and the launcher badge that record what they were asked.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/launcher_badge.h"
#include "shell/notifier.h"

namespace vimo::testing {

class FakeNotifier final : public shell::Notifier {
 public:
  void query_click_support(std::function<void(bool)> done) override {
    pending_queries.push_back(std::move(done));
  }
  void show(const shell::DesktopNotification& notification,
            std::function<void(Status)> done) override {
    shown.push_back(notification);
    // The service answers later; a test answers with answer_shows().
    pending_shows.push_back(std::move(done));
  }
  void withdraw(const std::string& identifier) override { withdrawn.push_back(identifier); }
  void route(std::string prefix, shell::NotificationHandlers handlers) override {
    routes.add(std::move(prefix), std::move(handlers));
  }

  // The user clicks the notification with `identifier`, or the service closes it; false when no
  // route took it.
  bool click(const std::string& identifier) const { return routes.clicked(identifier); }
  bool close(const std::string& identifier, bool by_user) const {
    return routes.closed(identifier, by_user);
  }

  void answer_shows(const Status& status) {
    auto pending = std::move(pending_shows);
    for (auto& done : pending)
      done(status);
  }

  std::vector<std::function<void(bool)>> pending_queries;
  std::vector<shell::DesktopNotification> shown;
  std::vector<std::function<void(Status)>> pending_shows;
  std::vector<std::string> withdrawn;
  shell::NotificationRoutes routes;
};

class FakeLauncherBadge final : public shell::LauncherBadge {
 public:
  void update(const shell::LauncherBadgeState& state) override { updates.push_back(state); }
  std::vector<shell::LauncherBadgeState> updates;
};

}  // namespace vimo::testing
