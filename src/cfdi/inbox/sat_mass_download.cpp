// SAT mass downloads handed to the API server.
#include "cfdi/inbox/sat_mass_download.h"

#include <exception>

#include "base/dataset.h"
#include "base/service_log.h"
#include "db/company_token.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/http_client.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TProcessCfdiDescargaMasiva";

// Due by the database server's clock, as the API server sets the next time.
constexpr std::string_view kSelectDue =
    "SELECT [Company], [Id] FROM *database*.[sat_cfdi_descargamasiva] WHERE [Status] IN (10, 11, 12, 13) AND "
    "([Process_NextExecute] IS NULL OR [Process_NextExecute] < NOW()) LIMIT 25";

}  // namespace

std::string TProcessCfdiDescargaMasiva::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery rows("sat_cfdi_descargamasiva");
  statements::Open(db, rows, kSelectDue, kTag);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      TakeCompanyToken(db, rows.AsString("Company"));
      IServiceCFDI(db.RestClient()).CfdiSATDescargaMasivaEjecuta(id);
    } catch (const THttpError& failure) {
      WriteLog(std::string(kTag) + " " + id + ": " + failure.what(), "Err");
      // Only a server that cannot be reached ends the batch; a time-out is this row's.
      if (HttpServerUnreachable(failure)) break;
    } catch (const std::exception& failure) {
      WriteLog(std::string(kTag) + " " + id + ": " + failure.what(), "Err");
    }
  }
  return "OK";
}

}  // namespace brulon
