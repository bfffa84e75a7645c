/*
 * Turns a value into a company row's Id with a query text fixed at construction and a map of
 * earlier answers.
 */
#include "payroll/payroll_lookup.h"

#include "base/dataset.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

TPayrollIdLookup::TPayrollIdLookup(TZRKUserSession& session, const std::string& table, const std::string& column,
                                   std::string company)
    : session_(session), company_(std::move(company)),
      sql_("SELECT Id FROM *database*." + table + " WHERE " + column +
           " = '*currentid*' AND Company = '*company_id*' ORDER BY Id LIMIT 1") {}

std::string TPayrollIdLookup::Find(const std::string& value) {
  auto found = ids_.find(value);
  if (found != ids_.end()) return found->second;
  TQuery row("GdatasetExecute");
  statements::Open(session_, row, sql_, "TProcessPayroll", value, {statements::Param("company_id", company_)});
  // A miss is kept too, as an empty string, so a row added later stays unseen by this object.
  return ids_[value] = row.IsEmpty() ? std::string() : row.AsString("Id");
}

}  // namespace brulon
