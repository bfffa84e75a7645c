#pragma once
// The service contracts of the API server as typed calls. Each interface
// class is a light view on the service client of its model; a call goes to
// <base address>/<interface without its "I">/<method>, a POST with its
// parameters as one JSON object, a GET with them as query parameters.
//
// Results: `TJsonAnswer` is the server's whole JSON answer (payload under
// "value", read with TZRKRestClient::ResponseValue / ResponseJson); a plain
// `std::string` result is the text under "value". An answer other than 2xx
// raises TServiceError with the server's message; network failures raise
// THttpError.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/rest_client.h"

namespace brulon {

using TJsonAnswer = std::string;

class TServiceError : public std::runtime_error {
 public:
  TServiceError(long status, const std::string& message) : std::runtime_error(message), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// No answer came to a call (no connection, a time-out, a cut transfer, the
// API server failing with a 5xx): what was asked may or may not have been
// done, and only asking again settles it.
bool ServiceAnswerMissing(const std::exception& failure);

// One contract method as the server exposes it.
struct TApiContract {
  std::string_view interface_name;  // "IServicePS"
  std::string_view method;          // "DocumentApprove"
  TZRKRestMethod request;
};

// Every contract method, interface by interface in declared order.
std::span<const TApiContract> ApiContracts();
// "/Auth", "/Services" or "/ServicesGlobal"; empty for an unknown interface.
std::string_view ApiModelPath(std::string_view interface_name);
// The contract at "<model path>/<interface without I>/<method>" (query
// ignored), or nullptr.
const TApiContract* FindApiContract(std::string_view path);

struct TAttachFile {
  std::string FileName;
  std::string FileBase64;  // the file's bytes in Base64
};
using TAttachFiles = std::vector<TAttachFile>;

// The mail fields the CFDI emission collects before it calls SendMail.
struct TZRKEmailSendParams {
  std::string Send_From_email;
  std::string Send_ReplayTo;
  std::string Send_To_email;
  std::string Send_To_Cc;
  std::string Send_To_Bcc;
  std::string Send_Subject;
  std::string Send_Body;
};

// Common part of the interface views: the client of their model.
class TApiServiceView {
 public:
  const TServiceClient& Client() const { return client_; }

 protected:
  explicit TApiServiceView(const TServiceClient& client) : client_(client) {}

