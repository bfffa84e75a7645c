/*
 * Holds the fixed mapping from staged payment columns to journal payment columns, and derives the
 * flat target column list from that same mapping. Because the list is computed by walking the
 * groups, a column added to or moved within a group shifts the list with it, and the two cannot
 * drift apart.
 */
#include "ledger/journal_payment_groups.h"

namespace brulon {

const std::vector<TPaymentGroup>& JournalPaymentGroups() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. Each group's key is also the source of one of its own columns, though not
  // necessarily the first: BancoOriNal_Transfer feeds the second transfer column.
  static const std::vector<TPaymentGroup> groups = {
      {"Num_Chq",
       {{"Check_Number", "Num_Chq", TPaymentColumn::Text},
        {"Check_National_Bank_Issuer", "BanEmisNal_Chq", TPaymentColumn::Text},
        {"Check_Foreign_Bank_Issuer", "BanEmisExt_Chq", TPaymentColumn::Text},
        {"Check_Origin_Account", "CtaOri_Chq", TPaymentColumn::Text},
        {"Check_Date", "Fecha_Chq", TPaymentColumn::Date},
        {"Check_Beneficiary", "Benef_Chq", TPaymentColumn::Text},
        {"Check_TaxId", "RFC_Chq", TPaymentColumn::Text},
        {"Check_Amount", "Monto_Chq", TPaymentColumn::Number},
        {"Check_Currency", "Moneda_Chq", TPaymentColumn::Text},
        {"Check_Exchange", "TipCamb_Chq", TPaymentColumn::Number}}},
      {"BancoOriNal_Transfer",
       {{"Transfer_Origin_Account", "CtaOri_Transfer", TPaymentColumn::Text},
        {"Transfer_National_Bank_Issuer", "BancoOriNal_Transfer", TPaymentColumn::Text},
        {"Transfer_Foreign_Bank_Issuer", "BancoOriExt_Transfer", TPaymentColumn::Text},
        {"Transfer_Target_Account", "CtaDest_Transfer", TPaymentColumn::Text},
        {"Transfer_National_Bank_Destination", "BancoDestNal_Transfer", TPaymentColumn::Text},
        {"Transfer_Foreign_Bank_Destination", "BancoDestExt_Transfer", TPaymentColumn::Text},
        {"Transfer_Date", "Fecha_Transfer", TPaymentColumn::Date},
        {"Transfer_Beneficiary", "Benef_Transfer", TPaymentColumn::Text},
        {"Transfer_TaxId", "RFC_Transfer", TPaymentColumn::Text},
        {"Transfer_Amount", "Monto_Transfer", TPaymentColumn::Number},
        {"Transfer_Currency", "Moneda_Transfer", TPaymentColumn::Text},
        {"Transfer_Exchange", "TipCamb_Transfer", TPaymentColumn::Number}}},
      {"MetPagoPol_Otro",
       {{"Other_Payment", "MetPagoPol_Otro", TPaymentColumn::Text},
        {"Other_Date", "Fecha_Otro", TPaymentColumn::AsText},
        {"Other_Beneficiary", "Benef_Otro", TPaymentColumn::Text},
        {"Other_TaxId", "RFC_Otro", TPaymentColumn::Text},
        {"Other_Amount", "Monto_Otro", TPaymentColumn::AsText},
        {"Other_Currency", "Moneda_Otro", TPaymentColumn::Text},
        {"Other_Exchange", "TipCamb_Otro", TPaymentColumn::AsText}}},
  };
  return groups;
}

std::vector<std::string> JournalPaymentColumns() {
  std::vector<std::string> columns;
  // Group order, then column order within the group, fixes each position: 10 check, 12 transfer
  // and 7 other-payment columns take indexes 0 to 28.
  for (const TPaymentGroup& group : JournalPaymentGroups())
    for (const TPaymentColumn& column : group.columns) columns.push_back(column.target);
  // These have no staged source in the groups, so they are appended by hand, at indexes 29, 30 and
  // 31 of 32.
  for (const char* column : {"Id_Detail", "Company", "Id"}) columns.push_back(column);
  return columns;
}

}  // namespace brulon
