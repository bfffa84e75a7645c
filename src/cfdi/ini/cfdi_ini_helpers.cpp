#include "cfdi/ini/cfdi_ini_helpers.h"

#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/cfdi_documents.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {
namespace {

constexpr std::string_view kPaymentHeader = "[PagosDoctoRelacionado]";

constexpr std::string_view kTagRelated = "CfdiGetRelacionados";
constexpr std::string_view kSelectRelationType =
    "SELECT [Descripcion] FROM *globaldatabase*.[sat_tiporelacion] WHERE [c_TipoRelacion]='*currentid*'";
constexpr std::string_view kSelectStoredInvoice =
    "SELECT [Serie],[Number] FROM *database*.[electronic_invoice] WHERE [UUID]='*currentid*'";

// One statement, so that two workers registering the same contact cannot
// both insert: the key of gl_auxiliaries is Company + Id.
constexpr std::string_view kUpsertAuxiliary =
    "INSERT INTO *database*.[gl_auxiliaries] ([Company],[Id],[Auxiliary],[Description],[Type]) "
    "VALUES ('*auxcompany*','*auxid*','*auxiliary*','*description*','*type*') "
    "ON DUPLICATE KEY UPDATE [Auxiliary]=VALUES([Auxiliary]),[Description]=VALUES([Description]),"
    "[Type]=VALUES([Type])";
constexpr size_t kDescriptionSize = 50;

constexpr std::string_view kIndent = "        ";

}  // namespace

std::string RenumberPagosDoctoRelacionado(std::string_view ini) {
  std::string out;
  out.reserve(ini.size() + 64);
  int k = 1;
  size_t from = 0;
  for (size_t at; (at = ini.find(kPaymentHeader, from)) != std::string_view::npos; from = at + kPaymentHeader.size()) {
    out.append(ini.substr(from, at - from));
    out += "[PagosDoctoRelacionado1." + FormatInteger(k++) + "]";
  }
  out.append(ini.substr(from));
  return out;
}

std::string CfdiGetRelacionados(TZRKUserSession& session, std::string_view xml) {
  if (CfdiXmlVersion(xml) != "3.3") return {};
  TCfdi33 cfdi;
  if (!cfdi.LoadFromString(xml)) return {};
  const auto related = cfdi.Datos().Get_CfdiRelacionados();
  if (related.Count() == 0) return {};
  const std::string relation = related.Get_TipoRelacion();
  TQuery query("CfdiGetRelacionados");
  statements::Open(session, query, kSelectRelationType, kTagRelated, relation);
  std::string text = "\r\n  CFDIS Relacionados\r\n";
  text += std::string(kIndent) + relation + " " + query.AsString("Descripcion") + ":\r\n";
  for (int i = 0; i < related.Count(); ++i) {
    const std::string uuid = related.Get_CfdiRelacionado(i).Get_UUID();
    statements::Open(session, query, kSelectStoredInvoice, kTagRelated, uuid);
    text += std::string(kIndent) + query.AsString("Serie") + "-" + FormatInteger(query.AsInteger("Number")) + " " +
            uuid + "\r\n";
  }
  return text;
}

void Update_gl_auxiliaries(TZRKUserSession& session, std::string_view Id, std::string_view Company,
                           std::string_view Type, std::string_view Auxiliary, std::string_view Description) {
  statements::Exec(session, kUpsertAuxiliary,
                   {statements::Param("auxcompany", Company), statements::Param("auxid", Id),
                    statements::Param("auxiliary", Auxiliary),
                    statements::Param("description", LeftCharacters(Description, kDescriptionSize)),
                    statements::Param("type", Type)});
}

}  // namespace brulon
