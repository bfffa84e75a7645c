// The forms of a secret that masking looks for: a secret that no escaping
// changes has only itself, any other every escaped form.

#include "base/secret_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brulon {
namespace {

TEST(SecretForms, EveryEscapedFormOfTheSecret) {
  struct Case {
    std::string secret;
    std::vector<std::string> forms;  // among the forms
    size_t count;                    // 0: more than one
  };
  const std::vector<Case> cases = {
      {"", {}, 0},
      {"demo", {"demo"}, 1},
      {"Pa55 word-_.~!#$%^*()+=[]{}|;:,?`@", {"Pa55 word-_.~!#$%^*()+=[]{}|;:,?`@"}, 1},
      {"a&b", {"a&b", "a&amp;b"}, 0},
      {"a<b>", {"a&lt;b&gt;"}, 0},
      {"a\"b", {"a&quot;b", "a\\\"b"}, 0},
      {"a'b", {"a&apos;b", "a&#39;b"}, 0},
      {"a/b", {"a/b", "a\\/b"}, 0},
      {"a\\b", {"a\\\\b"}, 0},
      {"a\tb", {"a\\tb", "a\\u0009b"}, 0},
      {"a\r\nb", {"a\nb", "a\\r\\nb", "a\\nb"}, 0},
      {"\xC3\xB1", {"\xC3\xB1", "\\u00f1", "\\u00F1"}, 0},
      {"a\x7F", {"a\x7F"}, 1},  // DEL is escaped by neither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    const std::vector<std::string> forms = SecretForms(c.secret);
    if (c.secret.empty()) {
      EXPECT_TRUE(forms.empty());
      continue;
    }
    for (const std::string& form : c.forms) EXPECT_NE(std::find(forms.begin(), forms.end(), form), forms.end()) << form;
    if (c.count) EXPECT_EQ(forms.size(), c.count);
    else EXPECT_GT(forms.size(), 1u);
    EXPECT_TRUE(std::is_sorted(forms.begin(), forms.end(),
                               [](const std::string& a, const std::string& b) { return a.size() > b.size(); }));
  }
  EXPECT_EQ(MaskSecrets("user=demo&pass=demo", {"demo"}, "***"), "user=***&pass=***");
}

// Masking around a span known to hold no secret gives what masking the
// whole text gives: the secret before it, after it, across either of its
// ends, in a span too short to part them, and a secret of several forms,
// whose escaped forms the span may still hold.
TEST(MaskSecretAround, MasksAsTheWholeTextIsMasked) {
  struct Case {
    std::string before, span, after, secret;
  };
  const std::string plain(40, 'x');
  const std::vector<Case> cases = {
      {"<a>demo<b>", plain, "</b>", "demo"},
      {"<a>", plain, "</b>demo</a>demodemo", "demo"},
      {"<a>de", "mo" + plain, "</a>", "demo"},
      {"<a>", plain + "dem", "o</a>", "demo"},
      {"demo", plain, "demo", "demo"},
      {"<a>", plain, "</a>", "demo"},
      {"xd", "em", "ox", "demo"},
      {"d", "", "emo", "demo"},
      {"a", plain, "a", "a"},
      {"<p>a&b</p>", plain + "a&amp;b" + plain, "a&b", "a&b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + "|" + c.span + "|" + c.after);
    std::string text = c.before + c.span + c.after;
    const std::string expected = MaskSecrets(text, {c.secret}, "*****");
    MaskSecretAround(text, c.before.size(), c.before.size() + c.span.size(), c.secret, "*****");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(expected.find(c.secret), std::string::npos);
  }
}

}  // namespace
}  // namespace brulon
