// The generated DDL on the real server: it loads in strict mode, and the
// live information_schema agrees with the registry on every table and column.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "db/database0.h"
#include "base/text_case.h"
#include "model/schema_registry.h"
#include "support/scratch_database.h"

namespace brulon {
namespace {

TEST(SchemaRegistry, CountsAndLookups) {
  size_t columns = 0, tables = 0;
  for (TSchemaDatabase db : {TSchemaDatabase::Global, TSchemaDatabase::Company})
    for (const TSchemaTable& t : SchemaTables(db)) {
      ++tables;
      columns += t.columns.size();
    }
  EXPECT_EQ(SchemaTables(TSchemaDatabase::Global).size(), 80u);
  EXPECT_EQ(SchemaTables(TSchemaDatabase::Company).size(), 207u);
  EXPECT_EQ(tables, 287u);
  // The model's 4,471 columns, plus those that processes added under the
  // names they use (Year and Month of gl_journals_import_oracle_batch_name;
  // MonedaP of treasury_master and the 20 payment and local-currency tax
  // totals of treasury_detail's slots; the global sat_lista_negra of the 69-B
  // commands and Fecha_UUID of the fuel concepts; the seven special-movement
  // columns of treasury_bank_statement; the company's extra grouping codes,
  // sat_cuentas_codigos_agrupadores; Other_Overwrite and Other_Internal_Calc1
  // of payroll_paychecks_detail; the 23 columns of the five global statutory
  // payroll tables; ImporteDeduccion and ImporteOtroPago of the payroll
  // complement lines; the 32 payments 2.0 columns of each of
  // electronic_invoice_pago_master and _detail; the four of the in-box's
  // external customer e-mails, xx_contacts_external; the 50 columns of the
  // six verdano add-on tables; Last_Status of payroll_paychecks_master and
  // the six further amounts of payroll_paychecks_events; the falbrook add-on's
  // ftp_files and xx_refcfdi; Import_Type of import_data_external and the
  // ten bk002 statement columns of treasury_bank_statement; xx_ExchangeGL and
  // Id_Journal of the staged journal export; the Zimzam add-on's xx_Create_SI,
  // xx_Account_Id and xx_Creation_Time of purchases_sales_master; the falbrook
  // loaders' Process_Id of the journal lines' CFDI rows, xx_anio, xx_mes and
  // xx_polizas of electronic_invoice, xx_customer, xx_bank_key and
  // xx_foreign_invoice of contacts_legal_entities, and its tables
  // xx_posting_keys and xx_bank_key; the 11 columns of the company's
  // SAT-downloaded CFDIs, sat_cfds_xmls, that the QEX export reads; the tullo
  // add-on's xx_number, xx_taxpayer_id, xx_vinculo and ten payment columns of
  // gl_journals_import_detail; the 56 columns of the Zimzam SMB payment and
  // finance wallet tables; the falbrook links' User_Field1 to User_Field7 of
  // electronic_invoice, Detail_User_Field1 of its lines, xx_Observaciones and
  // Process_Id of the journal lines, and the tables xx_process_files_config
  // and xx_cfdi_link_gl_journals_import; the servers' own tables
  // id_digit_claims and server_instances, and the ProcessServer_Instance of
  // the claims of entities and report requests).
  EXPECT_EQ(columns, 4834u);

  const TSchemaTable* process = FindSchemaTable(TSchemaDatabase::Company, "process");
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->entity_class, "TProcess");
  EXPECT_EQ(FindSchemaTable(TSchemaDatabase::Company, "PROCESS"), nullptr);  // table names are exact
  EXPECT_EQ(FindSchemaTable(TSchemaDatabase::Global, "process"), nullptr);
  const TSchemaColumn* info = FindSchemaColumn(*process, "last_status_info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "Last_Status_Info");
  EXPECT_EQ(info->size, 500);
  EXPECT_EQ(info->role, TColumnRole::Message);
  const TSchemaColumn* status = FindSchemaColumn(*process, "Status");
  EXPECT_EQ(SqlColumnType(*status), "DECIMAL(3,1)");

  const TSchemaTable* batches = FindSchemaTable(TSchemaDatabase::Company, "gl_batches");
  EXPECT_EQ(batches->key, "Id,Company");
  const TSchemaTable* certificates = FindSchemaTable(TSchemaDatabase::Company, "sat_aut_certificates");
  EXPECT_TRUE(certificates->generated_key);
  const TSchemaTable* legal = FindSchemaTable(TSchemaDatabase::Company, "legal_entities");
  EXPECT_EQ(FindSchemaColumn(*legal, "PAC_Password")->role, TColumnRole::Secret);
}

// One row of information_schema.COLUMNS as the registry would write it.
std::string Describe(std::string_view type, int64_t length, int64_t precision, int64_t scale, bool nullable,
                     bool key, bool generated) {
  return std::string(type) + "/" + std::to_string(length) + "/" + std::to_string(precision) + "/" +
         std::to_string(scale) + (nullable ? "/null" : "/not null") + (key ? "/PRI" : "") +
         (generated ? "/auto" : "");
}

std::string Describe(const TSchemaTable& table, const TSchemaColumn& c) {
  static const std::map<TColumnType, std::string> kTypes = {
      {TColumnType::Text, "varchar"},  {TColumnType::Memo, "longtext"},       {TColumnType::Blob, "longblob"},
      {TColumnType::Int, "int"},       {TColumnType::Int64, "bigint"},        {TColumnType::Decimal, "decimal"},
      {TColumnType::Float, "double"},  {TColumnType::DateTime, "datetime"}};
  int64_t length = c.type == TColumnType::Text ? c.size : 0;
  int64_t precision = c.type == TColumnType::Decimal ? c.size : 0;
  int64_t scale = c.type == TColumnType::Decimal ? c.scale : 0;
  return Describe(kTypes.at(c.type), length, precision, scale, !c.not_null, c.key, c.key && table.generated_key);
}

TEST(SchemaDdl, LiveSchemaMatchesTheRegistry) {
  BRULON_SCRATCH_DATABASES(scratch);
  TZRKDatabase0 gateway;
  scratch->Connect(gateway);
  for (TSchemaDatabase db : {TSchemaDatabase::Global, TSchemaDatabase::Company}) {
    TQuery live("Columns");
    TSqlParams schema{{"*schema*", scratch->Name(db)}};
    ASSERT_EQ(gateway.OpenDataset(live,
                                  "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
                                  "NUMERIC_PRECISION, NUMERIC_SCALE, IS_NULLABLE, COLUMN_KEY, EXTRA, "
                                  "COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='*schema*' "
                                  "ORDER BY TABLE_NAME, ORDINAL_POSITION",
                                  "", "", "SchemaTest", schema),
              "OK");
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_table;
    for (live.First(); !live.Eof(); live.Next()) {
      std::string type = live.AsString("DATA_TYPE");
      bool is_text = type == "varchar" || type == "longtext";
      if (is_text) {
        EXPECT_EQ(live.AsString("COLLATION_NAME"), "utf8mb4_unicode_ci");
      }
      bool is_decimal = type == "decimal";
      std::string key = live.AsString("COLUMN_KEY");
      by_table[live.AsString("TABLE_NAME")].emplace_back(
          live.AsString("COLUMN_NAME"),
          Describe(type, type == "varchar" ? live.AsInteger("CHARACTER_MAXIMUM_LENGTH") : 0,
                   is_decimal ? live.AsInteger("NUMERIC_PRECISION") : 0,
                   is_decimal ? live.AsInteger("NUMERIC_SCALE") : 0, live.AsString("IS_NULLABLE") == "YES",
                   key == "PRI", live.AsString("EXTRA") == "auto_increment"));
    }
    EXPECT_EQ(by_table.size(), SchemaTables(db).size());
    for (const TSchemaTable& table : SchemaTables(db)) {
      const auto& columns = by_table[std::string(table.name)];
      ASSERT_EQ(columns.size(), table.columns.size()) << table.name;
      for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].first, table.columns[i].name) << table.name;
        EXPECT_EQ(columns[i].second, Describe(table, table.columns[i])) << table.name << "." << columns[i].first;
      }
    }
  }
}

