#pragma once
// A page device for tests: fixed text metrics (a character is as wide as
// the font's size in points, a line twice as high) and a record of every
// sheet and of what was drawn on it, in drawing order.

#include <functional>
#include <string>
#include <vector>

#include "reports/print/page_device.h"

namespace brulon::test {

struct TDrawnText {
  int x = 0, y = 0;
  std::string text;
  TFont font;
  bool clipped = false;
  TRect clip;
};

class TRecordingCanvas : public TCanvas {
 public:
  void SetFont(const TFont& font) override { font_ = font; }
  const TFont& Font() const override { return font_; }
  int TextWidth(std::string_view text) override;
  int TextHeight(std::string_view) override { return Height ? Height(font_) : 2 * font_.Size; }
  void TextOut(int x, int y, std::string_view text) override;
  void TextRect(const TRect& clip, int x, int y, std::string_view text) override;
  void DrawLine(int, int, int, int) override { ++lines; }
  std::vector<std::string> FontFamilies() override { return {"Arial", "Courier New"}; }

  // Line height of a font, in place of twice its size.
  std::function<int(const TFont&)> Height;
  // Texts drawn since the last sheet began; the device moves them into its sheets.
  std::vector<TDrawnText> drawn;
  int lines = 0;

 private:
  TFont font_;
};

class TRecordingPageDevice : public TPageDevice {
 public:
  TRecordingPageDevice(int page_width, int page_height) : width_(page_width), height_(page_height) {}

  std::string Name() const override { return "Recording printer"; }
  void SetOrientation(TPrinterOrientation orientation) override { orientation_ = orientation; }
  void SetTitle(std::string_view title) override { title_ = std::string(title); }
  void BeginDoc() override;
  void NewPage() override;
  void EndDoc() override;
  int PageWidth() const override { return orientation_ == poLandscape ? height_ : width_; }
  int PageHeight() const override { return orientation_ == poLandscape ? width_ : height_; }
  TCanvas& Canvas() override { return canvas; }

  // Every sheet of the last job with its texts; a sheet nothing was drawn
  // on is still listed.
  std::vector<std::vector<TDrawnText>> sheets;
  std::string title() const { return title_; }
  int jobs_begun = 0, jobs_ended = 0;
  TRecordingCanvas canvas;

 private:
  void CloseSheet();

  int width_, height_;
  TPrinterOrientation orientation_ = poPortrait;
  std::string title_;
  bool open_ = false;
};

}  // namespace brulon::test
