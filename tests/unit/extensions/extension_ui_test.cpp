/*
 * Checks the menus, shortcuts, action button and notifications that extensions get from the
 * application. The first tests call ContextMenus, KeyCommands and ActionState directly with an
 * extension id, a method name and JSON arguments, and compare the JSON replies. The UiFixture
 * tests then send whole requests through Api to ExtensionUi and look at what comes out the other
 * side: events, key lists, opened pages and notifications shown by a fake notifier. State builds
 * up within a test, so its steps depend on their order.
 */
#include "app/extensions/extension_ui.h"
#include "fake_desktop.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/extensions/api.h"
#include "app/extensions/api_args.h"
#include "base/json/record.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;
using json::Value;
using ::testing::HasSubstr;
using Kind = shell::ContextMenuEntry::Kind;
using Media = shell::ContextMenuTarget::Media;

// Text that does not parse fails the test here and is printed, and the caller goes on with a
// default Value.
Value parse(std::string_view text) {
  auto value = json::read(text, json::any());
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

// Sorted keys make the text independent of the order in which members were set, which is why the
// expected strings list their keys alphabetically.
std::string compact(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Sorted);
}

// A reply's error, or "" for a value.
std::string error_of(const std::string& reply) {
  // Kept in a local because find returns a pointer, which must not outlive the parsed reply.
  const Value answer = parse(reply);
  const Value* error = answer.find("error");
  return error ? error->as_string() : "";
}

// An error reply has no "value" and gives a default Value, so a comparison with the expected text
// fails without a null pointer being read.
Value value_of(const std::string& reply) {
  const Value answer = parse(reply);
  const Value* value = answer.find("value");
  return value ? *value : Value();
}

// A plain click in the top frame: both addresses are equal and the frame id keeps its default,
// which the click details report as 0. Tests copy this target and change what they are about.
shell::ContextMenuTarget page_target() {
  shell::ContextMenuTarget target;
  target.page_url = "https://app.example/inbox";
  target.frame_url = target.page_url;
  return target;
}

// Reads one level of the menu; submenus are compared by calling it again on an entry's children. A
// separator contributes "".
std::vector<std::string> titles(const std::vector<shell::ContextMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries)
    out.push_back(entry.title);
  return out;
}

// Arguments travel as a JSON array, so the single properties object is wrapped in brackets. The
// reply is dereferenced at once, which needs a method name that handle knows.
std::string create(ContextMenus& menus, std::string_view extension, std::string_view props) {
  return *menus.handle(extension, "menus.create", parse("[" + std::string(props) + "]"));
}

TEST(ContextMenus, RefusesBadItemsAndKeepsTheGoodOnes) {
  const struct {
    const char* props;
    const char* error;  // "" for accepted
  } cases[] = {
      {R"({"id":"a","title":"A"})", ""},
      {R"({"id":7,"title":"Seven"})", ""},
      {R"({"id":"a","title":"Again"})", "Cannot create item with duplicate id \"a\""},
      {R"({"title":"No id"})", "A menu item needs an id"},
      {R"({"id":"t"})", "A menu item needs a title"},
      {R"({"id":"s","type":"separator"})", ""},
      {R"({"id":"x","title":"X","type":"button"})",
       "\"type\" must be normal, checkbox, radio or separator"},
      {R"({"id":"x","title":"X","contexts":["page","toolbar"]})", "Unknown context \"toolbar\""},
      {R"({"id":"x","title":"X","contexts":[]})", "\"contexts\" must be a list of contexts"},
      {R"({"id":"x","title":"X","parentId":"nobody"})", "Cannot find menu item with id \"nobody\""},
      {R"({"id":"x","title":"X","documentUrlPatterns":["https://*.example/*","nope"]})",
       "Invalid url pattern 'nope'"},
      {R"({"id":"x","title":"X","checked":"yes"})", "\"checked\" must be true or false"},
      {R"({"id":"child","title":"C","parentId":"a"})", ""},
  };
  // One instance serves the whole table, so rows lean on earlier ones: the third is a duplicate
  // because the first was accepted, and the last finds "a" as its parent. That child is what makes
  // the ancestor check below fail.
  ContextMenus menus;
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(create(menus, "ext", c.props)), c.error) << c.props;
  }
  // What was refused left nothing behind: "x" is still free.
  EXPECT_EQ(error_of(create(menus, "ext", R"({"id":"x","title":"X"})")), "");
  // An update that fails changes nothing; an item cannot go below its own child.
  EXPECT_EQ(error_of(*menus.handle("ext", "menus.update", parse(R"(["a",{"parentId":"child"}])"))),
            "An item cannot be its own ancestor");
  // The title alone would be acceptable, but the bad type refuses the update as a whole.
  EXPECT_EQ(error_of(*menus.handle("ext", "menus.update",
                                   parse(R"(["a",{"title":"Changed","type":"bad"}])"))),
            "\"type\" must be normal, checkbox, radio or separator");
  EXPECT_EQ(error_of(*menus.handle("ext", "menus.remove", parse(R"(["zz"])"))),
            "Cannot find menu item with id \"zz\"");
  // A method that is not known gives no reply at all, which is different from a reply holding an
  // error.
  EXPECT_FALSE(menus.handle("ext", "menus.getAll", parse("[]")));
  // Another extension's ids are its own.
  EXPECT_EQ(error_of(create(menus, "other", R"({"id":"a","title":"Other A"})")), "");
}

