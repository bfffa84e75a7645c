/*
 * Turns typed calls on the service interfaces into HTTP requests, and the answers into strings or
 * exceptions. A public method names its interface and method and builds a JSON object of
 * arguments; CallJson or CallText hands these to Invoke, which takes the HTTP method from a
 * constant table and sends the request through the service client. A GET carries the arguments in
 * the query, a POST as a JSON body, and a status outside 200 to 299 becomes a TServiceError. The
 * same table also serves the opposite direction, from a request path back to its contract. Nothing
 * here keeps state between calls.
 */
#include "net/api_services.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/strings.h"
#include "net/rest_client.h"
#include "net/http_client.h"

namespace brulon {

using Args = nlohmann::ordered_json;

namespace {

constexpr auto kGet = TZRKRestMethod::zrmGet;
constexpr auto kPost = TZRKRestMethod::zrmPost;

// One row for each remote method, and the only place that decides between GET and POST. The key is
// the pair of interface and method, as names such as DocumentCalc occur under several interfaces.
// A wrapper whose pair has no row still compiles and throws only when it is called, so add the row
// together with the wrapper.
constexpr std::array kContracts = {
    TApiContract{"IAuthTokens", "TokenCreate", kPost},
    TApiContract{"IAuthTokens", "TokenCheck", kGet},
    TApiContract{"IServiceServerMonitor", "CheckMonitors", kGet},
    TApiContract{"IServiceServerMonitor", "BackendServerStatus", kGet},
    TApiContract{"IServiceServerMonitor", "FacturadorTimbresDisponiblesStatus", kGet},
    TApiContract{"IServiceLogin", "LoginUserCreate", kPost},
    TApiContract{"IServiceLogin", "LoginPasswordRecover", kPost},
    TApiContract{"IServiceLogin", "LoginActivationEmail", kPost},
    TApiContract{"IServiceLogin", "LoginChangeEmail", kPost},
    TApiContract{"IServiceLogin", "LoginChangePassword", kPost},
    TApiContract{"IServiceLogin", "LoginUserStatus", kPost},
    TApiContract{"IServiceSecurity", "SecurityIPLog", kPost},
    TApiContract{"IServiceSecurity", "SecurityIPScore", kGet},
    TApiContract{"IServiceEmail", "SendMail", kPost},
    TApiContract{"IServiceDebug", "Log", kPost},
    TApiContract{"IServiceGlobalCFDI", "CfdiIniFillDesc", kPost},
    TApiContract{"IServiceGlobalReport", "GetReport", kPost},
    TApiContract{"IServiceGlobalReport", "Add", kPost},
    TApiContract{"IServiceGlobalReport", "GetList", kPost},
    TApiContract{"IServiceTest", "PingGet", kGet},
    TApiContract{"IServiceTest", "PingPost", kPost},
    TApiContract{"IServiceTest", "SimpleStr", kGet},
    TApiContract{"IServiceTest", "Echo", kGet},
    TApiContract{"IServiceTest", "DBConnectionUni", kGet},
    TApiContract{"IServiceTest", "DBConnectionAurelius", kGet},
    TApiContract{"IServiceTest", "DBConnectionXDataContext", kGet},
    TApiContract{"IServicePS", "DocumentCreate", kPost},
    TApiContract{"IServicePS", "DocumentDelete", kPost},
    TApiContract{"IServicePS", "DocumentCancel", kPost},
    TApiContract{"IServicePS", "DocumentCalc", kPost},
    TApiContract{"IServicePS", "DocumentCheck", kPost},
    TApiContract{"IServicePS", "DocumentApprove", kPost},
    TApiContract{"IServicePS", "DocumentClose", kPost},
    TApiContract{"IServicePS", "DetailCreate", kPost},
    TApiContract{"IServicePS", "DetailCalc", kPost},
    TApiContract{"IServicePS", "DocumentAddCfdi33", kPost},
    TApiContract{"IServicePS", "DocumentAddCfdi40", kPost},
    TApiContract{"IServiceTR", "DocumentCreate", kPost},
    TApiContract{"IServiceTR", "DocumentDelete", kPost},
    TApiContract{"IServiceTR", "DocumentCancel", kPost},
    TApiContract{"IServiceTR", "DocumentCalc", kPost},
    TApiContract{"IServiceTR", "DocumentCheck", kPost},
    TApiContract{"IServiceTR", "DocumentApprove", kPost},
    TApiContract{"IServiceTR", "DetailCreate", kPost},
    TApiContract{"IServiceTR", "DetailCalc", kPost},
    TApiContract{"IServiceFile", "FileInboxUploadB64", kPost},
    TApiContract{"IServiceFile", "FileInboxDownloadB64", kGet},
    TApiContract{"IServiceFile", "AttachmentsUploadB64", kPost},
    TApiContract{"IServiceFile", "AttachmentsDownloadB64", kPost},
    TApiContract{"IServiceCFDI", "CfdiAddCfdi32", kPost},
    TApiContract{"IServiceCFDI", "CfdiAddCfdi33", kPost},
    TApiContract{"IServiceCFDI", "CfdiAddCfdi40", kPost},
    TApiContract{"IServiceCFDI", "CfdiCheckCfdi32", kPost},
    TApiContract{"IServiceCFDI", "CfdiCheckCfdi33", kPost},
    TApiContract{"IServiceCFDI", "CfdiCheckCfdi40", kPost},
    TApiContract{"IServiceCFDI", "Cfdi40CreateIniFromSI", kPost},
    TApiContract{"IServiceCFDI", "Cfdi40CreateXmlFromIni", kPost},
    TApiContract{"IServiceCFDI", "Cfdi40CreateTFDFromIni", kPost},
    TApiContract{"IServiceCFDI", "Cfdi40CreateTFDFromXml", kPost},
    TApiContract{"IServiceCFDI", "CfdiStatus", kGet},
    TApiContract{"IServiceCFDI", "CfdiGetXmlB64", kGet},
    TApiContract{"IServiceCFDI", "CfdiGetPdfB64", kGet},
    TApiContract{"IServiceCFDI", "CfdiGetPdfB64_Post", kPost},
    TApiContract{"IServiceCFDI", "CfdiSATDescargaMasivaEjecuta", kPost},
    TApiContract{"IServiceCFDI", "CfdiSATDescargaMasivaAutenticacion", kGet},
    TApiContract{"IServiceCFDI", "CfdiSATDescargaMasivaSolicita", kPost},
    TApiContract{"IServiceCFDI", "CfdiSATDescargaMasivaVerifica", kPost},
    TApiContract{"IServiceCFDI", "CfdiSATDescargaMasivaPaquete", kPost},
    TApiContract{"IServiceCFDI", "BovedaCfdi33Agregar", kPost},
    TApiContract{"IServiceCFDI", "BovedaCfdiDescargarB64", kGet},
    TApiContract{"IServiceCFDI", "Certificados", kPost},
    TApiContract{"IServiceSATCompPago20", "DocumentCalc", kPost},
    TApiContract{"IServiceSATRetencionPago20", "IniB64CreateFromDB", kPost},
    TApiContract{"IServiceSATRetencionPago20", "XmlB64CreateFromIniB64", kPost},
    TApiContract{"IServiceReport", "GetList", kPost},
    TApiContract{"IServiceReport", "GetReport", kPost},
    TApiContract{"IServiceReport", "GetRequest", kPost},
    TApiContract{"IServiceReport", "ExecuteFromProcessRequest", kPost},
    TApiContract{"IServiceReport", "Execute", kPost},
};

// Ties an interface to the path prefix of the model it is served under.
struct ModelOfInterface {
  std::string_view interface_name;
  std::string_view model_path;
};
// Every interface of kContracts needs a row here. Without one its prefix is empty, and
// FindApiContract would look for a path such as "/ServicePS/DocumentCalc" instead of
// "/Services/ServicePS/DocumentCalc".
constexpr std::array kModels = {
    ModelOfInterface{"IAuthTokens", "/Auth"},
    ModelOfInterface{"IServiceServerMonitor", "/Auth"},
    ModelOfInterface{"IServiceLogin", "/ServicesGlobal"},
    ModelOfInterface{"IServiceSecurity", "/ServicesGlobal"},
    ModelOfInterface{"IServiceEmail", "/ServicesGlobal"},
    ModelOfInterface{"IServiceDebug", "/ServicesGlobal"},
    ModelOfInterface{"IServiceGlobalCFDI", "/ServicesGlobal"},
    ModelOfInterface{"IServiceGlobalReport", "/ServicesGlobal"},
    ModelOfInterface{"IServiceTest", "/Services"},
    ModelOfInterface{"IServicePS", "/Services"},
    ModelOfInterface{"IServiceTR", "/Services"},
    ModelOfInterface{"IServiceFile", "/Services"},
    ModelOfInterface{"IServiceCFDI", "/Services"},
    ModelOfInterface{"IServiceSATCompPago20", "/Services"},
    ModelOfInterface{"IServiceSATRetencionPago20", "/Services"},
    ModelOfInterface{"IServiceReport", "/Services"},
};

// Scans for the exact, case-sensitive pair and returns a reference into the constant table, which
// stays valid for the whole run.
const TApiContract& ContractOf(std::string_view interface_name, std::string_view method) {
  for (const auto& contract : kContracts) {
    if (contract.interface_name == interface_name && contract.method == method) return contract;
  }
  // A pair without a row is a mistake in the calling code and not a failure of the server, hence a
  // logic_error; it is thrown before a request is sent.
  throw std::logic_error("No API contract " + std::string(interface_name) + "." + std::string(method));
}

// A query parameter's text: strings as they are, other values in JSON form.
std::string QueryValue(const Args& value) {
  // The JSON form of a string would put quotes around it, so the raw text is taken.
  if (value.is_string()) return value.get<std::string>();
  // A bool becomes true or false, and a double keeps its decimal point, so 1 is written as 1.0.
  return value.dump();
}

// Builds the query in the order the arguments were given, since ordered_json keeps insertion
// order. {"IdDocument": "A1", "Xlsx": true} gives ?IdDocument=A1&Xlsx=true. An empty object gives
// an empty string, without a lone question mark.
std::string QueryOf(const Args& args) {
  std::string query;
  for (const auto& [name, value] : args.items()) {
    // The query is empty only before the first argument, which is what picks the question mark
    // over the ampersand.
    query += query.empty() ? "?" : "&";
    query += UrlEncode(name) + "=" + UrlEncode(QueryValue(value));
  }
  return query;
}

// The server's message of a refused call: "error"."message" when the
// answer carries it, otherwise the start of the body.
std::string RefusalMessage(const THttpResponse& response) {
  std::string message = TZRKRestClient::ResponseValue(response.body, "error.message");
  // The cut keeps a long error page from filling the exception text. The result is still empty
  // when the body is empty, a case Invoke handles.
  if (message.empty()) message = std::string(LeftCharacters(response.body, 500));
  return message;
}

// The single way out to the server for the calls of this file. It returns only answers with a 2xx
// status; other statuses leave as TServiceError, and whatever the client itself throws passes
// through unchanged.
THttpResponse Invoke(const TServiceClient& client, std::string_view interface_name, std::string_view method,
                     const Args& args) {
  const TApiContract& contract = ContractOf(interface_name, method);
  std::string path = std::string(interface_name.substr(1)) + "/" + std::string(method);
  THttpResponse response;
  if (contract.request == kGet) {
    // The body stays empty, so everything the server needs has to be in the query.
    response = client.Request(kGet, path + QueryOf(args), "");
  } else {
    // Compact output with non-ASCII text left as UTF-8. The replace handler puts U+FFFD in place
    // of invalid UTF-8 bytes; the default handler would throw, and one bad byte in a note or a
    // file name would stop the whole call.
    response = client.Request(kPost, path, args.dump(-1, ' ', false, Args::error_handler_t::replace));
  }
  // A redirect that reaches this point counts as a failure too, while a 204 passes.
  if (response.status < 200 || response.status > 299) {
    // Puts the call and the status first, for example "IServicePS.DocumentCancel answered 404-Not
    // Found". Without a reason phrase the text ends at the number.
    std::string message = std::string(interface_name) + "." + std::string(method) + " answered " +
                          std::to_string(response.status) +
                          (response.reason.empty() ? "" : "-" + response.reason);
    std::string detail = RefusalMessage(response);
    // The status travels as a number beside the text, because ServiceAnswerMissing decides by it.
    // The colon is added only when there is a detail to follow.
    throw TServiceError(response.status, detail.empty() ? message : message + ": " + detail);
  }
  return response;
}

// Returns the body as it came, neither parsed nor checked for being JSON; reading it is up to the
// caller. The default argument is an empty object and not null, so a call without arguments gets
// no query.
TJsonAnswer CallJson(const TServiceClient& client, std::string_view interface_name, std::string_view method,
                     const Args& args = Args::object()) {
  return Invoke(client, interface_name, method, args).body;
}

// Text results travel as {"value": "..."}; an answer without that form is
// taken as the text itself.
std::string CallText(const TServiceClient& client, std::string_view interface_name, std::string_view method,
                     const Args& args = Args::object()) {
  // A refused call has already thrown inside Invoke, so an error body is never mistaken for a text
  // result.
  std::string body = Invoke(client, interface_name, method, args).body;
  // Read as a stream: a tree of the answer would take many times its size.
  if (!ResponseJson(body, "value").empty()) return TZRKRestClient::ResponseValue(body, "value");
  // The whole body is the result here, including any JSON that has no "value" member.
  return body;
}

// Parses text the caller supplies so that it is sent as a nested object and not as a quoted
// string. It throws invalid_argument, with the caller's label in front, before any request goes
// out. The nesting check has to stay ahead of the parse, since it works on the plain text and
// keeps a too deep tree from being built at all.
Args JsonObjectArgument(std::string_view text, std::string_view what) {
  // The argument is written back into the request by recursion.
  if (!JsonNestsWithin(text))
    throw std::invalid_argument(std::string(what) + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // The false turns parse exceptions off: malformed text gives a discarded value instead.
  Args parsed = Args::parse(text, nullptr, false);
  // A discarded value is not an object either, so this one test refuses broken text, empty text,
  // arrays and plain numbers alike. For example, "[1]" and "{" both end here.
  if (!parsed.is_object()) throw std::invalid_argument(std::string(what) + " is not a JSON object");
  return parsed;
}

}  // namespace

// Tells a call whose outcome was not properly answered from one the server decided. A THttpError
// is judged by HttpAnswerMissing alone; a TServiceError counts from status 500 up, so 503 gives
// true and 404 gives false. Any other exception, such as the invalid_argument of
// JsonObjectArgument, gives false.
bool ServiceAnswerMissing(const std::exception& failure) {
  if (const auto* http = dynamic_cast<const THttpError*>(&failure)) return HttpAnswerMissing(*http);
  const auto* service = dynamic_cast<const TServiceError*>(&failure);
  // The pointer form of dynamic_cast yields null for other types, so the null test must come
  // before status() is read.
  return service != nullptr && service->status() >= 500;
}

// The span views the constant table, so callers may keep it and the contracts it shows.
std::span<const TApiContract> ApiContracts() { return kContracts; }

// Expects the full interface name with its leading I. An unknown name gives an empty view and not
// an exception, so a caller that needs a prefix has to test for it.
std::string_view ApiModelPath(std::string_view interface_name) {
  for (const auto& model : kModels) {
    if (model.interface_name == interface_name) return model.model_path;
  }
  return {};
}

// Finds the contract a request path belongs to, or nullptr. The match is exact, so other letter
// case, a trailing slash or a host in front finds nothing. The HTTP method of the request is not
// looked at; a caller that cares compares it with the request field of the result.
const TApiContract* FindApiContract(std::string_view path) {
  // Without a question mark find returns npos, and substr then keeps the whole path.
  path = path.substr(0, path.find('?'));
  for (const auto& contract : kContracts) {
    std::string expected = std::string(ApiModelPath(contract.interface_name)) + "/" +
                           std::string(contract.interface_name.substr(1)) + "/" + std::string(contract.method);
    if (expected == path) return &contract;
  }
  return nullptr;
}

// --- Auth -------------------------------------------------------------------

TJsonAnswer IAuthTokens::TokenCheck() const { return CallJson(Client(), "IAuthTokens", "TokenCheck"); }

// Goes through CallText, so a {"value": ...} wrapper is removed before the text is returned.
std::string IServiceServerMonitor::CheckMonitors() const {
  return CallText(Client(), "IServiceServerMonitor", "CheckMonitors");
}
// Returns the raw body although the type is a plain string: unlike its neighbours it uses
// CallJson, so a "value" wrapper would still be there.
std::string IServiceServerMonitor::BackendServerStatus(std::string_view password) const {
  return CallJson(Client(), "IServiceServerMonitor", "BackendServerStatus", {{"APass", password}});
}
std::string IServiceServerMonitor::FacturadorTimbresDisponiblesStatus(std::string_view password) const {
  return CallText(Client(), "IServiceServerMonitor", "FacturadorTimbresDisponiblesStatus", {{"APass", password}});
}

// --- ServicesGlobal ---------------------------------------------------------

std::string IServiceLogin::LoginUserCreate(std::string_view language_code, std::string_view user,
                                           std::string_view password, std::string_view full_name,
                                           std::string_view email) const {
  // The nested braces form a JSON object because each element is a pair that starts with a string;
  // an element of another shape would turn the whole list into an array. The keys are the names
  // sent to the server and are independent of the C++ parameter names, so renaming a parameter is
  // harmless and renaming a key changes the request.
  return CallText(Client(), "IServiceLogin", "LoginUserCreate",
                  {{"LanguageCode", language_code}, {"User", user}, {"Password", password},
                   {"FullName", full_name}, {"Email", email}});
}
std::string IServiceLogin::LoginPasswordRecover(std::string_view language_code, std::string_view email) const {
  return CallText(Client(), "IServiceLogin", "LoginPasswordRecover",
                  {{"LanguageCode", language_code}, {"Email", email}});
}
std::string IServiceLogin::LoginActivationEmail(std::string_view language_code, std::string_view user,
                                                std::string_view activation_code) const {
  return CallText(Client(), "IServiceLogin", "LoginActivationEmail",
                  {{"LanguageCode", language_code}, {"User", user}, {"ActivationCode", activation_code}});
}
TJsonAnswer IServiceLogin::LoginChangeEmail(std::string_view language_code, std::string_view user,
                                            std::string_view password, std::string_view new_email,
                                            bool new_email_confirmed) const {
  // The flag is sent as a JSON true or false, not as text.
  return CallJson(Client(), "IServiceLogin", "LoginChangeEmail",
                  {{"LanguageCode", language_code}, {"User", user}, {"Password", password},
                   {"NewEmail", new_email}, {"NewEmailConfirmed", new_email_confirmed}});
}
std::string IServiceLogin::LoginChangePassword(std::string_view language_code, std::string_view user,
                                               std::string_view old_password,
                                               std::string_view new_password) const {
  return CallText(Client(), "IServiceLogin", "LoginChangePassword",
                  {{"LanguageCode", language_code}, {"User", user}, {"OldPassword", old_password},
                   {"NewPassword", new_password}});
}
TJsonAnswer IServiceLogin::LoginUserStatus(std::string_view user) const {
  return CallJson(Client(), "IServiceLogin", "LoginUserStatus", {{"User", user}});
}

// The log type is a number here, while IServiceDebug::Log sends it as text.
TJsonAnswer IServiceSecurity::SecurityIPLog(std::string_view ip, std::string_view device_id,
                                            std::string_view thread_id, std::string_view process_id, int log_type,
                                            std::string_view notes) const {
  return CallJson(Client(), "IServiceSecurity", "SecurityIPLog",
                  {{"IP", ip}, {"DeviceId", device_id}, {"ThreadId", thread_id}, {"ProcessId", process_id},
                   {"LogType", log_type}, {"Notes", notes}});
}
std::string IServiceSecurity::SecurityIPScore(std::string_view ip) const {
  return CallText(Client(), "IServiceSecurity", "SecurityIPScore", {{"IP", ip}});
}

// The recipient lists are passed on as single strings; nothing is split or checked here.
std::string IServiceEmail::SendMail(std::string_view from, std::string_view replay_to, std::string_view to_multiple,
                                    std::string_view cc_multiple, std::string_view bcc_multiple,
                                    std::string_view subject, std::string_view body,
                                    const TAttachFiles& file_attachments) const {
  // Starts as an array, so a mail without attachments sends []; a default-constructed value would
  // be sent as null.
  Args attachments = Args::array();
  for (const auto& file : file_attachments) {
    // Two name and value pairs pushed to an array become one object per file. The Base64 text is
    // taken as it is, with no encoding step here.
    attachments.push_back({{"FileName", file.FileName}, {"FileBase64", file.FileBase64}});
  }
  return CallText(Client(), "IServiceEmail", "SendMail",
                  {{"From", from}, {"ReplayTo", replay_to}, {"ToMultiple", to_multiple},
                   {"CcMultiple", cc_multiple}, {"BccMultiple", bcc_multiple}, {"Subject", subject},
                   {"Body", body}, {"FileAttachments", attachments}});
}
// Unpacks the parameter object into the overload above. The first seven arguments all convert to
// string_view, so the compiler would not notice two of them swapped; keep the order from, reply,
// to, cc, bcc, subject, body.
std::string IServiceEmail::SendMail(const TZRKEmailSendParams& params, const TAttachFiles& file_attachments) const {
  return SendMail(params.Send_From_email, params.Send_ReplayTo, params.Send_To_email, params.Send_To_Cc,
                  params.Send_To_Bcc, params.Send_Subject, params.Send_Body, file_attachments);
}

// The keys are not those of SecurityIPLog: the device goes as Device and the process as ProcesId.
// Neither argument list can be copied over the other.
TJsonAnswer IServiceDebug::Log(std::string_view device, std::string_view thread_id, std::string_view process_id,
                               std::string_view log_type, std::string_view notes) const {
  return CallJson(Client(), "IServiceDebug", "Log",
                  {{"Device", device}, {"ThreadId", thread_id}, {"ProcesId", process_id}, {"LogType", log_type},
                   {"Notes", notes}});
}

// Sends the text itself, whereas the calls of IServiceCFDI that take an ini use a Base64 key,
// IniB64.
std::string IServiceGlobalCFDI::CfdiIniFillDesc(std::string_view cfdi_ini) const {
  return CallText(Client(), "IServiceGlobalCFDI", "CfdiIniFillDesc", {{"CfdiIni", cfdi_ini}});
}

TJsonAnswer IServiceGlobalReport::GetReport(std::string_view id) const {
  return CallJson(Client(), "IServiceGlobalReport", "GetReport", {{"Id", id}});
}
// The report is embedded as an object, and text that isn't a JSON object throws before anything is
// sent. The forms stay a plain string.
TJsonAnswer IServiceGlobalReport::Add(std::string_view report_json, std::string_view forms) const {
  return CallJson(Client(), "IServiceGlobalReport", "Add",
                  {{"Report", JsonObjectArgument(report_json, "IServiceGlobalReport.Add: Report")},
                   {"Forms", forms}});
}
TJsonAnswer IServiceGlobalReport::GetList(std::string_view forms) const {
  return CallJson(Client(), "IServiceGlobalReport", "GetList", {{"Forms", forms}});
}

// --- Services ---------------------------------------------------------------

std::string IServiceTest::PingGet(double value) const {
  // Travels in the query, so 2.5 arrives as ?Value=2.5, while PingPost puts the same pair in the
  // body as {"Value":2.5}. JSON has no form for NaN or infinity, and the library writes null for
  // them.
  return CallText(Client(), "IServiceTest", "PingGet", {{"Value", value}});
}
std::string IServiceTest::PingPost(double value) const {
  return CallText(Client(), "IServiceTest", "PingPost", {{"Value", value}});
}
// Has no arguments, so the path is sent without a query.
std::string IServiceTest::SimpleStr() const { return CallText(Client(), "IServiceTest", "SimpleStr"); }
std::string IServiceTest::Echo(std::string_view value) const {
  return CallText(Client(), "IServiceTest", "Echo", {{"Value", value}});
}
std::string IServiceTest::DBConnectionUni() const { return CallText(Client(), "IServiceTest", "DBConnectionUni"); }
std::string IServiceTest::DBConnectionAurelius() const {
  return CallText(Client(), "IServiceTest", "DBConnectionAurelius");
}
std::string IServiceTest::DBConnectionXDataContext() const {
  return CallText(Client(), "IServiceTest", "DBConnectionXDataContext");
}

// This and the next six calls are shared by document services: InterfaceName() picks both the path
// and the contract. An interface used through this view needs a row in kContracts for each of the
// seven methods, as IServicePS and IServiceTR have; a missing one shows up as a logic_error at the
// call.
TJsonAnswer TDocumentServiceView::DocumentCreate(std::string_view type_code) const {
  return CallJson(Client(), InterfaceName(), "DocumentCreate", {{"TypeCode", type_code}});
}
TJsonAnswer TDocumentServiceView::DocumentDelete(std::string_view id_document) const {
  return CallJson(Client(), InterfaceName(), "DocumentDelete", {{"IdDocument", id_document}});
}
TJsonAnswer TDocumentServiceView::DocumentCancel(std::string_view id_document) const {
  return CallJson(Client(), InterfaceName(), "DocumentCancel", {{"IdDocument", id_document}});
}
TJsonAnswer TDocumentServiceView::DocumentCalc(std::string_view id_document) const {
  return CallJson(Client(), InterfaceName(), "DocumentCalc", {{"IdDocument", id_document}});
}
TJsonAnswer TDocumentServiceView::DocumentCheck(std::string_view id_document) const {
  return CallJson(Client(), InterfaceName(), "DocumentCheck", {{"IdDocument", id_document}});
}
// Takes the id of the document the detail belongs to, while DetailCalc below takes the id of the
// detail itself.
TJsonAnswer TDocumentServiceView::DetailCreate(std::string_view id_document) const {
  return CallJson(Client(), InterfaceName(), "DetailCreate", {{"IdDocument", id_document}});
}
TJsonAnswer TDocumentServiceView::DetailCalc(std::string_view id_detail) const {
  return CallJson(Client(), InterfaceName(), "DetailCalc", {{"IdDetail", id_detail}});
}

// The key is AIdDocument here but IdDocument in IServiceTR::DocumentApprove, so one shared body
// would not serve both.
TJsonAnswer IServicePS::DocumentApprove(std::string_view id_document) const {
  return CallJson(Client(), "IServicePS", "DocumentApprove", {{"AIdDocument", id_document}});
}
// Only IServicePS has a contract row for this method. The tags go under Tags here and under ATags
// in the two DocumentAddCfdi calls.
TJsonAnswer IServicePS::DocumentClose(std::string_view id_document, int new_status, std::string_view tags) const {
  return CallJson(Client(), "IServicePS", "DocumentClose",
                  {{"IdDocument", id_document}, {"NewStatus", new_status}, {"Tags", tags}});
}
TJsonAnswer IServicePS::DocumentAddCfdi33(std::string_view to_psm_id, std::string_view from_cfdi_id,
                                          bool group_by_cfdi, std::string_view tags) const {
  return CallJson(Client(), "IServicePS", "DocumentAddCfdi33",
                  {{"To_PSM_Id", to_psm_id}, {"From_Cfdi_Id", from_cfdi_id}, {"GroupByCfdi", group_by_cfdi},
                   {"ATags", tags}});
}
// Sends the same four arguments as DocumentAddCfdi33; the method name alone tells the server which
// version is meant. A change to one argument list probably concerns the other too.
TJsonAnswer IServicePS::DocumentAddCfdi40(std::string_view to_psm_id, std::string_view from_cfdi_id,
                                          bool group_by_cfdi, std::string_view tags) const {
  return CallJson(Client(), "IServicePS", "DocumentAddCfdi40",
                  {{"To_PSM_Id", to_psm_id}, {"From_Cfdi_Id", from_cfdi_id}, {"GroupByCfdi", group_by_cfdi},
                   {"ATags", tags}});
}

TJsonAnswer IServiceTR::DocumentApprove(std::string_view id_document) const {
  return CallJson(Client(), "IServiceTR", "DocumentApprove", {{"IdDocument", id_document}});
}

// The content must already be Base64 when it comes in, as the view is copied into the request
// unchanged.
std::string IServiceFile::FileInboxUploadB64(std::string_view file_b64, std::string_view file_name,
                                             std::string_view file_folder, std::string_view file_unique_id) const {
  return CallText(Client(), "IServiceFile", "FileInboxUploadB64",
                  {{"FileB64", file_b64}, {"FileName", file_name}, {"FileFolder", file_folder},
                   {"FileUniqueId", file_unique_id}});
}
// A GET that returns unwrapped text, unlike AttachmentsDownloadB64, which posts the same FileId
// key and returns the raw answer.
std::string IServiceFile::FileInboxDownloadB64(std::string_view file_id) const {
  return CallText(Client(), "IServiceFile", "FileInboxDownloadB64", {{"FileId", file_id}});
}
TJsonAnswer IServiceFile::AttachmentsUploadB64(std::string_view file_b64, std::string_view file_name,
                                               std::string_view link_source, std::string_view link_id,
                                               std::string_view file_unique_id) const {
  return CallJson(Client(), "IServiceFile", "AttachmentsUploadB64",
                  {{"FileB64", file_b64}, {"FileName", file_name}, {"Link_Source", link_source},
                   {"Link_Id", link_id}, {"FileUniqueId", file_unique_id}});
}
TJsonAnswer IServiceFile::AttachmentsDownloadB64(std::string_view file_id) const {
  return CallJson(Client(), "IServiceFile", "AttachmentsDownloadB64", {{"FileId", file_id}});
}

// The CFDI versions 3.2, 3.3 and 4.0 have a method each with the same argument. The XML is not
// inspected here, so choosing the method that fits the document is the caller's task.
TJsonAnswer IServiceCFDI::CfdiAddCfdi32(std::string_view xml_b64) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiAddCfdi32", {{"XmlB64", xml_b64}});
}
TJsonAnswer IServiceCFDI::CfdiAddCfdi33(std::string_view xml_b64) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiAddCfdi33", {{"XmlB64", xml_b64}});
}
TJsonAnswer IServiceCFDI::CfdiAddCfdi40(std::string_view xml_b64) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiAddCfdi40", {{"XmlB64", xml_b64}});
}
// The result type is passed through as a number without a range check, here and in the two
// versions below.
TJsonAnswer IServiceCFDI::CfdiCheckCfdi32(std::string_view xml_b64, int result_type) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiCheckCfdi32", {{"XmlB64", xml_b64}, {"ResultType", result_type}});
}
TJsonAnswer IServiceCFDI::CfdiCheckCfdi33(std::string_view xml_b64, int result_type) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiCheckCfdi33", {{"XmlB64", xml_b64}, {"ResultType", result_type}});
}
TJsonAnswer IServiceCFDI::CfdiCheckCfdi40(std::string_view xml_b64, int result_type) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiCheckCfdi40", {{"XmlB64", xml_b64}, {"ResultType", result_type}});
}
TJsonAnswer IServiceCFDI::Cfdi40CreateIniFromSI(std::string_view current_id_si) const {
  return CallJson(Client(), "IServiceCFDI", "Cfdi40CreateIniFromSI", {{"CurrentId_SI", current_id_si}});
}
TJsonAnswer IServiceCFDI::Cfdi40CreateXmlFromIni(std::string_view ini_b64, int decimals) const {
  return CallJson(Client(), "IServiceCFDI", "Cfdi40CreateXmlFromIni", {{"IniB64", ini_b64}, {"Decimals", decimals}});
}
// Like Cfdi40CreateTFDFromXml it sends an IdUnico, but it starts from the ini and so also needs
// the number of decimals.
TJsonAnswer IServiceCFDI::Cfdi40CreateTFDFromIni(std::string_view ini_b64, int decimals,
                                                 std::string_view id_unico) const {
  return CallJson(Client(), "IServiceCFDI", "Cfdi40CreateTFDFromIni",
                  {{"IniB64", ini_b64}, {"Decimals", decimals}, {"IdUnico", id_unico}});
}
TJsonAnswer IServiceCFDI::Cfdi40CreateTFDFromXml(std::string_view xml_b64, std::string_view id_unico) const {
  return CallJson(Client(), "IServiceCFDI", "Cfdi40CreateTFDFromXml", {{"XmlB64", xml_b64}, {"IdUnico", id_unico}});
}
TJsonAnswer IServiceCFDI::CfdiStatus(std::string_view id_document) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiStatus", {{"IdDocument", id_document}});
}
TJsonAnswer IServiceCFDI::CfdiGetXmlB64(std::string_view id_document) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiGetXmlB64", {{"IdDocument", id_document}});
}
// The flag is always part of the query, as Xlsx=false when it is off.
TJsonAnswer IServiceCFDI::CfdiGetPdfB64(std::string_view id_document, bool xlsx) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiGetPdfB64", {{"IdDocument", id_document}, {"Xlsx", xlsx}});
}
// The POST counterpart of CfdiGetPdfB64, which can carry whole documents because its arguments go
// in the body. All four keys are sent even when a text is empty; an empty view arrives as "" and
// not as a missing key.
TJsonAnswer IServiceCFDI::CfdiGetPdfB64_Post(std::string_view id_document, std::string_view xml_b64,
                                             std::string_view ini_b64, bool xlsx) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiGetPdfB64_Post",
                  {{"IdDocument", id_document}, {"XmlB64", xml_b64}, {"IniB64", ini_b64}, {"Xlsx", xlsx}});
}
// The key is IdDocumento in this group of calls, not the IdDocument used by CfdiStatus and the PDF
// calls.
TJsonAnswer IServiceCFDI::CfdiSATDescargaMasivaEjecuta(std::string_view id_documento) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiSATDescargaMasivaEjecuta", {{"IdDocumento", id_documento}});
}
// The one call of this group without a document id, and the only one sent as a GET.
TJsonAnswer IServiceCFDI::CfdiSATDescargaMasivaAutenticacion() const {
  return CallJson(Client(), "IServiceCFDI", "CfdiSATDescargaMasivaAutenticacion");
}
TJsonAnswer IServiceCFDI::CfdiSATDescargaMasivaSolicita(std::string_view id_documento) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiSATDescargaMasivaSolicita", {{"IdDocumento", id_documento}});
}
TJsonAnswer IServiceCFDI::CfdiSATDescargaMasivaVerifica(std::string_view id_documento) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiSATDescargaMasivaVerifica", {{"IdDocumento", id_documento}});
}
TJsonAnswer IServiceCFDI::CfdiSATDescargaMasivaPaquete(std::string_view id_documento) const {
  return CallJson(Client(), "IServiceCFDI", "CfdiSATDescargaMasivaPaquete", {{"IdDocumento", id_documento}});
}
// Returns unwrapped text, as do the two calls after it, while the other methods of this interface
// hand back the raw answer.
std::string IServiceCFDI::BovedaCfdi33Agregar(std::string_view xml_b64, bool sobrescribir) const {
  return CallText(Client(), "IServiceCFDI", "BovedaCfdi33Agregar", {{"XmlB64", xml_b64}, {"Sobrescribir", sobrescribir}});
}
std::string IServiceCFDI::BovedaCfdiDescargarB64(std::string_view uuid) const {
  return CallText(Client(), "IServiceCFDI", "BovedaCfdiDescargarB64", {{"UUID", uuid}});
}
std::string IServiceCFDI::Certificados(std::string_view numero_certificado) const {
  return CallText(Client(), "IServiceCFDI", "Certificados", {{"NumeroCertificado", numero_certificado}});
}

