// The sales document layout: a header sheet (one row per document) and a
// lines sheet, checked in full against the company's catalogues and the SAT
// catalogues before the documents and their lines are written, in one unit,
// numbered from the company's counters.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/layout_rows.h"
#include "import/layout_values.h"
#include "import/process_import_data_files.h"
#include "import/work_file.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

using import_layout::ReadLayoutDate;
using import_layout::ReadLayoutNumber;
using import_layout::TRowsOf;
using statements::Param;

namespace {

// ImportPurchasesSalesLayout reads a process row, loads the two sheets named in its parameters
// from the attached workbook into in-memory tables and hands both to ValidatePurchasesSalesLayout,
// then to WritePurchasesSalesDocuments. The two steps share those tables: the check replaces codes
// with record ids in the cells, and the writer copies the cells as they then stand. The writer
// therefore depends on an "OK" from the check for the same tables, since it reads dates, numbers
// and types without testing them again. TLayoutCheck gathers the findings of the whole layout into
// one text. Once the process row has been read, a refusal, an exception or a success is recorded
// through FinishQueueRow.
constexpr std::string_view kTagRow = "Taddon_Zimzam_processUtilities ImportSOLayout";
constexpr std::string_view kTag = "TprocessImportDataFiles";
constexpr std::string_view kSelectAttachment =
    "SELECT * FROM *database*.[attachments] WHERE [Link_Id]='*currentid*' LIMIT 1";
// Both company look-ups filter by company, so an id or code that exists only in another company
// counts as not found.
constexpr std::string_view kSelectById =
    "SELECT [Id] FROM *database*.*lookuptable* WHERE [Id]='*currentid*' AND [Company]='*lookupcompany*'";
constexpr std::string_view kSelectByCode =
    "SELECT [Id] FROM *database*.*lookuptable* WHERE *lookupcolumn*='*currentid*' AND [Company]='*lookupcompany*'";
constexpr std::string_view kSelectTaxByType =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Tax_Type]='*currentid*' AND [Percentage]='*percentage*' AND "
    "[Company]='*lookupcompany*'";
// The SAT catalogues are in the global database and have no company filter. They are matched by Id
// alone, so the cell already holds the value to store.
constexpr std::string_view kSelectSat = "SELECT [Id] FROM *globaldatabase*.*lookuptable* WHERE [Id]='*currentid*'";

constexpr std::string_view kNoSheetNames = "Error: Debe indicar los nombres de las hojas a procesar";
constexpr std::string_view kCannotOpen = "Error: No se puede abrir el archivo: ";

// Only the presence of these columns is tested with this list. The values of columns such as Notes
// or Our_Reference are not checked and are copied as text.
const std::vector<std::string> kHeaderRequired = {
    "Type_Code", "Number", "DateTime", "Business_Unit_Id", "GL_Account_Receivable_Payable_Id",
    "Customer_Supplier_Contact_Legal_Entity_Id", "Currency_Id", "Currency_Exchange", "SAT_MetodoPago_Id",
    "SAT_FormaPago_Id", "SAT_UsoCFDI_Id",
    // read when the documents are written
    "Our_Reference", "Your_Reference", "Notes", "Description", "Total_SubTotal", "Total_Tax_Sales", "Total_Amount",
    "Payment_Conditions"};
const std::vector<std::string> kLinesRequired = {
    "Type_Code", "Number", "Line", "Item_Id", "Auxiliary_Account_Id", "Auxiliary_Business_Unit_Id",
    "Auxiliary_Contact_Id", "Quantity", "BaseItem_Currency_Id", "BaseItem_Currency_Exchange",
    "BaseItem_Unit_Cost_Price", "Local_Unit_Cost_Price", "Document_Unit_Cost_Price", "Document_Tax_Sales1_Id",
    "Document_Tax_Sales1_Percentage", "SAT_ClaveProdServ", "SAT_ClaveUnidad", "Identification",
    // read when the lines are written
    "Description", "Document_Subtotal", "Document_Total_Amount", "Document_Tax_Sales1_Amount",
    "Document_Tax_Sales1_Base", "Document_Tax_Sales_Total", "Document_Tax_Sales1_Impuestos",
    "Document_Tax_Sales1_TipoFactor"};
