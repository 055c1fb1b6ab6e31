// International host names by UTS 46 as the URL Standard runs it: what its conformance data
// leaves out (the Bidi rule) and the checks that the standard turns off or keeps.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/url/url.h"

namespace {

struct HostCase {
  const char* input;
  const char* href;  // nullptr: the address must not parse
  const char* why;
};

void expect_hosts(const std::vector<HostCase>& cases) {
  for (const HostCase& c : cases) {
    auto u = url::Url::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(u.ok()) << c.input << " (" << c.why << ") parsed as " << u->href();
    } else if (!u.ok()) {
      ADD_FAILURE() << c.input << " (" << c.why << ") failed: " << u.error();
    } else {
      EXPECT_EQ(u->href(), c.href) << c.input << " (" << c.why << ")";
    }
  }
}

// The shared IdnaTestV2 data is made without Bidi cases. The rule (RFC 5893, section 2) binds
// every label of a name that holds a right-to-left label, and only such names.
TEST(UrlInternationalHost, BidiRuleHoldsForEveryLabelOfARightToLeftName) {
  expect_hosts({
      {"http:\u05D01\u0661", nullptr, "European and Arabic digits in one right-to-left label"},
      {"http://\u05D0\u0661\u06F1/", nullptr, "Arabic and extended Arabic-Indic digits together"},
      {"http:\u0627-\u0300", nullptr, "right-to-left label ending in a hyphen and a mark"},
      {"http://1\u05D0/", nullptr, "right-to-left label starting with a digit"},
      {"http://\u05D0a/", nullptr, "left-to-right letter in a right-to-left label"},
      {"http://\u05D0.1a/", nullptr, "label of a right-to-left name starting with a digit"},
      {"http://a-.\u05D0/", nullptr, "label of a right-to-left name ending in a hyphen"},
      {"http://\u05D0\u05D1/", "http://xn--4dbc/", "Hebrew letters"},
      {"http://\u05D01/", "http://xn--1-zhc/", "right-to-left label ending in a digit"},
      {"http://\u0627\u0661/", "http://xn--mgb0j/", "Arabic letter and Arabic digit"},
      {"http://\u0627"
       "1/",
       "http://xn--1-ymc/", "Arabic letter and European digit"},
      {"http://\u05D0\u0300/", "http://xn--ksa35l/", "right-to-left label ending in a mark"},
      {"http://\u05D0\u05D1.com/", "http://xn--4dbc.com/", "left-to-right label beside it"},
      {"http://a-.\u00E9/", "http://a-.xn--9ca/", "no right-to-left label, no Bidi rule"},
  });
}

// CheckHyphens and VerifyDnsLength are off in the URL Standard, STD3 rules too; joiners are
// still checked.
TEST(UrlInternationalHost, HyphensLengthsAndSymbolsAreAllowedJoinersAreChecked) {
  const std::string long_label(70, 'a');
  const std::string long_name =
      "http://\u00E9." + long_label + "." + long_label + "." + long_label + "." + long_label + "/";
  const std::string long_name_href =
      "http://xn--9ca." + long_label + "." + long_label + "." + long_label + "." + long_label + "/";
  const std::string long_label_input = "http://\u00E9" + long_label + "/";
  const std::string long_label_href = "http://xn--" + long_label + "-9cg/";
  expect_hosts({
      {"https://\u2603/", "https://xn--n3h/", "symbol"},
      {"https://%E2%98%83/", "https://xn--n3h/", "escaped symbol"},
      {"https://\u00E9'/", "https://xn--'-9fa/", "ASCII punctuation beside a non-ASCII letter"},
      {"https://-\u00E9-/", "https://xn-----bja/", "hyphens at both ends"},
      {"https://ab--\u00E9/", "https://xn--ab---epa/", "hyphens in the third and fourth place"},
      {long_label_input.c_str(), long_label_href.c_str(), "label over 63 bytes"},
      {long_name.c_str(), long_name_href.c_str(), "name over 253 bytes"},
      {"http://\u00E9..a/", "http://xn--9ca..a/", "empty label"},
      {"http://<\u0338\u00E9/", "http://xn--9ca572o/", "\"<\" joined with U+0338 into U+226E"},
      {"http://\u00AD/", nullptr, "nothing left once mapped"},
      {"http://\u00E9\uFF03/", nullptr, "U+FF03 maps to the forbidden \"#\""},
      {"http://a\u200Db\u00E9/", nullptr, "zero width joiner not after a virama"},
  });
}

// In a name with non-ASCII text an "xn--" label goes through UTS 46 validation. A name of ASCII
// only is lower-cased and nothing else, invalid "xn--" labels included, as the data expects.
TEST(UrlInternationalHost, PunycodeLabelsOfInternationalNamesAreValidated) {
  expect_hosts({
      {"http://\u00E9.xn--nxasmq6b/", "http://xn--9ca.xn--nxasmq6b/", "valid Punycode"},
      {"http://\u00E9.XN--NXASMQ6B/", "http://xn--9ca.xn--nxasmq6b/", "upper-case Punycode"},
      {"http://\u00E9.xn--ab---ooa/", "http://xn--9ca.xn--ab---ooa/", "decodes to \"ab--\u00E4\""},
      {"http://\u00E9.xn--/", nullptr, "decodes to nothing"},
      {"http://\u00E9.xn--ascii-/", nullptr, "decodes to ASCII only"},
      {"http://\u00E9.xn--a/", nullptr, "decodes to a control character"},
      {"http://\u00E9.xn---/", nullptr, "not Punycode"},
      {"http://\u00E9.xn--xn---ooa/", nullptr, "decodes to \"xn--\u00E4\", itself an ACE label"},
      {"http://\u00E9.xn--\u00E4/", nullptr, "non-ASCII text after \"xn--\""},
      {"http://XN--A.Example/", "http://xn--a.example/", "ASCII name, only lower-cased"},
      {"http://xn--xn---ooa/", "http://xn--xn---ooa/", "ASCII name, only lower-cased"},
  });
}

// One ICU object serves all threads.
TEST(UrlInternationalHost, ParsesTheSameFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        auto u = url::Url::parse("https://b\u00FCcher.example/");
        auto bidi = url::Url::parse("http://\u05D0.1a/");
        if (!u.ok() || u->host() != "xn--bcher-kva.example" || bidi.ok()) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
