// The verdano add-on: collections over contract instalments, price lists.
#include "addons/verdano/addon_verdano_processFiles.h"
#include "addons_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

const std::vector<std::string> kPaymentHeadings = {"Contrato", "Contacto", "Importe", "Fecha", "Cuenta",
                                                   "Forma_de_pago", "NumCheque", "ClaveRastreo", "NumCuenta",
                                                   "PaisOrigen", "Referencia", "Observaciones"};
const std::vector<std::string> kPriceHeadings = {"Proyecto", "Inmueble", "Superficie", "Nuevo_Precio", "Fecha"};

class VerdanoTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    verdano_.SetZRKUserSession(&session_);
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Name) VALUES ('k1', 'co1', 'Juan Pérez'), "
        "('k2', 'co1', 'Ana'), ('k9', 'co2', 'Juan Pérez')");
    Sql("INSERT INTO xx_contratos (Id, Company, Numero_Contrato, Id_Adicionales) VALUES "
        "('ct1', 'co1', 100, 'ct2'), ('ct2', 'co1', 200, NULL), ('ct3', 'co1', 300, ''), ('cx', 'co2', 400, '')");
    Sql("INSERT INTO xx_clientes_firma (Id, Company, id_contrato, contacto) VALUES ('f1', 'co1', 'ct3', 'k1'), "
        "('f2', 'co1', 'ct3', 'k2'), ('f3', 'co1', 'ct1', 'k1'), ('f9', 'co2', 'cx', 'k9')");
    Sql("INSERT INTO xx_programacion_de_cobros (Id, Company, Id_master, Cargos, Abonos, fecha_vencimiento) VALUES "
        "('i2', 'co1', 'ct3', 1000, 0, '2024-04-01'), ('i1', 'co1', 'ct3', 1000, NULL, '2024-03-01'), "
        "('i0', 'co1', 'ct3', 700, 700, '2024-01-01'), ('j1', 'co1', 'ct1', 1000, 0, '2024-05-01'), "
        "('a1', 'co1', 'ct2', 500, 0, '2024-02-01'), ('x1', 'co2', 'cx', 900, 0, '2024-02-01')");
  }
  static std::map<std::string, std::string> Payment(std::map<std::string, std::string> changes = {}) {
    std::map<std::string, std::string> row = {{"Contrato", "300"},        {"Contacto", "Juan Pérez"},
                                              {"Importe", "1,500.00"},    {"Fecha", "05/03/2024"},
                                              {"Cuenta", "1102-01"},      {"Forma_de_pago", "03"},
                                              {"ClaveRastreo", "TR123"},  {"Referencia", "Pago marzo"}};
    for (auto& [key, value] : changes) row[key] = value;
    return row;
  }
  std::string Collect(const std::vector<std::map<std::string, std::string>>& rows) {
    std::string id = Queue("INM_Cobros", "", Zip({{"cobros.xlsx", Xlsx(Sheet(kPaymentHeadings, rows))}}));
    verdano_.Execute_Bulk();
    return id;
  }
  std::string Abonos() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', IFNULL(Abonos + 0, 'null')) ORDER BY Id) "
                  "FROM xx_programacion_de_cobros");
  }
  std::string Movements() {
    return Scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('/', Id_Master, IFNULL(Id_Contrato, '-'), "
                  "IFNULL(Id_Adicionales, '-'), Importe + 0, Total_Pago + 0, Contacto, Moneda, Tipo_Cambio + 0, Status, "
                  "DATE(Fecha), Forma_de_pago, Cuenta, ClaveRastreo, Company) ORDER BY Id_Master), '') "
                  "FROM xx_movtos_dinero");
  }
  const std::string kUntouched = "a1=0.0000,i0=700.0000,i1=null,i2=0.0000,j1=0.0000,x1=0.0000";

  Taddon_verdano_processFiles verdano_;
};

