// The staged export of imported journals: the master stage (FLB_GLTit2)
// writes one journal master at Status 5 per journal number of a month and
// links the lines to it; the set-based stage (FLB_GLTit4) writes the lines,
// CFDI and foreign-invoice documents and payments of the month with one
// INSERT ... SELECT each, marks the lines exported and releases the masters
// to 10 for the journal posting. The single step (FLB_GLTit) writes each
// journal with its master, lines and marks in one unit, the journals that
// need a new master many to a unit. All work on the company of their row only.
#include <algorithm>
#include <deque>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/keyed_rows.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/literal_rows.h"
#include "db/require_ok.h"
#include "db/table_rows.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_payment_groups.h"
#include "model/schema_registry.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_falbrook_processFiles Export Journals";
constexpr std::string_view kScriptTag = "Taddon_falbrook_processFiles Export Journals Detail Script";

// One line per journal number of the month not yet exported, the one with
// the lowest Id standing for its journal.
constexpr std::string_view kSelectJournals =
    "SELECT d.* FROM *database*.[gl_journals_import_detail] d JOIN (SELECT [NumUnidenPol], MIN([Id]) AS [First_Id] "
    "FROM *database*.[gl_journals_import_detail] WHERE [Company]='*company*' AND [Anio]='*year*' AND [Mes]='*month*' "
    "AND COALESCE([Status], 0)<10 GROUP BY [NumUnidenPol]) f ON f.[First_Id]=d.[Id] ORDER BY d.[NumUnidenPol]";
// Any master of the number (the master stage leaves such a journal alone),
// or only an open one (the single step adds its lines to it).
constexpr std::string_view kAnyMaster =
    "SELECT [Id] FROM *database*.[gl_journals_master] WHERE [Company]='*company*' AND [Number]='*number*' LIMIT 1";
constexpr std::string_view kOpenMaster =
    "SELECT [Id] FROM *database*.[gl_journals_master] WHERE [Company]='*company*' AND [Number]='*number*' "
    "AND COALESCE([Status], 0)<70 ORDER BY [Id] LIMIT 1";
// The company's staged lines of one journal number not yet exported, and
// the same lines marked exported (inside the transaction that wrote them).
constexpr std::string_view kSelectNumberLines =
    "SELECT * FROM *database*.[gl_journals_import_detail] WHERE [NumUnidenPol]='*currentid*' "
    "AND [Company]='*company*' AND COALESCE([Status], 0)<10";
constexpr std::string_view kMarkNumberLines =
    "UPDATE *database*.[gl_journals_import_detail] SET [Status]=10 WHERE [NumUnidenPol]='*currentid*' "
    "AND [Company]='*company*' AND COALESCE([Status], 0)<10";
constexpr std::string_view kLinkLines =
    "UPDATE *database*.[gl_journals_import_detail] SET [Id_Journal]='*journal*' WHERE [Company]='*company*' "
    "AND [NumUnidenPol]='*numunidenpol*' AND [Anio]='*year*' AND [Mes]='*month*' AND COALESCE([Status], 0)<10";

// The month's lines the set-based stage takes: the company's, at Status 0,
// linked to a Status-5 master of the company.
constexpr std::string_view kMonthLines =
    "FROM *database*.[gl_journals_import_detail] d JOIN *database*.[gl_journals_master] m ON m.[Id]=d.[Id_Journal] "
    "AND m.[Company]='*company*' AND m.[Status]=5 ";
constexpr std::string_view kMonthWhere =
    "WHERE d.[Company]='*company*' AND d.[Anio]='*year*' AND d.[Mes]='*month*' AND COALESCE(d.[Status], 0)=0";

// `expression` cut to the text column it goes into, as a field assignment
// would cut it; other columns take it as it is.
std::string Fit(std::string_view table, std::string_view column, const std::string& expression) {
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  const TSchemaColumn* target = schema ? FindSchemaColumn(*schema, column) : nullptr;
  if (target && target->type == TColumnType::Text && target->size > 0)
    return "LEFT(" + expression + ", " + std::to_string(target->size) + ")";
  return expression;
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

struct TInsertSelect {
  std::string table;
  std::vector<std::string> columns, values;
  void Add(const std::string& column, const std::string& value) {
    columns.push_back("[" + column + "]");
    values.push_back(Fit(table, column, value));
  }
  std::string Sql(const std::string& from_where) const {
    return "INSERT INTO *database*.[" + table + "] (" + Join(columns, ", ") + ") SELECT " + Join(values, ", ") + " " +
           from_where;
  }
};

std::string LinesStatement() {
  TInsertSelect s{"gl_journals_detail", {}, {}};
  // Numbered after the journal's lines already there (the larger of its
  // highest Line and its line count), in the order of the lines' ids.
  s.Add("Line", "COALESCE(x.[Used], 0) + ROW_NUMBER() OVER (PARTITION BY d.[Id_Journal] ORDER BY d.[Id])");
  s.Add("Account", "d.[Numcta]");
  s.Add("Description", "d.[Concepto_Transaccion]");
  s.Add("Debit", "d.[Debe]");
  s.Add("Credit", "d.[Haber]");
  for (const char* column : {"Auxiliary1", "Auxiliary2", "Auxiliary3", "Project", "Item", "Business_Unit"})
    s.Add(column, "'#'");
  s.Add("Contact", "COALESCE(NULLIF(d.[xx_vendor], ''), d.[xx_customer])");  // the vendor first
  // A line without date has day zero of the date-time values, as the row-by-row stage writes it.
  s.Add("Date", "COALESCE(d.[Fecha_Poliza], '1899-12-30 00:00:00')");
  s.Add("Month", "d.[Mes]");
  s.Add("Year", "d.[Anio]");
  s.Add("Status", "0");
  s.Add("SAT_Cfdi_UUID", "d.[UUID_CFDI]");
  s.Add("SAT_Cfdi_Amount", "d.[MontoTotal_CFDI]");
  s.Add("SAT_Cfdi_TaxId", "d.[RFC_CFDI]");
  s.Add("Source_Amount_USD", "d.[xx_AmountLCurr2]");  // with its sign
  s.Add("Source_Currency_Id", "d.[xx_Curr]");
  s.Add("Source_Currency_Exchange_USD_To_Local", "d.[xx_ExchangeGL]");
  s.Add("Detail_User_Field1", "d.[xx_TransactionCode]");
  s.Add("Company", "d.[Company]");
  s.Add("Id", "d.[Id]");
  s.Add("Last_Edit_Date", "NOW()");
  s.Add("Last_Edit_Time", "NOW()");
  s.Add("Id_Journal", "d.[Id_Journal]");
  return s.Sql(std::string(kMonthLines) +
               "LEFT JOIN (SELECT [Id_Journal], GREATEST(COALESCE(MAX([Line]), 0), COUNT(*)) AS [Used] FROM "
               "*database*.[gl_journals_detail] GROUP BY [Id_Journal]) x ON x.[Id_Journal]=d.[Id_Journal] " +
               std::string(kMonthWhere));
}

std::string CfdiDocumentsStatement() {
  TInsertSelect s{"gl_journals_detail_documents", {}, {}};
  s.Add("SAT_Cfdi_UUID", "doc.[UUID_CFDI]");
  s.Add("SAT_Cfdi_Amount", "doc.[MontoTotal_CFDI]");
  s.Add("SAT_Cfdi_TaxId", "doc.[RFC_CFDI]");
  s.Add("SAT_Cfdi_Currency", "doc.[Moneda_CFDI]");
  s.Add("SAT_Cfdi_Exchange", "doc.[TipCamb_CFDI]");
  s.Add("Id_Detail", "doc.[id_import_detail]");
  s.Add("Company", "'*company*'");
  s.Add("Id", "doc.[id]");
  return s.Sql("FROM *database*.[gl_journals_import_detail_documents] doc JOIN *database*.[gl_journals_import_detail] "
               "d ON d.[Id]=doc.[id_import_detail] JOIN *database*.[gl_journals_master] m ON m.[Id]=d.[Id_Journal] "
               "AND m.[Company]='*company*' AND m.[Status]=5 " + std::string(kMonthWhere));
}

std::string ForeignInvoicesStatement() {
  TInsertSelect s{"gl_journals_detail_documents", {}, {}};
  s.Add("Foreign_Invoice_Number", "d.[NumFactExt]");
  s.Add("Foreign_TaxId", "d.[TaxID_Ext]");
  s.Add("Foreign_Amount", "d.[MontoTotal_Ext]");
  s.Add("Foreign_Currency", "d.[Moneda_Ext]");
  s.Add("Foreign_Exchange", "d.[TipCamb_Ext]");
  s.Add("Id_Detail", "d.[Id]");
  s.Add("Company", "'*company*'");
  s.Add("Id", "d.[Id]");
  return s.Sql(std::string(kMonthLines) + std::string(kMonthWhere) + " AND COALESCE(d.[NumFactExt], '')<>''");
}

// One payment row per line carrying every group whose key is set.
std::string PaymentsStatement() {
  TInsertSelect s{"gl_journals_detail_payments", {}, {}};
  std::string any_key;
  for (const TPaymentGroup& group : JournalPaymentGroups()) {
    const std::string present = "COALESCE(d.[" + std::string(group.key) + "], '')<>''";
    any_key += (any_key.empty() ? "" : " OR ") + present;
    for (const TPaymentColumn& column : group.columns)
      s.Add(column.target, "IF(" + present + ", d.[" + column.source + "], NULL)");
  }
  s.Add("Id_Detail", "d.[Id]");
  s.Add("Company", "d.[Company]");
  s.Add("Id", "d.[Id]");
  return s.Sql(std::string(kMonthLines) + std::string(kMonthWhere) + " AND (" + any_key + ")");
}

TSqlParams MonthKeys(const std::string& company, const std::string& year, const std::string& month) {
  return {statements::Param("company", company), statements::Param("year", year), statements::Param("month", month)};
}

// Ends an export row. Its journals were written and marked in units of their
// own, so a row whose end cannot be written waits: its retry finds nothing
// left of its month and ends it as this run would have.
std::string CloseRow(TZRKUserSession& s, const std::string& id, int status, const std::string& text) {
  const std::string ended = FinishQueueRowWithStatus(s, id, status, text);
  if (!IsOkResult(ended))
    LogQueueRowFailure(s, kTag, id, "the row's end was not written, it waits: " + ended + " (outcome: " + text + ")");
  return ended;
}

Value TextOf(TDataset& from, std::string_view field) { return Value(from.AsString(field)); }
Value NumberOf(TDataset& from, std::string_view field) { return NoNullNumber(from.FieldByName(field)); }

// The CFDI rows of every line of `lines` in one statement, in the order the
// statement of one line gives them (by row id within a line); `into` finds
// nothing where the lines' ids cannot stand in the statement as they are.
void ReadLineCfdis(TZRKUserSession& s, TDataset& lines, TKeyedRows& into) {
  std::vector<std::string> ids;
  bool plain = true;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    ids.push_back(lines.AsString("Id"));
    plain = plain && statements::PlainId(ids.back());
  }
  if (!plain || ids.empty()) return;
  statements::Open(s, into.Rows(),
                   "SELECT * FROM *database*.[gl_journals_import_detail_documents] WHERE [id_import_detail] IN (" +
                       statements::QuotedList(ids.cbegin(), ids.cend()) + ") ORDER BY [id_import_detail], [id]",
                   kTag);
  into.Index("id_import_detail");
}

