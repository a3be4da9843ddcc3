#include "shell/gtk/gtk_dialog.h"

#include <utility>

namespace vimo::shell::gtk {
namespace {

// Shared by the handle and the widget's signals; whichever ends the dialog first answers.
struct DialogState {
  GtkWidget* dialog = nullptr;  // none once ended
  GtkWidget* choices = nullptr;
  DialogDone done;

  void finish(std::optional<std::size_t> answer) {
    if (!done) return;
    DialogDone answer_to = std::move(done);
    done = nullptr;
    if (GtkWidget* widget = std::exchange(dialog, nullptr)) gtk_widget_destroy(widget);
    answer_to(answer);
  }
};

class GtkDialogHandle final : public Dialog {
 public:
  explicit GtkDialogHandle(std::shared_ptr<DialogState> state) : m_state(std::move(state)) {}
  void dismiss() override { m_state->finish(std::nullopt); }

 private:
  std::shared_ptr<DialogState> m_state;
};

void on_response(GtkDialog*, gint response, gpointer data) {
  // A copy: destroying the dialog frees the signal's own.
  const std::shared_ptr<DialogState> held = *static_cast<std::shared_ptr<DialogState>*>(data);
  DialogState& state = *held;
  std::optional<std::size_t> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (!state.choices) {
      answer = 0;
    } else if (const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(state.choices));
               active >= 0) {
      answer = static_cast<std::size_t>(active);
    }
  }
  state.finish(answer);
}

// Destroyed with its window, or by anyone else: the asker still gets its answer.
void on_destroy(GtkWidget*, gpointer data) {
  const std::shared_ptr<DialogState> state = *static_cast<std::shared_ptr<DialogState>*>(data);
  state->dialog = nullptr;
  state->finish(std::nullopt);
}

void free_state(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<DialogState>*>(data);
}

}  // namespace

std::shared_ptr<Dialog> show_window_dialog(GtkWindow* parent, const DialogTexts& texts,
                                           DialogDone done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
      GTK_BUTTONS_NONE, "%s", texts.title.c_str());
  // The window lists and the accessibility tree name the dialog by its title too.
  gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
  if (!texts.text.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.text.c_str());
  }
  // Modal to its own window only, like the page's questions, when that window has a group.
  if (gtk_window_has_group(parent)) {
    gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dialog));
  }
  auto state = std::make_shared<DialogState>();
  state->dialog = dialog;
  state->done = std::move(done);

  GtkWidget* focus = nullptr;
  if (!texts.choices.empty()) {
    state->choices = gtk_combo_box_text_new();
    for (const auto& choice : texts.choices) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(state->choices), choice.c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(state->choices), 0);
    gtk_container_add(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
        state->choices);
    gtk_widget_show(state->choices);
    focus = state->choices;
  }
  GtkWidget* cancel = nullptr;
  if (!texts.cancel.empty()) {
    cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
  }
  GtkWidget* accept =
      gtk_dialog_add_button(GTK_DIALOG(dialog), texts.accept.c_str(), GTK_RESPONSE_ACCEPT);
  // No default response, and the focus away from the accept button while there is another
  // place for it: Enter or Space meant for the page must not answer yes.
  if (!focus) focus = cancel ? cancel : accept;
  gtk_widget_grab_focus(focus);

  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new std::shared_ptr<DialogState>(state), free_state, GConnectFlags(0));
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy),
                        new std::shared_ptr<DialogState>(state), free_state, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return std::make_shared<GtkDialogHandle>(std::move(state));
}

}  // namespace vimo::shell::gtk
