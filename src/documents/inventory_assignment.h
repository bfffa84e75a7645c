#pragma once
// Stock assignment of shipments, receptions and sales credit notes, while
// the database parameter [Inventory] "processStock" is "on". A shipment
// (Status 10) takes its stock rows line by line, a line split into one
// document line per stock row, with one inventory transaction line per
// portion, the portions reserved on their rows and the amounts computed
// again; it ends in 12 for the shipment posting. A reception gets a
// transaction that copies its lines and 12; a credit note waiting in 8 gets
// the customs declaration of its "PED" lines and 10. One database
// transaction per document: a document that ends in 9 keeps only its
// status, its message and the transaction header marked 9.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TprocessInventoryAssigment : public TProcessBase {
 public:
  // Shipments and receptions in 10, then credit notes in 8, each by Number:
  // "OK", or the error texts joined after "|". Nothing while the assignment
  // is off.
  std::string Execute_Bulk() override;
  // Assigns the stock of one document: "OK" once the document is handled
  // (also when it ends in 9 with its message), else the error text that it
  // also wrote into the document.
  std::string Execute(const std::string& CurrentId);
  // Whether every line of a shipment is covered by the stock of its item in
  // the document's warehouse (or [Inventory] "DefaultWarehouse"): "OK" or
  // the message of the first short line. Only reads.
  std::string Check_Assigment_Stock(const std::string& CurrentId);
};

}  // namespace brulon
