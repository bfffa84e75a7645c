/*
 * Prints Letter-size pages to a PDF file through cairo, and measures text with the same canvas
 * when no file is open. The device owns one canvas for its whole life and attaches it to the PDF
 * surface in BeginDoc and back to a tiny scratch surface when the job finishes. Callers work in
 * device pixels throughout; the scale set on attaching turns them into PDF points. NewPage and
 * EndDoc throw unless a job is open, and BeginDoc throws if one is.
 */
#include "reports/print/pdf_page_device.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/text_case.h"

namespace brulon {
namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kLetterWidthPoints = 612.0;   // 8.5 in
constexpr double kLetterHeightPoints = 792.0;  // 11 in

struct TFontAlias {
  const char* windows_name;
  const char* family;
};

// The Windows fonts a stored layout may name, drawn with free fonts of the
// same metrics; any other name goes to fontconfig as it is.
constexpr TFontAlias kFontAliases[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Verdana", "DejaVu Sans"},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
};

// The first three are alias names that FamilyOf maps to a Liberation family; the others reach
// fontconfig unchanged.
constexpr const char* kDrawableFamilies[] = {
    "Arial", "Courier New", "Times New Roman", "Liberation Sans", "Liberation Serif",
    "Liberation Mono", "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono",
};

// Whole names are compared and the first match wins; an empty name falls back to Liberation Sans.
std::string FamilyOf(const std::string& name) {
  for (const TFontAlias& alias : kFontAliases)
    if (SameText(name, alias.windows_name)) return alias.family;
  return name.empty() ? std::string("Liberation Sans") : name;
}

// Text of cairo's drawing on one context, in device pixels: the context is
// scaled so that one user unit is one pixel of the device.
class TCairoCanvas : public TCanvas {
 public:
  explicit TCairoCanvas(int dots_per_inch) : dots_per_inch_(dots_per_inch) {
    // A scratch context until a page surface is attached, so that text can
    // be measured before a job begins.
    scratch_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    Attach(scratch_);
  }
  // The canvas owns its context and the scratch surface, but not a surface handed to Attach, which
  // its caller must destroy.
  ~TCairoCanvas() override {
    if (cr_ != nullptr) cairo_destroy(cr_);
    cairo_surface_destroy(scratch_);
  }
  // A copy would hold the same raw cairo pointers and release them twice.
  TCairoCanvas(const TCairoCanvas&) = delete;
  TCairoCanvas& operator=(const TCairoCanvas&) = delete;

  // Draws on `surface` from now on (or on the scratch surface for null).
  void Attach(cairo_surface_t* surface) {
    if (cr_ != nullptr) cairo_destroy(cr_);
    cr_ = cairo_create(surface != nullptr ? surface : scratch_);
    // At 300 dots per inch the scale is 0.24, so 2550 pixels span 612 points. The scratch image is
    // left unscaled because its unit is a pixel already, which makes measurements agree on both.
    double scale = kPointsPerInch / dots_per_inch_;
    if (cairo_surface_get_type(surface != nullptr ? surface : scratch_) == CAIRO_SURFACE_TYPE_PDF)
      cairo_scale(cr_, scale, scale);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics keep widths the same on every surface and resolution.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    // A new context starts with cairo's default font and colour, so the current font has to be set
    // on it again.
    ApplyFont();
  }

  void SetFont(const TFont& font) override {
    font_ = font;
    ApplyFont();
  }
  const TFont& Font() const override { return font_; }

  int TextWidth(std::string_view text) override {
    cairo_text_extents_t extents;
    // cairo needs a terminated string, which a string_view does not promise.
    std::string owned(text);
    cairo_text_extents(cr_, owned.c_str(), &extents);
    // The advance, unlike the inked width, includes trailing blanks, so padded columns measure at
    // full width.
    return static_cast<int>(std::lround(extents.x_advance));
  }
  // The height comes from the font alone, so an empty text is as high as any other.
  int TextHeight(std::string_view) override {
    cairo_font_extents_t extents;
    cairo_font_extents(cr_, &extents);
    return static_cast<int>(std::lround(extents.ascent + extents.descent));
  }

  void TextOut(int x, int y, std::string_view text) override { Show(x, y, text); }

  void TextRect(const TRect& clip, int x, int y, std::string_view text) override {
    // A cairo clip can only shrink; restoring the saved state is what lifts it for later drawing.
    cairo_save(cr_);
    cairo_rectangle(cr_, clip.Left, clip.Top, clip.Right - clip.Left, clip.Bottom - clip.Top);
    cairo_clip(cr_);
    Show(x, y, text);
    cairo_restore(cr_);
  }

  void DrawLine(int x1, int y1, int x2, int y2) override {
    // Lines are 1 pixel wide up to 96 dots per inch and grow with the resolution after that: 3.125
    // pixels at 300.
    cairo_set_line_width(cr_, std::max(1.0, dots_per_inch_ / 96.0));
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
  }

  std::vector<std::string> FontFamilies() override {
    return std::vector<std::string>(std::begin(kDrawableFamilies), std::end(kDrawableFamilies));
  }

