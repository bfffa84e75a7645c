// One staged journal into the general ledger: its batch and master row
// (found or created), one journal line per staged line with its CFDI,
// foreign-invoice and payment records, and the staged lines marked exported.
#include <stdexcept>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/numbers.h"
#include "base/text_case.h"
#include "db/next_number.h"
#include "db/user_session.h"
#include "ledger/external_auxiliaries.h"
#include "ledger/journal_payment_groups.h"
#include "ledger/journal_posting.h"
#include "db/table_rows.h"
#include "db/statements.h"
#include "db/transaction_guard.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = " Export Journals";
// Ids named in one UPDATE at the end of the export. With 1200 exported lines whose ids go into
// lists, the updates name 500, 500 and 200 ids.
constexpr size_t kIdsPerUpdate = 500;

// The order is that of the 26 values appended by position in Export_Journals. A column added,
// dropped or moved here needs the same change there, or values land under the wrong names.
const std::vector<std::string> kLineColumns = {
    "Line", "Account", "Description", "Debit", "Credit", "Auxiliary1", "Auxiliary2", "Auxiliary3", "Project",
    "Item", "Business_Unit", "Date", "Month", "Year", "Status", "SAT_Cfdi_UUID", "SAT_Cfdi_Amount",
    "SAT_Cfdi_TaxId", "Source_Amount_USD", "Source_Currency_Id", "Source_Amount", "Company", "Id",
    "Last_Edit_Date", "Last_Edit_Time", "Id_Journal"};
// Cells of these rows are set by column name, so the order is free. A row fills the CFDI group, or
// the folio and foreign invoice groups, and leaves the rest at the default Value.
const std::vector<std::string> kDocumentColumns = {
    "SAT_Cfdi_UUID", "SAT_Cfdi_Amount", "SAT_Cfdi_TaxId", "SAT_Cfdi_Currency", "SAT_Cfdi_Exchange",
    "CFD_CBB_Serie", "CFD_CBB_Number", "CFD_CBB_Amount", "CFD_CBB_TaxId", "CFD_CBB_Currency", "CFD_CBB_Exchange",
    "Foreign_Invoice_Number", "Foreign_TaxId", "Foreign_Amount", "Foreign_Currency", "Foreign_Exchange",
    "Id_Detail", "Company", "Id"};

Value Text(const TDataset& row, std::string_view field) { return Value(row.AsString(field)); }
Value Amount(const TDataset& row, std::string_view field) {
  return Value(NoNullNumber(row.FieldByName(field)).AsCurrency());
}
Value DateOrZero(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return Value::DateTime(value.IsNull() ? 0.0 : value.AsDateTime());
}

void CheckWrite(const std::string& result) {
  if (result != "OK") throw std::runtime_error(result);
}

}  // namespace

// Remembers each answer in account_ids_, so an account used by many lines costs one query. A
// number with no account gives an empty id, and that answer is remembered too.
std::string TprocessExternalAuxiliaries::AccountId(const std::string& company, const std::string& account) {
  auto found = account_ids_.find(account);
  if (found != account_ids_.end()) return found->second;
  TQuery accounts{std::string(kTag)};
  Open(session(), accounts,
       "SELECT [Id] FROM *database*.[gl_accounts] WHERE [Account] = '*currentid*' AND [Company] = '*glcompany*'",
       kTag, account, {Param("glcompany", company)});
  std::string id = accounts.IsEmpty() ? std::string() : accounts.AsString("Id");
  account_ids_.emplace(account, id);
  return id;
}

