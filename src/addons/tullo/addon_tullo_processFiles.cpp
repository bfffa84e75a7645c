#include "addons/tullo/addon_tullo_processFiles.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/frame/attachment_intake.h"
#include "addons/frame/sheet_loader.h"
#include "base/character_cuts.h"
#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "Taddon_tullo_processFiles";
constexpr std::string_view kSection = "TULLO";
constexpr int kLinesPerCycle = 5000;
constexpr size_t kItemsPerQuery = 500;

constexpr std::string_view kSelectWaiting =
    "SELECT [Id], [Company], [xx_number], [xx_taxpayer_id] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Status_Process]=60 AND ([UUID_CFDI] IS NULL OR [UUID_CFDI]='') AND [xx_number]<>'' ORDER BY [Id] "
    "LIMIT 5000";
constexpr std::string_view kSelectLine =
    "SELECT [Id], [Company], [xx_number], [xx_taxpayer_id] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectOwnTaxId =
    "SELECT [Tax_Id] FROM *database*.[legal_entities] WHERE [Id]='*line_company*'";
constexpr std::string_view kSelectInvoices =
    "SELECT [Id], [Type_Code], [Serie], [Number], [UUID], [Sender_TaxId], [Receptor_TaxId], "
    "CAST([Total_Amount] AS CHAR) AS [Total], [Currency_Id], CAST([Currency_Exchange] AS CHAR) AS [Rate] "
    "FROM *database*.[electronic_invoice] WHERE [Company]='*line_company*' AND ";
constexpr std::string_view kSelectInvoiceKeys =
    "SELECT [Id], [UUID], [Sender_TaxId] FROM *database*.[electronic_invoice] WHERE [Company]='*line_company*' AND ";
constexpr std::string_view kSelectRegisters =
    "SELECT [Id] FROM *database*.[process] WHERE [Process_Type]='Addons' AND [Status]=10 "
    "AND [Parameters_0]='REGISTRO_PAGOS' ORDER BY [Id]";
constexpr std::string_view kMapAccounts =
    "UPDATE *database*.[gl_journals_import_detail] SET [Numcta_Brulon] = SUBSTRING([Numcta], 10, 9) "
    "WHERE [Numcta_Brulon] = '' AND CHAR_LENGTH([Numcta]) >= 10";

constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";
constexpr std::string_view kCannotOpen = "No se puede abrir el archivo de Excel ";
constexpr std::string_view kUnknown = "Error desconocido";

// Texts compare as the database compares them: without case, trailing
// blanks ignored.
std::string Key(std::string_view text) { return LowerCase(TrimRight(text)); }

// A folio as a whole number: digits only (blanks around allowed), else none.
std::optional<int64_t> WholeNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// An item of a list placeholder: a quoted literal, its quotes doubled.
std::string Literal(std::string_view text) {
  std::string item = "'";
  for (char c : text) item += c == '\'' ? std::string("''") : std::string(1, c);
  return item + "'";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  return list;
}

struct TInvoice {
  std::string id, type, uuid, sender, receptor, total, currency, rate;
  std::string uuid_lower, uuid_plain;  // lower case; the second without dashes
  bool complete = false;               // the columns of a fill were read
};

// Lower case for the ASCII texts of UUIDs and tax ids, without the cost of
// the general case mapping (the index of a cycle can hold many invoices).
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// What the index reads: every column of a fill for the exact searches, only
// the keys for the piece search (its invoices are many, its fills few).
enum class TInvoiceKeys { Uuid, Folio, Sender, None };

// The invoices of one company that the cycle's lines can reach, by the
// three keys the searches use; each key holds the invoices its own query
// returned.
struct TInvoiceIndex {
  std::deque<TInvoice> invoices;  // stable: the fills point into it
  std::unordered_map<std::string, size_t> by_id;
  std::unordered_map<std::string, std::vector<size_t>> by_uuid, by_sender;
  std::map<std::pair<std::string, int64_t>, std::vector<size_t>> by_folio;

