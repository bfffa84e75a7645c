// Golden documents: 3.2 INIs converted into 3.3 and completed with the SAT
// keys, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "base/date_time.h"
#include "cfdi/inbox/ini32_to_33.h"
#include "cfdi/inbox/ini33_sat_keys.h"
#include "drafts_support.h"

namespace brulon::test {
namespace {

// A 3.2 INI with every section the conversion reads.
const std::string kInvoice32 =
    "[Parametros]\r\n\r\n"
    "[Comprobante]\r\nVersion=3.2\r\nSerie=A\r\nFolio=17\r\nFecha=2026-12-15T09:30:00\r\n"
    "CondicionesDePago=30 dias\r\nSubtotal=-1234.5\r\nDescuento=34.5\r\nTipoCambio=1\r\nMoneda= MXP \r\n"
    "FormaDePago=Pago en una sola exhibición\r\nTipoDeComprobante=Ingreso\r\nTotal=1392.00\r\n"
    "LugarExpedicion=Monterrey\r\nNoAprobacion=1\r\n"
    "[Emisor]\r\nRfc=AAA010101AAA\r\nNombre=Emisora SA\r\nCalle=Uno\r\nCodigoPostal=64000\r\nRegimenFiscal1=601\r\n"
    "[EmisorExpedidoEn]\r\nCalle=Dos\r\n"
    "[Receptor]\r\nRfc=XAXX010101000\r\nNombre=Publico\r\nPais=Mexico\r\n"
    "[EntregarEn]\r\nColonia=Centro\r\n"
    "[Concepto1]\r\nCantidad=2.000\r\nNoIdentificacion=P-1\r\nUnidad=Pieza\r\nDescripcion=Tornillo\r\n"
    "ValorUnitario=500\r\nImporte=1000\r\nCampoTexto1=uno\r\nAduana=10 47 3807 0001234\r\n"
    "[Concepto2]\r\nCantidad=1.23456\r\nUnidad=Kg\r\nDescripcion=Clavo\r\nValorUnitario=190\r\nImporte=234.5\r\n"
    "Aduana=X\r\n"
    "[ImpuestoTraslado1]\r\nImpuesto=IVA\r\nTasa=16\r\nImporte=192.00\r\n"
    "[ImpuestoRetencion1]\r\nImpuesto=IVA\r\nTasa=10.6667\r\nImporte=0\r\n"
    "[Detallista]\r\nNumPedido=PO-9\r\nFechaPedido=2026-12-01\r\n"
    "[Extras]\r\nCorreo=a@b.mx\r\nformatoCfd=F1\r\nStatus=10\r\nidUnico=U-1\r\nNotas=gracias\r\n"
    "CampoTexto2=dos\r\nExtrasTexto12=doce\r\n"
    "[Ex1]\r\n;[Comprobante]\r\n";

// The fill works on the output of the plain conversion, not on a 3.3 text of its own, so a change
// in Ini32To33 can move invoice33_sat_keys.ini as well as the two conversion files.
TEST(Golden, Invoice32To33AndItsSatKeys) {
  // Frozen so that a step that asks for the present time gives the same bytes on each run.
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0}));
  const std::string ini33 = Ini32To33(kInvoice32);
  ExpectGolden(ini33, "invoice32_to_33.ini");
  // The RFC is the one in [Emisor], and the pattern's groups of 2, 2, 4 and 7 digits have the
  // lengths of the first concept's Aduana, 10 47 3807 0001234. The second concept's Aduana=X has
  // no such shape, so the input holds both cases.
  ExpectGolden(Ini32To33(kInvoice32, {"AAA010101AAA", "99  99  9999  9999999"}), "invoice32_to_33_customs.ini");
  ExpectGolden(FillSatIni33(ini33, {"64000", "03", "", "601", "G03", "01010101", "H87"}), "invoice33_sat_keys.ini");
  // The clock override outlives the test, so it is lifted for those that run after it.
  SetClockForTests(std::nullopt);
}

}  // namespace
}  // namespace brulon::test
