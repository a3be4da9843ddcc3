#pragma once

// What a window adds around its page: back and forward buttons in its header bar, the page's
// questions (alert, confirm, prompt, leave page) as dialogs of the window, what a page's
// window.close() does, and the answers to the engine's HTTP sign-in and certificate questions.
// The app decides texts and who gets what; the shell only draws and asks.
#include <functional>
#include <optional>
#include <string>

#include "shell/types.h"

namespace vimo::shell {

class Window;

struct NavigationButtons {
  // Tooltip and accessible name of each button.
  std::string back_text;
  std::string forward_text;
  // A click on a button that is sensitive, that is, while the web view can go that way.
  std::function<void(Window&, HistoryDirection)> on_click;
};

enum class ScriptDialogKind { Alert, Confirm, Prompt, BeforeUnload };

// What one of the page's questions shows: its message (already bounded) and the button texts.
// An alert shows only the confirming button.
struct ScriptDialogTexts {
  std::string message;
  std::string confirm;
  std::string cancel;
};
using ScriptDialogHook =
    std::function<ScriptDialogTexts(ScriptDialogKind, const std::string& page_message)>;

// An HTTP authentication challenge, as the engine reports it.
struct AuthChallenge {
  std::string host;
  std::string realm;
  bool http_basic = false;
  bool for_proxy = false;
  // The server refused the previous answer.
  bool retry = false;
};

// The sign-in dialog: title line, explanation, field labels and buttons.
struct SignInTexts {
  std::string message;
  std::string informative;
  std::string user_label;
  std::string password_label;
  std::string sign_in;
  std::string cancel;
};

struct AuthenticationHooks {
  // The dialog to ask the user with, or none (the hook unset included): the load goes on without
  // a credential and the page shows the server's refusal. What the user types is kept for this
  // session only; a cancelled dialog lets the page show the server's answer too.
  std::function<std::optional<SignInTexts>(const AuthChallenge&)> sign_in;
  // A page of `host` failed with a certificate error: true allows that certificate for that
  // host and loads the page again.
  std::function<bool(const std::string& host)> trust_certificate;
};

// Everything above for one window; an unset member leaves the engine's own behaviour, except
// on_page_close, whose absence means a page cannot close its window, and the sign-in, which the
// engine never asks for itself.
struct WindowChrome {
  std::optional<NavigationButtons> navigation_buttons;
  ScriptDialogHook script_dialogs;
  std::function<void(Window&)> on_page_close;
  AuthenticationHooks authentication;
};

}  // namespace vimo::shell
