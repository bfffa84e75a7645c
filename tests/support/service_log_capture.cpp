/*
 * Sends the service log to a file in a temporary folder while the object lives, and counts its
 * error lines that contain a given text.
 */
#include "support/service_log_capture.h"

#include <fstream>

#include "base/service_log.h"

namespace brulon::test {

ServiceLogCapture::ServiceLogCapture() { OpenServiceLog(folder_.Path() / "service.log"); }

ServiceLogCapture::~ServiceLogCapture() { CloseServiceLog(); }

int ServiceLogCapture::ErrorLinesWith(const std::string& text) const {
  std::ifstream in(folder_.Path() / "service.log");
  int found = 0;
  // A line counts once however often the text occurs in it.
  for (std::string line; std::getline(in, line);)
    if (line.find("| Error: ") != std::string::npos && line.find(text) != std::string::npos) ++found;
  return found;
}

}  // namespace brulon::test