TEST(ContextMenus, ShowsItemsWhereTheirContextsAndPatternsFit) {
  // The targets below are copies of this one, each changed in one respect, so a row that tells two
  // of them apart shows which property decided it.
  shell::ContextMenuTarget page = page_target();
  shell::ContextMenuTarget selection = page;
  selection.selection_text = "hello";
  shell::ContextMenuTarget link = page;
  link.link_url = "https://docs.example/a";
  shell::ContextMenuTarget image = page;
  image.src_url = "https://cdn.example/i.png";
  image.media = Media::Image;
  shell::ContextMenuTarget editable = page;
  editable.editable = true;
  shell::ContextMenuTarget other_site = page;
  other_site.page_url = other_site.frame_url = "https://elsewhere.test/";
  shell::ContextMenuTarget frame = page;
  frame.frame_url = "https://app.example/frame";
  // The frame id is what marks a subframe; the differing address serves the URL pattern rows.
  frame.frame_id = 7;
  // A subframe showing the top page's own address is a frame all the same.
  shell::ContextMenuTarget same_address_frame = page;
  same_address_frame.frame_id = 3;

  // The rows name targets by pointer and are compared by identity. "page" fits where nothing more
  // specific was clicked, so it leaves out the selection, link, image and editable targets but
  // takes subframes. The pattern ending in "/frame" fits a single target whose page address is
  // still the inbox, so document patterns are held against the frame's address. "action" and "tab"
  // fit none of these clicks.
  const struct {
    const char* props;
    std::vector<const shell::ContextMenuTarget*> shown_on;
  } cases[] = {
      {R"({"contexts":["page"]})", {&page, &other_site, &frame, &same_address_frame}},
      {R"({})", {&page, &other_site, &frame, &same_address_frame}},
      {R"({"contexts":["frame"]})", {&frame, &same_address_frame}},
      {R"({"contexts":["selection"]})", {&selection}},
      {R"({"contexts":["link"]})", {&link}},
      {R"({"contexts":["image"]})", {&image}},
      {R"({"contexts":["editable"]})", {&editable}},
      {R"({"contexts":["all"]})",
       {&page, &selection, &link, &image, &editable, &other_site, &frame, &same_address_frame}},
      {R"({"contexts":["selection","link"]})", {&selection, &link}},
      {R"({"contexts":["action","tab"]})", {}},
      {R"({"contexts":["all"],"documentUrlPatterns":["https://app.example/*"]})",
       {&page, &selection, &link, &image, &editable, &frame, &same_address_frame}},
      {R"({"contexts":["all"],"documentUrlPatterns":["https://app.example/frame"]})", {&frame}},
      {R"({"contexts":["link","image"],"targetUrlPatterns":["https://docs.example/*"]})", {&link}},
      {R"({"contexts":["all"],"visible":false})", {}},
  };
  const std::vector<const shell::ContextMenuTarget*> targets = {
      &page, &selection, &link, &image, &editable, &other_site, &frame, &same_address_frame};
  for (const auto& c : cases) {
    // A new instance for each row keeps the id "item" free and leaves that row's item as the only
    // one that could show.
    ContextMenus menus;
    Value props = parse(c.props);
    // Added here so that a row states nothing but the properties it tests.
    props.set("id", "item").set("title", "Item");
    ASSERT_EQ(error_of(create(menus, "ext", compact(props))), "") << c.props;
    for (const shell::ContextMenuTarget* target : targets) {
      const bool expected =
          std::find(c.shown_on.begin(), c.shown_on.end(), target) != c.shown_on.end();
      // A single item appears without a group around it, so the count is 1 when it fits and 0 when
      // it does not.
      EXPECT_EQ(menus.entries(*target, [](std::string_view) { return std::string("Ext"); }).size(),
                expected ? 1u : 0u)
          << c.props << " on target " << (target - targets.front());
    }
  }
}

TEST(ContextMenus, GroupsAnExtensionsItemsUnderItsNameAndFillsInTheSelection) {
  ContextMenus menus;
  // Supplies the label of the group; an extension with one visible item never shows it.
  auto name = [](std::string_view id) { return std::string(id == "one" ? "One" : "Two"); };
  create(menus, "one", R"({"id":"look","title":"Look up \"%s\"","contexts":["selection"]})");
  create(menus, "two", R"({"id":"a","title":"A","contexts":["all"]})");
  create(menus, "two", R"({"id":"sub","title":"More","contexts":["all"]})");
  create(menus, "two", R"({"id":"b","title":"B","parentId":"sub","contexts":["all"]})");
  create(menus, "two", R"({"id":"sep","type":"separator","contexts":["all"]})");

  shell::ContextMenuTarget target = page_target();
  target.selection_text = "a selection longer than thirty-two characters";
  auto entries = menus.entries(target, name);
  // "one" has a single item, which stands on its own, while "two" has three at the top level and
  // is grouped. The selection is cut after 32 characters, at "thirty-t", and an ellipsis follows.
  ASSERT_EQ(titles(entries), (std::vector<std::string>{
                                 "Look up \"a selection longer than thirty-t\u2026\"", "Two"}));
  const auto& group = entries[1];
  ASSERT_EQ(titles(group.children), (std::vector<std::string>{"A", "More", ""}));
  EXPECT_EQ(group.children[2].kind, Kind::Separator);
  // "B" was created with "sub" as its parent, so it is found one level further down and not among
  // the group's own children.
  EXPECT_EQ(titles(group.children[1].children), (std::vector<std::string>{"B"}));

  // Removing the parent takes its child; one item left is shown on its own.
  menus.handle("two", "menus.remove", parse(R"(["sub"])"));
  menus.handle("two", "menus.remove", parse(R"(["sep"])"));
  // This target has no selection, which hides the item of "one". With "sub", its child and the
  // separator gone, "two" has one item left and loses its group.
  EXPECT_EQ(titles(menus.entries(page_target(), name)), (std::vector<std::string>{"A"}));
  menus.handle("two", "menus.removeAll", parse("[]"));
  // The item of "one" still exists, but it needs a selection.
  EXPECT_TRUE(menus.entries(page_target(), name).empty());
}

TEST(ContextMenus, ChosenEntriesGiveTheClickDetailsAndTurnCheckAndRadioItems) {
  ContextMenus menus;
  create(menus, "ext", R"({"id":"open","title":"Open","contexts":["link"]})");
  create(menus, "ext", R"({"id":"box","title":"Box","type":"checkbox","contexts":["all"]})");
  create(menus, "ext",
         R"({"id":"r1","title":"R1","type":"radio","checked":true,"contexts":["all"]})");
  create(menus, "ext", R"({"id":"r2","title":"R2","type":"radio","contexts":["all"]})");
  create(menus, "ext", R"({"id":"off","title":"Off","enabled":false,"contexts":["all"]})");
  auto name = [](std::string_view) { return std::string("Ext"); };

  // The target has a link as well as a selection, so that "Open" shows beside the items for all
  // contexts.
  shell::ContextMenuTarget target = page_target();
  target.link_url = "https://docs.example/a";
  target.selection_text = "words";
  target.editable = false;
  auto group = menus.entries(target, name);
  // Asserted because group[0] is used from here on. Five items of one extension make one group.
  ASSERT_EQ(group.size(), 1u);
  ASSERT_EQ(titles(group[0].children),
            (std::vector<std::string>{"Open", "Box", "R1", "R2", "Off"}));
  EXPECT_FALSE(group[0].children[4].enabled);
  EXPECT_TRUE(group[0].children[2].checked);

  // A choice is reported with the entry's id, taken from the list that was shown, and the target
  // it was shown for.
  auto click = menus.chosen(group[0].children[0].id, target);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->extension, "ext");
  // The details carry what the target has: the link and the selection, but no source address and
  // no frame address in the top frame. A normal item has no "checked" either.
  EXPECT_EQ(
      compact(click->info),
      R"({"editable":false,"frameId":0,"linkUrl":"https://docs.example/a","menuItemId":"open","pageUrl":"https://app.example/inbox","selectionText":"words"})");

  // In a subframe the click names the frame by the number tabs.executeScript takes.
  shell::ContextMenuTarget in_frame = target;
  in_frame.frame_id = 7;
  auto framed = menus.chosen(group[0].children[0].id, in_frame);
  ASSERT_TRUE(framed);
  EXPECT_EQ(compact(*framed->info.find("frameId")), "7");
  // The frame's address is added once the frame id is not 0, although it equals the page's address
  // here.
  EXPECT_EQ(framed->info.find("frameUrl")->as_string(), "https://app.example/inbox");

  // Choosing the checkbox changes the stored state before the details are made: it was unchecked,
  // so they say true now and false before.
  click = menus.chosen(group[0].children[1].id, target);
  EXPECT_EQ(compact(*click->info.find("checked")), "true");
  EXPECT_EQ(compact(*click->info.find("wasChecked")), "false");
  // R1 was created checked, so choosing R2 has to turn it off as well.
  click = menus.chosen(group[0].children[3].id, target);
  EXPECT_EQ(compact(*click->info.find("checked")), "true");
  // The radio group turned over: R2 is checked now, R1 no longer.
  group = menus.entries(target, name);
  // Entries are a snapshot, so the new check marks are visible only because the list was fetched
  // again above.
  EXPECT_TRUE(group[0].children[1].checked);
  EXPECT_FALSE(group[0].children[2].checked);
  EXPECT_TRUE(group[0].children[3].checked);
  // A disabled entry, an unknown id and an item removed since the menu opened give nothing.
  EXPECT_FALSE(menus.chosen(group[0].children[4].id, target));
  EXPECT_FALSE(menus.chosen("999", target));
  menus.handle("ext", "menus.remove", parse(R"(["open"])"));
  // The entry in hand was made before the removal; its id is looked up at the time of the choice
  // and no longer found.
  EXPECT_FALSE(menus.chosen(group[0].children[0].id, target));
}

TEST(KeyCommands, ReadsManifestShortcuts) {
  const struct {
    const char* text;
    const char* read;  // as written back; nullptr: refused
  } cases[] = {
      {"Ctrl+Shift+Y", "Ctrl+Shift+Y"},
      {"Alt+Shift+U", "Alt+Shift+U"},
      {"Shift+Alt+U", "Alt+Shift+U"},
      {"Ctrl+Comma", "Ctrl+Comma"},
      {"Alt+PageDown", "Alt+PageDown"},
      {"Command+K", "Ctrl+K"},
      {"MacCtrl+1", "Ctrl+1"},
      {"F5", "F5"},
      {"Ctrl+F12", "Ctrl+F12"},
      {"Y", nullptr},
      {"Shift+Y", nullptr},
      {"Ctrl+Ctrl+Y", nullptr},
      {"Ctrl+y", nullptr},
      {"Ctrl+F13", nullptr},
      {"Ctrl+MediaPlayPause", nullptr},
      {"Ctrl+", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto key = read_command_key(c.text);
    // A refused text has no key to write back, so the row ends here before the dereference below.
    if (!c.read) {
      EXPECT_FALSE(key) << c.text;
      continue;
    }
    ASSERT_TRUE(key) << c.text;
    EXPECT_EQ(command_key_text(*key), c.read);
  }
}

shell::HostedExtension hosted(std::string id, std::string manifest) {
  shell::HostedExtension extension;
  extension.id = std::move(id);
  // Copied from the member because the parameter has just been moved from.
  extension.host = extension.id;
  extension.manifest = std::move(manifest);
  return extension;
}

TEST(KeyCommands, MenuKeysAndEarlierExtensionsKeepTheirShortcuts) {
  KeyCommands commands;
  // Taken before any extension is loaded, so the "quit" command of "first" ends up with no
  // shortcut.
  commands.reserve({shell::KeyCombo{shell::kModControl, "Q"}});
  // The "linux" suggestion goes before "default", so "go" gets Alt+Shift+G and not Ctrl+Shift+Y. A
  // suggestion may also be a plain string in place of an object.
  commands.loaded(hosted("first", R"({"commands":{
      "go":{"suggested_key":{"default":"Ctrl+Shift+Y","linux":"Alt+Shift+G"},"description":"Go"},
      "_execute_browser_action":{"suggested_key":"Ctrl+Shift+P"},
      "quit":{"suggested_key":{"default":"Ctrl+Q"}}}})"));
  // Loaded second, and its suggestion is already held by "go".
  commands.loaded(
      hosted("second", R"({"commands":{"mine":{"suggested_key":{"default":"Alt+Shift+G"}}}})"));

  EXPECT_EQ(compact(value_of(*commands.handle("first", "commands.getAll", parse("[]")))),
            R"([{"description":"Go","name":"go","shortcut":"Alt+Shift+G"},)"
            R"({"description":"","name":"_execute_browser_action","shortcut":"Ctrl+Shift+P"},)"
            R"({"description":"","name":"quit","shortcut":""}])");
  // A command that lost its key is still listed, with an empty shortcut, so the extension can give
  // it another one.
  EXPECT_EQ(compact(value_of(*commands.handle("second", "commands.getAll", parse("[]")))),
            R"([{"description":"","name":"mine","shortcut":""}])");
  auto pressed = commands.command_for(shell::KeyCombo{shell::kModAlt | shell::kModShift, "G"});
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->first, "first");
  EXPECT_EQ(pressed->second, "go");
  // Counts the keys held by extensions: "go" and the action command. The reserved Ctrl+Q and the
  // commands without a shortcut are not in it.
  EXPECT_EQ(commands.keys().size(), 2u);

  // Updates: a key in use or that does not read is refused and changes nothing.
  const struct {
    const char* args;
    const char* error;
  } updates[] = {
      {R"([{"name":"mine","shortcut":"Ctrl+Shift+P"}])",
       "The shortcut \"Ctrl+Shift+P\" is already in use"},
      {R"([{"name":"mine","shortcut":"Ctrl+Q"}])", "The shortcut \"Ctrl+Q\" is already in use"},
      {R"([{"name":"mine","shortcut":"Q"}])", "Invalid shortcut \"Q\""},
      {R"([{"name":"nope","shortcut":"Alt+N"}])", "Unknown command \"nope\""},
      {R"([{"shortcut":"Alt+N"}])", "A command name is needed"},
      {R"([{"name":"mine","shortcut":"Alt+N","description":"Mine"}])", ""},
  };
  // The refused rows come first and the last row is accepted, so the check after the loop sees
  // Alt+N in place.
  for (const auto& u : updates) {
    EXPECT_EQ(error_of(*commands.handle("second", "commands.update", parse(u.args))), u.error)
        << u.args;
  }
  EXPECT_EQ(commands.command_for(shell::KeyCombo{shell::kModAlt, "N"})->second, "mine");
  // Once "first" lets its key go, a reset gives "second" its suggestion.
  commands.handle("first", "commands.update", parse(R"([{"name":"go","shortcut":""}])"));
  // The order matters: a reset before "first" had released Alt+Shift+G would find the suggestion
  // still in use.
  commands.handle("second", "commands.reset", parse(R"(["mine"])"));
  EXPECT_EQ(commands.command_for(shell::KeyCombo{shell::kModAlt | shell::kModShift, "G"})->first,
            "second");
  // The reset replaced the key set by the update, so Alt+N is free again.
  EXPECT_FALSE(commands.command_for(shell::KeyCombo{shell::kModAlt, "N"}));
}