// Has its own contract row; the DocumentCalc rows of IServicePS and IServiceTR lead to other
// paths.
TJsonAnswer IServiceSATCompPago20::DocumentCalc(std::string_view id_document) const {
  return CallJson(Client(), "IServiceSATCompPago20", "DocumentCalc", {{"IdDocument", id_document}});
}

TJsonAnswer IServiceSATRetencionPago20::IniB64CreateFromDB(std::string_view id_document) const {
  return CallJson(Client(), "IServiceSATRetencionPago20", "IniB64CreateFromDB", {{"IdDocument", id_document}});
}
TJsonAnswer IServiceSATRetencionPago20::XmlB64CreateFromIniB64(std::string_view ini_source_b64) const {
  return CallJson(Client(), "IServiceSATRetencionPago20", "XmlB64CreateFromIniB64",
                  {{"INISourceB64", ini_source_b64}});
}

// The method names GetList and GetReport also exist in IServiceGlobalReport, but that interface
// belongs to /ServicesGlobal and this one to /Services.
TJsonAnswer IServiceReport::GetList(std::string_view forms) const {
  return CallJson(Client(), "IServiceReport", "GetList", {{"Forms", forms}});
}
TJsonAnswer IServiceReport::GetReport(std::string_view id) const {
  return CallJson(Client(), "IServiceReport", "GetReport", {{"Id", id}});
}
TJsonAnswer IServiceReport::GetRequest(std::string_view id) const {
  return CallJson(Client(), "IServiceReport", "GetRequest", {{"Id", id}});
}
// Sends only an id, whereas Execute sends the report and the request themselves.
TJsonAnswer IServiceReport::ExecuteFromProcessRequest(std::string_view id) const {
  return CallJson(Client(), "IServiceReport", "ExecuteFromProcessRequest", {{"Id", id}});
}
// Both texts are parsed before the request is sent. Braced lists are evaluated from left to right,
// so when both are bad the exception names ReportJson; the labels tell the caller which argument
// was refused.
TJsonAnswer IServiceReport::Execute(std::string_view report_json, std::string_view request_json) const {
  return CallJson(Client(), "IServiceReport", "Execute",
                  {{"ReportJson", JsonObjectArgument(report_json, "IServiceReport.Execute: ReportJson")},
                   {"RequestJson", JsonObjectArgument(request_json, "IServiceReport.Execute: RequestJson")}});
}

}  // namespace brulon
