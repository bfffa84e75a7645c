// The staged export of imported journals: the master stage (FLB_GLTit2)
// writes one journal master at Status 5 per journal number of a month and
// links the lines to it; the set-based stage (FLB_GLTit4) writes the lines,
// CFDI and foreign-invoice documents and payments of the month with one
// INSERT ... SELECT each, marks the lines exported and releases the masters
// to 10 for the journal posting. Both work on the company of their row only.
#include <algorithm>
#include <exception>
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
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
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

// One row, its texts cut to their columns as a field assignment cuts them.
void InsertCut(TZRKUserSession& s, std::string_view table, const TFieldValues& values) {
  std::vector<std::string> columns;
  for (const auto& [column, value] : values) columns.push_back(column);
  TTableRows rows(table, columns);
  std::vector<Value>& row = rows.Append();
  for (size_t i = 0; i < values.size(); ++i) row[i] = values[i].second;
  RequireOk(rows.Insert(s, s.EntityDatabase()));
}

void CloseRow(TZRKUserSession& s, const std::string& id, int status, const std::string& text) {
  statements::Update(s, "process", id,
                     {{"Status", Value(status)}, {"Last_Status_Info", Value(text)},
                      {"Delivery_DateTime", Value::DateTime(Now())}});
}

// Writes the lines of one journal row by row: a journal line per staged
// line (numbered after `used`), its CFDI, CFD/CBB and foreign-invoice
// documents and its payment row. The caller holds the transaction and marks
// the staged lines exported. `own_ids`: the journal line takes the
// staged line's Id (the row-by-row stage) instead of a new one.
void WriteJournalLines(TZRKUserSession& s, TDataset& lines, const std::string& journal_id, const std::string& company,
                       int64_t used, bool own_ids, int32_t& counter) {
  static const std::vector<std::string> kLineColumns = {
      "Line", "Account", "Description", "Debit", "Credit", "Auxiliary1", "Auxiliary2", "Auxiliary3", "Project",
      "Contact", "Item", "Business_Unit", "Date", "Month", "Year", "Status", "SAT_Cfdi_UUID", "SAT_Cfdi_Amount",
      "SAT_Cfdi_TaxId", "Source_Amount_USD", "Source_Currency_Id", "Source_Currency_Exchange_USD_To_Local",
      "Detail_User_Field1", "Company", "Id", "Last_Edit_Date", "Last_Edit_Time", "Id_Journal"};
  static const std::vector<std::string> kDocumentColumns = {
      "SAT_Cfdi_UUID", "SAT_Cfdi_Amount", "SAT_Cfdi_TaxId", "SAT_Cfdi_Currency", "SAT_Cfdi_Exchange",
      "CFD_CBB_Serie", "CFD_CBB_Number", "CFD_CBB_Amount", "CFD_CBB_TaxId", "CFD_CBB_Currency", "CFD_CBB_Exchange",
      "Foreign_Invoice_Number", "Foreign_TaxId", "Foreign_Amount", "Foreign_Currency", "Foreign_Exchange",
      "Id_Detail", "Company", "Id"};
  TTableRows journal_lines("gl_journals_detail", kLineColumns);
  TTableRows documents("gl_journals_detail_documents", kDocumentColumns);
  TTableRows payments("gl_journals_detail_payments", JournalPaymentColumns());
  auto text = [&](TDataset& from, std::string_view field) { return Value(from.AsString(field)); };
  auto number = [&](TDataset& from, std::string_view field) { return NoNullNumber(from.FieldByName(field)); };
  // A NULL date is day zero, 1899-12-30, not the number 0 (which MariaDB stores as the zero date).
  auto date = [&](TDataset& from, std::string_view field) {
    const Value& value = from.FieldByName(field);
    return value.IsNull() ? Value::DateTime(0) : value;
  };
  const TDateTime now = Now();
  // The CFDI rows of all the lines in one statement, in the order the
  // statement of one line gives them (its index: by row id within a line).
  TKeyedRows line_cfdis(std::string{kTag});
  {
    std::vector<std::string> ids;
    bool plain = true;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      ids.push_back(lines.AsString("Id"));
      plain = plain && statements::PlainId(ids.back());
    }
    if (plain && !ids.empty()) {
      statements::Open(s, line_cfdis.Rows(),
                       "SELECT * FROM *database*.[gl_journals_import_detail_documents] WHERE [id_import_detail] IN (" +
                           statements::QuotedList(ids.cbegin(), ids.cend()) + ") ORDER BY [id_import_detail], [id]",
                       kTag);
      line_cfdis.Index("id_import_detail");
    }
  }
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string staged_id = lines.AsString("Id");
    TQuery cfdis{std::string(kTag)};
    if (!line_cfdis.TakeAll(staged_id, cfdis))
      statements::Open(s, cfdis, "SELECT * FROM *database*.[gl_journals_import_detail_documents] "
                                 "WHERE [id_import_detail]='*currentid*'", kTag, staged_id);
    ++used;
    ++counter;
    const std::string line_id = own_ids ? staged_id : s.NewId10();
    std::string contact = lines.AsString("xx_customer");
    if (contact.empty()) contact = lines.AsString("xx_vendor");
    Value usd = number(lines, "xx_AmountLCurr2");
    if (usd.AsFloat() < 0) usd = Value(-usd.AsCurrency());
    journal_lines.Append() = {Value(used), text(lines, "Numcta"), text(lines, "Concepto_Transaccion"),
                              number(lines, "Debe"), number(lines, "Haber"), Value("#"), Value("#"), Value("#"),
                              Value("#"), contact.empty() ? Value() : Value(contact), Value("#"), Value("#"),
                              date(lines, "Fecha_Poliza"), text(lines, "Mes"), text(lines, "Anio"), Value(0),
                              text(lines, "UUID_CFDI"), number(lines, "MontoTotal_CFDI"), text(lines, "RFC_CFDI"), usd,
                              text(lines, "xx_Curr"), number(lines, "xx_ExchangeGL"), text(lines, "xx_TransactionCode"),
                              Value(company), Value(line_id), Value::DateTime(now), Value::DateTime(now),
                              Value(journal_id)};
    auto document = [&]() -> std::vector<Value>& {
      std::vector<Value>& row = documents.Append();
      row[documents.ColumnIndex("Id_Detail")] = Value(line_id);
      row[documents.ColumnIndex("Company")] = Value(company);
      row[documents.ColumnIndex("Id")] = Value(s.NewId10());
      return row;
    };
    auto set = [&](std::vector<Value>& row, std::string_view column, Value value) {
      row[documents.ColumnIndex(column)] = std::move(value);
    };
    for (cfdis.First(); !cfdis.Eof(); cfdis.Next()) {
      std::vector<Value>& row = document();
      set(row, "SAT_Cfdi_UUID", text(cfdis, "UUID_CFDI"));
      set(row, "SAT_Cfdi_Amount", number(cfdis, "MontoTotal_CFDI"));
      set(row, "SAT_Cfdi_TaxId", text(cfdis, "RFC_CFDI"));
      set(row, "SAT_Cfdi_Currency", text(cfdis, "Moneda_CFDI"));
      set(row, "SAT_Cfdi_Exchange", number(cfdis, "TipCamb_CFDI"));
    }
    const bool folio = number(lines, "CFD_CBB_NumFol").AsInteger() > 0;
    const bool foreign = !lines.AsString("NumFactExt").empty();
    if (folio || foreign) {
      std::vector<Value>& row = document();
      if (folio) {
        set(row, "CFD_CBB_Serie", text(lines, "CFD_CBB_Serie"));
        set(row, "CFD_CBB_Number", number(lines, "CFD_CBB_NumFol"));
        set(row, "CFD_CBB_Amount", number(lines, "CFD_CBB_MontoTotal"));
        set(row, "CFD_CBB_TaxId", text(lines, "CFD_CBB_RFC"));
        set(row, "CFD_CBB_Currency", text(lines, "CFD_CBB_Moneda"));
        set(row, "CFD_CBB_Exchange", number(lines, "CFD_CBB_TipCamb"));
      }
      if (foreign) {
        set(row, "Foreign_Invoice_Number", text(lines, "NumFactExt"));
        set(row, "Foreign_TaxId", text(lines, "TaxID_Ext"));
        set(row, "Foreign_Amount", number(lines, "MontoTotal_Ext"));
        set(row, "Foreign_Currency", text(lines, "Moneda_Ext"));
        set(row, "Foreign_Exchange", number(lines, "TipCamb_Ext"));
      }
    }
    bool any_payment = false;
    std::vector<Value> payment(payments.Columns().size());
    for (const TPaymentGroup& group : JournalPaymentGroups()) {
      if (lines.AsString(group.key).empty()) continue;
      any_payment = true;
      for (const TPaymentColumn& column : group.columns) {
        Value value;
        switch (column.kind) {
          case TPaymentColumn::Text: value = text(lines, column.source); break;
          case TPaymentColumn::Number:
          case TPaymentColumn::Date: value = number(lines, column.source); break;
          case TPaymentColumn::AsText: value = lines.FieldByName(column.source); break;  // a null stays null
        }
        payment[payments.ColumnIndex(column.target)] = std::move(value);
      }
    }
    if (any_payment) {
      payment[payments.ColumnIndex("Id_Detail")] = Value(line_id);
      payment[payments.ColumnIndex("Company")] = Value(company);
      payment[payments.ColumnIndex("Id")] = Value(s.NewId10());
      payments.Append() = std::move(payment);
    }
  }
  if (!journal_lines.Empty()) RequireOk(journal_lines.Insert(s, s.EntityDatabase()));
  if (!payments.Empty()) RequireOk(payments.Insert(s, s.EntityDatabase()));
  if (!documents.Empty()) RequireOk(documents.Insert(s, s.EntityDatabase()));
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

