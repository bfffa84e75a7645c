/*
 * Fills a PAC request from two lookups: the company's row joined to its certificate, then the
 * entity's PAC key, which the company's own key may replace. A missing certificate is reported
 * through the answer rather than raised, and the rest of the request is still filled, so callers
 * must check the answer before using the request.
 */
#include "cfdi/pac/company_pac.h"

#include "base/dataset.h"
#include "base/encrypt.h"
#include "base/strings.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "CompanyPac";

// The left join keeps a company whose certificate is unset or dangling; Certificate_Row is then
// null, which tells that case from a missing company.
constexpr std::string_view kSelectCompany =
    "SELECT [legal_entities].[Sat_Pac_Cfdi], [legal_entities].[PAC_User], [legal_entities].[PAC_Password], "
    "[certificates].[Id] AS Certificate_Row, [certificates].[Private_XML_Base64], [certificates].[Public_Base64], "
    "[certificates].[Number] FROM *database*.[legal_entities] "
    "LEFT JOIN *database*.[certificates] ON [legal_entities].[Certificate_Id] = [certificates].[Id] "
    "WHERE [legal_entities].[Id] = '*currentid*'";
// An empty database_config makes the subquery null, which matches no entity.
constexpr std::string_view kSelectEntity =
    "SELECT [Sat_Pac_Cfdi] FROM *globaldatabase*.[entities] WHERE [Id] = (SELECT [Id] FROM "
    "*database*.[database_config] LIMIT 1)";

}  // namespace

std::optional<std::string> EntityPacKey(TZRKUserSession& session) {
  TQuery entity("dsEntityPac");
  statements::Open(session, entity, kSelectEntity, kTag);
  if (entity.IsEmpty()) return std::nullopt;
  return entity.AsString("Sat_Pac_Cfdi");
}

void SelectCompanyPac(TZRKUserSession& session, std::string_view company, TSolicitudCrearCfdi& request,
                      TPACRespuestaTimbrado& answer) {
  TQuery row("dsCompanyPac");
  statements::Open(session, row, kSelectCompany, kTag, company);
  const bool has_row = !row.IsEmpty();
  // The certificate fields of the request keep their earlier values here.
  if (!has_row || row.AsString("Certificate_Row").empty()) {
    answer.Codigo = "999";
    answer.Mensaje = "Error: Sin certificado";
  } else {
    request.LlavePrivadaXml = DecryptText(row.AsString("Private_XML_Base64"),
                                          session.ZRKDatabase().DBConnectionProperties().Scrambling.private_key_rotation,
                                          session.ZRKDatabase().DBConnectionProperties().Scrambling);
    request.CertificadoPublico = row.AsString("Public_Base64");
    request.CertificadoPublicoNumero = row.AsString("Number");
  }
  // Set before the early return, so an unknown company still gets the entity's key.
  request.Pac = EntityPacKey(session).value_or("");
  if (!has_row) return;
  request.User = Trim(row.AsString("PAC_User"));
  request.Password = Trim(row.AsString("PAC_Password"));
  // Only the exact word "Default" defers to the entity; "default" is a key.
  const std::string own = row.AsString("Sat_Pac_Cfdi");
  // With entity key "A", an own key of "" or "Default" leaves "A", while "B" gives "B".
  if (!own.empty() && own != "Default") request.Pac = own;
}

}  // namespace brulon
