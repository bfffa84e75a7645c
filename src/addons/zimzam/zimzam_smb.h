#pragma once
// The SMB payment commands of the Zimzam dispatcher (steps 5 to 11): one
// function per command, taking the process row's Id and answering the
// command's result text as the dispatcher writes it. A keyword whose command
// is not built has none: its rows stay pending (Status 10) and the
// dispatcher names it once in the log.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

namespace zimzam {

using TSmbCommand = std::string (*)(TZRKUserSession& session, const std::string& id);

// The command of "UploadSMBPayments", "UploadFinanceWallet", "UpdateSMB",
// "LinkSMBPaymentSO", "CreateSMBPaymentsTrCo", "CreateSMBCommissionsPI" or
// "OPEN-SMB"; nullptr while it is not built.
TSmbCommand SmbCommand(std::string_view keyword);

}  // namespace zimzam
}  // namespace brulon
