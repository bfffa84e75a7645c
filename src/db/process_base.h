#pragma once
// The base of every process that the entity runner's dispatch table runs:
// the session the process works through, and the bulk methods the table may
// call. A process overrides Execute_Bulk and whichever further bulk methods
// its row of the table names; the others are not meant to be called.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

class TProcessBase {
 public:
  TProcessBase() = default;
  virtual ~TProcessBase() = default;
  TProcessBase(const TProcessBase&) = delete;
  TProcessBase& operator=(const TProcessBase&) = delete;

  // The session only is stored: it belongs to the runner, which outlives the
  // process. Every query of the process goes through it.
  void SetZRKUserSession(TZRKUserSession* value) { FZRKUserSession = value; }
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }

  // Bulk methods: no arguments, a result text ("OK" or the row errors
  // joined with "|"). The table ignores the text; each process records its
  // outcome in its own rows.
  virtual std::string Execute_Bulk() = 0;
  virtual std::string Execute_Bulk_v2();
  virtual std::string Execute_Bulk_PDF();
  virtual std::string SyncAllAuxiliaries();
  virtual std::string ExecuteCancelCfdi_Bulk();
  virtual std::string ExecuteConsultaComprobante_Bulk();
  virtual std::string ExecuteSyncDocs_Bulk();
  virtual std::string Execute_EInvoices_Bulk_to_SI_PI();
  virtual std::string Generate_Invoice_Report();
  virtual std::string Generate_Invoice_Report_Same_Day();

 protected:
  // The session; throws std::logic_error when none was set, so that a
  // process used outside the table fails with a clear text.
  TZRKUserSession& session() const;

  TZRKUserSession* FZRKUserSession = nullptr;
};

// One bulk method of the base, as the dispatch table names it.
using TBulkMethod = std::string (TProcessBase::*)();

}  // namespace brulon
