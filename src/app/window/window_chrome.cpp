/*
 * Fills a shell::WindowChrome with callbacks that run long after window_chrome has returned, so
 * they capture by value what they need later, apart from the app itself. The window kind and
 * `auth_host` decide on the popup close and on the sign-in and certificate answers, while the back
 * and forward buttons follow the first window configuration. Button labels are fixed when the
 * window is built; dialog labels are chosen anew for each dialog. Both authentication hooks rest
 * on same_host, which compares two normalised host strings.
 */
#include "app/window/window_chrome.h"

#include <chrono>
#include <memory>

#include "app/window/windows.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace vimo {

namespace {

using namespace std::chrono_literals;

// A page may pass any text to alert(); a dialog taller than the screen helps nobody.
constexpr size_t kMaxDialogMessage = 4000;
constexpr std::string_view kEllipsis = "\u2026";
// A popup that its page closed disappears at once and is destroyed a moment later, after the
// engine has finished the close it asked for.
constexpr auto kPopupCloseDelay = 1s;

// Brackets go first, then trailing dots: "[::1]" becomes "::1", and "Example.COM.." reaches
// domain_to_ascii as "Example.COM". A host of dots alone ends up empty, which same_host refuses.
std::string comparable_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (host.ends_with('.'))
    host.remove_suffix(1);
  if (auto ascii = url::domain_to_ascii(host)) return *ascii;
  // Not a domain (an IPv6 address, a name with forbidden code points): ASCII case only.
  std::string lower(host);
  // Folding by hand keeps the result independent of the locale and leaves bytes outside A-Z alone:
  // "FE80::1" becomes "fe80::1".
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string bounded_message(std::string_view message) {
  // The limit counts bytes, not characters: 4000 bytes pass whole, 4001 are cut. The ellipsis
  // comes on top of the limit.
  if (message.size() <= kMaxDialogMessage) return std::string(message);
  return std::string(text::utf8_prefix(message, kMaxDialogMessage)) + std::string(kEllipsis);
}

}  // namespace

bool same_host(std::string_view host, std::string_view challenge) {
  const std::string left = comparable_host(host);
  // Without the emptiness test two empty hosts would compare equal, and a missing host would match
  // a challenge that names none.
  return !left.empty() && left == comparable_host(challenge);
}

NavigationButtonTexts navigation_button_texts(UiLanguage language) {
  switch (language) {
    case UiLanguage::SimplifiedChinese:
      return {"返回", "前进"};
    case UiLanguage::TraditionalChinese:
      return {"上一頁", "下一頁"};
    case UiLanguage::English:
      break;
  }
  return {"Back", "Forward"};
}

shell::ScriptDialogTexts script_dialog_texts(UiLanguage language, std::string_view page_message) {
  shell::ScriptDialogTexts texts;
  texts.message = bounded_message(page_message);
  if (language == UiLanguage::English) {
    texts.confirm = "OK";
    texts.cancel = "Cancel";
  } else {
    // Both Chinese variants share these labels, and a language added to UiLanguage would land here
    // too, unlike in navigation_button_texts, where it would get English.
    texts.confirm = "好";
    texts.cancel = "取消";
  }
  return texts;
}

shell::SignInTexts sign_in_texts(std::string_view host, std::string_view realm, bool retry) {
  shell::SignInTexts texts;
  const std::string shown_host(host);
  if (retry) {
    texts.message = "Couldn't Sign In to " + shown_host;
    texts.informative = "The username or password was incorrect. Try again.";
  } else {
    texts.message = "Sign In to " + shown_host;
    // The realm is text chosen by the server, so it is cut like a page's message.
    texts.informative = realm.empty()
                            ? std::string("Enter the username and password for this server.")
                            : "Enter the username and password for " + bounded_message(realm) + ".";
  }
  texts.user_label = "Username:";
  texts.password_label = "Password:";
  texts.sign_in = "Sign In";
  texts.cancel = "Cancel";
  return texts;
}

shell::AuthenticationHooks authentication_hooks(const std::string& host, bool basic_auth,
                                                bool ignore_certificate_errors) {
  shell::AuthenticationHooks hooks;
  if (basic_auth) {
    // The host is copied into the hook because the reference ends with the caller's string. With
    // the switch off the hook stays empty.
    hooks.sign_in =
        [host](const shell::AuthChallenge& challenge) -> std::optional<shell::SignInTexts> {
      if (!challenge.http_basic || challenge.for_proxy || !same_host(host, challenge.host)) {
        return std::nullopt;
      }
      return sign_in_texts(challenge.host, challenge.realm, challenge.retry);
    };
  }
  if (ignore_certificate_errors) {
    hooks.trust_certificate = [host](const std::string& failing) {
      return same_host(host, failing);
    };
  }
  return hooks;
}

shell::WindowChrome window_chrome(shell::App& app, const config::VimoConfig& wrapper,
                                  WindowKind kind, const std::optional<std::string>& auth_host) {
  shell::WindowChrome chrome;
  const config::WindowConfig& first = wrapper.windows.front();
  if (first.navigation_buttons) {
    const NavigationButtonTexts texts = navigation_button_texts(ui_language());
    chrome.navigation_buttons = shell::NavigationButtons{
        texts.back, texts.forward, [](shell::Window& window, shell::HistoryDirection direction) {
          history_step(window, direction);
        }};
  }
  // The language is read at each question, as every native text is.
  chrome.script_dialogs = [](shell::ScriptDialogKind, const std::string& message) {
    return script_dialog_texts(ui_language(), message);
  };
  if (kind == WindowKind::Popup) {
    chrome.on_page_close = [&app](shell::Window& window) {
      // The callback's reference may be gone when the delay ends, so the task holds a weak pointer
      // found through the label. It neither keeps the popup alive nor closes it a second time.
      std::weak_ptr<shell::Window> weak = app.window(window.label());
      window.hide();
      app.executor().post_after(kPopupCloseDelay, [weak] {
        if (auto target = weak.lock(); target && !target->is_closed()) target->close();
      });
    };
  }
  if (kind == WindowKind::Main && auth_host) {
    chrome.authentication =
        authentication_hooks(*auth_host, wrapper.basic_auth, first.ignore_certificate_errors);
  }
  return chrome;
}

}  // namespace vimo
