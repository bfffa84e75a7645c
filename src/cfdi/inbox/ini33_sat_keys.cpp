/*
 * Completes a parsed INI document in memory and gives its text back, or "ERROR" when any step
 * throws. Both entry points fill the Fecha and the catalogue keys; FillSatIni33 goes on to the
 * money. There, the summary taxes are read first, then one pass over the concepts sets each
 * discount, base and tax, and further passes move single cents until the concept taxes meet the
 * summary. The document's discount and total are corrected last, from the sums of that pass. The
 * INI object is the only shared state, so a later step reads what an earlier one wrote.
 */
#include "cfdi/inbox/ini33_sat_keys.h"

#include <exception>
#include <stdexcept>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/strings.h"
#include "cfdi/inbox/inbox_ini_values.h"

namespace brulon {

namespace {

constexpr double kOldestFechaDays = 3.0;  // 72 hours
// TCurrency counts ten-thousandths, so a raw 100 is 0.01.
const TCurrency kCent = TCurrency::FromRaw(100);

std::string Read(const TMemIniFile& ini, std::string_view section, std::string_view key) {
  return ini.ReadString(section, key, "");
}

std::string Concept(int n) { return "Concepto" + std::to_string(n); }

// Cantidad decides whether a concept exists, and callers walk from 1 until this is false. With
// Concepto1, Concepto2 and Concepto4 present, the walk ends after 2.
bool ConceptExists(const TMemIniFile& ini, int n) { return !Read(ini, Concept(n), "Cantidad").empty(); }

// Throws when the digits are not there, which ends the whole completion with "ERROR" instead of
// guessing a date.
int FechaPart(std::string_view text, size_t from, size_t count) {
  const auto value = DigitsAt(text, from, count);
  if (!value) throw std::invalid_argument("Fecha");
  return *value;
}

// Fecha by its positions (any separators); older than 72 hours it becomes now.
void NormaliseFecha(TMemIniFile& ini) {
  const std::string fecha = Read(ini, "Comprobante", "Fecha");
  TDateParts parts;
  parts.year = FechaPart(fecha, 0, 4);
  parts.month = FechaPart(fecha, 5, 2);
  parts.day = FechaPart(fecha, 8, 2);
  parts.hour = FechaPart(fecha, 11, 2);
  parts.minute = FechaPart(fecha, 14, 2);
  parts.second = FechaPart(fecha, 17, 2);
  const auto moment = EncodeDateTime(parts);
  if (!moment) throw std::invalid_argument("Fecha");
  const TDateTime now = Now();
  // Only the past is limited: a Fecha later than now is kept as it is.
  const TDateTime value = *moment < now - kOldestFechaDays ? now : *moment;
  ini.WriteString("Comprobante", "Fecha", DateToYMDSlash(value) + "T" + TimeToHMS(value));
}

void FillWhenEmpty(TMemIniFile& ini, std::string_view section, std::string_view key, std::string_view value) {
  if (Read(ini, section, key).empty()) ini.WriteString(section, key, value);
}

// LugarExpedicion from the defaults replaces the document's value, while the four other keys yield
// to what the document already has.
void FillDocumentKeys(TMemIniFile& ini, const TSatKeyDefaults& defaults) {
  NormaliseFecha(ini);
  // An unset place of issue leaves the document's own.
  if (!defaults.lugar_expedicion.empty())
    ini.WriteString("Comprobante", "LugarExpedicion", AsciiLower(defaults.lugar_expedicion));
  FillWhenEmpty(ini, "Comprobante", "FormaPago", defaults.forma_pago);
  FillWhenEmpty(ini, "Comprobante", "MetodoPago", defaults.metodo_pago);
  FillWhenEmpty(ini, "Emisor", "RegimenFiscal", defaults.regimen_fiscal);
  FillWhenEmpty(ini, "Receptor", "UsoCFDI", defaults.uso_cfdi);
}

void FillConceptKeys(TMemIniFile& ini, int n, const TSatKeyDefaults& defaults) {
  FillWhenEmpty(ini, Concept(n), "ClaveProdServ", defaults.clave_prod_serv);
  FillWhenEmpty(ini, Concept(n), "ClaveUnidad", defaults.clave_unidad);
}

// One tax of the [Impuestos] section. The rate is a whole number to keep it exact: 0.16 is held as
// 160000.
struct TDocumentTax {
  std::string code;
  int64_t rate = 0;  // millionths
  std::string factor;
  TCurrency amount;
};

// The prefix picks the slot, such as ImpuestosRetencion1. The code is trimmed because TransferTax
// compares it with "003" and ConceptTax tests it for empty.
TDocumentTax ReadDocumentTax(const TMemIniFile& ini, const std::string& prefix) {
  TDocumentTax tax;
  tax.code = std::string(Trim(Read(ini, "Impuestos", prefix + "Impuesto")));
  tax.rate = InboxRateMillionthsOf(Read(ini, "Impuestos", prefix + "TasaOCuota"));
  tax.factor = Read(ini, "Impuestos", prefix + "TipoFactor");
  tax.amount = InboxAmountOf(Read(ini, "Impuestos", prefix + "Importe"));
  return tax;
}

void WriteDocumentTax(TMemIniFile& ini, const std::string& prefix, const TDocumentTax& tax) {
  ini.WriteString("Impuestos", prefix + "Impuesto", tax.code);
  ini.WriteString("Impuestos", prefix + "TasaOCuota", InboxRateText(tax.rate));
  ini.WriteString("Impuestos", prefix + "TipoFactor", tax.factor);
  ini.WriteString("Impuestos", prefix + "Importe", InboxAmountText(tax.amount));
}

void ClearDocumentTax(TMemIniFile& ini, const std::string& prefix) {
  for (auto suffix : {"Impuesto", "TasaOCuota", "TipoFactor", "Importe"})
    ini.WriteString("Impuestos", prefix + suffix, "");
}

// The transfer of the summary. A first transfer of IEPS at a zero rate
// gives its place to the second one, which becomes transfer 1 (and the cent
// fix compares with its amount); the second transfer's keys are emptied so
// that it is not summed twice.
TDocumentTax TransferTax(TMemIniFile& ini) {
  TDocumentTax tax = ReadDocumentTax(ini, "ImpuestosTraslado1");
  if (tax.code == "003" && tax.rate == 0) {
    tax = ReadDocumentTax(ini, "ImpuestosTraslado2");
    WriteDocumentTax(ini, "ImpuestosTraslado1", tax);
    ClearDocumentTax(ini, "ImpuestosTraslado2");
  } else {
    // Written back through InboxRateText so that the summary spells the rate the same way as the
    // concepts.
    ini.WriteString("Impuestos", "ImpuestosTraslado1TasaOCuota", InboxRateText(tax.rate));
  }
  return tax;
}

// Applies the summary's rate to one concept's base and returns the tax for the caller's running
// sum. A summary tax without amount or code writes nothing and counts as zero. The summary spells
// its code key "Impuesto", the concept "Impuestos".
TCurrency ConceptTax(TMemIniFile& ini, int n, const std::string& prefix, const TDocumentTax& tax, TCurrency base) {
  const TCurrency amount = TaxOfBase(base, tax.rate);
  if (tax.amount == TCurrency() || tax.code.empty()) return TCurrency();
  const std::string s = Concept(n);
  ini.WriteString(s, prefix + "Base", InboxAmountText(base));
  ini.WriteString(s, prefix + "Impuestos", tax.code);
  ini.WriteString(s, prefix + "TasaOCuota", InboxRateText(tax.rate));
  ini.WriteString(s, prefix + "TipoFactor", tax.factor);
  ini.WriteString(s, prefix + "Importe", InboxAmountText(amount));
  return amount;
}

// The cents that the truncated concept taxes miss (or exceed): one cent per
// concept from the first, toward the document's amount.
void FixCents(TMemIniFile& ini, const std::string& prefix, TCurrency concept_sum) {
  // For example, three bases of 33.33 at 0.16 give 5.33 each, 15.99 in all; against a summary of
  // 16.00 the first concept becomes 5.34 and the loop stops.
  TCurrency difference = InboxAmountOf(Read(ini, "Impuestos", prefix + "Importe")) - concept_sum;
  for (int n = 1; ConceptExists(ini, n); ++n) {
    // A remainder below one cent is left alone. Each concept takes at most one step, so the walk
    // also ends when the concepts run out.
    if (difference < kCent && difference > -kCent) break;
    const TCurrency step = difference > TCurrency() ? kCent : -kCent;
    const TCurrency amount = InboxAmountOf(Read(ini, Concept(n), prefix + "Importe")) + step;
    ini.WriteString(Concept(n), prefix + "Importe", InboxAmountText(amount));
    difference -= step;
  }
}

// The order matters: TransferTax settles which tax stands in slot 1 before any concept is
// computed, and FixCents needs the sums of all concepts.
std::string FillSat(TMemIniFile& ini, const TSatKeyDefaults& defaults) {
  const TCurrency subtotal = InboxAmountOf(Read(ini, "Comprobante", "SubTotal"));
  const TCurrency discount = InboxAmountOf(Read(ini, "Comprobante", "Descuento"));
  const TCurrency total = InboxAmountOf(Read(ini, "Comprobante", "Total"));
  FillDocumentKeys(ini, defaults);
  const TDocumentTax transfer = TransferTax(ini);
  const TDocumentTax retention = ReadDocumentTax(ini, "ImpuestosRetencion1");
  ini.WriteString("Impuestos", "ImpuestosRetencion1TasaOCuota", InboxRateText(retention.rate));

  TCurrency prorated, transferred, retained;
  for (int n = 1; ConceptExists(ini, n); ++n) {
    FillConceptKeys(ini, n, defaults);
    const TCurrency importe = InboxAmountOf(Read(ini, Concept(n), "Importe"));
    TCurrency concept_discount = InboxAmountOf(Read(ini, Concept(n), "Descuento"));
    if (discount != TCurrency() && concept_discount == TCurrency()) {
      // The concept's share by its part of the subtotal: an Importe of 300 in a subtotal of 1000
      // with a discount of 100 gets 30.00. A concept with its own discount keeps it.
      concept_discount = RoundToCents(importe * discount / subtotal);
      ini.WriteString(Concept(n), "Descuento", InboxAmountText(concept_discount));
      prorated += concept_discount;
    }
    // Taxes are computed on the amount after discount, so the share above must be settled first.
    const TCurrency base = TruncateToCents(importe - concept_discount);
    transferred += ConceptTax(ini, n, "ImpuestosTraslado1", transfer, base);
    retained += ConceptTax(ini, n, "ImpuestosRetencion1", retention, base);
  }
  FixCents(ini, "ImpuestosTraslado1", transferred);
  FixCents(ini, "ImpuestosRetencion1", retained);

  // Rounded shares may not add up to the discount: 10.00 over three equal concepts gives 3.33
  // each, 9.99 in all. Descuento then becomes 9.99 and Total rises by 0.01, with the first values
  // kept under the Original keys.
  const TCurrency difference = discount - prorated;
  if (difference != TCurrency()) {
    ini.WriteString("Comprobante", "Descuento", InboxAmountText(prorated));
    ini.WriteString("Comprobante", "DescuentoOriginal", InboxAmountText(discount));
    ini.WriteString("Comprobante", "Total", InboxAmountText(total + difference));
    ini.WriteString("Comprobante", "TotalOriginal", InboxAmountText(total));
    ini.WriteString("Comprobante", "TotalAjusteProrrateo", InboxAmountText(difference));
  }
  // A tax without an amount reached no concept, so its summary keys are blanked too. This comes
  // last because the rate was written back above even when it was zero.
  if (transfer.amount == TCurrency()) ClearDocumentTax(ini, "ImpuestosTraslado1");
  if (retention.amount == TCurrency()) ClearDocumentTax(ini, "ImpuestosRetencion1");
  return MemIniGetText(ini);
}

}  // namespace

// The edits live in a local INI object, so a failure halfway returns only the error word and no
// partly completed text.
std::string FillSatIni33(std::string_view ini33, const TSatKeyDefaults& defaults) {
  try {
    TMemIniFile ini;
    MemIniSetText(ini, ini33);
    return FillSat(ini, defaults);
  } catch (const std::exception&) {
    return std::string(kSatKeysError);
  }
}

// Fills dates and keys but leaves amounts, discounts and taxes untouched. The two replacements
// work on the raw text before parsing; running them again changes nothing, as "=MEX" does not
// contain "=MX".
std::string Cfdi33AutofillValues(std::string_view ini33, const TSatKeyDefaults& defaults) {
  try {
    std::string text = StringReplaceAll(ini33, "TipoDeComprobante=ingreso", "TipoDeComprobante=I");
    text = StringReplaceAll(text, "ResidenciaFiscal=MX", "ResidenciaFiscal=MEX");
    TMemIniFile ini;
    MemIniSetText(ini, text);
    FillDocumentKeys(ini, defaults);
    for (int n = 1; ConceptExists(ini, n); ++n) FillConceptKeys(ini, n, defaults);
    return MemIniGetText(ini);
  } catch (const std::exception&) {
    return std::string(kSatKeysError);
  }
}

}  // namespace brulon
