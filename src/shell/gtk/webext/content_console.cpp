// The errors of the extensions' own pages go to the app's log, and those their content scripts
// throw and leave uncaught in the site's pages; counted here first, so that a page that fails in
// a loop does not flood the channel to the app either. The site's own errors stay out: they are
// the site's business.
#include <algorithm>
#include <cstring>
#include <string>

#include "page_scripts/shell_names.h"
#include "shell/gtk/webext/content_module.h"

namespace vimo::shell::gtk::webext {

namespace {

// At most about `limit` bytes of `text`, as the valid UTF-8 a message's strings must be.
std::string bounded_text(const char* text, std::size_t limit) {
  if (!text) return {};
  const std::string_view raw(text, strnlen(text, limit));
  const GCharPtr valid(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())));
  // The cut may have split the last character, which became U+FFFD: harmless.
  return valid.get();
}

}  // namespace

void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  ContentModule& state = module();
  if (webkit_console_message_get_level(message) != WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR ||
      !state.web_extension) {
    return;
  }
  // The document the top frame shows. The page's and the top frame's addresses are already the
  // next one while a navigation is only under way, and stay so when it is refused: the site's
  // errors would be charged to the extension whose page it tried to open. (The document's own
  // address has no replacement but a script, which the page could answer in its stead.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitDOMDocument* document = webkit_web_page_get_dom_document(page);
  const GCharPtr uri(document ? webkit_dom_document_get_url(document) : nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto address = url::Url::parse(uri.get() ? uri.get() : "");
  const auto extensions = state.extensions;
  auto own = extensions->end();
  if (address && address->protocol() == "webkit-extension:") {
    own = std::find_if(extensions->begin(), extensions->end(),
                       [&](const Extension& item) { return item.host == address->hostname(); });
  } else if (webkit_console_message_get_source(message) ==
             WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT) {
    // In a site's page: an exception raised in a content script's file, which runs under its
    // extension's address.
    const char* source = webkit_console_message_get_source_id(message);
    const std::string_view where = source ? source : "";
    own = std::find_if(extensions->begin(), extensions->end(),
                       [&](const Extension& item) { return where.starts_with(item.base); });
  }
  if (own == extensions->end()) return;
  if (state.console_errors.take(own->id, g_get_monotonic_time() / 1000) ==
      extensions::ConsoleErrorLog::Verdict::Drop) {
    return;
  }
  // Cut here already: the app cuts again, but need not be sent more.
  constexpr std::size_t kLimit = 4 * extensions::ConsoleErrorLog::kMessageLimit;
  const std::string text = bounded_text(webkit_console_message_get_text(message), kLimit);
  const std::string where = bounded_text(webkit_console_message_get_source_id(message), kLimit);
  webkit_web_extension_send_message_to_context(
      state.web_extension,
      webkit_user_message_new(page_js::kExtensionConsoleError.data(),
                              g_variant_new("(sssu)", own->id.c_str(), text.c_str(), where.c_str(),
                                            webkit_console_message_get_line(message))),
      nullptr, nullptr, nullptr);
}

}  // namespace vimo::shell::gtk::webext
