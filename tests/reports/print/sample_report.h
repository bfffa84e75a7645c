#pragma once
// The small report of the golden files: three header blocks, a heading,
// text, a wrapped paragraph, a string list and a grid of six columns that
// is wider than a page, with texts that need escaping in every format.

#include "base/dataset.h"
#include "reports/print/print_db_grid.h"
#include "recording_page_device.h"

namespace brulon::test {

// 2026-03-05 07:08:09, the time stamp of every sample output.
TDateTime SampleNow();

struct TSampleGrid {
  TSampleGrid();
  TVirtualTable table;
  TRecordingCanvas screen;  // the grid's screen: a character is 8 pixels wide in Arial 8
  TDBGrid grid;
};

// Fills `engine` with the sample content; `sample` must outlive its outputs.
void BuildSampleReport(TPrintEngine& engine, TSampleGrid& sample);

}  // namespace brulon::test