  void Add(const TQuery& rows, TInvoiceKeys keys) {
    auto column = [&](std::string_view name) { return rows.FieldIndex(name); };
    const int id = column("Id"), uuid = column("UUID"), sender = column("Sender_TaxId");
    const int serie = column("Serie"), number = column("Number");
    for (size_t i = 0; i < rows.RecordCount(); ++i) {
      const TDataset::Row& row = rows.RowAt(i);
      const std::string key = NoNullString(row[id]);
      auto [found, added] = by_id.emplace(key, invoices.size());
      if (added) {
        TInvoice e;
        e.id = key;
        e.uuid = NoNullString(row[uuid]);
        e.sender = NoNullString(row[sender]);
        e.uuid_lower = AsciiLower(e.uuid);
        e.uuid_plain = e.uuid_lower;
        e.uuid_plain.erase(std::remove(e.uuid_plain.begin(), e.uuid_plain.end(), '-'), e.uuid_plain.end());
        invoices.push_back(std::move(e));
      }
      const size_t at = found->second;
      if (keys != TInvoiceKeys::Sender && !invoices[at].complete) Complete(invoices[at], rows, row);
      if (keys == TInvoiceKeys::Uuid && !row[uuid].IsNull()) by_uuid[Key(invoices[at].uuid)].push_back(at);
      if (keys == TInvoiceKeys::Sender && !row[sender].IsNull()) by_sender[Key(invoices[at].sender)].push_back(at);
      if (keys == TInvoiceKeys::Folio && !row[serie].IsNull() && !row[number].IsNull())
        by_folio[{Key(row[serie].AsText()), row[number].AsInteger()}].push_back(at);
    }
  }

  // The columns of a fill from a full row.
  static void Complete(TInvoice& e, const TQuery& rows, const TDataset::Row& row) {
    auto text = [&](std::string_view name) { return NoNullString(row[rows.FieldIndex(name)]); };
    e.type = text("Type_Code");
    e.receptor = text("Receptor_TaxId");
    e.total = text("Total");
    e.currency = text("Currency_Id");
    e.rate = text("Rate");
    if (e.total.empty()) e.total = "0";
    if (e.rate.empty()) e.rate = "0";
    e.complete = true;
  }
};

struct TLine {
  std::string id, company, number, taxpayer;
};

// What the searches make of a line.
struct TFill {
  const TInvoice* invoice = nullptr;
  std::string vinculo;  // the piece search only
};

// Series and folio of search A: "CFD..." with its first blank at position 5
// or later; the folio runs to the first "-" after the blank, else 15
// characters.
std::optional<std::pair<std::string, std::string>> SeriesAndFolioA(std::string_view number) {
  if (!number.starts_with("CFD")) return std::nullopt;
  const size_t blank = number.find(' ');
  if (blank == std::string_view::npos || blank < 4) return std::nullopt;
  const size_t dash = number.find('-');
  const std::string_view folio = dash != std::string_view::npos && dash > blank
                                     ? number.substr(blank + 1, dash - blank - 1)
                                     : MiddleCharacters(number.substr(blank + 1), 0, 15);
  return std::make_pair(std::string(number.substr(0, blank)), std::string(folio));
}

// Series and folio of search B: the characters that are neither digits nor
// blanks, and the digits.
std::pair<std::string, std::string> SeriesAndFolioB(std::string_view number) {
  std::pair<std::string, std::string> parts;
  for (char c : number) {
    if (c >= '0' && c <= '9') parts.second += c;
    else if (c != ' ') parts.first += c;
  }
  return parts;
}

// The UUID of search C: 32 characters, trimmed, given their four dashes.
std::optional<std::string> UuidC(std::string_view number) {
  const std::string_view text = Trim(number);
  if (text.size() != 32 || CharacterCount(text) != 32) return std::nullopt;
  return std::string(text.substr(0, 8)) + "-" + std::string(text.substr(8, 4)) + "-" +
         std::string(text.substr(12, 4)) + "-" + std::string(text.substr(16, 4)) + "-" +
         std::string(text.substr(20, 12));
}

// The six pieces of search D: xx_number without dashes, lower case, cut in
// pieces of a sixth of its length (dashes counted).
std::vector<std::string> PiecesD(std::string_view number) {
  const size_t k = CharacterCount(number) / 6;
  std::string plain;
  for (char c : number)
    if (c != '-') plain += c;
  plain = LowerCase(plain);
  std::vector<std::string> pieces;
  for (size_t i = 0; i < 6; ++i) pieces.emplace_back(MiddleCharacters(plain, i * k, k));
  return pieces;
}

