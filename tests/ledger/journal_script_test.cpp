/*
 * Checks how the INI text of a journal script becomes sections, entries and typed values.
 * TJournalScript splits the text into numbered journals, and a TJournalSection answers for the
 * keys of one of them. TJournalValueReader joins such a section with a row source: it takes the
 * raw value, puts the row's fields in place of the references, then converts the result to text,
 * condition, amount, number or date. Amounts also need a TEditExp from the caller, which keeps its
 * last text and error state.
 */
#include "ledger/journal_script.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/dataset.h"
#include "ledger/expression_evaluator.h"
#include "ledger/script_references.h"

namespace brulon {
namespace {

// The tests below rely on three holes in the numbering: no Poliza3, no Detail entry 4 and no
// Resumen entry 3. Filling one in changes the expected lists.
constexpr const char* kTwoJournals =
    "[Poliza1]\r\n"
    "Asiento.Query1=SELECT * FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'\r\n"
    "Asiento.LimitRecords=50\r\n"
    "Asiento.1.Master.Description=Venta\r\n"
    "Asiento.2.Detail.Account=1101\r\n"
    "Asiento.3.Detail.Account=2101\r\n"
    "Asiento.5.Detail.Account=4101\r\n"
    "Asiento.1.Resumen.Account=1102\r\n"
    "Asiento.2.Resumen.Account=1103\r\n"
    "Asiento.4.Resumen.Account=1104\r\n"
    "[Poliza2]\r\n"
    "Asiento.Query1=SELECT 2\r\n"
    "[Poliza4]\r\n"
    "Asiento.Query1=SELECT 4\r\n";

TEST(TJournalScript, SectionsAreReadInOrderUntilAGap) {
  TJournalScript script(kTwoJournals);
  std::vector<TJournalSection> sections = script.JournalSections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1].Query1(), "SELECT 2");
  EXPECT_TRUE(script.HasJournal(4));  // exists, but after the gap
  EXPECT_FALSE(script.HasJournal(3));

  // Poliza2 is present here and has an account, but its empty Query1 ends the list just as a
  // missing section would, so Poliza3 is not reached and one section is left.
  TJournalScript empty_query("[Poliza1]\nAsiento.Query1=SELECT 1\n[Poliza2]\nAsiento.Query1=\n"
                             "Asiento.2.Detail.Account=1\n[Poliza3]\nAsiento.Query1=SELECT 3\n");
  EXPECT_EQ(empty_query.JournalSections().size(), 1u);
  TJournalScript other_names("[Journal1]\nAsiento.Query1=SELECT 1\n");
  EXPECT_TRUE(other_names.JournalSections().empty());
  EXPECT_EQ(TJournalScript::SectionName(12), "Poliza12");
}

TEST(TJournalScript, EntriesEndAtTheFirstGap) {
  TJournalSection section = TJournalScript(kTwoJournals).Section(1);
  // Detail numbers are tried from 2: 2 and 3 are found, 4 is missing, so 5 is not reached. Resumen
  // numbers start at 1 and end at 2 in the same way.
  EXPECT_EQ(section.DetailEntries(), (std::vector<int>{2, 3}));
  EXPECT_EQ(section.ResumenEntries(), (std::vector<int>{1, 2}));
  EXPECT_EQ(TJournalSection::EntryKey(3, ".Detail.Account"), "Asiento.3.Detail.Account");
  EXPECT_EQ(TJournalSection::MasterKey(".Master.IF"), "Asiento.1.Master.IF");
  EXPECT_EQ(section.Raw(TJournalSection::MasterKey(".Master.Description")), "Venta");

  // An entry whose Account is empty counts as missing, so entry 2 ends the list before entry 3 is
  // tried.
  TJournalSection no_details = TJournalScript("[Poliza1]\nAsiento.2.Detail.Account=\n"
                                              "Asiento.3.Detail.Account=1\n").Section(1);
  EXPECT_TRUE(no_details.DetailEntries().empty());
}

