/*
 * Supplies fixed data for the report tests: a time stamp, a small table behind a grid, and a
 * routine that queues headers, texts and that grid on an engine. The constructor fills the table
 * first and then ties the grid to it and to the recording screen, so a sample is ready to print
 * once built.
 */
#include "sample_report.h"

namespace brulon::test {

TDateTime SampleNow() { return *EncodeDateTime(TDateParts{2026, 3, 5, 7, 8, 9, 0}); }

TSampleGrid::TSampleGrid() : table("Sales") {
  for (const char* name : {"Code", "Name", "City", "Units", "Amount", "Note"})
    table.AddField(TFieldDef{name, TFieldType::String});
  table.Open();
  table.AppendRow({Value("A-1"), Value("Tornillos & tuercas"), Value("León"), Value(12), Value("1,250.50"),
                   Value("<ok>")});
  table.AppendRow({Value("B-22"), Value("Clavos"), Value("Mérida"), Value(5), Value("80.00"), Value("")});
  // The note holds only spaces, next to an empty one in the row above, so both kinds of blank cell
  // are covered.
  table.AppendRow({Value("C-333"), Value("Llave {inglesa}"), Value("Puebla"), Value(120), Value("4,999.99"),
                   Value("   ")});
  table.AppendRow({Value("D-4"), Value("Cinta \"gris\""), Value("Tijuana"), Value(7), Value("35.10"),
                   Value("back\\slash")});
  TFont grid_font;
  grid_font.Size = 8;
  // The grid points at members of the same object, so a copied sample would still refer to the
  // original's table and screen.
  grid.DataSet = &table;
  grid.Canvas = &screen;
  // At size 8 a character is 8 wide, so 96 holds 12 characters. The last column names no field of
  // the table.
  grid.Columns = {
      {"Code", "Code", 96, taLeftJustify, grid_font},
      {"Name", "Item name", 240, taLeftJustify, grid_font},
      {"City", "City", 144, taCenter, grid_font},
      {"Units", "Units", 96, taRightJustify, grid_font},
      {"Amount", "Amount", 120, taRightJustify, grid_font},
      {"Note", "", 192, taLeftJustify, grid_font},
      {"Missing", "Not a field", 96, taLeftJustify, grid_font},
  };
}

void BuildSampleReport(TPrintEngine& engine, TSampleGrid& sample) {
  engine.PrintHeader("Sales summary");
  engine.PrintHeader("Company: Herrajes & Co <MX>");
  engine.PrintHeader2("Period 2026-02");
  engine.PrintHeader3("Branch {North}, back\\office");
  engine.PrintHeading1("Monthly totals");
  engine.PrintText("Figures in pesos, taxes included");
  engine.PrintWrappedText(
      "The quantities below come from the posted invoices of the period; returns and credit notes are "
      "already subtracted, and amounts are shown with two decimals as the invoices carry them.");
  engine.PrintStrings({"Prepared by: accounting", "Checked, not audited", "Status \"final\""});
  engine.PrintDBGrid(sample.grid, "Items sold");
  engine.PrintHeading2("End of report");
}

}  // namespace brulon::test
