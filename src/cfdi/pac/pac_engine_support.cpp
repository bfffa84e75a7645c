#include "cfdi/pac/pac_engine_support.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/exception_class_name.h"
#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/model/stamp_insertion.h"

namespace brulon {

void ClearStampFields(TPACRespuestaTimbrado& answer) {
  answer.TieneTimbre = false;
  answer.UUID.clear();
  answer.FechaTimbrado.clear();
  answer.selloCFD.clear();
  answer.noCertificadoSAT.clear();
  answer.selloSAT.clear();
}

void ClearStampAndXml(TPACRespuestaTimbrado& answer) {
  ClearStampFields(answer);
  answer.CfdiXml.clear();
}

void FillStampFromTfd(std::string_view tfd, TPACRespuestaTimbrado& answer) {
  answer.TFDVersion = XmlAttrValue("Version", tfd);
  answer.UUID = XmlAttrValue("uuid", tfd);
  answer.FechaTimbrado = XmlAttrValue("FechaTimbrado", tfd);
  answer.RfcProvCertif = XmlAttrValue("RfcProvCertif", tfd);
  answer.selloCFD = XmlAttrValue("selloCFD", tfd);
  answer.noCertificadoSAT = XmlAttrValue("noCertificadoSAT", tfd);
  answer.selloSAT = XmlAttrValue("selloSAT", tfd);
  answer.Leyenda = XmlAttrValueOrEmpty("Leyenda", tfd);
}

std::string TagAttribute(std::string_view xml, std::string_view marker, std::string_view attribute) {
  return XmlAttrValueOrEmpty(attribute, XmlTextBetween(marker, ">", xml));
}

bool PlaceStampInRequest(std::string_view request_xml, TPACRespuestaTimbrado& answer) {
  std::string stamped;
  std::string reason;
  try {
    if (request_xml.find("retenciones:Retenciones") != std::string_view::npos) {
      bool v20 = TagAttribute(request_xml, "<retenciones:Retenciones", "Version") == "2.0";
      stamped = v20 ? InsertaTimbreRetenciones20(request_xml, answer) : InsertaTimbreRetenciones10(request_xml, answer);
    } else {
      stamped = InsertaTimbreCfdi(request_xml, answer);
    }
    if (stamped.empty()) reason = "the document is no CFDI 3.3 or 4.0 nor a retention receipt";
  } catch (const std::exception& error) {
    reason = error.what();
  }
  if (reason.empty()) {
    answer.CfdiXml = std::string(kUtf8Declaration) + stamped;
    return true;
  }
  answer.TieneTimbre = false;
  answer.Codigo = "999";
  answer.Mensaje = "Error: the stamp " + answer.UUID + " cannot be placed in the document: " + reason;
  answer.CfdiXml.clear();
  return false;
}

std::string HtmlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    size_t semicolon = text.find(';', i);
    if (semicolon == std::string_view::npos || semicolon - i > 12) {
      out += '&';
      continue;
    }
    std::string_view name = text.substr(i + 1, semicolon - i - 1);
    std::string decoded;
    if (name == "quot") decoded = "\"";
    else if (name == "apos") decoded = "'";
    else if (name == "amp") decoded = "&";
    else if (name == "lt") decoded = "<";
    else if (name == "gt") decoded = ">";
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (digit < 0 || code > 0x10FFFF) {
          valid = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      if (valid && code <= 0x10FFFF) AppendUtf8(decoded, code);
    }
    if (decoded.empty()) {
      out += '&';
      continue;
    }
    out += decoded;
    i = semicolon;
  }
  return out;
}

std::string HtmlEncode(std::string_view text) {
  size_t extra = 0;
  for (char c : text) extra += c == '&' ? 4 : c == '"' ? 5 : (c == '<' || c == '>') ? 3 : 0;
  std::string out;
  out.reserve(text.size() + extra);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(start, i - start)).append(entity);
    start = i + 1;
  }
  return out.append(text.substr(start));
}

std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string masked(text);
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    std::string lf(secret);
    ReplaceAllText(lf, "\r\n", "\n");
    std::string crlf = lf;
    ReplaceAllText(crlf, "\n", "\r\n");
    std::set<std::string> sent_forms;
    for (const std::string& form : {std::string(secret), lf, crlf})
      for (std::string sent : {form, HtmlEncode(form), XmlEscapeText(form), XmlEscapeAttribute(form)})
        if (!sent.empty()) sent_forms.insert(std::move(sent));
    // Longer forms first, so an escaped form is not cut by its plain part.
    std::vector<std::string> ordered(sent_forms.begin(), sent_forms.end());
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& sent : ordered) ReplaceAllText(masked, sent, kMask);
  }
  return masked;
}

std::string CapturedLines(std::string_view text) { return JoinLinesCrLf(SplitLines(text)); }

std::string ErrorExceptionText(const std::exception& error) { return std::string("Error Exception ") + error.what(); }

std::string ClassAndMessage(const std::exception& error) { return ExceptionClassName(error) + "," + error.what(); }

std::string NowText() { return DateTimeToText(Now()); }

void AnswerMissingSetting(const std::exception& error, TPACRespuestaTimbrado& answer) {
  answer.Codigo = "999";
  answer.Mensaje = error.what();
  ClearStampAndXml(answer);
}

}  // namespace brulon