// These columns are tested as numbers and stored as numbers. The document's Number is left out
// because WholeNumber applies a stricter test to it.
const std::vector<std::string> kHeaderNumbers = {"Currency_Exchange", "Total_SubTotal", "Total_Tax_Sales",
                                                 "Total_Amount"};
// This list has two uses: the check tests these columns as numbers, and the writer uses it to
// decide which copied cells become numeric values. A numeric column missing here would be written
// as text, unchecked.
const std::vector<std::string> kLinesNumbers = {
    "Line", "Quantity", "BaseItem_Currency_Exchange", "BaseItem_Unit_Cost_Price", "Local_Unit_Cost_Price",
    "Document_Tax_Sales1_Percentage", "Document_Subtotal", "Document_Total_Amount", "Document_Tax_Sales1_Amount",
    "Document_Tax_Sales1_Base", "Document_Tax_Sales_Total"};

// The keys are also the list of accepted document types. A type added here passes the check at
// once, but the finding text that spells out the accepted types has to be changed with it.
const std::map<std::string, std::string> kCounters = {{"SQ", "Sales_Quotation"},
                                                      {"SO", "Sales_Order"},
                                                      {"SS", "Sales_Shipment"},
                                                      {"SI", "Sales_Invoice"},
                                                      {"SC", "Sales_CreditNote"}};

TSqlParam TableParam(std::string_view table) {
  return TSqlParam{"*lookuptable*", std::string(table), TSqlParamKind::Table, false};
}

// The first record found, or nullopt; a query that fails finds nothing.
std::optional<std::string> FirstId(TZRKUserSession& db, std::string_view sql, const std::string& value,
                                   const TSqlParams& params) {
  TQuery found;
  // A failed query gives the same answer as an empty one, so it reaches the user as a "no existe"
  // finding and does not stop the check.
  if (!IsOkResult(db.OpenDataset(found, sql, "", value, kTag, params)) || found.IsEmpty()) return std::nullopt;
  return found.AsString("Id");
}

// Checks the current row of one table at a time. The caller moves the table's cursor and calls
// Start for each row before any other check, because the cells read and the row number reported
// both come from there. A failed check adds its finding and returns, so one pass reports all the
// problems of a row.
class TLayoutCheck {
 public:
  TLayoutCheck(TZRKUserSession& db, const std::string& company) : db_(db), company_(company) {}

  std::string findings = "Error: ";
  // 7 is the length of "Error: ", the text findings starts with, so anything longer means at least
  // one finding was added. Changing that prefix means changing this number.
  bool Found() const { return findings.size() > 7; }

  void Start(TVirtualTable& table, std::string prefix, int row) {
    table_ = &table;
    prefix_ = std::move(prefix);
    row_ = row;
  }
  // Findings are joined without a separator, so each message brings its own ": " in front and a
  // space at the end, as in "Hoja1 Renglón 4: La moneda no existe. ".
  void Add(std::string_view message) { findings += prefix_ + std::to_string(row_) + std::string(message); }
  std::string Cell(std::string_view column) const { return table_->AsString(column); }
  void SetCell(std::string_view column, const std::string& value) {
    table_->Edit();
    table_->SetFieldValue(column, Value(value));
    table_->Post();
  }

