// The IMSS and SUA movement files: fixed-width Windows-1252 lines with CR LF,
// zipped as one entry and attached to the requesting row; compared with the
// golden files of tests/payroll/golden (BRULON_UPDATE_GOLDEN=1 writes them
// again from the code, to be read against the layouts before committing).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "office/zip_helpers.h"
#include "payroll_run_fixture.h"

namespace brulon::test {
namespace {

class ImssFiles : public PayrollRunTest {
 protected:
  void SetUp() override {
    PayrollRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // e1: leading blank, 30-character given names, UMF 7, guide 12, cause 10,
    //     movements on the first bound with a time of day;
    // e2: no CURP, SBC 0, no cause, movements on the last bound;
    // e3: outside the range; e4: another company.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Code, Last_Name, Maternal_Last_Name, First_Names, "
        "Payroll_Social_Security, Payroll_Integrated_Daily_Wage, Payroll_IMSS_Tipo_Trabajador, "
        "Payroll_IMSS_Tipo_Salario, Payroll_IMSS_Semana_Jornada_Reducida, Payroll_Date_Start, Payroll_Date_End, "
        "Payroll_Date_Change_Wage, Payroll_IMSS_UMF, Payroll_IMSS_Guia, Curp, Payroll_IMSS_Causa_Baja) VALUES "
        "('e1', 'C1', ' 007 ', ' Núñez', 'Peña', 'María José Guadalupe Ñandú Xyz', '12345678901', 350.5, 1, 2, 0, "
        "'2024-06-01 08:30:00', '2024-06-01 23:59:59', '2024-06-01 12:00:00', '7', '12', 'NUPM800101MSRXXX09', 10), "
        "('e2', 'C1', 'A2', 'Ruiz', '', 'Ana', '98765432109', 0, 2, 0, 1, '2024-06-30 17:00:00', "
        "'2024-06-30 18:00:00', '2024-06-30 10:00:00', '123', '00012', NULL, NULL), "
        "('e3', 'C1', 'A3', 'Fuera', '', 'Rango', '1', 100, 1, 1, 1, '2024-07-01', '2024-07-01', '2024-07-01', "
        "'1', '1', 'X', 1), "
        "('e4', 'C2', 'A4', 'Otra', '', 'Empresa', '2', 100, 1, 1, 1, '2024-06-10', '2024-06-10', '2024-06-10', "
        "'1', '1', 'X', 1)");
  }
  // The one attachment of the row: its name, and the entry's name and text.
  struct TFile {
    std::string file_name, entry_name, text;
  };
  TFile Attached(const std::string& row) {
    const std::string zip = Attachment(row);
    TFile file;
    file.file_name = Scalar("SELECT File_Name FROM attachments WHERE Link_Id = '" + row + "'");
    EXPECT_EQ(Scalar("SELECT CONCAT(File_Size, File_Type, IFNULL(Description, '')) FROM attachments WHERE Link_Id = '" +
                     row + "'"),
              std::to_string(zip.size()) + "std");
    const std::filesystem::path path = temp_.Path() / (row + ".zip");
    std::ofstream(path, std::ios::binary) << zip;
    EXPECT_EQ(std::system(("unzip -tq " + path.string() + " > /dev/null").c_str()), 0);
    std::vector<TZipEntry> entries = ReadZipEntries(zip, row);
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty()) return file;
    file.entry_name = entries[0].name;
    file.text = entries[0].data;
    return file;
  }
  void ExpectGolden(const std::string& name, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/payroll/golden" / name;
    const char* update = std::getenv("BRULON_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "golden " << name << " (BRULON_UPDATE_GOLDEN=1 regenerates it)";
  }
};

TEST_F(ImssFiles, EachMovementFileMatchesItsLayout) {
  struct Case {
    const char* row;
    const char* keyword;
    std::string (TProcessPayroll::*method)(const std::string&);
    const char* word;
    size_t width;
    const char* golden;
  } cases[] = {
      {"alta", "ALTA_IMSS", &TProcessPayroll::AltaIMSS_File, "_ALTAIMSS_", 168, "imss_08.txt"},
      {"baja", "BAJA_IMSS", &TProcessPayroll::BajaIMSS_File, "_BAJAIMSS_", 168, "imss_02.txt"},
      {"modif", "MODIFICACION_IMSS", &TProcessPayroll::ModificacionIMSS_File, "_MODIFICACIONIMSS_", 168,
       "imss_07.txt"},
      {"sua", "MOVIMIENTOS_SUA_IMSS", &TProcessPayroll::Modificaciones_SUA_IMSS_File, "_MODIFICACIONES_SUA_IMSS_", 49,
       "sua.txt"},
  };
  for (const Case& c : cases) {
    ProcessRow(c.row, "Utils", c.keyword, "20240601", "2024-06-30");
    EXPECT_EQ((payroll_.*c.method)(c.row), "OK") << c.row;
    const TFile file = Attached(c.row);
    EXPECT_TRUE(std::regex_match(file.file_name, std::regex(std::string("20240601_2024-06-30") + c.word + "[0-9a-z]{10}\\.txt")))
        << file.file_name;
    EXPECT_EQ(file.entry_name, file.file_name);
    // Every line has its width in bytes ("Ñ" is one) and ends with CR LF.
    std::istringstream lines(file.text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.back(), '\r') << c.row;
      EXPECT_EQ(line.size() - 1, c.width) << c.row << " line " << count;
    }
    EXPECT_EQ(count, std::string(c.row) == "sua" ? 4 : 2) << c.row;
    ExpectGolden(c.golden, file.text);
  }
  // Windows-1252, not UTF-8.
  const std::string alta = Attached("alta").text;
  EXPECT_NE(alta.find("N\xFA\xF1" "ez"), std::string::npos);
  EXPECT_NE(alta.find(" \xD1" "and\xFA "), std::string::npos);
  EXPECT_EQ(alta.find("\xC3"), std::string::npos);
}

