// Fuel concepts of received CFDIs: the per-litre stimulus of each fuel_concept,
// summaries per company, year, fuel group and month, and the staged monthly
// job that builds concepts from invoice lines and totals the DIESEL group.
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/xml/xml_node.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_rows.h"

namespace brulon {
namespace {

using namespace statements;

// Works on the rows of electronic_invoice_combustibles_conceptos, where Status_process 60 means
// waiting. One path, CFDIs_Update_SumarizadoComplementoGasolina, prices a batch of waiting
// concepts and adds them to yearly summary rows. The other, CFDIs_Calcula_Cuotas_Combustibles, is
// called again and again and moves through stages: it builds concepts from invoice lines, marks
// them waiting, prices them batch by batch and finally totals the month. Both ask WhiteList which
// fuel names count and StimulusOf for the amounts, and both write their sums through WriteMonth,
// the first adding to a month and the second replacing it.
constexpr std::string_view kTag = "TProcessUtilities.Combustibles";
constexpr std::string_view kProcessing = "PROCESANDO REGISTROS";
constexpr std::string_view kNoQuota = "Error: No recs sat_estimulos_fiscales_cuotas";
constexpr std::string_view kNoWhiteList = "Error: Falta lista blanca";
constexpr std::string_view kQuotaTable = "Error: Actualizar tabla de cuotas";
constexpr std::string_view kUnknownStage = "Error: Etapa desconocida";

// The stages of the monthly job, kept in the queue row's Parameters_9.
constexpr std::string_view kStageDetail = "Combustibles_detail";
// These texts are stored in the database between calls. Renaming one would leave jobs already
// under way at a stage no branch matches, and they would answer kUnknownStage.
constexpr std::string_view kStageMarkConcepts = "Cambia_status_Calcula_Cuotas";
constexpr std::string_view kStageQuotas = "Calcula_Cuotas";
constexpr std::string_view kStageTotals = "Sumariza_periodos";

constexpr std::string_view kSelectConcept =
    "SELECT * FROM *database*.[electronic_invoice_combustibles_conceptos] WHERE [Id] = '*currentid*'";
// The range from the day to the next day finds a quota stored with any time of that day; if there
// are several, the earliest one counts.
constexpr std::string_view kSelectQuota =
    "SELECT [Cuota_Disminuida] FROM *database*.[sat_estimulos_fiscales_cuotas] WHERE [Company] = '*company*' "
    "AND [Fecha] >= '*day*' AND [Fecha] < '*nextday*' ORDER BY [Fecha], [Id] LIMIT 1";
// One call handles at most 7000 concepts. The callers set Status_process to 0 on those they
// finish, which makes room for others in the next batch.
constexpr std::string_view kSelectPendingConcepts =
    "SELECT * FROM *database*.[electronic_invoice_combustibles_conceptos] WHERE [Company] = '*company*' "
    "AND [Status_process] = 60 LIMIT 7000";
constexpr std::string_view kSelectWhiteList =
    "SELECT [White_List], [Grouper] FROM *database*.[electronic_invoice_whitelist] WHERE [Company] = '*company*' "
    "AND [Type] = 'ESTIMULO' AND [Description] = '*description*' ORDER BY [Id]";
constexpr std::string_view kSelectSummary =
    "SELECT [Id] FROM *database*.[electronic_invoice_combustibles_acumulado] WHERE [Company] = '*company*' "
    "AND [Año] = *year* AND [NombreCombustible] = '*agrupador*' ORDER BY [Id] LIMIT 1";
// Used both to mark the month's invoices and, later, to find their concepts, so the two stages
// agree on the documents. A type code added here enters both.
constexpr std::string_view kMonthsReceived =
    "[Company] = '*company*' AND [Type_Code] IN ('ECfdi32InR', 'ECfdi32EgR', 'ECfdi33InR', 'ECfdi33EgR') "
    "AND [DateTime] >= '*from*' AND [DateTime] < '*to*'";
constexpr std::string_view kSelectLines =
    "SELECT * FROM *database*.[electronic_invoice_detail] WHERE [Electronic_Invoice_Id] = '*currentid*' "
    "ORDER BY [Line], [Id]";
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [XML], [DateTime], [Sender_TaxId], [Sat_Complemento] FROM *database*.[electronic_invoice] "
    "WHERE [Id] = '*currentid*'";
// Identifies a concept by invoice and line number, which lets the detail stage run again without
// inserting the same line twice.
constexpr std::string_view kConceptOfLine =
    "SELECT [Id] FROM *database*.[electronic_invoice_combustibles_conceptos] WHERE [Electronic_Invoice_Id] = "
    "'*currentid*' AND [Line] = *line*";

// Null counts as zero. AcumulaCuotasDiesel depends on this: SUM over no rows gives NULL, and the
// month is then written as 0.
TCurrency Amount(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? TCurrency() : value.AsCurrency();
}


// The white-list row of a fuel name: its White_List and group, nullopt for none.
struct TWhiteListEntry {
  // False means that the name is in the list but not accepted, which is not the same as having no
  // entry: CalculaCuotasConceptos reports a missing entry and passes over an unaccepted one
  // silently.
  bool listed = false;
  std::string group;
};
std::optional<TWhiteListEntry> WhiteList(TZRKUserSession& session, const std::string& company,
                                         const std::string& description) {
  TQuery list{std::string(kTag)};
  Open(session, list, kSelectWhiteList, kTag, {}, {{"*company*", company}, {"*description*", description}});
  if (list.IsEmpty()) return std::nullopt;
  return TWhiteListEntry{NoNullNumber(list.FieldByName("White_List")).AsInteger() == 1, list.AsString("Grouper")};
}

// The summary row of a company, year and group, made when missing; its Id.
std::string SummaryRow(TZRKUserSession& session, const std::string& company, int year, const std::string& group) {
  // Looks first and inserts only if nothing is found. Both callers hold a transaction guard by
  // then, so a new summary row and the sums written to it belong to the same unit.
  TQuery summary{std::string(kTag)};
  Open(session, summary, kSelectSummary, kTag, {},
       {{"*company*", company}, {"*year*", std::to_string(year)}, {"*agrupador*", group}});
  if (!summary.IsEmpty()) return summary.AsString("Id");
  const std::string id = session.NewId10();
  Insert(session, "electronic_invoice_combustibles_acumulado",
         {{"Id", id}, {"Company", company}, {"Año", year}, {"NombreCombustible", group}});
  return id;
}

// The five columns of a month (1..12, checked by the callers: the name is
// built from it), added to or replaced.
void WriteMonth(TZRKUserSession& session, const std::string& summary_id, int month, bool add, TCurrency importe,
                TCurrency traslados1, std::optional<TCurrency> traslados2, TCurrency cantidad, TCurrency estimulo) {
  if (month < 1 || month > 12) throw std::invalid_argument("month out of range");
  // Column names carry a two-digit month: month 3 writes `03_Importe`, month 11 writes
  // `11_Importe`.
  const std::string mm = (month < 10 ? "0" : "") + std::to_string(month);
  std::string sql = "UPDATE *database*.[electronic_invoice_combustibles_acumulado] SET ";
  auto column = [&](std::string_view name, std::string_view placeholder, bool first) {
    const std::string quoted = "`" + mm + "_" + std::string(name) + "`";
    // COALESCE is needed because SummaryRow fills none of the month columns: NULL plus an amount
    // stays NULL in SQL, and the first addition to a month would be lost.
    sql += (first ? "" : ", ") + quoted + " = " +
           (add ? "COALESCE(" + quoted + ", 0) + " + std::string(placeholder) : std::string(placeholder));
  };
  column("Importe", "*importe*", true);
  column("Traslados1Importe", "*traslados1*", false);
  // Without a value the column is left out of the statement and keeps what it holds. The matching
  // parameter below is added under the same condition.
  if (traslados2) column("Traslados2Importe", "*traslados2*", false);
  column("Cantidad", "*cantidad*", false);
  column("Estimulo", "*estimulo*", false);
  sql += " WHERE [Id] = '*currentid*'";
  TSqlParams params{{"*importe*", importe.ToText()},
                    {"*traslados1*", traslados1.ToText()},
                    {"*cantidad*", cantidad.ToText()},
                    {"*estimulo*", estimulo.ToText()}};
  if (traslados2) params.push_back({"*traslados2*", traslados2->ToText()});
  params.push_back({"*currentid*", summary_id});
  Exec(session, sql, params);
}

// Litres of an invoice line: cubic metres count a thousand.
TCurrency Litres(const TDataset& line) {
  const std::string unit = UpperCase(line.AsString("Unidad"));
  const bool cubic = unit == "METRO CUBICO" || unit == "M3" || unit == "M3." ||
                     UpperCase(line.AsString("SAT_ClaveUnidad")) == "MTQ";
  const TCurrency quantity = Amount(line, "Cantidad");
  // FromRaw takes ten-thousandths, so the factor is 1000.0000: a line of 2.5 M3 becomes 2500
  // litres.
  return cubic ? quantity * TCurrency::FromRaw(1000 * 10000) : quantity;
}

// Chooses the document class by the version attribute. Loading comes first in each condition, so
// the complement is read only from XML that parsed; XML that fails to load counts as having none.
bool HasComplement(const std::string& xml) {
  const std::string version = CfdiXmlVersion(xml);
  if (version == "3.2") {
    TCfdi32 cfdi;
    return cfdi.LoadFromString(xml) && IsOkResult(HasFuelStatementComplement(cfdi.Datos().Get_Complemento()));
  }
  if (version == "3.3") {
    TCfdi33 cfdi;
    return cfdi.LoadFromString(xml) && IsOkResult(HasFuelStatementComplement(cfdi.Datos().Get_Complemento()));
  }
  return false;  // 4.0 and others: read as without the complement
}

// The stimulus of a concept row: its quota of the concept's day (from
// `quotas`, read once per company and day) times its litres. nullopt with
// the answer in `answer` when nothing is to be written.
struct TStimulus {
  TCurrency cuota, estimulo;
};
using TQuotaCache = std::map<std::pair<std::string, int64_t>, std::optional<TCurrency>>;

// Has three outcomes, so callers must look at the answer as well as the result: a value with "OK",
// nullopt with "OK" for a concept not measured in litres, and nullopt with kNoQuota when the day
// has no quota. A null Fecha is looked up as day 0.
std::optional<TStimulus> StimulusOf(TZRKUserSession& session, const TDataset& fuel_concept, TQuotaCache& quotas,
                                    std::string& answer) {
  const std::string company = fuel_concept.AsString("Company");
  const Value& fecha = fuel_concept.FieldByName("Fecha");
  const TDateTime day = DateOf(fecha.IsNull() ? 0 : fecha.AsDateTime());
  // The key holds the whole day number, so concepts from different hours of one day share a single
  // lookup.
  auto key = std::make_pair(company, static_cast<int64_t>(day));
  auto cached = quotas.find(key);
  if (cached == quotas.end()) {
    TQuery quota{std::string(kTag)};
    Open(session, quota, kSelectQuota, kTag, {},
         {{"*company*", company}, {"*day*", DateTimeToText(day)}, {"*nextday*", DateTimeToText(day + 1)}});
    // A day without a quota is stored too, as nullopt, so a batch does not repeat the query for
    // each concept of that day.
    cached = quotas.emplace(key, quota.IsEmpty() ? std::nullopt : std::optional(Amount(quota, "Cuota_Disminuida")))
                 .first;
  }
  // Tested before the unit, so a concept in another unit still answers kNoQuota if its day has
  // none.
  if (!cached->second) {
    answer = kNoQuota;
    return std::nullopt;
  }
  answer = "OK";
  const std::string unit = LowerCase(fuel_concept.AsString("Unidad"));
  // Case does not matter, and an empty unit is taken as litres. Concepts inserted from invoice
  // lines carry "Litros" and pass.
  if (unit != "litros" && unit != "01" && !unit.empty()) return std::nullopt;  // not litres: nothing to compute
  // Quantity times the quota per litre: 40 litres at 0.35 give a stimulus of 14.00.
  return TStimulus{*cached->second, Amount(fuel_concept, "Cantidad") * *cached->second};
}

}  // namespace

// Looks at the direct children only. The name is matched as a substring, so the element is found
// whatever namespace prefix it carries, for example "ecc11:EstadoDeCuentaCombustible".
std::string HasFuelStatementComplement(const TXMLNode& complemento) {
  if (complemento.IsNull()) return "Error: Sin Complemento";
  TXMLNodeList children = complemento.ChildNodes();
  for (int i = 0; i < children.Count(); ++i) {
    TXMLNode child = children.Nodes(i);
    if (child.NodeType() == TXMLNodeType::Element &&
        child.NodeName().find("EstadoDeCuentaCombustible") != std::string::npos)
      return "OK";
  }
  return "Error: Sin Complemento";
}

std::string TProcessUtilities::CalculaEstimuloCombustible(const std::string& AConceptId) {
  return CalculaEstimulo(AConceptId, false);
}

std::string TProcessUtilities::CalculaEstimuloDiesel(const std::string& AConceptId) {
  return CalculaEstimulo(AConceptId, true);
}

// Prices one concept and stores both quota and stimulus. For a concept not in litres it answers
// "OK" without writing anything, the group included.
std::string TProcessUtilities::CalculaEstimulo(const std::string& concept_id, bool diesel) {
  TZRKUserSession& db = session();
  TQuery fuel_concept{std::string(kTag)};
  Open(db, fuel_concept, kSelectConcept, kTag, concept_id);
  if (fuel_concept.IsEmpty()) return std::string(kNoRecs);
  TQuotaCache quotas;
  std::string answer;
  auto stimulus = StimulusOf(db, fuel_concept, quotas, answer);
  if (!stimulus) return answer;
  TFieldValues values{{"Cuota", stimulus->cuota}, {"Estimulo", stimulus->estimulo}};
  // AcumulaCuotasDiesel selects by this value, so the text has to be the same in both places.
  if (diesel) values.emplace_back("Agrupador", "DIESEL");
  Update(db, "electronic_invoice_combustibles_conceptos", concept_id, values);
  return "OK";
}

// Handles one batch per call. "Pending" asks for another call, and "OK" comes back only when the
// selection finds no waiting concept.
std::string TProcessUtilities::CFDIs_Update_SumarizadoComplementoGasolina(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  const std::string company = row.AsString("Company");
  TQuery concepts{std::string(kTag)};
  Open(db, concepts, kSelectPendingConcepts, kTag, {}, {{"*company*", company}});
  if (concepts.IsEmpty()) return "OK";
  // One batch is one unit: its concepts and the summary sums they add stay
  // together, so a failure half-way adds nothing twice on the next call.
  TTransactionGuard unit(db);
  std::map<std::string, std::optional<TWhiteListEntry>> white_list;
  TQuotaCache quotas;
  std::map<std::tuple<int, std::string>, std::string> summary_ids;
  struct TMonthSums {
    TCurrency importe, traslados1, traslados2, cantidad, estimulo;
  };
  // The month's amounts are summed in memory first, so the summary gets one UPDATE per summary row
  // and month instead of one per concept.
  std::map<std::pair<std::string, int>, TMonthSums> sums;  // summary row and month
  for (concepts.First(); !concepts.Eof(); concepts.Next()) {
    const std::string concept_id = concepts.AsString("Id");
    const std::string fuel = concepts.AsString("NombreCombustible");
    auto listed = white_list.find(fuel);
    if (listed == white_list.end()) listed = white_list.emplace(fuel, WhiteList(db, company, fuel)).first;
    if (!listed->second || !listed->second->listed) continue;  // stays pending until the list names it
    std::string answer;
    auto stimulus = StimulusOf(db, concepts, quotas, answer);
    // Only a concept with its stimulus computed enters the summary, and only
    // once: a retry after a failed stimulus never adds it twice.
    if (!IsOkResult(answer)) continue;
    // A concept not in litres has no computed stimulus. The one already stored in its row is added
    // to the summary, and its Cuota and Estimulo are left as they are.
    TCurrency estimulo = stimulus ? stimulus->estimulo : Amount(concepts, "Estimulo");
    TFieldValues values;
    if (stimulus) values = {{"Cuota", stimulus->cuota}, {"Estimulo", stimulus->estimulo}};
    const std::string& group = listed->second->group;
    // A filled Electronic_Invoice_Acumulado_Id means that the concept is already in a summary. Its
    // stimulus and group are still refreshed, but the sums are not touched.
    if (concepts.AsString("Electronic_Invoice_Acumulado_Id").empty()) {
      const Value& fecha = concepts.FieldByName("Fecha");
      const TDateParts date = DecodeDateTime(fecha.IsNull() ? 0 : fecha.AsDateTime());
      auto summary = summary_ids.find({date.year, group});
      if (summary == summary_ids.end())
        summary = summary_ids.emplace(std::make_tuple(date.year, group), SummaryRow(db, company, date.year, group))
                      .first;
      TMonthSums& month = sums[{summary->second, date.month}];
      month.importe += Amount(concepts, "Importe");
      month.traslados1 += Amount(concepts, "Traslados1Importe");
      month.traslados2 += Amount(concepts, "Traslados2Importe");
      month.cantidad += Amount(concepts, "Cantidad");
      month.estimulo += estimulo;
      values.emplace_back("Electronic_Invoice_Acumulado_Id", summary->second);
    }
    values.emplace_back("Agrupador", group);
    values.emplace_back("Status_process", 0);
    Update(db, "electronic_invoice_combustibles_conceptos", concept_id, values);
  }
  // Written with add set, on top of what earlier batches left, and before Commit, so the sums and
  // the concepts' marks are stored together.
  for (const auto& [key, month] : sums)
    WriteMonth(db, key.first, key.second, true, month.importe, month.traslados1, month.traslados2, month.cantidad,
               month.estimulo);
  unit.Commit();
  return "Pending";
}

// Resumes at the stage kept in Parameters_9. The stages are separate ifs, so one call can run from
// the empty stage through the detail, or from marking into the first quota batch. With 9000
// concepts waiting, the first call builds them, the second prices 7000, the third 2000, the fourth
// finds none and moves on to the totals, and the fifth writes these and answers "OK".
std::string TProcessUtilities::CFDIs_Calcula_Cuotas_Combustibles(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  const std::string company = row.AsString("Company");
  auto month = ReadYearMonth(row.AsString("Parameters_1"), row.AsString("Parameters_2"));
  if (!month) return std::string(kBadYearMonth);
  TSqlParams params = month->RangeParams();
  params.push_back({"*company*", company});
  std::string stage = row.AsString("Parameters_9");
  // Updates the stored stage and the local copy together: the ifs further down test the local one,
  // and without it a call could not run on into the next stage.
  auto set_stage = [&](std::string_view next) {
    Update(db, "process", AId, {{"Parameters_9", std::string(next)}});
    stage = next;
  };
  // Reads the row again because the copy opened at the start lacks texts appended since; building
  // on that copy would drop them.
  auto append_status = [&](const std::string& text) {
    TQuery current{std::string(kTag)};
    ReadUtilityRow(db, current, AId, kTag);
    Update(db, "process", AId, {{"Last_Status_Info", current.AsString("Last_Status_Info") + text}});
  };

  if (stage.empty()) {
    Exec(db, "UPDATE *database*.[electronic_invoice] SET [Status_Process] = 60 WHERE " + std::string(kMonthsReceived),
         params);
    set_stage(kStageDetail);
  }
  if (stage == kStageDetail) {
    TQuery invoices{std::string(kTag)};
    Open(db, invoices,
         "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [Company] = '*company*' AND [Status_Process] = 60 "
         "ORDER BY [Id]",
         kTag, {}, {{"*company*", company}});
    for (invoices.First(); !invoices.Eof(); invoices.Next()) {
      const std::string invoice_id = invoices.AsString("Id");
      const std::string answer = CFDIs_Update_SumarizadoGasolinaInvoiceDetail(invoice_id);
      if (answer != "OK") {
        TQuery current{std::string(kTag)};
        ReadUtilityRow(db, current, AId, kTag);
        // Many invoices can give the same answer, so it is appended only if the status text does
        // not contain it yet.
        if (current.AsString("Last_Status_Info").find(answer) == std::string::npos) append_status(answer + " ");
      }
      // Cleared invoice by invoice, so a run that stops half-way resumes with those still marked
      // 60.
      Update(db, "electronic_invoice", invoice_id, {{"Status_Process", 0}});
    }
    set_stage(kStageMarkConcepts);
    return std::string(kProcessing);
  }
  if (stage == kStageMarkConcepts) {
    // Also marks concepts priced by an earlier run of the same month, so a repeated job picks up
    // quotas changed in the meantime.
    Exec(db,
         "UPDATE *database*.[electronic_invoice_combustibles_conceptos] SET [Status_process] = 60 WHERE "
         "[Electronic_Invoice_Id] IN (SELECT [Id] FROM *database*.[electronic_invoice] WHERE " +
             std::string(kMonthsReceived) + ")",
         params);
    set_stage(kStageQuotas);
  }
  if (stage == kStageQuotas) {
    // The stage is not changed here: CalculaCuotasConceptos moves it to the totals itself once no
    // concept is waiting.
    const std::string answer = CalculaCuotasConceptos(AId);
    if (!answer.empty()) append_status(answer);
    return std::string(kProcessing);
  }
  if (stage == kStageTotals) {
    AcumulaCuotasDiesel(AId);
    return "OK";
  }
  return std::string(kUnknownStage);
}

// Prices one batch for the job and returns the distinct problems met, or an empty text if there
// were none.
std::string TProcessUtilities::CalculaCuotasConceptos(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  const std::string company = row.AsString("Company");
  TQuery concepts{std::string(kTag)};
  Open(db, concepts, kSelectPendingConcepts, kTag, {}, {{"*company*", company}});
  if (concepts.IsEmpty()) {
    Update(db, "process", AId, {{"Parameters_9", std::string(kStageTotals)}});
    return "";
  }
  std::string answer;
  // Each message enters once, with a space before it, so a thousand names missing from the list
  // still give one kNoWhiteList.
  auto add_once = [&](std::string_view message) {
    if (answer.find(message) == std::string::npos) answer += " " + std::string(message);
  };
  for (concepts.First(); !concepts.Eof(); concepts.Next()) {
    const std::string concept_id = concepts.AsString("Id");
    auto listed = WhiteList(db, company, concepts.AsString("NombreCombustible"));
    if (!listed) {
      add_once(kNoWhiteList);
    } else if (listed->listed && !IsOkResult(CalculaEstimuloDiesel(concept_id))) {
      add_once(kQuotaTable);
    }
    // Cleared whether or not the concept could be priced. Otherwise one without a quota would be
    // selected again in each batch and the job would not reach its totals.
    Update(db, "electronic_invoice_combustibles_conceptos", concept_id, {{"Status_process", 0}});
  }
  return answer;
}

std::string TProcessUtilities::AcumulaCuotasDiesel(const std::string& AId) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!ReadUtilityRow(db, row, AId, kTag)) return std::string(kNoRecs);
  const std::string company = row.AsString("Company");
  auto month = ReadYearMonth(row.AsString("Parameters_1"), row.AsString("Parameters_2"));
  if (!month) return std::string(kBadYearMonth);
  TSqlParams params = month->RangeParams();
  params.push_back({"*company*", company});
  // Totals by Fecha_UUID, which the detail stage fills with the invoice's DateTime, the same date
  // that chose the month's invoices.
  TQuery sums{std::string(kTag)};
  Open(db, sums,
       "SELECT SUM([Importe]) AS [Importe], SUM([Traslados1Importe]) AS [Traslados1Importe], SUM([Cantidad]) AS "
       "[Cantidad], SUM([Estimulo]) AS [Estimulo] FROM *database*.[electronic_invoice_combustibles_conceptos] "
       "WHERE [Company] = '*company*' AND [Agrupador] = 'DIESEL' AND [Fecha_UUID] >= '*from*' AND [Fecha_UUID] < "
       "'*to*'",
       kTag, {}, params);
  TTransactionGuard unit(db);
  const std::string summary_id = SummaryRow(db, company, month->year, "DIESEL");
  // Set, not added: the stage can run again for the same month.
  WriteMonth(db, summary_id, month->month, false, Amount(sums, "Importe"), Amount(sums, "Traslados1Importe"),
             std::nullopt, Amount(sums, "Cantidad"), Amount(sums, "Estimulo"));
  unit.Commit();
  return "OK";
}

