#pragma once
// The CFDI 3.2 INI that the text layouts are written into, and its
// conversion into the CFDI INI document of version 3.3. Pure text to text:
// the SAT catalogue keys stay empty for FillSatIni33 to fill.

#include <string>
#include <string_view>

namespace brulon {

// The customs rule: concepts of this issuer carry their pedimento. An empty
// tax id never matches.
struct TInboxCustomsRule {
  std::string emitter_rfc;
  std::string default_pedimento;
};

inline constexpr std::string_view kIni32To33Error = "Error al crear archivo In133";

// The 3.3 INI text (lines ended by CR LF), or an answer beginning with
// kIni32To33Error: a transfer of IEPS with an amount is refused (the 3.3
// summary holds one transfer, and dropping the IEPS would leave a Total
// that its taxes do not explain).
std::string Ini32To33(std::string_view ini32, const TInboxCustomsRule& customs = {});

// The pedimento as the 3.3 INI writes it: digits grouped 2, 2, 4 and 7 with
// two blanks between the groups.
std::string GroupPedimento(std::string_view digits);

}  // namespace brulon
