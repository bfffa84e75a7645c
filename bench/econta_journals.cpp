// The journal-entries document of a generated month of 10,000 journals of
// ten lines: first the 100,000 Transaccion built through the bindings
// against a plain pugixml write of the same tree in the same run, then the
// whole request on the local server (time, statements sent, peak memory).
// The second part needs the local server (eval "$(scripts/db-env.sh)");
// without one it says so.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "econta/econta_process.h"
#include "econta/polizas_binding.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

using namespace brulon;

namespace {

// Both parts use these two constants, so the in-memory document and the seeded month keep the same
// size of 100,000 lines.
constexpr int kJournals = 10000;
constexpr int kLinesPerJournal = 10;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Varies the amounts between 0.25 and 976.25 without floating-point formatting: 1,000 % 977 is 23,
// which gives "23.25".
std::string Amount(int n) { return std::to_string(n % 977) + ".25"; }

size_t ThroughBindings() {
  polizas13::TXMLPolizas root = polizas13::NewPolizas();
  root.SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  root.Set_Version("1.3");
  root.Set_RFC("EKU9003173C9");
  for (int j = 1; j <= kJournals; ++j) {
    polizas13::TXMLPolizas_Poliza poliza = root.Add();
    poliza.Set_NumUnIdenPol(std::to_string(j));
    poliza.Set_Fecha("2024-05-15");
    poliza.Set_Concepto("Poliza de diario");
    for (int l = 1; l <= kLinesPerJournal; ++l) {
      polizas13::TXMLPolizas_Poliza_Transaccion line = poliza.Add();
      line.Set_NumCta("102-01");
      line.Set_DesCta("Bancos");
      line.Set_Concepto("Linea");
      line.Set_Debe(l % 2 ? Amount(j * l) : "0");
      line.Set_Haber(l % 2 ? "0" : Amount(j * l));
    }
  }
  return root.XML().size();
}

// The floor for ThroughBindings: same elements, values and attribute order, with the namespace
// written by hand. A change to the content of one function has to be made in the other, or the
// ratio compares different documents.
size_t PlainPugixml() {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Polizas");
  root.append_attribute("xmlns") = polizas13::kNamespace;
  root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  root.append_attribute("Version") = "1.3";
  root.append_attribute("RFC") = "EKU9003173C9";
  for (int j = 1; j <= kJournals; ++j) {
    pugi::xml_node poliza = root.append_child("Poliza");
    poliza.append_attribute("NumUnIdenPol") = std::to_string(j).c_str();
    poliza.append_attribute("Fecha") = "2024-05-15";
    poliza.append_attribute("Concepto") = "Poliza de diario";
    for (int l = 1; l <= kLinesPerJournal; ++l) {
      pugi::xml_node line = poliza.append_child("Transaccion");
      line.append_attribute("NumCta") = "102-01";
      line.append_attribute("DesCta") = "Bancos";
      line.append_attribute("Concepto") = "Linea";
      // The temporary string lives until the end of the statement, and pugixml copies the value,
      // so passing c_str() is enough.
      line.append_attribute("Debe") = (l % 2 ? Amount(j * l) : std::string("0")).c_str();
      line.append_attribute("Haber") = (l % 2 ? std::string("0") : Amount(j * l)).c_str();
    }
  }
  std::ostringstream out;
  // Raw format adds no indentation or line breaks, and printing from the root element rather than
  // the document leaves out the XML declaration.
  root.print(out, "", pugi::format_raw);
  return out.str().size();
}

// Seeds a scratch database, logs a session in and measures one CreateXMLPolizas call. Either
// environment variable is enough to try the server.
void RequestOnTheServer() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("whole request: no database configured (eval \"$(scripts/db-env.sh)\"); not measured\n");
    return;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  const auto C = TSchemaDatabase::Company;
  const std::string journals = std::to_string(kJournals), lines = std::to_string(kJournals * kLinesPerJournal);
  db->Exec(C, "INSERT INTO legal_entities (Id, Company, Tax_Id, Config_File) VALUES ('co1', 'co1', 'EKU9003173C9', '')");
  db->Exec(C, "INSERT INTO gl_accounts (Id, Company, Account, Description) SELECT CONCAT('a', seq), 'co1', "
              "CONCAT('102-', seq), CONCAT('Cuenta ', seq) FROM seq_0_to_199");
  db->Exec(C, "INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Date, Month, Year, Status, Description) "
              "SELECT CONCAT('j', seq), 'co1', 'DR', seq, '2024-05-15', '05', '2024', 70, 'Poliza de diario' "
              "FROM seq_1_to_" + journals);
  // Integer division deals out ten consecutive lines per journal: seq 10 still belongs to j1 and
  // seq 11 starts j2. Accounts cycle through the 200 seeded above, so seq 11 uses a11 and credits
  // 11.25.
  db->Exec(C, "INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Description, "
              "Month, Year) SELECT CONCAT('d', seq), CONCAT('j', 1 + (seq - 1) DIV " +
                  std::to_string(kLinesPerJournal) + "), 'co1', seq, CONCAT('a', seq % 200), "
              "IF(seq % 2 = 0, (seq % 977) + 0.25, 0), IF(seq % 2 = 1, (seq % 977) + 0.25, 0), 'Linea', 5, 2024 "
              "FROM seq_1_to_" + lines);
  // The request itself: its id, pl1, is what CreateXMLPolizas is called with below.
  db->Exec(C, "INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, Parameters_2, "
              "Parameters_3) VALUES ('pl1', 'co1', 'SATPoliza1', 10, '2024', '05', 'AF', 'ABC1234567/12')");
  db->Exec(TSchemaDatabase::Global, "INSERT INTO entities (Id, Entity) VALUES ('ent1', 'Bench')");