// Works in three stages: settle the number and the master row, build the detail rows in memory,
// then insert them and mark the staged lines. Some failures are returned as text and others are
// thrown; either way Commit is not reached.
std::string TprocessExternalAuxiliaries::Export_Journals(const std::string& vid, const std::string& company,
                                                         const std::string& Year, const std::string& Month) {
  TZRKUserSession& db = session();
  TQuery lines{std::string(kTag)};
  // Exported lines carry Status 10, set at the end of this method, so the filter below 10 keeps a
  // second run from exporting them again. A null Status counts as 0 and is taken.
  std::string result = db.OpenDataset(
      lines,
      "SELECT * FROM *database*.[gl_journals_import_detail] WHERE [NumUnidenPol] = '*currentid*' "
      "AND [Company] = '*glcompany*' AND COALESCE([Status], 0) < 10 AND [Anio] = '*year*' AND [Mes] = '*month*'",
      "", vid, kTag, {Param("glcompany", company), Param("year", Year), Param("month", Month)});
  if (result != "OK") return result;
  if (lines.IsEmpty()) return "OK";
  lines.First();
  // Name, month and year match in all lines because the query filters on them; the type is taken
  // from the first line and holds for the whole journal.
  const std::string type = lines.AsString("Tipo_Poliza"), mes = lines.AsString("Mes"),
                    anio = lines.AsString("Anio"), name = lines.AsString("NumUnidenPol");

  // A journal's writes: everything or nothing, so a failed journal leaves no
  // half-written master or lines and its staged lines are taken again later.
  TTransactionGuard transaction(db);
  // By default the staged name itself is the number. With the Oracle parameter on it is the
  // GL_Number assigned to that name; with that off, GLNumberBrulon can take it from the company's
  // counter instead. The Oracle setting wins when both are on.
  std::string number_text = name;
  if (db.ParametersDatabaseRead("External_auxiliaries", "Oracle", "off") == "on") {
    TQuery assigned{std::string(kTag)};
    Open(db, assigned,
         "SELECT [GL_Number] FROM *database*.[gl_journals_import_oracle_batch_name] WHERE [Company] = '*glcompany*' "
         "AND [Year] = '*year*' AND [Month] = '*month*' AND [JE_Name] = '*currentid*'",
         kTag, name, {Param("glcompany", company), Param("year", anio), Param("month", mes)});
    if (assigned.IsEmpty()) return "Error: La póliza " + name + " no tiene asignado número de póliza";
    number_text = assigned.AsString("GL_Number");
  } else if (db.ParametersEntityRead("processExternalAuxiliaries", "GLNumberBrulon", "false") == "true") {
    number_text = std::to_string(TakeNextNumber(db, "gr_next_numbers", "GL_Journal", company));
  }
  // Where the staged name serves as the number it has to read as an integer: "1520" gives 1520,
  // while a name such as "AJUSTE" ends the export here.
  std::optional<int64_t> number = ParseInteger(number_text);
  if (!number) throw std::runtime_error("'" + number_text + "' is not a valid integer value");

  // Lines go only to a journal of the same company that is not posted (or
  // cancelled) yet; such a journal or another company's keeps its lines.
  TQuery masters{"vSDS_Journals_Master"};
  Open(db, masters,
       "SELECT [Id] FROM *database*.[gl_journals_master] WHERE [Number] = *number* AND [Company] = '*currentid*' "
       "AND COALESCE([Status], 0) < *posted* ORDER BY [Id]",
       kTag, company,
       {Param("number", std::to_string(*number)), Param("posted", std::to_string(GLJournalStatus::Posted))});
  std::string journal_id;
  TFieldValues new_batch;  // joins vSDS_Batches once the journal is committed
  // Several masters can match; ORDER BY puts the lowest Id first, so repeated runs add their lines
  // to the same journal.
  if (!masters.IsEmpty()) {
    masters.First();
    journal_id = masters.AsString("Id");
  } else {
    // For example, year "2024", month "03" and type "Dr" give "202403-Dr".
    const std::string batch_id = anio + mes + "-" + type;
    bool known = false;
    for (vSDS_Batches.First(); !vSDS_Batches.Eof() && !known; vSDS_Batches.Next())
      known = SameText(vSDS_Batches.AsString("Id"), batch_id);
    if (!known) {
      TFieldValues batch{{"Id", batch_id}, {"Company", company}, {"Month", mes},     {"Year", anio},
                         {"Description", batch_id}, {"Status", 10}};
      // The row goes to the database now but to vSDS_Batches after the commit. Listed there
      // earlier, a batch undone with its journal would still look known, and the next journal
      // would skip its insert.
      Insert(db, "gl_batches", batch);
      new_batch = std::move(batch);
    }
    journal_id = db.NewId10();
    TDateTime now = Now();
    Insert(db, "gl_journals_master",
           {{"Number", *number}, {"Type_Doc", type}, {"Date", DateOrZero(lines, "Fecha_Poliza")}, {"Month", mes},
            {"Year", anio}, {"Description", Text(lines, "Concepto_Poliza")}, {"Ledger", "#"}, {"Reference", name},
            {"Id_Batch", batch_id}, {"Status", 10}, {"Company", company}, {"Id", journal_id},
            {"Last_Edit_Date", Value::DateTime(DateOf(now))}, {"Last_Edit_Time", Value::DateTime(now)}});
  }

  TQuery count{std::string(kTag)};
  result = db.OpenDataset(count,
                          "SELECT COALESCE(MAX([Line]), 0) AS [Lines], COUNT(*) AS [Count] FROM "
                          "*database*.[gl_journals_detail] WHERE [Id_Journal] = '*currentid*'",
                          "", journal_id, kTag);
  if (result != "OK") return result;
  // Numbered after the last line, even when earlier lines were deleted.
  int64_t line_number = std::max(NoNullNumber(count.FieldByName("Lines")).AsInteger(),
                                 NoNullNumber(count.FieldByName("Count")).AsInteger());

  TTableRows journal_lines("gl_journals_detail", kLineColumns);
  TTableRows documents("gl_journals_detail_documents", kDocumentColumns);
  TTableRows payments("gl_journals_detail_payments", JournalPaymentColumns());
  std::vector<std::string> exported;
  const TDateTime now = Now();
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string staged_id = lines.AsString("Id");
    TQuery cfdis{std::string(kTag)};
    result = db.OpenDataset(cfdis,
                            "SELECT * FROM *database*.[gl_journals_import_detail_documents] "
                            "WHERE [id_import_detail] = '*currentid*'",
                            "", staged_id, kTag);
    if (result != "OK") return result;
    ++line_number;
    ++vCountJournalDetail;
    // Made before the line is inserted, because the document and payment rows built below refer to
    // the line through Id_Detail.
    const std::string line_id = db.NewId10();

    // Numcta_Brulon is stored as it stands; when it is empty, Numcta is looked up in the company's
    // accounts. An account not found there leaves the line's Account empty.
    std::string account = lines.AsString("Numcta_Brulon");
    if (account.empty()) account = AccountId(company, lines.AsString("Numcta"));
    // The dollar amount is stored without its sign, so -125.50 becomes 125.50; Debit and Credit
    // are copied as staged.
    TCurrency usd = NoNullNumber(lines.FieldByName("Importe_USD")).AsCurrency();
    if (usd < TCurrency()) usd = -usd;
    // Values stand in the order of kLineColumns. The six "#" fill the three auxiliaries, project,
    // item and business unit. Month and year fall back to 0 when their text is not a number.
    journal_lines.Append() = {Value(line_number), Value(account), Text(lines, "Concepto_Transaccion"),
                              Amount(lines, "Debe"), Amount(lines, "Haber"), Value("#"), Value("#"), Value("#"),
                              Value("#"), Value("#"), Value("#"), DateOrZero(lines, "Fecha_Poliza"),
                              Value(ParseInteger(mes).value_or(0)), Value(ParseInteger(anio).value_or(0)), Value(0),
                              Text(lines, "UUID_CFDI"), Amount(lines, "MontoTotal_CFDI"), Text(lines, "RFC_CFDI"),
                              Value(usd), Text(lines, "Moneda_Origen"), Amount(lines, "Importe_Origen"),
                              Value(company), Value(line_id), Value::DateTime(DateOf(now)), Value::DateTime(now),
                              Value(journal_id)};

    auto document = [&]() -> std::vector<Value>& {
      std::vector<Value>& row = documents.Append();
      row[documents.ColumnIndex("Id_Detail")] = Value(line_id);
      row[documents.ColumnIndex("Company")] = Value(company);
      row[documents.ColumnIndex("Id")] = Value(db.NewId10());
      return row;
    };
    auto set = [&](std::vector<Value>& row, std::string_view column, Value value) {
      row[documents.ColumnIndex(column)] = std::move(value);
    };
    for (cfdis.First(); !cfdis.Eof(); cfdis.Next()) {
      std::vector<Value>& row = document();
      set(row, "SAT_Cfdi_UUID", Text(cfdis, "UUID_CFDI"));
      set(row, "SAT_Cfdi_Amount", Amount(cfdis, "MontoTotal_CFDI"));
      set(row, "SAT_Cfdi_TaxId", Text(cfdis, "RFC_CFDI"));
      set(row, "SAT_Cfdi_Currency", Text(cfdis, "Moneda_CFDI"));
      set(row, "SAT_Cfdi_Exchange", Amount(cfdis, "TipCamb_CFDI"));
    }
    const bool folio = NoNullNumber(lines.FieldByName("CFD_CBB_NumFol")).AsInteger() > 0;
    const bool foreign = !lines.AsString("NumFactExt").empty();
    // Folio and foreign invoice share one row, apart from the CFDI rows. A line with two CFDIs,
    // folio 15 and a foreign invoice number gets three document rows, not four.
    if (folio || foreign) {
      std::vector<Value>& row = document();
      if (folio) {
        set(row, "CFD_CBB_Serie", Text(lines, "CFD_CBB_Serie"));
        set(row, "CFD_CBB_Number", Value(NoNullNumber(lines.FieldByName("CFD_CBB_NumFol")).AsInteger()));
        set(row, "CFD_CBB_Amount", Amount(lines, "CFD_CBB_MontoTotal"));
        set(row, "CFD_CBB_TaxId", Text(lines, "CFD_CBB_RFC"));
        set(row, "CFD_CBB_Currency", Text(lines, "CFD_CBB_Moneda"));
        set(row, "CFD_CBB_Exchange", Amount(lines, "CFD_CBB_TipCamb"));
      }
      if (foreign) {
        set(row, "Foreign_Invoice_Number", Text(lines, "NumFactExt"));
        set(row, "Foreign_TaxId", Text(lines, "TaxId_Ext"));
        set(row, "Foreign_Amount", Amount(lines, "MontoTotal_Ext"));
        set(row, "Foreign_Currency", Text(lines, "Moneda_Ext"));
        set(row, "Foreign_Exchange", Amount(lines, "TipCamb_Ext"));
      }
    }

    bool any_payment = false;
    std::vector<Value> payment(payments.Columns().size());
    for (const TPaymentGroup& payment_group : JournalPaymentGroups()) {
      // This export's trigger is the group's first column.
      const std::vector<TPaymentColumn>& group = payment_group.columns;
      // The first column decides for the whole group: when it is empty the rest is skipped, even
      // if other columns hold data. All groups that pass go into the same payment row.
      if (lines.AsString(group.front().source).empty()) continue;
      any_payment = true;
      for (const TPaymentColumn& column : group) {
        Value value;
        switch (column.kind) {
          case TPaymentColumn::Text: value = Text(lines, column.source); break;
          case TPaymentColumn::Number: value = Amount(lines, column.source); break;
          case TPaymentColumn::Date: value = DateOrZero(lines, column.source); break;
          case TPaymentColumn::AsText: value = lines.FieldByName(column.source); break;  // null stays null
        }
        payment[payments.ColumnIndex(column.target)] = std::move(value);
      }
    }
    if (any_payment) {
      payment[payments.ColumnIndex("Id_Detail")] = Value(line_id);
      payment[payments.ColumnIndex("Company")] = Value(company);
      payment[payments.ColumnIndex("Id")] = Value(db.NewId10());
      payments.Append() = std::move(payment);
    }
    exported.push_back(staged_id);
  }

  const std::string& database = db.EntityDatabase();
  // Lines are inserted unconditionally, since a non-empty `lines` gives at least one row. Payments
  // and documents may have none and are then left out.
  CheckWrite(journal_lines.Insert(db, database));
  if (!payments.Empty()) CheckWrite(payments.Insert(db, database));
  if (!documents.Empty()) CheckWrite(documents.Insert(db, database));
  // Ids go in lists of quoted literals; an id that would need escaping in
  // such a list is updated alone.
  std::string ids;
  size_t listed = 0;
  // Does nothing on an empty list, so the last call has no effect when a full list has just been
  // sent or all ids were updated alone.
  auto flush = [&]() {
    if (ids.empty()) return;
    Exec(db, "UPDATE *database*.[gl_journals_import_detail] SET [Status] = 10 WHERE [Id] IN (*ids*)",
         {Param("ids", ids)});
    ids.clear();
    listed = 0;
  };
  for (const std::string& id : exported) {
    if (id.find_first_of("'\\") != std::string::npos) {
      Update(db, "gl_journals_import_detail", id, {{"Status", 10}});
      continue;
    }
    ids += (ids.empty() ? "'" : ",'") + id + "'";
    if (++listed == kIdsPerUpdate) flush();
  }
  flush();
  // The journal and the Status 10 of its staged lines commit together, so lines cannot end up
  // exported but still pending, or the reverse.
  transaction.Commit();
  if (!new_batch.empty()) {
    vSDS_Batches.Append();
    for (const auto& [field, value] : new_batch)
      if (vSDS_Batches.HasField(field)) vSDS_Batches.SetFieldValue(field, value);
    vSDS_Batches.Post();
  }
  return "OK";
}

}  // namespace brulon
