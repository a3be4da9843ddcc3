/*
 * Wires a WebKitGTK web view to the callbacks and options in WindowChrome. The constructor adds
 * the history buttons and connects signals according to what is set there. A page's question or a
 * sign-in builds a dialog, ties an answer object to it through attach_answer and returns to the
 * engine at once; the request is settled later by a button, by the dialog's destruction or, for a
 * sign-in, by the engine's own cancellation. The answered flag in both answer types keeps these
 * endings from settling a request twice. Certificate failures need no dialog: a callback decides
 * by host and the load is retried.
 */
#include "shell/gtk/gtk_chrome.h"

#include <string>

#include "shell/gtk/compat.h"

namespace vimo::shell::gtk {

namespace {

// A dialog whose answer belongs to the engine: given exactly once, on the first response, or as
// "cancelled" when the dialog goes away unanswered (its window closed under it). The state
// travels with the dialog widget and is freed with it.
template <typename Answer>
Answer* attach_answer(GtkWidget* dialog, Answer* answer) {
  // The data is freed when the dialog is finalized, which comes after "destroy" is emitted, so the
  // raw answer pointer held by both handlers below stays valid for as long as they can run.
  g_object_set_data_full(G_OBJECT(dialog), "vimo-answer", answer,
                         [](gpointer data) { delete static_cast<Answer*>(data); });
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* widget, gint response, Answer* self) {
                     // The answer must come before the destruction: it reads the text of entries
                     // that are children of the dialog. Destroying the dialog then emits
                     // "destroy", whose second answer() call returns at the answered check.
                     self->answer(response);
                     gtk_widget_destroy(GTK_WIDGET(widget));
                   }),
                   answer);
  // GTK_RESPONSE_NONE is not GTK_RESPONSE_OK, so a dialog destroyed without a response is settled
  // on the same path as Cancel.
  g_signal_connect(dialog, "destroy",
                   G_CALLBACK(+[](GtkWidget*, Answer* self) { self->answer(GTK_RESPONSE_NONE); }),
                   answer);
  return answer;
}

// Holds its own reference on the script dialog, because the request is settled long after the
// signal handler that received it has returned. Copying is deleted since a second copy would
// release that one reference again.
struct ScriptDialogAnswer {
  WebKitScriptDialog* request;
  // Set for a prompt only, and owned by the dialog's widget tree.
  GtkWidget* entry = nullptr;
  bool answered = false;

  explicit ScriptDialogAnswer(WebKitScriptDialog* dialog)
      : request(webkit_script_dialog_ref(dialog)) {}
  ~ScriptDialogAnswer() { webkit_script_dialog_unref(request); }
  ScriptDialogAnswer(const ScriptDialogAnswer&) = delete;
  ScriptDialogAnswer& operator=(const ScriptDialogAnswer&) = delete;

  void answer(gint response) {
    if (answered) return;
    answered = true;
    // Only the OK button confirms. Cancel, Escape or the close key (GTK_RESPONSE_DELETE_EVENT) and
    // destruction (GTK_RESPONSE_NONE) all count as a refusal.
    const bool confirmed = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(request)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(request, confirmed);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Not setting a text answers null.
        if (confirmed && entry)
          webkit_script_dialog_prompt_set_text(request, gtk_entry_get_text(GTK_ENTRY(entry)));
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    // Closing is what lets the waiting page script continue, so it happens for every kind, alerts
    // included, and only after the result has been stored in the request.
    webkit_script_dialog_close(request);
  }
};

// Keeps the authentication request referenced until the dialog is freed. The widget pointers are
// borrowed from the dialog, so they may be read only while it still exists; answer() touches the
// entries for an OK response alone, which arrives before the dialog is destroyed.
struct SignInAnswer {
  GObjectPtr<WebKitAuthenticationRequest> request;
  GtkWidget* dialog = nullptr;
  GtkWidget* user = nullptr;
  GtkWidget* password = nullptr;
  bool answered = false;
  SignalConnection cancelled;

