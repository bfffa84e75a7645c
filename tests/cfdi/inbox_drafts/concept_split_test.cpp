// A CFDI INI split by the sign of its concepts into a credit note and an
// invoice, renumbered and with totals of their own.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "cfdi/inbox/concept_split.h"
#include "drafts_support.h"
#include "support/amount_edges.h"

namespace brulon::test {
namespace {

// Runs the three steps in their required order: split by sign, number the remaining concepts from
// 1, then total them. An empty split means there is no such document, and it is passed on as it is
// so that no totals are written into nothing.
std::string Chain(const std::string& text, bool keep_positive) {
  const std::string split = SplitConceptsBySign(text, keep_positive);
  return split.empty() ? "" : RecalcIniTotals(RenumberConcepts(split));
}

// The figures agree with each other: 100 - 30 = 70 for the SubTotal, 16 - 4.8 = 11.2 for the tax
// and 81.2 for the Total. After the split each part must get totals of its own.
const std::string kMixed =
    "[Comprobante]\r\nTipoDeComprobante=I\r\nSubTotal=70\r\nTotal=81.2\r\n"
    "[Concepto1]\r\nCantidad=1\r\nValorUnitario=100\r\nImporte=100\r\n"
    "ImpuestosTraslado1Base=100\r\nImpuestosTraslado1Importe=16\r\n"
    "[Concepto2]\r\nCantidad=-1\r\nValorUnitario=-30\r\nImporte=-30\r\n"
    "ImpuestosTraslado1Base=-30\r\nImpuestosTraslado1Importe=-4.8\r\n"
    "[AmericanStandard_Concepto1]\r\nImporte=-5\r\n"
    "[Impuestos]\r\nImpuestosTraslado1Impuesto=002\r\nImpuestosTraslado1Importe=11.2\r\n";

TEST(ConceptSplit, WorkedExampleGivesACreditNoteAndAnInvoice) {
  // Quantity, price, amount, base and tax of the kept concept all change sign, so -1 at -30
  // becomes 1 at 30. The total is 30 + 4.8 = 34.8, and the type changes from "I" to "E".
  const std::string credit = Chain(kMixed, false);
  ExpectGolden(credit, "split_credit_note.ini");
  EXPECT_EQ(IniValue(credit, "Comprobante", "TipoDeComprobante"), "E");
  EXPECT_EQ(IniValue(credit, "Concepto1", "ValorUnitario"), "30");
  EXPECT_EQ(IniValue(credit, "Concepto1", "Importe"), "30");
  EXPECT_EQ(IniValue(credit, "Concepto1", "Cantidad"), "1");
  EXPECT_EQ(IniValue(credit, "Concepto1", "ImpuestosTraslado1Base"), "30");
  EXPECT_EQ(IniValue(credit, "Concepto1", "ImpuestosTraslado1Importe"), "4.8");
  EXPECT_EQ(IniValue(credit, "Comprobante", "Subtotal"), "30");
  EXPECT_EQ(IniValue(credit, "Comprobante", "Descuento"), "0");
  EXPECT_EQ(IniValue(credit, "Comprobante", "Total"), "34.8");
  EXPECT_EQ(IniValue(credit, "Impuestos", "ImpuestosTraslado1Importe"), "4.8");
  EXPECT_EQ(IniValue(credit, "Impuestos", "TotalImpuestosTrasladados"), "4.8");
  EXPECT_EQ(IniValue(credit, "Impuestos", "TotalImpuestosRetenidos"), "0");
  // The negative concept was number 2 and has moved to number 1, so no second one may remain.
  EXPECT_FALSE(IniHasKey(credit, "Concepto2", "Importe"));
  // An addenda's concept is no concept: kept as it was.
  EXPECT_EQ(IniValue(credit, "AmericanStandard_Concepto1", "Importe"), "-5");

  // The positive side keeps type "I" and its signs: 100 + 16 = 116, with the tax of the negative
  // concept left out.
  const std::string invoice = Chain(kMixed, true);
  ExpectGolden(invoice, "split_invoice.ini");
  EXPECT_EQ(IniValue(invoice, "Comprobante", "TipoDeComprobante"), "I");
  EXPECT_EQ(IniValue(invoice, "Comprobante", "Subtotal"), "100");
  EXPECT_EQ(IniValue(invoice, "Comprobante", "Total"), "116");
  EXPECT_EQ(IniValue(invoice, "Concepto1", "Descuento"), "0");  // absent: added as 0
  EXPECT_FALSE(IniHasKey(invoice, "Concepto2", "Importe"));
}

TEST(ConceptSplit, SignEdgeCases) {
  const std::string positive =
      "[Comprobante]\r\n[Concepto1]\r\nCantidad=1\r\nValorUnitario=0\r\nImporte=0\r\n"
      "[Concepto2]\r\nCantidad=1\r\nValorUnitario=5\r\nImporte=5\r\n";
  EXPECT_EQ(SplitConceptsBySign(positive, false), "");  // no negative: no credit note
  const std::string invoice = SplitConceptsBySign(positive, true);
  EXPECT_TRUE(IniHasKey(invoice, "Concepto1", "Importe"));  // a zero amount is invoiced

  const std::string negative = "[Comprobante]\r\n[Concepto1]\r\nCantidad=1\r\nValorUnitario=-5\r\nImporte=-5\r\n";
  // The two sides differ when nothing matches: the credit note comes back as "", but the invoice
  // keeps its header with no concepts and totals of 0.
  const std::string empty_invoice = Chain(negative, true);
  EXPECT_EQ(empty_invoice.find("[Concepto"), std::string::npos);
  EXPECT_EQ(IniValue(empty_invoice, "Comprobante", "Subtotal"), "0");
  EXPECT_EQ(IniValue(empty_invoice, "Comprobante", "Total"), "0");

  EXPECT_EQ(SplitConceptsBySign("[Comprobante]\r\nTotal=1\r\n", false), "");
  // A number followed by other text is refused outright, not read as 12.
  EXPECT_THROW(SplitConceptsBySign("[Concepto1]\r\nImporte=12abc\r\n", true), std::invalid_argument);
  EXPECT_THROW(RecalcIniTotals("[Concepto1]\r\nValorUnitario=1\r\nDescuento=x\r\n"), std::invalid_argument);
}

TEST(ConceptSplit, AmountsAreExactOrRefusedByName) {
  for (const TAmountEdge& edge : kAmountEdges) {
    SCOPED_TRACE(edge.text);
    const std::string text = "[Comprobante]\r\n[Concepto1]\r\nCantidad=1\r\nValorUnitario=" + std::string(edge.text) +
                             "\r\nImporte=" + std::string(edge.text) + "\r\n";
    const bool negative = edge.text.starts_with("-");
    // An edge with no exact value is one that must be refused. The exception is caught by hand
    // because its message is checked too: it has to repeat the amount as it was written.
    if (edge.exact.empty()) {
      try {
        SplitConceptsBySign(text, true);
        ADD_FAILURE() << "read";
      } catch (const EAmountOutOfRange& refused) {
        EXPECT_EQ(std::string(refused.what()), "amount out of range: " + std::string(edge.text));
      }
      continue;
    }
    // The credit note takes the negative concept with its sign turned.
    const std::string split = SplitConceptsBySign(text, !negative);
    EXPECT_EQ(IniValue(split, "Concepto1", "Importe"), negative ? std::string(edge.exact.substr(1)) : std::string(edge.exact));
  }
}

TEST(ConceptSplit, Renumbering) {
  // Each line that begins with "[Concepto" gets the next number and loses its tail: "[Concepto5]
  // resto" becomes "[Concepto2]" and the unclosed "[ConceptoX" becomes "[Concepto3]". Case
  // matters, so "[concepto9]" stays. LF, CR and CRLF all come out as CRLF, and a line of blanks
  // comes out empty.
  EXPECT_EQ(RenumberConcepts("[Comprobante]\nA=1\n  \t\n[Concepto2]\nB=2\r[Concepto5] resto\r\n[ConceptoX\n"
                             "[concepto9]\n"),
            "[Comprobante]\r\nA=1\r\n\r\n[Concepto1]\r\nB=2\r\n[Concepto2]\r\n[Concepto3]\r\n[concepto9]\r\n");
}

TEST(ConceptSplit, TotalsFromTheConcepts) {
  // A unit price of 0 is raised to 0.01, so 3 units give 0.03, which also becomes the tax base.
  // The SubTotal is 0.03 + 10 = 10.03, and the Total is 10.03 - 1 of discount - 0.9 withheld =
  // 8.13. The transfer of 5 has no Base; if it were counted, the Total would be 13.13.
  const std::string out = RecalcIniTotals(
      "[Comprobante]\r\nSubTotal=999\r\n"
      "[Concepto1]\r\nCantidad=3\r\nValorUnitario=0\r\nImporte=0\r\n"
      "ImpuestosTraslado1Base=0\r\nImpuestosTraslado1Importe=0\r\n"
      "[Concepto2]\r\nCantidad=1\r\nValorUnitario=10\r\nImporte=10\r\nDescuento=1\r\n"
      "ImpuestosTraslado1Base=9\r\nImpuestosTraslado1Importe=0\r\n"
      "ImpuestosRetencion1Base=9\r\nImpuestosRetencion1Importe=0.9\r\n"
      "ImpuestosTraslado2Importe=5\r\n"
      "[Impuestos]\r\nImpuestosRetencion1Impuesto=001\r\n");
  EXPECT_EQ(IniValue(out, "Concepto1", "ValorUnitario"), "0.01");
  EXPECT_EQ(IniValue(out, "Concepto1", "Importe"), "0.03");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Base"), "0.03");
  EXPECT_EQ(IniValue(out, "Concepto2", "ImpuestosTraslado1Base"), "9");  // a zero rate keeps its base
  EXPECT_EQ(IniValue(out, "Comprobante", "SubTotal"), "10.03");
  EXPECT_EQ(IniValue(out, "Comprobante", "Descuento"), "1");
  EXPECT_EQ(IniValue(out, "Comprobante", "Total"), "8.13");  // a group without Base is not summed
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosRetencion1Importe"), "0.9");
  // [Impuestos] lists only a withheld tax, so that entry gets its amount and no transferred entry
  // is added, while both overall totals are written.
  EXPECT_FALSE(IniHasKey(out, "Impuestos", "ImpuestosTraslado1Importe"));
  EXPECT_EQ(IniValue(out, "Impuestos", "TotalImpuestosTrasladados"), "0");
  EXPECT_EQ(IniValue(out, "Impuestos", "TotalImpuestosRetenidos"), "0.9");
}

TEST(ConceptSplit, EraseSectionKeepsTheOthersReadable) {
  TMemIniFile ini;
  MemIniSetText(ini, "[a]\r\nk=1\r\n[B]\r\nk=2\r\n[c]\r\nk=3\r\n");
  // Section names are matched without regard to case, so "b" removes [B]. Erasing a name that does
  // not exist changes nothing.
  ini.EraseSection("b");
  ini.EraseSection("missing");
  // [c] stood after the erased section, so it would be the one misread if positions were not
  // adjusted after the removal.
  EXPECT_EQ(ini.ReadString("c", "k", ""), "3");
  EXPECT_FALSE(ini.SectionExists("B"));
  ini.WriteString("b", "k", "4");
  // The section written again goes to the end, spelled as in the new call, and does not return to
  // its old place. A blank line follows each section in the output, though the input had none.
  EXPECT_EQ(MemIniGetText(ini), "[a]\r\nk=1\r\n\r\n[c]\r\nk=3\r\n\r\n[b]\r\nk=4\r\n\r\n");
}

}  // namespace
}  // namespace brulon::test
