#pragma once

// What each kind of window gets around its page: back and forward buttons, the page's dialogs,
// the popup close, and the sign-in and certificate answers for the configured site (main window
// only), with their texts in the user's language.
#include <optional>
#include <string>
#include <string_view>

#include "app/config/wrapper_config.h"
#include "app/ui_language/ui_language.h"
#include "shell/app.h"
#include "shell/chrome.h"

namespace vimo {

// Whether the engine's `challenge` host is the configured `host`: trailing dots dropped, ASCII
// case ignored, an internationalised name compared in its ASCII (punycode) form, IPv6 brackets
// ignored. A subdomain is another host.
bool same_host(std::string_view host, std::string_view challenge);

struct NavigationButtonTexts {
  std::string back;
  std::string forward;
};
NavigationButtonTexts navigation_button_texts(UiLanguage language);

// The page's message as a dialog shows it (cut to a bounded length) with the buttons' texts.
shell::ScriptDialogTexts script_dialog_texts(UiLanguage language, std::string_view page_message);

// The sign-in dialog for `host` as the engine reports it; `retry` after a refused answer.
shell::SignInTexts sign_in_texts(std::string_view host, std::string_view realm, bool retry);

// The sign-in and certificate hooks of the main window for the configured `host`: each acts only
// when its switch is on and only for that host. Any other challenge goes on without a credential
// and any other certificate error stays an error.
shell::AuthenticationHooks authentication_hooks(const std::string& host, bool basic_auth,
                                                bool ignore_certificate_errors);

enum class WindowKind { Main, Additional, Popup };

// The additions of a window of `kind`. `auth_host` is the configured site's host, present only
// for a main window that defers its first load for sign-in or certificate trust.
shell::WindowChrome window_chrome(shell::App& app, const config::VimoConfig& wrapper,
                                  WindowKind kind, const std::optional<std::string>& auth_host);

}  // namespace vimo
