#pragma once
// Secrets kept out of logs, rows and answers: a peer may echo what it was
// sent in the form its own document carries, so every such form is masked.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

// The forms a secret takes once written into a document that a peer may
// echo: as given and with LF or CR LF line ends; escaped for XML text, XML
// attributes and HTML; and as the inside of a JSON string, with or without
// "\/", control characters as short or \u escapes, \u escapes in either
// letter case and characters beyond ASCII as they are or as \u escapes.
std::vector<std::string> SecretForms(std::string_view secret);

// `text` with every form of each non-empty secret replaced by `mask`, the
// longer forms first, so that an escaped form is not cut by its plain part.
std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets,
                        std::string_view mask);
// The same on the text itself: no copy when no secret is in it.
void MaskSecretsInPlace(std::string& text, std::initializer_list<std::string_view> secrets, std::string_view mask);
// MaskSecretsInPlace(text, {secret}, mask) for a text of which [from, to)
// is known to hold no `secret`: of a secret with only itself as its form,
// only the places that reach outside that span are looked at, so that a
// large document between two short parts is not read again.
void MaskSecretAround(std::string& text, size_t from, size_t to, std::string_view secret, std::string_view mask);

}  // namespace brulon
