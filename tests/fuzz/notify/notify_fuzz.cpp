// What pages send the notification and badge commands: the NotificationParams record, ids and the
// identifiers built from them, and badge labels. The first byte picks the reader; the rest is the
// input. Whatever is accepted must keep the rules the native side relies on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/notify/dock_badge.h"
#include "app/notify/notification_id.h"
#include "app/notify/notification_params.h"
#include "app/notify/notifications.h"

namespace {

class NullBadge final : public vimo::shell::LauncherBadge {
 public:
  void update(const vimo::shell::LauncherBadgeState& state) override { last = state; }
  vimo::shell::LauncherBadgeState last;
};

bool white_space_at_an_end(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto params = vimo::notify::read_notification_params(input);
      if (params && vimo::notify::validate_id(params->id)) {
        // A valid id survives the trip through the delivered identifier unchanged.
        auto name = vimo::notify::split_delivered_identifier(
            vimo::notify::delivered_identifier("vimo-2", params->id));
        if (!name || name->label != "vimo-2" || name->id != params->id) std::abort();
        // The id lands in the page's script between the only two quotes there are.
        const std::string script = vimo::notify::click_script(params->id);
        if (std::count(script.begin(), script.end(), '\'') != 2) std::abort();
      }
      break;
    }
    case 1: {
      auto name = vimo::notify::split_delivered_identifier(input);
      if (name && (!vimo::notify::validate_id(name->id) || name->id.size() > 64)) std::abort();
      break;
    }
    default: {
      NullBadge launcher;
      vimo::notify::DockBadge badge(launcher);
      badge.increment();
      const auto set = badge.set_label(std::string(input));
      if (badge.count() != 0) std::abort();
      if (set && badge.label() &&
          (badge.label()->empty() || white_space_at_an_end(*badge.label()))) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
