#pragma once
// What the report tests share: the sales template (a header, a master band
// of customers with a nested band of their items, totals under the bands,
// the amount in words), its datasets in memory, and PDF text extraction.

#include <string>

#include "base/dataset.h"

namespace brulon::test {

// The template as XLSX bytes, written by libxlsxwriter (shared strings,
// number formats, merged cells, row heights, defined names).
std::string SalesTemplate();

// A template of one sheet whose cell A1 holds `a1` and A2 holds `a2`.
std::string TwoCellTemplate(const char* a1, const char* a2);

// Rows of the customers (dataset1) and items (dataset2) of the template.
void FillCustomers(TDataset& customers);
void FillItems(TDataset& items);

// The same rows as SQL, for the report definitions of the database tests.
extern const char* const kCustomersSql;
extern const char* const kItemsSql;

// Whether "soffice" is on the PATH.
bool LibreOfficeInstalled();
// The text of a PDF (pdftotext); empty when it cannot be read.
std::string PdfText(const std::string& pdf_bytes);

}  // namespace brulon::test
