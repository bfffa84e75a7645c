// Local validation of received CFDI 3.3 and 3.2 rows of electronic_invoice.
#include "cfdi/inbox/received_validation.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/seal/cfdi_validation.h"
#include "cfdi/seal/sat_certificate_download.h"
#include "db/database_away.h"
#include "db/decimal_range.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"

namespace brulon {
namespace {

constexpr std::string_view kB64Prefix = "(B64)";

// The row's end could not be written: the row waits for the next cycle.
class TRowNotEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::string_view kSelectTaxId = "SELECT [Tax_Id] FROM *database*.[legal_entities] WHERE [Id] = '*currentid*'";
constexpr std::string_view kTagTaxId = "Upload XML";
constexpr std::string_view kSelectRow =
    "SELECT [Id], [Status], [Type_Code], [Company], [Source_Text], [XML] FROM *database*.[electronic_invoice] "
    "WHERE [Id] = '*currentid*'";

// The header of a loaded document, whatever its version's attribute names.
// A tax sum without value had a term beyond the range of an amount.
struct THeader {
  std::string serie, folio, fecha, tipo, rfc_emisor, nombre_emisor, rfc_receptor, nombre_receptor;
  std::string moneda, tipo_cambio, metodo_pago, total, subtotal;
  std::optional<TCurrency> traslado_iva = TCurrency(), traslado_ieps = TCurrency(), retencion_iva = TCurrency(),
                           retencion_isr = TCurrency();
  std::vector<std::string> refusals = {};  // of the amounts left out of the row
  // The concepts' Importe summed; none when a term is beyond an amount.
  std::optional<TCurrency> lines_total = TCurrency();
};

// Amounts in fixed point with four decimals; what does not read counts 0.
// One beyond the range has no value: its reason joins `refusals`.
std::optional<TCurrency> Amount(std::string_view text, std::vector<std::string>& refusals) {
  try {
    return TCurrency::FromText(Trim(text)).value_or(TCurrency());
  } catch (const EAmountOutOfRange& refused) {
    refusals.emplace_back(refused.what());
    return std::nullopt;
  }
}

void AddAmount(std::optional<TCurrency>& sum, std::string_view text, std::vector<std::string>& refusals) {
  const std::optional<TCurrency> term = Amount(text, refusals);
  try {
    if (sum && term) sum = *sum + *term;
    else sum.reset();
  } catch (const EAmountOutOfRange& refused) {
    refusals.emplace_back(refused.what());
    sum.reset();
  }
}

// The concepts' amounts summed beside the header's refusals: a line that
// does not read makes no sum, and refuses nothing.
template <class Concepts, class Importe>
void SumLines(THeader& h, const Concepts& concepts, Importe importe) {
  std::vector<std::string> ignored;
  for (int i = 0; i < concepts.Count(); ++i) AddAmount(h.lines_total, importe(concepts.Get_Concepto(i)), ignored);
}

// The note of a document whose concepts do not add up to its SubTotal (a
// waybill with SubTotal 0, say): it is stored as it stands, and its row says
// so. Empty when they agree to the cent.
std::string LinesNote(const THeader& h) {
  std::vector<std::string> ignored;
  const std::optional<TCurrency> subtotal = Amount(h.subtotal, ignored);
  if (!subtotal || !h.lines_total || !ignored.empty()) return {};
  const int64_t difference = h.lines_total->Raw() - subtotal->Raw();
  constexpr int64_t kCent = 100;  // raw units of 1e-4
  if (difference <= kCent && difference >= -kCent) return {};
  return "Los conceptos suman " + FormatFixed(h.lines_total->ToDouble(), 2) + " y el SubTotal es " +
         FormatFixed(subtotal->ToDouble(), 2) + "; el CFDI se guarda como está";
}

struct TVersion33 {
  static constexpr std::string_view kBulkTag = "processCfdi33Validation";
  static constexpr std::string_view kRowTag = "TProcessCfdi33Validation";
  static constexpr std::string_view kQueueCodes =
      "'ECfdi33InR', 'ECfdi33EgR', 'ECfdi33TrR', 'ECfdi33?R', 'ECfdi33Pa', 'ECfdi33PaR'";
  static constexpr int kBatchRows = TProcessCfdi33Validation::kBatchRows;
  static constexpr bool kXmlFallback = true;
  static constexpr bool kWritesMetodoPago = true;
  using Valida = TCfdi33Valida;
  using Document = TCfdi33;

