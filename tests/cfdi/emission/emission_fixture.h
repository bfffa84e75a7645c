#pragma once
// The CFDI emission on the scratch databases against the API stand-in, whose
// stamping double writes the invoice row of the token's company before it
// answers, as the real server does; outcomes are scripted per IdUnico.

#include <map>
#include <memory>
#include <string>

#include "api_standin/api_standin.h"
#include "api_standin/stamping_double.h"
#include "cfdi/emission/cfdi_emission.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

inline constexpr const char* kStampPath = "/Services/ServiceCFDI/Cfdi40CreateTFDFromIni";
inline constexpr const char* kPdfPath = "/Services/ServiceCFDI/CfdiGetPdfB64";
inline constexpr const char* kMailPath = "/ServicesGlobal/ServiceEmail/SendMail";

class EmissionTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL"); }
  // A pending invoice row of company `company`.
  void Invoice(const std::string& id, const std::string& unique_id, const std::string& source_text,
               const std::string& company = "co1", const std::string& type_code = "ECfdi40In",
               const std::string& source_type = "SIIn1", const std::string& source_id = "ps1");
  void DatabaseParameters(const std::string& ini) { session_.ParametersDatabaseSet(ini); }
  std::vector<TRecordedCall> Mails() { return standin_.CallsTo(kMailPath); }
  // Every file below `folder`, as paths relative to it.
  static std::vector<std::string> FilesUnder(const std::filesystem::path& folder);

  static std::string Quote(std::string_view text);  // an SQL literal

  TempFolder temp_;
  std::filesystem::path temp_dir_, inbox_dir_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TApiStandin standin_;
  std::unique_ptr<TStampingDouble> stamps_;
  TProcessCfdiEmission process_;
};

std::string Cfdi40Xml();  // the sample stamped CFDI 4.0 of the reference data

}  // namespace brulon::test