 private:
  const TServiceClient& client_;
};

// --- "Auth" model (AuthClient) ---------------------------------------------

// TokenCreate is requested by TZRKRestClient::CreateBearerToken.
class IAuthTokens : public TApiServiceView {
 public:
  explicit IAuthTokens(const TZRKRestClient& rest) : TApiServiceView(rest.AuthClient()) {}
  TJsonAnswer TokenCheck() const;
};

class IServiceServerMonitor : public TApiServiceView {
 public:
  explicit IServiceServerMonitor(const TZRKRestClient& rest) : TApiServiceView(rest.AuthClient()) {}
  std::string CheckMonitors() const;
  // The answer's bytes as they come. The server takes the password as a
  // query parameter of these GETs.
  std::string BackendServerStatus(std::string_view password) const;
  std::string FacturadorTimbresDisponiblesStatus(std::string_view password) const;
};

// --- "ServicesGlobal" model (XDataClientGlobal) ---------------------------

class IServiceLogin : public TApiServiceView {
 public:
  explicit IServiceLogin(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClientGlobal()) {}
  std::string LoginUserCreate(std::string_view language_code, std::string_view user, std::string_view password,
                              std::string_view full_name, std::string_view email) const;
  std::string LoginPasswordRecover(std::string_view language_code, std::string_view email) const;
  std::string LoginActivationEmail(std::string_view language_code, std::string_view user,
                                   std::string_view activation_code) const;
  TJsonAnswer LoginChangeEmail(std::string_view language_code, std::string_view user, std::string_view password,
                               std::string_view new_email, bool new_email_confirmed = false) const;
  std::string LoginChangePassword(std::string_view language_code, std::string_view user,
                                  std::string_view old_password, std::string_view new_password) const;
  TJsonAnswer LoginUserStatus(std::string_view user) const;
};

class IServiceSecurity : public TApiServiceView {
 public:
  explicit IServiceSecurity(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClientGlobal()) {}
  TJsonAnswer SecurityIPLog(std::string_view ip, std::string_view device_id, std::string_view thread_id,
                            std::string_view process_id, int log_type, std::string_view notes) const;
  std::string SecurityIPScore(std::string_view ip) const;
};

class IServiceEmail : public TApiServiceView {
 public:
  explicit IServiceEmail(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClientGlobal()) {}
  std::string SendMail(std::string_view from, std::string_view replay_to, std::string_view to_multiple,
                       std::string_view cc_multiple, std::string_view bcc_multiple, std::string_view subject,
                       std::string_view body, const TAttachFiles& file_attachments) const;
  std::string SendMail(const TZRKEmailSendParams& params, const TAttachFiles& file_attachments) const;
};

class IServiceDebug : public TApiServiceView {
 public:
  explicit IServiceDebug(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClientGlobal()) {}
  // "ProcesId" is the server's spelling of the parameter.
  TJsonAnswer Log(std::string_view device, std::string_view thread_id, std::string_view process_id,
                  std::string_view log_type, std::string_view notes) const;
};

class IServiceGlobalCFDI : public TApiServiceView {
 public:
  explicit IServiceGlobalCFDI(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClientGlobal()) {}
  std::string CfdiIniFillDesc(std::string_view cfdi_ini) const;
};

class IServiceGlobalReport : public TApiServiceView {
 public:
  explicit IServiceGlobalReport(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClientGlobal()) {}
  TJsonAnswer GetReport(std::string_view id) const;
  // `report_json`: a JSON object; anything else raises std::invalid_argument.
  TJsonAnswer Add(std::string_view report_json, std::string_view forms) const;
  TJsonAnswer GetList(std::string_view forms) const;
};

// --- default model (XDataClient) ------------------------------------------

class IServiceTest : public TApiServiceView {
 public:
  explicit IServiceTest(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClient()) {}
  std::string PingGet(double value) const;
  std::string PingPost(double value) const;
  std::string SimpleStr() const;
  std::string Echo(std::string_view value) const;
  std::string DBConnectionUni() const;
  std::string DBConnectionAurelius() const;
  std::string DBConnectionXDataContext() const;
};

// Document services of sales and purchases (IServicePS) and treasury
// (IServiceTR) share their common methods.
class TDocumentServiceView : public TApiServiceView {
 public:
  TJsonAnswer DocumentCreate(std::string_view type_code) const;
  TJsonAnswer DocumentDelete(std::string_view id_document) const;
  TJsonAnswer DocumentCancel(std::string_view id_document) const;
  TJsonAnswer DocumentCalc(std::string_view id_document) const;
  TJsonAnswer DocumentCheck(std::string_view id_document) const;
  TJsonAnswer DetailCreate(std::string_view id_document) const;
  TJsonAnswer DetailCalc(std::string_view id_detail) const;

 protected:
  TDocumentServiceView(const TServiceClient& client, std::string_view interface_name)
      : TApiServiceView(client), interface_name_(interface_name) {}
  std::string_view InterfaceName() const { return interface_name_; }

