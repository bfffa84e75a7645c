#pragma once
// XML data binding of the stamp 1.1 (TimbreFiscalDigital 1.1) that a PAC adds
// to CFDI 3.3 and 4.0 invoices. The root is bound by its prefixed tag in no
// namespace: the stamp builder declares the prefix itself, and the stamp text
// is spliced into the "Complemento" of the invoice. Every attribute is text.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::tfd11 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/TimbreFiscalDigital";
inline constexpr const char* kSchemaLocation =
    "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd";

#define BRULON_TFD11_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                    \
  NODE(TimbreFiscalDigital, "tfd:TimbreFiscalDigital",                                  \
       T(Version) T(UUID) T(FechaTimbrado) T(RfcProvCertif) T(Leyenda) T(SelloCFD)      \
       T(NoCertificadoSAT) T(SelloSAT), )

BRULON_XML_DECLARE_CLASSES(BRULON_TFD11_CLASSES)

extern const TXMLBindingModule kBindingModule;

// A new document whose element "tfd:TimbreFiscalDigital" has no namespace
// and no declaration yet.
TXMLTimbreFiscalDigital NewTimbreFiscalDigital11();

}  // namespace brulon::tfd11
