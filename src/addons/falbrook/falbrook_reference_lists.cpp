// CFDI reference lists: the outside ledger's reference of each issued or
// received CFDI, loaded from a spreadsheet into xx_refcfdi.
#include <optional>
#include <stdexcept>

#include "addons/frame/addon_intake.h"
#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_archive.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/user_session.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_falbrook_processFiles";
constexpr std::string_view kSelectLoaded =
    "SELECT [Id] FROM *database*.[xx_refcfdi] WHERE [ArchivoOrigen]='*currentid*' LIMIT 1";
constexpr std::string_view kCannotOpen = "No se puede abrir el archivo: ";

enum class TKind { Text, DateTime, Decimal, Whole };

struct THeader {
  std::string_view header;  // trimmed, A to Z lowered
  std::string_view column;
  TKind kind;
};

const THeader kIssuedHeaders[] = {
    {"serie", "Serie", TKind::Text},
    {"folio", "Folio", TKind::Text},
    {"uuid", "UUID", TKind::Text},
    {"fecha", "FechaHora", TKind::DateTime},
    {"rfc emisor", "RfcEmisor", TKind::Text},
    {"rfc receptor", "RfcReceptor", TKind::Text},
    {"clave del cliente", "ClaveCliente", TKind::Text},
    {"subtotal", "SubTotal", TKind::Decimal},
    {"descuento", "Descuento", TKind::Decimal},
    {"006totalimpuestosretenidos", "ImpuestosRetenidos", TKind::Decimal},
    {"006totalimpuestostrasladados", "ImpuestosTrasladados", TKind::Decimal},
    {"006total", "Total", TKind::Decimal},
    {"moneda", "Moneda", TKind::Text},
    {"referencia", "Referencia", TKind::Text},
};

const THeader kReceivedHeaders[] = {
    {"serie", "Serie", TKind::Text},
    {"folio", "Folio", TKind::Text},
    {"uuid", "UUID", TKind::Text},
    {"fecha emision", "FechaHora", TKind::DateTime},
    {"rfc emisor", "RfcEmisor", TKind::Text},
    {"rfc receptor", "RfcReceptor", TKind::Text},
    {"vendor", "ClaveVendor", TKind::Text},
    {"total", "Total", TKind::Decimal},
    {"documentno", "Referencia", TKind::Text},
    {"status", "Status", TKind::Whole},
};

const std::vector<std::string> kColumns = {
    "Id",    "Tipo",     "Serie",      "Folio",         "UUID",         "FechaHora",  "RfcEmisor",
    "RfcReceptor", "ClaveCliente", "ClaveVendor", "SubTotal", "Descuento", "ImpuestosRetenidos",
    "ImpuestosTrasladados", "Total", "Moneda", "Referencia", "Status", "ArchivoOrigen", "FechaProceso"};

std::string HeaderKey(std::string_view header) {
  std::string key(Trim(header));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// A cell's value for its column; a text that does not convert leaves the
// column empty (0 for a whole number).
Value Converted(const std::string& cell, TKind kind, const TRegionalFormat& format) {
  const std::string text(Trim(cell));
  switch (kind) {
    case TKind::Text:
      return Value(text);
    case TKind::DateTime: {
      std::optional<TDateTime> moment = ReadRegionalDate(text, format);
      return moment ? Value::DateTime(*moment) : Value();
    }
    case TKind::Decimal: {
      std::optional<std::string> number = RegionalNumberText(text, format);
      return number ? Value(*number) : Value();
    }
    case TKind::Whole: {
      std::optional<int64_t> number = ParseInteger(text);
      return Value(number ? *number : int64_t{0});
    }
  }
  return Value();
}

}  // namespace

namespace falbrook {

// One loader for both lists: the received list differs by its headers, its
// Tipo and its once-per-file-name rule.
std::string LoadReferenceList(Taddon_falbrook_processFiles& addon, TZRKUserSession& db, const std::string& vid,
                              bool received) {
  // 1. Noted at the start: the load's moment.
  const TDateTime started = Now();
  // The list's lines and the row's end are one unit: a retry cannot store
  // the lines twice.
  return WorkOwnRow(db, vid, kTag, [&]() -> TRowEnd {
    TAddonIntake intake(db, kTag);
    if (!intake.ReadRow(vid)) return TRowEnd::Waits("Error: No recs");
    auto fail = [](const std::string& outcome) { return TRowEnd::Ended(QueueStatus::Error, outcome); };

    // 2. and 3. The first attachment, its archive's first entry.
    if (!intake.ReadFirstAttachment(vid)) throw std::runtime_error("the row has no attachment");
    const std::string file_name = FileNameOfPath(intake.AttachmentName());
    if (intake.Unpack({}, true) != TIntakeOutcome::Ok) return fail(std::string(kInvalidZip) + " " + intake.Problem());
    // 4. The spreadsheet must be there.
    if (intake.Entries().empty()) return fail(std::string(kCannotOpen) + file_name);

    // 5. Its first sheet, every value as shown.
    TXlsWorkbook workbook = TXlsWorkbook::Open(intake.Entries().front().file);
    workbook.SetActiveSheet(1);
    TVirtualTable table{"datasetExcel"};
    const std::string read = XlsSheetToVirtualTable(true, table, &workbook, "");
    if (read != "OK") return fail(read);

    // A received list loads once per file name.
    if (received) {
      TQuery loaded{"xx_refcfdi"};
      statements::Open(db, loaded, kSelectLoaded, kTag, file_name);
      if (!loaded.IsEmpty()) return fail("Archivo: " + file_name + " Cargado Previamnete");
    }

    // 6. One row per line; columns of other headers are ignored.
    const TRegionalFormat format = addon.RegionalFormat();
    std::vector<std::pair<size_t, const THeader*>> matched;  // field of the table, its header
    for (size_t field = 0; field < table.FieldCount(); ++field) {
      const std::string key = HeaderKey(table.Field(field).name);
      const auto match = [&](const auto& headers) {
        for (const THeader& header : headers)
          if (header.header == key) matched.emplace_back(field, &header);
      };
      if (received) match(kReceivedHeaders); else match(kIssuedHeaders);
    }
    TTableRows rows("xx_refcfdi", kColumns);
    for (table.First(); !table.Eof(); table.Next()) {
      std::vector<Value>& row = rows.Append();
      for (const auto& [field, header] : matched)
        row[rows.ColumnIndex(header->column)] =
            Converted(NoNullString(table.FieldByIndex(field)), header->kind, format);
      row[rows.ColumnIndex("Id")] = Value(db.NewId10());
      row[rows.ColumnIndex("Tipo")] = Value(received ? "RE" : "EM");
      row[rows.ColumnIndex("ArchivoOrigen")] = Value(file_name);
      row[rows.ColumnIndex("FechaProceso")] = Value::DateTime(started);
    }
    // The whole list or none of it.
    if (!rows.Empty()) RequireOk(rows.Insert(db, db.EntityDatabase()));
    // 7. and 8.
    return TRowEnd::Ended(QueueStatus::Done, "OK");
  });
}

}  // namespace falbrook

std::string Taddon_falbrook_processFiles::Xls_LoadAndFill_xx_RefCfdi(const std::string& vid) {
  return falbrook::LoadReferenceList(*this, session(), vid, false);
}

std::string Taddon_falbrook_processFiles::Xls_LoadAndFill_xx_RefCfdiEg(const std::string& vid) {
  return falbrook::LoadReferenceList(*this, session(), vid, true);
}

}  // namespace brulon
