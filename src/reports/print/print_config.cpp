/*
 * Holds a report's page layout while it is edited and draws a sample page from it. The caller
 * fills the public fields and calls FormShow, which loads the controls from them. Most user
 * actions then go through MoveUpDown or CheckBox, which change the control and run its handler;
 * the handler writes to a public field, or to the font CurrentFont points at, and asks for a
 * repaint. Orientation, paging and tiling are the exception: they stay in their controls until
 * FormClose copies them out.
 */
#include "reports/print/print_config.h"

#include <charconv>
#include <iterator>
#include <string>
#include <utility>

namespace brulon {
namespace {

// Geometry of the dialog (client 622 x 441): the column of group boxes at
// the left, the sample page to its right, the buttons at the bottom right.
constexpr int kTextGroupBoxRight = 201;
// The table sample adds body lines until it reaches this height, which keeps it from running on
// past the buttons.
constexpr int kOkButtonTop = 408;

// The order must match TConfigItem and the kChoices table in ItemTComboBoxChange, as one index
// serves all three.
constexpr const char* kItemNames[] = {"Header",        "Header2",    "Header3", "Heading 1",    "Heading 2",
                                      "Table Caption", "Table Body", "Text",    "Wrapped Text", "Lines"};

}  // namespace

// The canvas is kept by reference and used again by FormShow, so it must outlive the form.
// Measuring here also leaves its font changed.
TPrintConfigForm::TPrintConfigForm(TCanvas& canvas) : FCanvas(canvas) {
  FItemNames.assign(std::begin(kItemNames), std::end(kItemNames));
  canvas.SetFont(TFont{});  // the margin units are those of Arial 10
  LeftMarginUnit = canvas.TextWidth("A");
  TopMarginUnit = canvas.TextHeight("A");
}

void TPrintConfigForm::FormShow() {
  FFontNames = FCanvas.FontFamilies();
  // SetPosition is called directly, so no handler runs. A value outside a control's range is
  // clamped in the control only: a LinePitch of 500 shows as 400, while the field keeps 500 until
  // the pitch is edited.
  FPitch.SetPosition(LinePitch);
  FMargin.SetPosition(LeftMargin);
  FTopMargin.SetPosition(TopMargin);
  // The top margin's edit has a text of its own, which SetPosition does not touch.
  FTopMarginText = FTopMargin.Text();
  FSubBlock.SetPosition(SubBlockLines);
  FLandscape = Orientation == poLandscape;
  FPagedBox = PagedBlocks;
  FTiledBox = Tiled;
  // The form opens on the table body, so the call below points CurrentFont at DBGridFont and turns
  // the table sample on.
  FItemIndex = ciTableBody;
  ItemTComboBoxChange();
  // Attached only now, so that setting the start values changes nothing.
  FEditHandlersAttached = true;
}

void TPrintConfigForm::ItemTComboBoxChange() {
  struct Choice {
    TFont TPrintConfigForm::*font;
    int sample;  // -1 unchanged, 1 table, 0 text
  };
  static constexpr Choice kChoices[] = {
      {&TPrintConfigForm::HeaderFont, -1},        {&TPrintConfigForm::Header2Font, -1},
      {&TPrintConfigForm::Header3Font, -1},       {&TPrintConfigForm::Heading1Font, -1},
      {&TPrintConfigForm::Heading2Font, -1},      {&TPrintConfigForm::DBGridCaptionFont, 1},
      {&TPrintConfigForm::DBGridFont, 1},         {&TPrintConfigForm::TextFont, 0},
      {&TPrintConfigForm::WrappedTextFont, 0},    {&TPrintConfigForm::StringsFont, 0},
  };
  // An index outside the list, such as -1 for no selection, leaves the current font and its
  // controls as they were.
  if (FItemIndex < 0 || FItemIndex >= static_cast<int>(std::size(kChoices))) return;
  const Choice& choice = kChoices[FItemIndex];
  // Must come before the controls are set, because their handlers write through CurrentFont and
  // would otherwise give the new font's style to the old one. It points at a member of this form,
  // so a copied form would still edit the original's fonts.
  CurrentFont = &(this->*choice.font);
  if (choice.sample >= 0) DisplayGrid = choice.sample == 1;
  FFontText = CurrentFont->Name;
  // The size control holds 2 to 40. Once the handlers are attached, merely selecting a font of
  // size 48 while the edit shows 10 moves it to 40 and writes 40 into the font.
  MoveUpDown(FSize, CurrentFont->Size, &TPrintConfigForm::SizeTEditChange);
  TFontStyles style = CurrentFont->Style;
  CheckBox(FBold, style.Bold, &TPrintConfigForm::BoldTCheckBoxClick);
  CheckBox(FUnderline, style.Underline, &TPrintConfigForm::UnderlineTCheckBoxClick);
  CheckBox(FItalic, style.Italic, &TPrintConfigForm::ItalicTCheckboxClick);
  Invalidate();
}

void TPrintConfigForm::FontTComboBoxChange() {
  // The name is taken as it is, without a look at the list of font families.
  if (CurrentFont != nullptr) CurrentFont->Name = FFontText;
  Invalidate();
}

void TPrintConfigForm::SizeTEditChange() {
  // Read back from the control and therefore already clamped: SetSize(60) stores 40.
  if (CurrentFont != nullptr) CurrentFont->Size = FSize.Position();
  Invalidate();
}

void TPrintConfigForm::PitchTEditChange() {
  LinePitch = FPitch.Position();
  // Pitch and sub-block edits bring up the table sample, the only one that shows sub-blocks.
  ShowGrid();
}

void TPrintConfigForm::SubBlockTEditChange() {
  SubBlockLines = FSubBlock.Position();
  ShowGrid();
}

void TPrintConfigForm::MarginTEditChange() {
  LeftMargin = FMargin.Position();
  Invalidate();
}

void TPrintConfigForm::TopMarginTEditChange() {
  // An emptied edit is taken as typing in progress, and the last margin stays.
  if (FTopMarginText.empty()) return;
  // The up-down follows what was typed when it is a number.
  int typed = 0;
  auto [end, error] = std::from_chars(FTopMarginText.data(), FTopMarginText.data() + FTopMarginText.size(), typed);
  // The whole text must be a number: "3x" leaves the position alone. "12" is clamped to 8, so
  // TopMargin becomes 8 while the edit still shows "12".
  if (error == std::errc() && end == FTopMarginText.data() + FTopMarginText.size()) FTopMargin.SetPosition(typed);
  TopMargin = FTopMargin.Position();
  Invalidate();
}

// The member pointer picks the flag, so one body serves the three style boxes. Without a current
// font only the repaint is requested.
void TPrintConfigForm::SetStyle(bool TFontStyles::*style, bool checked) {
  if (CurrentFont != nullptr) CurrentFont->Style.*style = checked;
  Invalidate();
}

void TPrintConfigForm::BoldTCheckBoxClick() { SetStyle(&TFontStyles::Bold, FBold); }
void TPrintConfigForm::UnderlineTCheckBoxClick() { SetStyle(&TFontStyles::Underline, FUnderline); }
void TPrintConfigForm::ItalicTCheckboxClick() { SetStyle(&TFontStyles::Italic, FItalic); }

void TPrintConfigForm::ShowGrid() {
  // When the table is already on show, the selected item stays, even if it is a header.
  if (!DisplayGrid) {
    DisplayGrid = true;
    FItemIndex = ciTableBody;  // the list shows it; the font controls keep their font
  }
  Invalidate();
}

void TPrintConfigForm::FormClose() {
  Orientation = FLandscape ? poLandscape : poPortrait;
  PagedBlocks = FPagedBox;
  Tiled = FTiledBox;
}

// --- User actions -----------------------------------------------------------

void TPrintConfigForm::MoveUpDown(TUpDown& up_down, int position, void (TPrintConfigForm::*handler)()) {
  // Compared after clamping, so a move beyond the limit runs no handler: at size 40, SetSize(45)
  // changes nothing.
  std::string before = up_down.Text();
  up_down.SetPosition(position);
  // Must precede the handler, which parses this text. With "2" left in it, SetTopMargin(5) would
  // be set straight back to 2.
  if (&up_down == &FTopMargin) FTopMarginText = up_down.Text();
  if (FEditHandlersAttached && up_down.Text() != before) (this->*handler)();
}

void TPrintConfigForm::CheckBox(bool& box, bool checked, void (TPrintConfigForm::*handler)()) {
  if (box == checked) return;
  // Stored before the handler runs, since the handler reads the box. Unlike MoveUpDown this does
  // not wait for FormShow; until a font is current, SetStyle has nothing to write to.
  box = checked;
  (this->*handler)();
}

void TPrintConfigForm::SelectItem(int index) {
  FItemIndex = index;
  ItemTComboBoxChange();
}

void TPrintConfigForm::SetFontName(std::string_view name) {
  FFontText = std::string(name);
  FontTComboBoxChange();
}

void TPrintConfigForm::SetSize(int size) { MoveUpDown(FSize, size, &TPrintConfigForm::SizeTEditChange); }
void TPrintConfigForm::SetLeftMargin(int units) { MoveUpDown(FMargin, units, &TPrintConfigForm::MarginTEditChange); }
void TPrintConfigForm::SetTopMargin(int units) {
  MoveUpDown(FTopMargin, units, &TPrintConfigForm::TopMarginTEditChange);
}
void TPrintConfigForm::SetLinePitch(int percent) { MoveUpDown(FPitch, percent, &TPrintConfigForm::PitchTEditChange); }
void TPrintConfigForm::SetSubBlockLines(int lines) {
  MoveUpDown(FSubBlock, lines, &TPrintConfigForm::SubBlockTEditChange);
}

void TPrintConfigForm::SetTopMarginText(std::string_view text) {
  // Compares the typed text and not the position, so "03" after "3" still runs the handler.
  if (FTopMarginText == text) return;
  FTopMarginText = std::string(text);
  if (FEditHandlersAttached) TopMarginTEditChange();
}

void TPrintConfigForm::SetBold(bool checked) { CheckBox(FBold, checked, &TPrintConfigForm::BoldTCheckBoxClick); }
void TPrintConfigForm::SetUnderline(bool checked) {
  CheckBox(FUnderline, checked, &TPrintConfigForm::UnderlineTCheckBoxClick);
}
void TPrintConfigForm::SetItalic(bool checked) { CheckBox(FItalic, checked, &TPrintConfigForm::ItalicTCheckboxClick); }
// These three run no handler and request no repaint, as the sample page does not depend on them.
void TPrintConfigForm::SetLandscape(bool checked) { FLandscape = checked; }
void TPrintConfigForm::SetTiled(bool checked) { FTiledBox = checked; }
void TPrintConfigForm::SetPaged(bool checked) { FPagedBox = checked; }

// --- Sample page ------------------------------------------------------------

void TPrintConfigForm::FormPaint(TCanvas& canvas) {
  FNeedsPaint = false;
  auto height = [&canvas](const TFont& font) {
    canvas.SetFont(font);
    return canvas.TextHeight("A");
  };
  // The pitch is a percentage and the result is cut to whole pixels: a height of 15 at 150 gives
  // 22.
  auto step = [&](const TFont& font) { return height(font) * LinePitch / 100; };
  auto draw = [&canvas](const TFont& font, int x, int y, std::string_view text) {
    canvas.SetFont(font);
    canvas.TextOut(x, y, text);
  };
  const int page_left = kTextGroupBoxRight + 5;
  int x = page_left + LeftMargin * LeftMarginUnit;
  // The top margin counts in half text heights. Multiplying first keeps the odd ones exact: 3 with
  // a unit of 16 gives 24, plus 5 is 29.
  int y = TopMargin * TopMarginUnit / 2 + 5;

  draw(HeaderFont, x, y, "header : date, page #");
  y += step(HeaderFont);
  draw(Header2Font, x, y, "header 2");
  y += step(Header2Font);
  draw(Header3Font, x, y, "header 3");
  y += step(Header3Font);
  for (auto [font, text] : {std::pair{&Heading1Font, "HEADING 1"}, std::pair{&Heading2Font, "HEADING 2"}}) {
    // Uses the plain font height, so the line pitch does not stretch this gap.
    y += height(*font);  // a blank line
    draw(*font, x, y, text);
    y += step(*font);
  }
  if (DisplayGrid) {
    y += step(DBGridCaptionFont);
    draw(DBGridCaptionFont, x, y, "Table Caption");
    // The added body step leaves one empty line between the caption and the first body line.
    y += step(DBGridCaptionFont) + step(DBGridFont);
    int body_step = step(DBGridFont);
    for (int line = 1; y < kOkButtonTop; ++line) {
      draw(DBGridFont, x, y, "Table Body : line " + std::to_string(line));
      y += body_step;
      if (SubBlockLines > 0 && line % SubBlockLines == 0) y += body_step;
      if (body_step <= 0) break;  // a zero-height font would never reach the bottom
    }
  } else {
    y += step(TextFont);
    draw(TextFont, x, y, "text text text text text");
    y += step(TextFont);
    struct Block {
      const TFont& font;
      const char* text;
    };
    for (const Block& block : {Block{WrappedTextFont, "wrapped text  wrapped text  wrapped text"},
                               Block{StringsFont, "lines lines lines lines"}}) {
      y += step(block.font);  // a blank step
      for (int i = 0; i < 3; ++i) {
        draw(block.font, x, y, block.text);
        y += step(block.font);
      }
    }
    y += step(StringsFont);
  }
  // Drawn last because y now lies below the sample, which sets how far down the edge reaches.
  canvas.DrawLine(page_left, y, page_left, 5);  // the page's left edge
}

}  // namespace brulon