  void answer(gint response) {
    if (answered) return;
    answered = true;
    // From here on the request is being settled here, so a "cancelled" signal raised by it must no
    // longer reach on_cancelled and destroy the dialog from there.
    cancelled.disconnect();
    if (response == GTK_RESPONSE_OK) {
      WebKitCredential* credential = webkit_credential_new(
          gtk_entry_get_text(GTK_ENTRY(user)), gtk_entry_get_text(GTK_ENTRY(password)),
          WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(request.get(), credential);
      webkit_credential_free(credential);
      gtk_entry_set_text(GTK_ENTRY(password), "");
    } else {
      // No credential: the engine goes on without one and the page shows the server's refusal.
      webkit_authentication_request_authenticate(request.get(), nullptr);
    }
  }

  // The engine gave up on the request (the load was stopped): the dialog has nothing to answer.
  static void on_cancelled(WebKitAuthenticationRequest*, SignInAnswer* self) {
    // Set before the destruction, because "destroy" calls answer(GTK_RESPONSE_NONE), which would
    // otherwise authenticate a request the engine has already dropped. Destroying the dialog can
    // free self, so nothing may use it afterwards.
    self->answered = true;
    gtk_widget_destroy(self->dialog);
  }
};

// Builds a hidden dialog without buttons; callers add their own labels and show it. The message
// goes through "%s" so that a percent sign in it is shown as text and not read as a format.
// Joining the parent's window group is what confines the modal grab to that window.
GtkWidget* make_dialog(GtkWindow* parent, GtkWindowGroup* group, const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
      GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  return dialog;
}

// Returns the window's header bar, installing one if the title bar is missing or is some other
// widget. The title is copied into a string first, since the pointer belongs to the window, and is
// applied again once the new bar is in place.
GtkWidget* header_bar_of(GtkWindow* window) {
  GtkWidget* bar = gtk_window_get_titlebar(window);
  if (bar && GTK_IS_HEADER_BAR(bar)) return bar;
  bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_show(bar);
  const std::string title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  gtk_window_set_titlebar(window, bar);
  compat::set_title_after_titlebar(window, title.c_str());
  return bar;
}

GtkWidget* make_history_button(const char* icon, const std::string& text) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, text.c_str());
  // The button shows only an icon, so assistive technologies need the text as its name.
  atk_object_set_name(gtk_widget_get_accessible(button), text.c_str());
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  // Insensitive until update_navigation_buttons() has looked at the history.
  gtk_widget_set_sensitive(button, FALSE);
  return button;
}

}  // namespace

GtkWindowChrome::GtkWindowChrome(Window& window, GtkWindow* native, WebKitWebView* view,
                                 WindowChrome chrome)
    : m_window(window),
      m_native(native),
      m_view(view),
      m_chrome(std::move(chrome)),
      m_group(GObjectPtr<GtkWindowGroup>::adopt(gtk_window_group_new())) {
  // The window has to be in the same group as its dialogs, or their modal grab would not block it.
  gtk_window_group_add_window(m_group.get(), m_native);
  if (m_chrome.navigation_buttons) add_navigation_buttons();
  if (m_chrome.script_dialogs) {
    m_signals.push_back(connect_signal(m_view, "script-dialog",
                                       G_CALLBACK(&GtkWindowChrome::on_script_dialog), this));
  }
  // Without a handler the engine does nothing for a page's window.close().
  if (m_chrome.on_page_close) {
    m_signals.push_back(
        connect_signal(m_view, "close", G_CALLBACK(&GtkWindowChrome::on_page_close), this));
  }
  // Every web view answers its challenges itself: left unanswered, the engine would ask with a
  // sign-in form of its own for any host, proxy or scheme.
  m_signals.push_back(
      connect_signal(m_view, "authenticate", G_CALLBACK(&GtkWindowChrome::on_authenticate), this));
  if (m_chrome.authentication.trust_certificate) {
    m_signals.push_back(connect_signal(m_view, "load-failed-with-tls-errors",
                                       G_CALLBACK(&GtkWindowChrome::on_tls_error), this));
  }
}

// m_signals is the last member declared, so it is destroyed first, while the callbacks in m_chrome
// that the handlers use still exist.
GtkWindowChrome::~GtkWindowChrome() = default;