TEST_F(ImssFiles, AnEmptyRangeAttachesAnEmptyFile) {
  ProcessRow("vacio", "Utils", "ALTA_IMSS", "2023-01-01", "2023-01-31");
  EXPECT_EQ(payroll_.AltaIMSS_File("vacio"), "OK");
  EXPECT_EQ(Attached("vacio").text, "");
}

TEST_F(ImssFiles, ValuesThatDoNotFitAndBadRangesAreErrors) {
  struct Case {
    const char* p1;
    const char* p2;
    const char* update;  // applied to e1 before the call
    const char* error;   // the start of the answer
  } cases[] = {
      {"20240601", "20240630", "Payroll_Integrated_Daily_Wage = 10000", "Error: Exception Employee  007  (e1): SBC 10000.00"},
      {"20240601", "20240630", "Payroll_IMSS_Tipo_Salario = 12",
       "Error: Exception Employee  007  (e1): Payroll_IMSS_Tipo_Salario 12 is not one digit"},
      {"../x", "20240630", "Id = Id", "Error: Parámetros 1 y 2 deben ser fechas"},
      {"20240601", "2024-06-30' OR '1'='1", "Id = Id", "Error: Parámetros 1 y 2 deben ser fechas"},
      {"20241301", "20240630", "Id = Id", "Error: Parámetros 1 y 2 deben ser fechas"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string row = "bad" + std::to_string(n++);
    Sql(std::string("UPDATE contacts_legal_entities SET ") + c.update + " WHERE Id = 'e1'");
    ProcessRow(row, "Utils", "MODIFICACION_IMSS", c.p1, c.p2);
    const std::string answer = payroll_.ModificacionIMSS_File(row);
    EXPECT_TRUE(answer.starts_with(c.error)) << answer;
    Sql("UPDATE contacts_legal_entities SET Payroll_Integrated_Daily_Wage = 350.5, Payroll_IMSS_Tipo_Salario = 2 "
        "WHERE Id = 'e1'");
  }
  // A cause of two digits is refused; 10 is "A".
  Sql("UPDATE contacts_legal_entities SET Payroll_IMSS_Causa_Baja = 11 WHERE Id = 'e1'");
  ProcessRow("cause", "Utils", "BAJA_IMSS", "20240601", "20240630");
  EXPECT_TRUE(payroll_.BajaIMSS_File("cause").starts_with("Error: Exception Employee  007  (e1): Payroll_IMSS_Causa_Baja 11"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments"), "0");
}

}  // namespace
}  // namespace brulon::test