TEST(ActionState, KeepsValuesPerExtensionAndPerTab) {
  ActionState actions;
  actions.loaded(
      hosted("ext", R"({"browser_action":{"default_title":"Hi","default_popup":"/p.html"}})"));
  actions.loaded(hosted("paged", R"({"page_action":{"default_popup":"pa.html"}})"));
  actions.loaded(hosted("plain", R"({"name":"No action"})"));
  // Dereferences the reply, so it is meant for methods that handle knows; an extension without an
  // action still gets a reply, holding an error.
  auto call = [&](const char* extension, const char* method, const char* args) {
    return *actions.handle(extension, method, parse(args));
  };
  // The steps run in order on shared state. A value set for tab 2 is seen there alone, tab 3 falls
  // back to the manifest's "Hi", and setting null takes tab 2 back to it. Text set without a tab
  // is the fallback for tab 9. The names action and browserAction reach the same values. In "#f00"
  // each digit is doubled, so ff gives 255, and the alpha is full: [255,0,0,255].
  const struct {
    const char* extension;
    const char* method;
    const char* args;
    const char* reply;
  } steps[] = {
      {"ext", "action.getTitle", "[{}]", R"({"value":"Hi"})"},
      {"ext", "browserAction.setTitle", R"([{"title":"Tab two","tabId":2}])", R"({"value":null})"},
      {"ext", "action.getTitle", R"([{"tabId":2}])", R"({"value":"Tab two"})"},
      {"ext", "action.getTitle", R"([{"tabId":3}])", R"({"value":"Hi"})"},
      {"ext", "action.setTitle", R"([{"title":null,"tabId":2}])", R"({"value":null})"},
      {"ext", "action.getTitle", R"([{"tabId":2}])", R"({"value":"Hi"})"},
      {"ext", "action.getPopup", "[{}]", R"({"value":"webkit-extension://ext/p.html"})"},
      {"ext", "action.setBadgeText", R"([{"text":"4"}])", R"({"value":null})"},
      {"ext", "action.getBadgeText", R"([{"tabId":9}])", R"({"value":"4"})"},
      {"ext", "action.setBadgeBackgroundColor", R"([{"color":"#f00"}])", R"({"value":null})"},
      {"ext", "action.getBadgeBackgroundColor", "[{}]", R"({"value":[255,0,0,255]})"},
      {"ext", "action.setBadgeBackgroundColor", R"([{"color":5}])",
       R"({"error":"\"color\" must be a string or an array"})"},
      {"ext", "action.setIcon", R"([{"path":"i.png"}])", R"({"value":null})"},
      {"ext", "action.setIcon", R"([{}])",
       R"({"error":"The details need \"path\" or \"imageData\""})"},
      {"ext", "action.setTitle", R"([{"title":"x","tabId":"two"}])",
       R"({"error":"The tab must be a number"})"},
      {"ext", "action.setTitle", R"([{"title":7}])", R"({"error":"\"title\" must be a string"})"},
      {"ext", "pageAction.show", "[1]", R"({"error":"The extension has no pageAction"})"},
      {"plain", "action.getTitle", "[{}]", R"({"error":"The extension has no action"})"},
      {"paged", "pageAction.getPopup", "[{}]", R"({"value":"webkit-extension://paged/pa.html"})"},
      {"paged", "pageAction.setBadgeText", R"([{"text":"1"}])",
       R"({"error":"Unknown method pageAction.setBadgeText"})"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(call(s.extension, s.method, s.args), s.reply) << s.method << " " << s.args;
  }
  // A method outside the action namespaces gives no reply rather than an error.
  EXPECT_FALSE(actions.handle("ext", "tabs.query", parse("[]")));

  // The popup that opens: per tab, "" for none, nothing while disabled.
  EXPECT_EQ(actions.popup("ext", 1), "p.html");
  // Empty text for tab 5 overrides the manifest's popup in that tab.
  call("ext", "action.setPopup", R"([{"popup":"","tabId":5}])");
  EXPECT_FALSE(actions.popup("ext", 5));
  // Set without a tab and as a full address; it is kept as the page within the extension, the form
  // in which popup gives it back.
  call("ext", "action.setPopup", R"([{"popup":"webkit-extension://ext/other.html"}])");
  EXPECT_EQ(actions.popup("ext", 1), "other.html");
  call("ext", "action.disable", "[1]");
  EXPECT_FALSE(actions.popup("ext", 1));
  // Disabling named tab 1, so tab 2 keeps its popup.
  EXPECT_EQ(actions.popup("ext", 2), "other.html");
  EXPECT_EQ(call("ext", "action.isEnabled", R"([{"tabId":1}])"), R"({"value":false})");
  // A page action shows only where it was shown.
  EXPECT_FALSE(actions.popup("paged", 1));
  // Unlike a browser action, a page action starts hidden, so its popup is there only after this
  // call for the same tab.
  call("paged", "pageAction.show", "[1]");
  EXPECT_EQ(actions.popup("paged", 1), "pa.html");
  EXPECT_FALSE(actions.has_action("plain"));
}

// Joins ExtensionUi to an Api as the callbacks need it, with recorders in place of the desktop.
// What a test sees is therefore the outcome of a whole request, including the permission checks
// made on the way.
struct UiFixture : ::testing::Test {
  UiFixture()
      : ui({.notifier = notifier,
            .fire = [this](std::string_view id,
                           std::string event) { events.push_back(std::string(id) + " " + event); },
            .loaded = [this](std::string_view id) -> const shell::HostedExtension* {
              // The address of a map element stays valid while others are added, so the pointer
              // handed out survives later loads of other extensions.
              auto found = extensions.find(std::string(id));
              return found == extensions.end() ? nullptr : &found->second;
            },
            .set_keys = [this](std::vector<shell::KeyCombo> k) { keys = std::move(k); },
            .show_page =
                [this](std::string_view id, const std::string& page) {
                  // Recorded as id and page, as in "ext/popup.html".
                  pages.push_back(std::string(id) + "/" + page);
                }}) {
    // One handler serves all the namespaces; a request in a namespace not registered here is
    // answered with "Unknown method".
    for (std::string_view ns : ExtensionUi::kNamespaces)
      api.serve(ns, ui.handler());
  }

  // The extension is put into the map before ExtensionUi hears of it, so a lookup made while
  // loading already finds it. Its folder is created on disk because icon paths are resolved there.
  void load(std::string id, std::string manifest) {
    shell::HostedExtension extension = hosted(id, std::move(manifest));
    extension.folder = dir.path() / id;
    fs::create_directories(extension.folder);
    extensions[id] = extension;
    ui.loaded({extension});
  }

  // Sends one request and returns its answer; passing false for `page` makes it come from a
  // content script.
  std::string request(const std::string& id, std::string_view text, bool page = true) {
    Call call;
    call.request = read_api_request(text).value();
    call.source.extension_id = id;
    call.source.extension_page = page;
    std::string answer = "(none)";
    // The answer goes into a local, so it has to come before this function returns; "(none)" is
    // left if none did.
    api.answer(call, Responder([&answer](std::string text) { answer = std::move(text); }));
    return answer;
  }

  testing::TempDir dir;
  testing::FakeNotifier notifier;
  std::map<std::string, shell::HostedExtension> extensions;
  // Each entry is the extension's id, a space and the event's JSON. Tests cut the id off by its
  // length: 4 characters for "ext ", 5 for "bare ".
  std::vector<std::string> events;
  std::vector<shell::KeyCombo> keys;
  std::vector<std::string> pages;
  // Declared after the members its callbacks capture and the notifier, so those are built before
  // it and destroyed after it.
  ExtensionUi ui;
  Permissions permissions;
  Api api{[this](std::string_view id) -> const shell::HostedExtension* {
            auto found = extensions.find(std::string(id));
            return found == extensions.end() ? nullptr : &found->second;
          },
          permissions};
};

TEST_F(UiFixture, RequestsNeedAnExtensionPageAndTheirPermission) {
  load("ext", R"({"permissions":["contextMenus"],"browser_action":{}})");
  EXPECT_EQ(request("ext", R"({"method":"menus.create","args":[{"id":"a","title":"A"}]})"),
            R"({"value":"a"})");
  // The same kind of request as the one accepted above; the source alone makes the difference.
  EXPECT_EQ(request("ext", R"({"method":"menus.create","args":[{"id":"b","title":"B"}]})", false),
            R"({"error":"menus.create is not available to content scripts"})");
  EXPECT_EQ(request("ext", R"({"method":"notifications.getAll","args":[]})"),
            R"({"error":"The extension lacks the \"notifications\" permission"})");
  // No handler was registered for storage in this fixture, so the namespace itself is unknown. In
  // the next request the namespace is served but the method is not, and the answer reads the same.
  EXPECT_EQ(request("ext", R"({"method":"storage.local.get","args":[null]})"),
            R"({"error":"Unknown method storage.local.get"})");
  EXPECT_EQ(request("ext", R"({"method":"menus.popup","args":[]})"),
            R"({"error":"Unknown method menus.popup"})");
}

TEST_F(UiFixture, ClicksCommandsAndTheActionReachTheExtension) {
  // The permission is "menus" here and "contextMenus" in the test before; either one allows
  // menus.create.
  load("ext", R"({"permissions":["menus"],"browser_action":{"default_popup":"popup.html"},
      "commands":{"_execute_browser_action":{"suggested_key":{"default":"Alt+Shift+P"}},
                  "refresh":{"suggested_key":{"default":"Ctrl+Shift+E"}}}})");
  load("bare", R"({"action":{}})");
  // set_keys hands over the whole list each time, so after loading "bare", which has no commands,
  // both keys of "ext" must still be in it.
  ASSERT_EQ(keys.size(), 2u);
  request("ext", R"({"method":"menus.create","args":[{"id":"m","title":"M","contexts":["all"]}]})");
  TabInfo tab{4, "https://app.example/", "Inbox", false};
  auto entries = ui.context_menu(page_target());
  ASSERT_EQ(entries.size(), 1u);
  ui.context_menu_chosen(entries[0].id, page_target(), tab);
  ui.key_pressed(shell::KeyCombo{shell::kModControl | shell::kModShift, "E"}, tab);
  // The action's own command opens the popup and sends no event, which is why three events are
  // expected below and not four.
  ui.key_pressed(shell::KeyCombo{shell::kModAlt | shell::kModShift, "P"}, tab);
  // "bare" has an action without a popup, so choosing it sends action.onClicked to the extension
  // instead of opening a page.
  EXPECT_TRUE(ui.action_chosen("bare", tab));
  EXPECT_FALSE(ui.action_chosen("nobody", tab));
  const std::string tab_json =
      R"({"active":true,"highlighted":true,"id":4,"incognito":false,"index":0,"pinned":false,"title":"Inbox","url":"https://app.example/","windowId":1})";
  ASSERT_EQ(events.size(), 3u);
  EXPECT_THAT(events[0], HasSubstr(R"("name":"menus.onClicked")"));
  // The arguments are the click details followed by the tab that was passed in with the choice.
  EXPECT_EQ(
      compact(*parse(events[0].substr(4)).find("args")),
      R"([{"editable":false,"frameId":0,"menuItemId":"m","pageUrl":"https://app.example/inbox"},)" +
          tab_json + "]");
  EXPECT_EQ(
      compact(parse(events[1].substr(4))),
      R"({"args":["refresh",)" + tab_json + R"(],"name":"commands.onCommand","type":"api.event"})");
  EXPECT_EQ(events[2].substr(0, 5), "bare ");
  EXPECT_EQ(compact(parse(events[2].substr(5))),
            R"({"args":[)" + tab_json + R"(],"name":"action.onClicked","type":"api.event"})");
  EXPECT_EQ(pages, std::vector<std::string>{"ext/popup.html"});

  // Reloaded, the extension starts without its items and from its manifest's action state.
  request("ext", R"({"method":"browserAction.setPopup","args":[{"popup":""}]})");
  // The popup was emptied just before. Had that survived the reload, choosing the action below
  // would send an event and open no second page.
  ui.reloaded("ext");
  EXPECT_TRUE(ui.context_menu(page_target()).empty());
  // The id "m" was in use before the reload, so accepting it shows that the old item is gone from
  // the store and not merely hidden.
  EXPECT_EQ(request("ext", R"({"method":"menus.create","args":[{"id":"m","title":"M"}]})"),
            R"({"value":"m"})");
  EXPECT_TRUE(ui.action_chosen("ext", tab));
  EXPECT_EQ(pages, (std::vector<std::string>{"ext/popup.html", "ext/popup.html"}));
}

