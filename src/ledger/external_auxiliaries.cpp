// The external-auxiliaries process: posting keys, Oracle GL numbers and the
// queue rows that export a month of staged journals.
#include "ledger/external_auxiliaries.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/user_session.h"
#include "db/statements.h"
#include "ledger/posting_keys.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTagPostingKeys = "TprocessExternalAuxiliaries Update_PostingKeys";
constexpr std::string_view kTagQueueRow = "TprocessExternalAuxiliaries Insert_GLJournalsImportDetail process";
constexpr std::string_view kTagBulk = " ApplyGLExt";
// The queue as the service log names it.
constexpr std::string_view kQueueName = "TprocessExternalAuxiliaries";
constexpr std::string_view kTagApply = " Apply_GLJournalsImportDetail";
constexpr std::string_view kTagAssign = " Assign_GLNumber";

constexpr std::string_view kSection = "External_auxiliaries";

bool SwitchOn(const TZRKUserSession& session, std::string_view key) {
  return session.ParametersDatabaseRead(kSection, key, "off") == "on";
}

}  // namespace

std::string TprocessExternalAuxiliaries::Execute_Bulk() {
  TZRKUserSession& db = session();
  if (SwitchOn(db, "SAP")) Update_PostingKeys();
  TQuery rows{std::string(kTagBulk)};
  TQueueSelection selection;
  selection.process_type = "Addons";
  selection.parameter0 = "APPLY_EXTERNALS_AUXILIARIES";
  const std::string selected = OpenQueueRows(db, rows, selection, kTagBulk);
  if (!IsOkResult(selected)) LogQueueFailure(db, kQueueName, selected);
  for (rows.First(); IsOkResult(selected) && !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      // A row that could not be read or worked waits for the next cycle;
      // the log keeps why.
      const std::string applied = Apply_GLJournalsImportDetail(id);
      if (!IsOkResult(applied)) LogQueueRowFailure(db, kQueueName, id, applied);
    } catch (const std::exception& error) {
      // A row that cannot be applied ends at 9 with its reason, instead of
      // raising again every cycle and holding up the rest of the entity's
      // run. When even that write fails (the database is away) the row
      // stays pending for a later cycle.
      const std::string reason = std::string("Error: ") + error.what();
      std::string ended;
      try {
        ended = FinishQueueRowWithStatus(db, id, QueueStatus::Error, reason);
      } catch (const std::exception& second) {
        ended = second.what();
      }
      LogQueueRowFailure(db, kQueueName, id,
                         IsOkResult(ended) ? reason : reason + "; the row's end was not written: " + ended);
    }
  }
  Update_PostingKeys();
  return "OK";
}

void TprocessExternalAuxiliaries::Update_PostingKeys() { UpdateImportPostingKeys(session(), kTagPostingKeys); }

std::string TprocessExternalAuxiliaries::Apply_GLJournalsImportDetail(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTagQueueRow)};
  std::string read = ReadQueueRow(db, row, vid, kTagQueueRow);
  if (!IsOkResult(read)) return read;
  const std::string company = row.AsString("Company");

  TQuery entity{std::string(kTagQueueRow)};
  std::string opened = db.OpenDataset(
      entity, "SELECT [Config_File] FROM *database*.[legal_entities] WHERE [Id] = '*currentid*'", "", company,
      kTagQueueRow);
  if (!IsOkResult(opened)) throw std::runtime_error("(DBs)" + opened);
  db.ParametersEntitySet(entity.IsEmpty() ? std::string() : entity.AsString("Config_File"));

  if (SwitchOn(db, "Oracle") && SwitchOn(db, "Assign_GL_Number")) {
    std::string assigned = Assign_GLNumber(vid);
    if (!IsOkResult(assigned)) return assigned;
  }

  vSDS_Batches = TQuery{std::string(kTagApply)};
  if (db.OpenDataset(vSDS_Batches, "SELECT * FROM *database*.[gl_batches] WHERE [Company] = '*currentid*'", "",
                     company, kTagApply) != "OK")
    return "Error: al abrir la tabla gl_batches.";
  account_ids_.clear();
  const std::string year = row.AsString("Parameters_1");
  const std::string month = row.AsString("Parameters_2");

  // Only the staged lines of the row's company: another company's lines
  // never land in this company's ledger.
  TQuery journals{std::string(kTagApply)};
  std::string listed = db.OpenDataset(
      journals,
      "SELECT DISTINCT [NumUnidenPol] FROM *database*.[gl_journals_import_detail] WHERE [Company] = '*currentid*' "
      "AND [Anio] = '*year*' AND [Mes] = '*month*' AND COALESCE([Status], 0) < 10 ORDER BY [NumUnidenPol]",
      "", company, kTagApply, {Param("year", year), Param("month", month)});
  TResultTexts failures;
  if (!IsOkResult(listed)) failures.Add(listed);
  vCountJournalDetail = 0;
  bool limited = false;
  for (journals.First(); IsOkResult(listed) && !journals.Eof(); journals.Next()) {
    std::string exported = Export_Journals(journals.AsString("NumUnidenPol"), company, year, month);
    if (!IsOkResult(exported)) failures.Add(exported);
    if (vCountJournalDetail > kExternalJournalLineLimit) {
      journals.Next();
      limited = !journals.Eof();
      break;
    }
  }
  if (limited) return "OK";  // the next cycle carries on with the lines still staged
  // A failed row carries the failures, never a bare "OK".
  // A row whose end is not written waits: its journals are out of the
  // staging already, so the next cycle finds no line left and ends it.
  std::string finished = FinishQueueRowWithStatus(db, vid, failures.Failed() ? QueueStatus::Error : QueueStatus::Done,
                                                  failures.Text());
  if (!IsOkResult(finished)) return "the row's end was not written, it waits: " + finished;
  return "OK";
}

std::string TprocessExternalAuxiliaries::Assign_GLNumber(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTagQueueRow)};
  std::string read = ReadQueueRow(db, row, vid, kTagQueueRow);
  if (!IsOkResult(read)) return read;
  const std::string company = row.AsString("Company");
  try {
    TQuery journals{std::string(kTagAssign)};
    Open(db, journals,
         "SELECT DISTINCT [Anio], [Mes], [NumUnidenPol] FROM *database*.[gl_journals_import_detail] "
         "WHERE [Company] = '*currentid*' AND [Anio] = '*year*' ORDER BY [Anio], [Mes], [NumUnidenPol]",
         kTagAssign, company, {Param("year", row.AsString("Parameters_1"))});
    for (journals.First(); !journals.Eof(); journals.Next()) {
      const std::string anio = journals.AsString("Anio"), mes = journals.AsString("Mes"),
                        name = journals.AsString("NumUnidenPol");
      TQuery existing{std::string(kTagAssign)};
      Open(db, existing,
           "SELECT [Id] FROM *database*.[gl_journals_import_oracle_batch_name] WHERE [Company] = '*currentid*' "
           "AND [JE_Name] = '*name*' AND [Year] = '*year*' AND [Month] = '*month*'",
           kTagAssign, company, {Param("name", name), Param("year", anio), Param("month", mes)});
      if (!existing.IsEmpty()) continue;
      const int64_t number = TakeNextNumber(db, "gr_next_numbers", "GL_Journal", company);
      Insert(db, "gl_journals_import_oracle_batch_name",
             {{"Year", anio}, {"Month", mes}, {"JE_Name", name}, {"GL_Number", number}, {"Company", company},
              {"Id", db.NewId10()}});
    }
  } catch (const std::exception&) {
    return "Error: al asignar numeración pólizas";
  }
  return "OK";
}

}  // namespace brulon
