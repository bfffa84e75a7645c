// Documents posted once: a document whose outcome write is refused once is
// posted by the next cycle with no second journal, treasury document or
// inventory transaction.
#include <gtest/gtest.h>

#include "documents/document_posting.h"
#include "documents/sales_invoices.h"
#include "documents_fixture.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

class DocumentsOnce : public DocumentsTest {
 protected:
  TQueueCheck Case(const std::string& name, const std::string& type, int status, const std::string& script,
                   std::function<void()> cycle) {
    TQueueCheck check{name,
                      {"purchases_sales_detail", "journals_config", "next_numbers", "gl_journals_master",
                       "gl_journals_detail", "treasury_master", "treasury_detail", "inventory_transactions",
                       "inventory_transactions_detail"},
                      {"SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, ':', Last_Status) ORDER BY Id) "
                       "FROM purchases_sales_master"},
                      [=, this] {
                        Document("D1", type, 1, status, ", Treasury_Paid", ", 1");
                        Line("D1", 1, "IT1", "2", "100");
                        Script(script);
                      },
                      std::move(cycle)};
    check.queue_table = "purchases_sales_master";
    check.final_statuses = "70, 72, 9";
    return check;
  }
};

TEST_F(DocumentsOnce, APaidDocumentIsPostedOnceWhenItsOutcomeFails) {
  const TQueueCheck cases[] = {
      Case("a stamped sales invoice paid on the spot", "SI", 11, "SalesInvoices",
           [this] { Run<TProcessSalesInvoices>(); }),
      Case("a sales shipment paid on the spot", "SS", 10, "SalesShipments", [this] { Run<TProcessSalesShipments>(); }),
      Case("a purchase invoice paid on the spot", "PI", 10, "PurchasesInvoices",
           [this] { Run<TProcessPurchasesInvoices>(); }),
  };
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);
}

}  // namespace
}  // namespace brulon::test
