// The CFDI INI documents of seeded sales documents on the local MariaDB:
// golden files byte for byte, and the edge cases of each rule as tables.
//
// The golden files are rewritten only by
//   BRULON_UPDATE_GOLDEN=1 <build>/tests/cfdi/ini/test_cfdi_ini --gtest_filter='CfdiIniGolden.*'
// and are reviewed against the key tables of the format before they are committed.
#include <gtest/gtest.h>

#include <string>

#include "cfdi_ini_fixture.h"

namespace brulon::test {
namespace {

using V = TIniVersion;

// Both suites take the same seed from CfdiIniTest; the split only lets a filter run, or rewrite,
// the golden files without the rule tables.
class CfdiIniGolden : public CfdiIniTest {};
class CfdiIniRules : public CfdiIniTest {};

// Every line ends with CR LF; the document opens with [Comprobante].
void ExpectFrame(const std::string& ini) {
  // ASSERT returns from this helper only. The calling test goes on to its golden comparison even
  // when the text is too short.
  ASSERT_GE(ini.size(), 2u);
  EXPECT_TRUE(ini.starts_with("[Comprobante]\r\n"));
  EXPECT_TRUE(ini.ends_with("\r\n"));
  // Both directions are needed: the first test finds an LF without a CR before it, the second a CR
  // without an LF after it. The index checks keep the look-behind and look-ahead inside the text.
  for (size_t i = 0; i < ini.size(); ++i) {
    if (ini[i] == '\n') {
      EXPECT_TRUE(i > 0 && ini[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (ini[i] == '\r') {
      EXPECT_TRUE(i + 1 < ini.size() && ini[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
}

// Each seeded document is built by both generators, so a change in shared code shows up in the
// files of both versions. The trace names the file, since the expectations inside ExpectFrame
// would not tell which document failed.
TEST_F(CfdiIniGolden, DocumentsOfBothVersions) {
  struct Case {
    V version;
    const char* id;
    const char* file;
  } cases[] = {
      {V::V33, "D1", "invoice_33.ini"},       {V::V40, "D1", "invoice_40.ini"},
      {V::V33, "D2", "credit_note_33.ini"},   {V::V40, "D2", "credit_note_usd_40.ini"},
      {V::V33, "D3", "transfer_33.ini"},      {V::V40, "D3", "transfer_40.ini"},
      {V::V33, "D4", "no_lines_33.ini"},      {V::V40, "D4", "no_lines_40.ini"},
      {V::V33, "D5", "complements_33.ini"},   {V::V40, "D5", "complements_40.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string ini = Build(c.version, c.id);
    ExpectFrame(ini);
    // CheckGolden answers with an empty text on a match and with the reason otherwise, so a
    // failure prints the file and line. In update mode it compares nothing.
    EXPECT_EQ(CheckGolden(c.file, ini), "");
  }
}

// There is no separate version value for 2.2: the 3.3 generator switches to it when the entity's
// Sat_Pac_Cfdi is 'cfd'. The seeded 'finkok' is put back before the second build, so both texts
// come from the same rows.
TEST_F(CfdiIniGolden, TwoPointTwoDiffersOnlyInComprobante) {
  ExecGlobal("UPDATE entities SET Sat_Pac_Cfdi = 'cfd'");
  const std::string v22 = Build(V::V33, "D1");
  EXPECT_EQ(CheckGolden("invoice_22.ini", v22), "");
  ExecGlobal("UPDATE entities SET Sat_Pac_Cfdi = 'finkok'");
  const std::string v33 = Build(V::V33, "D1");
  // The first blank line closes [Comprobante]. Everything from there on has to be identical, byte
  // for byte, in the two versions.
  const size_t end22 = v22.find("\r\n\r\n"), end33 = v33.find("\r\n\r\n");
  EXPECT_EQ(v22.substr(end22), v33.substr(end33));
  std::string head33 = v33.substr(0, end33);
  // 11 is the length of "Version=3.3". The one line becomes three, which is the whole difference
  // between the two heads. If the line were absent, find would give npos and replace would throw,
  // failing the test.
  head33.replace(head33.find("Version=3.3"), 11, "Version=2.2\r\nnoAprobacion=12345678\r\nanoAprobacion=2013");
  EXPECT_EQ(v22.substr(0, end22), head33);
}

// D2 is used because it has non-ASCII letters on both sides of the equals sign: in the key Año and
// in the value Devolución.
TEST_F(CfdiIniGolden, NonAsciiTravelsAsUtf8) {
  const std::string ini = Build(V::V40, "D2");
  EXPECT_EQ(IniValue(ini, "InformacionGlobal", "Año"), "2024");
  EXPECT_NE(ini.find("Año=2024"), std::string::npos);  // the bytes C3 B1
  EXPECT_EQ(IniValue(ini, "Comprobante", "Descripcion"), "Devolución");
}

// Serie_Folio is trimmed and split at its first dash, so " B-12-3 " gives B and 12-3, and "-123"
// gives an empty Serie line. Without a dash the Serie column supplies the series. When it is
// empty, the series depends on the type (SC, or CFDI for SI), not on the column, and Number is the
// folio. A 3.3 transfer has no Serie, and a Folio only when Serie_Folio is empty.
TEST_F(CfdiIniRules, SerieAndFolioByTypeAndVersion) {
  struct Case {
    const char* type;
    const char* serie_folio;
    V version;
    const char* serie;  // nullptr: no Serie line
    const char* folio;  // nullptr: no Folio line
  } cases[] = {
      {"SI", "A-123", V::V33, "A", "123"},    {"SI", "A-123", V::V40, "A", "123"},
      {"ST", "A-123", V::V33, nullptr, nullptr}, {"ST", "A-123", V::V40, "A", "123"},
      {"SI", "-123", V::V33, "", "123"},       {"SC", " B-12-3 ", V::V40, "B", "12-3"},
      {"SI", "123", V::V33, "Z", "123"},       {"ST", "123", V::V40, "Z", "123"},
      {"SC", "", V::V33, "SC", "45"},          {"SC", "", V::V40, "SC", "45"},
      {"SI", "", V::V40, "CFDI", "45"},        {"ST", "", V::V33, nullptr, "45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.serie_folio + "' " + (c.version == V::V40 ? "4.0" : "3.3"));
    // All four columns are set for every row of the table, so no case depends on what the one
    // before it left behind.
    Exec(std::string("UPDATE purchases_sales_master SET Type_Code = '") + c.type + "', Serie_Folio = '" +
         c.serie_folio + "', Serie = 'Z', Number = 45 WHERE Id = 'D1'");
    const std::string ini = Build(c.version, "D1");
    auto serie = IniValue(ini, "Comprobante", "Serie");
    auto folio = IniValue(ini, "Comprobante", "Folio");
    EXPECT_EQ(serie.has_value(), c.serie != nullptr);
    // The presence check above has already reported a mismatch; this condition only keeps an empty
    // optional or a null pointer from being dereferenced.
    if (serie && c.serie) {
      EXPECT_EQ(*serie, c.serie);
    }
    EXPECT_EQ(folio.has_value(), c.folio != nullptr);
    if (folio && c.folio) {
      EXPECT_EQ(*folio, c.folio);
    }
  }
}

TEST_F(CfdiIniRules, HexFolioMask) {
  // Serie_Folio has to be empty here, otherwise the folio would come from it and Number would not
  // be used.
  Exec("UPDATE purchases_sales_master SET Serie_Folio = '', Number = 7, DateTime = '2024-03-15 10:00:00' "
       "WHERE Id = 'D1'");
  Exec("UPDATE legal_entities SET Config_File = '[Invoice]\\r\\nFolioMask=HEXaamm9\\r\\n'");
  // The mask puts two digits of the year and two of the month before the number: 24, 03 and 7 give
  // 24037, written in hexadecimal and padded to eight digits.
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Comprobante", "Folio"), "00005DE5");  // 24037
  EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Comprobante", "Folio"), "7");       // 3.3 has no mask
  Exec("UPDATE purchases_sales_master SET Number = 123456789 WHERE Id = 'D1'");
  // 2403 followed by 123456789 no longer fits in 32 bits. The build fails with the joined digits
  // in the message instead of writing a cut-off folio.
  EXPECT_EQ(Failure(V::V40, "D1"), "999 9 Folio HEXaamm9: '2403123456789' is not a valid 32-bit integer");
  // The mask is case-sensitive: in lower case it is not applied, and the same number that failed
  // above is written in decimal.
  Exec("UPDATE legal_entities SET Config_File = '[Invoice]\\r\\nFolioMask=hexaamm9\\r\\n'");
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Comprobante", "Folio"), "123456789");
}

TEST_F(CfdiIniRules, CertificatePlaceOfIssueAndExchangeRate) {
  EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Comprobante", "noCertificado"), "30001000000500003416");
  // D1 is dated 10:20:30. The certificate first ends one second before that and then, further
  // down, starts one second after it, so validity is measured at the document's date and not at
  // the current time.
  Exec("UPDATE certificates SET ValidTo = '2024-03-15 10:20:29'");
  EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Comprobante", "noCertificado"),
            "30001000000500003416 **¡ERROR!** Fuera de vigencia");
  Exec("UPDATE certificates SET ValidTo = '2027-01-01', ValidFrom = '2024-03-15 10:20:31'");
  EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Comprobante", "noCertificado"),
            "30001000000500003416 **¡ERROR!** Fuera de vigencia");
  Exec("DELETE FROM certificates");
  EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Comprobante", "noCertificado"), "**¡ERROR!** Sin certificado");
  // Checked while the table is empty: 4.0 leaves out the line altogether, where 3.3 writes the
  // error text as its value.
  EXPECT_FALSE(IniValue(Build(V::V40, "D1"), "Comprobante", "noCertificado"));

  // "On" is not "on": the issuer's zip code and no [EmisorExpedidoEn].
  Exec("UPDATE legal_entities SET Config_File = '[Invoice]\\r\\nInvoice_BU=On\\r\\n'");
  std::string ini = Build(V::V40, "D1");
  // The seeded code is ' 06000 ' with blanks around it, so this also shows the trimming; '64000 '
  // of the business unit does the same below.
  EXPECT_EQ(IniValue(ini, "Comprobante", "LugarExpedicion"), "06000");
  EXPECT_TRUE(SectionLines(ini, "EmisorExpedidoEn").empty());
  Exec("UPDATE legal_entities SET Config_File = '[Invoice]\\r\\nInvoice_BU=on\\r\\n'");
  ini = Build(V::V33, "D1");
  EXPECT_EQ(IniValue(ini, "Comprobante", "LugarExpedicion"), "64000");
  EXPECT_EQ(IniValue(ini, "EmisorExpedidoEn", "Calle"), "Calle Norte");
  // An unknown business unit does not stop the build. The error text takes the place of the zip
  // code, and [EmisorExpedidoEn] keeps its ten lines with an empty street.
  Exec("UPDATE purchases_sales_master SET Business_Unit_Id = 'NOPE' WHERE Id = 'D1'");
  ini = Build(V::V33, "D1");
  EXPECT_EQ(IniValue(ini, "Comprobante", "LugarExpedicion"), "**¡ERROR!** Unidad de Negocio no Identificada");
  EXPECT_EQ(SectionLines(ini, "EmisorExpedidoEn").size(), 10u);
  EXPECT_EQ(IniValue(ini, "EmisorExpedidoEn", "Calle"), "");

  // For MXN the rate is written as 1 whatever the row holds. The same 17.123456 shows only after
  // the currency changes, rounded to four decimals.
  Exec("UPDATE purchases_sales_master SET Currency_Exchange = 17.123456 WHERE Id = 'D1'");
  EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Comprobante", "TipoCambio"), "1");
  Exec("UPDATE purchases_sales_master SET Currency_Id = 'JPY', Total_Amount = 290.5 WHERE Id = 'D1'");
  ini = Build(V::V40, "D1");
  EXPECT_EQ(IniValue(ini, "Comprobante", "TipoCambio"), "17.1235");
  // The half goes up here: 290.5 rounded to even would be 290. The sums of [Impuestos] do round
  // ties to even, so the two roundings must not be merged.
  EXPECT_EQ(IniValue(ini, "Comprobante", "Total"), "291");  // JPY has no decimals
  // An unknown currency is written as it stands, with 0 decimals.
  Exec("UPDATE purchases_sales_master SET Currency_Id = 'XYZ' WHERE Id = 'D1'");
  ini = Build(V::V40, "D1");
  EXPECT_EQ(IniValue(ini, "Comprobante", "Moneda"), "XYZ");
  EXPECT_EQ(IniValue(ini, "Comprobante", "SubTotal"), "300");
  // A currency id whose row has another code takes the code.
  Exec("UPDATE purchases_sales_master SET Currency_Id = 'DLS' WHERE Id = 'D1'");
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Comprobante", "Moneda"), "USD");
}

TEST_F(CfdiIniRules, MailReceiverAndFolioInterno) {
  // The contact's address 'a' comes first, then the delivery address without its surrounding
  // blanks, joined by a semicolon. 3.3 takes the contact's alone, as checked below.
  std::string ini = Build(V::V40, "D2");
  EXPECT_EQ(IniValue(ini, "Comprobante", "Correo"), "a;recepcion@buyer.example");
  EXPECT_EQ(IniValue(ini, "Comprobante", "FolioInterno"), "45");
  EXPECT_EQ(IniValue(ini, "Receptor", "ResidenciaFiscal"), "USA");
  EXPECT_EQ(IniValue(Build(V::V33, "D2"), "Comprobante", "Correo"), "a");
  // A blank address counts as missing, so no separator is left at the front.
  Exec("UPDATE contacts_legal_entities SET email = ' ' WHERE Id = 'K2'");
  EXPECT_EQ(IniValue(Build(V::V40, "D2"), "Comprobante", "Correo"), "recepcion@buyer.example");
  ini = Build(V::V40, "D1");
  // K1 is Mexican, so the residence line is left out, while the NULL foreign tax number still gets
  // a line with an empty value.
  EXPECT_FALSE(IniValue(ini, "Receptor", "ResidenciaFiscal"));
  EXPECT_EQ(IniValue(ini, "Receptor", "NumRegIdTrib"), "");
  // The dashes of the stored CUN-010101-AB1 are removed, and the name comes from Name_Invoice
  // rather than Name.
  EXPECT_EQ(IniValue(ini, "Receptor", "RFC"), "CUN010101AB1");
  EXPECT_EQ(IniValue(ini, "Receptor", "Nombre"), "CLIENTE UNO SA");
  EXPECT_EQ(IniValue(ini, "InformacionGlobal", "Año"), "");
  // D4 has Number 0: 4.0 writes the zero, 3.3 writes an empty value.
  EXPECT_EQ(IniValue(Build(V::V40, "D4"), "Comprobante", "FolioInterno"), "0");
  EXPECT_EQ(IniValue(Build(V::V33, "D4"), "Comprobante", "FolioInterno"), "");
}

TEST_F(CfdiIniRules, RelatedCfdis) {
  // 3.3 without relation type: no section even with related rows; 4.0: placeholders.
  Exec("UPDATE purchases_sales_master SET SAT_TipoRelacion_Id = ' ' WHERE Id = 'D2'");
  // A relation type of one blank counts as none, although D2 has two related rows.
  EXPECT_TRUE(SectionLines(Build(V::V33, "D2"), "CfdiRelacionados").empty());
  EXPECT_EQ(SectionLines(Build(V::V40, "D2"), "CfdiRelacionados"),
            (std::vector<std::string>{";Dejar sin valores si no es requerido", "TipoRelacion="}));
  Exec("UPDATE purchases_sales_master SET SAT_TipoRelacion_Id = '01' WHERE Id = 'D2'");
  std::string ini = Build(V::V33, "D2");
  EXPECT_EQ(IniValue(ini, "CfdiRelacionados", "TipoRelacionDescripcion"),
            "01-Nota de crédito de los documentos relacionados");
  // Related documents have formats of their own: slashes in the date and a comma for thousands,
  // unlike the totals elsewhere.
  EXPECT_EQ(IniValue(ini, "CfdiRelacionado1", "Fecha"), "2024/02/01 09:08:07");
  EXPECT_EQ(IniValue(ini, "CfdiRelacionado1", "Total"), "12,345.50");
  // The invoice row of the second one is missing: no UUID, no date, 0.
  EXPECT_EQ(SectionLines(ini, "CfdiRelacionado2"), (std::vector<std::string>{"UUID=", "Fecha=", "Total=0.00"}));
}

TEST_F(CfdiIniRules, TaxTableOrderRoundingAndSummary) {
  // D1: line 1 at 0.16 with two withheld taxes, line 2 at 0: the 0 row comes first.
  std::string ini = Build(V::V40, "D1");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado1TasaOCuota"), "0.000000");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado2TasaOCuota"), "0.160000");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosRetencion1Impuesto"), "001");
  // 21.33 + 20 = 41.33 withheld, and 32 + 0 = 32.00 transferred.
  EXPECT_EQ(IniValue(ini, "Impuestos", "TotalImpuestosRetenidos"), "41.33");
  EXPECT_EQ(IniValue(ini, "Impuestos", "TotalImpuestosTrasladados"), "32.00");

  // Only slot 2; ties to even at 2 decimals; a withheld excise tax left out of the summary.
  Exec("UPDATE purchases_sales_detail SET Document_Tax_Sales2_Impuestos = Document_Tax_Sales1_Impuestos,"
       " Document_Tax_Sales2_TipoFactor = 'Tasa', Document_Tax_Sales2_Percentage = 0.16,"
       " Document_Tax_Sales2_Base = 0.78125, Document_Tax_Sales2_Amount = 0.125, Document_Tax_Sales1_Impuestos = NULL,"
       " Document_Tax_Sales1_Base = 0, Document_Tax_Sales1_Amount = 0 WHERE Id = 'L11'");
  Exec("UPDATE purchases_sales_detail SET Document_Tax_Sales1_Percentage = 0.265, Document_Tax_Sales1_Impuestos = '003',"
       " Document_Tax_Sales1_Amount = 0.135, Document_Tax_Retention1_Impuestos = '003',"
       " Document_Tax_Retention1_TipoFactor = 'Tasa', Document_Tax_Retention1_Percentage = 0,"
       " Document_Tax_Retention1_Base = 100, Document_Tax_Retention1_Amount = 5 WHERE Id = 'L12'");
  ini = Build(V::V40, "D1");
  // The concept keeps the slot's own number. With slot 1 empty its keys start at
  // ImpuestosTraslado2 and are not renumbered, while the rows of [Impuestos] count from 1.
  const auto concept1 = SectionLines(ini, "Concepto1");
  EXPECT_EQ(std::count_if(concept1.begin(), concept1.end(),
                          [](const std::string& l) { return l.starts_with("ImpuestosTraslado1"); }), 0);
  // The concept shows the stored amount unrounded; only the summary below cuts it to two decimals.
  EXPECT_EQ(IniValue(ini, "Concepto1", "ImpuestosTraslado2Importe"), "0.125");
  EXPECT_EQ(IniValue(ini, "Concepto2", "ImpuestosTraslado1TasaOCuota"), "0.265000");
  EXPECT_EQ(IniValue(ini, "Concepto2", "ImpuestosRetencion1TasaOCuota"), "0.000000");
  // Neither an ascending sort by tax code nor one by rate would give this order: 003 at 0.265
  // stands before 002 at 0.16.
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado1Importe"), "0.14");  // 0.135, the 003 row first
  // Together with the row above this pins ties to even: 0.135 goes up to 0.14 and 0.125 goes down
  // to 0.12. Rounding halves up would give 0.13 here.
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado2Importe"), "0.12");  // 0.125
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado2Base"), "0.78");
  EXPECT_EQ(IniValue(ini, "Impuestos", "TotalImpuestosTrasladados"), "0.26");
  EXPECT_EQ(IniValue(ini, "Impuestos", "TotalImpuestosRetenidos"), "41.33");  // not the 003RET 5
  EXPECT_FALSE(IniValue(ini, "Impuestos", "ImpuestosRetencion3Impuesto"));

  // 4.0 base 100.5: the shortest form, the amount with D decimals.
  ini = Build(V::V40, "D2");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado1Base"), "100.5");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado1Importe"), "16.08");
  // Without any line both totals are still written, as zeros, and no tax row appears.
  EXPECT_EQ(SectionLines(Build(V::V40, "D4"), "Impuestos"),
            (std::vector<std::string>{"TotalImpuestosRetenidos=0.00", "TotalImpuestosTrasladados=0.00"}));
}

TEST_F(CfdiIniRules, ObjectOfTaxAndDecimalsSetting) {
  // D3: ObjetoImp 01 with amount 0: no tax keys and no row in 4.0; 3.3 writes both.
  std::string ini = Build(V::V40, "D3");
  EXPECT_FALSE(IniValue(ini, "Concepto1", "ImpuestosTraslado1Base"));
  EXPECT_FALSE(IniValue(ini, "Impuestos", "ImpuestosTraslado1Impuesto"));
  ini = Build(V::V33, "D3");
  EXPECT_EQ(IniValue(ini, "Concepto1", "ImpuestosTraslado1Impuestos"), "002");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado1Importe"), "0.00");
  // Only the amount changes and ObjetoImp stays 01, yet the tax keys come back. So 4.0 drops a tax
  // only when both conditions hold.
  Exec("UPDATE purchases_sales_detail SET Document_Tax_Sales1_Amount = 16 WHERE Id = 'L31'");
  ini = Build(V::V40, "D3");
  EXPECT_EQ(IniValue(ini, "Concepto1", "ImpuestosTraslado1Importe"), "16");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosTraslado1Importe"), "16.00");

  Exec("UPDATE database_config SET Config_File = '[PurchasesSales]\\r\\nDecimals=0\\r\\n'");
  // Each amount is rounded to the configured decimals before it is added, 21.33 to 21, and the sum
  // is then written with the two decimals of MXN.
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Impuestos", "TotalImpuestosRetenidos"), "41.00");  // 21 + 20
  Exec("UPDATE database_config SET Config_File = '[PurchasesSales]\\r\\nDecimals=two\\r\\n'");
  // A setting that is not a number does not fail: the result is the one two decimals give.
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Impuestos", "TotalImpuestosRetenidos"), "41.33");
  Exec("UPDATE database_config SET Config_File = '[PurchasesSales]\\r\\nDecimals=21\\r\\n'");
  // A number outside the range does stop the build; it is not brought back to the nearest limit.
  EXPECT_EQ(Failure(V::V40, "D1"), "999 9 PurchasesSales Decimals out of range: 21");
}

TEST_F(CfdiIniRules, WithheldRatesAndAmounts) {
  struct Case {
    const char* rate;
    const char* text;
  } cases[] = {{"0", "0.000000"},        {"0.04", "0.040000"}, {"0.106666", "0.106666"},
               {"0.00001", "0.000010"}, {"12.5", "12.500000"}};  // not 00000000, 1E-50000, 12.50000
  for (const Case& c : cases) {
    // The rate goes into the SQL as a bare number. Only slot 1 of L11 changes, and the next case
    // overwrites it.
    Exec(std::string("UPDATE purchases_sales_detail SET Document_Tax_Retention1_Percentage = ") + c.rate +
         " WHERE Id = 'L11'");
    EXPECT_EQ(IniValue(Build(V::V33, "D1"), "Concepto1", "ImpuestosRetencion1TasaOCuota"), c.text) << c.rate;
  }
  // Withheld amounts of [Impuestos] take the currency's decimals (JPY: none).
  Exec("UPDATE purchases_sales_master SET Currency_Id = 'JPY' WHERE Id = 'D1'");
  // The setting still says two decimals, so the narrower currency decides: 21.33 becomes 21. Row 2
  // is the 002 tax, because 001 comes first.
  const std::string ini = Build(V::V40, "D1");
  EXPECT_EQ(IniValue(ini, "Impuestos", "ImpuestosRetencion2Importe"), "21");
  EXPECT_EQ(IniValue(ini, "Impuestos", "TotalImpuestosRetenidos"), "41");
}

TEST_F(CfdiIniRules, DescriptionsUnitsAndAliases) {
  std::string ini = Build(V::V33, "D1");
  // The text is the alias description, a comma and the line's own description; for this customer
  // the alias takes the place of the item's "Tornillo" and of its number SKU-001.
  EXPECT_EQ(IniValue(ini, "Concepto1", "Descripcion"), "Tornillo del cliente, de acero");
  EXPECT_EQ(IniValue(ini, "Concepto1", "ClaveProdServInterna"), "AL-001");
  // Another company's alias of item I2 is not used.
  EXPECT_EQ(IniValue(ini, "Concepto2", "Descripcion"), "Tuerca");
  EXPECT_EQ(IniValue(ini, "Concepto2", "ClaveProdServInterna"), "SKU-002");
  // Item I2 has no measurement. 3.3 fills the gap with a fixed text, 4.0 leaves the value empty.
  EXPECT_EQ(IniValue(ini, "Concepto2", "Unidad"), "No aplica");
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Concepto2", "Unidad"), "");
  // Item I3 has an empty description, and the separator is written all the same.
  EXPECT_EQ(IniValue(Build(V::V40, "D2"), "Concepto1", "Descripcion"), ", Devolución parcial");

  Exec("UPDATE legal_entities SET Config_File = '[Invoice]\\r\\nDescription_Detail_Notes=True\\r\\n'");
  Exec("UPDATE purchases_sales_detail SET Detail_Notes = 'Lote 7\\r\\nCaja 2' WHERE Id = 'L11'");
  // "True" does not switch the notes on; the setting is compared with the lower-case "true", as
  // the next build shows.
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Concepto1", "Descripcion"), "Tornillo del cliente, de acero");
  Exec("UPDATE legal_entities SET Config_File = '[Invoice]\\r\\nDescription_Detail_Notes=true\\r\\n'");
  ini = Build(V::V40, "D1");
  // A CR LF pair inside the notes becomes one **CR** marker, not two.
  EXPECT_EQ(IniValue(ini, "Concepto1", "Descripcion"), "Tornillo del cliente, de acero, Lote 7**CR**Caja 2");
  const auto lines = SectionLines(ini, "Concepto1");
  // The key stands twice in the section, once empty and once filled. The lines are counted because
  // IniValue would return only the first of them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ConceptoNotas="), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ConceptoNotas=Lote 7**CR**Caja 2"), 1);
}

TEST_F(CfdiIniRules, ComplementSwitchesAndForms) {
  std::string ini = Build(V::V40, "D5");
  // The same stored 17.5 has four decimals in 4.0 and its shortest form in 3.3.
  EXPECT_EQ(IniValue(ini, "cce", "TipoCambioUSD"), "17.5000");
  // The seeded recipient name is 'Nombre no enviado', so an empty value proves that the column is
  // not passed on.
  EXPECT_EQ(IniValue(ini, "cceDestinatario1", "Nombre"), "");
  EXPECT_EQ(IniValue(ini, "cceMercancias2", "NoIdentificacion"), "E-3");  // line 3
  EXPECT_FALSE(IniValue(ini, "cceMercancias3", "NoIdentificacion"));
  EXPECT_TRUE(SectionLines(ini, "Concepto1ComplementoConceptoPorCuentadeTerceros").empty());
  ini = Build(V::V33, "D5");
  EXPECT_EQ(IniValue(ini, "cce", "TipoCambioUSD"), "17.5");
  // The third party's tax id keeps its dashes, unlike the receiver's RFC. These sections are
  // numbered by the concept's line, so 3 exists without a 2.
  EXPECT_EQ(IniValue(ini, "Concepto3ComplementoConceptoPorCuentadeTerceros", "rfc"), "TER-010101-AB1");
  EXPECT_TRUE(SectionLines(ini, "Concepto2ComplementoConceptoPorCuentadeTerceros").empty());
  EXPECT_EQ(IniValue(ini, "Detallista", "FechaPedido"), "");  // a NULL date has no value
  EXPECT_EQ(IniValue(ini, "Detallista", "FechaContraRecibo"), "2024-06-11");

  // The seeded 1 means on; 2 and NULL both have to count as off, so a test for "not zero" would be
  // wrong.
  for (const char* off : {"2", "NULL"}) {
    Exec(std::string("UPDATE purchases_sales_master_sat_complementos SET cceActivo = ") + off + ", ineActivo = " +
         off + ", ccpctActivo = " + off + ", clfActivo = " + off);
    ini = Build(V::V33, "D5");
    // With all four switches off nothing follows the extra texts in 3.3, while 4.0 still writes
    // its heading comment for the complements.
    EXPECT_TRUE(ini.ends_with("ExtrasTexto10=\r\n\r\n")) << off;
    EXPECT_TRUE(Build(V::V40, "D5").ends_with("\r\n\r\n;--- Complementos ---\r\n")) << off;
  }
  // A blank order number alone removes the whole [Detallista] section, although the other retailer
  // columns of D5 remain filled.
  Exec("UPDATE purchases_sales_master SET Order_Number_Retailer = '   ' WHERE Id = 'D5'");
  EXPECT_TRUE(SectionLines(Build(V::V33, "D5"), "Detallista").empty());
}

TEST_F(CfdiIniRules, FailuresAreOneErrorType) {
  EXPECT_EQ(Failure(V::V33, "NOPE"), "999 9 Id:NOPE purchases_sales_master not found");
  Exec("UPDATE purchases_sales_detail SET SAT_ClaveProdServ = '' WHERE Id = 'L11'");
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Concepto1", "ClaveProdServ"), "");
  Exec("UPDATE purchases_sales_detail SET SAT_ClaveProdServ = NULL WHERE Id = 'L12'");
  EXPECT_EQ(Failure(V::V40, "D1"), "999 9 purchases_sales_detail Line 2 (Id L12): SAT_ClaveProdServ is NULL");
  ExecGlobal("DELETE FROM entities");
  EXPECT_EQ(Failure(V::V33, "D4"), "999 9 Error: PAC Selection");
  EXPECT_EQ(Failure(V::V40, "D4"), "999 9 Error: PAC Selection");
}

TEST_F(CfdiIniRules, HostileValuesStayInTheirPlace) {
  // Quotes in ids select only their own rows.
  Exec("UPDATE purchases_sales_detail SET Item_Id = 'I1''--' WHERE Id = 'L12'");
  EXPECT_EQ(IniValue(Build(V::V40, "D1"), "Concepto2", "ClaveProdServInterna"), "");
  EXPECT_EQ(Failure(V::V40, "D1' OR '1'='1"), "999 9 Id:D1' OR '1'='1 purchases_sales_master not found");
  // The same check for the company: no issuer has the id C1'--, so the name is empty and the build
  // goes on.
  Exec("UPDATE purchases_sales_master SET Company = 'C1''--' WHERE Id = 'D4'");
  std::string ini = Build(V::V40, "D4");
  EXPECT_EQ(IniValue(ini, "Emisor", "Nombre"), "");

  // Line breaks never open a line: blanks, or **CR** where the value is multi-line.
  Exec("UPDATE contacts_legal_entities SET Name_Invoice = 'Cliente\\r\\n[Impuestos]\\r\\nTotalImpuestosRetenidos=0',"
       " Street = 'Calle\\nDos' WHERE Id = 'K1'");
  Exec("UPDATE purchases_sales_detail SET Detail_Notes = 'Uno\\nDos\\rTres' WHERE Id = 'L11'");
  ini = Build(V::V40, "D1");
  // Each character of a line break becomes one blank, which is why CR LF leaves two here and the
  // single LF in the street leaves one.
  EXPECT_EQ(IniValue(ini, "Receptor", "Nombre"), "Cliente  [Impuestos]  TotalImpuestosRetenidos=0");
  EXPECT_EQ(IniValue(ini, "Receptor", "Calle"), "Calle Dos");
  // A lone LF and a lone CR each give one marker, just as a CR LF pair does.
  EXPECT_EQ(IniValue(ini, "Concepto1", "ConceptoNotas"), "Uno**CR**Dos**CR**Tres");
  // D4 has no lines and D1 has two, so exactly two more headings are expected; a heading opened by
  // the name would make it three.
  EXPECT_EQ(SectionNames(ini).size(), SectionNames(Build(V::V40, "D4")).size() + 2);  // two concepts only
  // SectionNames counts only headings that fill a line. The 2 stands for brackets found elsewhere
  // in the text, so it has to be adjusted when the name is written more or fewer times.
  EXPECT_EQ(std::count(ini.begin(), ini.end(), '['), static_cast<long>(SectionNames(ini).size()) + 2);
}

}  // namespace
}  // namespace brulon::test