bool PieceSearchApplies(const TLine& line) { return CharacterCount(line.number) >= 28 && !Key(line.taxpayer).empty(); }

// The one invoice of `candidates` that `accept` takes; none when no or
// several invoices are taken.
template <typename TAccept>
const TInvoice* Single(const TInvoiceIndex& index, const std::vector<size_t>* candidates, TAccept accept) {
  if (!candidates) return nullptr;
  const TInvoice* found = nullptr;
  for (size_t at : *candidates) {
    const TInvoice& e = index.invoices[at];
    if (!accept(e)) continue;
    if (found) return nullptr;
    found = &e;
  }
  return found;
}

const std::vector<size_t>* Lookup(const std::map<std::pair<std::string, int64_t>, std::vector<size_t>>& folios,
                                  const std::string& series, const std::string& folio) {
  const std::optional<int64_t> number = WholeNumber(folio);
  if (!number) return nullptr;
  auto it = folios.find({Key(series), *number});
  return it == folios.end() ? nullptr : &it->second;
}

TFill Search(const TInvoiceIndex& index, const TLine& line) {
  TFill fill;
  if (auto a = SeriesAndFolioA(line.number)) {
    if (const TInvoice* e = Single(index, Lookup(index.by_folio, a->first, a->second), [](const TInvoice& e) {
          const std::string type = Key(e.type);
          return type == "ecfdi32in" || type == "ecfdi32eg";
        }))
      fill.invoice = e;
  }
  const auto b = SeriesAndFolioB(line.number);
  const std::string taxpayer = Key(line.taxpayer);
  if (const TInvoice* e = Single(index, Lookup(index.by_folio, b.first, b.second), [&](const TInvoice& e) {
        return Key(e.sender) == taxpayer || Key(e.receptor) == taxpayer;
      }))
    fill.invoice = e;
  if (auto c = UuidC(line.number)) {
    auto it = index.by_uuid.find(Key(*c));
    if (const TInvoice* e = Single(index, it == index.by_uuid.end() ? nullptr : &it->second,
                                   [](const TInvoice&) { return true; }))
      fill.invoice = e;
  }
  // The pieces only when nothing exact was found, and only an unambiguous best.
  if (fill.invoice || !PieceSearchApplies(line)) return fill;
  auto sender = index.by_sender.find(taxpayer);
  if (sender == index.by_sender.end()) return fill;
  const std::vector<std::string> pieces = PiecesD(line.number);
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    int best = 0;
    const TInvoice* chosen = nullptr;
    bool tie = false;
    for (size_t at : sender->second) {
      const TInvoice& e = index.invoices[at];
      if (e.uuid_lower.find(piece) == std::string::npos) continue;
      int score = 1;
      for (size_t j = 1; j < pieces.size(); ++j)
        score += !pieces[j].empty() && e.uuid_plain.find(pieces[j]) != std::string::npos;
      if (score < 2 || score < best) continue;
      tie = score == best;
      best = score;
      chosen = &e;
    }
    if (best < 2) continue;
    if (!tie) {
      fill.invoice = chosen;
      fill.vinculo = std::to_string(best) + " partes";
    }
    break;
  }
  return fill;
}

void OpenChunked(TZRKUserSession& db, TInvoiceIndex& index, const std::string& company, std::string_view select,
                 const std::string& where, const std::vector<std::string>& items, TInvoiceKeys keys) {
  for (size_t first = 0; first < items.size(); first += kItemsPerQuery) {
    const std::vector<std::string> chunk(items.begin() + first,
                                         items.begin() + std::min(items.size(), first + kItemsPerQuery));
    TQuery rows{"electronic_invoice"};
    statements::Open(db, rows, std::string(select) + where, kTag, "",
                     {statements::Param("line_company", company), TSqlParam{"*items*", Joined(chunk)}});
    index.Add(rows, keys);
  }
}

