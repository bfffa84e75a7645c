#pragma once
// The page-layout editor of a report ("Windows Printer Page Layout") as a
// model without a window: its public fields carry the layout in and out,
// its controls keep the ranges and start values of the dialog, and each
// user action runs the handler the dialog runs. FormPaint draws the sample
// page on any canvas.

#include <string>
#include <string_view>
#include <vector>

#include "reports/print/page_device.h"

namespace brulon {

// An up-down with its edit: a position kept inside [min, max].
class TUpDown {
 public:
  TUpDown(int min, int max, int increment, int position) : min_(min), max_(max), increment_(increment) {
    SetPosition(position);
  }
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Increment() const { return increment_; }
  int Position() const { return position_; }
  void SetPosition(int position) { position_ = position < min_ ? min_ : (position > max_ ? max_ : position); }
  // The edit shows the position.
  std::string Text() const { return std::to_string(position_); }

 private:
  int min_, max_, increment_;
  int position_ = 0;
};

class TPrintConfigForm {
 public:
  static constexpr std::string_view kCaption = "Windows Printer Page Layout";
  // Item list indexes.
  enum TConfigItem : int {
    ciHeader = 0,
    ciHeader2,
    ciHeader3,
    ciHeading1,
    ciHeading2,
    ciTableCaption,
    ciTableBody,
    ciText,
    ciWrappedText,
    ciLines,
  };

  // FormCreate on the form's canvas, which measures the margin units and
  // lists the font families.
  explicit TPrintConfigForm(TCanvas& canvas);

  // Events of the dialog.
  void FormShow();
  void FormPaint(TCanvas& canvas);
  // Takes orientation, paging and tiling from their controls, on OK and on
  // Cancel alike: the caller decides what to copy back.
  void FormClose();
  void ItemTComboBoxChange();
  void FontTComboBoxChange();
  void SizeTEditChange();
  void PitchTEditChange();
  void MarginTEditChange();
  void TopMarginTEditChange();
  void SubBlockTEditChange();
  void BoldTCheckBoxClick();
  void UnderlineTCheckBoxClick();
  void ItalicTCheckboxClick();

  // What a user does; each runs the handler of its control.
  void SelectItem(int index);
  void SetFontName(std::string_view name);
  void SetSize(int size);
  void SetLeftMargin(int units);
  void SetTopMargin(int units);
  void SetTopMarginText(std::string_view text);  // the one edit that can be typed in
  void SetLinePitch(int percent);
  void SetSubBlockLines(int lines);
  void SetBold(bool checked);
  void SetUnderline(bool checked);
  void SetItalic(bool checked);
  void SetLandscape(bool checked);
  void SetTiled(bool checked);
  void SetPaged(bool checked);

  // Controls.
  const std::vector<std::string>& ItemTComboBoxItems() const { return FItemNames; }
  int ItemTComboBoxIndex() const { return FItemIndex; }
  const std::vector<std::string>& FontTComboBoxItems() const { return FFontNames; }
  const std::string& FontTComboBoxText() const { return FFontText; }
  const TUpDown& SizeTUpDown() const { return FSize; }
  const TUpDown& MarginTUpDown() const { return FMargin; }
  const TUpDown& TopMarginTUpDown() const { return FTopMargin; }
  const TUpDown& PitchTUpDown() const { return FPitch; }
  const TUpDown& SubBlockTUpDown() const { return FSubBlock; }
  bool BoldTCheckBox() const { return FBold; }
  bool UnderlineTCheckBox() const { return FUnderline; }
  bool ItalicTCheckbox() const { return FItalic; }
  bool LandscapeTRadioButton() const { return FLandscape; }
  bool PortraitTRadioButton() const { return !FLandscape; }
  bool TiledTCheckBox() const { return FTiledBox; }
  bool PagedTCheckBox() const { return FPagedBox; }
  // The form asked to be painted again since the last FormPaint.
  bool NeedsPaint() const { return FNeedsPaint; }

  // The font the font controls edit, and the sample shown.
  TFont* CurrentFont = nullptr;
  bool DisplayGrid = false;
  int LeftMarginUnit = 0;
  int TopMarginUnit = 0;

  // The layout in and out.
  bool PagedBlocks = false;
  bool Tiled = false;
  TPrinterOrientation Orientation = poPortrait;
  int SubBlockLines = 0;
  int LinePitch = 0;
  int LeftMargin = 0;
  int TopMargin = 0;
  TFont HeaderFont, Header2Font, Header3Font, Heading1Font, Heading2Font, DBGridCaptionFont, DBGridFont, TextFont,
      WrappedTextFont, StringsFont;

 private:
  void ShowGrid();
  // Moves an up-down; its edit's handler runs when the text changed and the
  // handlers are attached.
  void MoveUpDown(TUpDown& up_down, int position, void (TPrintConfigForm::*handler)());
  void CheckBox(bool& box, bool checked, void (TPrintConfigForm::*handler)());
  void SetStyle(bool TFontStyles::*style, bool checked);
  void Invalidate() { FNeedsPaint = true; }

  TCanvas& FCanvas;
  std::vector<std::string> FItemNames;
  int FItemIndex = -1;
  std::vector<std::string> FFontNames;
  std::string FFontText;
  std::string FTopMarginText;
  TUpDown FSize{2, 40, 1, 10};
  TUpDown FMargin{0, 20, 1, 3};
  TUpDown FTopMargin{0, 8, 1, 0};
  TUpDown FPitch{50, 400, 10, 100};
  TUpDown FSubBlock{0, 20, 1, 5};
  bool FBold = false, FUnderline = false, FItalic = false;
  bool FLandscape = false;
  bool FTiledBox = false, FPagedBox = false;
  bool FEditHandlersAttached = false;
  bool FNeedsPaint = false;
};

}  // namespace brulon