// Makes concepts from the lines of one invoice, for names the white list accepts. The answer turns
// to kNoWhiteList as soon as one line has no entry and stays so, but the remaining lines are still
// handled.
std::string TProcessUtilities::CFDIs_Update_SumarizadoGasolinaInvoiceDetail(const std::string& AId) {
  TZRKUserSession& db = session();
  std::string answer = "OK";
  TQuery lines{std::string(kTag)};
  Open(db, lines, kSelectLines, kTag, AId);
  if (lines.IsEmpty()) return answer;
  const std::string company = lines.AsString("Company");
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string line_id = lines.AsString("Id");
    auto listed = WhiteList(db, company, lines.AsString("Description"));
    if (!listed) answer = kNoWhiteList;
    if (listed && listed->listed) {
      TQuery invoice{std::string(kTag)};
      Open(db, invoice, kSelectInvoice, kTag, lines.AsString("Electronic_Invoice_Id"));
      if (invoice.RecordCount() == 1) {
        if (HasComplement(invoice.AsString("XML"))) {
          // Its concepts come from the complement extraction, not its lines.
          if (invoice.AsString("Sat_Complemento").find("ecc11") == std::string::npos)
            Update(db, "electronic_invoice", invoice.AsString("Id"), {{"Sat_Complemento", "ecc11"}});
        } else {
          const int64_t line_number = NoNullNumber(lines.FieldByName("Line")).AsInteger();
          TQuery existing{std::string(kTag)};
          Open(db, existing, kConceptOfLine, kTag, invoice.AsString("Id"), {{"*line*", std::to_string(line_number)}});
          // A concept that already exists for the line is left as it is, so a repeated run does
          // not refresh its amounts.
          if (existing.IsEmpty()) {
            const Value date = invoice.FieldByName("DateTime");
            Insert(db, "electronic_invoice_combustibles_conceptos",
                   {{"Id", db.NewId10()},
                    {"Company", company},
                    {"Electronic_Invoice_Id", invoice.AsString("Id")},
                    {"Line", line_number},
                    {"Fecha", date},
                    {"Fecha_UUID", date},
                    {"RFC", invoice.AsString("Sender_TaxId")},
                    {"Unidad", "Litros"},
                    {"Cantidad", Litres(lines)},
                    {"NombreCombustible", lines.AsString("Description")},
                    {"ValorUnitario", Amount(lines, "ValorUnitario")},
                    {"Importe", Amount(lines, "Importe")},
                    {"Traslados1Importe", Amount(lines, "Impuestos_Traslado1_Importe")},
                    {"Traslados2Importe", Amount(lines, "Impuestos_Traslado2_Importe")},
                    {"Agrupador", listed->group},
                    {"Type_Code", "Concepto"}});
          }
        }
      }
    }
    Update(db, "electronic_invoice_detail", line_id, {{"Status_process", 0}});
  }
  return answer;
}

}  // namespace brulon
