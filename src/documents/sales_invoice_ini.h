#pragma once
// Hooks of the sales invoice posting that other libraries fill at start-up:
// the CFDI INI builders (3.3 and 4.0) that write a sales document as INI
// text, and the customer add-on rewrite that puts the delivery mail's
// subject into that text. Registration happens before the workers start;
// tests register fakes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TZRKDatabase0;

// Given the session's gateway and a purchases_sales_master Id: the CFDI INI
// document of that invoice as Base64 of its UTF-8 text; any failure raises
// an exception that carries its message.
using TSalesInvoiceIniBuilder = std::function<std::string(TZRKDatabase0& gateway, const std::string& id)>;

enum class TCfdiIniVersion { Cfdi33, Cfdi40 };

// Either may be empty (that version is not built).
void RegisterSalesInvoiceIniBuilders(TSalesInvoiceIniBuilder cfdi33, TSalesInvoiceIniBuilder cfdi40);
// The builder of a version; empty when none is registered.
TSalesInvoiceIniBuilder SalesInvoiceIniBuilder(TCfdiIniVersion version);

// The add-on rewrite of a sales invoice's INI text (the mail subject).
using TIniTextRewrite = std::function<std::string(const std::string& ini_text)>;
void RegisterMailSubjectRewriteSI(TIniTextRewrite rewrite);
TIniTextRewrite MailSubjectRewriteSI();
inline constexpr std::string_view kMailSubjectRewriteSIName = "Taddon_Morvel_processUtilities.ActualizaDatosCorreoSI";

// The entity lists of the rewrite, section "EntityLists" of "server.ini":
// "MailSubjectSI" (sales invoices only) and "MailSubjectPS" (every document of
// the sales invoice posting); read with EntityInServerList (db/entity_lists.h).
inline constexpr std::string_view kMailSubjectSIKey = "MailSubjectSI";
inline constexpr std::string_view kMailSubjectPSKey = "MailSubjectPS";

// Lines for the start-up log about hooks that nothing registered.
std::vector<std::string> SalesInvoiceHookNotes();

}  // namespace brulon
