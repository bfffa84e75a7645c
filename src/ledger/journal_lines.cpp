#include "ledger/journal_lines.h"

#include <cmath>
#include <stdexcept>

#include "base/dataset.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/user_session.h"
#include "ledger/expression_evaluator.h"
#include "ledger/script_references.h"

namespace brulon {
namespace {

constexpr std::string_view kSelectGrContact =
    "SELECT * FROM *database*.[gr_contacts] WHERE [Company]='*company*' AND [Id]='*currentid*'";
constexpr std::string_view kSelectLegalContact =
    "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Company]='*company*' AND [Id]='*currentid*'";

constexpr std::string_view kUnbalanced = "OK:Póliza creada Error:No cuadra la póliza";
constexpr std::string_view kUnbalancedReporting = "OK:Póliza creada Error:No cuadra la póliza Multimoneda Reporting_";

// The columns of a line row, in the order of JournalLineColumns().
enum Column : size_t {
  kLine, kAccount, kDescription, kDebit, kCredit, kSourceDebit, kSourceCredit, kReportingDebit,
  kReportingCredit, kReportingCurrencyExchange, kCompany, kBusinessUnit, kContact, kItem, kProject,
  kCostCenter, kDocument, kNetDays, kUserField1, kAuxiliary1, kAuxiliary2, kAuxiliary3, kUnits, kUnits2,
  kWarehouse, kInventory, kDate, kFlag1, kFlag2, kFlag3, kIdJournal, kId, kSatCfdiUuid, kSatCfdiTaxId,
  kSatCfdiId, kSourceCurrencyId, kSourceCurrencyExchange, kSourceAmount, kTax1Percentage, kTax1Amount,
  kTax2Percentage, kTax2Amount, kTax3Percentage, kTax3Amount, kColumnCount
};

constexpr std::string_view kColumnNames[kColumnCount] = {
    "Line", "Account", "Description", "Debit", "Credit", "Source_Debit", "Source_Credit", "Reporting_Debit",
    "Reporting_Credit", "Reporting_Currency_Exchange", "Company", "Business_Unit", "Contact", "Item", "Project",
    "Cost_Center", "Document", "Net_Days", "User_Field1", "Auxiliary1", "Auxiliary2", "Auxiliary3", "Units",
    "Units2", "Warehouse", "Inventory", "Date", "Flag_1", "Flag_2", "Flag_3", "Id_Journal", "Id",
    "SAT_Cfdi_UUID", "SAT_Cfdi_TaxId", "SAT_Cfdi_Id", "Source_Currency_Id", "Source_Currency_Exchange",
    "Source_Amount", "Tax1_Percentage", "Tax1_Amount", "Tax2_Percentage", "Tax2_Amount", "Tax3_Percentage",
    "Tax3_Amount"};

TCurrency Money(double value) { return TCurrency::FromDouble(value); }
TCurrency MoneyOf(const Value& value) { return value.IsNull() ? TCurrency() : value.AsCurrency(); }

void Negate(Value& value) {
  TCurrency amount = MoneyOf(value);
  if (amount != TCurrency()) value = Value(-amount);
}

std::string OrNone(std::string text) { return text.empty() ? std::string("#") : text; }

class TLineWriter {
 public:
  TLineWriter(const TJournalSection& section, TQuery& source, const TJournalLinesContext& context,
              TTableRows& lines)
      : section_(section), source_(source), row_(source), context_(context), lines_(lines),
        reporting_journal_(context.journal_type == "RV") {}

  TJournalLinesResult Run() {
    TJournalLinesResult result{"OK", false};
    for (source_.First(); !source_.Eof(); source_.Next()) {
      if (!DetailLinesOfRow(result)) return result;
    }
    if (!SummaryLines(result)) return result;
    Balance(result);
    return result;
  }

 private:
  std::string Key(int entry, std::string_view suffix) const { return TJournalSection::EntryKey(entry, suffix); }

  std::string AccountId(const std::string& account) const {
    if (context_.accounts) {
      auto found = context_.accounts->find(LowerCase(account));
      if (found != context_.accounts->end()) return found->second;
    }
    return account;
  }

