/*
 * Checks the two text steps behind a script value. ReplaceDatasetFields puts the current row's
 * field values in place of the dataset(ds01, ...) references, and EvaluateJournalCondition then
 * reads the plain text as one comparison and says whether it holds. Neither step raises on the bad
 * input tried here: an unknown or circular field becomes an error text, and a malformed condition
 * is simply false.
 */
#include "ledger/script_references.h"

#include <gtest/gtest.h>

#include "base/dataset.h"

namespace brulon {
namespace {

// One row of a source query, every field a text unless it is null.
TDataset SourceRow(std::initializer_list<std::pair<const char*, Value>> fields) {
  TDataset row("Query1");
  TDataset::Row values;
  for (const auto& [name, value] : fields) {
    row.AddField({name});
    values.push_back(value);
  }
  row.AppendRow(values);
  row.Open();
  return row;
}

TEST(ReplaceDatasetFields, ReplacesReferencesToTheCurrentRow) {
  // The null Serie is replaced by empty text, not by an error. Name shows the repeated pass: its
  // value is itself a reference, so the text goes from dataset(ds01,Name) to Dataset(ds01, Rate)
  // to 0.16.
  TDataset row = SourceRow({{"Total", Value(100)},
                            {"Serie", Value()},
                            {"Rate", Value(0.16)},
                            {"Name", Value("Dataset(ds01, Rate)")},
                            {"Note", Value("*begin value*x")}});
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"dataset(ds01, Total)*1.16", "100*1.16"},
      {"DATASET( DS01 ,total )", "100"},
      {"dataset(ds01,Total)+dataset(ds01,Total)", "100+100"},
      {"dataset(ds01,Total)*dataset(ds01,Rate)", "100*0.16"},
      {"dataset(ds02, Total)", "dataset(ds02, Total)"},
      {"dataset(ds01 Total)", "dataset(ds01 Total)"},
      {"dataset(ds02, Total)+dataset(ds01,Total)", "dataset(ds02, Total)+100"},
      {"dataset(ds01 Total)+dataset(ds01,Total)", "dataset(ds01 Total)+100"},
      {"dataset(ds01, Total", "dataset(ds01, Total"},
      {"dataset(ds01, Nothing)", "*Error* Campo Indefinido Nothing"},
      {"EQUALSTR(dataset(ds01, Serie),)", "EQUALSTR(,)"},
      {"dataset(ds01,Name)", "0.16"},  // a value holding a reference is resolved in turn
      {"dataset(ds01,Note)", "x"},      // the markers go, also those of the data
      {"no references", "no references"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceDatasetFields(row, c.text), c.expected) << c.text;
}

TEST(ReplaceDatasetFields, SelfReferringValuesStopWithAnError) {
  // No number of passes would finish these: A brings itself back behind another "1+" each time,
  // while B and C turn into each other.
  TDataset row = SourceRow({{"A", Value("1+dataset(ds01,A)")},
                            {"B", Value("dataset(ds01,C)")},
                            {"C", Value("dataset(ds01,B)")},
                            {"D", Value("dataset(ds01,D)dataset(ds01,D)")},
                            {"Total", Value(5)}});
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"dataset(ds01,A)", "*Error* Referencia circular A"},
      {"dataset(ds01,Total)+dataset(ds01,B)", "*Error* Referencia circular "},
      {"dataset(ds01,D)", "*Error* Referencia circular D"},  // doubles on every pass
  };
  for (const Case& c : cases) {
    std::string result = ReplaceDatasetFields(row, c.text);
    // Only the start of the result is compared, so the B and C case does not fix which of the two
    // fields is named.
    EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.text << " gave " << result.substr(0, 80);
  }
}

TEST(ReplaceDatasetFields, RowSourceInterface) {
  // The generator may feed any row; here one that knows a single field.
  struct OneField final : TScriptRowSource {
    // The source decides how names match. This one compares exactly, so "amount" gives nullopt and
    // the undefined-field error, whereas the dataset above found Total under "total".
    std::optional<std::string> FieldText(std::string_view field) const override {
      if (field == "Amount") return "12.5";
      return std::nullopt;
    }
  } source;
  EXPECT_EQ(ReplaceDatasetFields(source, "dataset(ds01,Amount)/2"), "12.5/2");
  EXPECT_EQ(ReplaceDatasetFields(source, "dataset(ds01,amount)"), "*Error* Campo Indefinido amount");
}