// Runs only when navigation_buttons is set, which the click handlers rely on when they dereference
// it later. Both buttons are created before any signal is connected, because
// update_navigation_buttons() uses them without a null check.
void GtkWindowChrome::add_navigation_buttons() {
  const NavigationButtons& buttons = *m_chrome.navigation_buttons;
  GtkWidget* bar = header_bar_of(m_native);
  m_back = make_history_button("go-previous-symbolic", buttons.back_text);
  m_forward = make_history_button("go-next-symbolic", buttons.forward_text);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), GTK_STYLE_CLASS_LINKED);
  gtk_container_add(GTK_CONTAINER(box), m_back);
  gtk_container_add(GTK_CONTAINER(box), m_forward);
  gtk_widget_show_all(box);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(bar), box);
  m_signals.push_back(
      connect_signal(m_back, "clicked", G_CALLBACK(&GtkWindowChrome::on_back_clicked), this));
  m_signals.push_back(
      connect_signal(m_forward, "clicked", G_CALLBACK(&GtkWindowChrome::on_forward_clicked), this));
  // The list tells of every new entry, same-document ones (pushState) included; the load events
  // and the address cover moves within the list, which add no entry.
  m_signals.push_back(
      connect_signal(webkit_web_view_get_back_forward_list(m_view), "changed",
                     G_CALLBACK(+[](WebKitBackForwardList*, gpointer, gpointer,
                                    GtkWindowChrome* self) { self->update_navigation_buttons(); }),
                     this));
  m_signals.push_back(
      connect_signal(m_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, GtkWindowChrome* self) {
                       self->update_navigation_buttons();
                     }),
                     this));
  m_signals.push_back(connect_signal(
      m_view, "notify::uri", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, GtkWindowChrome* self) {
        self->update_navigation_buttons();
      }),
      this));
  // The signals report later changes only, so the state of a view that already has history is read
  // once here.
  update_navigation_buttons();
}

void GtkWindowChrome::update_navigation_buttons() {
  gtk_widget_set_sensitive(m_back, webkit_web_view_can_go_back(m_view));
  gtk_widget_set_sensitive(m_forward, webkit_web_view_can_go_forward(m_view));
}

// A click does not move the view itself; the callback decides what going back means. The buttons
// change only when the view's signals report a move.
void GtkWindowChrome::on_back_clicked(GtkButton*, GtkWindowChrome* self) {
  self->m_chrome.navigation_buttons->on_click(self->m_window, HistoryDirection::Back);
}

void GtkWindowChrome::on_forward_clicked(GtkButton*, GtkWindowChrome* self) {
  self->m_chrome.navigation_buttons->on_click(self->m_window, HistoryDirection::Forward);
}

gboolean GtkWindowChrome::on_script_dialog(WebKitWebView*, WebKitScriptDialog* request,
                                           GtkWindowChrome* self) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  ScriptDialogKind kind = ScriptDialogKind::Alert;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      kind = ScriptDialogKind::Alert;
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      kind = ScriptDialogKind::Confirm;
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      kind = ScriptDialogKind::Prompt;
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      kind = ScriptDialogKind::BeforeUnload;
      break;
  }
  const gchar* message = webkit_script_dialog_get_message(request);
  // The callback supplies the wording, button labels included, from the kind and the page's
  // message; a missing message is passed as an empty string.
  const ScriptDialogTexts texts = self->m_chrome.script_dialogs(kind, message ? message : "");

  GtkWidget* dialog = make_dialog(self->m_native, self->m_group.get(), texts.message);
  auto* answer = attach_answer(dialog, new ScriptDialogAnswer(request));
  // An alert has nothing to refuse, so it gets a single button.
  if (kind != ScriptDialogKind::Alert) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
  }
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.confirm.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (kind == ScriptDialogKind::Prompt) {
    answer->entry = gtk_entry_new();
    const gchar* text = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(answer->entry), text ? text : "");
    // Enter in the entry triggers the default response, OK, and so sends the text as it stands.
    gtk_entry_set_activates_default(GTK_ENTRY(answer->entry), TRUE);
    gtk_container_add(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
        answer->entry);
    gtk_widget_show(answer->entry);
    gtk_widget_grab_focus(answer->entry);
  } else {
    // Enter answers OK; Escape (the dialog's close key) answers as Cancel would.
    gtk_widget_grab_focus(ok);
  }
  gtk_widget_show(dialog);
  // The page waits for the answer, which the dialog gives when the user responds.
  return TRUE;
}