// The rows staged lines become, kept to be written by one multi-row
// statement a table: a journal line per staged line, its CFDI, CFD/CBB and
// foreign-invoice documents and its payment row.
class TJournalLineRows {
 public:
  // The current line of `lines` as line `line` of `journal_id`; its CFDI
  // rows come from `cfdis`, else from a statement of its own. `own_ids`: the
  // journal line takes the staged line's Id (the row-by-row stage) instead
  // of a new one. Record ids are taken in the order the rows are written.
  void Add(TZRKUserSession& s, TDataset& lines, const TKeyedRows& cfdis, const std::string& journal_id,
           const std::string& company, int64_t line, bool own_ids, TDateTime now);
  // Writes the rows kept; the caller holds the transaction.
  void Insert(TZRKUserSession& s) const {
    if (!journal_lines_.Empty()) RequireOk(journal_lines_.Insert(s, s.EntityDatabase()));
    if (!payments_.Empty()) RequireOk(payments_.Insert(s, s.EntityDatabase()));
    if (!documents_.Empty()) RequireOk(documents_.Insert(s, s.EntityDatabase()));
  }

 private:
  TTableRows journal_lines_{"gl_journals_detail",
                            {"Line", "Account", "Description", "Debit", "Credit", "Auxiliary1", "Auxiliary2",
                             "Auxiliary3", "Project", "Contact", "Item", "Business_Unit", "Date", "Month", "Year",
                             "Status", "SAT_Cfdi_UUID", "SAT_Cfdi_Amount", "SAT_Cfdi_TaxId", "Source_Amount_USD",
                             "Source_Currency_Id", "Source_Currency_Exchange_USD_To_Local", "Detail_User_Field1",
                             "Company", "Id", "Last_Edit_Date", "Last_Edit_Time", "Id_Journal"}};
  TTableRows documents_{"gl_journals_detail_documents",
                        {"SAT_Cfdi_UUID", "SAT_Cfdi_Amount", "SAT_Cfdi_TaxId", "SAT_Cfdi_Currency",
                         "SAT_Cfdi_Exchange", "CFD_CBB_Serie", "CFD_CBB_Number", "CFD_CBB_Amount", "CFD_CBB_TaxId",
                         "CFD_CBB_Currency", "CFD_CBB_Exchange", "Foreign_Invoice_Number", "Foreign_TaxId",
                         "Foreign_Amount", "Foreign_Currency", "Foreign_Exchange", "Id_Detail", "Company", "Id"}};
  TTableRows payments_{"gl_journals_detail_payments", JournalPaymentColumns()};
};

// Which rows a staged line gets beside its journal line and CFDI rows: a
// CFD/CBB folio document, a foreign-invoice document, and a payment row
// with the groups of JournalPaymentGroups() that it fills.
struct TLineExtras {
  bool folio = false, foreign = false;
  std::vector<bool> payment_groups;  // one a group, in its order
  bool AnyPayment() const {
    return std::find(payment_groups.begin(), payment_groups.end(), true) != payment_groups.end();
  }
};

TLineExtras LineExtras(TDataset& lines) {
  TLineExtras extras;
  extras.folio = NumberOf(lines, "CFD_CBB_NumFol").AsInteger() > 0;
  extras.foreign = !lines.AsString("NumFactExt").empty();
  for (const TPaymentGroup& group : JournalPaymentGroups())
    extras.payment_groups.push_back(!lines.AsString(group.key).empty());
  return extras;
}