  std::string LimitError(std::string_view code, int entry, std::string_view part) const {
    return "Error " + std::string(code) + ": RecordCount " + std::to_string(row_counter_) + " Script " +
           context_.script_code + " ha excedido el límite de partidas permitidas - " +
           std::to_string(context_.line_limit) + " Asiento." + std::to_string(entry) + std::string(part);
  }

  // Detail entries 2, 3, ... for the current row; false when the line limit stops the journal.
  bool DetailLinesOfRow(TJournalLinesResult& result) {
    ++row_counter_;
    const TJournalValueReader values(section_, row_);
    for (int entry = 2; !section_.Raw(Key(entry, ".Detail.Account")).empty();) {
      auto key = [&](std::string_view suffix) { return Key(entry, suffix); };
      std::string account = AccountId(values.Text(key(".Detail.Account")));
      if (reclassification_ == 0 && IsReclassification(values.Text(key(".Detail.VarDocReclassification"))))
        reclassification_ = 1;
      if (!IsIepsTaxType(values.Text(key(".Detail.TaxType")))) {
        bool delete_zero = !KeepsZeroAmounts(values.Raw(key(".Detail.DeleteIfAmountCero")));
        bool holds = values.Condition(key(".Detail.IF")) && values.Condition(key(".Detail.IF2"));
        context_.amount->SetText(values.Text(key(".Detail.Amount")));
        if (reporting_journal_) context_.reporting_amount->SetText(values.Text(key(".Detail.AmountReporting")));
        double amount = EvaluatorAmount(*context_.amount, 2);
        if (holds && !(delete_zero && !reporting_journal_ && amount == 0)) {
          if (line_counter_ > context_.line_limit) {
            result = {LimitError("00-2", entry, ".Detail "), true};
            return false;
          }
          WriteDetailLine(values, entry, account, amount);
        }
      }
      // A reclassification entry is applied twice: the old document, then the new one.
      if (reclassification_ == 1) {
        reclassification_ = 2;
      } else {
        reclassification_ = 0;
        ++entry;
      }
    }
    return true;
  }

  void WriteDetailLine(const TJournalValueReader& values, int entry, const std::string& account, double amount) {
    auto key = [&](std::string_view suffix) { return Key(entry, suffix); };
    std::vector<Value>& line = lines_.Append();
    line[kLine] = Value(static_cast<int64_t>(++line_counter_));
    line[kAccount] = Value(account);
    line[kDescription] = Value(values.Text(key(".Detail.Description")));
    context_.source_amount->SetText(values.Text(key(".Detail.Source_Amount")));
    double source = EvaluatorAmount(*context_.source_amount, 2);
    bool debit = IsDebitType(values.Raw(key(".Detail.Type"))) != context_.invert_debit_credit;
    const TCurrency zero;
    SetSide(line, debit, Money(amount), Money(source));
    if (reporting_journal_) {
      line[debit ? kReportingDebit : kReportingCredit] = Value(Money(EvaluatorAmount(*context_.reporting_amount, 2)));
      line[debit ? kReportingCredit : kReportingDebit] = Value(zero);
    }
    if (reclassification_ == 1) Negate(line[kDebit]), Negate(line[kCredit]);
    if (context_.reversal) {
      for (size_t column : {kDebit, kCredit, kSourceDebit, kSourceCredit}) Negate(line[column]);
      if (reporting_journal_) Negate(line[kReportingDebit]), Negate(line[kReportingCredit]);
    }
    SetCommonColumns(line, values, entry, ".Detail.",
                     reclassification_ == 1 ? ".Detail.DocumentOld" : ".Detail.Document");
    line[kFlag1] = Value(1);
    line[kFlag2] = Value(1);
    line[kFlag3] = Value(1);
    line[kIdJournal] = Value(context_.journal_id);
    line[kId] = Value(context_.session->NewId10());
    SetSatColumns(line, values, entry, ".Detail.");
    std::string source_currency = values.Text(key(".Detail.Source_Currency_Id"));
    line[kSourceCurrencyId] = Value(source_currency);
    std::string reporting_currency = values.Text(key(".Detail.Reporting_Source_Currency_Id"));
    if (reporting_currency.empty()) reporting_currency = source_currency;

    auto evaluate = [&](std::string_view suffix, int decimals) {
      return values.Amount(key(suffix), decimals, *context_.amount);
    };
    line[kSourceCurrencyExchange] = Value(Money(evaluate(".Detail.Source_Currency_Exchange", 4)));
    line[kSourceAmount] = Value(Money(evaluate(".Detail.Source_Amount", 2)));
    line[kTax1Percentage] = Value(evaluate(".Detail.Tax1_Percentage", 6));
    line[kTax1Amount] = Value(Money(evaluate(".Detail.Tax1_Amount", 4)));
    line[kTax2Percentage] = Value(evaluate(".Detail.Tax2_Percentage", 6));
    line[kTax2Amount] = Value(Money(evaluate(".Detail.Tax2_Amount", 4)));
    line[kTax3Percentage] = Value(evaluate(".Detail.Tax3_Percentage", 6));
    line[kTax3Amount] = Value(Money(evaluate(".Detail.Tax3_Amount", 4)));
    SetReporting(line, reporting_currency, /*detail=*/true);

    double tolerance = evaluate(".Detail.AutoAdjustment", 2);
    if (tolerance != 0) {
      adjustment_line_ = lines_.Rows().size() - 1;
      adjustment_debit_ = debit;
      tolerance_ = Money(tolerance);
    }
  }

