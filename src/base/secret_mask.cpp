#include "base/secret_mask.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "base/strings.h"
#include "base/text_search.h"

namespace brulon {
namespace {

std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  return StringReplaceAll(text, from, to);
}

struct TJsonStyle {
  bool escape_slash, short_controls, upper_hex, ascii_only;
};

void AppendUnicodeEscape(std::string& out, uint32_t unit, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// The code point of the UTF-8 sequence at `at` and its length; a byte that
// starts no valid sequence is taken alone.
std::pair<uint32_t, size_t> CodePointAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 1 || at + length > text.size() || !IsValidUtf8(text.substr(at, length))) return {lead, 1};
  uint32_t code = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
  return {code, length};
}

std::string JsonEscaped(std::string_view text, const TJsonStyle& style) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto [code, length] = CodePointAt(text, at);
    const char c = text[at];
    std::string_view short_form;
    switch (c) {
      case '"': short_form = "\\\""; break;
      case '\\': short_form = "\\\\"; break;
      case '\b': short_form = "\\b"; break;
      case '\f': short_form = "\\f"; break;
      case '\n': short_form = "\\n"; break;
      case '\r': short_form = "\\r"; break;
      case '\t': short_form = "\\t"; break;
      default: break;
    }
    if (c == '"' || c == '\\' || (!short_form.empty() && style.short_controls)) {
      out += short_form;
    } else if (c == '/' && style.escape_slash) {
      out += "\\/";
    } else if (code < 0x20 || (style.ascii_only && code >= 0x7F && length > 1)) {
      if (code >= 0x10000) {
        AppendUnicodeEscape(out, 0xD800 + ((code - 0x10000) >> 10), style.upper_hex);
        AppendUnicodeEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF), style.upper_hex);
      } else {
        AppendUnicodeEscape(out, code, style.upper_hex);
      }
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// Whether every form of `secret` is the secret itself: printable ASCII that
// neither XML nor JSON escapes, and no line end. Most passwords and keys are.
bool HasOneForm(std::string_view secret) {
  for (char c : secret)
    if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\' || c == '/')
      return false;
  return true;
}

}  // namespace

std::vector<std::string> SecretForms(std::string_view secret) {
  if (HasOneForm(secret)) return secret.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(secret)};
  std::set<std::string> forms;
  const std::string lf = Replaced(secret, "\r\n", "\n");
  for (const std::string& form : {std::string(secret), lf, Replaced(lf, "\n", "\r\n")}) {
    for (std::string escaped : {form, XmlEscaped(form, false, ""), XmlEscaped(form, true, "&apos;"),
                                XmlEscaped(form, true, "&#39;"), XmlEscaped(form, true, "'")})
      forms.insert(std::move(escaped));
    for (bool escape_slash : {false, true})
      for (bool short_controls : {false, true})
        for (bool upper_hex : {false, true})
          for (bool ascii_only : {false, true})
            forms.insert(JsonEscaped(form, {escape_slash, short_controls, upper_hex, ascii_only}));
  }
  forms.erase("");
  std::vector<std::string> ordered(forms.begin(), forms.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return ordered;
}

void MaskSecretsInPlace(std::string& text, std::initializer_list<std::string_view> secrets, std::string_view mask) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    // Most forms are absent: a search is cheaper than rebuilding the text.
    for (const std::string& form : SecretForms(secret))
      if (FindText(text, form) != std::string::npos) text = StringReplaceAll(text, form, mask);
  }
}

void MaskSecretAround(std::string& text, size_t from, size_t to, std::string_view secret, std::string_view mask) {
  if (secret.empty()) return;
  const size_t reach = secret.size() - 1;
  // A secret of several forms is masked one form after another, and a
  // mask may join with what is beside it into a later form: the whole text.
  // So is a span too short to keep the places before it apart from those after it.
  if (!HasOneForm(secret) || from > to || to > text.size() || to - from < 2 * reach) {
    MaskSecretsInPlace(text, {secret}, mask);
    return;
  }
  // Every place left starts before `from` or ends at `to` or later. The
  // later ones first, so that masking the earlier ones moves nothing still to be read.
  auto mask_part = [&](size_t at, size_t size) {
    const std::string_view part = std::string_view(text).substr(at, size);
    if (FindText(part, secret) != std::string_view::npos) text.replace(at, part.size(), StringReplaceAll(part, secret, mask));
  };
  mask_part(to - reach, std::string_view::npos);
  mask_part(0, from + reach);
}

std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets,
                        std::string_view mask) {
  std::string masked(text);
  MaskSecretsInPlace(masked, secrets, mask);
  return masked;
}

}  // namespace brulon
