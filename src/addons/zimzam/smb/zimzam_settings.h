#pragma once
// The settings of the Zimzam add-on: keys of the database parameters'
// section "ZIMZAM" (the section whose "ProcessFiles=on" switches it on),
// read as written through RequireAddonSetting. Here, with the SMB commands,
// because the add-on and those commands both read them.

#include <string_view>

namespace brulon::zimzam {

inline constexpr std::string_view kSection = "ZIMZAM";

// Sales orders from the invoicing report.
inline constexpr std::string_view kContactGroupToComplete = "ContactGroupToComplete";
inline constexpr std::string_view kStatementReceivableAccountId = "StatementReceivableAccountId";
inline constexpr std::string_view kBusinessUnitId = "BusinessUnitId";
inline constexpr std::string_view kInvoicedItemId = "InvoicedItemId";
inline constexpr std::string_view kLineAccountId = "LineAccountId";
inline constexpr std::string_view kCreditSerieId = "CreditSerieId";
inline constexpr std::string_view kReplacedTaxId = "ReplacedTaxId";

// Employee refunds booked into purchase invoices.
inline constexpr std::string_view kRefundCurrencyId = "RefundCurrencyId";
inline constexpr std::string_view kRefundPayableAccountId = "RefundPayableAccountId";
inline constexpr std::string_view kVat16TaxId = "Vat16TaxId";
inline constexpr std::string_view kVat0TaxId = "Vat0TaxId";
inline constexpr std::string_view kVatExemptTaxId = "VatExemptTaxId";
inline constexpr std::string_view kDeductibleLineGroup = "DeductibleLineGroup";
inline constexpr std::string_view kNonDeductibleLineGroup = "NonDeductibleLineGroup";

// The general-public fix of failed invoices; "11000" when not set.
inline constexpr std::string_view kGeneralPublicZipCode = "GeneralPublicZipCode";
inline constexpr std::string_view kDefaultGeneralPublicZipCode = "11000";

}  // namespace brulon::zimzam
