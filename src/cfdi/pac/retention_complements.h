#pragma once
// The dividends, interest and retirement-plan complements of a retention
// receipt 2.0, from their sections of the retention INI document (read as
// they came, without normalising): each built through its binding and put
// inside the receipt's Complemento, its prefix and schema declared on the
// receipt's root.

#include <cstdint>
#include <string>
#include <string_view>

namespace brulon {

class TMemIniFile;
class TXMLNode;

inline constexpr int32_t kRetentionDividendos = 2;
inline constexpr int32_t kRetentionIntereses = 4;
inline constexpr int32_t kRetentionPlanesderetiro = 8;

// The sum of the flags of the complements the INI holds; 0 for none.
int32_t RetencionComplementosFlags(std::string_view IniText);
// The receipt with its complements inserted (unchanged without any).
std::string RetencionInsertComplementos(std::string_view XmlText, std::string_view IniText);

// The complement's element text; each declares its prefix and appends its
// schema location on `Root`.
std::string FillDividendos(const TMemIniFile& Ini, const TXMLNode& Root);
std::string FillIntereses(const TMemIniFile& Ini, const TXMLNode& Root);
std::string FillPlanesderetiro(const TMemIniFile& Ini, const TXMLNode& Root);

}  // namespace brulon
