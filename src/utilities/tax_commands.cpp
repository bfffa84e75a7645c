// Tax data of purchase and sales documents: tax ids copied down the lines of
// one CFDI, and the four tax totals of posted documents added up again from
// their lines.
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "utilities/process_utilities.h"
#include "utilities/utility_dates.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTagFill = "TProcessUtilities.FillSalesTax";
constexpr std::string_view kTagCalc = "TProcessUtilities.CalcIVA_IEPS_ISR";

// No line carries it, so the first line of a document is never filled.
constexpr std::string_view kNoPreviousUuid = "xxxxxxxxxxxxx";

// A NULL amount counts as zero, so a line without that tax adds nothing to the total instead of
// stopping the sum.
TCurrency Amount(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? TCurrency() : value.AsCurrency();
}

}  // namespace

// Walks the company's documents in Status 0 or NULL and, in each, carries the last tax ids down
// neighbouring lines of the same SAT_Cfdi_UUID. With three lines of one UUID holding Sales1 ids
// "T1", "" and "", both blanks become "T1". Nothing is caught here, so a database error leaves
// through the caller, unlike in CalcIVA_IEPS_ISR.
std::string TProcessUtilities::FillSalesTax(const std::string& ACompany) {
  TZRKUserSession& db = session();
  TQuery documents{std::string(kTagFill)};
  Open(db, documents,
       "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company] = '*company*' AND ([Status] = 0 OR "
       "[Status] IS NULL) ORDER BY [Number], [Id]",
       kTagFill, {}, {{"*company*", ACompany}});
  for (documents.First(); !documents.Eof(); documents.Next()) {
    TQuery lines{std::string(kTagFill)};
    Open(db, lines,
         "SELECT [Id], [SAT_Cfdi_UUID], [Document_Tax_Sales1_Id], [Document_Tax_Sales2_Id] FROM "
         "*database*.[purchases_sales_detail] WHERE [Company] = '*company*' AND [Purchases_Sales_Id] = '*currentid*' "
         "ORDER BY [Line], [Id]",
         kTagFill, documents.AsString("Id"), {{"*company*", ACompany}});
    // Declared inside the document loop, so ids are not carried from the last line of one document
    // to the first line of the next.
    std::string previous_uuid(kNoPreviousUuid), previous_sales1, previous_sales2;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      const std::string uuid = lines.AsString("SAT_Cfdi_UUID");
      std::string sales1 = lines.AsString("Document_Tax_Sales1_Id");
      std::string sales2 = lines.AsString("Document_Tax_Sales2_Id");
      if (uuid == previous_uuid) {
        TFieldValues values;
        // The assignment inside the call does two jobs: it queues the value for the write and puts
        // it in the local, which becomes the previous id below. Without it, a run of blanks would
        // be filled for its first line alone. An id already present is kept, and the two slots are
        // filled independently.
        if (sales1.empty() && !previous_sales1.empty()) values.emplace_back("Document_Tax_Sales1_Id", sales1 = previous_sales1);
        if (sales2.empty() && !previous_sales2.empty()) values.emplace_back("Document_Tax_Sales2_Id", sales2 = previous_sales2);
        if (!values.empty()) Update(db, "purchases_sales_detail", lines.AsString("Id"), values);
      }
      // Runs for every line, matching or not, so a line with a new UUID replaces the remembered
      // ids with its own, even when they are blank.
      previous_uuid = uuid;
      previous_sales1 = sales1;
      previous_sales2 = sales2;
    }
  }
  return "OK";
}

