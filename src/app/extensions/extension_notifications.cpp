/*
 * Carries out the `notifications` calls of extensions and reports clicks and closings back as
 * events. `handle` checks the arguments and passes creations and updates to `show`, which records
 * the options in `m_open` and asks the notifier to display them. The notifier reports back with an
 * identifier that `clicked` and `closed` split into extension and id. `m_open` decides what counts
 * as open: a report about an entry no longer there raises no event.
 */
#include "app/extensions/extension_notifications.h"

#include <algorithm>
#include <system_error>

#include "app/extensions/api_args.h"
#include "base/json/record.h"
#include "base/log.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

using json::Value;

// Used both to build identifiers and to register the route with the notifier, so the two cannot
// drift apart.
constexpr std::string_view kPrefix = "extension\n";

// The text a notification shows below its title: the message, and a list's items under it.
std::string body_of(const Value& options) {
  std::string body = member_string(options, "message").value_or("");
  // Items are added whatever `type` says. One with title `Ann` and message `Hi` adds the line
  // `Ann: Hi`; one with neither is skipped.
  if (const Value* items = options.find("items"); items && items->kind() == Value::Kind::Array) {
    for (const Value& item : items->items()) {
      auto title = member_string(item, "title");
      auto message = member_string(item, "message");
      if (!title && !message) continue;
      body += "\n" + title.value_or("") + ": " + message.value_or("");
    }
  }
  return body;
}

}  // namespace

std::string notification_identifier(std::string_view extension, std::string_view id) {
  std::string identifier(kPrefix);
  identifier += extension;
  identifier += '\n';
  identifier += id;
  return identifier;
}

// Undoes `notification_identifier` by cutting at the first line break after the prefix. For
// extension `dict` and an id of `a`, a line break and `b`, the id comes back whole, its own break
// included.
std::optional<std::pair<std::string, std::string>> split_notification_identifier(
    std::string_view identifier) {
  if (!identifier.starts_with(kPrefix)) return std::nullopt;
  identifier.remove_prefix(kPrefix.size());
  // Folder names hold no line break; the id may.
  const auto line = identifier.find('\n');
  if (line == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(identifier.substr(0, line)),
                   std::string(identifier.substr(line + 1))};
}

// The callbacks hold a weak handle to a pointer to this object rather than `this` itself, so a
// report arriving after destruction finds nothing to call and is dropped.
ExtensionNotifications::ExtensionNotifications(shell::Notifier& notifier, Folder folder,
                                               Event event)
    : m_notifier(notifier),
      m_folder(std::move(folder)),
      m_event(std::move(event)),
      m_alive(std::make_shared<ExtensionNotifications*>(this)) {
  // The notifier may outlive this.
  std::weak_ptr<ExtensionNotifications*> alive = m_alive;
  auto clicked = [alive](const std::string& identifier) {
    auto self = alive.lock();
    if (self && *self) (*self)->clicked(identifier);
  };
  auto closed = [alive](const std::string& identifier, bool by_user) {
    auto self = alive.lock();
    if (self && *self) (*self)->closed(identifier, by_user);
  };
  m_notifier.route(std::string(kPrefix), {.clicked = clicked, .closed = closed});
}

// Clears the pointer as well, for a callback that has already locked the handle and so keeps it
// alive.
ExtensionNotifications::~ExtensionNotifications() {
  *m_alive = nullptr;
}

