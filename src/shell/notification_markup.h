#pragma once

// Notification services that list "body-markup" among their capabilities read a notification's
// body as a small XML-like markup (bold, italic, links, images): a page's plain text must be
// escaped for them, or "Tom & Jerry <3" is garbled and a page could put a link into a
// notification shown under the app's name. The summary is always plain text.
#include <string>
#include <string_view>

namespace vimo::shell {

// `text` as markup that shows it verbatim: the five characters XML escapes become entities, and
// the control characters XML cannot carry (all below U+0020 but tab, line feed and carriage
// return) go, since one of them would make the service reject the whole body.
[[nodiscard]] std::string notification_markup(std::string_view text);

}  // namespace vimo::shell