TEST(EvaluateJournalCondition, OperatorsAndOperands) {
  // Ordering operators compare numbers, and a text that is no number reads as 0. At four decimals
  // 0.00001 is also 0, so it is not greater than 0. The STR operators compare trimmed text with
  // case, though the operator's own name may be in any case. What follows the first ")" does not
  // count.
  struct Case {
    const char* text;
    bool holds;
  } cases[] = {
      {"GREATERTHAN(0.01, 0)", true},
      {"GREATERTHAN(0, 0)", false},
      {"GREATERTHAN(abc, 0)", false},
      {"GREATERTHAN(0.00001, 0)", false},  // four decimals
      {"GREATEREQUALTHAN(1,1)", true},
      {"LESSTHAN(-1,0)", true},
      {"LESSTHAN(1E20,0)", false},  // out of range reads as 0
      {"EQUAL(1.0,1)", false},
      {"LESSEQUALTHAN(1.0,1)", true},
      {"equalstr(A,A)", true},
      {"EQUALSTR(a,A)", false},
      {"EQUALSTR( a , a )", true},
      {"EQUALSTR(,)", true},
      {"NOTEQUALSTR(a,A)", true},
      {"NOTEQUALSTR(a,a)", false},
      {"TRUE", false},
      {"1", false},
      {"XYZ(1,1)", false},
      {"(1,1)", false},
      {"EQUALSTR(a,b) and more", false},
      {"EQUALSTR(a,a) or EQUALSTR(a,b)", true},
      {"EQUALSTR(a,b,c)", false},  // b is "b,c"
      {"EQUALSTR(a)", false},      // no comma: a is empty, b is "a"
      {"EQUALSTR(,a)", false},
      {"EQUALSTR(a,b", false},     // no ")": b is empty
      {"EQUALSTR(a,", false},
      {"EQUALSTR(,", true},
      {"EQUALSTR)(a,a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EvaluateJournalCondition(c.text), c.holds) << c.text;
}

TEST(EvaluateJournalCondition, CommaMustFollowWithinNineHundredNinetyNineCharacters) {
  std::string near = "EQUALSTR(" + std::string(998, 'x') + ",)";
  std::string far = "EQUALSTR(" + std::string(999, 'x') + ",)";
  EXPECT_FALSE(EvaluateJournalCondition(near));  // a is the x's, b empty
  EXPECT_FALSE(EvaluateJournalCondition(far));   // a empty, b the x's and the comma
  EXPECT_TRUE(EvaluateJournalCondition("NOTEQUALSTR(" + std::string(999, 'x') + ",)"));
  // The x cases above give the same answer on both sides of the limit; blanks tell them apart.
  // With 998 the comma is found and both operands trim to empty, so they are equal. With 999 it is
  // missed and becomes part of b.
  std::string far_empty = "EQUALSTR(" + std::string(999, ' ') + ",)";
  EXPECT_FALSE(EvaluateJournalCondition(far_empty));  // b is "," after trimming
  std::string near_empty = "EQUALSTR(" + std::string(998, ' ') + ",)";
  EXPECT_TRUE(EvaluateJournalCondition(near_empty));
}

TEST(EvaluateJournalCondition, ReadsReplacedReferences) {
  TDataset row = SourceRow({{"Serie", Value()}, {"Total", Value(0.01)}});
  EXPECT_TRUE(EvaluateJournalCondition(ReplaceDatasetFields(row, "EQUALSTR(dataset(ds01, Serie),)")));
  EXPECT_TRUE(EvaluateJournalCondition(ReplaceDatasetFields(row, "GREATERTHAN(dataset(ds01, Total), 0)")));
  // The error text for the unknown field is no number, so it reads as 0 and 0 > 0 fails: a
  // misspelt field makes this condition false.
  EXPECT_FALSE(EvaluateJournalCondition(ReplaceDatasetFields(row, "GREATERTHAN(dataset(ds01, Nada), 0)")));
}

}  // namespace
}  // namespace brulon
