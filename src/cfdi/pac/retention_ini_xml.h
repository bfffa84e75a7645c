#pragma once
// The retention receipt 2.0 built from its retention INI document: root,
// issuer, receiver, period, totals and withheld taxes, with placeholders
// where seal and certificate go. A required value that is empty or does not
// convert is written as the error mark, so the receipt is never sent.

#include <string>
#include <string_view>

namespace brulon {

inline constexpr std::string_view kSelloPlaceholder = "**¡Sello!**";
inline constexpr std::string_view kNoCertificadoPlaceholder = "**¡NoCertificado!**";
inline constexpr std::string_view kCertificadoPlaceholder = "**¡Certificado!**";

// The text of the root element (no declaration, no indentation).
std::string RetencionIni2Xml(std::string_view IniText);

}  // namespace brulon
