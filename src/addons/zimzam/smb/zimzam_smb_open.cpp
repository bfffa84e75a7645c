// OPEN-SMB: a payment set back to Status 0; its collection and commission
// invoice links stay, so it is not taken a second time.
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "base/dataset.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon::zimzam {

namespace {

constexpr std::string_view kTag = "Taddon_Zimzam_processUtilities OpenSMB";
constexpr std::string_view kSelectPayment =
    "SELECT [Id], [Status] FROM *database*.[xx_smb_payments] WHERE [Modification_Reference]='*reference*' "
    "AND [Company]='*company*' ORDER BY [Creation_Date], [Id] LIMIT 1";

}  // namespace

std::string OpenSMB(TZRKUserSession& session, const std::string& id) {
  TQuery row{"process"};
  if (!statements::ReadProcessRow(session, row, id, kTag)) return "Error: No recs";
  const std::string reference = row.AsString("Parameters_1");
  if (reference.empty()) return "Error: Indicar el valor de Modification Reference (Parámetro 1)";
  TQuery payment{"xx_smb_payments"};
  statements::Open(session, payment, kSelectPayment, kTag, "",
                   {statements::Param("reference", reference), statements::Param("company", row.AsString("Company"))});
  if (payment.IsEmpty()) return "Error: Modification Reference Inexistente";
  statements::Update(session, "xx_smb_payments", payment.AsString("Id"), {{"Status", Value(0)}});
  return "OK";
}

}  // namespace brulon::zimzam