  static void Check(Valida& valida, std::string_view b64) { valida.Valida33(b64); }

  static THeader Header(const TCfdi33& document) {
    const cfdv33::TXMLComprobante& c = document.Datos();
    THeader h{c.Get_Serie(), c.Get_Folio(), c.Get_Fecha(), c.Get_TipoDeComprobante(),
              c.Get_Emisor().Get_Rfc(), c.Get_Emisor().Get_Nombre(), c.Get_Receptor().Get_Rfc(),
              c.Get_Receptor().Get_Nombre(), c.Get_Moneda(), c.Get_TipoCambio(), c.Get_MetodoPago(),
              c.Get_Total(), c.Get_SubTotal()};
    SumLines(h, c.Get_Conceptos(), [](const auto& concepto) { return concepto.Get_Importe(); });
    const auto taxes = c.Get_Impuestos();
    const auto transferred = taxes.Get_Traslados();
    for (int i = 0; i < transferred.Count(); ++i) {
      const auto tax = transferred.Get_Traslado(i);
      const std::string code = UpperCase(Trim(tax.Get_Impuesto()));
      if (code == "002") AddAmount(h.traslado_iva, tax.Get_Importe(), h.refusals);
      if (code == "003") AddAmount(h.traslado_ieps, tax.Get_Importe(), h.refusals);
    }
    const auto withheld = taxes.Get_Retenciones();
    for (int i = 0; i < withheld.Count(); ++i) {
      const auto tax = withheld.Get_Retencion(i);
      const std::string code = UpperCase(Trim(tax.Get_Impuesto()));
      if (code == "002") AddAmount(h.retencion_iva, tax.Get_Importe(), h.refusals);
      if (code == "001") AddAmount(h.retencion_isr, tax.Get_Importe(), h.refusals);
    }
    return h;
  }

  // The first rule that holds wins: a company on both sides has issued it.
  static std::optional<std::string> Classify(const std::string& tipo, bool emitter, bool receptor) {
    struct TRule {
      std::string_view tipo;
      bool as_emitter;
      std::string_view code;
    };
    static constexpr std::array<TRule, 8> kRules = {{{"I", true, "ECfdi33In"},
                                                     {"N", true, "ECfdi33No"},
                                                     {"E", true, "ECfdi33Eg"},
                                                     {"P", true, "ECfdi33Pa"},
                                                     {"I", false, "ECfdi33InR"},
                                                     {"N", false, "ECfdi33NoR"},
                                                     {"E", false, "ECfdi33EgR"},
                                                     {"P", false, "ECfdi33PaR"}}};
    for (const TRule& rule : kRules)
      if (tipo == rule.tipo && (rule.as_emitter ? emitter : receptor)) return std::string(rule.code);
    if (tipo == "T") return std::string("ECfdi33TrR");
    return std::nullopt;
  }

  static void Extract(TCfdiExtraction& extraction, const std::string& id, const std::string&,
                      std::vector<std::string>& failures);
};

struct TVersion32 {
  static constexpr std::string_view kBulkTag = "processCfdi32Validation";
  static constexpr std::string_view kRowTag = "TProcessCfdi32Validation";
  static constexpr std::string_view kQueueCodes = "'ECfdi32InR', 'ECfdi32EgR', 'ECfdi32TrR', 'ECfdi32?R', 'ECfdi?R'";
  static constexpr int kBatchRows = TProcessCfdi32Validation::kBatchRows;
  static constexpr bool kXmlFallback = false;
  static constexpr bool kWritesMetodoPago = false;
  using Valida = TCfdi32Valida;
  using Document = TCfdi32;

  static void Check(Valida& valida, std::string_view b64) { valida.Valida32(b64); }

