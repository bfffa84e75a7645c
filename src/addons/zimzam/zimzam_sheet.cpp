/*
 * Loads a queue row's attached workbook into a table and offers byte-wise text helpers. The load
 * runs in stages: attachment name, intake of the archive, fill from the first workbook, column
 * check. Each stage that fails returns its text at once, so an empty result means all of them
 * passed.
 */
#include "addons/zimzam/zimzam_sheet.h"

#include <exception>

#include "addons/frame/addon_frame.h"
#include "addons/frame/attachment_intake.h"
#include "addons/frame/sheet_loader.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon::zimzam {

std::string LoadReportSheet(TZRKUserSession& session, const std::string& id, std::string_view reference,
                            std::span<const std::string_view> required, TVirtualTable& sheet) {
  // Serves only the error text below; with no matching attachment the name is empty and the load
  // still goes on.
  TQuery named{"attachments"};
  statements::Open(session, named,
                   "SELECT [File_Name] FROM *database*.[attachments] WHERE [Link_Id]='*currentid*' AND "
                   "[File_Name]<>'ProcessLog.txt' ORDER BY [File_DateTime], [Id]",
                   reference, id);
  const std::string file_name = named.IsEmpty() ? std::string() : named.AsString("File_Name");
  addons::TAttachmentIntake intake(session);
  if (!intake.Take(id, {".XLS", ".XLSX"}, reference) || intake.Workbooks().empty())
    return "Error: No se puede abrir el archivo: " + file_name;
  addons::TAddonSheetLoader loader;
  std::string loaded;
  try {
    loader.ConnectXLS(intake.Workbooks().front().path);
    loaded = loader.FillDatasetXLS(true, sheet, "", 5);
  } catch (const std::exception& e) {
    // A thrown failure becomes an answer text, so it leaves through the same test as a loader's
    // refusal.
    loaded = addons::InterruptedAnswer("", e.what());
  }
  if (loaded != "OK") return loaded;
  // Runs after the fill, so a layout error leaves the rows in `sheet`.
  for (std::string_view name : required)
    if (sheet.FieldIndex(name) < 0) return std::string(kLayoutError);
  return {};
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Without(std::string text, std::string_view characters) {
  // Compares single bytes, so `characters` should be ASCII: "é" (C3 A9) would also strip the C3
  // from "ñ".
  std::erase_if(text, [&](char c) { return characters.find(c) != std::string_view::npos; });
  return text;
}

}  // namespace brulon::zimzam
