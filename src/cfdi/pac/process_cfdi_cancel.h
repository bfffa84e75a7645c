#pragma once
// Cancellation of stamped CFDIs. A client stores an electronic_invoice_cancel
// row in Status 10; each run sends new requests to the company's PAC
// (queue 1), polls the pending ones that are due (queue 2) and copies every
// final outcome onto the invoice and its source document (queue 3). The
// same class answers the StatusWSSAT utility: the SAT status of the stored
// CFDIs of one company in a date range.

#include <optional>
#include <string>

#include "base/date_time.h"
#include "db/process_base.h"

namespace brulon {

class TSolicitudCrearCfdi;
class TPACRespuestaTimbrado;

// States of electronic_invoice_cancel.Status.
namespace CancelStatus {
inline constexpr int Requested = 10;
inline constexpr int Pending = 11;        // accepted by the PAC, not settled by the SAT
inline constexpr int Cancelled = 12;      // documents not yet updated
inline constexpr int NotCancelable = 13;  // invoice not yet restored
inline constexpr int Synced = 75;         // final: invoice and document cancelled
inline constexpr int Ended = 99;          // final: not cancelled
}  // namespace CancelStatus

// Whether a pending request is polled now: 999 minutes after the request
// during its first two minutes, then every minute up to minute 15, then
// every 30 minutes, counted from the last check (from the request when
// there is none). Without a request time: 30 minutes after the last check,
// at once without one.
bool CancelPollDue(std::optional<TDateTime> request_time, std::optional<TDateTime> last_check, TDateTime now);

// "Codigo-Mensaje" trimmed (the column keeps what fits).
std::string CancelStatusText(const TPACRespuestaTimbrado& answer);

class TProcessCfdiCancel : public TProcessBase {
 public:
  // Runs the three queues in order.
  std::string Execute_Bulk() override;
  // Queue 1: requests in Status 10, up to 500.
  std::string ExecuteCancelCfdi_Bulk() override;
  // Queue 2: due requests in Status 11, oldest check first, up to 500.
  std::string ExecuteConsultaComprobante_Bulk() override;
  // Queue 3: requests in Status 12 or 13, up to 500.
  std::string ExecuteSyncDocs_Bulk() override;

  // One request each; "OK", or the sync's texts.
  std::string ExecuteCancelCfdi_v2(const std::string& AId);
  std::string ExecuteConsultaComprobante_v2(const std::string& AId);
  std::string ExecuteSyncDocs_v2(const std::string& AId);

  // StatusWSSAT for the process row `ACurrentId`: "OK" or the parameter error.
  std::string ExecuteConsultaCfdiSAT_WS_Bulk(const std::string& ACurrentId);
  // The SAT status of one invoice into its Status_WS_SAT.
  std::string ExecuteConsultaCfdiSATService(const std::string& AId);

 private:
  // Reads the request with its invoice and fills the PAC request; false when
  // the request row is gone.
  bool PrepareRequest(const std::string& AId, bool cancellation, TSolicitudCrearCfdi& request,
                      TPACRespuestaTimbrado& answer);
  // Leaves a request whose answer said nothing requested, with its log line.
  std::string AwaitAnswer(const std::string& AId, const TSolicitudCrearCfdi& request,
                          const TPACRespuestaTimbrado& answer);
  void LogExchange(const std::string& row_id, const std::string& operation, const TSolicitudCrearCfdi& request,
                   const TPACRespuestaTimbrado& answer);
};

}  // namespace brulon