TEST(SchemaDdl, QueueColumnsAndUniqueKeysAreIndexed) {
  BRULON_SCRATCH_DATABASES(scratch);
  auto indexed = [&](std::string_view table, std::string_view column) {
    return scratch
        ->Scalar(TSchemaDatabase::Company,
                 "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME='" +
                     std::string(table) + "' AND COLUMN_NAME='" + std::string(column) + "' AND SEQ_IN_INDEX=1")
        .value_or("0");
  };
  for (const char* column : {"Process_Type", "Status", "Company"}) EXPECT_EQ(indexed("process", column), "1") << column;
  EXPECT_EQ(indexed("attachments", "Link_Id"), "1");
  EXPECT_EQ(indexed("purchases_sales_master", "Type_Code"), "1");
  EXPECT_EQ(scratch->Scalar(TSchemaDatabase::Company,
                            "SELECT NON_UNIQUE FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=DATABASE() "
                            "AND TABLE_NAME='reports_vars' AND INDEX_NAME='uk_VarName'"),
            "0");
}

TEST(SchemaDdl, StrictModeRefusesTooLongTextAndNamesOutsideAsciiWork) {
  BRULON_SCRATCH_DATABASES(scratch);
  scratch->Clear(TSchemaDatabase::Company, {"warehouses"});
  TZRKDatabase0 gateway;
  scratch->Connect(gateway);
  gateway.SetEntityDatabase(scratch->Name(TSchemaDatabase::Company));

  TQuery command("InsertWarehouse");
  std::string result =
      gateway.ExecuteQuery(command, "INSERT INTO *database*.[warehouses] ([Id],[Company]) VALUES ('w1','12345678901')");
  EXPECT_TRUE(result.starts_with("Error:  InsertWarehouse EDatabaseError,Data too long for column 'Company'"))
      << result;
  EXPECT_EQ(scratch->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM warehouses"), "0");

  // Columns named with accents or starting with a digit.
  std::string digit_column;
  for (const TSchemaTable& t : SchemaTables(TSchemaDatabase::Company))
    for (const TSchemaColumn& c : t.columns)
      if (c.name == "01_Importe") digit_column = std::string(t.name);
  ASSERT_FALSE(digit_column.empty());
  scratch->Clear(TSchemaDatabase::Company, {digit_column});
  TSqlParams table{{"*table*", digit_column, TSqlParamKind::Table}};
  ASSERT_EQ(gateway.ExecuteQuery(command, "INSERT INTO *database*.[*table*] ([Id],[01_Importe]) VALUES ('d1', 12.5)",
                                 table),
            "OK");
  TQuery read("Read");
  ASSERT_EQ(gateway.OpenDataset(read, "SELECT [01_Importe] FROM *database*.[*table*]", "", "", "R", table), "OK");
  EXPECT_EQ(read.AsFloat("01_importe"), 12.5);

  std::string accented_table;
  for (const TSchemaTable& t : SchemaTables(TSchemaDatabase::Company))
    if (FindSchemaColumn(t, "A\xc3\xb1o")) accented_table = std::string(t.name);
  ASSERT_FALSE(accented_table.empty());
  scratch->Clear(TSchemaDatabase::Company, {accented_table});
  TSqlParams accented{{"*table*", accented_table, TSqlParamKind::Table}};
  ASSERT_EQ(gateway.ExecuteQuery(command, "INSERT INTO *database*.[*table*] ([Id],[Año]) VALUES ('a1', 2024)", accented),
            "OK");
  ASSERT_EQ(gateway.OpenDataset(read, "SELECT [Año] FROM *database*.[*table*]", "", "", "R", accented), "OK");
  EXPECT_EQ(read.AsInteger("AÑO"), 2024);  // field names ignore case, accented letters too
}

}  // namespace
}  // namespace brulon