TEST(TJournalScript, KeysFollowTheIniRules) {
  TJournalSection section = TJournalScript(
      "[poliza1]\n"
      "ASIENTO.QUERY1 = SELECT 1\n"
      "Asiento.Query1=SELECT 2\n"
      "Asiento.Query2\n"
      "Asiento.Query2=SELECT 3\n"
      "; Asiento.SourceDataBase=commented\n"
      "[Poliza1]\n"
      "Asiento.TargetDataBase=second section\n")
      .Section(1);
  EXPECT_EQ(section.Query1(), "SELECT 1");  // first line of a key, names in any case
  EXPECT_EQ(section.Query2(), "");          // a key line without "=" reads as absent
  EXPECT_EQ(section.SourceDataBase(), "");
  EXPECT_EQ(section.TargetDataBase(), "");  // the first section of a name wins
  EXPECT_TRUE(TJournalScript("").Section(1).Empty());
  // Keys beyond ASCII and keys longer than the folding buffer also compare without case.
  const std::string long_key = "Asiento." + std::string(200, 'X');
  // Folding changes the case of a letter but not the letter: Ñ matches ñ, while a plain n makes a
  // different key. The long key has 8 + 200 = 208 characters.
  TJournalSection other = TJournalScript("[Poliza1]\nAsiento.AÑO=1\n" + long_key + "=2\n").Section(1);
  EXPECT_EQ(other.Raw("ASIENTO.año"), "1");
  EXPECT_EQ(other.Raw("ASIENTO." + std::string(200, 'x')), "2");
  EXPECT_EQ(other.Raw("asiento.ano"), "");
}

TEST(TJournalScript, RecordAndLineLimits) {
  // A limit that is not a whole number within int range falls back to 1000, so 12.5 is not cut to
  // 12. Zero is a valid limit and is kept. The line limit is ten times the records: 50 gives 500,
  // the fallback 10000.
  struct Case {
    const char* value;
    int records;
  } cases[] = {{"50", 50}, {"", 1000}, {"abc", 1000}, {"12.5", 1000}, {"99999999999", 1000}, {"0", 0}};
  for (const Case& c : cases) {
    TJournalSection section =
        TJournalScript(std::string("[Poliza1]\nAsiento.LimitRecords=") + c.value + "\n").Section(1);
    EXPECT_EQ(section.LimitRecords(), c.records) << c.value;
    EXPECT_EQ(section.LineLimit(), 10 * c.records) << c.value;
  }
}

TEST(TJournalScript, RawValuesComparedInUpperCase) {
  EXPECT_TRUE(IsDebitType("debit"));
  EXPECT_TRUE(IsDebitType("DEBIT"));
  for (const char* credit : {"CREDIT", "D", "", "debito"}) EXPECT_FALSE(IsDebitType(credit)) << credit;

  // Only the word false, in any case, keeps zero amounts. Empty text drops them, as 0 and no do.
  for (const char* keep : {"false", "FALSE", "False"}) EXPECT_TRUE(KeepsZeroAmounts(keep)) << keep;
  for (const char* drop : {"0", "no", "", "true"}) EXPECT_FALSE(KeepsZeroAmounts(drop)) << drop;

  EXPECT_TRUE(IsIepsTaxType("IEPS"));
  EXPECT_TRUE(IsIepsTaxType("  IEPS "));
  EXPECT_FALSE(IsIepsTaxType("ieps"));
  EXPECT_FALSE(IsIepsTaxType("IVA"));

  for (const char* yes : {"TRUE", "true", " 1 ", "True"}) EXPECT_TRUE(IsReclassification(yes)) << yes;
  for (const char* no : {"0", "yes", "", "2"}) EXPECT_FALSE(IsReclassification(no)) << no;
}

