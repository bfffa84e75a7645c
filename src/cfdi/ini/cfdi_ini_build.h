#pragma once
// One build of a CFDI INI document from a purchases_sales_master row: the
// rows the frame reads, the values derived once, the line list and the tax
// table, shared by the stages (header, concepts and taxes, extras and
// complements). Internal to the CFDI INI library.

#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"
#include "cfdi/ini/cfdi_ini_lines.h"
#include "db/database0.h"

namespace brulon::cfdi_ini {

enum class TVersion { Cfdi33, Cfdi40 };

// Every query of both builders carries this tag.
inline constexpr std::string_view kTag = "TServiceCFDI.Cfdi33CreateIniB64";
// The 4.0 comment line before optional keys.
inline constexpr std::string_view kOptional = ";Campos adicionales opcionales";

// The in-memory tax table of the concepts: one row per (TaxType, Percentage),
// TaxType matched without regard to case, Percentage by exact equality. A
// key not yet in the table is inserted before the current row, and the
// current row is the first one at the start of every line, so the order is
// not that of first appearance: it fixes the numbers of "[Impuestos]".
struct TTaxRow {
  double Base = 0;  // 4.0 transfers only
  std::string TaxType;  // the SAT code; withheld taxes with "RET" behind it
  double Amount = 0;
  double Percentage = 0;
  std::string Impuesto;
  std::string TipoFactor;
};

class TTaxTable {
 public:
  void StartLine() { current_ = 0; }
  // Adds a slot's amount (and base, for 4.0 transfers) to the row of its key.
  void Add(std::string_view tax_type, double percentage, double amount, const double* base,
           std::string_view impuesto, std::string_view tipo_factor);
  // Amounts (and bases) rounded to `decimals` places, ties to even.
  void Round(int decimals);
  const std::vector<TTaxRow>& Rows() const { return rows_; }

 private:
  std::vector<TTaxRow> rows_;
  size_t current_ = 0;
};

struct TBuild {
  TBuild(TZRKDatabase0& gateway, TVersion version) : gateway(gateway), version(version) {}

  TZRKDatabase0& gateway;
  TVersion version;
  bool V40() const { return version == TVersion::Cfdi40; }

  TQuery config{"database_config"};
  TQuery document{"purchases_sales_master"};
  TQuery lines{"purchases_sales_detail"};
  TQuery issuer{"legal_entities"};
  TQuery customer{"contacts_legal_entities"};
  TQuery place{"issue_place"};
  TQuery entity{"entities"};
  TQuery currency{"currencies"};
  TQuery related{"purchases_sales_master_sat_cfdirelacionados"};

  std::string database_ini;  // database_config Config_File
  std::string company_ini;   // the issuer's Config_File
  bool cfd22 = false;        // PAC key "cfd": the 2.2 layout of the 3.3 builder
  bool per_business_unit = false;
  std::string currency_code;  // C
  int decimals = 0;           // D, of C in sat_moneda

  TCfdiIniLines out;
  TTaxTable taxes;

  // Runs a query; one that fails fails the build with the gateway's answer
  // (a failed look-up must not read as "no row" and drop data silently).
  void Open(TQuery& query, std::string_view sql, std::string_view current_id, const TSqlParams& extra = {});
};

// Readers of the current row: NULL as empty text, as 0, or as no date.
std::string Text(const TDataset& row, std::string_view field);
double Number(const TDataset& row, std::string_view field);
int64_t Integer(const TDataset& row, std::string_view field);
// Dates: empty for NULL, else year/month/day with slashes; or with "-".
std::string DateSlash(const TDataset& row, std::string_view field);
std::string DateDashes(const TDataset& row, std::string_view field);
// Empty once trimmed.
bool Blank(std::string_view text);
// The four-decimal currency form without trailing zeros: 17.5, 20.
std::string CurrencyForm(double value);

// The stages, in the order the frame runs them.
void WriteHeader(TBuild& build);
void WriteConceptsAndTaxes(TBuild& build);
void WriteExtrasAndComplements(TBuild& build);
// The 3.3 retailer section, placed by the header after [Comprobante].
void WriteDetallista(TBuild& build);

}  // namespace brulon::cfdi_ini
