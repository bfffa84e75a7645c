// The filter expression of the in-memory table.
#include <gtest/gtest.h>

#include "base/dataset.h"

namespace brulon {
namespace {

// Builds a small table in memory and checks which of its rows a filter expression leaves visible.
// Each case takes a fresh table, sets the text, then switches filtering on and compares the names
// met in a walk from first row to last. A second test covers switching off and refused
// expressions.
TVirtualTable Sample() {
  TVirtualTable t("Sheet");
  t.AddField({"Name", TFieldType::String, 20});
  t.AddField({"Amount", TFieldType::Float});
  t.AddField({"Code", TFieldType::String, 10});
  t.AppendRow({Value("x-ray"), Value(10.5), Value("A1")});
  t.AppendRow({Value("X-Men"), Value(3), Value("b2")});
  // The null Amount passes NOT (Amount > 5), since the inner comparison is false.
  t.AppendRow({Value("Año"), Value(), Value("B3")});
  // The null Code fails both IN and NOT IN; the OR case shows this row through Amount -1 < 0.
  t.AppendRow({Value("zeta"), Value(-1), Value()});
  t.Open();
  return t;
}

std::string VisibleNames(TVirtualTable& t) {
  std::string names;
  // The walk meets only rows that pass the filter, so an empty result means none did.
  for (t.First(); !t.Eof(); t.Next()) names += (names.empty() ? "" : ",") + t.AsString("Name");
  return names;
}

TEST(VirtualTableFilter, Expressions) {
  struct Case {
    const char* filter;
    bool case_insensitive;
    const char* visible;
  } cases[] = {
      {"Name = 'X-RAY'", true, "x-ray"},
      {"Name = 'X-RAY'", false, ""},
      {"[Name] <> 'x-ray'", true, "X-Men,Año,zeta"},
      {"Name = 'x*'", true, "x-ray,X-Men"},
      {"Name LIKE '%e%'", true, "X-Men,zeta"},
      {"Name LIKE 'A_o'", true, "Año"},
      {"name like 'añ%'", true, "Año"},
      {"Amount > 3", true, "x-ray"},
      {"Amount >= 3 AND Code = 'B2'", true, "X-Men"},
      {"Amount < 0 OR Code IN ('a1', 'B3')", true, "x-ray,Año,zeta"},
      {"Amount IS NULL", true, "Año"},
      {"Code IS NOT NULL AND NOT (Amount > 5)", true, "X-Men,Año"},  // Null compares false
      {"Amount * 2 = 21", true, "x-ray"},
      {"UPPER(Code) = 'B2'", false, "X-Men"},
      {"Code NOT IN ('A1')", true, "X-Men,Año"},
  };
  for (const Case& c : cases) {
    TVirtualTable t = Sample();
    t.SetFilterText(c.filter, c.case_insensitive);
    t.SetFiltered(true);
    EXPECT_EQ(VisibleNames(t), c.visible) << c.filter;
  }
}

TEST(VirtualTableFilter, SwitchingOffShowsAllRowsAndBadExpressionsAreRefused) {
  TVirtualTable t = Sample();
  t.SetFilterText("Name = 'zeta'", true);
  t.SetFiltered(true);
  // The count follows the filter: 1 of the 4 rows.
  EXPECT_EQ(t.RecordCount(), 1u);
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 4u);
  // SetFilterText itself must throw, even with filtering off.
  for (const char* bad : {"Missing = 1", "Name = ", "Name = 'open", "(Name = 'a'", "Name ~ 1"})
    EXPECT_THROW(t.SetFilterText(bad, true), TDatasetError) << bad;
  EXPECT_EQ(t.FilterText(), "Name = 'zeta'");  // a refused expression changes nothing
}

}  // namespace
}  // namespace brulon
