#pragma once
// The payment groups of a journal line (check, transfer, other payment of
// the SAT electronic-accounting journal): gl_journals_detail_payments
// columns and the staged gl_journals_import_detail columns they come from.
// Every export of staged journals writes them from these tables.
#include <string>
#include <vector>

namespace brulon {

struct TPaymentColumn {
  const char* target;
  const char* source;
  // Dates become date value 0 for a null in the row-by-row exports; the
  // other payment's date, amount and rate keep a null (AsText).
  enum { Text, Number, Date, AsText } kind;
};

struct TPaymentGroup {
  const char* key;  // the staged column whose value makes the group present
  std::vector<TPaymentColumn> columns;
};

// Check, transfer and other payment, in that order.
const std::vector<TPaymentGroup>& JournalPaymentGroups();
// Every target column of the groups, then Id_Detail, Company and Id.
std::vector<std::string> JournalPaymentColumns();

}  // namespace brulon