  static THeader Header(const TCfdi32& document) {
    const cfdv22_32::TXMLComprobante& c = document.Datos();
    THeader h{c.Get_serie(), c.Get_folio(), c.Get_fecha(), c.Get_tipoDeComprobante(),
              c.Get_Emisor().Get_rfc(), c.Get_Emisor().Get_nombre(), c.Get_Receptor().Get_rfc(),
              c.Get_Receptor().Get_nombre(), c.Get_Moneda(), c.Get_TipoCambio(), {},
              c.Get_total(), c.Get_subTotal()};
    SumLines(h, c.Get_Conceptos(), [](const auto& concepto) { return concepto.Get_importe(); });
    const auto taxes = c.Get_Impuestos();
    const auto transferred = taxes.Get_Traslados();
    for (int i = 0; i < transferred.Count(); ++i) {
      const auto tax = transferred.Get_Traslado(i);
      const std::string name = UpperCase(Trim(tax.Get_impuesto()));
      if (name == "IVA") AddAmount(h.traslado_iva, tax.Get_importe(), h.refusals);
      if (name == "IEPS") AddAmount(h.traslado_ieps, tax.Get_importe(), h.refusals);
    }
    const auto withheld = taxes.Get_Retenciones();
    for (int i = 0; i < withheld.Count(); ++i) {
      const auto tax = withheld.Get_Retencion(i);
      const std::string name = UpperCase(Trim(tax.Get_impuesto()));
      if (name == "IVA") AddAmount(h.retencion_iva, tax.Get_importe(), h.refusals);
      if (name == "ISR") AddAmount(h.retencion_isr, tax.Get_importe(), h.refusals);
    }
    return h;
  }

  // A transfer ("TRASLADO") keeps its queue code.
  static std::optional<std::string> Classify(const std::string& tipo, bool emitter, bool receptor) {
    if (tipo == "INGRESO" && emitter) return std::string("ECfdi32In");
    if (tipo == "EGRESO" && emitter) return std::string("ECfdi32Eg");
    if (tipo == "INGRESO" && receptor) return std::string("ECfdi32InR");
    if (tipo == "EGRESO" && receptor) return std::string("ECfdi32EgR");
    return std::nullopt;
  }

