#include "db/process_base.h"

#include <stdexcept>

namespace brulon {
namespace {

// A row of the table names a bulk method that the process does not have:
// a wiring fault, not a row failure.
[[noreturn]] void NotProvided(std::string_view method) {
  throw std::logic_error("The process has no bulk method " + std::string(method));
}

}  // namespace

std::string TProcessBase::Execute_Bulk_v2() { NotProvided("Execute_Bulk_v2"); }
std::string TProcessBase::Execute_Bulk_PDF() { NotProvided("Execute_Bulk_PDF"); }
std::string TProcessBase::SyncAllAuxiliaries() { NotProvided("SyncAllAuxiliaries"); }
std::string TProcessBase::ExecuteCancelCfdi_Bulk() { NotProvided("ExecuteCancelCfdi_Bulk"); }
std::string TProcessBase::ExecuteConsultaComprobante_Bulk() { NotProvided("ExecuteConsultaComprobante_Bulk"); }
std::string TProcessBase::ExecuteSyncDocs_Bulk() { NotProvided("ExecuteSyncDocs_Bulk"); }
std::string TProcessBase::Execute_EInvoices_Bulk_to_SI_PI() { NotProvided("Execute_EInvoices_Bulk_to_SI_PI"); }
std::string TProcessBase::Generate_Invoice_Report() { NotProvided("Generate_Invoice_Report"); }
std::string TProcessBase::Generate_Invoice_Report_Same_Day() { NotProvided("Generate_Invoice_Report_Same_Day"); }

TZRKUserSession& TProcessBase::session() const {
  if (FZRKUserSession == nullptr) throw std::logic_error("The process has no user session");
  return *FZRKUserSession;
}

}  // namespace brulon