 private:
  std::string_view interface_name_;
};

class IServicePS : public TDocumentServiceView {
 public:
  explicit IServicePS(const TZRKRestClient& rest) : TDocumentServiceView(rest.XDataClient(), "IServicePS") {}
  // The parameter is "AIdDocument" here, "IdDocument" in IServiceTR.
  TJsonAnswer DocumentApprove(std::string_view id_document) const;
  TJsonAnswer DocumentClose(std::string_view id_document, int new_status = 10, std::string_view tags = "") const;
  TJsonAnswer DocumentAddCfdi33(std::string_view to_psm_id, std::string_view from_cfdi_id, bool group_by_cfdi,
                                std::string_view tags = "") const;
  TJsonAnswer DocumentAddCfdi40(std::string_view to_psm_id, std::string_view from_cfdi_id, bool group_by_cfdi,
                                std::string_view tags = "") const;
};

class IServiceTR : public TDocumentServiceView {
 public:
  explicit IServiceTR(const TZRKRestClient& rest) : TDocumentServiceView(rest.XDataClient(), "IServiceTR") {}
  TJsonAnswer DocumentApprove(std::string_view id_document) const;
};

class IServiceFile : public TApiServiceView {
 public:
  explicit IServiceFile(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClient()) {}
  std::string FileInboxUploadB64(std::string_view file_b64, std::string_view file_name,
                                 std::string_view file_folder, std::string_view file_unique_id) const;
  std::string FileInboxDownloadB64(std::string_view file_id) const;
  TJsonAnswer AttachmentsUploadB64(std::string_view file_b64, std::string_view file_name,
                                   std::string_view link_source, std::string_view link_id,
                                   std::string_view file_unique_id) const;
  TJsonAnswer AttachmentsDownloadB64(std::string_view file_id) const;
};

class IServiceCFDI : public TApiServiceView {
 public:
  explicit IServiceCFDI(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClient()) {}
  TJsonAnswer CfdiAddCfdi32(std::string_view xml_b64) const;
  TJsonAnswer CfdiAddCfdi33(std::string_view xml_b64) const;
  TJsonAnswer CfdiAddCfdi40(std::string_view xml_b64) const;
  TJsonAnswer CfdiCheckCfdi32(std::string_view xml_b64, int result_type) const;
  TJsonAnswer CfdiCheckCfdi33(std::string_view xml_b64, int result_type) const;
  TJsonAnswer CfdiCheckCfdi40(std::string_view xml_b64, int result_type) const;
  TJsonAnswer Cfdi40CreateIniFromSI(std::string_view current_id_si) const;
  TJsonAnswer Cfdi40CreateXmlFromIni(std::string_view ini_b64, int decimals = 2) const;
  TJsonAnswer Cfdi40CreateTFDFromIni(std::string_view ini_b64, int decimals = 2,
                                     std::string_view id_unico = "") const;
  TJsonAnswer Cfdi40CreateTFDFromXml(std::string_view xml_b64, std::string_view id_unico = "") const;
  TJsonAnswer CfdiStatus(std::string_view id_document) const;
  TJsonAnswer CfdiGetXmlB64(std::string_view id_document) const;
  TJsonAnswer CfdiGetPdfB64(std::string_view id_document, bool xlsx = false) const;
  TJsonAnswer CfdiGetPdfB64_Post(std::string_view id_document, std::string_view xml_b64 = "",
                                 std::string_view ini_b64 = "", bool xlsx = false) const;
  TJsonAnswer CfdiSATDescargaMasivaEjecuta(std::string_view id_documento) const;
  TJsonAnswer CfdiSATDescargaMasivaAutenticacion() const;
  TJsonAnswer CfdiSATDescargaMasivaSolicita(std::string_view id_documento) const;
  TJsonAnswer CfdiSATDescargaMasivaVerifica(std::string_view id_documento) const;
  TJsonAnswer CfdiSATDescargaMasivaPaquete(std::string_view id_documento) const;
  std::string BovedaCfdi33Agregar(std::string_view xml_b64, bool sobrescribir) const;
  std::string BovedaCfdiDescargarB64(std::string_view uuid) const;
  std::string Certificados(std::string_view numero_certificado) const;
};

class IServiceSATCompPago20 : public TApiServiceView {
 public:
  explicit IServiceSATCompPago20(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClient()) {}
  TJsonAnswer DocumentCalc(std::string_view id_document) const;
};

class IServiceSATRetencionPago20 : public TApiServiceView {
 public:
  explicit IServiceSATRetencionPago20(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClient()) {}
  TJsonAnswer IniB64CreateFromDB(std::string_view id_document) const;
  TJsonAnswer XmlB64CreateFromIniB64(std::string_view ini_source_b64) const;
};

class IServiceReport : public TApiServiceView {
 public:
  explicit IServiceReport(const TZRKRestClient& rest) : TApiServiceView(rest.XDataClient()) {}
  TJsonAnswer GetList(std::string_view forms) const;
  TJsonAnswer GetReport(std::string_view id) const;
  TJsonAnswer GetRequest(std::string_view id) const;
  TJsonAnswer ExecuteFromProcessRequest(std::string_view id) const;
  // Both arguments JSON objects; anything else raises std::invalid_argument.
  TJsonAnswer Execute(std::string_view report_json, std::string_view request_json) const;
};

}  // namespace brulon
