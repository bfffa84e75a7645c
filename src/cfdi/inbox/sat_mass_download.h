#pragma once
// SAT mass downloads started on the API server: each cycle, at most 25 due
// sat_cfdi_descargamasiva requests (Status 10 to 13, Process_NextExecute
// empty or past by the database server's clock) are handed over, each under
// a token of its own company, with CfdiSATDescargaMasivaEjecuta. Nothing is
// written here: the API server owns the request rows. A refused token or a
// failed call is logged with the request's Id and the next request follows;
// only a server that cannot be reached ends the batch.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TProcessCfdiDescargaMasiva : public TProcessBase {
 public:
  // Answers "OK".
  std::string Execute_Bulk() override;
};

}  // namespace brulon