  static void Extract(TCfdiExtraction& extraction, const std::string& id, const std::string&,
                      std::vector<std::string>& failures);
};

// Runs one extractor; its error (an answer that is no "OK", or what it
// raised) is kept for the row's status text.
template <typename Call>
void RunExtractor(Call call, std::vector<std::string>& failures) {
  try {
    std::string answer = call();
    if (!IsOkResult(answer)) failures.push_back(std::move(answer));
  } catch (const std::exception& error) {
    if (IsTransactionConflict(error.what())) throw;  // the row's whole unit runs again
    failures.emplace_back(error.what());
  }
}

void TVersion33::Extract(TCfdiExtraction& extraction, const std::string& id, const std::string& type_code,
                         std::vector<std::string>& failures) {
  RunExtractor([&] { return extraction.CFDIs_Update_Taxes_33(id); }, failures);
  RunExtractor([&] { return extraction.CFDIs_Update_ComplementoGasolina(id); }, failures);
  RunExtractor([&] { return extraction.CFDIs_Update_CFDIs_Relacionados(id); }, failures);
  RunExtractor([&] { return extraction.CFDIs_Update_ComplementoValesdeDespensa(id); }, failures);
  if (type_code == "ECfdi33Pa" || type_code == "ECfdi33PaR")
    RunExtractor([&] { return extraction.CFDIs_Update_ComplementoPago(id); }, failures);
}

void TVersion32::Extract(TCfdiExtraction& extraction, const std::string& id, const std::string&,
                         std::vector<std::string>& failures) {
  RunExtractor([&] { return extraction.CFDIs_Update_Taxes_32(id); }, failures);
  RunExtractor([&] { return extraction.CFDIs_Update_ComplementoGasolina(id); }, failures);
}

// "yyyy-mm-ddThh:mm:ss" by its character positions; nullopt when it is not a date.
std::optional<TDateTime> FechaDateTime(std::string_view fecha) {
  if (fecha.size() < 19) return std::nullopt;
  auto part = [&](size_t at, size_t length) { return ParseInteger(fecha.substr(at, length)).value_or(-1); };
  TDateParts parts;
  parts.year = static_cast<int>(part(0, 4));
  parts.month = static_cast<int>(part(5, 2));
  parts.day = static_cast<int>(part(8, 2));
  parts.hour = static_cast<int>(part(11, 2));
  parts.minute = static_cast<int>(part(14, 2));
  parts.second = static_cast<int>(part(17, 2));
  if (parts.hour < 0 || parts.minute < 0 || parts.second < 0) return std::nullopt;
  return EncodeDateTime(parts);
}

// A header text cut to its column as the schema has it (names of up to 300
// characters in CFDI 4.0): no width written twice.
Value Text(std::string_view text, std::string_view column) {
  const TSchemaTable* table = FindSchemaTable(TSchemaDatabase::Company, "electronic_invoice");
  const TSchemaColumn* found = table ? FindSchemaColumn(*table, column) : nullptr;
  if (!found) throw std::invalid_argument("unknown column electronic_invoice." + std::string(column));
  return Value(LeftCharacters(text, static_cast<size_t>(found->size)));
}

// An amount goes into the row only when its column holds it; otherwise the
// reason joins the refusals and the column keeps what it had.
void AppendAmount(TFieldValues& values, std::string_view column, std::optional<TCurrency> amount,
                  std::vector<std::string>& refusals) {
  if (!amount) return;
  const Value value(*amount);
  if (std::optional<std::string> refused = DecimalRangeRefusal("electronic_invoice", column, value)) {
    refusals.push_back(std::move(*refused));
    return;
  }
  values.emplace_back(column, value);
}

void AppendHeaderColumns(TFieldValues& values, THeader& h, bool writes_metodo_pago) {
  values.emplace_back("Serie", Text(h.serie, "Serie"));
  values.emplace_back("Number", Value(statements::WholeNumberOrZero(h.folio)));
  values.emplace_back("Folio", Text(h.folio, "Folio"));
  if (std::optional<TDateTime> at = FechaDateTime(h.fecha)) values.emplace_back("DateTime", Value::DateTime(*at));
  values.emplace_back("DateTime_Insert_Record", Value::DateTime(Now()));
  values.emplace_back("Sender_TaxId", Text(h.rfc_emisor, "Sender_TaxId"));
  values.emplace_back("Sender_Name", Text(h.nombre_emisor, "Sender_Name"));
  values.emplace_back("Receptor_TaxId", Text(h.rfc_receptor, "Receptor_TaxId"));
  values.emplace_back("Receptor_Name", Text(h.nombre_receptor, "Receptor_Name"));
  values.emplace_back("Currency_Id", Text(h.moneda, "Currency_Id"));
  AppendAmount(values, "Currency_Exchange", Amount(h.tipo_cambio, h.refusals), h.refusals);
  if (writes_metodo_pago) values.emplace_back("MetodoPago", Text(h.metodo_pago, "MetodoPago"));
  AppendAmount(values, "Total_Amount", Amount(h.total, h.refusals), h.refusals);
  AppendAmount(values, "SubTotal", Amount(h.subtotal, h.refusals), h.refusals);
  AppendAmount(values, "Impuestos_Traslado_IVA", h.traslado_iva, h.refusals);
  AppendAmount(values, "Impuestos_Traslado_IEPS", h.traslado_ieps, h.refusals);
  AppendAmount(values, "Impuestos_Retencion_IVA", h.retencion_iva, h.refusals);
  AppendAmount(values, "Impuestos_Retencion_ISR", h.retencion_isr, h.refusals);
}

template <class V>
class TReceivedRow {
 public:
  TReceivedRow(TZRKUserSession& session, const TCfdiExtractionFactory& extraction)
      : session_(session), extraction_(extraction) {}