void GtkWindowChrome::on_page_close(WebKitWebView*, GtkWindowChrome* self) {
  self->m_chrome.on_page_close(self->m_window);
}

// Returns TRUE on both paths, which tells the engine that the challenge is taken care of. Without
// texts from the sign_in callback, or without a callback at all, it is settled at once; otherwise
// a dialog settles it later.
gboolean GtkWindowChrome::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                          GtkWindowChrome* self) {
  AuthChallenge challenge;
  const gchar* host = webkit_authentication_request_get_host(request);
  const gchar* realm = webkit_authentication_request_get_realm(request);
  challenge.host = host ? host : "";
  challenge.realm = realm ? realm : "";
  challenge.http_basic =
      webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC;
  challenge.for_proxy = webkit_authentication_request_is_for_proxy(request);
  challenge.retry = webkit_authentication_request_is_retry(request);
  const auto& sign_in = self->m_chrome.authentication.sign_in;
  const auto texts = sign_in ? sign_in(challenge) : std::nullopt;
  if (!texts) {
    // Not ours to ask: the load goes on without a credential and the page shows the server's
    // refusal, as it would in a browser the user never signed in with.
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
  }

  GtkWidget* dialog = make_dialog(self->m_native, self->m_group.get(), texts->message);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           texts->informative.c_str());
  // The window manager's title bar names what the dialog is about.
  gtk_window_set_title(GTK_WINDOW(dialog), texts->message.c_str());
  auto* answer = new SignInAnswer;
  // The engine's request is only lent to this handler, so a reference is taken for the time the
  // dialog is open.
  answer->request = GObjectPtr<WebKitAuthenticationRequest>::ref(request);
  answer->dialog = dialog;
  attach_answer(dialog, answer);
  answer->cancelled =
      connect_signal(request, "cancelled", G_CALLBACK(&SignInAnswer::on_cancelled), answer);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  GtkWidget* user_label = gtk_label_new(texts->user_label.c_str());
  GtkWidget* password_label = gtk_label_new(texts->password_label.c_str());
  gtk_widget_set_halign(user_label, GTK_ALIGN_END);
  gtk_widget_set_halign(password_label, GTK_ALIGN_END);
  answer->user = gtk_entry_new();
  answer->password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(answer->password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(answer->password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(answer->user), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(answer->password), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(user_label), answer->user);
  gtk_label_set_mnemonic_widget(GTK_LABEL(password_label), answer->password);
  // Labels go in column 0 and entries in column 1, with the user in row 0 and the password in row
  // 1.
  gtk_grid_attach(GTK_GRID(grid), user_label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), answer->user, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), answer->password, 1, 1, 1, 1);
  gtk_widget_show_all(grid);
  gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                    grid);

  gtk_dialog_add_button(GTK_DIALOG(dialog), texts->cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts->sign_in.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(answer->user);
  gtk_widget_show(dialog);
  return TRUE;
}

// Returning FALSE leaves the failure to the engine's default handling; TRUE means a retry has been
// started. For example, certificate A failing for a trusted host is recorded and retried, a second
// failure with A returns FALSE, and a different certificate B for that host gets one retry of its
// own.
gboolean GtkWindowChrome::on_tls_error(WebKitWebView* view, const gchar* failing_uri,
                                       GTlsCertificate* certificate, GTlsCertificateFlags,
                                       GtkWindowChrome* self) {
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return FALSE;
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  // A URI without a host is turned down before the callback is asked.
  if (host.empty() || !self->m_chrome.authentication.trust_certificate(host)) return FALSE;
  for (const auto& [allowed_host, allowed] : self->m_allowed) {
    if (allowed_host == host && g_tls_certificate_is_same(allowed.get(), certificate)) {
      return FALSE;
    }
  }
  self->m_allowed.emplace_back(host, GObjectPtr<GTlsCertificate>::ref(certificate));
  // The exception must be in place before the reload, or the retry would fail in the same way. It
  // belongs to the web context, so other views sharing that context get it too.
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                    host.c_str());
  // Through the window's web view, which marks the retry as the app's own request.
  return self->m_window.webview().load_url(failing_uri) ? TRUE : FALSE;
}

}  // namespace vimo::shell::gtk