  // Summary entries 1, 2, ..., read on the first row; false when the line limit stops the journal.
  bool SummaryLines(TJournalLinesResult& result) {
    TStringGrid& grid = *context_.variables;
    grid.SetCells(1, 0, "VAR");
    grid.SetCells(2, 0, "VALUE");
    grid.SetCells(1, 1, "TotalCargosSumados");
    grid.SetCells(2, 1, FormatGeneral(debit_sum_.ToDouble()));
    grid.SetCells(1, 2, "TotalAbonosSumados");
    grid.SetCells(2, 2, FormatGeneral(credit_sum_.ToDouble()));
    context_.amount->SetVarGrid(&grid);
    context_.amount->SetUseVar(true);

    source_.First();
    const TJournalValueReader values(section_, row_);
    for (int entry = 1; !section_.Raw(Key(entry, ".Resumen.Account")).empty(); ++entry) {
      auto key = [&](std::string_view suffix) { return Key(entry, suffix); };
      if (!values.Condition(key(".Resumen.IF")) || !values.Condition(key(".Resumen.IF2"))) continue;
      std::string account = AccountId(values.Text(key(".Resumen.Account")));
      double amount = values.Amount(key(".Resumen.Amount"), 2, *context_.amount);
      if (amount == 0) continue;
      if (line_counter_ > context_.line_limit) {
        result = {LimitError("00-3", entry, ".Resumen "), true};
        return false;
      }
      WriteSummaryLine(values, entry, account, amount);
    }
    return true;
  }

  void WriteSummaryLine(const TJournalValueReader& values, int entry, const std::string& account, double amount) {
    auto key = [&](std::string_view suffix) { return Key(entry, suffix); };
    std::vector<Value>& line = lines_.Append();
    line[kLine] = Value(static_cast<int64_t>(++line_counter_));
    line[kAccount] = Value(account);
    line[kDescription] = Value(values.Text(key(".Resumen.Description")));
    std::string source_currency = values.Text(key(".Resumen.Source_Currency_Id"));
    line[kSourceCurrencyId] = Value(source_currency);
    std::string reporting_currency = values.Text(key(".Resumen.Reporting_Source_Currency_Id"));
    if (reporting_currency.empty()) reporting_currency = source_currency;
    line[kSourceCurrencyExchange] =
        Value(Money(values.Amount(key(".Resumen.Source_Currency_Exchange"), 4, *context_.source_amount)));
    TCurrency source = Money(values.Amount(key(".Resumen.Source_Amount"), 2, *context_.source_amount));
    line[kSourceAmount] = Value(source);
    bool debit = IsDebitType(values.Raw(key(".Resumen.Type"))) != context_.invert_debit_credit;
    SetSide(line, debit, Money(amount), source);
    if (context_.reversal)
      for (size_t column : {kDebit, kCredit, kSourceDebit, kSourceCredit}) Negate(line[column]);
    SetCommonColumns(line, values, entry, ".Resumen.", ".Resumen.Document");
    line[kFlag3] = Value(3);
    line[kIdJournal] = Value(context_.journal_id);
    line[kId] = Value(context_.session->NewId10());
    SetSatColumns(line, values, entry, ".Resumen.");
    SetReporting(line, reporting_currency, /*detail=*/false);
  }

