/*
 * Messaging is driven here with plain objects in the place of web processes: an Endpoint records
 * the events delivered to it, and the test answers them by hand. A request is parsed by
 * read_api_request() and given to handle(); events then appear at the receiving endpoints, and
 * their answers settle the sender's reply. A context has to announce itself with context.open
 * before messages reach it, so the tests begin with open() or with a background that is still
 * expected. Tab and port numbers are counted from 1 in each test, in the order in which windows
 * and connections appear.
 */
#include "app/extensions/messaging.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/in_flight.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "manual_executor.h"

namespace vimo::extensions {
namespace {

using json::Value;

// An event as it was delivered, along with the reply still owed for it. A null reply marks the
// event as answered, which is how answer() finds the next one.
struct Event {
  std::string extension;
  std::uint64_t frame;
  Value event;
  shell::ExtensionReply reply;
};

// Gives an empty string when the type is missing or is not a string, so such an event is not taken
// for port traffic.
std::string type_of(const Event& event) {
  const Value* type = event.event.find("type");
  return type && type->kind() == Value::Kind::String ? type->as_string() : std::string();
}

// An endpoint whose events (but for port traffic) wait until the test answers them.
class Endpoint : public shell::ExtensionEndpoint {
 public:
  void deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                               std::string event, shell::ExtensionReply reply) override {
    auto parsed = json::read(event, json::any());
    // Text that does not parse is still recorded, with a default value, so that the number of
    // events stays right.
    events.push_back(
        {std::string(extension_id), frame, parsed ? *parsed : Value(), std::move(reply)});
    // Port traffic needs no answer of the test's.
    if (type_of(events.back()).starts_with("port.")) {
      // The stored reply is cleared before it is called, so answer() passes over this event. A
      // "connect" event does not have the "port." prefix and waits for the test like a message.
      std::exchange(events.back().reply, nullptr)(R"({"listeners":1})");
    }
  }
  // The oldest event not yet answered, answered with `text`.
  Event answer(const std::string& text) {
    for (Event& event : events) {
      if (!event.reply) continue;
      auto reply = std::exchange(event.reply, nullptr);
      // The copy is made before the reply is called: an answer can lead to another delivery to
      // this endpoint, which may grow the vector and leave the reference dangling. For the same
      // reason the loop is left right after the call.
      Event copy{event.extension, event.frame, event.event, nullptr};
      reply(text);
      return copy;
    }
    ADD_FAILURE() << "no event waits for an answer";
    return {};
  }
  std::vector<Event> events;
};

// Members are written in the order they were inserted, so the expected texts in these tests fix
// the order of members as well as their values.
std::string text(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

shell::ExtensionSource content(const std::string& id, std::uint64_t frame = 0) {
  return {id, frame, frame == 0 ? "http://site.test/" : "http://frame.test/", "http://site.test/",
          false};
}

// An extension page's source, in frame 0 and with both addresses built from the id, so that its
// origin matches the extension it claims to be.
shell::ExtensionSource page(const std::string& id, const std::string& path = "bg.html") {
  return {id, 0, "webkit-extension://" + id + "/" + path, "webkit-extension://" + id + "/" + path,
          true};
}

// Holds one Messaging and the endpoints that the tests connect to it. The `tab` argument of the
// helpers is true for the two windows, whose contexts are content scripts in a tab, and false for
// the backgrounds and the popup.
class ExtensionMessaging : public ::testing::Test {
 protected:
  // The reply `source` gets for `request` (none while it waits).
  std::shared_ptr<std::optional<std::string>> ask(const std::shared_ptr<Endpoint>& endpoint,
                                                  bool tab, const shell::ExtensionSource& source,
                                                  const std::string& request) {
    // The answer is shared with the reply because it may arrive long after this function has
    // returned. A second answer to the same request fails the test.
    auto answer = std::make_shared<std::optional<std::string>>();
    shell::ExtensionReply reply = [answer](std::string reply_text) {
      EXPECT_FALSE(answer->has_value()) << "answered twice";
      *answer = std::move(reply_text);
    };
    auto parsed = read_api_request(request);
    EXPECT_TRUE(parsed) << request.substr(0, 80);
    if (parsed) messaging.handle(endpoint, tab, source, *parsed, reply);
    return answer;
  }
  // For requests that must be settled before handle() returns. One that is still open fails here
  // and yields "(waiting)", which no expected reply equals.
  std::string now(const std::shared_ptr<Endpoint>& endpoint, bool tab,
                  const shell::ExtensionSource& source, const std::string& request) {
    auto answer = ask(endpoint, tab, source, request);
    EXPECT_TRUE(answer->has_value()) << request.substr(0, 80);
    return answer->value_or("(waiting)");
  }
  void open(const std::shared_ptr<Endpoint>& endpoint, bool tab,
            const shell::ExtensionSource& source) {
    EXPECT_EQ(now(endpoint, tab, source, R"({"method":"context.open","args":[]})"), "{}");
  }

  Messaging messaging;
  std::shared_ptr<Endpoint> background_a = std::make_shared<Endpoint>();
  std::shared_ptr<Endpoint> popup_a = std::make_shared<Endpoint>();
  std::shared_ptr<Endpoint> background_b = std::make_shared<Endpoint>();
  std::shared_ptr<Endpoint> window = std::make_shared<Endpoint>();
  std::shared_ptr<Endpoint> other_window = std::make_shared<Endpoint>();
};

constexpr const char* kSend = R"({"method":"runtime.sendMessage","args":[{"n":1}]})";
const std::string kNobody =
    R"({"error":"Could not establish connection. Receiving end does not exist."})";

TEST_F(ExtensionMessaging, TheFirstAnswerOfTheExtensionsPagesGoesBackToTheSender) {
  const struct {
    const char* name;
    std::string background;
    std::string popup;
    std::string reply;
  } cases[] = {
      {"the background answers", R"({"listeners":1,"responded":true,"value":{"ok":2}})",
       R"({"listeners":1,"responded":false})", R"({"value":{"ok":2}})"},
      {"the popup answers after the background did not listen", R"({"listeners":0})",
       R"({"listeners":2,"responded":true,"value":"p"})", R"({"value":"p"})"},
      {"listened, nobody answered", R"({"listeners":1,"responded":false})", R"({"listeners":0})",
       "{}"},
      {"nobody listened", R"({"listeners":0})", R"({"listeners":0})", kNobody},
      {"a listener failed", R"({"listeners":1,"error":"refused"})", R"({"listeners":0})",
       R"({"error":"refused"})"},
      {"answers that do not read count as nobody", "garbage", "[1]", kNobody},
      {"an answer value of null is an answer", R"({"listeners":1,"responded":true,"value":null})",
       R"({"listeners":0})", R"({"value":null})"},
  };
  open(background_a, false, page("a"));
  open(popup_a, false, page("a", "popup.html"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = ask(window, true, content("a"), kSend);
    EXPECT_FALSE(reply->has_value());
    background_a->answer(c.background);
    // Where the background's answer has settled the request, the popup's event stays open, and the
    // loop below uses it as the late answer.
    if (!reply->has_value()) popup_a->answer(c.popup);
    EXPECT_EQ(reply->value_or("(waiting)"), c.reply);
    // A late answer of the other page changes nothing.
    for (auto* endpoint : {background_a.get(), popup_a.get()}) {
      // This also leaves no event unanswered for the next case. The events are not cleared between
      // cases and answer() takes the oldest open one, so a leftover would receive the next case's
      // answer.
      for (auto& event : endpoint->events) {
        if (event.reply)
          std::exchange(event.reply, nullptr)(R"({"listeners":1,"responded":true,"value":0})");
      }
    }
    EXPECT_EQ(reply->value_or("(waiting)"), c.reply);
  }
}

TEST_F(ExtensionMessaging, MessagesReachOnlyTheSendersOwnExtensionWithTheSenderAsTheEngineKnowsIt) {
  open(background_a, false, page("a"));
  open(background_b, false, page("b"));
  open(window, true, content("a"));
  open(window, true, content("b"));
  open(window, true, content("a", 7));

  // A content script's message goes to its extension's pages, never to content scripts.
  auto reply = ask(window, true, content("a", 7), kSend);
  // The window has contexts of the same extension in frames 0 and 7, yet neither gets the message;
  // the background is the one receiver.
  ASSERT_EQ(background_a->events.size(), 1u);
  EXPECT_TRUE(background_b->events.empty());
  EXPECT_TRUE(window->events.empty());
  const Value& event = background_a->events[0].event;
  EXPECT_EQ(text(*event.find("message")), R"({"n":1})");
  // The sender is put together from the source and not from the message: url is the frame's
  // address, tab.url the window's, and the tab id is 1 because this is the first window to open a
  // context.
  EXPECT_EQ(
      text(*event.find("sender")),
      R"({"id":"a","url":"http://frame.test/","tab":{"id":1,"url":"http://site.test/"},"frameId":7})");
  background_a->answer(R"({"listeners":1,"responded":true,"value":"hi"})");
  EXPECT_EQ(reply->value_or(""), R"({"value":"hi"})");

  // A page's message goes to the extension's other pages, not back to itself.
  EXPECT_EQ(now(background_b, false, page("b"), kSend), kNobody);
  // The background is the sole page of b, so leaving out the sender leaves no receiver, and the
  // refusal comes without any event.
  EXPECT_EQ(background_b->events.size(), 0u);

  // A second window is a second tab.
  open(other_window, true, content("a"));
  auto second = ask(other_window, true, content("a"), kSend);
  EXPECT_EQ(text(*background_a->events.back().event.find("sender")->find("tab")),
            R"({"id":2,"url":"http://site.test/"})");
}

TEST_F(ExtensionMessaging, TabsMessagesReachTheExtensionsContentScriptsInThatTabOnly) {
  open(background_a, false, page("a"));
  open(window, true, content("a"));
  open(window, true, content("a", 7));
  open(window, true, content("b"));
  open(other_window, true, content("a"));
  const struct {
    const char* name;
    // The arguments are the tab, the message and the frame, where null stands for every frame of
    // the tab.
    std::string args;
    std::vector<std::uint64_t> frames;  // of `window`, in order
    std::string reply;
  } cases[] = {
      {"every frame of the tab", R"([1,"m",null])", {0, 7}, R"({"value":"from 0"})"},
      {"one frame", R"([1,"m",7])", {7}, R"({"value":"from 7"})"},
      {"a frame without the extension", R"([1,"m",9])", {}, kNobody},
      {"a tab that does not exist", R"([9,"m",null])", {}, R"({"error":"No tab with id: 9."})"},
      {"a tab id that is not a number", R"(["1","m",null])", {}, R"({"error":"invalid request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the event of frame 7 open. Without clearing, the counts would be off
    // and answer() would pick that old event first.
    window->events.clear();
    other_window->events.clear();
    auto reply = ask(background_a, false, page("a"),
                     R"({"method":"tabs.sendMessage","args":)" + c.args + "}");
    ASSERT_EQ(window->events.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(window->events[i].frame, c.frames[i]);
      EXPECT_EQ(window->events[i].extension, "a");
    }
    EXPECT_TRUE(other_window->events.empty());
    if (!c.frames.empty()) {
      window->answer(R"({"listeners":1,"responded":true,"value":"from )" +
                     std::to_string(c.frames[0]) + "\"}");
    }
    EXPECT_EQ(reply->value_or("(waiting)"), c.reply);
  }
  // Content scripts have no tabs.
  EXPECT_EQ(now(window, true, content("a"), R"({"method":"tabs.sendMessage","args":[1,"m",null]})"),
            R"({"error":"invalid request"})");
  // A tab the tab list holds, where no content script has spoken yet, is there with nobody in it.
  messaging.set_tab_ids({}, [](std::int64_t tab) { return tab == 5; });
  EXPECT_EQ(
      now(background_a, false, page("a"), R"({"method":"tabs.sendMessage","args":[5,"m",null]})"),
      kNobody);
  EXPECT_EQ(
      now(background_a, false, page("a"), R"({"method":"tabs.sendMessage","args":[9,"m",null]})"),
      R"({"error":"No tab with id: 9."})");
}

TEST_F(ExtensionMessaging, PortsCarryMessagesBothWaysUntilOneEndCloses) {
  open(background_a, false, page("a"));
  open(popup_a, false, page("a", "popup.html"));
  open(window, true, content("a"));
  open(window, true, content("b"));
  const std::string connect = R"({"method":"runtime.connect","args":["chat"]})";
  // The port number is returned at once, before any page has said whether it listens. Whether the
  // port stays open is decided by the two answers below.
  EXPECT_EQ(now(window, true, content("a"), connect), R"({"value":1})");
  ASSERT_EQ(type_of(background_a->events.at(0)), "connect");
  EXPECT_EQ(
      text(background_a->events[0].event),
      R"({"type":"connect","port":1,"name":"chat","sender":{"id":"a","url":"http://site.test/","tab":{"id":1,"url":"http://site.test/"},"frameId":0}})");
  background_a->answer(R"({"listeners":1})");
  popup_a->answer(R"({"listeners":0})");

  // The message is pasted in as JSON, so a string has to bring its own quotes, as "ping" does
  // below.
  const auto post = [](int port, const std::string& message) {
    return R"({"method":"port.post","args":[)" + std::to_string(port) + "," + message + "]}";
  };
  // The opener reaches the receiver that listened; the receiver the opener.
  EXPECT_EQ(now(window, true, content("a"), post(1, R"("ping")")), "{}");
  EXPECT_EQ(text(background_a->events.back().event),
            R"({"type":"port.message","port":1,"message":"ping"})");
  // The one event is the earlier "connect": having reported no listeners, the popup is not an end
  // of the port.
  EXPECT_EQ(popup_a->events.size(), 1u);
  EXPECT_EQ(now(background_a, false, page("a"), post(1, R"("pong")")), "{}");
  EXPECT_EQ(text(window->events.back().event),
            R"({"type":"port.message","port":1,"message":"pong"})");
  // A context that is not an end of the port (another extension's, the page that did not
  // listen) cannot use it.
  const std::string refused = R"({"error":"Attempting to use a disconnected port object"})";
  EXPECT_EQ(now(window, true, content("b"), post(1, "1")), refused);
  EXPECT_EQ(now(popup_a, false, page("a", "popup.html"), post(1, "1")), refused);
  // The receiver lets go: the opener hears it, without an error, and the port is gone.
  EXPECT_EQ(now(background_a, false, page("a"), R"({"method":"port.disconnect","args":[1]})"),
            "{}");
  EXPECT_EQ(text(window->events.back().event), R"({"type":"port.disconnect","port":1})");
  EXPECT_EQ(now(window, true, content("a"), post(1, "1")), refused);

  // Nobody listens: the opener's port closes with the reason.
  EXPECT_EQ(now(window, true, content("a"), connect), R"({"value":2})");
  // The first page without listeners does not close the port yet; the refusal is known once the
  // second has answered too. It reaches the opener as an event because its connect request was
  // already answered with the number 2.
  background_a->answer(R"({"listeners":0})");
  popup_a->answer(R"({"listeners":0})");
  EXPECT_EQ(
      text(window->events.back().event),
      R"({"type":"port.disconnect","port":2,"error":"Could not establish connection. Receiving end does not exist."})");

  // The opener's context goes away (its document is replaced): the receivers hear of it.
  EXPECT_EQ(now(window, true, content("a"), connect), R"({"value":3})");
  background_a->answer(R"({"listeners":1})");
  popup_a->answer(R"({"listeners":1})");
  // Both pages listened this time, so both are ends of port 3 and both must hear that it is
  // closed.
  EXPECT_EQ(now(window, true, content("a"), R"({"method":"context.close","args":[]})"), "{}");
  EXPECT_EQ(text(background_a->events.back().event), R"({"type":"port.disconnect","port":3})");
  EXPECT_EQ(text(popup_a->events.back().event), R"({"type":"port.disconnect","port":3})");

  // No page of the extension at all: the connection is refused at once.
  EXPECT_EQ(now(window, true, content("b"), connect), kNobody);
}

TEST_F(ExtensionMessaging, AGoneEndpointClosesItsPortsAndCountsAsNoAnswer) {
  open(background_a, false, page("a"));
  open(window, true, content("a"));
  EXPECT_EQ(
      now(background_a, false, page("a"), R"({"method":"tabs.connect","args":[1,"down",null]})"),
      R"({"value":1})");
  // This makes the window an end of port 1. The message sent next is left unanswered, so the
  // window goes away with both an open port and an open request.
  window->answer(R"({"listeners":1})");
  auto waiting =
      ask(background_a, false, page("a"), R"({"method":"tabs.sendMessage","args":[1,"m",null]})");
  // The window's web process ends.
  messaging.forget(*window);
  EXPECT_EQ(waiting->value_or("(waiting)"), kNobody);
  EXPECT_EQ(text(background_a->events.back().event), R"({"type":"port.disconnect","port":1})");

  // A closed window (its object released) is noticed at the next request: its tab is gone.
  open(other_window, true, content("a"));
  // This releases the last owner the test has, so the tab can vanish only if the messaging does
  // not keep the endpoint alive itself. Its number is 2 because 1 went to the window forgotten
  // above and is not given out again.
  other_window.reset();
  EXPECT_EQ(
      now(background_a, false, page("a"), R"({"method":"tabs.sendMessage","args":[2,"m",null]})"),
      R"({"error":"No tab with id: 2."})");
}

TEST_F(ExtensionMessaging, MessagesWaitForABackgroundThatIsStillLoading) {
  // Without this the message below would be refused at once, as extension a has no page open yet.
  messaging.expect_background("a");
  open(window, true, content("a"));
  auto early = ask(window, true, content("a"), kSend);
  EXPECT_FALSE(early->has_value());
  // The background announces itself once its scripts have run; the message goes on.
  open(background_a, false, page("a"));
  // Opening the background has already delivered the waiting message, so there is an event to
  // answer without any further step.
  background_a->answer(R"({"listeners":1,"responded":true,"value":1})");
  EXPECT_EQ(early->value_or("(waiting)"), R"({"value":1})");
  // From then on messages go at once.
  auto later = ask(window, true, content("a"), kSend);
  // The two events are the early message and this one, which was delivered before ask() returned.
  EXPECT_EQ(background_a->events.size(), 2u);
}

TEST_F(ExtensionMessaging, BroadcastsReachEveryAnnouncedContextOfTheExtensionOrOnlyItsPages) {
  open(background_a, false, page("a"));
  open(popup_a, false, page("a", "popup.html"));
  open(window, true, content("a"));
  open(window, true, content("a", 7));
  open(window, true, content("b"));
  open(background_b, false, page("b"));
  // Turns what an endpoint received into "extension@frame type" texts and empties it, so every
  // check sees just the events since the one before.
  const auto heard = [](const std::shared_ptr<Endpoint>& endpoint) {
    std::vector<std::string> out;
    for (const Event& event : endpoint->events)
      out.push_back(event.extension + "@" + std::to_string(event.frame) + " " + type_of(event));
    endpoint->events.clear();
    return out;
  };
  const struct {
    bool pages_only;
    std::vector<std::string> background, popup, tab;
  } cases[] = {
      {false,
       {"a@0 storage.changed"},
       {"a@0 storage.changed"},
       {"a@0 storage.changed", "a@7 storage.changed"}},
      {true, {"a@0 storage.changed"}, {"a@0 storage.changed"}, {}},
  };
  for (const auto& c : cases) {
    messaging.broadcast("a", R"({"type":"storage.changed"})", c.pages_only);
    EXPECT_EQ(heard(background_a), c.background) << c.pages_only;
    EXPECT_EQ(heard(popup_a), c.popup) << c.pages_only;
    EXPECT_EQ(heard(window), c.tab) << c.pages_only;
    EXPECT_TRUE(heard(background_b).empty());
  }
  // A closed context, and the contexts of a window that is gone, hear nothing more.
  EXPECT_EQ(now(popup_a, false, page("a", "popup.html"), R"({"method":"context.close","args":[]})"),
            "{}");
  // The popup closed its context but its endpoint still exists, while the window's endpoint is
  // released without closing anything. The next broadcast has to leave out both.
  window.reset();
  messaging.broadcast("a", R"({"type":"alarm"})", false);
  EXPECT_EQ(heard(background_a), std::vector<std::string>{"a@0 alarm"});
  EXPECT_TRUE(heard(popup_a).empty());
}

// A request's hold is what bounds the extension's messages in flight: the message counts until
// every context it went to has answered, also after the sender has its reply, and while it waits
// for the background to load.
TEST_F(ExtensionMessaging, WhatARequestHandsOnKeepsItsHoldUntilAnswered) {
  auto answered = std::make_shared<std::optional<std::string>>();
  const auto send = [&](const std::string& id) {
    shell::ExtensionReply reply = [answered](std::string text) { *answered = std::move(text); };
    // The test keeps only a weak reference, so once send() returns the hold lives exactly as long
    // as something in the messaging still owns it. expired() therefore tells when the last owner
    // let go.
    auto hold = std::make_shared<int>(0);
    messaging.handle(window, true, content(id), *read_api_request(kSend), reply, hold);
    return std::weak_ptr<void>(hold);
  };
  open(background_a, false, page("a"));
  open(popup_a, false, page("a", "popup.html"));
  std::weak_ptr<void> held = send("a");
  background_a->answer(R"({"listeners":1,"responded":true,"value":1})");
  EXPECT_EQ(*answered, R"({"value":1})");
  EXPECT_FALSE(held.expired()) << "the popup has not answered";
  popup_a->answer(R"({"listeners":0})");
  EXPECT_TRUE(held.expired());

  messaging.expect_background("b");
  held = send("b");
  EXPECT_FALSE(held.expired()) << "waiting for the background";
  open(background_b, false, page("b"));
  // On opening, the message passes from the waiting list to the background's event, and the hold
  // must go along with it without a gap.
  EXPECT_FALSE(held.expired());
  background_b->answer(R"({"listeners":0})");
  EXPECT_TRUE(held.expired());
}

TEST_F(ExtensionMessaging, RefusesWhatCannotBeAMessage) {
  // The first source says it belongs to a while its addresses are in the origin of b. It is
  // written out by hand because page() cannot produce such a mismatch.
  const struct {
    const char* name;
    shell::ExtensionSource source;
    std::string request;
    std::string reply;
  } cases[] = {
      {"a page that is not of its extension's origin",
       {"a", 0, "webkit-extension://b/bg.html", "webkit-extension://b/bg.html", true},
       kSend,
       R"({"error":"invalid request"})"},
      {"a port that is not a number", content("a"), R"({"method":"port.post","args":["1",2]})",
       R"({"error":"invalid request"})"},
  };
  // With a background open, a request that was wrongly let through would leave an event there,
  // which the last check would notice.
  open(background_a, false, page("a"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(now(window, true, c.source, c.request), c.reply);
  }
  EXPECT_TRUE(background_a->events.empty());
}

TEST_F(ExtensionMessaging, AMessageForManyFramesGoesOutNoFasterThanTheyTakeIt) {
  testing::ManualExecutor executor;
  InFlight in_flight(executor);
  // The gate is asked once for each copy of a message, with its size, and `go` sends that copy
  // when there is room. The hold given to `go` keeps the room taken until the receiving frame has
  // answered.
  messaging.set_gate([&in_flight](const std::string& id, std::size_t bytes,
                                  std::function<void(std::shared_ptr<void>)> go) {
    in_flight.make(id, bytes, std::move(go));
  });
  open(background_a, false, page("a"));
  constexpr std::uint64_t kFrames = 20;
  for (std::uint64_t frame = 0; frame < kFrames; ++frame)
    open(window, true, content("a", frame));
  // 5 MiB for each of 20 frames: a copy for each frame at once would be 100 MiB; twelve fit in
  // the extension's 64 MiB.
  const std::string message(std::size_t{5} * 1024 * 1024, 'x');
  auto reply = ask(background_a, false, page("a"),
                   R"({"method":"tabs.sendMessage","args":[1,")" + message + R"(",null]})");
  // Twelve copies take 60 MiB and a thirteenth would make 65. The request's own 5 MiB are not
  // counted, as ask() passes no hold and does not go through InFlight::request().
  EXPECT_EQ(window->events.size(), 12u);
  for (std::uint64_t answered = 0; answered < kFrames; ++answered) {
    EXPECT_FALSE(reply->has_value());
    // One answer makes room for one more copy, and the frames are served in the order they were
    // opened. After the first answer 13 copies have gone out, after the eighth all 20, and from
    // then on the number stays.
    EXPECT_EQ(window->answer(R"({"listeners":1,"responded":false})").frame, answered);
    executor.run_until_idle();
    EXPECT_EQ(window->events.size(), std::min<std::uint64_t>(kFrames, 13 + answered));
  }
  // Every frame listened but none responded, so the reply is empty rather than an error, and it
  // comes with the twentieth answer and not sooner.
  EXPECT_EQ(reply->value_or("(waiting)"), "{}");
}

}  // namespace
}  // namespace vimo::extensions
