// The Web Platform Tests' URL data, run against the parser. Each file is one parameterless test
// that reports every mismatching case, so one run shows the whole picture.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "base/url/url.h"
#include "json_surrogates.h"

namespace vimo::url {
namespace {

// A file that cannot be opened gives an empty text, on which parse throws, so the test fails
// instead of passing without cases.
nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(VIMO_URL_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(test::replace_lone_surrogates(text.str()));
}

// Describes how `url` differs from the expected getters of `expected` ("" when it does not).
std::string mismatch(const Url& url, const nlohmann::json& expected) {
  // The keys are also the field names in the test data, so one name serves for the lookup and the
  // message.
  const std::pair<const char*, std::string> actual[] = {
      {"href", std::string(url.href())},         {"protocol", std::string(url.protocol())},
      {"username", std::string(url.username())}, {"password", std::string(url.password())},
      {"host", std::string(url.host())},         {"hostname", std::string(url.hostname())},
      {"port", std::string(url.port())},         {"pathname", std::string(url.pathname())},
      {"search", std::string(url.search())},     {"hash", std::string(url.hash())},
      {"origin", url.origin().serialize()},
  };
  std::string out;
  for (const auto& [key, value] : actual) {
    // A getter the entry does not list is skipped. The contains check must come first, because
    // reading a missing key from a const json object is undefined.
    if (expected.contains(key) && expected[key].get<std::string>() != value) {
      out += std::string(" ") + key + "=" + value + " (expected " +
             expected[key].get<std::string>() + ")";
    }
  }
  return out;
}

TEST(UrlConformance, UrlTestData) {
  int checked = 0;
  for (const auto& entry : load("urltestdata.json")) {
    // The data mixes plain strings, used as remarks, with the case objects.
    if (!entry.is_object()) continue;
    ++checked;
    const std::string input = entry["input"];
    std::optional<Url> base;
    if (entry["base"].is_string()) {
      auto parsed = Url::parse(entry["base"].get<std::string>());
      // A base that does not parse ends the whole test, since the case has no meaning without it.
      ASSERT_TRUE(parsed) << "base " << entry["base"];
      base = *parsed;
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    // A missing "failure" field means the input must parse. Entries that must fail have no getters
    // to compare, so they stop here.
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url) << "parsed " << entry["input"] << " as " << (url ? url->href() : "");
      continue;
    }
    // Recorded without ending the test, so the remaining cases are still checked.
    if (!url) {
      ADD_FAILURE() << "failed to parse " << entry["input"] << ": " << url.error();
      continue;
    }
    const std::string diff = mismatch(*url, entry);
    EXPECT_EQ(diff, "") << "input " << entry["input"] << " base " << entry["base"];
    // The serialization must read back as itself.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  // Catches a data file that was cut short or changed its layout, with which the loop would check
  // little and still pass.
  EXPECT_GT(checked, 800);
}

// Parses "https://{host}/x" and checks the host against `expected` (null = must fail).
void check_host_case(const std::string& host, const nlohmann::json& expected,
                     std::vector<std::string>& failures) {
  // No port is given, so host and hostname must agree. The path check catches a host that spills
  // over: a/b would parse with hostname a and path /b/x.
  const auto url = Url::parse("https://" + host + "/x");
  std::string problem;
  if (expected.is_null()) {
    if (url) problem = "parsed as " + std::string(url->hostname());
  } else if (!url) {
    problem = "failed: " + url.error();
  } else if (url->hostname() != expected.get<std::string>() || url->host() != url->hostname() ||
             url->pathname() != "/x") {
    problem = "got " + std::string(url->href());
  }
  // Adds at most one entry per call, so an empty list means the case passed.
  if (!problem.empty()) failures.push_back(problem);
}

TEST(UrlConformance, ToAscii) {
  int checked = 0;
  for (const auto& entry : load("toascii.json")) {
    if (!entry.is_object()) continue;
    ++checked;
    std::vector<std::string> failures;
    check_host_case(entry["input"], entry["output"], failures);
    for (const auto& f : failures)
      ADD_FAILURE() << entry["input"] << ": " << f;
  }
  EXPECT_GT(checked, 80);
}

// Escapes characters that would end the host in an https URL, so that they reach the host parser,
// which decodes them: a/b is sent as a%2Fb. The percent sign is left alone, so escapes already in
// the input are decoded as well.
std::string encode_delimiters(const std::string& input) {
  std::string out;
  for (char c : input) {
    switch (c) {
      case ':':
        out += "%3A";
        break;
      case '/':
        out += "%2F";
        break;
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      case '\\':
        out += "%5C";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// IdnaTestV2 cases that ICU 72 (Unicode 15.0) cannot pass, listed in
// idna_known_failures.txt (with the reasons). A case that starts passing must leave this list.
std::set<std::string> known_idna_failures() {
  std::ifstream in(std::string(VIMO_URL_TEST_SOURCE) + "/idna_known_failures.txt");
  std::set<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // Lines are kept as they stand and later compared as text, so each must match the JSON form of
    // the input, quotes included. That form starts with a quote, so it cannot be mistaken for a
    // "#" remark.
    if (!line.empty() && line[0] != '#') out.insert(line);
  }
  return out;
}

TEST(UrlConformance, IdnaTestV2) {
  const auto known = known_idna_failures();
  std::set<std::string> failed;
  int checked = 0;
  for (const auto& entry : load("IdnaTestV2.json")) {
    if (!entry.is_object() || entry["input"].get<std::string>().empty()) continue;
    ++checked;
    const std::string input = entry["input"];
    std::vector<std::string> failures;
    check_host_case(encode_delimiters(input), entry["output"], failures);
    if (failures.empty()) continue;
    // The last argument of dump escapes non-ASCII characters, so any input becomes one line of
    // plain ASCII that can be kept in the list.
    failed.insert(nlohmann::json(input).dump(-1, ' ', true));
    if (!known.count(nlohmann::json(input).dump(-1, ' ', true))) {
      ADD_FAILURE() << nlohmann::json(input).dump(-1, ' ', true) << ": " << failures.front();
    }
  }
  // The check in the other direction: a listed input that did not fail, or that is no longer in
  // the data, is reported.
  for (const auto& k : known) {
    EXPECT_TRUE(failed.count(k)) << k << " passes now: remove it from idna_known_failures.txt";
  }
  EXPECT_GT(checked, 2000);
}

}  // namespace
}  // namespace vimo::url
