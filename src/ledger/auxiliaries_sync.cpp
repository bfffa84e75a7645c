// Every tax, contact, business unit and cost center of every legal entity
// gets its gl_auxiliaries row under its own Id; existing rows stay as they are.
#include <string>

#include "base/strings.h"
#include "ledger/gl_auxiliaries.h"
#include "ledger/journal_posting.h"
#include "db/statements.h"

namespace brulon {
namespace {

using namespace statements;

// What sets one source apart. The table and the name of its text column go into the SQL as plain
// text, so they have to remain constants; type is stored in the new rows, and the tags name the
// two queries.
struct TAuxiliarySource {
  std::string_view table, description, type, list_tag, lookup_tag;
};

constexpr TAuxiliarySource kTaxes{"taxes", "Description", "6", "SyncTaxes_GL_Auxiliaries",
                                  "SyncTaxes_GL_Auxiliaries"};
constexpr TAuxiliarySource kContacts{"contacts_legal_entities", "Name", "2",
                                     "SyncContactsLegalEntity_GL_Auxiliaries",
                                     "SyncContactsLegalEntity_GL_Auxiliaries"};
constexpr TAuxiliarySource kBusinessUnits{"business_units", "Name", "4", "SyncBU_GL_Auxiliaries",
                                          "SyncBU_GL_Auxiliaries"};
constexpr TAuxiliarySource kCostCenters{"cost_centers", "Description", "7", "SyncProjects_GL_Auxiliaries",
                                        "SyncCC_GL_Auxiliaries"};

// Reads the company's rows of the source and looks up each Id, inserting only those without an
// auxiliary. Running it again therefore adds just what has appeared since, and a changed
// description is not carried over.
void SyncSource(TZRKUserSession& db, const TAuxiliarySource& source, const std::string& company) {
  TQuery rows{std::string(source.list_tag)};
  Open(db, rows,
       "SELECT Id, " + std::string(source.description) + " AS Description FROM *database*." + std::string(source.table) +
           " WHERE Company = '*currentid*'",
       source.list_tag, company);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    std::string id = rows.AsString("Id");
    TQuery existing{std::string(source.lookup_tag)};
    // The search is by Id alone, without company or type. An Id already taken by another source
    // counts as present, so the source synchronized first keeps it.
    Open(db, existing, "SELECT Id FROM *database*.gl_auxiliaries WHERE Id = '*currentid*'", source.lookup_tag, id);
    if (!existing.IsEmpty()) continue;
    Insert(db, "gl_auxiliaries",
           {{"Description", AuxiliaryDescription(rows.AsString("Description"))},
            {"Company", company},
            {"Id", id},
            {"Type", std::string(source.type)}});
  }
}

}  // namespace

// Goes through the entities one by one, and through the four sources within each. There is no
// transaction around the loop here; an exception stops it, and a new run skips the Ids it finds
// present.
std::string TprocessGLEntryJournals::SyncAllAuxiliaries() {
  TZRKUserSession& db = session();
  TQuery entities{"TprocessGLEntryJournals SyncAllAuxiliaries"};
  Open(db, entities, "SELECT Id FROM *database*.legal_entities", "TprocessGLEntryJournals SyncAllAuxiliaries");
  for (entities.First(); !entities.Eof(); entities.Next()) {
    std::string company = entities.AsString("Id");
    SyncTaxes_GL_Auxiliaries(company);
    SyncContactsLegalEntity_GL_Auxiliaries(company);
    SyncBU_GL_Auxiliaries(company);
    SyncCC_GL_Auxiliaries(company);
  }
  return "OK";
}

// This method and the three after it only choose the source, so one kind can be synchronized for a
// single company.
void TprocessGLEntryJournals::SyncTaxes_GL_Auxiliaries(const std::string& company) {
  SyncSource(session(), kTaxes, company);
}
void TprocessGLEntryJournals::SyncContactsLegalEntity_GL_Auxiliaries(const std::string& company) {
  SyncSource(session(), kContacts, company);
}
void TprocessGLEntryJournals::SyncBU_GL_Auxiliaries(const std::string& company) {
  SyncSource(session(), kBusinessUnits, company);
}
void TprocessGLEntryJournals::SyncCC_GL_Auxiliaries(const std::string& company) {
  SyncSource(session(), kCostCenters, company);
}

}  // namespace brulon