  // One row, from its reading to its status and the extractors.
  void Validate(std::string_view id) {
    TQuery row("electronic_invoice");
    statements::Open(session_, row, kSelectRow, V::kRowTag, id);
    if (row.IsEmpty()) return;
    const std::string xml = XmlText(row);
    const std::string tax_id = CompanyTaxId(row.AsString("Company"));

    // The check list; one that raised leaves the result without parties.
    typename V::Valida valida;
    valida.SetCertifPath(CertifPath());
    valida.SetDownloadSettings(DownloadSettings());
    std::string message;
    bool check_raised = false;
    try {
      V::Check(valida, StringToBase64(xml));
    } catch (const std::exception& error) {
      message = "Except:" + std::string(error.what());
      check_raised = true;
    }
    const TCfdiCheckResult& result = valida.CfdiCheckResult();
    int errors = result.TotalErrors();
    if (check_raised) {
      ++errors;  // the message says why; the parties were never read
    } else if (tax_id != result.RfcEmisor && tax_id != result.RfcReceptor) {
      ++errors;
      message = std::string(kReceivedNotOurs);
    } else if (errors > 0) {
      // The first failing check, as the Validation JSON has it: a document
      // whose PAC certificate cannot be had reads apart from a tampered one.
      message = std::string(kReceivedWithErrors) + ": " + result.FirstError();
    }

    typename V::Document document;
    const bool loaded = document.LoadFromString(xml);
    if (!loaded) {
      ++errors;
      if (message.empty()) message = std::string(kReceivedUnreadable);
    }

    TFieldValues values = {{"Validation", Value(result.JSONResult())}};
    std::string type_code = row.AsString("Type_Code");
    std::string notes;  // what the row says besides its outcome, each after a "|"
    if (loaded) {
      THeader header = V::Header(document);
      if (const std::string lines = LinesNote(header); !lines.empty()) notes += "|" + lines;
      if (!header.rfc_emisor.empty()) {
        const std::string tipo = UpperCase(Trim(header.tipo));
        if (auto code = V::Classify(tipo, tax_id == header.rfc_emisor, tax_id == header.rfc_receptor))
          type_code = *code;
        values.emplace_back("Type_Code", Value(type_code));
        values.emplace_back("UUID", Text(document.UUID, "UUID"));
        values.emplace_back("XML", Value(xml));
        AppendHeaderColumns(values, header, V::kWritesMetodoPago);
        // An amount no column holds refuses the row, which keeps its
        // validation result and says which amount it was.
        if (!header.refusals.empty()) {
          ++errors;
          for (const std::string& refusal : header.refusals) message += (message.empty() ? "" : "|") + refusal;
        }
      }
    }
    const bool valid = errors == 0;
    values.emplace_back("Status", Value(valid ? TReceivedCfdiValidation::kStatusValid
                                              : TReceivedCfdiValidation::kStatusRefused));
    values.emplace_back("Last_Status", Value((valid ? std::string("OK") : message) + notes));
    // The row's end and what the extractors write from it are one unit: an
    // end that cannot be written leaves the row waiting, not refused.
    try {
      RunUnitOfWork(session_, [&] {
        statements::Update(session_, "electronic_invoice", id, values);
        if (valid) RunExtractors(std::string(id), type_code, notes);
      });
    } catch (const std::exception& error) {
      throw TRowNotEnded(error.what());
    }
  }

 private:
  // "(B64)" text is decoded in memory and read by the rules of a text file
  // of any encoding; otherwise the text itself (3.3: or the XML column).
  std::string XmlText(const TQuery& row) const {
    const std::string source = row.AsString("Source_Text");
    if (source.starts_with(kB64Prefix)) return TextAnyEncoding(Base64ToBytes(source.substr(kB64Prefix.size())));
    if (V::kXmlFallback && source.empty()) return row.AsString("XML");
    return source;
  }

  std::string CompanyTaxId(const std::string& company) const {
    TQuery found("legal_entities");
    statements::Open(session_, found, kSelectTaxId, kTagTaxId, company);
    return found.IsEmpty() ? std::string() : found.AsString("Tax_Id");
  }