TEST_F(VerdanoTest, PaymentsGoToTheOldestOpenInstalmentsFirst) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> row;
    std::string abonos;
    std::string movements;
  };
  const std::vector<Case> cases = {
      {"1,500.00 over two instalments", Payment(),
       "a1=0.0000,i0=700.0000,i1=1000.0000,i2=500.0000,j1=0.0000,x1=0.0000",
       "i1/ct3/-/1000.0000/1500.0000/k1/MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1,"
       "i2/ct3/-/500.0000/1500.0000/k1/MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1"},
      {"the whole balance", Payment({{"Importe", "2000"}}),
       "a1=0.0000,i0=700.0000,i1=1000.0000,i2=1000.0000,j1=0.0000,x1=0.0000",
       "i1/ct3/-/1000.0000/2000.0000/k1/MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1,"
       "i2/ct3/-/1000.0000/2000.0000/k1/MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1"},
      {"an earlier instalment of the additional contract first",
       Payment({{"Contrato", "100"}, {"Importe", "600"}}),
       "a1=500.0000,i0=700.0000,i1=null,i2=0.0000,j1=100.0000,x1=0.0000",
       "a1/-/ct2/500.0000/600.0000/k1/MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1,"
       "j1/ct1/-/100.0000/600.0000/k1/MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1"},
      {"a payer that differs in case is no signer", Payment({{"Contacto", "juan pérez"}, {"Importe", "10"}}),
       "a1=0.0000,i0=700.0000,i1=10.0000,i2=0.0000,j1=0.0000,x1=0.0000",
       "i1/ct3/-/10.0000/10.0000//MXP/1.0000/0/2024-03-05/03/1102-01/TR123/co1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("UPDATE xx_programacion_de_cobros SET Abonos = 0 WHERE Id IN ('a1', 'i2', 'j1', 'x1')");
    Sql("UPDATE xx_programacion_de_cobros SET Abonos = NULL WHERE Id = 'i1'");
    Sql("DELETE FROM xx_movtos_dinero");
    std::string id = Collect({c.row});
    EXPECT_EQ(Outcome(id), "70|OK");
    EXPECT_EQ(Abonos(), c.abonos);
    EXPECT_EQ(Movements(), c.movements);
    EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Id_Group) FROM xx_movtos_dinero"), "1");
  }
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(VerdanoTest, RefusedPaymentsApplyNothingOfTheRequest) {
  struct Case {
    const char* what;
    std::vector<std::map<std::string, std::string>> rows;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"0.01 over the balance", {Payment({{"Importe", "2,000.01"}})},
       "9|El importe indicado 2,000.01excede el saldo pendiente (2,000.00). Contrato No. 300 (cobros.xlsx)"},
      {"an unknown contract", {Payment({{"Contrato", "999"}, {"Importe", "10"}})},
       "9|El importe indicado 10.00excede el saldo pendiente (0.00). Contrato No. 0 (cobros.xlsx)"},
      {"another company's contract", {Payment({{"Contrato", "400"}, {"Importe", "10"}})},
       "9|El importe indicado 10.00excede el saldo pendiente (0.00). Contrato No. 0 (cobros.xlsx)"},
      {"a contract number with a quote", {Payment({{"Contrato", "3'00"}, {"Importe", "10"}})},
       "9|El importe indicado 10.00excede el saldo pendiente (0.00). Contrato No. 0 (cobros.xlsx)"},
      {"A B C joined, the valid row not applied",
       {Payment({{"Fecha", ""}}), Payment({{"Importe", "10"}}), Payment({{"Importe", "0"}}),
        Payment({{"Cuenta", ""}})},
       "9|Falta indicar la fecha de pago. Contrato No. 300Debe indicar el importe. Contrato No. 300"
       "Debe indicar el banco (La cuenta contable). Contrato No. 300 (cobros.xlsx)"},
      {"a date that is none", {Payment({{"Fecha", "31/02/2024"}})},
       "9|Debe indicar una fecha de pago válida. Contrato No. 300 (cobros.xlsx)"},
      {"the remaining checks in order",
       {Payment({{"Forma_de_pago", ""}}), Payment({{"Contacto", ""}}), Payment({{"ClaveRastreo", ""}}),
        Payment({{"NumCheque", "551"}})},
       "9|Debe indicar la forma de pago. Contrato No. 300Debe indicar el cliente. Contrato No. 300"
       "Debe indicar el número de cheque o Clave de Rastreo. Contrato No. 300"
       "Debe indicar el número de cuenta del cheque. Contrato No. 300 (cobros.xlsx)"},
      // Referencia does not fit its column: the database refuses the third movement.
      {"a failure on the third row",
       {Payment({{"Importe", "10"}}), Payment({{"Importe", "10"}}), Payment({{"Importe", "10"},
        {"Referencia", std::string(150, 'r')}})},
       "9|Error desconocido: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = Collect(c.rows);
    // The refusals' messages one after the other, naming the workbook; an
    // unexpected failure with its message.
    if (c.outcome.ends_with(": ")) EXPECT_TRUE(Outcome(id).starts_with(c.outcome)) << Outcome(id);
    else EXPECT_EQ(Outcome(id), c.outcome);
    EXPECT_EQ(Abonos(), kUntouched);
    EXPECT_EQ(Movements(), "");
  }
}