  // The amount and the source amount on the line's side, 0 on the other;
  // the sums take the amount before any sign change.
  void SetSide(std::vector<Value>& line, bool debit, TCurrency amount, TCurrency source) {
    (debit ? debit_sum_ : credit_sum_) += amount;
    line[debit ? kDebit : kCredit] = Value(amount);
    line[debit ? kCredit : kDebit] = Value(TCurrency());
    line[debit ? kSourceDebit : kSourceCredit] = Value(source);
    line[debit ? kSourceCredit : kSourceDebit] = Value(TCurrency());
  }

  // Business unit, contact (copied when missing), item, project, cost centre, document and the rest.
  void SetCommonColumns(std::vector<Value>& line, const TJournalValueReader& values, int entry,
                        std::string_view kind, std::string_view document_key) {
    auto key = [&](std::string_view suffix) { return Key(entry, std::string(kind) + std::string(suffix)); };
    line[kCompany] = Value(context_.company);
    line[kBusinessUnit] = Value(values.Text(key("Bussines_Unit")));
    std::string contact = values.Text(key("Contact"));
    if (!contact.empty() && context_.contacts) context_.contacts->Copy(contact);
    line[kContact] = Value(OrNone(std::move(contact)));
    line[kItem] = Value(OrNone(values.Text(key("Item"))));
    line[kProject] = Value(OrNone(values.Text(key("Project"))));
    line[kCostCenter] = Value(OrNone(values.Text(key("Cost_Center"))));
    line[kDocument] = Value(values.Text(Key(entry, document_key)));
    line[kNetDays] = Value(values.WholeNumber(key("NetDays")));
    line[kUserField1] = Value(values.Text(key("User_Field1")));
    line[kAuxiliary1] = Value(values.Text(key("Auxiliary1")));
    line[kAuxiliary2] = Value(values.Text(key("Auxiliary2")));
    line[kAuxiliary3] = Value(values.Text(key("Auxiliary3")));
    line[kUnits] = Value(values.Number(key("Units")));
    line[kUnits2] = Value(values.Number(key("Units2")));
    line[kWarehouse] = Value(values.Text(key("Warehouse")));
    line[kInventory] = Value(values.WholeNumber(key("Inventory")));
    std::optional<TDateTime> date = values.Date(key("DocumentDate"));
    if (date && *date != 0) line[kDate] = Value::DateTime(*date);
  }

  void SetSatColumns(std::vector<Value>& line, const TJournalValueReader& values, int entry,
                     std::string_view kind) {
    auto key = [&](std::string_view suffix) { return Key(entry, std::string(kind) + std::string(suffix)); };
    line[kSatCfdiUuid] = Value(values.Text(key("SAT_Cfdi_UUID")));
    line[kSatCfdiTaxId] = Value(values.Text(key("SAT_Cfdi_Taxid")));
    line[kSatCfdiId] = Value(values.Text(key("SAT_Cfdi_Id")));
  }

