#pragma once
// A company database with pesos and dollars, sales documents with their
// electronic invoices and tax lines, and collections paying them, seeded row
// by row by each test.
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"

namespace brulon::test {

class TreasuryTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  // The first column of the first row as text, "NULL" for NULL or no row.
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  std::string Column(const std::string& table, const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM " + table + " WHERE Id = '" + id + "'");
  }

  // A treasury document of company co1 in currency `currency` ("cmxn", "cusd").
  void Treasury(const std::string& id, const std::string& currency, const std::string& amount,
                const std::string& rate, int status = 70, const std::string& type = "TrCo",
                const std::string& company = "co1", const std::string& extra_columns = "",
                const std::string& extra_values = "");
  void TreasuryLine(const std::string& id, const std::string& treasury_id, int line, const std::string& document_id,
                    const std::string& amount, const std::string& company = "co1",
                    const std::string& extra_columns = "", const std::string& extra_values = "");
  // A posted sales invoice and, unless `currency` is empty, its electronic invoice.
  void Document(const std::string& id, const std::string& currency, const std::string& total,
                const std::string& rate = "1", int invoice_status = 70, const std::string& invoice_id = "");
  // One line of an electronic invoice with its taxes as "Column=value, ..." pairs,
  // e.g. "Impuestos_Traslado1_Clave='002', Impuestos_Traslado1_Base=100".
  void InvoiceLine(const std::string& invoice_id, int line, const std::string& taxes);
  // A peso document of 1000 paid by a posted dollar collection of 10 at 18.5
  // and by collections that do not count for it: pending, reversed, another
  // company's.
  void PaymentsOfEveryKind(const std::string& document_id);

  // SAT's value rules of a Pagos 2.0 record, checked in the server's exact
  // decimal arithmetic on the stored figures: ImporteDR = BaseDR × rate;
  // Σ ImpPagado ÷ EquivalenciaDR ≤ Monto by SAT's margin of rounding;
  // ImpPagado ≤ ImpSaldoAnt; one EquivalenciaDR per currency pair and rate;
  // each P slot = Σ of its DR slots ÷ EquivalenciaDR; the IVA 16 % peso
  // totals = P × TipoCambioP.
  void ExpectPagos20Rules(const std::string& master_id);

  TZRKServerController controller_;
  TZRKUserSession session_;
};

// Columns of one IVA position of an invoice line: "Traslado1", "002", 0.16, base, amount.
std::string Tax(const std::string& position, const std::string& code, const std::string& rate,
                const std::string& base, const std::string& amount, const std::string& factor = "Tasa");

}  // namespace brulon::test
