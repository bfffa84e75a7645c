#include "base/dataset.h"
#include "base/keyed_rows.h"
#include "base/value.h"

#include <gtest/gtest.h>

namespace brulon {
namespace {

TEST(Value, TextForms) {
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value(), ""},
      {Value::Empty(), ""},
      {Value(7), "7"},
      {Value(int64_t{-9000000000}), "-9000000000"},
      {Value(2.5), "2.5"},
      {Value(0.1 + 0.2), "0.3"},
      {Value(1e-5), "1E-5"},
      {Value(TCurrency::FromRaw(12500)), "1.25"},
      {Value::Boolean(true), "True"},
      {Value::Boolean(false), "False"},
      {Value::DateTime(*EncodeDate(2024, 3, 5)), "2024-03-05"},
      {Value::DateTime(*EncodeDateTime({2024, 3, 5, 7, 8, 9, 0})), "2024-03-05 07:08:09"},
      {Value("texto"), "texto"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsText(), c.text);
}

TEST(Value, NoNullReaders) {
  EXPECT_EQ(NoNullString(Value()), "");
  EXPECT_EQ(NoNullString(Value("")), "");
  EXPECT_EQ(NoNullString(Value(7)), "7");
  EXPECT_EQ(NoNullString(Value::Empty()), "");

  EXPECT_EQ(NoNullNumber(Value()), Value(0));
  EXPECT_EQ(NoNullNumber(Value()).Kind(), TValueKind::Integer);
  EXPECT_EQ(NoNullNumber(Value(2.5)), Value(2.5));
  EXPECT_EQ(NoNullNumber(Value("12")), Value("12"));  // a text stays a text
  EXPECT_EQ(NoNullNumber(Value::Empty()).Kind(), TValueKind::Empty);
}

TEST(Value, Conversions) {
  EXPECT_EQ(Value("2.5").AsInteger(), 2);  // ties to even
  EXPECT_EQ(Value("3.5").AsInteger(), 4);
  EXPECT_EQ(Value("1.23455").AsCurrency().Raw(), 12346);
  // Amounts keep their digits and are refused past the range, never wrapped.
  EXPECT_EQ(Value("922337203685477.5807").AsCurrency().Raw(), 9223372036854775807);
  EXPECT_THROW(Value("1E30").AsCurrency(), EAmountOutOfRange);
  EXPECT_THROW(Value(int64_t{1} << 62).AsCurrency(), EAmountOutOfRange);
  EXPECT_THROW(Value(1e30).AsCurrency(), EAmountOutOfRange);
  EXPECT_EQ(Value(int64_t{-922337203685477}).AsCurrency().ToText(), "-922337203685477");
  EXPECT_THROW(Value("12,5").AsFloat(), std::invalid_argument);
  EXPECT_TRUE(Value("TRUE").AsBoolean());
  EXPECT_FALSE(Value("0").AsBoolean());
  EXPECT_DOUBLE_EQ(Value("2024-03-05 06:00:00").AsDateTime(), *EncodeDate(2024, 3, 5) + 0.25);
  EXPECT_THROW(Value("05/03/2024").AsDateTime(), std::invalid_argument);
  EXPECT_EQ(DateTimeToSqlText(*EncodeDateTime({2024, 3, 5, 7, 8, 9, 0})), "2024-03-05 07:08:09");
}

TDataset People() {
  TDataset data("People");
  data.AddField({"Id", TFieldType::String, 10});
  data.AddField({"Name", TFieldType::String, 5});
  data.AddField({"Amount", TFieldType::Float});
  data.AppendRow({Value("1"), Value("Ana"), Value(10.0)});
  data.AppendRow({Value("2"), Value("Berenice"), Value(20.0)});
  data.AppendRow({Value("3"), Value(), Value(30.0)});
  data.Open();
  return data;
}

TEST(Dataset, FieldsByNameIgnoringCase) {
  TDataset data = People();
  EXPECT_EQ(data.FieldIndex("NAME"), 1);
  EXPECT_EQ(data.FieldIndex("missing"), -1);
  data.AddField({"A\xC3\xB1o_Fiscal"});  // "Año_Fiscal": a name beyond ASCII folds as well
  EXPECT_EQ(data.FieldIndex("A\xC3\x91O_FISCAL"), 3);
  EXPECT_EQ(data.FieldIndex("a\xC3\xB1o_fiscal"), 3);
  EXPECT_EQ(data.AsString("name"), "Ana");
  data.Next();
  EXPECT_EQ(data.AsString("Name"), "Beren");  // cut to the field size on the way in
  data.Next();
  EXPECT_EQ(data.AsString("Name"), "");
  EXPECT_THROW(data.FieldByName("missing"), TDatasetError);
  EXPECT_THROW(data.AddField({"ID"}), TDatasetError);
  data.Next();
  EXPECT_TRUE(data.Eof());
  EXPECT_TRUE(data.FieldByName("Id").IsNull());
}

// One dataset takes row after row: each take leaves only its own rows, and
// fields that differ from the source's in any way (here a shorter size,
// which cuts texts on the way in) are made again.
TEST(KeyedRows, TakesIntoOneDatasetAgainAndAgain) {
  TKeyedRows people("People");
  people.Rows().AddField({"Id", TFieldType::String, 10});
  people.Rows().AddField({"Name", TFieldType::String, 8});
  people.Rows().AppendRow({Value("1"), Value("Ana")});
  people.Rows().AppendRow({Value("2"), Value("Berenice")});
  people.Rows().AppendRow({Value("2"), Value("Bere")});
  people.Index("Id");
  TKeyedRows codes("Codes");
  codes.Rows().AddField({"Code", TFieldType::String, 4});
  codes.Rows().AppendRow({Value("X1")});
  codes.Index("Code");

  TDataset into("into");
  into.AddField({"Id", TFieldType::String, 10});
  into.AddField({"Name", TFieldType::String, 3});
  ASSERT_TRUE(people.TakeAll("2", into));
  EXPECT_EQ(into.RecordCount(), 2u);
  EXPECT_EQ(into.AsString("Name"), "Berenice");
  ASSERT_TRUE(people.Take("1", into));
  EXPECT_EQ(into.RecordCount(), 1u);
  EXPECT_EQ(into.AsString("name"), "Ana");
  ASSERT_TRUE(people.TakeAll("9", into));
  EXPECT_TRUE(into.Eof());
  EXPECT_EQ(into.FieldCount(), 2u);
  ASSERT_TRUE(codes.Take("x1", into));
  EXPECT_EQ(into.FieldCount(), 1u);
  EXPECT_EQ(into.FieldIndex("Name"), -1);
  EXPECT_EQ(into.AsString("Code"), "X1");
}

TEST(Dataset, EditCycle) {
  TDataset data = People();
  EXPECT_THROW(data.SetFieldValue("Name", Value("x")), TDatasetError);  // not editing
  data.Edit();
  data.SetFieldValue("Name", Value("Anita"));
  data.Cancel();
  EXPECT_EQ(data.AsString("Name"), "Ana");

  data.Append();
  data.SetFieldValue("Id", Value("4"));
  data.SetFieldValue("name", Value("Dolores"));
  data.Post();
  EXPECT_EQ(data.RecordCount(), 4u);
  EXPECT_EQ(data.RecNo(), 4u);
  EXPECT_EQ(data.AsString("Name"), "Dolor");
}

TEST(Dataset, MovingAwayPostsTheEditOnItsOwnRow) {
  TDataset data = People();
  data.Edit();
  data.SetFieldValue("Name", Value("Eva"));
  data.Next();  // the edit belongs to row 1, not to the row moved to
  EXPECT_FALSE(data.Editing());
  EXPECT_EQ(data.AsString("Name"), "Beren");
  EXPECT_EQ(NoNullString(data.ValueAt(0, "Name")), "Eva");

  data.Append();
  data.SetFieldValue("Id", Value("9"));
  data.Edit();  // an insert in progress is kept
  data.Post();
  EXPECT_EQ(data.RecordCount(), 4u);
  EXPECT_EQ(data.AsString("Id"), "9");
}

TEST(Dataset, FilterHidesRowsAndEditedRowsThatLeaveIt) {
  TDataset data = People();
  data.SetFilter([](const TDataset& d, const TDataset::Row& row) {
    return row[static_cast<size_t>(d.FieldIndex("Amount"))].AsFloat() >= 20;
  });
  EXPECT_EQ(data.RecordCount(), 2u);
  EXPECT_EQ(data.AsString("Id"), "2");
  data.Edit();
  data.SetFieldValue("Amount", Value(5.0));
  data.Post();
  EXPECT_EQ(data.RecordCount(), 1u);
  EXPECT_EQ(data.AsString("Id"), "3");
  data.SetFilter(nullptr);
  EXPECT_EQ(data.RecordCount(), 3u);
}

TEST(CopyEmptyFieldValues, FillsOnlyEmptyWritableNamesakes) {
  TDataset source("Source");
  source.AddField({"Name"});
  source.AddField({"Code"});
  source.AddField({"Amount", TFieldType::Float});
  source.AddField({"Locked"});
  source.AddField({"Only_Source"});
  source.AppendRow({Value("Ana"), Value("C1"), Value(5.0), Value("L"), Value("s")});
  source.Open();

  TDataset target("Target");
  target.AddField({"NAME"});
  target.AddField({"code"});
  target.AddField({"Amount", TFieldType::Float});
  TFieldDef locked{"Locked"};
  locked.read_only = true;
  target.AddField(locked);
  target.AppendRow({Value(), Value("keep"), Value(0.0), Value()});
  target.Open();
  target.Edit();
  EXPECT_TRUE(CopyEmptyFieldValues(source, target));
  target.Post();
  EXPECT_EQ(target.AsString("Name"), "Ana");    // Null: filled
  EXPECT_EQ(target.AsString("Code"), "keep");   // holds a value: kept
  EXPECT_EQ(target.AsString("Amount"), "0");    // 0 is not empty as text
  EXPECT_TRUE(target.FieldByName("Locked").IsNull());  // read-only: left alone

  TDataset other("Other");
  other.AddField({"Unrelated"});
  other.AppendRow({Value()});
  other.Open();
  other.Edit();
  EXPECT_FALSE(CopyEmptyFieldValues(source, other));
  EXPECT_TRUE(other.FieldByName("Unrelated").IsNull());
}

}  // namespace
}  // namespace brulon