void TJournalLineRows::Add(TZRKUserSession& s, TDataset& lines, const TKeyedRows& line_cfdis,
                           const std::string& journal_id, const std::string& company, int64_t line, bool own_ids,
                           TDateTime now) {
  // A NULL date is day zero, 1899-12-30, not the number 0 (which MariaDB stores as the zero date).
  auto date = [&](TDataset& from, std::string_view field) {
    const Value& value = from.FieldByName(field);
    return value.IsNull() ? Value::DateTime(0) : value;
  };
  const std::string staged_id = lines.AsString("Id");
  TQuery cfdis{std::string(kTag)};
  if (!line_cfdis.TakeAll(staged_id, cfdis))
    statements::Open(s, cfdis, "SELECT * FROM *database*.[gl_journals_import_detail_documents] "
                               "WHERE [id_import_detail]='*currentid*'", kTag, staged_id);
  const std::string line_id = own_ids ? staged_id : s.NewId10();
  std::string contact = lines.AsString("xx_customer");
  if (contact.empty()) contact = lines.AsString("xx_vendor");
  Value usd = NumberOf(lines, "xx_AmountLCurr2");
  if (usd.AsFloat() < 0) usd = Value(-usd.AsCurrency());
  journal_lines_.Append() = {Value(line), TextOf(lines, "Numcta"), TextOf(lines, "Concepto_Transaccion"),
                             NumberOf(lines, "Debe"), NumberOf(lines, "Haber"), Value("#"), Value("#"), Value("#"),
                             Value("#"), contact.empty() ? Value() : Value(contact), Value("#"), Value("#"),
                             date(lines, "Fecha_Poliza"), TextOf(lines, "Mes"), TextOf(lines, "Anio"), Value(0),
                             TextOf(lines, "UUID_CFDI"), NumberOf(lines, "MontoTotal_CFDI"), TextOf(lines, "RFC_CFDI"),
                             usd, TextOf(lines, "xx_Curr"), NumberOf(lines, "xx_ExchangeGL"),
                             TextOf(lines, "xx_TransactionCode"), Value(company), Value(line_id),
                             Value::DateTime(now), Value::DateTime(now), Value(journal_id)};
  auto document = [&]() -> std::vector<Value>& {
    std::vector<Value>& row = documents_.Append();
    row[documents_.ColumnIndex("Id_Detail")] = Value(line_id);
    row[documents_.ColumnIndex("Company")] = Value(company);
    row[documents_.ColumnIndex("Id")] = Value(s.NewId10());
    return row;
  };
  // Document columns copied from a staged field: {column, field, a number}.
  struct TCopied {
    std::string_view column, field;
    bool number;
  };
  auto copy = [&](std::vector<Value>& row, TDataset& from, std::initializer_list<TCopied> columns) {
    for (const TCopied& c : columns)
      row[documents_.ColumnIndex(c.column)] = c.number ? NumberOf(from, c.field) : TextOf(from, c.field);
  };
  for (cfdis.First(); !cfdis.Eof(); cfdis.Next())
    copy(document(), cfdis,
         {{"SAT_Cfdi_UUID", "UUID_CFDI", false}, {"SAT_Cfdi_Amount", "MontoTotal_CFDI", true},
          {"SAT_Cfdi_TaxId", "RFC_CFDI", false}, {"SAT_Cfdi_Currency", "Moneda_CFDI", false},
          {"SAT_Cfdi_Exchange", "TipCamb_CFDI", true}});
  const TLineExtras extras = LineExtras(lines);
  if (extras.folio || extras.foreign) {
    std::vector<Value>& row = document();
    if (extras.folio)
      copy(row, lines,
           {{"CFD_CBB_Serie", "CFD_CBB_Serie", false}, {"CFD_CBB_Number", "CFD_CBB_NumFol", true},
            {"CFD_CBB_Amount", "CFD_CBB_MontoTotal", true}, {"CFD_CBB_TaxId", "CFD_CBB_RFC", false},
            {"CFD_CBB_Currency", "CFD_CBB_Moneda", false}, {"CFD_CBB_Exchange", "CFD_CBB_TipCamb", true}});
    if (extras.foreign)
      copy(row, lines,
           {{"Foreign_Invoice_Number", "NumFactExt", false}, {"Foreign_TaxId", "TaxID_Ext", false},
            {"Foreign_Amount", "MontoTotal_Ext", true}, {"Foreign_Currency", "Moneda_Ext", false},
            {"Foreign_Exchange", "TipCamb_Ext", true}});
  }
  if (!extras.AnyPayment()) return;
  std::vector<Value> payment(payments_.Columns().size());
  for (size_t k = 0; k < extras.payment_groups.size(); ++k) {
    if (!extras.payment_groups[k]) continue;
    for (const TPaymentColumn& column : JournalPaymentGroups()[k].columns) {
      Value value;
      switch (column.kind) {
        case TPaymentColumn::Text: value = TextOf(lines, column.source); break;
        case TPaymentColumn::Number:
        case TPaymentColumn::Date: value = NumberOf(lines, column.source); break;
        case TPaymentColumn::AsText: value = lines.FieldByName(column.source); break;  // a null stays null
      }
      payment[payments_.ColumnIndex(column.target)] = std::move(value);
    }
  }
  payment[payments_.ColumnIndex("Id_Detail")] = Value(line_id);
  payment[payments_.ColumnIndex("Company")] = Value(company);
  payment[payments_.ColumnIndex("Id")] = Value(s.NewId10());
  payments_.Append() = std::move(payment);
}

// Writes the lines of one journal, numbered after `used`. The caller holds
// the transaction and marks the staged lines exported.
void WriteJournalLines(TZRKUserSession& s, TDataset& lines, const std::string& journal_id, const std::string& company,
                       int64_t used, bool own_ids, int32_t& counter) {
  TKeyedRows cfdis(std::string{kTag});
  ReadLineCfdis(s, lines, cfdis);
  TJournalLineRows rows;
  const TDateTime now = Now();
  for (lines.First(); !lines.Eof(); lines.Next()) {
    ++counter;
    rows.Add(s, lines, cfdis, journal_id, company, ++used, own_ids, now);
  }
  rows.Insert(s);
}

// What the row-by-row writes store for a staged value, as SQL over the
// staged column `field`: a text (NULL as ''), a number (NULL as 0), a date
// as the gateway reads it (a zero or partly zero date is no date).
std::string TextOfColumn(const std::string& field) { return "COALESCE(" + field + ", '')"; }
std::string NumberOfColumn(const std::string& field) { return "COALESCE(" + field + ", 0)"; }
std::string NoDate(const std::string& field) {
  return "(" + field + " IS NULL OR YEAR(" + field + ")=0 OR MONTH(" + field + ")=0 OR DAYOFMONTH(" + field + ")=0)";
}

bool IsDateColumn(std::string_view table, std::string_view column) {
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  const TSchemaColumn* found = schema ? FindSchemaColumn(*schema, column) : nullptr;
  return found && found->type == TColumnType::DateTime;
}

// The statements that write a block of journal lines from their staged rows
// (alias d, or doc for the CFDI rows) and the literal rows (alias x) that
// name each written row's record id (i), staged row (s), journal line (l),
// journal (j) and number (n); each value as TJournalLineRows writes it.
std::string BlockLinesStatement() {
  TInsertSelect s{"gl_journals_detail", {}, {}};
  s.Add("Line", "x.[n]");
  s.Add("Account", TextOfColumn("d.[Numcta]"));
  s.Add("Description", TextOfColumn("d.[Concepto_Transaccion]"));
  s.Add("Debit", NumberOfColumn("d.[Debe]"));
  s.Add("Credit", NumberOfColumn("d.[Haber]"));
  for (const char* column : {"Auxiliary1", "Auxiliary2", "Auxiliary3", "Project"}) s.Add(column, "'#'");
  // The customer first; an empty text (blanks are not empty) is none.
  s.Add("Contact", "IF(CHAR_LENGTH(COALESCE(d.[xx_customer], ''))>0, d.[xx_customer], IF(CHAR_LENGTH(COALESCE("
                   "d.[xx_vendor], ''))>0, d.[xx_vendor], NULL))");
  for (const char* column : {"Item", "Business_Unit"}) s.Add(column, "'#'");
  s.Add("Date", "IF(" + NoDate("d.[Fecha_Poliza]") + ", '1899-12-30 00:00:00', d.[Fecha_Poliza])");
  s.Add("Month", TextOfColumn("d.[Mes]"));
  s.Add("Year", TextOfColumn("d.[Anio]"));
  s.Add("Status", "0");
  s.Add("SAT_Cfdi_UUID", TextOfColumn("d.[UUID_CFDI]"));
  s.Add("SAT_Cfdi_Amount", NumberOfColumn("d.[MontoTotal_CFDI]"));
  s.Add("SAT_Cfdi_TaxId", TextOfColumn("d.[RFC_CFDI]"));
  s.Add("Source_Amount_USD", "ABS(" + NumberOfColumn("d.[xx_AmountLCurr2]") + ")");
  s.Add("Source_Currency_Id", TextOfColumn("d.[xx_Curr]"));
  s.Add("Source_Currency_Exchange_USD_To_Local", NumberOfColumn("d.[xx_ExchangeGL]"));
  s.Add("Detail_User_Field1", TextOfColumn("d.[xx_TransactionCode]"));
  s.Add("Company", "'*company*'");
  s.Add("Id", "x.[i]");
  s.Add("Last_Edit_Date", "'*now*'");
  s.Add("Last_Edit_Time", "'*now*'");
  s.Add("Id_Journal", "x.[j]");
  return s.Sql("FROM *literalrows* x JOIN *database*.[gl_journals_import_detail] d ON d.[Id]=x.[s]");
}

// A row of a journal line (x.l) of the company, its record id x.i, joined
// to what it is copied from.
std::string DetailRowsSql(TInsertSelect& s, const std::string& joined) {
  s.Add("Id_Detail", "x.[l]");
  s.Add("Company", "'*company*'");
  s.Add("Id", "x.[i]");
  return s.Sql("FROM *literalrows* x JOIN " + joined);
}

std::string BlockCfdiDocumentsStatement() {
  TInsertSelect s{"gl_journals_detail_documents", {}, {}};
  s.Add("SAT_Cfdi_UUID", TextOfColumn("doc.[UUID_CFDI]"));
  s.Add("SAT_Cfdi_Amount", NumberOfColumn("doc.[MontoTotal_CFDI]"));
  s.Add("SAT_Cfdi_TaxId", TextOfColumn("doc.[RFC_CFDI]"));
  s.Add("SAT_Cfdi_Currency", TextOfColumn("doc.[Moneda_CFDI]"));
  s.Add("SAT_Cfdi_Exchange", NumberOfColumn("doc.[TipCamb_CFDI]"));
  return DetailRowsSql(s, "*database*.[gl_journals_import_detail_documents] doc ON doc.[id]=x.[s]");
}

