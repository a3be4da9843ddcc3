#pragma once

// The six notification and badge commands for the command table, each with its argument record.
// Each answers its call exactly once.
#include <vector>

#include "app/notify/dock_badge.h"
#include "app/notify/notifications.h"
#include "shell/bridge/bridge.h"

namespace vimo::notify {

// send_notification (`params`: NotificationParams; answers a NotificationOutcome) and
// close_notification (`id`: string; answers null). The pointer `notifications` is read at each
// call and must outlive the commands; a call while it is null is answered with an error.
std::vector<bridge::Command> notification_commands(Notifications* const& notifications);

// increment_dock_badge, set_dock_badge (`count`: an integer or null, missing is null),
// set_dock_badge_label (`label`: a string or null, missing is null) and clear_dock_badge; all
// answer null. `badge` is read at each call, as for the notification commands.
std::vector<bridge::Command> badge_commands(DockBadge* const& badge);

}  // namespace vimo::notify
