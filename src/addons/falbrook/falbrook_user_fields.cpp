// The customer's references in the addenda of its issued CFDIs, copied into
// user fields where the link rules and the remission links find them by SQL:
// the addenda kind and the document element's attributes on the CFDI, the
// delivery-note numbers on its concept lines. The addenda is read by text
// markers in the root's XML text, as the customer's addenda has no schema.
#include <exception>

#include "addons/falbrook/falbrook_addon.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/model/raw_xml_text.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kInvoiceTag = "Taddon_falbrook_processFiles CFDI_LoadXml_FillUserFields";
constexpr std::string_view kLinesTag = "Taddon_falbrook_processFiles CFDI_LoadXml_FillUserFields B";
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [XML] FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLine =
    "SELECT [Id] FROM *database*.[electronic_invoice_detail] WHERE [Electronic_Invoice_Id]='*currentid*' "
    "AND [Line]=*line* ORDER BY [Id]";

// The addenda kinds, tested in this order.
constexpr std::string_view kKinds[] = {"<AddendaA>", "<AddendaP>", "<AddendaM>"};
constexpr std::string_view kRemisiones = "<Remisiones>";

// The document element's attributes, into User_Field2 to User_Field7.
constexpr std::string_view kDocumentAttributes[] = {"numeroDoc",         "referencia",   "division",
                                                    "referenciaFactura", "claveCliente", "tipoDoc"};

void Skipped(const std::string& id, std::string_view reason) {
  WriteLog("CFDI_Xml_FillUserFields " + id + " skipped: " + std::string(reason));
}

std::string AddendaKind(std::string_view addenda) {
  if (addenda.empty()) return "SinAddenda";
  std::string kind = "AddendaOtra";
  for (std::string_view tag : kKinds)
    if (addenda.find(tag) != std::string_view::npos) {
      kind = std::string(tag);
      break;
    }
  if (addenda.find(kRemisiones) != std::string_view::npos) kind += kRemisiones;
  return kind;
}

// A delivery-note number in decimal digits, 0 when the text is not a whole
// number. 64 bits: a cut number could name another remission.
std::string DeliveryNoteNumber(std::string_view text) {
  return std::to_string(statements::WholeNumberOrZero(text));
}

bool IsRemisionUnit(std::string_view unidad) { return LowerCase(unidad) == "remision"; }

}  // namespace

std::string Taddon_falbrook_processFiles::CFDI_Xml_FillUserFields(const std::string& AElecInvoiceId) {
  TZRKUserSession& db = session();
  // 1. The CFDI.
  TQuery invoice{"electronic_invoice"};
  statements::Open(db, invoice, kSelectInvoice, kInvoiceTag, AElecInvoiceId);
  if (invoice.IsEmpty()) {
    Skipped(AElecInvoiceId, "no such electronic invoice");
    return "";
  }
  invoice.First();
  const std::string xml = invoice.AsString("XML");
  if (Trim(xml).empty()) {
    Skipped(AElecInvoiceId, "its XML is empty");
    return "";
  }

  // 2. and 3. Bound as a CFDI 3.x; its root's text as the document writes it.
  TXMLDocument document;
  try {
    document.LoadFromXML(xml);
  } catch (const std::exception& error) {
    Skipped(AElecInvoiceId, std::string("its XML is not well-formed: ") + error.what());
    return "";
  }
  cfdv22_32::TXMLComprobante comprobante;
  try {
    comprobante = cfdv22_32::GetComprobante32(document);
  } catch (const std::exception& error) {
    Skipped(AElecInvoiceId, std::string("not a CFDI 3.x: ") + error.what());
    return "";
  }
  const std::string text = comprobante.XML();
  cfdv22_32::TXMLConceptos concepts = comprobante.Get_Conceptos();
  if (concepts.Count() == 0) {
    Skipped(AElecInvoiceId, "it has no concepts");
    return "";
  }

  // 4. to 7. The kind, and the document element's attributes when it has one.
  const std::string addenda = XmlTextBetween("<cfdi:Addenda>", "</cfdi:Addenda>", text);
  const std::string element = XmlTextBetween("<Documento", "/>", addenda);
  TFieldValues fields{{"User_Field1", Value(AddendaKind(addenda))}};
  if (!element.empty())
    for (size_t i = 0; i < std::size(kDocumentAttributes); ++i)
      fields.emplace_back("User_Field" + std::to_string(i + 2),
                          Value(XmlAttrValueOrEmpty(kDocumentAttributes[i], element)));
  statements::Update(db, "electronic_invoice", AElecInvoiceId, fields);

  // 8. to 10. The delivery-note numbers: from the list, one element per
  // concept, or from the concepts whose unit says they are remissions.
  const std::string remisiones = XmlTextBetween(kRemisiones, "</Remisiones>", addenda);
  const int listed = XmlCountBetween("<Remision", "/>", remisiones);
  if (listed == 0 && !IsRemisionUnit(concepts.Get_Concepto(0).Get_unidad())) return "";
  for (int i = 0; i < concepts.Count(); ++i) {
    if (listed > 0) {
      // Past the end of the list XmlElementText gives "", which reads 0.
      const std::string remision = XmlElementText("<Remision", "/>", remisiones, i);
      SetDetailUserField1(AElecInvoiceId, i, DeliveryNoteNumber(XmlAttrValueOrEmpty("remision", remision)));
    } else {
      cfdv22_32::TXMLConceptos_Concepto concepto = concepts.Get_Concepto(i);
      if (IsRemisionUnit(concepto.Get_unidad()))
        SetDetailUserField1(AElecInvoiceId, i, DeliveryNoteNumber(concepto.Get_descripcion()));
    }
  }
  return "";
}

void Taddon_falbrook_processFiles::SetDetailUserField1(const std::string& id, int index, const std::string& value) {
  if (value.empty()) return;
  TZRKUserSession& db = session();
  TQuery lines{"electronic_invoice_detail"};
  statements::Open(db, lines, kSelectLine, kLinesTag, id, {statements::Param("line", std::to_string(index + 1))});
  if (lines.IsEmpty()) return;  // a concept without its line is left out
  lines.First();
  statements::Update(db, "electronic_invoice_detail", lines.AsString("Id"), {{"Detail_User_Field1", Value(value)}});
}

}  // namespace brulon