// Pairs one section with an open dataset of one row. The references in the keys name fields of
// that row, so a field renamed here must be renamed in the keys too.
class JournalValues : public ::testing::Test {
 protected:
  JournalValues()
      : section_(TJournalScript("[Poliza1]\n"
                                "Asiento.Query1=SELECT 1\n"
                                "Asiento.2.Detail.Account=dataset(ds01, Account)\n"
                                "Asiento.2.Detail.Description=Factura dataset(ds01, Serie)-dataset(ds01,Folio)\n"
                                "Asiento.2.Detail.IF=  GREATERTHAN(dataset(ds01, Total), 0)  \n"
                                "Asiento.2.Detail.IF2=EQUALSTR(dataset(ds01, Serie),B)\n"
                                "Asiento.2.Detail.Amount=dataset(ds01, Total)*0.16\n"
                                "Asiento.2.Detail.Source_Amount=dataset(ds01, Total)/8\n"
                                "Asiento.2.Detail.Tax1_Percentage=1/3\n"
                                "Asiento.2.Detail.Tax1_Amount=dataset(ds01, Total)*0,16\n"
                                "Asiento.2.Detail.Units=dataset(ds01, Units)\n"
                                "Asiento.2.Detail.Units2=2*3\n"
                                "Asiento.2.Detail.NetDays=dataset(ds01, Days)\n"
                                "Asiento.2.Detail.Inventory=2.5\n"
                                "Asiento.2.Detail.DocumentDate=dataset(ds01, DocDateTime)\n"
                                "Asiento.2.Detail.DocumentOld=15/03/2024\n"
                                "Asiento.1.Resumen.Account=1102\n"
                                "Asiento.1.Resumen.Amount=[TotalCargosSumados]-[TotalAbonosSumados]\n")
                     .Section(1)),
        row_("Query1") {
    // Order matters: AppendRow below gives its values by position, so a name added here needs its
    // value at the same place there.
    for (const char* name : {"Account", "Serie", "Folio", "Total", "Units", "Days", "DocDateTime"})
      row_.AddField({name});
    date_ = *EncodeDateTime({2024, 3, 15, 10, 30, 0, 0});
    row_.AppendRow({Value("1101-01"), Value("A"), Value(17), Value(16.71875), Value(2.5), Value(30),
                    Value::DateTime(date_)});
    row_.Open();
  }

  TJournalSection section_;
  TDataset row_;
  TDateTime date_ = 0;
};

TEST_F(JournalValues, EachKindHasItsConversion) {
  TDatasetRowSource source(row_);
  TJournalValueReader values(section_, source);
  const std::string detail = "Asiento.2.Detail";
  EXPECT_EQ(values.Raw(detail + ".Account"), "dataset(ds01, Account)");
  EXPECT_EQ(values.Text(detail + ".Account"), "1101-01");
  EXPECT_EQ(values.Text(detail + ".Description"), "Factura A-17");
  EXPECT_EQ(values.Text(detail + ".Absent"), "");

  EXPECT_TRUE(values.Condition(detail + ".IF"));
  EXPECT_FALSE(values.Condition(detail + ".IF2"));
  EXPECT_TRUE(values.Condition(detail + ".Absent"));  // an empty condition holds

  TEditExp evaluator;
  // 16.71875 * 0.16 is 2.675: the tie goes to the even neighbour 2.68.
  EXPECT_DOUBLE_EQ(values.Amount(detail + ".Amount", 2, evaluator), 2.68);
  // The evaluator is left holding the formula with its references already replaced, so a caller
  // can see what was worked out.
  EXPECT_EQ(evaluator.Text(), "16.71875*0.16");
  EXPECT_DOUBLE_EQ(values.Amount(detail + ".Amount", 4, evaluator), 2.675);
  EXPECT_DOUBLE_EQ(values.Amount(detail + ".Source_Amount", 2, evaluator), 2.09);  // 2.08984375
  EXPECT_DOUBLE_EQ(values.Amount(detail + ".Tax1_Percentage", 6, evaluator), 0.333333);
  EXPECT_EQ(values.Amount(detail + ".Tax1_Amount", 4, evaluator), 0);  // "," is illegal
  // A failed formula and a true zero both give 0; the evaluator's error state tells them apart.
  EXPECT_TRUE(evaluator.Error());

  EXPECT_EQ(values.Number(detail + ".Units"), 2.5);
  EXPECT_EQ(values.Number(detail + ".Units2"), 0);  // no evaluator for numbers
  EXPECT_EQ(values.WholeNumber(detail + ".NetDays"), 30);
  // 2.5 is not cut to 2: a text that is not a whole number reads as 0.
  EXPECT_EQ(values.WholeNumber(detail + ".Inventory"), 0);

  std::optional<TDateTime> date = values.Date(detail + ".DocumentDate");
  ASSERT_TRUE(date.has_value());
  EXPECT_DOUBLE_EQ(*date, date_);
  EXPECT_FALSE(values.Date(detail + ".DocumentOld").has_value());
  EXPECT_FALSE(values.Date(detail + ".Absent").has_value());
  EXPECT_EQ(ScriptDate("2024-03-15"), EncodeDate(2024, 3, 15));
}

