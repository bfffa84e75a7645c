/*
 * Records drawing instead of rendering it: texts gather on the canvas with the font of the moment,
 * and the device moves them into a sheet when a page or job ends. A job runs BeginDoc, NewPage as
 * needed, then EndDoc; NewPage or EndDoc outside a job throws.
 */
#include "recording_page_device.h"

#include <stdexcept>

#include "base/strings.h"

namespace brulon::test {

int TRecordingCanvas::TextWidth(std::string_view text) {
  return static_cast<int>(CharacterCount(text)) * font_.Size;
}

void TRecordingCanvas::TextOut(int x, int y, std::string_view text) {
  drawn.push_back(TDrawnText{x, y, std::string(text), font_, false, {}});
}

void TRecordingCanvas::TextRect(const TRect& clip, int x, int y, std::string_view text) {
  drawn.push_back(TDrawnText{x, y, std::string(text), font_, true, clip});
}

void TRecordingPageDevice::BeginDoc() {
  if (open_) throw std::logic_error("BeginDoc twice");
  open_ = true;
  ++jobs_begun;
  sheets.clear();
  // Drops texts drawn before the job, which would otherwise land on its first sheet.
  canvas.drawn.clear();
}

void TRecordingPageDevice::CloseSheet() {
  sheets.push_back(std::move(canvas.drawn));
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  canvas.drawn.clear();
}

void TRecordingPageDevice::NewPage() {
  if (!open_) throw std::logic_error("NewPage outside a job");
  CloseSheet();
}

void TRecordingPageDevice::EndDoc() {
  if (!open_) throw std::logic_error("EndDoc outside a job");
  CloseSheet();
  open_ = false;
  ++jobs_ended;
}

}  // namespace brulon::test