// The CFD/CBB folio (x.f) and foreign-invoice (x.e) document of a line.
std::string BlockFolioDocumentsStatement() {
  TInsertSelect s{"gl_journals_detail_documents", {}, {}};
  auto part = [&](const char* flag, std::initializer_list<std::pair<const char*, std::string>> columns) {
    for (const auto& [column, value] : columns)
      s.Add(column, "IF(x.[" + std::string(flag) + "]=1, " + value + ", NULL)");
  };
  part("f", {{"CFD_CBB_Serie", TextOfColumn("d.[CFD_CBB_Serie]")},
             {"CFD_CBB_Number", NumberOfColumn("d.[CFD_CBB_NumFol]")},
             {"CFD_CBB_Amount", NumberOfColumn("d.[CFD_CBB_MontoTotal]")},
             {"CFD_CBB_TaxId", TextOfColumn("d.[CFD_CBB_RFC]")},
             {"CFD_CBB_Currency", TextOfColumn("d.[CFD_CBB_Moneda]")},
             {"CFD_CBB_Exchange", NumberOfColumn("d.[CFD_CBB_TipCamb]")}});
  part("e", {{"Foreign_Invoice_Number", TextOfColumn("d.[NumFactExt]")},
             {"Foreign_TaxId", TextOfColumn("d.[TaxID_Ext]")},
             {"Foreign_Amount", NumberOfColumn("d.[MontoTotal_Ext]")},
             {"Foreign_Currency", TextOfColumn("d.[Moneda_Ext]")},
             {"Foreign_Exchange", NumberOfColumn("d.[TipCamb_Ext]")}});
  return DetailRowsSql(s, "*database*.[gl_journals_import_detail] d ON d.[Id]=x.[s]");
}

// A line's payment row: group k present where x.gk is 1.
std::string BlockPaymentsStatement() {
  TInsertSelect s{"gl_journals_detail_payments", {}, {}};
  size_t k = 0;
  for (const TPaymentGroup& group : JournalPaymentGroups()) {
    const std::string present = "x.[g" + std::to_string(k++) + "]=1";
    for (const TPaymentColumn& column : group.columns) {
      const std::string field = "d.[" + std::string(column.source) + "]";
      std::string value;
      switch (column.kind) {
        case TPaymentColumn::Text: value = TextOfColumn(field); break;
        case TPaymentColumn::Number: value = NumberOfColumn(field); break;
        // The number 0 for no date, which the column stores as the zero date.
        case TPaymentColumn::Date: value = "IF(" + NoDate(field) + ", 0, " + field + " + 0)"; break;
        case TPaymentColumn::AsText:
          value = IsDateColumn("gl_journals_import_detail", column.source) ? "IF(" + NoDate(field) + ", NULL, " +
                                                                                 field + ")"
                                                                           : field;
          break;
      }
      s.Add(column.target, "IF(" + present + ", " + value + ", NULL)");
    }
  }
  return DetailRowsSql(s, "*database*.[gl_journals_import_detail] d ON d.[Id]=x.[s]");
}

// The staged fields a block of journals reads of its lines (alias d): what
// their masters and batches take and what tells which documents and payment
// rows a line has, the values themselves the block's statements copy; and
// the line's CFDI rows in their order, as "count:length:id,id,..." (NULL
// for none), which BlockCfdiIds reads.
std::string BlockLineFields() {
  std::string fields = "[Id], [NumUnidenPol], [Anio], [Mes], [Tipo_Poliza], [Fecha_Poliza], [Concepto_Poliza], "
                       "[CFD_CBB_NumFol], [NumFactExt]";
  for (const TPaymentGroup& group : JournalPaymentGroups()) fields += ", [" + std::string(group.key) + "]";
  return fields + ", (SELECT CONCAT(COUNT(*), ':', SUM(CHAR_LENGTH(doc.[id])), ':', GROUP_CONCAT(doc.[id] ORDER BY "
                  "doc.[id] SEPARATOR ',')) FROM *database*.[gl_journals_import_detail_documents] doc WHERE "
                  "doc.[id_import_detail]=d.[Id]) AS [Block_Cfdi_Rows]";
}

// The ids of the current line's CFDI rows, in their order; nothing when
// they cannot be told apart as read (an id with a comma, a list the
// server's limit cut) or one does not stand in a statement as it is.
std::optional<std::vector<std::string>> BlockCfdiIds(TDataset& lines) {
  const Value& field = lines.FieldByName("Block_Cfdi_Rows");
  if (field.IsNull()) return std::vector<std::string>{};
  const std::string text = field.AsText();
  const size_t first = text.find(':'), second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::optional<int64_t> count = ParseInteger(text.substr(0, first));
  const std::optional<int64_t> length = ParseInteger(text.substr(first + 1, second - first - 1));
  std::vector<std::string> ids;
  int64_t read_length = 0;
  for (size_t at = second + 1;;) {
    const size_t comma = std::min(text.find(',', at), text.size());
    ids.push_back(text.substr(at, comma - at));
    read_length += static_cast<int64_t>(ids.back().size());
    if (!statements::PlainId(ids.back())) return std::nullopt;
    if (comma == text.size()) break;
    at = comma + 1;
  }
  if (!count || !length || *count != static_cast<int64_t>(ids.size()) || *length != read_length) return std::nullopt;
  return ids;
}

// The rows of a block of journals, written set-based: each staged line's
// journal line, CFDI, CFD/CBB and foreign-invoice documents and payment row
// copied by one INSERT ... SELECT a table, given the record ids taken in the
// order TJournalLineRows takes them.
class TBlockLineRows {
 public:
  // The current line of `lines` as line `line` of `journal_id`, with the
  // CFDI rows of ids `cfdis`; every id is plain.
  void Add(TZRKUserSession& s, TDataset& lines, const std::vector<std::string>& cfdis, const std::string& journal_id,
           int64_t line);
  // Writes the rows kept; the caller holds the transaction.
  void Insert(TZRKUserSession& s, const std::string& company, TDateTime now) const;

 private:
  static void Write(TZRKUserSession& s, const std::string& statement, const TLiteralRows& rows,
                    const TSqlParams& keys);

  TLiteralRows lines_{{{"s"}, {"i"}, {"j"}, {"n", true}}};
  TLiteralRows cfdis_{{{"s"}, {"i"}, {"l"}}};
  TLiteralRows folios_{{{"s"}, {"i"}, {"l"}, {"f", true}, {"e", true}}};
  TLiteralRows payments_{[] {
    std::vector<TLiteralRows::TColumn> columns = {{"s"}, {"i"}, {"l"}};
    for (size_t k = 0; k < JournalPaymentGroups().size(); ++k) columns.push_back({"g" + std::to_string(k), true});
    return columns;
  }()};
};

void TBlockLineRows::Add(TZRKUserSession& s, TDataset& lines, const std::vector<std::string>& cfdis,
                         const std::string& journal_id, int64_t line) {
  const std::string staged_id = lines.AsString("Id");
  const std::string line_id = s.NewId10();
  lines_.Add({staged_id, line_id, journal_id, std::to_string(line)});
  for (const std::string& cfdi : cfdis) cfdis_.Add({cfdi, s.NewId10(), line_id});
  const TLineExtras extras = LineExtras(lines);
  if (extras.folio || extras.foreign)
    folios_.Add({staged_id, s.NewId10(), line_id, extras.folio ? "1" : "0", extras.foreign ? "1" : "0"});
  if (!extras.AnyPayment()) return;
  std::vector<std::string> row = {staged_id, s.NewId10(), line_id};
  for (const bool present : extras.payment_groups) row.push_back(present ? "1" : "0");
  payments_.Add(row);
}

void TBlockLineRows::Write(TZRKUserSession& s, const std::string& statement, const TLiteralRows& rows,
                           const TSqlParams& keys) {
  constexpr std::string_view kRows = "*literalrows*";
  const size_t at = statement.find(kRows);
  const std::string sql = statement.substr(0, at) + rows.Table() + statement.substr(at + kRows.size());
  for (TSqlParams params : rows.Chunks()) {
    params.insert(params.end(), keys.begin(), keys.end());
    statements::Exec(s, sql, params);
  }
}

void TBlockLineRows::Insert(TZRKUserSession& s, const std::string& company, TDateTime now) const {
  static const std::string lines = BlockLinesStatement(), payments = BlockPaymentsStatement(),
                           cfdis = BlockCfdiDocumentsStatement(), folios = BlockFolioDocumentsStatement();
  const TSqlParams keys = {statements::Param("company", company), statements::Param("now", DateTimeToSqlText(now))};
  // In the order TJournalLineRows writes its tables.
  Write(s, lines, lines_, keys);
  Write(s, payments, payments_, keys);
  Write(s, cfdis, cfdis_, keys);
  Write(s, folios, folios_, keys);
}

// The journal's lines already there: the larger of its highest Line and its count.
int64_t UsedLines(TZRKUserSession& s, const std::string& journal_id) {
  TQuery count{std::string(kTag)};
  statements::Open(s, count,
                   "SELECT COALESCE(MAX([Line]), 0) AS [Lines], COUNT(*) AS [Count] FROM "
                   "*database*.[gl_journals_detail] WHERE [Id_Journal]='*currentid*'",
                   kTag, journal_id);
  return std::max(NoNullNumber(count.FieldByName("Lines")).AsInteger(),
                  NoNullNumber(count.FieldByName("Count")).AsInteger());
}