  std::string CertifPath() const {
    TZRKServerController* controller = session_.ZRKServerController();
    return controller ? controller->CertificatesDirectory() : std::string();
  }

  TSatCertificateSettings DownloadSettings() const {
    TZRKServerController* controller = session_.ZRKServerController();
    if (!controller || controller->ConfigDirectory().empty()) return ReadSatCertificateSettings("");
    return ReadSatCertificateSettings(LoadIniText(controller->ConfigDirectory() + "server.ini"));
  }

  // A failing extractor leaves the row valid; its error joins the status.
  void RunExtractors(const std::string& id, const std::string& type_code, const std::string& notes) {
    if (!extraction_) return;
    std::vector<std::string> failures;
    try {
      std::unique_ptr<TCfdiExtraction> extraction = extraction_(session_);
      if (extraction) V::Extract(*extraction, id, type_code, failures);
    } catch (const std::exception& error) {
      if (IsTransactionConflict(error.what())) throw;
      failures.emplace_back(error.what());
    }
    if (failures.empty()) return;
    std::string status = "OK" + notes;
    for (const std::string& failure : failures) status += "|" + failure;
    statements::Update(session_, "electronic_invoice", id, {{"Last_Status", Value(status)}});
  }

  TZRKUserSession& session_;
  const TCfdiExtractionFactory& extraction_;
};

// The pending rows of a version's queue that are due; the rest wait out
// their Next_Retry without taking a place in the batch.
template <class V>
void ValidateBatch(TZRKUserSession& session, const TCfdiExtractionFactory& extraction) {
  const std::string sql = "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [Status] IN (10, 11, 15) AND "
                          "[Type_Code] IN (" + std::string(V::kQueueCodes) + ") AND ([Next_Retry] IS NULL OR "
                          "[Next_Retry] <= '*now*') ORDER BY [Id] LIMIT " + std::to_string(V::kBatchRows);
  TQuery pending("electronic_invoice");
  statements::Open(session, pending, sql, V::kBulkTag, {},
                   {statements::Param("now", Value::DateTime(Now()).AsText())});
  TReceivedRow<V> validation(session, extraction);
  for (pending.First(); !pending.Eof(); pending.Next()) {
    const std::string id = pending.AsString("Id");
    try {
      validation.Validate(id);
    } catch (const TRowNotEnded& error) {
      LogQueueRowFailure(session, V::kRowTag, id, "the row's end was not written, it waits: " + std::string(error.what()));
    } catch (const std::exception& error) {
      if (RowWaitsAfter(session, V::kRowTag, id, error.what())) continue;
      // The row is finished with its failure; the batch goes on.
      const std::string reason = "Except:" + std::string(error.what());
      LogQueueRowFailure(session, V::kRowTag, id, reason);
      try {
        statements::Update(session, "electronic_invoice", id,
                           {{"Status", Value(TReceivedCfdiValidation::kStatusRefused)}, {"Last_Status", Value(reason)}});
      } catch (const std::exception& end) {
        LogQueueRowFailure(session, V::kRowTag, id, "the row's end was not written, it waits: " + std::string(end.what()));
      }
    }
  }
}

}  // namespace

TReceivedCfdiValidation::TReceivedCfdiValidation() : extraction_factory_(BuiltInCfdiExtraction()) {}

std::string TProcessCfdi33Validation::Execute_Bulk() {
  ValidateBatch<TVersion33>(session(), extraction_factory_);
  return {};
}

void TProcessCfdi33Validation::ValidateReceivedCfdi33(std::string_view AId) {
  TReceivedRow<TVersion33>(session(), extraction_factory_).Validate(AId);
}

std::string TProcessCfdi32Validation::Execute_Bulk() {
  ValidateBatch<TVersion32>(session(), extraction_factory_);
  return {};
}

void TProcessCfdi32Validation::ValidateReceivedCfdi32(std::string_view AId) {
  TReceivedRow<TVersion32>(session(), extraction_factory_).Validate(AId);
}

}  // namespace brulon
