#pragma once
// Original-string fragments of the CFDI complements: the dispatcher over the
// children of cfdi:Complemento, and the builders of the small complements.
// A fragment holds final text (values decoded and blank-normalised) and
// begins with the "|" of its first field; it has no framing of its own.

#include <string>

#include "cfdi/xml/xml_node.h"

namespace brulon {

// The fragments of every complement under `Complemento`, in document order.
// The stamp is not part of it. Which complements (and which of their
// versions) take part follows the stylesheet of the document's version.
std::string CadenaComplementos(const IXMLNode& Complemento);

std::string CadenaDivisas(const IXMLNode& Node);
std::string CadenaDetallista(const IXMLNode& Node);
std::string CadenaINE(const IXMLNode& Node);
std::string CadenaImpuestosLocales(const IXMLNode& Node);
std::string CadenaLeyendasFiscales(const IXMLNode& Node);
std::string CadenaCFDIRegistroFiscal(const IXMLNode& Node);
std::string CadenaValesDeDespensa(const IXMLNode& Node);
std::string CadenaDonatarias(const IXMLNode& Node);

}  // namespace brulon
