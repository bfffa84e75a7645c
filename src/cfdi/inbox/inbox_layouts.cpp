/*
 * Rewrites the bar-separated EXT1 and EXT3 texts as INI text, and separately tests the concept
 * sections of an INI text. A source is cut at its "¬" marks into header, concepts and taxes;
 * header fields are picked by position, counted from 1, and records of the other two blocks become
 * numbered sections. Both layouts share one writer and differ in version, date, the place of the
 * total and the extras. The source itself is copied in at the end. The concept test takes finished
 * INI text and returns an empty string when it finds no fault.
 */
#include "cfdi/inbox/inbox_layouts.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/ini_values.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/inbox/inbox_ini_values.h"

namespace brulon {

namespace {

constexpr std::string_view kBlockMark = "\xC2\xAC";  // "¬"
constexpr std::string_view kCrLf = "\r\n";

// Collects the INI text. Key passes its value through LayoutValue, while Line writes its text
// untouched, so text from the file given to Line has to be made harmless first. Text moves the
// buffer out and ends the use of the object.
class TIniLines {
 public:
  void Line(std::string_view text) {
    out_ += text;
    out_ += kCrLf;
  }
  void Key(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += '=';
    out_ += LayoutValue(value);
    out_ += kCrLf;
  }
  std::string Text() && { return std::move(out_); }

 private:
  std::string out_;
};

// One pass from left to right; `what` must not be empty, because an empty match would never move
// `from` forward.
std::string RemoveAll(std::string_view text, std::string_view what) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size())
    out.append(text.substr(from, at - from));
  out.append(text.substr(from));
  return out;
}

// The date of year in characters 1-4, month 6-7 and day 9-10, as a serial.
TDateTime LayoutDate(std::string_view text, std::string_view layout) {
  // The separators are not looked at: "2012-03-15" and "2012/03/15" give the same date. A text
  // shorter than ten characters ends in the exception.
  const auto year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2), day = DigitsAt(text, 8, 2);
  std::optional<TDateTime> date;
  if (year && month && day) date = EncodeDate(*year, *month, *day);
  if (!date) throw std::invalid_argument(std::string(layout) + ": '" + LayoutValue(text) + "' is not a valid date");
  return *date;
}

// The header is a copy because its line breaks are taken out; the other two are views into the
// source text, which must outlive them.
struct TExt1Blocks {
  std::string header;
  std::string_view concepts;
  std::string_view taxes;
};

TExt1Blocks CutExt1(std::string_view text) {
  TExt1Blocks blocks;
  const size_t first = text.find(kBlockMark);
  if (first == std::string_view::npos) return blocks;  // no header: the date test fails
  std::string_view header = text.substr(0, first);
  // Whatever stands before the first "~" is dropped but the "~" stays in field 1, which is why the
  // folio is stripped of it later.
  if (const size_t tilde = header.find('~'); tilde != std::string_view::npos) header.remove_prefix(tilde);
  blocks.header = RemoveAll(header, kCrLf);
  const std::string_view rest = text.substr(first + kBlockMark.size());
  const size_t second = rest.find(kBlockMark);
  if (second == std::string_view::npos) {
    blocks.concepts = rest;
  } else {
    // The closing mark stays in the block but yields no record, since CrLfRecords drops a tail
    // without CR LF.
    blocks.concepts = rest.substr(0, second + kBlockMark.size());
    blocks.taxes = rest.substr(second + kBlockMark.size());
  }
  return blocks;
}

// The ten fields must follow one another in the order of `keys`: with first_field 4, Calle is
// field 4 and CodigoPostal field 13.
void WriteAddress(TIniLines& out, std::string_view header, int first_field) {
  constexpr std::string_view keys[] = {"Calle",     "NoExterior", "NoInterior", "Colonia", "Localidad",
                                       "Referencia", "Municipio", "Estado",     "Pais",    "CodigoPostal"};
  for (int i = 0; i < 10; ++i) out.Key(keys[i], PickField(header, first_field + i));
}

}  // namespace

// Positions count from 1. In "a|b|c" position 2 gives "b", while 3 and anything beyond it give
// "c", because the search ends at the last field.
std::string PickField(std::string_view record, int position) {
  size_t from = 0;
  for (int n = 1;; ++n) {
    const size_t bar = record.find('|', from);
    if (bar == std::string_view::npos || n == position) return std::string(record.substr(from, bar - from));
    from = bar + 1;
  }
}

// Only text closed by CR LF is a record: "a\r\nb" yields just "a". The records are views into the
// text behind `block`.
std::vector<std::string_view> CrLfRecords(std::string_view block) {
  std::vector<std::string_view> records;
  for (size_t at; (at = block.find(kCrLf)) != std::string_view::npos; block.remove_prefix(at + kCrLf.size()))
    records.push_back(block.substr(0, at));
  return records;
}

std::string LayoutValue(std::string_view value) { return IniValueOneLine(value); }

