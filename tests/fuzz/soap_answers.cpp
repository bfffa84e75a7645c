// Fuzz target: arbitrary bytes as a PAC's or the tax authority's SOAP
// answer, read by every reader the engines use on an answer: the fault, the
// body's texts, the status service's answer, ReachCore's messages (each
// class by the input's first byte), the stamp and the errors of a stamping
// answer and the stamp's attributes. Only the readers' documented errors may
// escape; the text codec reads back what it wrote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_facelec_engine.h"
#include "cfdi/pac/pac_sat_engine.h"
#include "cfdi/pac/reachcore_messages.h"
#include "cfdi/pac/soap_transport.h"
#include "cfdi/model/pac_exchange.h"
#include "cfdi/xml/xml_errors.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  SoapFaultText(answer);
  SoapBodyText(answer, {"TimbrarResponse", "TimbrarResult"});
  SoapBodyElementTexts(answer, {"Codigo", "Mensaje", "Xml", "UUID"});
  try {
    ReadSatStatus(answer, "http://tempuri.org/", kSatDataContractNamespace);
  } catch (const EDOMParseError&) {
  }
  if (size > 0) {
    const auto& classes = ReachClasses();
    try {
      ReadReachMessage(classes[data[0] % classes.size()].name, answer.substr(1));
    } catch (const std::runtime_error&) {
    }
  }
  FacElecExtraeTimbre(answer);
  FacElecExtraeErrores(answer);
  TPACRespuestaTimbrado stamp;
  FillStampFromTfd(TagAttribute(answer, "<tfd:TimbreFiscalDigital", "UUID"), stamp);
  FillStampFromTfd(answer, stamp);
  if (HtmlDecode(HtmlEncode(answer)) != answer) std::abort();
  if (AnswerExcerpt("https://pac.example/", 200, answer).size() > 512) std::abort();
  return 0;
}
