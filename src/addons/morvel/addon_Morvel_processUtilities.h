#pragma once
// The Morvel add-on. Its invoices come from an outside ERP as CFDI INI files;
// the add-on rewrites INI texts for three other processes (the mail subject of
// sales invoices and payment complements, payment conditions and the
// receiver's postal code of inbox invoices) and repairs stamped invoices and
// customers from the inbox files afterwards ("FillExtras", "FillContacts").
//
// Every rewrite that changes a document returns it as TMemIniFile writes it:
// comments, repeated sections and the original layout are lost. Only
// ActualizaCP returns its input byte for byte when it has nothing to write.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TZRKUserSession;

class Taddon_Morvel_processUtilities : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "Taddon_Morvel_processUtilities";

  // [Comprobante] eMailSubject := "FACTURA PARA PAGO: " + Serie + Folio +
  // " PO: " + [Extras] ExtrasTexto04.
  static std::string ActualizaDatosCorreoSI(const std::string& AFileInboxIni);
  // [Comprobante] eMailSubject := "COMPLEMENTO DE PAGO: " + Serie + Folio +
  // " FACTURA: " + the Our_Reference of each document paid by the first
  // payment, joined by ", " (empty for a UUID the company does not hold).
  // A failed query throws.
  static std::string ActualizaDatosCorreoPA(TZRKUserSession& session, const std::string& AFileInboxIni,
                                            const std::string& company);
  // CondicionesDePago + " Pedido: " + ExtrasTexto04, then + " Observaciones: "
  // + ExtrasTexto03, each only when set.
  static std::string ActualizaExtras(const std::string& AFileInboxIni);
  // [Receptor] CodigoPostal := the Zip_Code of the company's contact whose
  // Code is ExtrasTexto01. No code, no contact or no postal code: the input
  // unchanged. A failed query throws.
  static std::string ActualizaCP(TZRKUserSession& session, const std::string& AFileInboxIni,
                                 const std::string& ACompany);

  // The target INI completed from the source: empty extras and concept
  // texts filled, the receiver's address replaced.
  static std::string CopyMissingIniValues(const std::string& source, const std::string& target);

  // The waiting "FillExtras" and "FillContacts" rows, each command with its
  // row's Status 70 in one transaction. A failure throws: that row stays at
  // 10 for the next run. Always the empty text.
  std::string Execute_Bulk() override;
  // "FillExtras": stamped ECfdi33In invoices of the company completed from
  // the inbox file "ORACLE_AR_KESTRUM_" + Number + ".ini"; Source_Text_Cancel
  // keeps the text from before the first rewrite.
  void ActualizaINI(const std::string& company);
  // "FillContacts": the customers of the company's "createsi33" inbox files
  // created or updated from [Receptor], their postal code written back into
  // the file, and the sales document of the file linked to them.
  void ActualizaSI_Contacts(const std::string& company);
};

// Puts the rewrites into the hooks of the sales-invoice posting, the payment
// complements and the in-box action queue.
void RegisterMorvelRewrites();

}  // namespace brulon
