#include "shell/gtk/gtk_hidden_page.h"

#include <memory>
#include <utility>

#include "page_scripts/shell_names.h"

namespace vimo::shell::gtk {

namespace {

struct TextDone {
  std::size_t limit;
  std::function<void(ScriptText)> done;
};

// Whether the string `value` may fit in `limit` bytes, asked before any copy of it is made: its
// UTF-8 form has at least as many bytes as the string has UTF-16 units.
bool within(JSCValue* value, std::size_t limit) {
  JSCContext* context = jsc_value_get_context(value);
  auto length = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, "(s) => s.length", -1));
  if (!length || !jsc_value_is_function(length.get())) return false;
  auto units = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(length.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  return units && jsc_value_is_number(units.get()) &&
         jsc_value_to_double(units.get()) <= static_cast<double>(limit);
}

void on_text_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TextDone> pending(static_cast<TextDone*>(data));
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  ScriptText out;
  if (value && jsc_value_is_string(value.get())) {
    out.too_large = !within(value.get(), pending->limit);
    if (!out.too_large) {
      GCharPtr chars(jsc_value_to_string(value.get()));
      if (chars.get()) out.text = chars.get();
      out.too_large = out.text.size() > pending->limit;
    }
    if (out.too_large) out.text.clear();
  }
  pending->done(std::move(out));
}

}  // namespace

GtkHiddenPage::GtkHiddenPage(WebKitWebContext* context, HiddenPageOptions options)
    : m_options(std::move(options)),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  make_view(context, nullptr);
}

GtkHiddenPage::~GtkHiddenPage() {
  g_cancellable_cancel(m_cancellable.get());
}

Status GtkHiddenPage::load_url(const std::string& url) {
  load(url);
  return {};
}

void GtkHiddenPage::evaluate_text(std::string_view script, std::size_t limit,
                                  std::function<void(ScriptText)> done) {
  webkit_web_view_evaluate_javascript(view(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, m_cancellable.get(), on_text_finished,
                                      new TextDone{limit, std::move(done)});
}

// Only the content-script module sends messages (pages cannot), and it names the extension by
// the address of the page the request came from.
bool GtkHiddenPage::take_message(WebKitUserMessage* message) {
  if (std::string_view(webkit_user_message_get_name(message)) != page_js::kExtensionMessage) {
    return false;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto held = GObjectPtr<WebKitUserMessage>::ref(message);
  auto reply = [held](const std::string& text) {
    webkit_user_message_send_reply(held.get(),
                                   webkit_user_message_new(page_js::kExtensionMessage.data(),
                                                           g_variant_new_string(text.c_str())));
  };
  // (id, text, frame, frame address, page flag): only the extension's id and the text matter
  // here.
  if (!m_options.on_extension_request || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sstsb)"))) {
    reply(R"({"error":"invalid request"})");
    return true;
  }
  const gchar* id = nullptr;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s&stsb)", &id, &text, nullptr, nullptr, nullptr);
  m_options.on_extension_request(id, text, std::move(reply));
  return true;
}

}  // namespace vimo::shell::gtk
