#pragma once
// Payment requests ("TrPayReq" queue rows in 21 or 25) are CFDI files that
// become purchase documents: the CFDI extraction into documents converts
// them (TprocessCFDIs_to_SI_PI.Execute_CurrentRec). Without a conversion the
// treasury posting leaves those rows as they are.

#include <functional>
#include <string>

namespace brulon {

class TZRKUserSession;

// Converts the process row `process_id`; it sets the row's status itself.
using TPaymentRequestConversion = std::function<std::string(TZRKUserSession& session, const std::string& process_id)>;

// The conversion this build holds.
TPaymentRequestConversion BuiltInPaymentRequestConversion();

}  // namespace brulon
