// The PDF conversion runs the outside converter in a private profile with a
// time limit; stand-in converter scripts show each outcome.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "office/xls_pdf.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::TempFolder;

// Installs `body` as an executable script and points the settings at it.
class ConverterScript {
 public:
  // The settings are shared by the whole program, so the object swaps them in for its own lifetime
  // only. `folder` has to outlive it, because the installed program path points inside that
  // folder.
  ConverterScript(const TempFolder& folder, const std::string& body, int timeout = 20) {
    auto script = folder.Write("soffice", "#!/bin/sh\n" + body);
    // The script is started as a program, so its owner needs the execute permission as well as
    // read.
    chmod(script.c_str(), 0700);
    // The copy is taken before the new settings go in; the destructor puts back exactly this.
    saved_ = PdfConverterSettings();
    TPdfConverterSettings settings;
    settings.program = script.string();
    settings.timeout_seconds = timeout;
    SetPdfConverterSettings(settings);
  }
  ~ConverterScript() { SetPdfConverterSettings(saved_); }

 private:
  TPdfConverterSettings saved_;
};

// Writes "%PDF" and its arguments into <outdir>/<input name>.pdf.
const char* kGoodConverter = R"(
out=""; prev=""; last=""
for a in "$@"; do
  if [ "$prev" = "--outdir" ]; then out="$a"; fi
  prev="$a"; last="$a"
done
name=$(basename "$last"); name="${name%.*}"
printf '%%PDF-1.4 %s\n' "$*" > "$out/$name.pdf"
)";

TEST(XlsStreamToPdfStream, RunsTheConverterInAPrivateProfile) {
  TempFolder folder;
  ConverterScript converter(folder, kGoodConverter);
  TMemoryStream xls(std::string("PK\x03\x04", 4) + "rest"), pdf("x");
  // Output goes in at the stream's current position: with one byte already there, the PDF starts
  // at offset 1 and the "x" survives.
  pdf.SetPosition(1);
  ASSERT_TRUE(XlsStreamToPdfStream(xls, pdf));
  const std::string& text = pdf.Bytes();
  EXPECT_EQ(text.substr(0, 9), "x%PDF-1.4");
  EXPECT_NE(text.find("-env:UserInstallation=file:///"), std::string::npos);
  EXPECT_NE(text.find("--headless"), std::string::npos);
  EXPECT_NE(text.find("--convert-to pdf"), std::string::npos);
  EXPECT_NE(text.find("workbook.xlsx"), std::string::npos);  // the format told by the content

  // These eight bytes are the signature of a compound file, the container of the older XLS format.
  TMemoryStream old_xls(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), pdf2;
  ASSERT_TRUE(XlsStreamToPdfStream(old_xls, pdf2));
  // The input path is the last argument and the script ends its line after it, so the newline here
  // rules out "workbook.xlsx".
  EXPECT_NE(pdf2.Bytes().find("workbook.xls\n"), std::string::npos);
}

// All four failures share one input and one output stream, so the size check at the end covers
// each of them.
TEST(XlsStreamToPdfStream, FailuresAreClearErrors) {
  TMemoryStream xls("a,b\r\n"), pdf;
  {
    TempFolder folder;
    TPdfConverterSettings saved = PdfConverterSettings();
    TPdfConverterSettings missing;
    missing.program = "brulon-no-such-converter";
    SetPdfConverterSettings(missing);
    try {
      XlsStreamToPdfStream(xls, pdf);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("is not installed"), std::string::npos) << e.what();
    }
    SetPdfConverterSettings(saved);
  }
  {
    TempFolder folder;
    // What the converter writes to its error output must reach the exception's message.
    ConverterScript converter(folder, "echo 'source file could not be loaded' >&2; exit 1\n");
    try {
      XlsStreamToPdfStream(xls, pdf);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("could not be loaded"), std::string::npos) << e.what();
    }
  }
  {
    TempFolder folder;
    ConverterScript converter(folder, "exit 0\n");
    EXPECT_THROW(XlsStreamToPdfStream(xls, pdf), std::runtime_error);  // no PDF is no success
  }
  {
    TempFolder folder;
    // The limit is 1 second against a 30 second sleep, so finishing within the 10 seconds checked
    // below shows the wait was cut short.
    ConverterScript converter(folder, "sleep 30\n", 1);
    auto start = std::chrono::steady_clock::now();
    try {
      XlsStreamToPdfStream(xls, pdf);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("was stopped"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // No failed conversion may leave partial output behind.
  EXPECT_EQ(pdf.Size(), 0u);
}

}  // namespace
}  // namespace brulon
