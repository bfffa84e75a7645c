#pragma once
// The SMB payment commands of the Zimzam add-on. Each takes the process row's
// Id and answers the text the dispatcher writes on that row ("OK", or the
// error that ends it at 9). Each upload and the update is one unit of work:
// a failure leaves nothing of it, so a retry loads the file once.

#include <string>
#include <string_view>

namespace brulon {

class TDataset;
class TZRKUserSession;

namespace zimzam {

// The Status of a queue row whose work is partly done and whose end is still
// to be written, with the command's text as its Last_Status_Info: a
// "CreateSO" row whose orders are stored and wait for their recalculation, a
// "CreateSMBCommissionsPI" row whose invoice was sent for approval. The
// dispatcher takes such a row again, and its command does only what is
// left, never the done part twice. A row queued at 11 without the text is
// none of these and is left alone, as before.
inline constexpr int kRowPartlyDone = 11;
inline constexpr std::string_view kOrdersAwaitRecalculation = "SOs creadas, falta su recálculo";
// The same once the server recalculated every order: only the end is left.
inline constexpr std::string_view kOrdersRecalculated = "SOs creadas y recalculadas, falta cerrar el registro";
inline constexpr std::string_view kInvoiceSentForApproval = "PI enviada a aprobar, falta cerrar el registro";

// Whether process row `row` is at kRowPartlyDone with `text`.
bool RowPartlyDone(const TDataset& row, std::string_view text);
// Leaves row `id` at kRowPartlyDone with `text`; the gateway's answer.
std::string MarkRowPartlyDone(TZRKUserSession& session, std::string_view id, std::string_view text);

// The payment provider's report into xx_smb_payments; the linking follows a
// load that skipped no row. Ends the row itself, in one unit with the load,
// its log and the linking; a row whose end cannot be written keeps none of
// them and waits.
std::string UploadSMBPayments(TZRKUserSession& session, const std::string& id);
// The finance wallet report into xx_finance_wallet_report, as the payments.
std::string UploadFinanceWallet(TZRKUserSession& session, const std::string& id);
// The marketplace account and creation time of the company's documents, by
// their Our_Reference.
std::string UpdateSMB(TZRKUserSession& session, const std::string& id);
// Links every unlinked payment to the sales order it pays; always "OK".
std::string LinkSMBPaymentSO(TZRKUserSession& session, const std::string& id);
// The month's uncollected payments as one US-dollar treasury collection.
std::string CreateSMBPaymentsTrCo(TZRKUserSession& session, const std::string& id);
// The month's unbilled commissions as one US-dollar purchase invoice, sent
// for approval: "OK PI" + number + " Id: " + id. The row is left at
// kRowPartlyDone once the approval is sent; a retry of a row whose end was
// not written finds its invoice and sends it only when neither that mark nor
// the invoice's own Status (no longer 0) says it was approved.
std::string CreateSMBCommissionsPI(TZRKUserSession& session, const std::string& id);
// OPEN-SMB: the payment of Parameters_1's reference back at Status 0.
std::string OpenSMB(TZRKUserSession& session, const std::string& id);

}  // namespace zimzam
}  // namespace brulon