// A new batch (unless `batch_stored`) and master for the journal whose
// first staged line `line` is; answers the master's Id.
std::string NewMaster(TZRKUserSession& s, TDataset& line, const std::string& company, int64_t number, int status,
                      bool batch_stored) {
  const std::string batch = BatchOf(line);
  if (!batch_stored)
    InsertCut(s, "gl_batches",
              {{"Id", Value(batch)}, {"Company", Value(company)}, {"Month", Value(line.AsString("Mes"))},
               {"Year", Value(line.AsString("Anio"))}, {"Description", Value(batch)}, {"Status", Value(10)}});
  const TDateTime now = Now();
  const std::string id = s.NewId10();
  InsertCut(s, "gl_journals_master",
            {{"Number", Value(number)},
             {"Type_Doc", Value(line.AsString("Tipo_Poliza"))},
             {"Date", line.FieldByName("Fecha_Poliza")},
             {"Month", line.FieldByName("Mes")},
             {"Year", line.FieldByName("Anio")},
             {"Description", line.FieldByName("Concepto_Poliza")},
             {"Ledger", Value("#")},
             {"Reference", Value(DateToYYYYMMDD(now) + StringReplaceAll(TimeToHMS(now), ":", ""))},
             {"Id_Batch", Value(batch)},
             {"Status", Value(status)},
             {"Company", Value(company)},
             {"Id", Value(id)},
             {"Last_Edit_Date", Value::DateTime(now)},
             {"Last_Edit_Time", Value::DateTime(now)}});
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
        TTableRows new_batches("gl_batches", {"Id", "Company", "Month", "Year", "Description", "Status"});
        TTableRows masters("gl_journals_master", {"Number", "Type_Doc", "Date", "Month", "Year", "Description",
                                                  "Ledger", "Reference", "Id_Batch", "Status", "Company", "Id",
                                                  "Last_Edit_Date", "Last_Edit_Time"});
        std::string cases, list;
        for (const TPlannedMaster& planned : block) {
          journals.SetRecNo(planned.row);
          if (planned.new_batch)
            new_batches.Append() = {Value(planned.batch), Value(company), Value(journals.AsString("Mes")),
                                    Value(journals.AsString("Anio")), Value(planned.batch), Value(10)};
          const TDateTime now = Now();
          masters.Append() = {Value(planned.number), Value(journals.AsString("Tipo_Poliza")),
                              journals.FieldByName("Fecha_Poliza"), journals.FieldByName("Mes"),
                              journals.FieldByName("Anio"), journals.FieldByName("Concepto_Poliza"), Value("#"),
                              Value(DateToYYYYMMDD(now) + StringReplaceAll(TimeToHMS(now), ":", "")),
                              Value(planned.batch), Value(5), Value(company), Value(planned.id),
                              Value::DateTime(now), Value::DateTime(now)};
          cases += " WHEN '" + planned.number_text + "' THEN '" + planned.id + "'";
          list += std::string(list.empty() ? "" : ",") + "'" + planned.number_text + "'";
        }
        if (!new_batches.Empty()) RequireOk(new_batches.Insert(s, s.EntityDatabase()));
        RequireOk(masters.Insert(s, s.EntityDatabase()));
        statements::Exec(s,
                         "UPDATE *database*.[gl_journals_import_detail] SET [Id_Journal]=CASE [NumUnidenPol]" + cases +
                             " END WHERE [Company]='*company*' AND [NumUnidenPol] IN (" + list +
                             ") AND [Anio]='*year*' AND [Mes]='*month*' AND COALESCE([Status], 0)<10",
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
    // The lines, their marks and the master's Status 7 together.
    TTransactionGuard unit(s);
    WriteJournalLines(s, lines, vid, company, UsedLines(s, vid), true, vCountJournalDetail);
    statements::Exec(s, kMarkNumberLines, keys);
    statements::Update(s, "gl_journals_master", vid, {{"Status", Value(7)}});
    unit.Commit();
    return "OK";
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
  std::string failure;
  try {
    // The month as one unit: every statement, the marks and the release.
    TTransactionGuard unit(s);
    for (const std::string& statement :
         {LinesStatement(), CfdiDocumentsStatement(), ForeignInvoicesStatement(), PaymentsStatement()})
      statements::Exec(s, statement, keys);
    statements::Exec(s,
                     "UPDATE *database*.[gl_journals_import_detail] d JOIN *database*.[gl_journals_master] m ON "
                     "m.[Id]=d.[Id_Journal] AND m.[Company]='*company*' AND m.[Status]=5 SET d.[Status]=10 " +
                         std::string(kMonthWhere),
                     keys);
    statements::Exec(s,
                     "UPDATE *database*.[gl_journals_master] SET [Status]=10 WHERE [Company]='*company*' "
                     "AND [Year]='*year*' AND [Month]='*month*' AND [Status]=5",
                     keys);
    unit.Commit();
  } catch (const std::exception& e) {
    failure = std::string("Error: ") + e.what();
  }
  CloseRow(s, vid, failure.empty() ? 70 : 9, failure.empty() ? "OK" : failure);
  return failure.empty() ? "OK" : failure;
}

namespace falbrook {

namespace {

bool BatchesReadable(TZRKUserSession& s, const std::string& company) {
  TQuery batches{std::string(kTag)};
  return IsOkResult(s.OpenDataset(batches, "SELECT [Id] FROM *database*.[gl_batches] WHERE [Company]='*currentid*'",
                                  "", company, kTag));
}

// Works the journals of the first queue row, bounded by the lines written:
// past `limit` the row stays at 10 for the next run; otherwise it closes
// at 70 "OK" or 9 with the failed journals' texts joined by "|".
template <typename Call>
void WalkJournals(Taddon_falbrook_processFiles& addon, const std::string& row_id,
                  const std::vector<std::string>& journals, int32_t limit, Call call) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  addon.vCountJournalDetail = 0;
  std::vector<std::string> failures;
  for (const std::string& journal : journals) {
    const std::string answer = call(journal);
    if (!IsOkResult(answer)) failures.push_back(answer);
    if (addon.vCountJournalDetail > limit) return;
  }
  CloseRow(s, row_id, failures.empty() ? 70 : 9, failures.empty() ? "OK" : Join(failures, "|"));
}

std::vector<std::string> Column(TQuery& query, std::string_view field) {
  std::vector<std::string> values;
  for (query.First(); !query.Eof(); query.Next()) values.push_back(query.AsString(field));
  return values;
}

}  // namespace

bool ExportJournals(Taddon_falbrook_processFiles& addon, TQuery& queue) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  queue.First();
  const std::string id = queue.AsString("Id"), company = queue.AsString("Company");
  if (!BatchesReadable(s, company)) return false;
  TQuery journals{std::string(kTag)};
  statements::Open(s, journals,
                   "SELECT DISTINCT [NumUnidenPol] FROM *database*.[gl_journals_import_detail] WHERE "
                   "[Company]='*company*' AND [Anio]='*year*' AND [Mes]='*month*' AND COALESCE([Status], 0)<10 "
                   "ORDER BY [NumUnidenPol]",
                   kTag, {}, MonthKeys(company, queue.AsString("Parameters_1"), queue.AsString("Parameters_2")));
  WalkJournals(addon, id, Column(journals, "NumUnidenPol"), 10000,
               [&](const std::string& journal) { return addon.Export_Journals(journal, company); });
  return true;
}

bool ExportJournalDetails(Taddon_falbrook_processFiles& addon, TQuery& queue) {
  TZRKUserSession& s = *addon.ZRKUserSession();
  queue.First();
  const std::string id = queue.AsString("Id"), company = queue.AsString("Company");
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
    // The batches of the row's own company must be readable.
    if (!BatchesReadable(s, company)) return false;
    const std::string answer = addon.Export_Journal_Master(id, company);
    if (!IsOkResult(answer)) {
      CloseRow(s, id, 9, answer);
      continue;
    }
    const std::string queued =
        QueueProcessRow(s, "FLB_GLTit4",
                        {{"Parameters_0", Value("Falbrook")}, {"Parameters_1", queue.FieldByName("Parameters_1")},
                         {"Parameters_2", queue.FieldByName("Parameters_2")}},
                        company);
    // Without its detail row the masters would wait at 5: the row is failed
    // and a rerun, which keeps the masters, queues it again.
    CloseRow(s, id, IsOkResult(queued) ? 70 : 9, IsOkResult(queued) ? answer : queued);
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