// Sums the line taxes of documents in Status 70 or above and overwrites the four totals on each
// master. Since totals are replaced and not added to, a second run over unchanged lines gives the
// same figures.
std::string TProcessUtilities::CalcIVA_IEPS_ISR(const std::string& ACompany, const std::string& ATypeCode,
                                                const std::string& AFromDate, const std::string& AToDate) {
  TZRKUserSession& db = session();
  std::string from, to;
  // Both dates are read before any query, and the first unreadable one ends the command. The query
  // takes everything below the end date plus one day, so an end of 2024-03-31 still includes a
  // document of that day at 18:00.
  for (auto [text, out] : {std::pair{&AFromDate, &from}, std::pair{&AToDate, &to}}) {
    auto date = ReadCommandDate(*text);
    if (!date) return InvalidDateMessage(*text);
    *out = DateTimeToText(*date).substr(0, 10);
  }
  try {
    TQuery documents{std::string(kTagCalc)};
    Open(db, documents,
         "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company] = '*company*' AND [Type_Code] = "
         "'*type*' AND [DateTime] >= '*from*' AND [DateTime] < '*to*' + INTERVAL 1 DAY AND [Status] >= 70 "
         "ORDER BY [Number], [Id]",
         kTagCalc, {}, {{"*company*", ACompany}, {"*type*", ATypeCode}, {"*from*", from}, {"*to*", to}});
    for (documents.First(); !documents.Eof(); documents.Next()) {
      TQuery lines{std::string(kTagCalc)};
      // The left joins keep a line whose tax id is blank or missing from the taxes table; an inner
      // join would lose its other taxes too.
      Open(db, lines,
           "SELECT d.[Document_Tax_Sales1_Amount], d.[Document_Tax_Sales2_Amount], d.[Document_Tax_Retention1_Amount], "
           "d.[Document_Tax_Retention2_Amount], s1.[Tax_Type] AS [Sales1_Type], s2.[Tax_Type] AS [Sales2_Type], "
           "r1.[Tax_Type] AS [Retention1_Type], r2.[Tax_Type] AS [Retention2_Type] FROM "
           "*database*.[purchases_sales_detail] d "
           "LEFT JOIN *database*.[taxes] s1 ON s1.[Id] = d.[Document_Tax_Sales1_Id] "
           "LEFT JOIN *database*.[taxes] s2 ON s2.[Id] = d.[Document_Tax_Sales2_Id] "
           "LEFT JOIN *database*.[taxes] r1 ON r1.[Id] = d.[Document_Tax_Retention1_Id] "
           "LEFT JOIN *database*.[taxes] r2 ON r2.[Id] = d.[Document_Tax_Retention2_Id] "
           "WHERE d.[Purchases_Sales_Id] = '*currentid*'",
           kTagCalc, documents.AsString("Id"));
      // Four-decimal amounts: every addition is rounded as it is made.
      TCurrency iva, ieps, withheld_iva, withheld_isr;
      for (lines.First(); !lines.Eof(); lines.Next()) {
        // The type names must match the column aliases in the query above, since the prefix
        // "Sales" or "Retention" also decides the side.
        struct Slot {
          std::string_view type, amount;
        } slots[] = {{"Sales1_Type", "Document_Tax_Sales1_Amount"},
                     {"Sales2_Type", "Document_Tax_Sales2_Amount"},
                     {"Retention1_Type", "Document_Tax_Retention1_Amount"},
                     {"Retention2_Type", "Document_Tax_Retention2_Amount"}};
        for (const Slot& slot : slots) {
          const std::string type = lines.AsString(slot.type);
          const TCurrency amount = Amount(lines, slot.amount);
          const bool sales = slot.type.rfind("Sales", 0) == 0;
          // Type and side must both fit: "IVA" in a retention slot is added nowhere. A line with
          // IVA 160.00, IEPS 80.00 and IVARET 106.67 adds those amounts to the first three totals
          // and nothing to the ISR one.
          if (sales && type == "IVA") iva += amount;
          if (sales && type == "IEPS") ieps += amount;
          if (!sales && type == "IVARET") withheld_iva += amount;
          if (!sales && type == "ISRRET") withheld_isr += amount;
        }
      }
      // Also reached by a document without lines, which gets four zeros.
      Update(db, "purchases_sales_master", documents.AsString("Id"),
             {{"Total_Tax_Sales_IVA", iva},
              {"Total_Tax_Sales_IEPS", ieps},
              {"Total_Tax_Retentions_IVA", withheld_iva},
              {"Total_Tax_Retentions_ISR", withheld_isr}});
    }
  } catch (const std::exception& error) {
    // The failure text becomes the answer, and documents after the failing one are not reached.
    return error.what();
  }
  return "OK";
}

}  // namespace brulon
