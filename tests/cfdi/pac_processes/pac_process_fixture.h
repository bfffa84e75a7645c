#pragma once
// The company database, API stand-in, PAC doubles and dispatcher of the
// PAC process tests: a company co1 on the entity's key "OruTest" and co2 on
// "dotNET01", both with the test certificate, the clock at 10:00.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "base/date_time.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/pac/process_cfdi_cancel.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "net/rest_client.h"
#include "pac_doubles/pac_double_set.h"
#include "pac_test_support.h"
#include "support/key_scrambler.h"
#include "support/scratch_database.h"

namespace brulon::test {

inline constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;
// Only text in the shape of a key: it can be stored and unscrambled, but a receipt cannot be
// sealed with it.
inline constexpr char kKey[] = "<RSAKeyValue><Modulus>secret-key-text</Modulus></RSAKeyValue>";

inline TDateTime At(int hour, int minute, int second = 0) { return *EncodeDateTime({2024, 5, 20, hour, minute, second, 0}); }

class PacProcessTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(kCompany, {"electronic_invoice_cancel", "electronic_invoice", "legal_entities", "certificates",
                               "database_config", "purchases_sales_master", "sat_payments_master",
                               "payroll_paychecks_employee", "sat_cfdi_retenciones_pagos_master", "process"});
    scratch_->Clear(TSchemaDatabase::Global, {"entities"});
    // The INI carries the doubles' addresses, so they start first; the engine is then built on the
    // environment made from it.
    doubles_.Start();
    config_.SetPacIni(doubles_.PacIni());
    engine_ = std::make_unique<TMultiPACEngine>(config_.Environment());
    // Registered as a bare pointer while engine_ keeps ownership, so TearDown must withdraw it
    // before the fixture is destroyed.
    SetMultiPACEngine(engine_.get());
    standin_.Start();
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(kCompany), "co1", "Company one", "ent1");
    session_.RestClient().SetSettings({std::chrono::milliseconds(500), std::chrono::milliseconds(3000)});
    session_.RestClient().SetHost(standin_.Host());
    process_.SetZRKUserSession(&session_);
    SetClockForTests(At(10, 0));
    Sql("INSERT INTO database_config (Id) VALUES ('ent1')");
    scratch_->Exec(TSchemaDatabase::Global, "INSERT INTO entities (Id, Sat_Pac_Cfdi) VALUES ('ent1', 'OruTest')");
    // Stored under the rotation of the default decrypt settings, so that reading with the same
    // settings gives kKey back.
    const std::string scrambled = ScrambleText(kKey, DefaultDecryptSettings().private_key_rotation);
    Sql("INSERT INTO certificates (Id, Company, Private_XML_Base64, Public_Base64, Number) VALUES ('cert1', 'co1', '" +
        scrambled + "', 'Q0VSVA==', '30001000000500003416')");
    Company("co1", "Default");
    Company("co2", "dotNET01");
    cfdi_ = FixtureText("cfdi/cfdi40-valid.xml");
  }

  void TearDown() override {
    SetClockForTests(std::nullopt);
    SetMultiPACEngine(nullptr);
  }

  void Sql(const std::string& sql) { scratch_->Exec(kCompany, sql); }
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(kCompany, sql).value_or("NULL"); }
  // The column goes into the query as it stands, so an SQL expression such as CONCAT_WS('|',
  // Status, Retries) works too.
  std::string Column(const std::string& table, const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM " + table + " WHERE Id = '" + id + "'");
  }
  void Company(const std::string& id, const std::string& pac, const std::string& certificate = "cert1") {
    Sql("INSERT INTO legal_entities (Id, Company, Sat_Pac_Cfdi, PAC_User, PAC_Password, Certificate_Id) VALUES ('" +
        id + "', '" + id + "', '" + pac + "', ' user1 ', ' pass-word ', '" + certificate + "')");
  }
  // A stamped invoice of `source_type` with its source row in `table`, and
  // a cancellation request for it in `status`.
  void Request(const std::string& id, const std::string& company, const std::string& source_type,
               const std::string& table, int status = 10, const std::string& requested = "2024-05-20 10:00:00") {
    // Ids derive from the request's: "r1" gives the invoice "ei-r1" and the source row "doc-r1".
    Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Source_Type, Source_Id, Status, XML, DateTime) "
        "VALUES ('ei-" + id + "', '" + company + "', 'ECfdi40In', '" + source_type + "', 'doc-" + id + "', 70, '" +
        Escaped(cfdi_) + "', '2024-05-10 12:00:00')");
    // With no table the invoice names a source row that this helper does not write.
    if (!table.empty())
      Sql("INSERT INTO " + table + " (Id, Company, Status) VALUES ('doc-" + id + "', '" + company + "', 70)");
    Sql("INSERT INTO electronic_invoice_cancel (Id, Company, Electronic_Invoice_Id, Cancel_Reason, "
        "Replacement_Folio, Status, DateTime_Request) VALUES ('" + id + "', '" + company + "', 'ei-" + id +
        "', '02', '', " + std::to_string(status) + ", " + (requested.empty() ? "NULL" : "'" + requested + "'") + ")");
  }
  // Doubles quotes and backslashes, so it's becomes it''s and the XML survives inside an SQL
  // literal.
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\'' || c == '\\') out += c == '\'' ? '\'' : '\\';
      out += c;
    }
    return out;
  }
  std::vector<TRecordedCall> LogCalls() const {
    std::vector<TRecordedCall> calls;
    for (const TRecordedCall& call : standin_.Calls())
      if (call.path.find("ServiceDebug/Log") != std::string::npos) calls.push_back(call);
    return calls;
  }
  TPacDouble& Facturador() { return *doubles_.Doubles()[0]; }

  // Members are destroyed in reverse order: the process goes before its session, the session
  // before its controller, and the engine before config_ and the doubles.
  TPacDoubleSet doubles_{TestPacStamper()};
  PacConfig config_;
  std::unique_ptr<TMultiPACEngine> engine_;
  TApiStandin standin_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TProcessCfdiCancel process_;
  std::string cfdi_;
};

}  // namespace brulon::test