TEST_F(UiFixture, NotificationsGoToTheServiceAndTheirClicksAndClosingsComeBack) {
  load("ext", R"({"permissions":["notifications"]})");
  std::ofstream(dir.path() / "ext" / "icon.png") << "png";
  // The link lies inside the extension's folder but leads out of it, so checking the path's text
  // alone would let it pass.
  fs::create_symlink("/etc/hostname", dir.path() / "ext" / "outside.png");
  auto create = [&](const std::string& args) {
    return request("ext", R"({"method":"notifications.create","args":)" + args + "}");
  };
  EXPECT_EQ(create(R"(["n1",{"type":"basic","title":"T","message":"M","iconUrl":"icon.png"}])"),
            R"({"value":"n1"})");
  // An empty id asks for a generated one, and the reply tells the extension which it got.
  EXPECT_EQ(
      create(
          R"(["",{"type":"list","title":"L","message":"M","items":[{"title":"a","message":"b"}],"iconUrl":"outside.png"}])"),
      R"({"value":"vimo-1"})");
  const struct {
    const char* args;
    const char* error;
  } refused[] = {
      {R"(["x",{"type":"basic","title":"T"}])",
       "A notification needs a type, a title and a message"},
      {R"(["x",{"type":"fancy","title":"T","message":"M"}])",
       "The notification type must be basic, image, list or progress"},
      {R"(["x",{"type":"basic","title":5,"message":"M"}])", "\"title\" must be a string"},
      {R"(["x","text"])", "The notification options must be an object"},
  };
  // None of these may reach the notifier: the count below is still the two accepted ones.
  for (const auto& r : refused)
    EXPECT_EQ(error_of(create(r.args)), r.error) << r.args;

  ASSERT_EQ(notifier.shown.size(), 2u);
  // The identifier given to the desktop is built from the extension and its own id, so that a
  // click can be led back to the right extension.
  EXPECT_EQ(notifier.shown[0].identifier, notification_identifier("ext", "n1"));
  EXPECT_EQ(notifier.shown[0].title, "T");
  // Compared in canonical form, since the temporary folder's own path may run through links.
  EXPECT_EQ(notifier.shown[0].icon, fs::weakly_canonical(dir.path() / "ext" / "icon.png").string());
  EXPECT_TRUE(notifier.shown[0].clickable);
  // The items of a list are added to the message, one to a line, as title and text.
  EXPECT_EQ(notifier.shown[1].body, "M\na: b");
  // A link out of the folder shows no icon of its own.
  EXPECT_EQ(notifier.shown[1].icon, "");

  // Lists the options as the extension gave them, including the icon that was not shown.
  EXPECT_EQ(
      compact(value_of(request("ext", R"({"method":"notifications.getAll","args":[]})"))),
      R"({"n1":{"iconUrl":"icon.png","message":"M","title":"T","type":"basic"},)"
      R"("vimo-1":{"iconUrl":"outside.png","items":[{"message":"b","title":"a"}],"message":"M","title":"L","type":"list"}})");
  EXPECT_EQ(request("ext", R"({"method":"notifications.update","args":["n1",{"title":"T2"}]})"),
            R"({"value":true})");
  // An update is shown as a new entry on the fake. It merges with the stored options: the title
  // changes and the message "M" stays.
  EXPECT_EQ(notifier.shown.back().title, "T2");
  EXPECT_EQ(notifier.shown.back().body, "M");

  EXPECT_TRUE(notifier.click(notification_identifier("ext", "n1")));
  // An identifier that belongs to no extension's notification is not taken, and no event comes of
  // it.
  EXPECT_FALSE(notifier.click("main|n1"));
  // The flag says that the user closed it and is passed on in the event, as true here and false
  // for a clear by the extension.
  notifier.close(notification_identifier("ext", "vimo-1"), true);
  EXPECT_EQ(request("ext", R"({"method":"notifications.clear","args":["n1"]})"),
            R"({"value":true})");
  // The first clear removed it, so the second finds nothing; it sends no second closing event
  // either.
  EXPECT_EQ(request("ext", R"({"method":"notifications.clear","args":["n1"]})"),
            R"({"value":false})");
  // Reduced to name and arguments, so one comparison covers both the content and the order of the
  // events.
  std::vector<std::string> heard;
  for (const std::string& event : events)
    heard.push_back(compact(*parse(event.substr(4)).find("name")) + " " +
                    compact(*parse(event.substr(4)).find("args")));
  EXPECT_EQ(heard, (std::vector<std::string>{R"("notifications.onClicked" ["n1"])",
                                             R"("notifications.onClosed" ["vimo-1",true])",
                                             R"("notifications.onClosed" ["n1",false])"}));
  // Clearing also takes the notification off the desktop, under the same identifier it was shown
  // with.
  EXPECT_EQ(notifier.withdrawn.back(), notification_identifier("ext", "n1"));
}

}  // namespace
}  // namespace vimo::extensions