// The invoices of `company` that its lines can reach: by the UUIDs of
// search C, by the series and folios of searches A and B, and those of the
// senders of search D.
void LoadIndex(TZRKUserSession& db, TInvoiceIndex& index, const std::string& company,
               const std::vector<const TLine*>& lines) {
  std::set<std::string> uuids, senders;
  std::set<std::pair<std::string, int64_t>> folios;
  auto add_folio = [&](const std::string& series, const std::string& folio) {
    if (auto number = WholeNumber(folio)) folios.insert({Key(series), *number});
  };
  for (const TLine* line : lines) {
    if (auto a = SeriesAndFolioA(line->number)) add_folio(a->first, a->second);
    const auto b = SeriesAndFolioB(line->number);
    add_folio(b.first, b.second);
    if (auto c = UuidC(line->number)) uuids.insert(Literal(Key(*c)));
    if (PieceSearchApplies(*line)) senders.insert(Literal(Key(line->taxpayer)));
  }
  OpenChunked(db, index, company, kSelectInvoices, "[UUID] IN (*items*)", {uuids.begin(), uuids.end()},
              TInvoiceKeys::Uuid);
  OpenChunked(db, index, company, kSelectInvoiceKeys, "[Sender_TaxId] IN (*items*)", {senders.begin(), senders.end()},
              TInvoiceKeys::Sender);
  // Series and folios in chunks of pairs, each read as the series of the
  // chunk crossed with its folios (the index on Company, Serie, Number).
  const std::vector<std::pair<std::string, int64_t>> pairs(folios.begin(), folios.end());
  for (size_t first = 0; first < pairs.size(); first += kItemsPerQuery) {
    std::set<std::string> series, numbers;
    for (size_t i = first; i < std::min(pairs.size(), first + kItemsPerQuery); ++i) {
      series.insert(Literal(pairs[i].first));
      numbers.insert(std::to_string(pairs[i].second));
    }
    TQuery rows{"electronic_invoice"};
    statements::Open(db, rows, std::string(kSelectInvoices) + "[Serie] IN (*series*) AND [Number] IN (*numbers*)",
                     kTag, "",
                     {statements::Param("line_company", company),
                      TSqlParam{"*series*", Joined({series.begin(), series.end()})},
                      TSqlParam{"*numbers*", Joined({numbers.begin(), numbers.end()})}});
    index.Add(rows, TInvoiceKeys::Folio);
  }
}

// The columns of a fill for the invoices the piece search chose.
void CompleteChosen(TZRKUserSession& db, TInvoiceIndex& index, const std::string& company,
                    const std::vector<TFill>& fills) {
  std::set<std::string> ids;
  for (const TFill& fill : fills)
    if (fill.invoice && !fill.invoice->complete) ids.insert(Literal(fill.invoice->id));
  OpenChunked(db, index, company, kSelectInvoices, "[Id] IN (*items*)", {ids.begin(), ids.end()}, TInvoiceKeys::None);
}

std::string OwnTaxId(TZRKUserSession& db, const std::string& company) {
  TQuery row{"legal_entities"};
  statements::Open(db, row, kSelectOwnTaxId, kTag, "", {statements::Param("line_company", company)});
  return row.IsEmpty() ? std::string() : row.AsString("Tax_Id");
}

// A line's row of the derived table the write joins: Id, filled (0/1),
// UUID, counterpart, total, currency, rate, vinculo.
std::string WriteRow(const TLine& line, const TFill& fill, const std::string& own_tax_id) {
  if (!fill.invoice) return Joined({Literal(line.id), "0", "''", "''", "0", "''", "0", "''"});
  const TInvoice& e = *fill.invoice;
  // Received when the sender is not the company itself: the sender is the counterpart.
  const std::string& counterpart = e.sender != own_tax_id ? e.sender : e.receptor;
  return Joined({Literal(line.id), "1", Literal(LeftCharacters(e.uuid, 40)), Literal(LeftCharacters(counterpart, 13)),
                 e.total, Literal(LeftCharacters(e.currency, 3)), e.rate, Literal(fill.vinculo)});
}