  // Amounts in the company's reporting currency, by the journal's exchange rate.
  void SetReporting(std::vector<Value>& line, const std::string& line_currency, bool detail) {
    const TCurrency rate = context_.exchange_rate;
    const TCurrency zero;
    if (!reporting_journal_ && !line_currency.empty() && !context_.reporting_currency.empty()) {
      bool same = line_currency == context_.reporting_currency;
      if (rate > zero && !same) {
        line[kReportingDebit] = Value(Money(RoundHalfEven(MoneyOf(line[kDebit]).ToDouble() / rate.ToDouble(), 2)));
        line[kReportingCredit] = Value(Money(RoundHalfEven(MoneyOf(line[kCredit]).ToDouble() / rate.ToDouble(), 2)));
      } else if (!same || (rate > zero && detail && MoneyOf(line[kSourceCurrencyExchange]) == TCurrency::FromRaw(10000))) {
        line[kReportingDebit] = Value(zero);
        line[kReportingCredit] = Value(zero);
      } else {
        line[kReportingDebit] = line[kSourceDebit];
        line[kReportingCredit] = line[kSourceCredit];
      }
    }
    line[kReportingCurrencyExchange] = Value(rate > zero || !detail ? rate : zero);
  }

  // Debits against credits over the amounts as stored (signs of reversal and
  // reclassification included), so that a journal reported balanced is.
  void Balance(TJournalLinesResult& result) {
    auto& rows = lines_.Rows();
    auto check = [&](size_t debit_column, size_t credit_column, std::string_view unbalanced) {
      TCurrency debits, credits;
      for (const auto& line : rows) debits += MoneyOf(line[debit_column]), credits += MoneyOf(line[credit_column]);
      if (debits == credits) return;
      TCurrency difference = debits - credits;
      TCurrency size = difference < TCurrency() ? -difference : difference;
      if (size < tolerance_ && adjustment_line_ < rows.size()) {
        std::vector<Value>& line = rows[adjustment_line_];
        if (adjustment_debit_) {
          line[debit_column] = Value(MoneyOf(line[debit_column]) - difference);
        } else {
          line[credit_column] = Value(MoneyOf(line[credit_column]) + difference);
        }
        return;
      }
      result.text = unbalanced;
    };
    check(kDebit, kCredit, kUnbalanced);
    check(kReportingDebit, kReportingCredit, kUnbalancedReporting);
  }

  const TJournalSection& section_;
  TQuery& source_;
  TDatasetRowSource row_;
  const TJournalLinesContext& context_;
  TTableRows& lines_;
  const bool reporting_journal_;

  int reclassification_ = 0;
  int64_t line_counter_ = 0;
  int64_t row_counter_ = 0;
  TCurrency debit_sum_, credit_sum_;  // as evaluated, before any sign change: the summary variables
  size_t adjustment_line_ = static_cast<size_t>(-1);
  bool adjustment_debit_ = false;
  TCurrency tolerance_;
};

}  // namespace

std::vector<std::string> JournalLineColumns() { return {std::begin(kColumnNames), std::end(kColumnNames)}; }

void TJournalContactCopier::Copy(const std::string& contact) {
  if (known_.contains(contact)) return;
  const TSqlParams params{{"*company*", company_}};
  TQuery found("gr_contacts");
  std::string result = session_.OpenDataset(found, kSelectGrContact, "", contact, "GLCreateJournals-Contact", params);
  if (!result.starts_with("OK")) throw std::runtime_error(result);
  if (found.IsEmpty()) {
    TQuery source("contacts_legal_entities");
    result = session_.OpenDataset(source, kSelectLegalContact, "", contact, "GLCreateJournals-ContactSource", params);
    if (!result.starts_with("OK")) throw std::runtime_error(result);
    if (!source.IsEmpty()) {
      result = session_.InsertRow("gr_contacts", {{"Id", Value(source.AsString("Id"))},
                                                  {"Company", Value(source.AsString("Company"))},
                                                  // gr_contacts keeps a shorter name, cut as the platform's fields cut.
                                                  {"Name", Value(LeftCharacters(source.AsString("Name"), 120))},
                                                  {"Tax_Id", Value(source.AsString("Tax_Id"))},
                                                  {"Flag_1", Value(1)},
                                                  {"Flag_2", Value(1)},
                                                  {"Flag_3", Value(1)}});
      if (!result.starts_with("OK")) throw std::runtime_error(result);
    }
  }
  known_.insert(contact);
}

TJournalLinesResult WriteJournalLines(const TJournalSection& section, TQuery& source,
                                      const TJournalLinesContext& context, TTableRows& lines) {
  return TLineWriter(section, source, context, lines).Run();
}

}  // namespace brulon
