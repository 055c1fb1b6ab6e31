// Runs the URL Standard's own conformance data (urltestdata.json, IdnaTestV2.json) against the
// parser, read in place from the shared test data folder.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

using nlohmann::json;

bool is_hex4(const std::string& s, size_t i) {
  if (i + 4 > s.size()) return false;
  for (size_t k = i; k < i + 4; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  return true;
}

// The data holds a few lone surrogates ("a\ud900z"), which are not Unicode text. A page's URL
// parser sees them as U+FFFD, so that is what they become here before the JSON is read.
std::string replace_lone_surrogates(std::string text) {
  auto unit = [&](size_t i) { return std::stoul(text.substr(i + 2, 4), nullptr, 16); };
  auto is_escape = [&](size_t i) { return text.compare(i, 2, "\\u") == 0 && is_hex4(text, i + 2); };
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (!is_escape(i)) {
      ++i;  // skip the escaped character, a backslash included
      continue;
    }
    unsigned long u = unit(i);
    if (u >= 0xd800 && u <= 0xdbff && is_escape(i + 6) && unit(i + 6) >= 0xdc00 &&
        unit(i + 6) <= 0xdfff) {
      i += 11;  // a valid pair
    } else if (u >= 0xd800 && u <= 0xdfff) {
      text.replace(i + 2, 4, "fffd");
      i += 5;
    } else {
      i += 5;
    }
  }
  return text;
}

json load(const std::string& name) {
  std::ifstream in(std::string(URL_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "cannot read " << name << " from " << URL_TEST_DATA_DIR;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

// Cases whose result hangs on IDNA decisions where libidn2 departs from UTS #46 as the URL
// Standard runs it. Each stays listed with the reason; the test fails if one starts passing.
struct Skip {
  const char* input;
  const char* reason;
};
constexpr const char* SNOWMAN =
    "U+2603 is valid in UTS #46 (status NV8) but disallowed by IDNA2008, which libidn2 enforces";
const Skip SKIPPED_URL_CASES[] = {
    {"ftp://%e2%98%83", SNOWMAN},
    {"https://%e2%98%83", SNOWMAN},
};
// Here libidn2 does not refuse but gives another ASCII form.
constexpr const char* SHARP_S =
    "libidn2's Unicode 14 table maps U+1E9E to \"ss\"; UTS #46 since Unicode 15.1 maps it to "
    "U+00DF";
const Skip SKIPPED_IDNA_CASES[] = {
    {"FA\u1E9E.de", SHARP_S},
    {"FA\u1E9E.DE", SHARP_S},
};

template <size_t N>
const char* skip_reason(const Skip (&list)[N], const std::string& input) {
  for (const Skip& s : list) {
    if (input == s.input) return s.reason;
  }
  return nullptr;
}

// Compares one case; returns the first difference, or "" when the case passes.
std::string check_case(const json& c) {
  const std::string input = c["input"];
  std::optional<url::Url> base;
  if (c.contains("base") && c["base"].is_string()) {
    auto b = url::Url::parse(c["base"].get<std::string>());
    if (!b) {
      return c.value("failure", false) ? "" : "base does not parse";
    }
    base = *b;
  }
  auto u = url::Url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    return u ? "parsed as " + u->href() + " but must fail" : "";
  }
  if (!u) return "failed (" + u.error() + ") but must give " + c["href"].get<std::string>();
  const std::pair<const char*, std::string> fields[] = {
      {"href", u->href()},
      {"protocol", u->protocol()},
      {"username", std::string(u->username())},
      {"password", std::string(u->password())},
      {"host", u->host_and_port()},
      {"hostname", u->hostname()},
      {"port", u->port_text()},
      {"pathname", u->pathname()},
      {"search", u->search()},
      {"hash", u->hash()},
      {"origin", u->origin()},
  };
  for (const auto& [name, got] : fields) {
    if (!c.contains(name)) continue;
    const std::string want = c[name];
    if (got != want) return std::string(name) + " is \"" + got + "\", want \"" + want + "\"";
  }
  // The serialisation is a fixed point: parsing it again gives the same URL.
  auto again = url::Url::parse(u->href());
  if (!again || again->href() != u->href()) return "href does not parse back to itself";
  return "";
}

TEST(UrlStandardData, EveryCaseOfUrlTestDataParsesOrFailsAsTheStandardSays) {
  const json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  int total = 0, passed = 0, skipped = 0;
  std::ostringstream failures;
  for (const json& c : data) {
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"];
    const std::string base = c.contains("base") && c["base"].is_string() ? c["base"] : "(none)";
    const std::string diff = check_case(c);
    if (const char* reason = skip_reason(SKIPPED_URL_CASES, input)) {
      ++skipped;
      if (diff.empty())
        failures << "skipped case now passes, unlist it: " << json(input) << "\n";
      else
        std::cout << "skipped " << json(input) << ": " << reason << " (" << diff << ")\n";
      continue;
    }
    if (diff.empty()) {
      ++passed;
    } else {
      failures << json(input) << " against " << base << ": " << diff << "\n";
    }
  }
  std::cout << "urltestdata.json: " << passed << " of " << total << " cases pass, " << skipped
            << " skipped\n";
  EXPECT_GT(total, 0);
  EXPECT_EQ(failures.str(), "");
}

// IDNA through libidn2 is stricter than UTS #46 in places (IDNA2008's repertoire, labels over 63
// bytes, an older Unicode table), so some hosts that the data admits are refused; those are
// counted and shown. What must hold without exception: a host the data refuses is refused, and
// a host that parses has exactly the expected ASCII form.
TEST(UrlStandardData, IdnaTestV2HostsAreRefusedOrGiveTheExpectedAsciiForm) {
  const json data = load("IdnaTestV2.json");
  ASSERT_TRUE(data.is_array());
  int total = 0, passed = 0, refused = 0, skipped = 0;
  std::ostringstream failures, refusals;
  for (const json& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    if (input.empty()) continue;  // "https:///x" would test something else
    ++total;
    auto u = url::Url::parse("https://" + input + "/x");
    std::string diff;
    if (c["output"].is_null()) {
      if (u) diff = "parsed as " + u->href() + " but must fail";
    } else if (!u) {
      ++refused;
      refusals << "  " << json(input) << " (want " << c["output"].get<std::string>() << ")\n";
      continue;
    } else {
      const std::string want = c["output"];
      if (u->hostname() != want || u->href() != "https://" + want + "/x") {
        diff = "gave " + u->href() + ", want host " + want;
      }
    }
    if (const char* reason = skip_reason(SKIPPED_IDNA_CASES, input)) {
      ++skipped;
      if (diff.empty())
        failures << "skipped case now passes, unlist it: " << json(input) << "\n";
      else
        std::cout << "skipped " << json(input) << ": " << reason << " (" << diff << ")\n";
      continue;
    }
    if (diff.empty())
      ++passed;
    else
      failures << json(input) << ": " << diff << "\n";
  }
  std::cout << "IdnaTestV2.json: " << passed << " of " << total << " cases pass, " << refused
            << " valid hosts refused by libidn2, " << skipped << " skipped\n"
            << refusals.str();
  EXPECT_GT(total, 0);
  EXPECT_EQ(failures.str(), "");
}

}  // namespace