std::optional<std::string> ExtensionNotifications::show(std::string_view extension,
                                                        const std::string& id, Value options) {
  shell::DesktopNotification notification;
  notification.identifier = notification_identifier(extension, id);
  notification.title = member_string(options, "title").value_or("");
  notification.body = body_of(options);
  notification.clickable = true;
  // The icon comes from the extension's own folder; an address elsewhere shows the app's.
  if (auto icon = member_string(options, "iconUrl")) {
    std::string path = *icon;
    // An address in the extension's own origin is cut down to its path, so `icons/a.png` and its
    // full form give the same file. Another address keeps its scheme, and the colon test below
    // turns it away.
    const std::string base = "webkit-extension://" + page_host(extension) + "/";
    if (path.starts_with(base)) path.erase(0, base.size());
    auto confined = confine_page_path(path);
    auto folder = m_folder(extension);
    if (confined && folder && path.find(':') == std::string::npos) {
      std::error_code error;
      auto file = std::filesystem::weakly_canonical(*folder / *confined, error);
      auto root = std::filesystem::weakly_canonical(*folder, error);
      // Compares whole path components after links are resolved: the file is inside only if every
      // component of the root was matched. A root ending in `dict` thus does not take in a
      // neighbour `dict2`, which a plain text prefix would.
      auto [end, at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
      if (!error && end == root.end() && std::filesystem::is_regular_file(file, error)) {
        notification.icon = file.string();
      }
    }
  }
  // Recorded before the notifier is asked, so that a failure reported during the call already
  // finds the entry to erase. The options are moved here, after their last use.
  m_open[std::string(extension)][id] = std::move(options);
  std::weak_ptr<ExtensionNotifications*> alive = m_alive;
  // The callback keeps its own copy of the identifier, since `notification` and the `extension`
  // view may be gone when it runs.
  m_notifier.show(notification, [alive, identifier = notification.identifier](Status shown) {
    if (shown) return;
    log_line("Failed to show notification: " + shown.error());
    auto self = alive.lock();
    if (!self || !*self) return;
    // Never shown: it is not open either.
    if (auto name = split_notification_identifier(identifier)) {
      auto place = (*self)->m_open.find(name->first);
      if (place != (*self)->m_open.end()) place->second.erase(name->second);
    }
  });
  return std::nullopt;
}

std::optional<std::string> ExtensionNotifications::handle(std::string_view extension,
                                                          std::string_view method,
                                                          const Value& args) {
  if (method != "notifications.create" && method != "notifications.update" &&
      method != "notifications.clear" && method != "notifications.getAll") {
    return std::nullopt;
  }
  auto& open = m_open[std::string(extension)];
  if (method == "notifications.getAll") {
    Value all = Value::object();
    for (const auto& [id, options] : open)
      all.set(id, options);
    return value_reply(std::move(all));
  }
  const Value* first = arg_at(args, 0);
  std::optional<std::string> id;
  // An empty string counts as no id: `create` then makes one up, while `update` and `clear` answer
  // an error.
  if (first && first->kind() == Value::Kind::String && !first->as_string().empty()) {
    id = first->as_string();
  }
  if (method == "notifications.clear") {
    if (!id) return error_reply("A notification id is needed");
    auto found = open.find(*id);
    if (found == open.end()) return value_reply(false);
    // Erased before the withdrawal, so a closing the notifier may report for it finds no entry and
    // `onClosed` is sent once, with false for "by the user".
    open.erase(found);
    m_notifier.withdraw(notification_identifier(extension, *id));
    m_event(extension, "notifications.onClosed", Value::array().push_back(*id).push_back(false));
    return value_reply(true);
  }
  const Value* options = arg_at(args, 1);
  if (!options || options->kind() != Value::Kind::Object) {
    return error_reply("The notification options must be an object");
  }
  if (const Value* type = options->find("type")) {
    const std::string text = type->kind() == Value::Kind::String ? type->as_string() : "";
    if (text != "basic" && text != "image" && text != "list" && text != "progress") {
      return error_reply("The notification type must be basic, image, list or progress");
    }
  }
  // Checks only the members present, because an update may give just some of them; `create` asks
  // for the required ones further down.
  for (const char* key : {"title", "message", "iconUrl"}) {
    const Value* value = options->find(key);
    if (value && value->kind() != Value::Kind::String) {
      return error_reply(std::string("\"") + key + "\" must be a string");
    }
  }
  if (method == "notifications.update") {
    if (!id) return error_reply("A notification id is needed");
    auto found = open.find(*id);
    if (found == open.end()) return value_reply(false);
    // The new options join the old ones, and it is shown again in their place.
    Value merged = found->second;
    for (const auto& [key, value] : options->members())
      merged.set(key, value);
    m_notifier.withdraw(notification_identifier(extension, *id));
    show(extension, *id, std::move(merged));
    return value_reply(true);
  }
  if (!options->find("type") || !options->find("title") || !options->find("message")) {
    return error_reply("A notification needs a type, a title and a message");
  }
  if (!id) id = "vimo-" + std::to_string(m_next_id++);
  // The limit applies to new ids only; reusing an open id replaces that notification and adds
  // none.
  if (!open.contains(*id) && open.size() >= kNotificationLimit) {
    return error_reply("Too many notifications are open");
  }
  if (open.contains(*id)) m_notifier.withdraw(notification_identifier(extension, *id));
  show(extension, *id, *options);
  return value_reply(*id);
}

// A click leaves the entry in `m_open`, so the extension can still update or clear the
// notification.
void ExtensionNotifications::clicked(const std::string& identifier) {
  auto name = split_notification_identifier(identifier);
  if (!name) return;
  auto place = m_open.find(name->first);
  if (place == m_open.end() || !place->second.contains(name->second)) return;
  m_event(name->first, "notifications.onClicked", Value::array().push_back(name->second));
}

// The erase doubles as the test for being open, so a repeated report sends no second event. It
// comes before the event, so `getAll` called in answer no longer lists the notification.
void ExtensionNotifications::closed(const std::string& identifier, bool by_user) {
  auto name = split_notification_identifier(identifier);
  if (!name) return;
  auto place = m_open.find(name->first);
  if (place == m_open.end() || place->second.erase(name->second) == 0) return;
  Value args = Value::array();
  args.push_back(name->second);
  args.push_back(by_user);
  m_event(name->first, "notifications.onClosed", std::move(args));
}

}  // namespace vimo::extensions