TEST_F(JournalValues, SummaryAmountsReadTheVariables) {
  TDatasetRowSource source(row_);
  TJournalValueReader values(section_, source);
  // Cells are addressed as column, row: variable names stand in column 1, their values in column
  // 2, headings in row 0.
  TStringGrid grid(5, 3);
  grid.SetCells(1, 0, "VAR");
  grid.SetCells(2, 0, "VALUE");
  grid.SetCells(1, 1, "TotalCargosSumados");
  grid.SetCells(2, 1, FormatGeneral(1160.25));
  grid.SetCells(1, 2, "TotalAbonosSumados");
  grid.SetCells(2, 2, FormatGeneral(1000));
  TEditExp evaluator;
  evaluator.SetVarGrid(&grid);
  evaluator.SetUseVar(true);
  EXPECT_DOUBLE_EQ(values.Amount("Asiento.1.Resumen.Amount", 2, evaluator), 160.25);
  // The evaluator reads the grid through its pointer at each evaluation, so a changed cell counts
  // without a new SetVarGrid: 1160.25-1160.25 is 0. The grid must therefore outlive its use by the
  // evaluator.
  grid.SetCells(2, 2, FormatGeneral(1160.25));
  EXPECT_EQ(values.Amount("Asiento.1.Resumen.Amount", 2, evaluator), 0);
}

TEST(JournalValueKinds, TextConversions) {
  EXPECT_EQ(ScriptNumber(" 12.5 "), 12.5);
  EXPECT_EQ(ScriptNumber("1,5"), 0);
  EXPECT_EQ(ScriptNumber("abc"), 0);
  EXPECT_EQ(ScriptWholeNumber("-7"), -7);
  EXPECT_EQ(ScriptWholeNumber("7.0"), 0);
  EXPECT_EQ(ScriptWholeNumber("3000000000"), 0);
  EXPECT_EQ(ScriptDate("2024-02-30"), std::nullopt);
  EXPECT_EQ(ScriptDate("2024-03-15 08:00:00"), EncodeDateTime({2024, 3, 15, 8, 0, 0, 0}));

  TEditExp evaluator;
  // Ties go to the even last digit on either side of zero: 0.125 gives 0.12, 0.135 gives 0.14,
  // -2.665 gives -2.66. A result a hair below 8 rounds to 8, and a division by zero gives 0.
  struct Case {
    const char* text;
    int decimals;
    double expected;
  } cases[] = {
      {"0.125", 2, 0.12}, {"0.135", 2, 0.14}, {"2.5", 0, 2}, {"-2.665", 2, -2.66},
      {"1.23456789", 4, 1.2346}, {"7.999999999999998", 2, 8}, {"1/0", 2, 0},
  };
  for (const Case& c : cases) {
    evaluator.SetText(c.text);
    EXPECT_DOUBLE_EQ(EvaluatorAmount(evaluator, c.decimals), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace brulon
