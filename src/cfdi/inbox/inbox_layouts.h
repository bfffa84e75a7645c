#pragma once
// The text layouts of the in-box turned into CFDI 3.2 INI texts. Pure text
// to text: the values of the issuing legal entity are looked up by the
// caller. A value copied from a layout never starts an INI line of its own:
// CR and LF inside it become blanks, and a line of the source copy that a
// reader would take for a section header is written behind ";".

#include <string>
#include <string_view>
#include <vector>

namespace brulon {

// Field `position` (from 1) of a "|"-separated record; beyond the last field
// the last one again (empty when the record ends with "|").
std::string PickField(std::string_view record, int position);

// The records of a block: each line that a CR LF pair ends; a last piece
// without one is not a record.
std::vector<std::string_view> CrLfRecords(std::string_view block);

// A field value fit for one INI line: CR and LF become blanks.
std::string LayoutValue(std::string_view value);
// The source text for the last section of the INI: every line whose trimmed
// form begins with "[" gets ";" in front; the rest stays byte for byte.
std::string LayoutSourceCopy(std::string_view text);

// Of the issuing legal entity (`legal_entities` by the issuer's tax id).
struct TInboxIssuer {
  std::string state;
  std::string country;
  std::string tax_regimen;
};

// EXT1: the issuer's tax id to look the legal entity up by (H3, trimmed).
std::string Ext1IssuerRfc(std::string_view text);
// EXT1 into a CFDI 3.2 INI. Throws std::invalid_argument when the header
// date (H30) is not a date.
std::string Ext1toINI(std::string_view text, const TInboxIssuer& issuer);
// EXT3, the EXT1 records always written as 3.2: Fecha rebuilt from H30 and
// H31 (now when more than 72 hours back), idUnico of serie and folio.
// The issuer is looked up by Ext1IssuerRfc as for EXT1.
std::string Ext3ToIni32(std::string_view text, const TInboxIssuer& issuer);

// EXT2: the keyed layout into a CFDI 3.2 INI with the columns of tax and
// concept lines from `field_map` (an INI text of sections
// [IniImpuestosRetenidos], [IniImpuestosTrasladados], [InicioDetalle], each
// entry "start,end"); the empty text when it fails.
std::string Ext2ToIni32(std::string_view text, std::string_view field_map);
// Every ",", double quote and space removed.
std::string StripCommasQuotesSpaces(std::string_view value);

// DAT: the fixed-line layout into a CFDI 3.2 INI; the empty text when it is
// no usable DAT document (a required marker missing, a line referred to
// past the end). `special_emitter_rfc` switches the special rules of one
// emitter; empty, nobody's.
std::string DatLinesToIni32(const std::vector<std::string_view>& lines, std::string_view special_emitter_rfc);
std::string DatToIni32(std::string_view text, std::string_view special_emitter_rfc);
// Why the concepts of a layout's CFDI 3.2 INI cannot become a draft; empty
// when they can. Every [ConceptoN] section that holds a value must have a
// quantity that reads as a number, and a unit price and amount that are
// empty or numbers; at least one such concept must exist. A section whose
// values are all empty (a blank detail line) is no concept. Without this a
// file whose columns were misread becomes a draft with fewer concepts, or
// none, that goes on to stamping.
std::string LayoutConceptsFault(std::string_view ini32);
// "R-19 (3.35)" -> "R-19 <sub>(3.35)</sub>"; a "(" without ")" ends the marking.
std::string SubscriptMarked(std::string_view text);

}  // namespace brulon
