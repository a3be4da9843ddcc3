/*
 * Dispatches notification events to handlers chosen by identifier prefix. Registration keeps one
 * entry per prefix in a shared list, and both event methods look their route up there before
 * calling the matching handler.
 */
#include "shell/notifier.h"

#include <algorithm>

namespace vimo::shell {

void NotificationRoutes::add(std::string prefix, NotificationHandlers handlers) {
  auto same = std::find_if(m_routes.begin(), m_routes.end(),
                           [&prefix](const auto& route) { return route.first == prefix; });
  if (same != m_routes.end()) {
    same->second = std::move(handlers);
  } else {
    m_routes.emplace_back(std::move(prefix), std::move(handlers));
  }
}

const NotificationHandlers* NotificationRoutes::find(std::string_view identifier) const {
  const std::pair<std::string, NotificationHandlers>* best = nullptr;
  for (const auto& route : m_routes) {
    // Strictly longer wins, so registration order does not matter: with "" and "chat-", the
    // identifier "chat-7" goes to "chat-".
    if (identifier.starts_with(route.first) && (!best || route.first.size() > best->first.size())) {
      best = &route;
    }
  }
  return best ? &best->second : nullptr;
}

bool NotificationRoutes::clicked(const std::string& identifier) const {
  const NotificationHandlers* handlers = find(identifier);
  if (!handlers) return false;
  // A route with an empty handler still takes the event, so the caller gets true although nothing
  // ran.
  if (handlers->clicked) handlers->clicked(identifier);
  return true;
}

bool NotificationRoutes::closed(const std::string& identifier, bool by_user) const {
  const NotificationHandlers* handlers = find(identifier);
  if (!handlers) return false;
  if (handlers->closed) handlers->closed(identifier, by_user);
  return true;
}

}  // namespace vimo::shell
