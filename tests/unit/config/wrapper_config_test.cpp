/*
 * Checks the reader of the wrapper document and the page object written from a window. Small
 * builders make a minimal valid document, and each test changes one part of it, turns it into text
 * and passes it to read_vimo_config, or to load_vimo_config where the build's own values or the
 * start-up message matter. Accepted and refused forms are listed in tables, with the exact error
 * text for the refused ones. The last two tests go the other way, from WindowConfig through
 * window_config_value to JSON, and finally back through the reader.
 */
#include "app/config/wrapper_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/embedded.h"
#include "base/json/value.h"

namespace vimo::config {
namespace {

using json::Value;

// The 16 required keys of a window entry, in declaration order.
Value minimal_window() {
  Value w = Value::object();
  // Width and height are written as integers although the record holds floating-point values, so
  // documents built on this also show that the reader accepts an integer there.
  w.set("url", "https://todoist.com/app")
      .set("hide_title_bar", false)
      .set("fullscreen", false)
      .set("maximize", false)
      .set("width", 1200)
      .set("height", 800)
      .set("resizable", true)
      .set("url_type", "web")
      .set("always_on_top", false)
      .set("dark_mode", false)
      .set("disabled_web_shortcuts", false)
      .set("activation_shortcut", "")
      .set("hide_on_close", true)
      .set("incognito", false)
      .set("enable_wasm", false)
      .set("start_to_tray", false);
  return w;
}

Value platforms(Value value) {
  // One value serves all three platforms. Each key is required: a user_agent without windows is
  // refused as a missing field.
  Value p = Value::object();
  p.set("macos", value).set("linux", value).set("windows", value);
  return p;
}

// The 5 required top-level keys around the given window entry.
Value minimal_document(Value window) {
  Value d = Value::object();
  // The other six of the document's 11 fields are left out, so tests built on this also depend on
  // their defaults.
  d.set("windows", Value::array().push_back(std::move(window)))
      .set("user_agent", platforms("UA"))
      .set("system_tray", platforms(false))
      .set("system_tray_path", "png/icon_512.png")
      .set("proxy_url", "");
  return d;
}

// A copy of `object` without `key`.
Value without(const Value& object, std::string_view key) {
  // Builds a new object instead of removing the key, so the source can serve further cases and the
  // remaining keys keep their order. A key that is not present gives a plain copy.
  Value out = Value::object();
  for (const json::Member& member : object.members()) {
    if (member.key != key) out.set(member.key, member.value);
  }
  return out;
}

std::string text(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

// A window entry in the array form: the first `count` fields, in declaration order.
std::string window_array(std::size_t count) {
  // Only the position gives an entry its meaning: entry 7 is the width, entry 19, the null, is the
  // title, entry 22 is start_to_tray and entry 29 is the zoom. A new field in the record needs an
  // entry at the matching place here.
  const std::vector<std::string> fields = {"\"https://todoist.com/app\"",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "1200",
                                           "800",
                                           "true",
                                           "\"web\"",
                                           "false",
                                           "false",
                                           "false",
                                           "\"\"",
                                           "true",
                                           "false",
                                           "true",
                                           "false",
                                           "null",
                                           "false",
                                           "false",
                                           "false",
                                           "false",
                                           "\"\"",
                                           "false",
                                           "false",
                                           "false",
                                           "true",
                                           "100",
                                           "380",
                                           "600",
                                           "false",
                                           "false" /* one more than the record has */};
  // The count must not exceed the 33 listed entries, since the index is not checked. A comma goes
  // before each entry but the first, so a count of 0 gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i)
    out += (i ? "," : "") + fields[i];
  return out + "]";
}

TEST(WrapperConfig, EmbeddedDocumentReadsWithItsValues) {
  // read_vimo_config takes the text alone and returns an error with separate message and position,
  // hence json::to_string. load_vimo_config takes the whole EmbeddedDocuments and returns a
  // finished string.
  auto config = read_vimo_config(embedded_documents().wrapper_config);
  ASSERT_TRUE(config) << json::to_string(config.error());
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& w = config->windows[0];
  EXPECT_EQ(w.url, "https://todoist.com/app");
  EXPECT_EQ(w.url_type, "web");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  // Both minimum sizes differ from 0, the default for an absent key, so these two checks prove
  // that the document's values are read. Zoom and restore_last_url equal their defaults and cannot
  // show that.
  EXPECT_EQ(w.min_width, 380.0);
  EXPECT_EQ(w.min_height, 600.0);
  EXPECT_EQ(w.zoom, 100u);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.hide_on_close);
  EXPECT_TRUE(w.restore_last_url);
  EXPECT_TRUE(w.site_styles);
  EXPECT_FALSE(w.title);
  EXPECT_EQ(config->user_agent.macos,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
            "Gecko) Version/26.0 Safari/605.1.15");
  EXPECT_EQ(config->user_agent.linux,
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15");
  EXPECT_EQ(config->user_agent.windows,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/147.0.0.0 Safari/537.36");
  EXPECT_FALSE(config->system_tray.macos);
  EXPECT_TRUE(config->system_tray.linux);
  EXPECT_TRUE(config->system_tray.windows);
  EXPECT_EQ(config->system_tray_path, "png/icon_512.png");
  EXPECT_FALSE(config->launch_at_login);
  EXPECT_TRUE(config->content_blocking.empty());
}

TEST(WrapperConfig, MissingOptionalKeysTakeTheirDefaults) {
  auto config = read_vimo_config(text(minimal_document(minimal_window())));
  ASSERT_TRUE(config) << json::to_string(config.error());
  const WindowConfig& w = config->windows[0];
  EXPECT_EQ(config->download_dir, "");
  // One true flag makes the whole expression true, so a single check covers the group, though a
  // failure does not name the flag.
  EXPECT_FALSE(config->basic_auth || config->multi_instance || config->multi_window ||
               config->launch_at_login);
  EXPECT_TRUE(config->content_blocking.empty());
  // These two default to true, unlike the flags grouped below, so a bool that simply starts as
  // false would be wrong for them.
  EXPECT_TRUE(w.restore_last_url);
  EXPECT_TRUE(w.site_styles);
  EXPECT_EQ(w.zoom, 100u);
  EXPECT_EQ(w.min_width, 0.0);
  EXPECT_EQ(w.min_height, 0.0);
  EXPECT_EQ(w.internal_url_regex, "");
  EXPECT_FALSE(w.title);
  EXPECT_FALSE(w.transparent_title_bar || w.hide_window_decorations || w.password_autosave ||
               w.new_window || w.force_internal_navigation || w.enable_find ||
               w.navigation_buttons || w.hide_dock_icon || w.ignore_certificate_errors);
  // Reading the text alone leaves these unset; they are filled in by load_vimo_config.
  EXPECT_FALSE(config->injected_script || config->extensions_dir || config->runtime_identity);
}

TEST(WrapperConfig, AcceptsTheLenientForms) {
  struct Case {
    const char* name;
    std::string document;
  };
  const Value window = minimal_window();
  // Begins with a comma because it is appended right after the windows array. The platform records
  // are given as arrays here, which the reader accepts as well as objects.
  const std::string rest =
      R"(,"user_agent":["a","b","c"],"system_tray":[false,true,true],"system_tray_path":"p",)"
      R"("proxy_url":"")";
  // In the case with undeclared keys, substr(1) drops the opening brace of a valid document so
  // that two inject members can be spliced in front. The window with 22 entries leaves its last 10
  // fields to their defaults, and the document given as an array leaves 6 of 11.
  const Case cases[] = {
      {"title null", text(minimal_document(Value(window).set("title", nullptr)))},
      {"undeclared keys, repeated, any type",
       R"({"inject":[],"inject":{"a":null},)" + text(minimal_document(window)).substr(1)},
      {"keys are case-sensitive: URL is just skipped",
       text(minimal_document(Value(window).set("URL", 5)))},
      {"window as an array reaching start_to_tray",
       R"({"windows":[)" + window_array(22) + "]" + rest + "}"},
      {"window as a full array", R"({"windows":[)" + window_array(32) + "]" + rest + "}"},
      {"document as an array of the 5 required fields",
       R"([[)" + text(window) + R"(],["a","b","c"],[false,true,true],"p",""])"},
  };
  for (const Case& c : cases) {
    auto config = read_vimo_config(c.document);
    ASSERT_TRUE(config) << c.name << ": " << json::to_string(config.error());
    // Each case must lead to the same values, whether a field was given or defaulted, so one set
    // of checks serves the whole table. With an empty list, at(0) throws instead of reading past
    // the end.
    EXPECT_EQ(config->windows.at(0).url, "https://todoist.com/app") << c.name;
    EXPECT_FALSE(config->windows.at(0).title) << c.name;
    EXPECT_EQ(config->windows.at(0).zoom, 100u) << c.name;
    EXPECT_TRUE(config->windows.at(0).restore_last_url) << c.name;
  }
}

// In the array form a field can be left out only from the end. 18 entries stop just before the
// title, which needs a place here although its key may be absent from an object, and 21 stop just
// before start_to_tray. With 33 entries all 32 fields are filled and the surplus one is reported
// as trailing characters.
TEST(WrapperConfig, RefusesWithTheReaderMessages) {
  struct Case {
    std::string document;
    std::string message;
  };
  // Both stay const: a case copies one and changes the copy. The cases rely on set replacing an
  // existing key, because a second windows key would be reported as a duplicate field instead.
  const Value window = minimal_window();
  const Value document = minimal_document(window);
  auto with_window = [&](Value w) { return text(minimal_document(std::move(w))); };
  const std::string rest =
      R"(,"user_agent":["a","b","c"],"system_tray":[false,true,true],"system_tray_path":"p",)"
      R"("proxy_url":"")";
  // When several fields are missing, the first in declaration order is named: fullscreen, not
  // width. Zoom must be an integer from 0 to 4294967295, so 100.0, -1 and 4294967296 all fail. A
  // null restore_last_url is an error although the key may be absent; the default applies only to
  // an absent key. A declared key must not repeat, while an undeclared one may.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct VimoConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct VimoConfig"},
      {text(Value(document).set("windows", Value::array().push_back(5))),
       "invalid type: integer `5`, expected struct WindowConfig"},
      {text(Value(document).set("windows", Value::object())),
       "invalid type: map, expected a sequence"},
      {text(Value(document).set("user_agent", true)),
       "invalid type: boolean `true`, expected struct PlatformSpecific"},
      {text(Value(document).set("user_agent", without(platforms("UA"), "windows"))),
       "missing field `windows`"},
      {text(without(document, "proxy_url")), "missing field `proxy_url`"},
      {with_window(without(window, "url")), "missing field `url`"},
      {with_window(without(without(window, "width"), "fullscreen")), "missing field `fullscreen`"},
      {with_window(Value(window).set("zoom", 100.0)),
       "invalid type: floating point `100.0`, expected u32"},
      {with_window(Value(window).set("zoom", -1)), "invalid value: integer `-1`, expected u32"},
      {with_window(Value(window).set("zoom", 4294967296LL)),
       "invalid value: integer `4294967296`, expected u32"},
      {with_window(Value(window).set("width", "1200")),
       "invalid type: string \"1200\", expected f64"},
      {with_window(Value(window).set("restore_last_url", nullptr)),
       "invalid type: null, expected a boolean"},
      {with_window(Value(window).set("hide_title_bar", 0)),
       "invalid type: integer `0`, expected a boolean"},
      {with_window(Value(window).set("title", 5)), "invalid type: integer `5`, expected a string"},
      {text(Value(document).set("download_dir", nullptr)), "invalid type: null, expected a string"},
      {text(Value(document).set("content_blocking", Value::array().push_back(1))),
       "invalid type: integer `1`, expected a string"},
      {R"({"windows":[{"url":"a","url":"a"}]})", "duplicate field `url`"},
      {R"({"windows":[)" + window_array(21) + "]" + rest + "}",
       "invalid length 21, expected struct WindowConfig with 32 elements"},
      {R"({"windows":[)" + window_array(18) + "]" + rest + "}",
       "invalid length 18, expected struct WindowConfig with 32 elements"},
      {R"([[],["a","b","c"],[false,true,true],"p"])",
       "invalid length 4, expected struct VimoConfig with 11 elements"},
      {R"({"windows":[)" + window_array(33) + "]" + rest + "}", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto config = read_vimo_config(c.document);
    ASSERT_FALSE(config) << c.document;
    EXPECT_EQ(config.error().message, c.message) << c.document;
    // Lines count from 1, so 0 would mean that the error carries no position. The message compared
    // above does not include it.
    EXPECT_GT(config.error().line, 0u) << c.document;
  }
}

TEST(WrapperConfig, StartUpMessageCarriesLineAndColumn) {
  EmbeddedDocuments documents;
  const std::string broken = "{\n  \"windows\": [\n    {}\n  ]\n}";
  documents.wrapper_config = broken;
  auto config = load_vimo_config(documents);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "Failed to parse vimo config: missing field `url` at line 3 column 6");
}

TEST(WrapperConfig, LoadingTakesTheKeylessFieldsFromTheBuildOnly) {
  EmbeddedDocuments documents;
  const std::string document = text(minimal_document(minimal_window()));
  documents.wrapper_config = document;
  // These values stand beside the document text, not in it, so only load_vimo_config, which
  // receives the whole EmbeddedDocuments, can pass them on.
  documents.injected_script = "console.log(1)";
  documents.extensions_dir = "/opt/extensions";
  documents.runtime_identity = true;
  auto config = load_vimo_config(documents);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->injected_script, "console.log(1)");
  EXPECT_EQ(config->extensions_dir, "/opt/extensions");
  EXPECT_TRUE(config->runtime_identity);

  // Keys of those names in the document are undeclared and change nothing.
  const std::string sneaky = text(Value(minimal_document(minimal_window()))
                                      .set("injected_script", "alert(1)")
                                      .set("extensions_dir", "/tmp")
                                      .set("runtime_identity", true));
  // Uses read_vimo_config and not load_vimo_config, so a value found in these fields could only
  // have come from the document text.
  auto read = read_vimo_config(sneaky);
  ASSERT_TRUE(read) << json::to_string(read.error());
  EXPECT_FALSE(read->injected_script || read->extensions_dir || read->runtime_identity);
}

TEST(WrapperConfig, PageObjectHasAllKeysSortedWithFloatsAndNullTitle) {
  auto config = read_vimo_config(embedded_documents().wrapper_config);
  ASSERT_TRUE(config);
  // Sorted order makes the text independent of the order in which window_config_value sets its
  // keys, so it can be compared as a whole. The sizes keep a fraction, as in 800.0, while zoom
  // prints as the integer 100, and an unset title appears as null instead of being left out.
  const std::string page =
      json::write_compact(window_config_value(config->windows[0]), json::KeyOrder::Sorted);
  EXPECT_EQ(page,
            R"({"activation_shortcut":"","always_on_top":false,"dark_mode":false,)"
            R"("disabled_web_shortcuts":false,"enable_find":false,"enable_wasm":false,)"
            R"("force_internal_navigation":false,"fullscreen":false,"height":800.0,)"
            R"("hide_dock_icon":false,"hide_on_close":true,"hide_title_bar":false,)"
            R"("hide_window_decorations":false,"ignore_certificate_errors":false,)"
            R"("incognito":false,"internal_url_regex":"","maximize":false,"min_height":600.0,)"
            R"("min_width":380.0,"navigation_buttons":false,"new_window":false,)"
            R"("password_autosave":false,"resizable":true,"restore_last_url":true,)"
            R"("site_styles":true,"start_to_tray":false,"title":null,)"
            R"("transparent_title_bar":false,"url":"https://todoist.com/app","url_type":"web",)"
            R"("width":1200.0,"zoom":100})");

  // A changed copy covers what the embedded window does not have: a title, with quotes that must
  // be escaped, and a width with a real fraction.
  WindowConfig titled = config->windows[0];
  titled.title = "Tasks \"today\"";
  titled.width = 1200.5;
  const Value value = window_config_value(titled);
  // The same 32 appears in the length errors for window arrays. Adding a field to the record means
  // changing both, along with window_array and the sorted text above.
  EXPECT_EQ(value.members().size(), 32u);
  EXPECT_EQ(json::write_compact(*value.find("title"), json::KeyOrder::Sorted),
            R"("Tasks \"today\"")");
  EXPECT_EQ(json::write_compact(*value.find("width"), json::KeyOrder::Sorted), "1200.5");
}

TEST(WrapperConfig, PageObjectReadsBackAsTheSameWindow) {
  // The page object is the record's own form: reading it back must give the same window, so no
  // field can be dropped or written under a wrong key unnoticed.
  WindowConfig window;
  // A field that was dropped would come back with its default, so the values set here differ from
  // what the reader supplies for an absent key; site_styles and restore_last_url are false because
  // they default to true.
  window.url = "https://todoist.com/app";
  window.url_type = "local";
  // 640.25 is exact in binary, so rounding cannot disturb the comparison.
  window.width = 640.25;
  // The largest zoom the reader accepts; one more is refused as out of range for u32.
  window.zoom = 4294967295u;
  window.title = "Title";
  window.site_styles = false;
  window.restore_last_url = false;
  window.ignore_certificate_errors = true;
  // The backslashes must be escaped in the JSON text and restored on reading.
  window.internal_url_regex = "^https://.*\\.todoist\\.com/";
  Value document = minimal_document(window_config_value(window));
  auto config = read_vimo_config(text(document));
  ASSERT_TRUE(config) << json::to_string(config.error());
  // Compares whole records, so a new field is covered only if it takes part in WindowConfig's
  // equality and is given a value above that differs from its default.
  EXPECT_EQ(config->windows[0], window);
}

}  // namespace
}  // namespace vimo::config