TEST_F(VerdanoTest, AmountsAndDatesFollowTheRegionalConvention) {
  SetDatabaseParameters("[INMOBILIARIA]\nDecimalSeparator=,\nDateOrder=mdy\n");
  std::string refused = Collect({Payment({{"Importe", "2.000,01"}, {"Fecha", "03/05/2024"}})});
  EXPECT_EQ(Outcome(refused),
            "9|El importe indicado 2.000,01excede el saldo pendiente (2.000,00). Contrato No. 300 (cobros.xlsx)");
  std::string paid = Collect({Payment({{"Importe", "1.000,50"}, {"Fecha", "03/05/2024"}})});
  EXPECT_EQ(Outcome(paid), "70|OK");
  EXPECT_EQ(Scalar("SELECT CONCAT(Importe + 0, ' ', DATE(Fecha)) FROM xx_movtos_dinero ORDER BY Id_Master"),
            "1000.0000 2024-03-05");
  SetDatabaseParameters("[INMOBILIARIA]\nDecimalSeparator=;\n");
  std::string unusable = Collect({Payment()});
  EXPECT_EQ(Outcome(unusable), "9|Error: El parámetro INMOBILIARIA/DecimalSeparator no es \".\" ni \",\": ;");
}

TEST_F(VerdanoTest, RequestOutcomes) {
  std::string invalid = Queue("INM_Cobros", "", "not a zip");
  std::string empty = Queue("INM_Precio", "", Zip({{"a.txt", "x"}}));
  std::string duplicate = Queue("INM_Cobros", "", Zip({{"dup.xlsx", Xlsx({{"Contrato", "CONTRATO"}, {"1", "2"}})}}));
  verdano_.Execute_Bulk();
  EXPECT_EQ(Outcome(invalid), "9|Archivo ZIP Inválido...");
  EXPECT_EQ(Outcome(empty), "9|Error: El archivo ZIP no contiene archivos de Excel");
  EXPECT_EQ(Outcome(duplicate),
            "9|Error al leer la información del archivo. Renglón: 0. Verificar la estructura del archivo (columnas "
            "duplicadas). (dup.xlsx)");
  EXPECT_EQ(verdano_.Cobranza("missing"), "Error: No recs");
}