// Writes the fills of `rows` (WriteRow texts) in one statement; with
// `set_status` the lines also end at 0.
void WriteFills(TZRKUserSession& db, const std::vector<std::string>& rows, bool set_status) {
  std::string sql =
      "UPDATE *database*.[gl_journals_import_detail] d JOIN (SELECT '' AS [Id], 0 AS [F], '' AS [U], '' AS [R], "
      "0 AS [T], '' AS [M], 0 AS [X], '' AS [V] FROM DUAL WHERE 1 = 0";
  TSqlParams params;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "*r" + std::to_string(i) + "*";
    sql += " UNION ALL SELECT " + name;
    params.push_back(TSqlParam{name, rows[i]});
  }
  sql += ") v ON v.[Id] = d.[Id] SET ";
  if (set_status) sql += "d.[Status_Process] = 0, ";
  sql += "d.[UUID_CFDI] = IF(v.[F] = 1, v.[U], d.[UUID_CFDI]), d.[RFC_CFDI] = IF(v.[F] = 1, v.[R], d.[RFC_CFDI]), "
         "d.[MontoTotal_CFDI] = IF(v.[F] = 1, v.[T], d.[MontoTotal_CFDI]), "
         "d.[Moneda_CFDI] = IF(v.[F] = 1, v.[M], d.[Moneda_CFDI]), "
         "d.[TipCamb_CFDI] = IF(v.[F] = 1, v.[X], d.[TipCamb_CFDI]), "
         "d.[xx_vinculo] = IF(v.[V] = '', d.[xx_vinculo], v.[V])";
  if (set_status) sql += " WHERE d.[Status_Process] = 60";
  statements::Exec(db, sql, params);
}

// Searches `lines` and writes what they found, a chunk per statement. A
// chunk the database refuses is written line by line; with `set_status`, a
// line whose write is refused ends at 9. The texts of refused writes.
std::vector<std::string> FillLines(TZRKUserSession& db, const std::vector<TLine>& lines, bool set_status) {
  std::map<std::string, std::vector<const TLine*>> by_company;
  for (const TLine& line : lines) by_company[line.company].push_back(&line);
  std::vector<std::string> refused;
  for (const auto& [company, company_lines] : by_company) {
    TInvoiceIndex index;
    LoadIndex(db, index, company, company_lines);
    const std::string own_tax_id = OwnTaxId(db, company);
    std::vector<TFill> fills;
    for (const TLine* line : company_lines) fills.push_back(Search(index, *line));
    CompleteChosen(db, index, company, fills);
    std::vector<std::string> rows;
    for (size_t i = 0; i < fills.size(); ++i) rows.push_back(WriteRow(*company_lines[i], fills[i], own_tax_id));
    for (size_t first = 0; first < rows.size(); first += kItemsPerQuery) {
      const size_t last = std::min(rows.size(), first + kItemsPerQuery);
      try {
        WriteFills(db, {rows.begin() + first, rows.begin() + last}, set_status);
        continue;
      } catch (const std::exception&) {
      }
      for (size_t i = first; i < last; ++i) {
        try {
          WriteFills(db, {rows[i]}, set_status);
        } catch (const std::exception& e) {
          refused.push_back("id " + company_lines[i]->id + ": " + e.what());
          // A line lost with the database keeps its status for the next run.
          if (set_status && !RowWaitsAfter(db, kTag, company_lines[i]->id, e.what()))
            statements::Update(db, "gl_journals_import_detail", company_lines[i]->id, {{"Status_Process", Value(9)}});
        }
      }
    }
  }
  return refused;
}

std::vector<TLine> ReadLines(const TQuery& rows) {
  std::vector<TLine> lines;
  for (size_t i = 0; i < rows.RecordCount(); ++i)
    lines.push_back({NoNullString(rows.ValueAt(i, "Id")), NoNullString(rows.ValueAt(i, "Company")),
                     NoNullString(rows.ValueAt(i, "xx_number")), NoNullString(rows.ValueAt(i, "xx_taxpayer_id"))});
  return lines;
}

// "!" escapes the pattern characters of a text that must match itself.
std::string LikePrefix(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  return pattern + "%";
}

constexpr std::string_view kRegisterLines =
    " WHERE [Company] = '*row_company*' AND [xx_number] LIKE '*pattern*' ESCAPE '!' AND [xx_taxpayer_id] = '*rfc*'";

