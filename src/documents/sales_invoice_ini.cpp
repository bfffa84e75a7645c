#include "documents/sales_invoice_ini.h"

#include <mutex>

namespace brulon {

namespace {

struct THooks {
  std::mutex mutex;
  TSalesInvoiceIniBuilder cfdi33, cfdi40;
  TIniTextRewrite mail_subject_si;
};

THooks& Hooks() {
  static THooks hooks;
  return hooks;
}

}  // namespace

void RegisterSalesInvoiceIniBuilders(TSalesInvoiceIniBuilder cfdi33, TSalesInvoiceIniBuilder cfdi40) {
  std::lock_guard lock(Hooks().mutex);
  Hooks().cfdi33 = std::move(cfdi33);
  Hooks().cfdi40 = std::move(cfdi40);
}

TSalesInvoiceIniBuilder SalesInvoiceIniBuilder(TCfdiIniVersion version) {
  std::lock_guard lock(Hooks().mutex);
  return version == TCfdiIniVersion::Cfdi40 ? Hooks().cfdi40 : Hooks().cfdi33;
}

void RegisterMailSubjectRewriteSI(TIniTextRewrite rewrite) {
  std::lock_guard lock(Hooks().mutex);
  Hooks().mail_subject_si = std::move(rewrite);
}

TIniTextRewrite MailSubjectRewriteSI() {
  std::lock_guard lock(Hooks().mutex);
  return Hooks().mail_subject_si;
}

std::vector<std::string> SalesInvoiceHookNotes() {
  std::vector<std::string> notes;
  if (!SalesInvoiceIniBuilder(TCfdiIniVersion::Cfdi33) || !SalesInvoiceIniBuilder(TCfdiIniVersion::Cfdi40))
    notes.emplace_back(
        "TProcessSalesInvoices: the CFDI INI builder is not built; sales invoices in Status 10 and 14 wait, "
        "stamped ones are posted");
  return notes;
}

}  // namespace brulon