std::string BatchOf(TDataset& line) {
  return line.AsString("Anio") + line.AsString("Mes") + "-" + line.AsString("Tipo_Poliza");
}

// Where the journal whose first staged line `line` is goes, read in one
// statement: the company's master of the number that `master_sql` picks
// (empty: none) and whether the company has the line's batch.
struct TJournalPlace {
  std::optional<std::string> master;
  bool batch_stored = false;
};

TJournalPlace FindJournalPlace(TZRKUserSession& s, TDataset& line, const std::string& company, int64_t number,
                               std::string_view master_sql) {
  TQuery found{std::string(kTag)};
  statements::Open(s, found,
                   "SELECT (" + std::string(master_sql) + ") AS [Master], EXISTS(SELECT 1 FROM "
                   "*database*.[gl_batches] WHERE [Company]='*company*' AND [Id]='*batch*') AS [Batch]",
                   kTag, {},
                   {statements::Param("company", company), statements::Param("number", std::to_string(number)),
                    statements::Param("batch", BatchOf(line))});
  TJournalPlace place;
  if (!found.FieldByName("Master").IsNull()) place.master = found.AsString("Master");
  place.batch_stored = NoNullNumber(found.FieldByName("Batch")).AsInteger() != 0;
  return place;
}

// The batch and master rows of journals, written by one statement a table
// (texts cut to their columns as a field assignment cuts them): a batch
// `batch` of the month of the journal whose first staged line `line` is,
// and its master `id` of `number` at `status`.
struct TMasterRows {
  TTableRows batches{"gl_batches", {"Id", "Company", "Month", "Year", "Description", "Status"}};
  TTableRows masters{"gl_journals_master",
                     {"Number", "Type_Doc", "Date", "Month", "Year", "Description", "Ledger", "Reference", "Id_Batch",
                      "Status", "Company", "Id", "Last_Edit_Date", "Last_Edit_Time"}};
  void AddBatch(TDataset& line, const std::string& company, const std::string& batch) {
    batches.Append() = {Value(batch), Value(company), Value(line.AsString("Mes")), Value(line.AsString("Anio")),
                        Value(batch), Value(10)};
  }
  void AddMaster(TDataset& line, const std::string& company, int64_t number, int status, const std::string& id,
                 const std::string& batch) {
    const TDateTime now = Now();
    masters.Append() = {Value(number), Value(line.AsString("Tipo_Poliza")), line.FieldByName("Fecha_Poliza"),
                        line.FieldByName("Mes"), line.FieldByName("Anio"), line.FieldByName("Concepto_Poliza"),
                        Value("#"), Value(DateToYYYYMMDD(now) + StringReplaceAll(TimeToHMS(now), ":", "")),
                        Value(batch), Value(status), Value(company), Value(id), Value::DateTime(now),
                        Value::DateTime(now)};
  }
  void Insert(TZRKUserSession& s) const {
    if (!batches.Empty()) RequireOk(batches.Insert(s, s.EntityDatabase()));
    if (!masters.Empty()) RequireOk(masters.Insert(s, s.EntityDatabase()));
  }
};

// A new batch (unless `batch_stored`) and master for the journal whose
// first staged line `line` is; answers the master's Id.
std::string NewMaster(TZRKUserSession& s, TDataset& line, const std::string& company, int64_t number, int status,
                      bool batch_stored) {
  const std::string batch = BatchOf(line);
  TMasterRows rows;
  if (!batch_stored) rows.AddBatch(line, company, batch);
  const std::string id = s.NewId10();
  rows.AddMaster(line, company, number, status, id, batch);
  rows.Insert(s);
  return id;
}

int64_t JournalNumber(const std::string& text) {
  const std::optional<int64_t> number = ParseInteger(Trim(text));
  if (!number) throw std::runtime_error("la póliza '" + text + "' no es un número");
  return *number;
}

}  // namespace

namespace {

constexpr size_t kMasterBlock = 500;

// A master and its batch as NewMaster writes them, built for a block.
struct TPlannedMaster {
  size_t row = 0;  // 1-based row of the journals' dataset
  std::string number_text, id, batch;
  int64_t number = 0;
  bool new_batch = false;
};

}  // namespace