  // By Id, then by the table's own code column, in the company; the cell
  // takes the Id found.
  void Company(std::string_view column, std::string_view table, std::string_view code, std::string_view message) {
    // The cell is read once, before it can be rewritten. The Id is tried first, so a value that is
    // one record's Id and another record's code resolves to the first.
    const std::string value = Cell(column);
    const TSqlParams params{TableParam(table), Param("lookupcompany", company_),
                            TSqlParam{"*lookupcolumn*", std::string(code), TSqlParamKind::Identifier, false}};
    std::optional<std::string> id = FirstId(db_, kSelectById, value, params);
    if (!id) id = FirstId(db_, kSelectByCode, value, params);
    // Storing the Id here is what lets the writer copy the cell straight into an Id column.
    // Without it a code such as a currency's would end up in Currency_Id.
    if (id) SetCell(column, *id);
    else Add(message);
  }
  void Sat(std::string_view column, std::string_view table, std::string_view message) {
    if (!FirstId(db_, kSelectSat, Cell(column), {TableParam(table)})) Add(message);
  }
  // The tax by Id, or by its type and percentage (0.16 is the tax of 16).
  void Tax() {
    const std::string value = Cell("Document_Tax_Sales1_Id");
    const TSqlParams params{TableParam("taxes"), Param("lookupcompany", company_),
                            TSqlParam{"*lookupcolumn*", "Id", TSqlParamKind::Identifier, false}};
    std::optional<std::string> id = FirstId(db_, kSelectById, value, params);
    if (!id) {
      // The sheet holds a fraction and the tax record a percentage, so 0.16 is looked up as 16.
      // The product goes into the query as text, and a double can carry noise (0.07 * 100 is
      // 7.000000000000001), so the digits asked of FormatGeneral matter to the match. An
      // unreadable percentage skips this look-up, and the row then gets a finding for the tax and
      // another from Numbers.
      if (std::optional<double> fraction = ReadLayoutNumber(Cell("Document_Tax_Sales1_Percentage"))) {
        const std::string percentage = FormatGeneral(*fraction * 100, 15);
        id = FirstId(db_, kSelectTaxByType, value,
                     {Param("percentage", percentage), Param("lookupcompany", company_)});
      }
    }
    if (id) SetCell("Document_Tax_Sales1_Id", *id);
    else Add(": El impuesto  no existe. ");
  }
  void Numbers(const std::vector<std::string>& columns) {
    for (const std::string& column : columns)
      if (!ReadLayoutNumber(Cell(column))) Add(": El valor de " + column + " no es un número. ");
  }
  // Returns the number as well as reporting a bad one, so that callers can skip the comparisons
  // that need it and a bad cell gives one finding instead of two.
  std::optional<int64_t> WholeNumber() {
    std::optional<int64_t> number = ParseInteger(Trim(Cell("Number")));
    if (!number) Add(": El número de documento no es un número entero. ");
    return number;
  }

 private:
  TZRKUserSession& db_;
  std::string company_;
  // Borrowed from the caller and null until Start, so Cell and SetCell must not be called before
  // it.
  TVirtualTable* table_ = nullptr;
  std::string prefix_;
  int row_ = 0;
};

// Stops at the first absent column and does not say which one, so the caller's message names only
// the sheet.
bool HasColumns(const TVirtualTable& table, const std::vector<std::string>& columns) {
  for (const std::string& column : columns)
    if (!table.HasField(column)) return false;
  return true;
}

// The fallback to 0 is not reached for a checked layout: the writer asks only for columns of
// kHeaderNumbers and kLinesNumbers, and the check refuses a cell of those that cannot be read.
double Number(const TVirtualTable& table, std::string_view column) {
  return ReadLayoutNumber(table.AsString(column)).value_or(0);
}

}  // namespace

