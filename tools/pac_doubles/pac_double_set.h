#pragma once
// The doubles of the demo run: one per PAC (Facturador Electronico,
// ExpideTuFactura, ReachCore, CertificaCfdi) and one for the tax
// authority's status service, each answering its engine's calls as the PAC
// would: stamps signed with the doubles' PAC key, accepted cancellations and
// the status "Vigente". `PacIni()` is the "pac.ini" text that points every
// test endpoint (and the SAT endpoint) at them.

#include <memory>
#include <string>
#include <vector>

#include "pac_doubles/pac_double.h"
#include "pac_doubles/pac_double_stamps.h"

namespace brulon {

class TPacDoubleSet {
 public:
  explicit TPacDoubleSet(TPacStamper stamper);
  // Starts every double on 127.0.0.1 (free ports).
  void Start();
  void Stop();
  const std::vector<std::unique_ptr<TPacDouble>>& Doubles() const { return doubles_; }
  std::string PacIni() const;

 private:
  TPacStamper stamper_;
  std::vector<std::unique_ptr<TPacDouble>> doubles_;
};

}  // namespace brulon
