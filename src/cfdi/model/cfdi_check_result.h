#pragma once
// The findings of the validation of one received CFDI: its identification,
// one finding per node or attribute tested, the totals, and the JSON report
// that the inbox stores.

#include <string>
#include <vector>

namespace brulon {

enum TCfdiNodeCheckStatus { CfdiNodeCheckOk = 0, CfdiNodeCheckWarning = 1, CfdiNodeCheckError = 2 };
enum TCfdiNodeCheckType { CfdiNodeCheckRequired = 0, CfdiNodeCheckValue = 1 };

struct TCfdiNodeCheckItem {
  std::string XmlNode;
  std::string XmlAttribute;  // empty for a check of a node
  TCfdiNodeCheckType CheckType = CfdiNodeCheckRequired;
  TCfdiNodeCheckStatus CheckStatus = CfdiNodeCheckOk;
  std::string Value;
  std::string Notes;
};

// The findings in the order they were added.
class TCfdiNodeCheckSet {
 public:
  // Appends a new finding; the reference stays valid until the next Add.
  TCfdiNodeCheckItem& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  const TCfdiNodeCheckItem& GetItem(int Index) const;  // std::out_of_range outside 0..Count-1
  TCfdiNodeCheckItem& GetItem(int Index);
  void SetItem(int Index, const TCfdiNodeCheckItem& Item);

 private:
  std::vector<TCfdiNodeCheckItem> items_;
};

class TCfdiCheckResult {
 public:
  std::string UUID;
  std::string Serie;
  std::string Folio;
  std::string Fecha;
  std::string RfcEmisor;
  std::string RfcReceptor;
  TCfdiNodeCheckSet Nodes;

  // Counted on every read.
  int TotalErrors() const;
  int TotalWarnings() const;
  int TotalOk() const;
  // The first failing check, as an operator reads it: "<what was checked>
  // (<its note>)", the note cut to 60 characters; "" when none failed.
  std::string FirstError() const;
  // The report as compact JSON text, keys in a fixed order:
  // {"Cfdi":{six identification texts},"Status":2|1|0,"Warnings":n,"Errors":n,
  //  "Nodes":[{"Ln","Status","Nodo","Attribute","Value","Required","Notes"}...]}
  std::string JSONResult() const;

 private:
  int CountStatus(TCfdiNodeCheckStatus status) const;
};

}  // namespace brulon
