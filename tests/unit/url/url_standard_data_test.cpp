// Runs the URL Standard's own conformance data (urltestdata.json, IdnaTestV2.json) against the
// parser, read in place from the shared test data folder.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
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

// The installed ICU's UTS #46 table can be older than the one the data was made from. A case
// that fails is put down to that only when a precise rule says so: the input holds a code point
// unassigned in ICU's Unicode version, or one whose mapping changed in a later table, and
// mapping those code points as the later table does makes the case pass.
class NewerUnicode {
 public:
  NewerUnicode() {
    UErrorCode status = U_ZERO_ERROR;
    m_idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    m_casefold = unorm2_getNFKCCasefoldInstance(&status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    u_getUnicodeVersion(m_unicode);
  }
  ~NewerUnicode() { uidna_close(m_idna); }
  NewerUnicode(const NewerUnicode&) = delete;
  NewerUnicode& operator=(const NewerUnicode&) = delete;

  std::string versions() const {
    UVersionInfo icu;
    u_getVersion(icu);
    char icu_text[U_MAX_VERSION_STRING_LENGTH], unicode_text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(icu, icu_text);
    u_versionToString(m_unicode, unicode_text);
    return std::string("ICU ") + icu_text + ", Unicode " + unicode_text;
  }

  // Why `input` may fail through no fault of the parser, or "" when no rule applies. `passes`
  // runs the case on another input.
  template <class F>
  std::string reason(const std::string& input, F&& passes) const {
    std::string later_input, why;
    for (int32_t i = 0; i < static_cast<int32_t>(input.size());) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(input.data(), i, static_cast<int32_t>(input.size()), c);
      if (c < 0) {
        later_input.append(input, start, i - start);
        continue;
      }
      UVersionInfo age;
      u_charAge(c, age);
      if (age[0] == 0 && age[1] == 0 && !is_noncharacter(c)) {
        return hex(c) + " is unassigned in ICU's Unicode";
      }
      if (std::string mapped, rule; later_mapping(c, mapped, rule)) {
        later_input += mapped;
        if (why.find(rule) == std::string::npos) why += (why.empty() ? "" : "; ") + rule;
      } else {
        later_input.append(input, start, i - start);
      }
    }
    return !why.empty() && passes(later_input) ? why : "";
  }

 private:
  static bool is_noncharacter(UChar32 c) {
    return (c & 0xfffe) == 0xfffe || (c >= 0xfdd0 && c <= 0xfdef);
  }

  static std::string hex(UChar32 c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
  }

  static std::string utf8(const UChar* s, int32_t length) {
    std::string out(static_cast<size_t>(length) * 3, '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, s, length, &status);
    out.resize(U_SUCCESS(status) ? written : 0);
    return out;
  }

  bool unicode_before(int major, int minor) const {
    return m_unicode[0] < major || (m_unicode[0] == major && m_unicode[1] < minor);
  }

  // How a later UTS #46 table than ICU's maps `c`, if it differs.
  bool later_mapping(UChar32 c, std::string& mapped, std::string& rule) const {
    // Unicode 15.1 maps capital sharp s to the small one instead of to "ss".
    if (c == 0x1e9e && unicode_before(15, 1)) {
      mapped = "\u00DF";
      rule = "U+1E9E maps to U+00DF since Unicode 15.1, to \"ss\" before";
      return true;
    }
    // Unicode 16.0 maps by NFKC_Casefold many code points that earlier tables disallowed
    // (Georgian capitals, Hangul fillers, some compatibility ideographs and letters).
    if (!unicode_before(16, 0)) return false;
    UChar one[2], label[64];
    int32_t length = 0;
    U16_APPEND_UNSAFE(one, length, c);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    uidna_labelToASCII(m_idna, one, length, label, 64, &info, &status);
    if ((info.errors & UIDNA_ERROR_DISALLOWED) == 0) return false;
    UChar folded[64];
    status = U_ZERO_ERROR;
    int32_t folded_length = unorm2_normalize(m_casefold, one, length, folded, 64, &status);
    if (U_FAILURE(status) ||
        std::u16string_view(folded, folded_length) == std::u16string_view(one, length)) {
      return false;
    }
    mapped = utf8(folded, folded_length);
    rule = hex(c) + " maps by NFKC_Casefold since Unicode 16.0, disallowed before";
    return true;
  }

  UIDNA* m_idna = nullptr;
  const UNormalizer2* m_casefold = nullptr;
  UVersionInfo m_unicode{};
};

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
  int total = 0, passed = 0;
  std::ostringstream failures;
  for (const json& c : data) {
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"];
    const std::string base = c.contains("base") && c["base"].is_string() ? c["base"] : "(none)";
    const std::string diff = check_case(c);
    if (diff.empty()) {
      ++passed;
    } else {
      failures << json(input) << " against " << base << ": " << diff << "\n";
    }
  }
  std::cout << "urltestdata.json: " << passed << " of " << total << " cases pass\n";
  EXPECT_GT(total, 0);
  EXPECT_EQ(failures.str(), "");
}

// Compares one IdnaTestV2 case on `input`; returns the first difference, or "" when it passes.
std::string check_idna_case(const std::string& input, const json& output) {
  auto u = url::Url::parse("https://" + input + "/x");
  if (output.is_null()) return u ? "parsed as " + u->href() + " but must fail" : "";
  const std::string want = output;
  if (!u) return "failed (" + u.error() + ") but must give host " + want;
  if (u->hostname() != want || u->href() != "https://" + want + "/x") {
    return "gave " + u->href() + ", want host " + want;
  }
  return "";
}

// Every host the data refuses is refused and every other one has exactly the expected ASCII
// form, but for cases that only a newer Unicode than the installed ICU's can pass.
TEST(UrlStandardData, EveryIdnaTestV2HostGivesTheExpectedAsciiFormOrFails) {
  const json data = load("IdnaTestV2.json");
  ASSERT_TRUE(data.is_array());
  const NewerUnicode newer;
  int total = 0, passed = 0, skipped = 0;
  std::ostringstream failures, skips;
  for (const json& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    if (input.empty()) continue;  // "https:///x" would test something else
    ++total;
    const std::string diff = check_idna_case(input, c["output"]);
    if (diff.empty()) {
      ++passed;
      continue;
    }
    const std::string reason = newer.reason(input, [&](const std::string& later) {
      return check_idna_case(later, c["output"]).empty();
    });
    if (reason.empty()) {
      failures << json(input) << ": " << diff << "\n";
    } else {
      ++skipped;
      skips << "  " << json(input) << ": " << reason << "\n";
    }
  }
  std::cout << "IdnaTestV2.json: " << passed << " of " << total << " cases pass, " << skipped
            << " skipped as beyond " << newer.versions() << ":\n"
            << skips.str();
  EXPECT_GT(total, 0);
  EXPECT_EQ(failures.str(), "");
}

}  // namespace