// Puts ";" before a line whose first visible character is "[", so that the copy opens no section
// of its own when the INI is read. CR, LF and CR LF each end a line and are kept as they came.
std::string LayoutSourceCopy(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(from, end - from);
    if (Trim(line).starts_with('[')) out += ';';
    out += line;
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    out.append(text.substr(end, next - end));
    from = next;
  }
  return out;
}

std::string Ext1IssuerRfc(std::string_view text) {
  return std::string(Trim(PickField(CutExt1(text).header, 3)));
}

namespace {

enum class TExtLayout { kExt1, kExt3 };

// EXT3 dates: H30 for the day, H31 (hh:mm:ss by position) for the time; a
// moment more than 72 hours back becomes now.
std::string Ext3Fecha(std::string_view date_field, std::string_view time_field) {
  TDateTime moment = LayoutDate(date_field, "EXT3");
  const auto hour = DigitsAt(time_field, 0, 2), minute = DigitsAt(time_field, 3, 2),
             second = DigitsAt(time_field, 6, 2);
  std::optional<TDateTime> time;
  // 1899-12-30 is day zero of the serial, so only the fraction of a day is left to add: 18:00:00
  // is 0.75.
  if (hour && minute && second) time = EncodeDateTime({1899, 12, 30, *hour, *minute, *second, 0});
  if (!time) throw std::invalid_argument("EXT3: '" + LayoutValue(time_field) + "' is not a valid time");
  moment += *time;
  const TDateTime now = Now();
  if (moment < now - 3.0) moment = now;
  return DateToYMDSlash(moment) + "T" + TimeToHMS(moment);
}

std::string ExtRecordsToIni32(std::string_view text, const TInboxIssuer& issuer, TExtLayout layout) {
  const TExt1Blocks blocks = CutExt1(text);
  const std::string_view h = blocks.header;
  auto H = [&](int n) { return PickField(h, n); };
  const bool ext3 = layout == TExtLayout::kExt3;
  TIniLines out;
  out.Line("[Parametros]");
  out.Line("");
  out.Line("[Comprobante]");
  const std::string folio = RemoveAll(H(1), "~");
  if (ext3) {
    out.Key("Version", "3.2");
    out.Key("Serie", H(27));
    out.Key("Folio", folio);
    out.Key("Fecha", Ext3Fecha(H(30), H(31)));
  } else {
    out.Key("Folio", folio);
    // Here the date only proves that field 30 is valid and picks the version: 2011-12-31 takes
    // field 26, 2012-01-01 takes "2.2". Fecha is written from the fields as they stand, unlike in
    // EXT3.
    const TDateTime date = LayoutDate(H(30), "EXT1");
    out.Key("Version", date >= *EncodeDate(2012, 1, 1) ? "2.2" : H(26));
    out.Key("Serie", H(27));
    out.Key("Fecha", H(30) + "T" + H(31));
  }
  out.Key("NoAprobacion", H(28));
  out.Key("AnoAprobacion", H(188));
  out.Key("FormaDePago", H(29));
  out.Key("CondicionesDePago", H(97));
  out.Key("Subtotal", H(54));
  out.Key("Descuento", "");
  out.Key("MotivoDescuento", H(189));
  if (ext3) out.Key("Total", H(56));
  out.Key("TipoCambio", H(177));
  out.Key("Moneda", H(83));
  if (!ext3) out.Key("Total", H(56));
  out.Key("MetodoDePago", H(190));
  out.Key("TipoDeComprobante", H(191));
  out.Key("LugarExpedicion", issuer.state + ", " + issuer.country);
  out.Line("");
  out.Line("[Emisor]");
  out.Key("Rfc", H(3));
  out.Key("Nombre", H(2));
  WriteAddress(out, h, 4);
  out.Key("RegimenFiscal1", issuer.tax_regimen);
  out.Line("");
  out.Line("[EmisorExpedidoEn]");
  WriteAddress(out, h, 32);
  out.Line("");
  out.Line("[Receptor]");
  out.Key("Rfc", H(43));
  out.Key("Nombre", H(42));
  WriteAddress(out, h, 44);

  int n = 0;
  for (const std::string_view record : CrLfRecords(blocks.concepts)) {
    // The first record with an empty quantity ends the list, so the section numbers run 1, 2, 3
    // without a gap.
    if (PickField(record, 2).empty()) break;
    out.Line("");
    out.Line("[Concepto" + std::to_string(++n) + "]");
    out.Key("Cantidad", PickField(record, 2));
    out.Key("Unidad", PickField(record, 3));
    out.Key("NoIdentificacion", PickField(record, 53));
    out.Key("Descripcion", PickField(record, 1));
    out.Key("ValorUnitario", PickField(record, 4));
    out.Key("Importe", PickField(record, 5));
    out.Key("AduanaNumero", PickField(record, 6));
    out.Key("AduanaFecha", PickField(record, 7));
    out.Key("Aduana", PickField(record, 8));
  }
  // The records are walked twice so that the "TR" sections come before the "RE" ones, each kind
  // numbered from 1. "TR|IVA|16.00|0.16" gives Impuesto=IVA, Importe=16.00 and Tasa=0.16.
  const auto tax_records = CrLfRecords(blocks.taxes);
  n = 0;
  for (const std::string_view record : tax_records) {
    const std::string kind = PickField(record, 1);
    if (kind.empty()) break;
    if (kind != "TR") continue;
    out.Line("");
    out.Line("[ImpuestoTraslado" + std::to_string(++n) + "]");
    out.Key("Importe", PickField(record, 3));
    out.Key("Tasa", PickField(record, 4));
    out.Key("Impuesto", PickField(record, 2));
  }
  n = 0;
  for (const std::string_view record : tax_records) {
    const std::string kind = PickField(record, 1);
    if (kind.empty()) break;
    if (kind != "RE") continue;
    out.Line("");
    out.Line("[ImpuestoRetencion" + std::to_string(++n) + "]");
    out.Key("Importe", PickField(record, 3));
    out.Key("Impuesto", PickField(record, 2));
  }
  out.Line("");
  out.Line("[Extras]");
  if (ext3) {
    out.Key("idUnico", H(27) + folio);
  } else {
    out.Key("Status_Cfds", "");
    out.Key("SAT_Status", "");
  }
  out.Line("");
  out.Line("[Ex1]\r\n");
  // Must stay last: the copied lines belong to [Ex1], and keys written after them would land in
  // that section too.
  out.Line(LayoutSourceCopy(text));
  return std::move(out).Text();
}

}  // namespace

