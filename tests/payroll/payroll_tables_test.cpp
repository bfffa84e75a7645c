// Statutory tables and the formula language without a database.
#include <gtest/gtest.h>

#include "base/date_time.h"
#include "payroll/payroll_expression.h"
#include "payroll/payroll_tables.h"

namespace brulon {
namespace {
TDateTime D(int y, int m, int d) { return *EncodeDate(y, m, d); }
}

TEST(PayrollTables, Smoke) { EXPECT_EQ(CalculateExpression("ROUND(2.5)"), 2); }

}  // namespace brulon