  // Declared before the controller and the session so that the folder outlives both.
  test::TempFolder temp;
  TZRKServerController controller;
  controller.SetTempDirectory(temp.Path().string() + "/");
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");
  TprocessSATeConta1_3 process;
  process.SetZRKUserSession(&session);
  // Reads a server-wide counter, so statements sent by other clients during the request are
  // counted too. Run it on an otherwise idle server.
  auto questions = [&] {
    return std::stoll(db->Scalar(C, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                    "WHERE VARIABLE_NAME = 'QUESTIONS'").value_or("0"));
  };
  // Read before the clock starts, and the second reading comes after the time is taken, so neither
  // query is in the seconds.
  const long long before = questions();
  const auto start = std::chrono::steady_clock::now();
  const std::string result = process.CreateXMLPolizas("pl1");
  const double seconds = Seconds(start);
  // The second reading counts its own query, hence the 1 taken off: from 500 to 521 means 20
  // statements for the request.
  const long long statements = questions() - before - 1;
  // The peak covers the whole life of the process, including the two documents main built earlier.
  // Linux gives it in kilobytes, so dividing by 1024 yields megabytes.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("whole request (%d journals, %d lines): %s in %.2f s, %lld statements (%.1f per journal), "
              "peak RSS %ld MB\n",
              kJournals, kJournals * kLinesPerJournal, result.c_str(), seconds, statements,
              static_cast<double>(statements) / kJournals, usage.ru_maxrss / 1024);
}

}  // namespace

// Runs the in-memory comparison first, so its figures appear even when no database is configured.
// Both byte counts are printed to let the reader compare the documents; neither they nor the ratio
// affect the exit code.
int main() {
  auto start = std::chrono::steady_clock::now();
  const size_t bound_size = ThroughBindings();
  const double bindings = Seconds(start);
  start = std::chrono::steady_clock::now();
  const size_t plain_size = PlainPugixml();
  const double plain = Seconds(start);
  std::printf("document of %d Transaccion: bindings %.3f s, plain pugixml %.3f s (%zu and %zu bytes)\n",
              kJournals * kLinesPerJournal, bindings, plain, bound_size, plain_size);
  std::printf("ratio bindings / plain pugixml: %.2f (aim: 2.00 or less)\n", bindings / plain);
  RequestOnTheServer();
  return 0;
}