// The header pass has to come first because it fills `documents`, which the lines pass uses to
// find lines without a document. The reverse is not tested: a document without lines raises no
// finding. The look-up cells are rewritten as the rows are visited, so the tables are changed even
// when the answer is an error.
std::string TprocessImportDataFiles::ValidatePurchasesSalesLayout(TVirtualTable& header, TVirtualTable& lines,
                                                                  const std::string& company) {
  TZRKUserSession& db = session();
  TLayoutCheck check(db, company);
  std::set<std::pair<std::string, int64_t>> documents;
  // Counting starts at 2, so the third record is reported as "Renglón 4". The lines pass starts
  // over from the same number.
  int row = 2;
  for (header.First(); !header.Eof(); header.Next(), ++row) {
    check.Start(header, "Hoja1 Renglón ", row);
    check.Company("Business_Unit_Id", "business_units", "Code", ": La unidad de negocio no existe. ");
    check.Company("GL_Account_Receivable_Payable_Id", "gl_accounts", "Account", ": La cuenta contable no existe. ");
    check.Company("Customer_Supplier_Contact_Legal_Entity_Id", "contacts_legal_entities", "Code",
                  ": El contacto no existe. ");
    check.Company("Currency_Id", "currencies", "Code", ": La moneda no existe. ");
    check.Sat("SAT_MetodoPago_Id", "sat_metodopago", ": Metodo de pago SAT no existe. ");
    check.Sat("SAT_FormaPago_Id", "sat_formapago", ": Forma de pago SAT no existe. ");
    check.Sat("SAT_UsoCFDI_Id", "sat_usocfdi", ": Uso CFDI SAT no existe. ");
    const std::string type = check.Cell("Type_Code");
    // The type is compared exactly as it stands in the cell, without trimming. A document of an
    // invalid type still enters `documents` below, so its lines are not reported as orphans on top
    // of this finding.
    if (!kCounters.count(type)) check.Add(": Tipo de Documento Inválido (SQ,SO,SS,SI,SC). ");
    std::optional<int64_t> number = check.WholeNumber();
    // A second row of one type and number would take every line of the first.
    if (number && !documents.insert({type, *number}).second) check.Add(": El documento está repetido. ");
    // The writer dereferences the result of the same reader without a test, so a date that fails
    // here must not get past this point.
    if (!ReadLayoutDate(check.Cell("DateTime"))) check.Add(": La fecha no es válida. ");
    check.Numbers(kHeaderNumbers);
  }
  row = 2;
  for (lines.First(); !lines.Eof(); lines.Next(), ++row) {
    check.Start(lines, "Hoja2 Renglón ", row);
    check.Company("Item_Id", "items", "Item_Number", ": Producto no existe. ");
    check.Company("Auxiliary_Account_Id", "gl_accounts", "Account", ": Cuenta contable no existe. ");
    check.Company("Auxiliary_Business_Unit_Id", "business_units", "Code", ": Unidad de negocio no existe. ");
    check.Company("Auxiliary_Contact_Id", "contacts_legal_entities", "Code", ": Contacto no existe. ");
    check.Company("BaseItem_Currency_Id", "currencies", "Code", ": La moneda no existe. ");
    check.Tax();
    check.Sat("SAT_ClaveProdServ", "sat_claveprodserv", ": Clave producto / servicio SAT no existe. ");
    check.Sat("SAT_ClaveUnidad", "sat_claveunidad", ": Clave unidad SAT no existe. ");
    std::optional<int64_t> number = check.WholeNumber();
    // Type and number together make the key, so line "SO" 15 does not belong to document "SI" 15.
    // The writer pairs lines with documents by the same two values.
    if (number && !documents.count({check.Cell("Type_Code"), *number}))
      check.Add(": La línea no corresponde a ningún documento. ");
    check.Numbers(kLinesNumbers);
  }
  return check.Found() ? check.findings : "OK";
}