 private:
  void ApplyFont() {
    cairo_select_font_face(cr_, FamilyOf(font_.Name).c_str(),
                           font_.Style.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font_.Style.Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // A size of 0 or below would put the context in an error state for good.
    int points = std::max(1, std::abs(font_.Size));
    // Points become device pixels here: size 10 at 300 dots per inch is about 41.7. A negative
    // size counts by its absolute value.
    cairo_set_font_size(cr_, points * static_cast<double>(dots_per_inch_) / kPointsPerInch);
    // The lowest byte is red, so 0x0000FF draws red and 0xFF0000 blue.
    cairo_set_source_rgb(cr_, (font_.Color & 0xFF) / 255.0, ((font_.Color >> 8) & 0xFF) / 255.0,
                         ((font_.Color >> 16) & 0xFF) / 255.0);
  }

  void Show(int x, int y, std::string_view text) {
    cairo_font_extents_t font_extents;
    cairo_font_extents(cr_, &font_extents);
    std::string owned(text);
    // cairo places text by its baseline, while callers give the top edge; the ascent is the
    // distance between them.
    double baseline = y + font_extents.ascent;
    cairo_move_to(cr_, x, baseline);
    cairo_show_text(cr_, owned.c_str());
    if (font_.Style.Underline) {
      cairo_text_extents_t extents;
      cairo_text_extents(cr_, owned.c_str(), &extents);
      // The underline scales with the font: at 42 pixels it is 3 thick and lies 4.2 below the
      // baseline.
      double size = std::max(1, std::abs(font_.Size)) * static_cast<double>(dots_per_inch_) / kPointsPerInch;
      cairo_set_line_width(cr_, size / 14.0);
      cairo_move_to(cr_, x, baseline + size / 10.0);
      cairo_rel_line_to(cr_, extents.x_advance, 0);
      cairo_stroke(cr_);
    }
  }

  int dots_per_inch_;
  cairo_surface_t* scratch_ = nullptr;
  cairo_t* cr_ = nullptr;
  TFont font_;
};

// A job is open exactly while surface_ is not null; the checks in BeginDoc, RequireJob and the
// destructor rest on that.
class TPdfPageDevice : public TPageDevice {
 public:
  TPdfPageDevice(std::filesystem::path file, int dots_per_inch)
      : file_(std::move(file)), dots_per_inch_(dots_per_inch), canvas_(dots_per_inch) {}
  ~TPdfPageDevice() override {
    // An abandoned job is still closed, but its write status is dropped; only EndDoc reports a
    // failure.
    if (surface_ != nullptr) Finish();
  }

  std::string Name() const override { return file_.string(); }
  void SetOrientation(TPrinterOrientation orientation) override { orientation_ = orientation; }
  void SetTitle(std::string_view title) override { title_ = std::string(title); }

  void BeginDoc() override {
    if (surface_ != nullptr) throw std::runtime_error("A print job is already open on " + Name());
    double width = kLetterWidthPoints, height = kLetterHeightPoints;
    if (orientation_ == poLandscape) std::swap(width, height);
    cairo_surface_t* surface = cairo_pdf_surface_create(file_.c_str(), width, height);
    // cairo reports failure through the status of the surface it returns, and even a failed
    // surface must be destroyed. surface_ is set only after this check, so a failed BeginDoc
    // leaves no job open.
    cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      throw std::runtime_error("Cannot create the PDF file \"" + Name() + "\": " +
                               cairo_status_to_string(status));
    }
    surface_ = surface;
    if (!title_.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title_.c_str());
    canvas_.Attach(surface_);
  }

  void NewPage() override {
    RequireJob();
    // The context stays attached, so font and scale carry over to the next sheet.
    cairo_surface_show_page(surface_);
  }

  void EndDoc() override {
    RequireJob();
    // Finish has already closed the job when the error is thrown, so the destructor will not
    // finish it again.
    cairo_status_t status = Finish();
    if (status != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("Cannot write the PDF file \"" + Name() + "\": " + cairo_status_to_string(status));
  }

  int PageWidth() const override { return Pixels(orientation_ == poLandscape ? kLetterHeightPoints : kLetterWidthPoints); }
  int PageHeight() const override { return Pixels(orientation_ == poLandscape ? kLetterWidthPoints : kLetterHeightPoints); }
  TCanvas& Canvas() override { return canvas_; }

 private:
  // A portrait sheet at 300 dots per inch is 2550 by 3300 pixels.
  int Pixels(double points) const { return static_cast<int>(std::lround(points * dots_per_inch_ / kPointsPerInch)); }

  void RequireJob() const {
    if (surface_ == nullptr) throw std::runtime_error("No print job is open on " + Name());
  }

  cairo_status_t Finish() {
    canvas_.Attach(nullptr);  // the context must let go of the surface first
    cairo_surface_finish(surface_);
    // Finishing writes out the rest of the file, so the status is read after it, and before the
    // surface is destroyed.
    cairo_status_t status = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return status;
  }

  std::filesystem::path file_;
  int dots_per_inch_;
  TPrinterOrientation orientation_ = poPortrait;
  std::string title_;
  cairo_surface_t* surface_ = nullptr;
  TCairoCanvas canvas_;
};

}  // namespace

std::unique_ptr<TPageDevice> CreatePdfPageDevice(const std::filesystem::path& file, int dots_per_inch) {
  // Checked before construction, because the canvas divides by the resolution as soon as it
  // attaches.
  if (dots_per_inch <= 0) throw std::invalid_argument("The PDF printer needs a positive resolution");
  return std::make_unique<TPdfPageDevice>(file, dots_per_inch);
}

// This canvas stays on its 1 by 1 scratch image, so it serves for measuring text.
std::unique_ptr<TCanvas> CreateScreenCanvas() { return std::make_unique<TCairoCanvas>(kScreenPixelsPerInch); }

}  // namespace brulon