std::string SheetNumber(const TVirtualTable& sheet, std::string_view title, const TRegionalFormat& format) {
  const std::string text = std::string(Trim(sheet.AsString(title)));
  if (text.empty()) return "0";
  const std::optional<std::string> number = RegionalNumberText(text, format);
  if (!number) throw std::runtime_error(std::string(title) + " no numérico: " + text);
  return *number;
}

std::optional<std::string> SheetDate(const TVirtualTable& sheet, std::string_view title,
                                     const TRegionalFormat& format) {
  const std::string text = std::string(Trim(sheet.AsString(title)));
  if (text.empty()) return std::nullopt;
  const std::optional<TDateTime> date = ReadRegionalDate(text, format);
  if (!date) throw std::runtime_error(std::string(title) + " no es una fecha: " + text);
  return DateTimeToText(*date);
}

// The payment columns of one sheet row as the UPDATE's SET list; throws on a
// missing title or a value that does not convert.
std::string PaymentAssignments(const TVirtualTable& sheet, const TRegionalFormat& format, TSqlParams& params) {
  std::string set;
  auto text = [&](std::string_view column, std::string_view title) {
    const std::string name = "*" + std::string(column) + "*";
    params.push_back(statements::Param(column, sheet.AsString(title)));
    set += std::string(set.empty() ? "" : ", ") + "[" + std::string(column) + "] = '" + name + "'";
  };
  auto number = [&](std::string_view column, std::string_view title) {
    const std::string name = "*" + std::string(column) + "*";
    params.push_back(TSqlParam{name, SheetNumber(sheet, title, format)});
    set += std::string(set.empty() ? "" : ", ") + "[" + std::string(column) + "] = " + name;
  };
  auto date = [&](std::string_view column, std::string_view title) {
    const std::optional<std::string> value = SheetDate(sheet, title, format);
    if (!value) return;
    params.push_back(statements::Param(column, *value));
    set += ", [" + std::string(column) + "] = '*" + std::string(column) + "*'";
  };
  text("xx_moneda_original", "Moneda _Original");
  number("xx_monto_pago_impuesto", "Monto_Pago_Impuesto");
  text("xx_num_cheque", "Num_Cheque_o_Doc");
  number("xx_monto_cheque", "Monto_Cheque_o_Doc");
  text("xx_tipo_pago", "Tipo_Pago");
  text("xx_cuenta_bancaria", "Cuenta_Bancaria");
  text("xx_no_anticipo", "No_Anticipo");
  text("xx_cancelado", "Cancelado");
  date("xx_fecha_cheque", "Fecha_Cheque");
  date("xx_fecha_aplicacion", "FechaAplicacion");
  return set;
}

// Copies one sheet row onto the lines of its invoice number and RFC. A row
// whose values cannot be written fails only when some line would take them.
void ApplyPaymentRow(TZRKUserSession& db, const TVirtualTable& sheet, const std::string& company,
                     const TRegionalFormat& format) {
  const std::string invoice = sheet.AsString("Numero_Factura");
  const std::string rfc = sheet.AsString("RFC");
  if (invoice.empty()) return;
  TSqlParams keys = {statements::Param("row_company", company), statements::Param("pattern", LikePrefix(invoice)),
                     statements::Param("rfc", rfc)};
  TSqlParams params = keys;
  std::string set;
  try {
    set = PaymentAssignments(sheet, format, params);
  } catch (const std::exception&) {
    TQuery any{"gl_journals_import_detail"};
    statements::Open(db, any,
                     std::string("SELECT [Id] FROM *database*.[gl_journals_import_detail]") + std::string(kRegisterLines) +
                         " LIMIT 1",
                     kTag, "", keys);
    if (any.IsEmpty()) return;
    throw;
  }
  statements::Exec(db, "UPDATE *database*.[gl_journals_import_detail] SET " + set + std::string(kRegisterLines),
                   params);
}

}  // namespace