std::string Ext1toINI(std::string_view text, const TInboxIssuer& issuer) {
  return ExtRecordsToIni32(text, issuer, TExtLayout::kExt1);
}

std::string Ext3ToIni32(std::string_view text, const TInboxIssuer& issuer) {
  return ExtRecordsToIni32(text, issuer, TExtLayout::kExt3);
}

// Returns the first fault as an "Error: " text, or an empty string. Unreadable numbers are looked
// for before gaps, so they are reported first.
std::string LayoutConceptsFault(std::string_view ini32) {
  TMemIniFile ini;
  MemIniSetText(ini, ini32);
  constexpr std::string_view kPrefix = "concepto";
  std::map<int64_t, const TMemIniFile::Section*> concepts;
  for (const TMemIniFile::Section& section : ini.Sections()) {
    const std::string name = AsciiLower(section.name);
    if (!name.starts_with(kPrefix)) continue;
    const std::optional<int64_t> number = ParseInteger(std::string_view(name).substr(kPrefix.size()));
    // The map orders concepts by number, not by place in the file, and the first section of a
    // repeated number counts. It points into `ini`, which must not change while the map is in use.
    if (number && !concepts.count(*number)) concepts.emplace(*number, &section);
  }
  const auto blank = [](const TMemIniFile::Section& section) {
    for (const TMemIniFile::Item& item : section.items)
      if (!Trim(item.value).empty()) return false;
    return true;
  };
  size_t read = 0;
  for (const auto& [number, section] : concepts) {
    if (blank(*section)) continue;
    const auto value = [&](std::string_view key) { return ini.ReadString(section->name, key, ""); };
    const auto fault = [&](std::string_view what, std::string_view text) {
      return "Error: concept " + std::to_string(number) + " of the file: " + std::string(what) + " '" +
             std::string(LeftCharacters(text, 60)) + "' is not a number";
    };
    const std::string quantity = value("Cantidad");
    // A quantity is required once any value of the concept is filled; price and amount may be
    // empty but not unreadable.
    if (Trim(quantity).empty() || !ParseNumber(quantity)) return fault("quantity (Cantidad)", quantity);
    using TField = std::pair<std::string_view, std::string_view>;
    for (const auto& [key, what] :
         {TField{"ValorUnitario", "unit price (ValorUnitario)"}, TField{"Importe", "amount (Importe)"}}) {
      const std::string text = value(key);
      if (!Trim(text).empty() && !ParseNumber(text)) return fault(what, text);
    }
    ++read;
  }
  // The conversion to 3.3 takes concepts 1, 2, ... up to the first number
  // without one; a blank detail line leaves such a gap, and the concepts
  // after it would be dropped from an invoice that then goes to stamping.
  int64_t taken = 0;
  // With concepts 1, 2 and 4 the walk ends at taken = 2 and the loop below names 4. A concept 3
  // without quantity stops it at the same place.
  for (auto it = concepts.find(1); it != concepts.end() && it->first == taken + 1 &&
                                   !Trim(ini.ReadString(it->second->name, "Cantidad", "")).empty();
       ++it)
    ++taken;
  // Blank sections after the last concept taken are no fault, so a file may end in empty detail
  // lines.
  for (const auto& [number, section] : concepts)
    if (number > taken && !blank(*section))
      return "Error: concept " + std::to_string(number) +
             " of the file comes after an empty detail line and would be left out";
  return read == 0 ? "Error: the file has no concept that can be read" : std::string();
}

}  // namespace brulon