// A process row that cannot be read returns at once, with no end written. From there on the answer
// returned is the same text that was given to FinishQueueRow.
std::string TprocessImportDataFiles::ImportPurchasesSalesLayout(const std::string& Id) {
  TZRKUserSession& db = session();
  TQuery row{"process"};
  if (!statements::ReadProcessRow(db, row, Id, kTagRow)) return "Error: No recs";
  const std::string company = row.AsString("Company");
  const std::string header_sheet = row.AsString("Parameters_1");
  const std::string lines_sheet = row.AsString("Parameters_2");

  std::string result;
  try {
    // The lambda turns each early return into a value of `result`, so no refusal can leave the
    // method without passing through FinishQueueRow.
    result = [&]() -> std::string {
      if (header_sheet.empty() || lines_sheet.empty()) return std::string(kNoSheetNames);
      TQuery attachment{"attachments"};
      statements::Open(db, attachment, kSelectAttachment, kTagRow, Id);
      const std::string file_name = attachment.IsEmpty() ? std::string() : attachment.AsString("File_Name");
      std::unique_ptr<TWorkFile> file;
      // With no attachment `file` stays null and takes the same exit as an archive that gives no
      // work file. It is declared before the workbook opened from its path, so the workbook is
      // destroyed first.
      if (!attachment.IsEmpty()) file = FirstEntryToWorkFile(db, attachment.AsString("File"), file_name, db.NewId10());
      // Both kinds of slash are cut, so the message shows "ventas.zip" for a name stored as
      // "C:\datos\ventas.zip".
      const size_t cut = file_name.find_last_of("/\\");
      const std::string shown = cut == std::string::npos ? file_name : file_name.substr(cut + 1);
      if (!file) return std::string(kCannotOpen) + shown;
      TXlsWorkbook workbook = TXlsWorkbook::Open(file->Path());

      TVirtualTable header, lines;
      std::string loaded = XlsSheetToVirtualTable(true, header, &workbook, header_sheet);
      if (loaded != "OK") return loaded;
      loaded = XlsSheetToVirtualTable(true, lines, &workbook, lines_sheet);
      if (loaded != "OK") return loaded;
      const std::string columns_missing = " no tiene las columnas necesarias para realiza la carga";
      // Columns are tested before any row is checked, so a wrong sheet gives one message instead
      // of findings on each row.
      if (!HasColumns(header, kHeaderRequired)) return "Error: El Layout en la " + header_sheet + columns_missing;
      if (!HasColumns(lines, kLinesRequired)) return "Error: El Layout en la " + lines_sheet + columns_missing;

      std::string checked = ValidatePurchasesSalesLayout(header, lines, company);
      if (!IsOkResult(checked)) return checked;
      WritePurchasesSalesDocuments(header, lines, company);
      return "OK";
    }();
  } catch (const std::exception& error) {
    result = std::string("Error: ") + error.what();
  }
  std::string closed = FinishQueueRow(db, Id, result);
  // This is raised outside the try block, so the caller gets an exception and cannot take the text
  // for the outcome of the import.
  if (!IsOkResult(closed)) throw TRowEndRefused(closed);
  return result;
}

