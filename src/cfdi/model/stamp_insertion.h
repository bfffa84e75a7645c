#pragma once
// Rebuilding a stamped document from a PAC answer that carries the stamp's
// fields: the stamp element is built through the stamp binding and spliced
// into the document's "Complemento" as its first child. A new "Complemento"
// is placed before an "Addenda", as the schemas require.
//
// Every function answers the empty text when the answer holds no stamp.
// A text that does not parse or does not bind raises the parser's or the
// binding's error; a stamp that cannot be placed raises EStampInsertError.
// A non-empty result is always a stamped document.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cfdi/xml/xml_node.h"
#include "cfdi/model/pac_exchange.h"

namespace brulon {

class EStampInsertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stamp element's text (stamp 1.1 for invoices, 1.0 for retention
// receipts), declaring its own tfd prefix; "" without a stamp. Adds the
// placeholder element as the first child of `complemento`.
std::string CreaTimbre11(const TPACRespuestaTimbrado& answer, const TXMLNode& complemento);
std::string CreaTimbre10(const TPACRespuestaTimbrado& answer, const TXMLNode& complemento);

// The stamped Comprobante of a sealed CFDI 3.3 or 4.0, without declaration;
// "" without a stamp or when the text's Comprobante is of another version
// or missing. The text of a sealed CFDI in the plain form a writer gives
// (InsertaTimbreCfdiText) is stamped without a tree, any other through the
// loaded tree (InsertaTimbreCfdiTree); both give the same text. A stamped
// text follows `prefix` (a declaration), written first rather than moved in.
std::string InsertaTimbreCfdi(std::string_view xml, const TPACRespuestaTimbrado& answer,
                              std::string_view prefix = {});
std::string InsertaTimbreCfdiTree(std::string_view xml, const TPACRespuestaTimbrado& answer);
// Nothing where the text is not in that form or might not load.
std::optional<std::string> InsertaTimbreCfdiText(std::string_view xml, const TPACRespuestaTimbrado& answer,
                                                 std::string_view prefix = {});
// The stamped Retenciones of a sealed retention receipt 1.0 / 2.0, without declaration.
std::string InsertaTimbreRetenciones10(std::string_view xml, const TPACRespuestaTimbrado& answer);
std::string InsertaTimbreRetenciones20(std::string_view xml, const TPACRespuestaTimbrado& answer);

}  // namespace brulon
