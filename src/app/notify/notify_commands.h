#pragma once

// The bodies of the six notification and badge commands, with their arguments read as the page
// sent them. Each answers its call exactly once.
#include "app/notify/dock_badge.h"
#include "app/notify/notifications.h"
#include "shell/bridge/bridge.h"

namespace vimo::notify {

// `params`: NotificationParams; answers a NotificationOutcome.
void send_notification(Notifications& notifications, bridge::Call& call);
// `id`: string; answers null.
void close_notification(Notifications& notifications, bridge::Call& call);

// All four answer null.
void increment_dock_badge(DockBadge& badge, bridge::Call& call);
// `count`: an integer or null (missing is null).
void set_dock_badge(DockBadge& badge, bridge::Call& call);
// `label`: a string or null (missing is null).
void set_dock_badge_label(DockBadge& badge, bridge::Call& call);
void clear_dock_badge(DockBadge& badge, bridge::Call& call);

}  // namespace vimo::notify