std::string Taddon_falbrook_processFiles::Export_Journal_Master(const std::string& vid, const std::string& company) {
  TZRKUserSession& s = session();
  try {
    TQuery row{std::string(kTag)};
    if (!statements::ReadProcessRow(s, row, vid, kTag)) return "Error: no existe el registro " + vid;
    const std::string year = row.AsString("Parameters_1"), month = row.AsString("Parameters_2");
    const TSqlParams keys = MonthKeys(company, year, month);
    TQuery journals{std::string(kTag)};
    statements::Open(s, journals, kSelectJournals, kTag, {}, keys);
    std::vector<std::string> failures(journals.RecordCount());
    // The journal numbers and batches the company has, read once: a journal
    // of a number there is not touched, a batch there is not written again.
    std::set<int64_t> numbers;
    std::set<std::string> batches;
    bool batches_plain = true;
    {
      TQuery stored{std::string(kTag)};
      statements::Open(s, stored, "SELECT DISTINCT [Number] FROM *database*.[gl_journals_master] WHERE [Company]='*company*'",
                       kTag, {}, keys);
      for (stored.First(); !stored.Eof(); stored.Next())
        if (!stored.FieldByName("Number").IsNull()) numbers.insert(stored.FieldByName("Number").AsInteger());
      statements::Open(s, stored, "SELECT [Id] FROM *database*.[gl_batches] WHERE [Company]='*company*'", kTag, {}, keys);
      for (stored.First(); !stored.Eof(); stored.Next()) {
        const std::string batch = stored.AsString("Id");
        batches_plain = batches_plain && statements::PlainId(batch);
        batches.insert(LowerCase(batch));
      }
    }
    // One journal in a unit of its own, as the statements of one journal.
    auto alone = [&](size_t rec_no) {
      journals.SetRecNo(rec_no);
      const std::string number_text = journals.AsString("NumUnidenPol");
      try {
        const int64_t number = JournalNumber(number_text);
        TSqlParams journal_keys = keys;
        TTransactionGuard unit(s);
        const TJournalPlace place = FindJournalPlace(s, journals, company, number, kAnyMaster);
        if (place.master) return;  // a journal of that number is not touched
        const std::string id = NewMaster(s, journals, company, number, 5, place.batch_stored);
        journal_keys.push_back(statements::Param("journal", id));
        journal_keys.push_back(statements::Param("numunidenpol", number_text));
        statements::Exec(s, kLinkLines, journal_keys);
        unit.Commit();
        numbers.insert(number);
        batches.insert(LowerCase(journals.AsString("Anio") + journals.AsString("Mes") + "-" +
                                 journals.AsString("Tipo_Poliza")));
      } catch (const std::exception& e) {
        failures[rec_no - 1] = "Error: " + number_text + ": " + e.what();
      }
    };
    // A block of journals in one unit: their batches and masters by one
    // statement each, their lines linked by one; when it fails, each again alone.
    std::vector<TPlannedMaster> block;
    auto write_block = [&] {
      if (block.empty()) return;
      try {
        TTransactionGuard unit(s);
        TMasterRows rows;
        // The lines find their master by a join on the pairs of number and
        // master (a CASE of the block's numbers would be tried line by line).
        std::string pairs;
        for (const TPlannedMaster& planned : block) {
          journals.SetRecNo(planned.row);
          if (planned.new_batch) rows.AddBatch(journals, company, planned.batch);
          rows.AddMaster(journals, company, planned.number, 5, planned.id, planned.batch);
          pairs += pairs.empty() ? "SELECT '" + planned.number_text + "' AS [Number_Text], '" + planned.id +
                                       "' AS [Journal]"
                                 : " UNION ALL SELECT '" + planned.number_text + "', '" + planned.id + "'";
        }
        rows.Insert(s);
        statements::Exec(s,
                         "UPDATE *database*.[gl_journals_import_detail] d JOIN (" + pairs +
                             ") x ON x.[Number_Text]=d.[NumUnidenPol] SET d.[Id_Journal]=x.[Journal] WHERE "
                             "d.[Company]='*company*' AND d.[Anio]='*year*' AND d.[Mes]='*month*' AND "
                             "COALESCE(d.[Status], 0)<10",
                         keys);
        unit.Commit();
      } catch (const std::exception&) {
        for (const TPlannedMaster& planned : block) {
          numbers.erase(planned.number);
          if (planned.new_batch) batches.erase(LowerCase(planned.batch));
        }
        for (const TPlannedMaster& planned : block) alone(planned.row);
      }
      block.clear();
    };
    const TSchemaTable* batch_table = FindSchemaTable(TSchemaDatabase::Company, "gl_batches");
    const TSchemaColumn* batch_id = batch_table ? FindSchemaColumn(*batch_table, "Id") : nullptr;
    const size_t batch_size = batch_id && batch_id->size > 0 ? static_cast<size_t>(batch_id->size) : 0;
    for (size_t rec_no = 1; rec_no <= journals.RecordCount(); ++rec_no) {
      journals.SetRecNo(rec_no);
      const std::string number_text = journals.AsString("NumUnidenPol");
      const std::string batch = journals.AsString("Anio") + journals.AsString("Mes") + "-" +
                                journals.AsString("Tipo_Poliza");
      std::optional<int64_t> number;
      try {
        number = JournalNumber(number_text);
      } catch (const std::exception& e) {
        failures[rec_no - 1] = "Error: " + number_text + ": " + e.what();
        continue;
      }
      // What a block cannot promise to write as the journal alone writes it
      // (a batch the company's key would store cut or compare otherwise, a
      // number text that does not stand in the statement as it is) goes alone, in its turn.
      if (!batches_plain || !statements::PlainId(batch) || batch.size() > batch_size ||
          !statements::PlainId(number_text)) {
        write_block();
        alone(rec_no);
        continue;
      }
      if (!numbers.insert(*number).second) continue;  // a journal of that number is not touched
      TPlannedMaster planned{rec_no, number_text, s.NewId10(), batch, *number, false};
      planned.new_batch = batches.insert(LowerCase(batch)).second;
      block.push_back(std::move(planned));
      if (block.size() >= kMasterBlock) write_block();
    }
    write_block();
    std::vector<std::string> failed;
    for (std::string& failure : failures)
      if (!failure.empty()) failed.push_back(std::move(failure));
    return failed.empty() ? "OK" : Join(failed, "|");
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

std::string Taddon_falbrook_processFiles::Export_Journals(const std::string& vid, const std::string& company) {
  TZRKUserSession& s = session();
  try {
    TQuery lines{std::string(kTag)};
    statements::Open(s, lines, kSelectNumberLines, kTag, vid, {statements::Param("company", company)});
    if (lines.IsEmpty()) return "OK";
    lines.First();
    const int64_t number = JournalNumber(lines.AsString("NumUnidenPol"));
    // The journal as one unit: batch, master, lines, documents, payments, marks.
    TTransactionGuard unit(s);
    // Only an open journal of the company takes the lines; a new master has
    // none yet, so its lines are numbered from 1 without asking.
    const TJournalPlace place = FindJournalPlace(s, lines, company, number, kOpenMaster);
    const std::string journal_id =
        place.master ? *place.master : NewMaster(s, lines, company, number, 10, place.batch_stored);
    WriteJournalLines(s, lines, journal_id, company, place.master ? UsedLines(s, journal_id) : 0, false,
                      vCountJournalDetail);
    statements::Exec(s, kMarkNumberLines, {statements::Param("currentid", vid), statements::Param("company", company)});
    unit.Commit();
    return "OK";
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

std::string Taddon_falbrook_processFiles::Export_Journal_Detail(const std::string& vid) {
  TZRKUserSession& s = session();
  try {
    TQuery master{std::string(kTag)};
    statements::Open(s, master, "SELECT [Number], [Status], [Company], [Id] FROM *database*.[gl_journals_master] "
                                "WHERE [Id]='*currentid*'", kTag, vid);
    if (master.IsEmpty()) return "Error: no existe la póliza " + vid;
    const std::string company = master.AsString("Company");
    const std::string number = std::to_string(NoNullNumber(master.FieldByName("Number")).AsInteger());
    const TSqlParams keys = {statements::Param("currentid", number), statements::Param("company", company)};
    TQuery lines{std::string(kTag)};
    statements::Open(s, lines, kSelectNumberLines, kTag, number, {statements::Param("company", company)});
    // The lines, their marks and the master's Status 7 together. The marks
    // and the 7 end the master's stage: when they cannot be written the
    // master waits at 5 with no line, and its row with it.
    TTransactionGuard unit(s);
    WriteJournalLines(s, lines, vid, company, UsedLines(s, vid), true, vCountJournalDetail);
    const std::string ended = CommitRowEnd(s, unit, kTag, vid, [&] {
      statements::Exec(s, kMarkNumberLines, keys);
      statements::Update(s, "gl_journals_master", vid, {{"Status", Value(7)}});
    });
    if (!IsOkResult(ended)) throw TRowEndRefused(ended);
    return "OK";
  } catch (const TRowEndRefused&) {
    throw;
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

std::string Taddon_falbrook_processFiles::Export_Journal_Detail_Script(const std::string& vid) {
  TZRKUserSession& s = session();
  TQuery row{std::string(kScriptTag)};
  if (!statements::ReadProcessRow(s, row, vid, kScriptTag)) return "Error: no existe el registro " + vid;
  const TSqlParams keys =
      MonthKeys(row.AsString("Company"), row.AsString("Parameters_1"), row.AsString("Parameters_2"));
  // The month as one unit: every statement, the marks, the release and the
  // row's end. A refused statement of the month ends the row at 9 with
  // nothing written; a refused mark, release or end is the end of the
  // month's lines and row, and the month waits undone for the next cycle.
  std::optional<TTransactionGuard> unit;
  try {
    unit.emplace(s);
    for (const std::string& statement :
         {LinesStatement(), CfdiDocumentsStatement(), ForeignInvoicesStatement(), PaymentsStatement()})
      statements::Exec(s, statement, keys);
  } catch (const std::exception& e) {
    unit.reset();
    const std::string failure = std::string("Error: ") + e.what();
    CloseRow(s, vid, 9, failure);
    return failure;
  }
  const std::string ended = CommitRowEnd(s, *unit, kScriptTag, vid, [&] {
    statements::Exec(s,
                     "UPDATE *database*.[gl_journals_import_detail] d JOIN *database*.[gl_journals_master] m ON "
                     "m.[Id]=d.[Id_Journal] AND m.[Company]='*company*' AND m.[Status]=5 SET d.[Status]=10 " +
                         std::string(kMonthWhere),
                     keys);
    statements::Exec(s,
                     "UPDATE *database*.[gl_journals_master] SET [Status]=10 WHERE [Company]='*company*' "
                     "AND [Year]='*year*' AND [Month]='*month*' AND [Status]=5",
                     keys);
    RequireOk(FinishQueueRowWithStatus(s, vid, QueueStatus::Done, "OK"));
  });
  return ended;
}

namespace falbrook {

bool WaitsForAnAuxiliaryLoad(TZRKUserSession& s, std::string_view tag, const std::string& row_id,
                             const std::string& company) {
  TQuery pending{std::string(tag)};
  statements::Open(s, pending,
                   "SELECT [Id] FROM *database*.[process] WHERE [Process_Type]='FLB_Aux1' AND [Status]=10 AND "
                   "[Company]='*company*' LIMIT 1",
                   tag, {}, {statements::Param("company", company)});
  if (pending.IsEmpty()) return false;
  WriteLog(std::string(tag) + " row " + row_id + " (entity " + s.EntityId() + "): waits for the auxiliary load " +
           pending.AsString("Id") + " of its company");
  return true;
}

namespace {

bool BatchesReadable(TZRKUserSession& s, const std::string& company) {
  TQuery batches{std::string(kTag)};
  return IsOkResult(s.OpenDataset(batches, "SELECT [Id] FROM *database*.[gl_batches] WHERE [Company]='*currentid*'",
                                  "", company, kTag));
}

// Works the journals of the first queue row, bounded by the lines written:
// past `limit` the row stays at 10 for the next run, and so it does when a
// journal's marks could not be written (that journal undone); otherwise it
// closes at 70 "OK" or 9 with the failed journals' texts joined by "|".
template <typename Call>
void WalkJournals(Taddon_falbrook_processFiles& addon, const std::string& row_id,
                  const std::vector<std::string>& journals, int32_t limit, Call call) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  addon.vCountJournalDetail = 0;
  std::vector<std::string> failures;
  bool waits = false;
  for (const std::string& journal : journals) {
    try {
      const std::string answer = call(journal);
      if (!IsOkResult(answer)) failures.push_back(answer);
    } catch (const TRowEndRefused&) {
      waits = true;  // that journal is undone: the row is taken again
    }
    if (addon.vCountJournalDetail > limit) return;
  }
  if (waits) return;
  CloseRow(s, row_id, failures.empty() ? 70 : 9, failures.empty() ? "OK" : Join(failures, "|"));
}

std::vector<std::string> Column(TQuery& query, std::string_view field) {
  std::vector<std::string> values;
  for (query.First(); !query.Eof(); query.Next()) values.push_back(query.AsString(field));
  return values;
}


// The month's journal numbers not exported, in their order: of the month's
// rows (the index of months serves them; no index holds the status, which
// every mark would rewrite), read as an expression (the same texts, compared
// alike) sorted after one pass over them, instead of walking the company's
// index of numbers and fetching every row of the company that it lists.
std::vector<std::string> MonthNumbers(TZRKUserSession& s, const TSqlParams& month) {
  TQuery journals{std::string(kTag)};
  statements::Open(s, journals,
                   "SELECT DISTINCT CONCAT([NumUnidenPol]) AS [NumUnidenPol] FROM "
                   "*database*.[gl_journals_import_detail] WHERE [Company]='*company*' AND [Anio]='*year*' AND "
                   "[Mes]='*month*' AND ([Status]<10 OR [Status] IS NULL) ORDER BY 1",
                   kTag, {}, month);
  return Column(journals, "NumUnidenPol");
}

// The numbers a single-step row left for its next run, kept in the process:
// reading them costs a pass over every line of the month, and a month of
// many journals takes many runs. They are only where a run looks: each
// block reads its lines again (a number exported meanwhile, by this server
// or another, has none), and the row reads the month again before it
// closes. Lost with the process or when more rows wait than kept here.
class TKeptNumbers {
 public:
  std::optional<std::vector<std::string>> Take(const std::string& key) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = kept_.find(key);
    if (found == kept_.end()) return std::nullopt;
    std::vector<std::string> numbers = std::move(found->second);
    kept_.erase(found);
    order_.erase(std::find(order_.begin(), order_.end(), key));
    return numbers;
  }
  void Keep(const std::string& key, std::vector<std::string> numbers) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (kept_.insert_or_assign(key, std::move(numbers)).second) order_.push_back(key);
    if (order_.size() > kRows) {
      kept_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  static constexpr size_t kRows = 16;
  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> kept_;
  std::deque<std::string> order_;  // oldest first
};

TKeptNumbers& KeptNumbers() {
  static TKeptNumbers kept;
  return kept;
}

// A run writes at most about 10,000 lines: as many journals of ten lines.
constexpr size_t kJournalBlock = 1000;

// The single step over journals read together: the lines (the fields that
// decide what is written), their CFDI rows and what the company has of their
// numbers and batches by one statement each, and the journals that need a
// new master written in one unit: masters and batches by one statement a
// table, lines, documents and payments copied from the staged rows by one
// INSERT ... SELECT a table, the lines written marked by one statement. A
// journal a block cannot promise to write as the journal alone writes it (an
// open journal to add to, a number met before in the run, a batch the
// company's key would store cut or compare otherwise, a text or id that does
// not stand in the statement as it is) goes alone in its turn; when a
// block's unit fails, each of its journals goes again alone.
class TJournalBlocks {
 public:
  TJournalBlocks(Taddon_falbrook_processFiles& addon, const std::string& company, int32_t limit,
                 std::vector<std::string>& failures)
      : addon_(addon), s_(*addon.ZRKUserSession()), company_(company), limit_(limit), failures_(failures) {
    const TSchemaTable* table = FindSchemaTable(TSchemaDatabase::Company, "gl_batches");
    const TSchemaColumn* column = table ? FindSchemaColumn(*table, "Id") : nullptr;
    batch_size_ = column && column->size > 0 ? static_cast<size_t>(column->size) : 0;
  }

  // The journals `numbers[first, last)` in their order; false once past the
  // bound of lines written.
  bool Export(const std::vector<std::string>& numbers, size_t first, size_t last);
  // Whether the run left no line of the number unexported: written and
  // marked, or found exported meanwhile.
  bool Finished(const std::string& number_text) const { return finished_.count(number_text) > 0; }

 private:
  struct TPlanned {
    std::string number_text;
    int32_t lines = 0;
  };

  bool Alone(const std::string& number_text);
  bool Flush();
  bool PlainIds(TDataset& lines, std::vector<std::vector<std::string>>& cfdis);
  void Read(const std::vector<std::string>& numbers);
  void ReadBatches();

  Taddon_falbrook_processFiles& addon_;
  TZRKUserSession& s_;
  const std::string company_;
  const int32_t limit_;
  std::vector<std::string>& failures_;
  size_t batch_size_ = 0;
  std::set<int64_t> seen_;  // journal numbers met in this run
  std::set<std::string> finished_;  // see Finished()
  // What the statements of the journals read together found.
  std::unique_ptr<TKeyedRows> lines_;
  std::set<int64_t> open_;  // numbers with a journal the lines would go to
  std::vector<std::string> batch_list_;  // the batches of these journals
  std::set<std::string> batches_;  // those the company has (folded)
  bool batches_plain_ = true;
  // The block being planned.
  std::vector<TPlanned> block_;
  std::unique_ptr<TMasterRows> masters_;
  std::unique_ptr<TBlockLineRows> rows_;
  TDateTime now_ = 0;  // the block's edit time
};

// The journal alone; the batches are read again, since it may have written one.
bool TJournalBlocks::Alone(const std::string& number_text) {
  const std::string answer = addon_.Export_Journals(number_text, company_);
  if (IsOkResult(answer))
    finished_.insert(number_text);
  else
    failures_.push_back(answer);
  ReadBatches();
  return addon_.vCountJournalDetail <= limit_;
}

// The ids of the journal's lines and of their CFDI rows stand in the
// block's statements as they are; `cfdis` gets those of each line.
bool TJournalBlocks::PlainIds(TDataset& lines, std::vector<std::vector<std::string>>& cfdis) {
  cfdis.clear();
  for (lines.First(); !lines.Eof(); lines.Next()) {
    std::optional<std::vector<std::string>> ids = BlockCfdiIds(lines);
    if (!statements::PlainId(lines.AsString("Id")) || !ids) return false;
    cfdis.push_back(std::move(*ids));
  }
  return true;
}

void TJournalBlocks::ReadBatches() {
  batches_.clear();
  batches_plain_ = true;
  if (batch_list_.empty()) return;
  TQuery found{std::string(kTag)};
  statements::Open(s_, found,
                   "SELECT [Id] FROM *database*.[gl_batches] WHERE [Company]='*company*' AND [Id] IN (" +
                       statements::QuotedList(batch_list_.cbegin(), batch_list_.cend()) + ")",
                   kTag, {}, {statements::Param("company", company_)});
  for (found.First(); !found.Eof(); found.Next()) {
    batches_plain_ = batches_plain_ && statements::PlainId(found.AsString("Id"));
    batches_.insert(LowerCase(found.AsString("Id")));
  }
}

void TJournalBlocks::Read(const std::vector<std::string>& numbers) {
  const TSqlParams keys = {statements::Param("company", company_)};
  lines_ = std::make_unique<TKeyedRows>(std::string(kTag));
  open_.clear();
  batch_list_.clear();
  ReadBatches();
  if (numbers.empty()) return;
  // In the order of the statement of one number: by Id within a number.
  statements::Open(s_, lines_->Rows(),
                   "SELECT " + BlockLineFields() + " FROM *database*.[gl_journals_import_detail] d WHERE "
                   "[Company]='*company*' AND "
                   "[NumUnidenPol] IN (" + statements::QuotedList(numbers.cbegin(), numbers.cend()) +
                       ") AND COALESCE([Status], 0)<10 ORDER BY [NumUnidenPol], [Id]",
                   kTag, {}, keys);
  lines_->Index("NumUnidenPol");
  TQuery& read = lines_->Rows();
  std::set<int64_t> parsed;
  std::set<std::string> batches;
  for (read.First(); !read.Eof(); read.Next()) {
    if (const std::optional<int64_t> number = ParseInteger(Trim(read.AsString("NumUnidenPol")))) parsed.insert(*number);
    if (statements::PlainId(BatchOf(read))) batches.insert(BatchOf(read));
  }
  TQuery found{std::string(kTag)};
  if (!parsed.empty()) {
    std::string list;
    for (int64_t number : parsed) list += (list.empty() ? "" : ",") + std::to_string(number);
    statements::Open(s_, found,
                     "SELECT DISTINCT [Number] FROM *database*.[gl_journals_master] WHERE [Company]='*company*' AND "
                     "[Number] IN (" + list + ") AND COALESCE([Status], 0)<70",
                     kTag, {}, keys);
    for (found.First(); !found.Eof(); found.Next())
      if (!found.FieldByName("Number").IsNull()) open_.insert(found.FieldByName("Number").AsInteger());
  }
  batch_list_.assign(batches.begin(), batches.end());
  ReadBatches();
}

bool TJournalBlocks::Export(const std::vector<std::string>& numbers, size_t first, size_t last) {
  std::vector<std::string> plain;
  for (size_t i = first; i < last; ++i)
    if (statements::PlainId(numbers[i])) plain.push_back(numbers[i]);
  Read(plain);
  TQuery lines{std::string(kTag)};  // one journal's lines, taken from those read
  std::vector<std::vector<std::string>> cfdis;  // the CFDI rows of each of them
  for (size_t i = first; i < last; ++i) {
    const std::string& number_text = numbers[i];
    std::optional<int64_t> number;
    std::string batch;
    bool blockable = statements::PlainId(number_text) && lines_->TakeAll(number_text, lines);
    if (blockable) {
      if (lines.IsEmpty()) {  // exported meanwhile: nothing to write
        finished_.insert(number_text);
        continue;
      }
      lines.First();
      number = ParseInteger(Trim(lines.AsString("NumUnidenPol")));
      batch = BatchOf(lines);
    }
    const bool first_of_number = number && seen_.insert(*number).second;
    blockable = blockable && number && first_of_number && !open_.count(*number) && batches_plain_ &&
                statements::PlainId(batch) && batch.size() <= batch_size_ && PlainIds(lines, cfdis);
    if (!blockable) {
      if (!Flush() || !Alone(number_text)) return false;
      continue;
    }
    if (!masters_) {
      masters_ = std::make_unique<TMasterRows>();
      rows_ = std::make_unique<TBlockLineRows>();
      now_ = Now();
    }
    TPlanned planned{number_text, 0};
    lines.First();  // the master and its batch take the journal's first line
    if (batches_.insert(LowerCase(batch)).second) masters_->AddBatch(lines, company_, batch);
    const std::string id = s_.NewId10();
    masters_->AddMaster(lines, company_, *number, 10, id, batch);
    int64_t line = 0;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      ++addon_.vCountJournalDetail;
      ++planned.lines;
      rows_->Add(s_, lines, cfdis[static_cast<size_t>(line)], id, line + 1);
      ++line;
    }
    block_.push_back(std::move(planned));
    if (addon_.vCountJournalDetail > limit_) {
      Flush();
      return false;
    }
  }
  return Flush();
}

// Writes the block planned: batches, masters, lines, documents, payments
// and the marks in one unit; false once past the bound.
bool TJournalBlocks::Flush() {
  if (block_.empty()) return addon_.vCountJournalDetail <= limit_;
  std::vector<TPlanned> block = std::move(block_);
  block_.clear();
  const std::unique_ptr<TMasterRows> masters = std::move(masters_);
  const std::unique_ptr<TBlockLineRows> rows = std::move(rows_);
  try {
    std::vector<std::string> list;
    for (const TPlanned& planned : block) list.push_back(planned.number_text);
    TTransactionGuard unit(s_);
    masters->Insert(s_);
    rows->Insert(s_, company_, now_);
    // The lines written are those of the block's numbers that were read (a
    // list of numbers is found faster than one of ten times as many ids).
    statements::Exec(s_,
                     "UPDATE *database*.[gl_journals_import_detail] SET [Status]=10 WHERE [Company]='*company*' AND "
                     "[NumUnidenPol] IN (" + statements::QuotedList(list.cbegin(), list.cend()) +
                         ") AND COALESCE([Status], 0)<10",
                     {statements::Param("company", company_)});
    unit.Commit();
    finished_.insert(list.begin(), list.end());
  } catch (const std::exception&) {
    for (const TPlanned& planned : block) addon_.vCountJournalDetail -= planned.lines;
    for (const TPlanned& planned : block)
      if (!Alone(planned.number_text)) return false;
  }
  return addon_.vCountJournalDetail <= limit_;
}

}  // namespace

bool ExportJournals(Taddon_falbrook_processFiles& addon, TQuery& queue) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  queue.First();
  const std::string id = queue.AsString("Id"), company = queue.AsString("Company");
  if (WaitsForAnAuxiliaryLoad(s, kTag, id, company)) return true;
  if (!BatchesReadable(s, company)) return false;
  const TSqlParams month = MonthKeys(company, queue.AsString("Parameters_1"), queue.AsString("Parameters_2"));
  const std::string kept_key = s.EntityDatabase() + '\n' + id + '\n' + company + '\n' +
                               queue.AsString("Parameters_1") + '\n' + queue.AsString("Parameters_2");
  std::optional<std::vector<std::string>> kept = KeptNumbers().Take(kept_key);
  const bool read_first = !kept;
  std::vector<std::string> numbers = read_first ? MonthNumbers(s, month) : std::move(*kept);
  constexpr int32_t kLimit = 10000;
  addon.vCountJournalDetail = 0;
  std::vector<std::string> failures;
  TJournalBlocks blocks(addon, company, kLimit, failures);
  for (bool read = read_first;; read = true) {
    for (size_t next = 0; next < numbers.size();) {
      // Every journal has a line: no more journals than lines left can be written in this run.
      const size_t budget = static_cast<size_t>(std::max<int32_t>(kLimit - addon.vCountJournalDetail, 0)) + 1;
      const size_t end = std::min(numbers.size(), next + std::min(kJournalBlock, budget));
      if (!blocks.Export(numbers, next, end)) {
        // Past the bound: the row waits for the next run, which takes the
        // numbers this run left unexported (those that failed among them).
        std::vector<std::string> left;
        for (const std::string& number : numbers)
          if (!blocks.Finished(number)) left.push_back(number);
        KeptNumbers().Keep(kept_key, std::move(left));
        return true;
      }
      next = end;
    }
    if (read) break;
    // The numbers were kept from an earlier run: the month is read again
    // before the row closes, for lines staged or reset since, less the
    // journals that failed in this run (tried once a run).
    std::set<std::string> failed;
    for (const std::string& number : numbers)
      if (!blocks.Finished(number)) failed.insert(number);
    std::vector<std::string> again;
    for (std::string& number : MonthNumbers(s, month))
      if (!failed.count(number)) again.push_back(std::move(number));
    numbers = std::move(again);
  }
  CloseRow(s, id, failures.empty() ? 70 : 9, failures.empty() ? "OK" : Join(failures, "|"));
  return true;
}

bool ExportJournalDetails(Taddon_falbrook_processFiles& addon, TQuery& queue) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  queue.First();
  const std::string id = queue.AsString("Id"), company = queue.AsString("Company");
  if (WaitsForAnAuxiliaryLoad(s, kTag, id, company)) return true;
  TQuery masters{std::string(kTag)};
  statements::Open(s, masters,
                   "SELECT [Id] FROM *database*.[gl_journals_master] WHERE [Company]='*company*' AND [Year]='*year*' "
                   "AND [Month]='*month*' AND [Status]=5 ORDER BY [Number]",
                   kTag, {}, MonthKeys(company, queue.AsString("Parameters_1"), queue.AsString("Parameters_2")));
  WalkJournals(addon, id, Column(masters, "Id"), 7000,
               [&](const std::string& master) { return addon.Export_Journal_Detail(master); });
  return true;
}

bool ExportJournalMasters(Taddon_falbrook_processFiles& addon, TQuery& queue) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  for (queue.First(); !queue.Eof(); queue.Next()) {
    const std::string id = queue.AsString("Id"), company = queue.AsString("Company");
    if (WaitsForAnAuxiliaryLoad(s, kTag, id, company)) continue;
    // The batches of the row's own company must be readable.
    if (!BatchesReadable(s, company)) return false;
    // The masters, the month's detail row and the row's end are one unit: a
    // row whose end cannot be written keeps neither masters nor detail row,
    // so its retry queues one detail row, not a second.
    bool ended = false;
    const std::string outcome = WorkQueueRow(
        s, id, kTag,
        [&] {
          const std::string answer = addon.Export_Journal_Master(id, company);
          if (!IsOkResult(answer)) return answer;
          const std::string queued =
              QueueProcessRow(s, "FLB_GLTit4",
                              {{"Parameters_0", Value("Falbrook")}, {"Parameters_1", queue.FieldByName("Parameters_1")},
                               {"Parameters_2", queue.FieldByName("Parameters_2")}},
                              company);
          // Without its detail row the masters would wait at 5: the row is
          // failed and a rerun, which keeps the masters, queues it again.
          return IsOkResult(queued) ? answer : queued;
        },
        [&](const std::string& answer) {
          return FinishQueueRowWithStatus(s, id, IsOkResult(answer) ? QueueStatus::Done : QueueStatus::Error, answer);
        },
        &ended);
    if (ended && !IsOkResult(outcome)) continue;
    break;  // further rows wait for the next run
  }
  return true;
}

bool ExportJournalDetailScripts(Taddon_falbrook_processFiles& addon, TQuery& queue) {
  std::vector<std::string> ids;
  for (queue.First(); !queue.Eof(); queue.Next()) ids.push_back(queue.AsString("Id"));
  for (const std::string& id : ids) addon.Export_Journal_Detail_Script(id);
  return true;
}

}  // namespace falbrook

}  // namespace brulon