// Call only with tables that ValidatePurchasesSalesLayout has just answered "OK" for. An
// unreadable number or date would be an empty optional dereferenced here, and an unknown type
// would make kCounters.at throw. An exception on the way skips the Commit, so the documents and
// lines stand or fall together.
void TprocessImportDataFiles::WritePurchasesSalesDocuments(TVirtualTable& header, TVirtualTable& lines,
                                                           const std::string& company) {
  TZRKUserSession& db = session();
  TTransactionGuard unit(db);
  TRowsOf masters("purchases_sales_master",
                  {"Type_Code", "Number", "DateTime", "Business_Unit_Id", "GL_Account_Receivable_Payable_Id",
                   "Customer_Supplier_Contact_Legal_Entity_Id", "Currency_Id", "Currency_Exchange", "SAT_MetodoPago_Id",
                   "SAT_FormaPago_Id", "SAT_UsoCFDI_Id", "Our_Reference", "Your_Reference", "Notes", "Description",
                   "Total_Subtotal", "Total_Tax_Sales", "Total_Amount", "Payment_Conditions", "User_Field1",
                   "User_Field2", "Company", "Id"});
  // These columns have the same name in the sheet and in purchases_sales_detail, so one list
  // drives both the reading and the insert. The line's Type_Code and Number are not among them, as
  // they serve only to find its document.
  const std::vector<std::string> copied = {"Line", "Item_Id", "Auxiliary_Account_Id", "Auxiliary_Business_Unit_Id",
                                           "Auxiliary_Contact_Id", "Quantity", "BaseItem_Currency_Id",
                                           "BaseItem_Currency_Exchange", "BaseItem_Unit_Cost_Price",
                                           "Local_Unit_Cost_Price", "Document_Tax_Sales1_Id",
                                           "Document_Tax_Sales1_Percentage", "SAT_ClaveProdServ", "SAT_ClaveUnidad",
                                           "Identification", "Description", "Document_Subtotal",
                                           "Document_Total_Amount", "Document_Tax_Sales1_Amount",
                                           "Document_Tax_Sales1_Base", "Document_Tax_Sales_Total",
                                           "Document_Tax_Sales1_Impuestos", "Document_Tax_Sales1_TipoFactor"};
  std::vector<std::string> detail_columns = copied;
  for (const char* extra : {"Purchases_Sales_Id", "Company", "Id"}) detail_columns.push_back(extra);
  TRowsOf details("purchases_sales_detail", detail_columns);
  const std::set<std::string> numbers(kLinesNumbers.begin(), kLinesNumbers.end());
  // SI_number is an optional column, absent from kHeaderRequired, so its presence is asked once
  // here and User_Field1 is set only when it exists.
  const bool has_si_number = header.HasField("SI_number");

  for (header.First(); !header.Eof(); header.Next()) {
    const std::string type = header.AsString("Type_Code");
    // The sheet's number only ties lines to their document; the stored Number comes from the
    // company's counter. For a row "SI" 15 when the counter gives 208, the document is saved with
    // Number 208 and User_Field2 "SI15", which keeps the link back to the sheet.
    const int64_t document_number = *ParseInteger(Trim(header.AsString("Number")));
    const int64_t number = TakeNextNumber(db, "next_numbers", kCounters.at(type), company);
    const std::string id = db.NewId10();
    const size_t m = masters.Append();
    for (const char* column : {"Business_Unit_Id", "GL_Account_Receivable_Payable_Id",
                               "Customer_Supplier_Contact_Legal_Entity_Id", "Currency_Id", "SAT_MetodoPago_Id",
                               "SAT_FormaPago_Id", "SAT_UsoCFDI_Id", "Our_Reference", "Your_Reference", "Notes",
                               "Description", "Payment_Conditions"})
      masters.Set(m, column, header.AsString(column));
    masters.Set(m, "Type_Code", type);
    masters.Set(m, "Number", number);
    masters.Set(m, "DateTime", Value::DateTime(*ReadLayoutDate(header.AsString("DateTime"))));
    masters.Set(m, "Currency_Exchange", Number(header, "Currency_Exchange"));
    // The sheet's column is Total_SubTotal and the table's is Total_Subtotal, so the two spellings
    // here are not interchangeable.
    masters.Set(m, "Total_Subtotal", Number(header, "Total_SubTotal"));
    masters.Set(m, "Total_Tax_Sales", Number(header, "Total_Tax_Sales"));
    masters.Set(m, "Total_Amount", Number(header, "Total_Amount"));
    if (has_si_number) masters.Set(m, "User_Field1", header.AsString("SI_number"));
    masters.Set(m, "User_Field2", type + header.AsString("Number"));
    masters.Set(m, "Company", company);
    masters.Set(m, "Id", id);
    // The lines are scanned in full for each document, so they may come in any order in the sheet.
    // The work grows as documents times lines: 100 documents and 5,000 lines make 500,000
    // comparisons. Since the check refused repeated documents and orphan lines, each line is taken
    // exactly once.
    for (lines.First(); !lines.Eof(); lines.Next()) {
      if (lines.AsString("Type_Code") != type || ParseInteger(Trim(lines.AsString("Number"))) != document_number)
        continue;
      const size_t d = details.Append();
      for (const std::string& column : copied)
        details.Set(d, column, numbers.count(column) ? Value(Number(lines, column)) : Value(lines.AsString(column)));
      // Lines point to the document's new Id and not to its number, which is why the Id is made
      // before they are gathered.
      details.Set(d, "Purchases_Sales_Id", id);
      details.Set(d, "Company", company);
      details.Set(d, "Id", db.NewId10());
    }
  }
  // The documents go in ahead of the lines that carry their ids, and the Commit follows both.
  masters.Insert(db);
  details.Insert(db);
  unit.Commit();
}

}  // namespace brulon
