// Command round trips per second from a page: a trivial command through the whole bridge
// (__VIMO_NATIVE__, the bridge object, the web-process module's native function, the message to
// the web view, its reading, the access check, routing, the reply) against a bare script-message
// round trip with reply in the same engine and run, sequentially and with 16 calls in flight.
// Prints one JSON line and exits.
//
//   xvfb-run -a build/release/bench/bridge/vimo-bench-bridge [calls]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge_host.h"

namespace {

constexpr const char* kOrigin = "https://bench.vimo.test/";

// Runs in the page: alternates the two transports three times and reports the medians.
constexpr const char* kPage = R"(<!doctype html><script>
const CALLS = %d;
const bare = () => window.webkit.messageHandlers.bare.postMessage("x");
const bridge = () => __VIMO_NATIVE__.core.invoke("bench_noop");
async function sequential(call) {
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) await call();
  return CALLS / ((performance.now() - start) / 1000);
}
async function inFlight(call) {
  let started = 0;
  const start = performance.now();
  async function lane() { while (started < CALLS) { started++; await call(); } }
  await Promise.all(Array.from({length: 16}, lane));
  return CALLS / ((performance.now() - start) / 1000);
}
function crossWorld() {
  return new Promise((resolve) => {
    document.addEventListener("vimo-bench-pong", () => resolve(), {once: true});
    document.dispatchEvent(new CustomEvent("vimo-bench-ping", {detail: JSON.stringify({id: 1, cmd: "x", args: "{}"})}));
  });
}
function privateWorld(kind) {
  return new Promise((resolve) => {
    document.addEventListener("vimo-bench-native-done", (e) => resolve(Number(e.detail)), {once: true});
    document.dispatchEvent(new CustomEvent("vimo-bench-native", {detail: JSON.stringify({kind, calls: CALLS})}));
  });
}
const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
window.addEventListener("load", async () => {
  for (let i = 0; i < 500; i++) { await bare(); await bridge(); }
  // Every measurement in every round: on a machine whose load changes, only figures taken in
  // the same minute compare.
  const measures = {
    bare_sequential: () => sequential(bare),
    bridge_sequential: () => sequential(bridge),
    bare_in_flight: () => inFlight(bare),
    bridge_in_flight: () => inFlight(bridge),
    cross_world_sequential: () => sequential(crossWorld),
    bare_private_sequential: () => privateWorld("bare"),
    text_private_sequential: () => privateWorld("text"),
  };
  const runs = {};
  for (let round = 0; round < 3; round++) {
    for (const [name, measure] of Object.entries(measures)) (runs[name] ??= []).push(await measure());
  }
  const result = {calls: CALLS};
  for (const [name, values] of Object.entries(runs)) result[name] = Math.round(median(values));
  result.ratio_sequential = +(result.bridge_sequential / result.bare_sequential).toFixed(3);
  result.ratio_in_flight = +(result.bridge_in_flight / result.bare_in_flight).toFixed(3);
  await __VIMO_NATIVE__.core.invoke("bench_report", result);
});
</script>)";

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The bridge's reply to a trivial command, without the bridge: what the engine costs for a
// message and a string answer of the bridge's sizes.
gboolean on_text(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
  int status = 1;
  using vimo::bridge::Call;
  using vimo::bridge::Command;
  using vimo::bridge::RunsOn;
  auto host = vimo::testing::BridgeHost::create(
      kOrigin,
      {Command{"bench_noop", RunsOn::Caller, [](Call& call) { call.responder.resolve("null"); }},
       Command{"bench_report", RunsOn::Caller, [&status](Call& call) {
                 std::printf("%s\n", call.args.c_str());
                 std::fflush(stdout);
                 call.responder.resolve("null");
                 status = 0;
                 gtk_main_quit();
               }}});
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  WebKitUserContentManager* scripts = (*host)->scripts();
  WebKitUserScript* echo = webkit_user_script_new_for_world(
      "document.addEventListener('vimo-bench-ping', (e) => { JSON.stringify({href: location.href, "
      "request: e.detail}); "
      "document.dispatchEvent(new CustomEvent('vimo-bench-pong', {detail: e.detail})); });"
      "document.addEventListener('vimo-bench-native', async (e) => {"
      " const {kind, calls: n} = JSON.parse(e.detail);"
      " const handlers = window.webkit.messageHandlers;"
      " const h = kind === 'bare' ? handlers.barePrivate : handlers.textPrivate;"
      " const m = JSON.stringify({href: location.href, cmd: 'bench_noop', args: '{}'});"
      " const t = kind === 'bare' ? 'x' : '0'.repeat(32) + '\\n' + m;"
      " const t0 = performance.now(); for (let i = 0; i < n; i++) await h.postMessage(t);"
      " document.dispatchEvent(new CustomEvent('vimo-bench-native-done', {detail: String(n / "
      "((performance.now() - t0) / 1000))})); });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      "vimo-bridge", nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, echo);
  webkit_user_script_unref(echo);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "bare", nullptr);
  g_signal_connect(scripts, "script-message-with-reply-received::bare", G_CALLBACK(on_bare),
                   nullptr);
  // The same two in the bridge's private world: which part of the bridge's cost is the world's.
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "barePrivate",
                                                                         "vimo-bridge");
  g_signal_connect(scripts, "script-message-with-reply-received::barePrivate", G_CALLBACK(on_bare),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "textPrivate",
                                                                         "vimo-bridge");
  g_signal_connect(scripts, "script-message-with-reply-received::textPrivate", G_CALLBACK(on_text),
                   nullptr);

  gtk_widget_show_all((*host)->window());
  const int size = std::snprintf(nullptr, 0, kPage, calls);
  std::string page(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(page.data(), page.size(), kPage, calls);
  webkit_web_view_load_html((*host)->view(), page.c_str(), kOrigin);
  gtk_main();
  return status;
}
