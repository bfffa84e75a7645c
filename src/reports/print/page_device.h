#pragma once
// The drawing layer of the print engine: fonts, a canvas that measures and
// draws text, and a page device (the printer) that runs a print job of
// sheets. Units are device pixels; the PDF device is one implementation,
// the recording device of the tests another.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

enum TPrinterOrientation : int { poPortrait = 0, poLandscape = 1 };

// Alignment of a text inside its column.
enum TAlignment : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

struct TFontStyles {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool operator==(const TFontStyles&) const = default;
};

constexpr int kDefaultCharset = 1;

struct TFont {
  std::string Name = "Arial";
  int Size = 10;  // points
  TFontStyles Style;
  unsigned Color = 0;  // 0xBBGGRR; black
  int Charset = kDefaultCharset;
  bool operator==(const TFont&) const = default;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TCanvas {
 public:
  virtual ~TCanvas() = default;
  virtual void SetFont(const TFont& font) = 0;
  virtual const TFont& Font() const = 0;
  // Advance width and line height (ascent plus descent) of `text` in the
  // current font.
  virtual int TextWidth(std::string_view text) = 0;
  virtual int TextHeight(std::string_view text) = 0;
  // Draws `text` with its top-left corner at (x, y).
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  // As TextOut, showing only what falls inside `clip`.
  virtual void TextRect(const TRect& clip, int x, int y, std::string_view text) = 0;
  virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
  // The font families this canvas can draw, for the layout editor's list.
  virtual std::vector<std::string> FontFamilies() = 0;
};

// A printer: one print job at a time, made of sheets. BeginDoc opens the
// first sheet, NewPage ends it and opens the next, EndDoc ends the job.
class TPageDevice {
 public:
  virtual ~TPageDevice() = default;
  // The name shown as the selected printer.
  virtual std::string Name() const = 0;
  // Both take effect at the next BeginDoc.
  virtual void SetOrientation(TPrinterOrientation orientation) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  // Size of a sheet in pixels, for the orientation of the job.
  virtual int PageWidth() const = 0;
  virtual int PageHeight() const = 0;
  virtual TCanvas& Canvas() = 0;
};

}  // namespace brulon