TEST_F(VerdanoTest, PriceListsUpdateAvailableUnitsAndCreateNewOnes) {
  Sql("INSERT INTO xx_centro_de_costos (Id, Company, Nombre) VALUES ('cc1', 'co1', 'Torre Norte'), "
      "('cc9', 'co2', 'Torre Sur')");
  Sql("INSERT INTO xx_inmuebles (Id, Company, id_Centro_Costos, Edificio_Casa, Departamento, Status_Inmueble, M2, "
      "Precio_Contado, Observaciones) VALUES ('u1', 'co1', 'cc1', 'A', '101', 'Disponible', 70, 900000, 'Nota'), "
      "('u2', 'co1', 'cc1', 'A', '102', 'Vendido', 70, 800000, 'Vendida'), "
      "('u3', 'co1', 'cc1', 'A', '103', 'Disponible', 70, 800000, 'Sin fecha')");
  const std::string list = Zip({{"precios.xlsx",
                                 Xlsx(Sheet(kPriceHeadings,
                                            {{{"Proyecto", "Torre Norte"}, {"Inmueble", "A-101"},
                                              {"Superficie", "70m2"}, {"Nuevo_Precio", "1,250,000"},
                                              {"Fecha", "01/03/2024"}},
                                             {{"Proyecto", "Torre Norte"}, {"Inmueble", "A-102"},
                                              {"Nuevo_Precio", "1"}, {"Fecha", "01/03/2024"}},
                                             {{"Proyecto", "Torre Norte"}, {"Inmueble", "A-103"},
                                              {"Nuevo_Precio", "850,000.50"}},
                                             {{"Proyecto", "Torre Norte"}, {"Inmueble", "B-PH1234567"},
                                              {"Superficie", "85.5m2"}, {"Nuevo_Precio", "2,000,000"}},
                                             {{"Proyecto", "Torre Norte"}, {"Inmueble", "C9"}, {"Superficie", "90"},
                                              {"Nuevo_Precio", "10"}, {"Fecha", "02/03/2024"}},
                                             {{"Proyecto", "Torre Sur"}, {"Inmueble", "O'Hara-1"},
                                              {"Nuevo_Precio", "10"}},
                                             {{"Proyecto", "Desconocido"}, {"Inmueble", "Z-1"},
                                              {"Nuevo_Precio", "10"}}}))}});
  // A collections request queued later still runs first.
  std::string prices = Queue("INM_Precio", "", list);
  std::string collections = Queue("INM_Cobros", "", Zip({{"c.xlsx", Xlsx(Sheet(kPaymentHeadings, {Payment()}))}}));
  verdano_.Execute_Bulk();
  EXPECT_EQ(Outcome(prices), "70|OK");
  EXPECT_EQ(Outcome(collections), "70|OK");
  EXPECT_LT(Scalar("SELECT MIN(Id) FROM xx_movtos_dinero"), Scalar("SELECT MIN(Id) FROM xx_inmuebles WHERE "
                                                                   "Id NOT IN ('u1', 'u2', 'u3')"));
  const std::string units =
      "SELECT GROUP_CONCAT(CONCAT_WS('/', Edificio_Casa, Departamento, IFNULL(Tipo, '-'), Status_Inmueble, M2 + 0, "
      "IFNULL(Moneda, '-'), Precio_Contado + 0, REPLACE(Observaciones, '\\r\\n', '~')) ORDER BY Edificio_Casa, "
      "Departamento) FROM xx_inmuebles";
  EXPECT_EQ(Scalar(units),
            "/C9/Apartamento/Disponible/0.0000/MXP/10.0000/Lista de precios efectiva a partir del 02/03/2024,"
            "A/101/-/Disponible/70.0000/-/1250000.0000/Nota~Lista de precios efectiva a partir del 01/03/2024,"
            "A/102/-/Vendido/70.0000/-/800000.0000/Vendida,"
            "A/103/-/Disponible/70.0000/-/850000.5000/Sin fecha,"
            "B/PH1234/Apartamento/Disponible/85.5000/MXP/2000000.0000/");
  // The same list again: the price again, a second dated line, no unit twice.
  std::string again = Queue("INM_Precio", "", list);
  verdano_.Execute_Bulk();
  EXPECT_EQ(Outcome(again), "70|OK");
  EXPECT_EQ(Count("xx_inmuebles"), 5);
  EXPECT_EQ(Scalar("SELECT REPLACE(Observaciones, '\\r\\n', '~') FROM xx_inmuebles WHERE Id = 'u1'"),
            "Nota~Lista de precios efectiva a partir del 01/03/2024~Lista de precios efectiva a partir del 01/03/2024");
  EXPECT_EQ(Count("xx_inmuebles", "Company = 'co2'"), 0);
  EXPECT_TRUE(WorkFolderEmpty());
}

// A collection whose row's end is refused once is applied once, by the next cycle.
TEST_F(VerdanoTest, ARequestIsDoneOnceWhenItsEndFails) {
  const std::string payments = Zip({{"cobros.xlsx", Xlsx(Sheet(kPaymentHeadings, {Payment()}))}});
  const TQueueCheck cases[] = {
      {"a collection",
       {"xx_movtos_dinero"},
       {"SELECT SUM(IFNULL(Abonos, 0)) FROM xx_programacion_de_cobros"},
       [&] {
         Sql("UPDATE xx_programacion_de_cobros SET Abonos = 0 WHERE Id IN ('a1', 'i2', 'j1', 'x1')");
         Sql("UPDATE xx_programacion_de_cobros SET Abonos = NULL WHERE Id = 'i1'");
         Queue("INM_Cobros", "", payments);
       },
       [&] { verdano_.Execute_Bulk(); }},
  };
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);
}

}  // namespace
}  // namespace brulon::test