std::string Taddon_tullo_processFiles::Execute_Bulk() {
  TZRKUserSession& db = session();
  try {
    TQuery waiting{"gl_journals_import_detail"};
    statements::Open(db, waiting, kSelectWaiting, kTag);
    for (const std::string& refused : FillLines(db, ReadLines(waiting), true))
      WriteLog(std::string(kTag) + " FillUUID " + refused, "Err");
  } catch (const std::exception& e) {
    WriteLog(std::string(kTag) + " FillUUID: " + e.what(), "Err");
  }
  const std::string mapping = FillNumctaBrulon();
  if (!IsOkResult(mapping)) WriteLog(std::string(kTag) + " " + mapping, "Err");

  std::string failures;
  try {
    TQuery registers{"process"};
    statements::Open(db, registers, kSelectRegisters, kTag);
    for (registers.First(); !registers.Eof(); registers.Next()) {
      const std::string answer = FillPayments(registers.AsString("Id"));
      if (!IsOkResult(answer)) failures += "|" + answer;
    }
  } catch (const std::exception& e) {
    failures += "|" + addons::InterruptedAnswer("", e.what());
  }
  return failures.empty() ? "OK" : failures;
}

std::string Taddon_tullo_processFiles::FillUUID(const std::string& vid) {
  TZRKUserSession& db = session();
  try {
    TQuery row{"gl_journals_import_detail"};
    statements::Open(db, row, kSelectLine, kTag, vid);
    if (row.IsEmpty()) return "Error: No recs";
    const std::vector<std::string> refused = FillLines(db, ReadLines(row), false);
    return refused.empty() ? "OK" : std::string(kUnknown) + ": " + refused.front();
  } catch (const std::exception& e) {
    return addons::InterruptedAnswer(kUnknown, e.what());
  }
}

std::string Taddon_tullo_processFiles::FillNumctaBrulon() {
  try {
    statements::Exec(session(), kMapAccounts);
    return "OK";
  } catch (const std::exception& e) {
    return std::string("Error: No se puede asignar cuenta Brulon: ") + e.what();
  }
}

std::string Taddon_tullo_processFiles::FillPayments(const std::string& vid) {
  TZRKUserSession& db = session();
  {
    TQuery request{"process"};
    if (!statements::ReadProcessRow(db, request, vid, kTag)) return "Error: No recs";
  }
  // The lines a request writes and the request's end are one unit: an end
  // that cannot be written undoes the lines and the request waits.
  std::string answer;
  WorkQueueRow(db, vid, kTag, [&]() -> std::string {
    answer = "OK";
    int line = 0;
    try {
      TQuery request{"process"};
      if (!statements::ReadProcessRow(db, request, vid, kTag)) return answer = "Error: No recs";
      const std::string company = request.AsString("Company");
      const TRegionalFormat format = addons::AddonRegionalFormat(db, kSection);
      addons::TAttachmentIntake intake(db);
      if (!intake.Take(vid, {".XLS", ".XLSX", ".XLSM"}, kTag)) return answer = std::string(kInvalidZip);
      // An archive without workbooks would otherwise wait for ever.
      if (intake.Workbooks().empty()) return answer = std::string(addons::kNoWorkbooks);
      // Once a workbook fails, the later ones are not applied and the row
      // keeps that first failure; the failing workbook leaves none of its rows.
      std::string status = "OK";
      for (const addons::TIntakeWorkbook& workbook : intake.Workbooks()) {
        if (status != "OK") break;
        line = 0;
        addons::TAddonSheetLoader loader;
        if (!loader.ConnectXLS(workbook.path)) status = std::string(kCannotOpen) + workbook.entry_name;
        if (status == "OK") {
          TVirtualTable sheet;
          status = loader.FillDatasetXLS(true, sheet, "", 5);
          if (status == "OK") {
            TTransactionGuard book(db);
            line = 1;
            for (sheet.First(); !sheet.Eof(); sheet.Next()) {
              ++line;
              ApplyPaymentRow(db, sheet, company, format);
            }
            book.Commit();
          }
        }
      }
      return IsOkResult(status) ? std::string("OK") : status;
    } catch (const addons::EAddonSetting& e) {
      return answer = e.what();
    } catch (const std::exception& e) {
      if (IsTransactionConflict(e.what())) throw;  // the unit runs again
      answer = std::string(kUnknown);
      return std::string(kUnknown) + " en la línea: " + std::to_string(line) + ": " + e.what();
    }
  });
  return answer;
}

}  // namespace brulon
