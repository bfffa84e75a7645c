#pragma once
// The verdano add-on of a real-estate business that sells units under
// contracts paid in instalments. Two kinds of request, each a process row
// with a ZIP archive of workbooks attached:
//   "INM_Cobros"  collections: each sheet row a payment of a contract, spread
//                 over its open instalments (and those of its additional
//                 contract), oldest due first, one money movement each;
//   "INM_Precio"  price lists: available units get the new price with a dated
//                 note, units not registered yet are created.
// Collections go first. Each request is worked in one transaction: a request
// with a refused row or a failed workbook applies nothing, so the corrected
// file sent again applies each payment once.

#include <string>

#include "base/date_time.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "db/process_base.h"

namespace brulon {

class TVirtualTable;

class Taddon_verdano_processFiles : public TProcessBase {
 public:
  // Every pending "INM_Cobros" row, then every "INM_Precio" row. Answers an
  // empty text.
  std::string Execute_Bulk() override;

  // Works collections request `vid` and writes its outcome on the row: 70
  // "OK", or 9 with the refused rows' messages (one after the other, nothing
  // between them), a workbook's failure, "Archivo ZIP Inválido..." or "Error:
  // El archivo ZIP no contiene archivos de Excel". "Error: No recs" when no
  // row has that Id. Answers the text written.
  std::string Cobranza(const std::string& vid);

  // Applies the payment of the current row of the collections sheet to
  // contract `vId_Contrato` (empty: no contract). "OK", or the refusal's
  // message; a refused payment writes nothing. `vId` is not used.
  std::string AplicarPago(const std::string& vId, const std::string& vId_Contrato);

  // Inserts one money movement of `Importe` for instalment `Id` of contract
  // `Id_Contrato` (the contract being paid or its additional contract).
  // Throws std::runtime_error when the row cannot be written.
  std::string GrabaMovtoDinero(TCurrency Importe, const std::string& Id, const std::string& FormaPago, int NumRecibo,
                               const std::string& Id_Contrato, const std::string& Company);

  // Works price-list request `vid`; outcome and answer as Cobranza.
  std::string ListaPrecios(const std::string& vid);

 private:
  std::string Cell(std::string_view column) const;
  std::string CollectWorkbook(TVirtualTable& sheet, const std::string& company);
  std::string PriceWorkbook(TVirtualTable& sheet, const std::string& company);
  std::string RunRequest(const std::string& vid, std::string_view tag, bool collections);

  // The work fields of one sheet row.
  TVirtualTable* datasetExcel = nullptr;
  std::string vId_Contrato;
  std::string vId_Contacto;
  TCurrency vImporte_Total;
  std::string id_Group;
  TDateTime vFecha = 0;
  TRegionalFormat regional_;
};

}  // namespace brulon
