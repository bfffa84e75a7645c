/*
 * Converts ReachCore service messages to XML and back, driven by one table of message classes
 * rather than code per message. A message keeps its scalar values in texts and its nested messages
 * in objects, both keyed by property name. Writing looks up the class, rejects property names it
 * doesn't know, then emits attributes and elements in table order, calling itself for nested
 * messages. Reading walks the XML and keeps what the table names, skipping the rest.
 */
#include "cfdi/pac/reachcore_messages.h"

#include <pugixml.hpp>

#include <stdexcept>

#include "cfdi/model/raw_xml_text.h"

namespace brulon {

namespace {

using F = TReachForm;
// Optional properties are left out when unset; required scalars are written with a default
// instead.
constexpr bool kOpt = true;
constexpr bool kReq = false;

// The helpers use one name both as the key in the message and as the XML name. Only Message_ in
// MessageCode, written out by hand below, has two different ones.
TReachProperty Text(std::string_view name, bool optional = kOpt) { return {name, name, "text", F::kElement, optional}; }
TReachProperty Attr(std::string_view name, std::string_view type = "text", bool optional = kOpt) {
  return {name, name, type, F::kAttribute, optional};
}
// For required scalars: the element is written even when the message doesn't set it.
TReachProperty Value(std::string_view name, std::string_view type) { return {name, name, type, F::kElement, kReq}; }
TReachProperty Object(std::string_view name, std::string_view type) { return {name, name, type, F::kElement, kOpt}; }
// A list has a wrapper element around its items, as in
// <Folios><CancelFolio>...</CancelFolio></Folios>.
TReachProperty List(std::string_view name, std::string_view type, std::string_view item) {
  return {name, name, type, F::kList, kOpt, item};
}
// Repeated items stand directly under the parent with no wrapper, each named after the property
// itself.
TReachProperty Repeated(std::string_view name, std::string_view type) { return {name, name, type, F::kRepeated, kOpt}; }

// The order of properties is the order in which they are written, so moving one changes the XML.
// Types and bases are names looked up on use: a misspelled one shows only when a message reaches
// it. That also lets ErrorMessageCode and FolioFiscalDetail contain themselves, with the depth set
// by the data.
const std::vector<TReachClass> kClasses = {
    // Shared by both services.
    {"TransactionProperty", "", {Attr("Key"), Attr("Value")}},
    {"MessageCode", "", {Text("Code"), {"Message_", "Message", "text", F::kElement, kOpt}}},
    {"ErrorMessageCode",
     "MessageCode",
     {Text("Target"), Text("Details"), List("InnerErrors", "ErrorMessageCode", "Error"), Text("MoreInfo")}},
    // Emission.
    {"EmitirComprobanteRequest",
     "",
     {Text("Comprobante"), Text("CustomData"), List("TransactionProperties", "TransactionProperty", "TransactionProperty"),
      Text("Domicilios")}},
    {"EmitirComprobanteResponse",
     "",
     {Value("TransactionId", "guid"), Object("Error", "ErrorMessageCode"), Text("Result"),
      List("TransactionProperties", "TransactionProperty", "TransactionProperty")}},
    {"ReporteProcesamientoDeArchivoRequest", "", {Text("NombreArchivo")}},
    {"ReporteProcesamientoDeArchivoResponse",
     "",
     {Object("Error", "ErrorMessageCode"), Object("ReporteProcesamiento", "ReporteProcesamiento")}},
    {"ReporteProcesamiento", "", {Attr("nombreArchivo"), Repeated("Resultado", "ResultadoProcesamiento")}},
    {"ResultadoProcesamiento",
     "",
     {Attr("fechaDeRecepcion"), Attr("formatoValido"), Object("ErroresFormato", "ErroresFormatoList"),
      List("Comprobantes", "ComprobanteData", "Comprobante"), List("Documentos", "Documento", "Documento")}},
    {"ErroresFormatoList", "", {Attr("mensajeError"), Repeated("ErrorFormato", "ErrorFormato")}},
    {"ErrorFormato", "", {Attr("linea", "int", kReq), Attr("columna", "int", kReq), Attr("descripción")}},
    {"ComprobanteData", "", {Repeated("Campo", "Campo"), Object("Errores", "ErrorMessageCode")}},
    {"Campo", "", {Attr("llave"), Attr("valor")}},
    {"Documento",
     "",
     {Attr("resultado"), Attr("secuencial"), Attr("formatoValido"), Object("Comprobante", "ComprobanteData"),
      Object("ErroresFormato", "ErroresFormatoList")}},
    // Cancellation.
    {"CancelacionFiscalRequest",
     "",
     {Text("RFC"), List("Folios", "CancelFolio", "CancelFolio"),
      List("TransactionProperties", "TransactionProperty", "TransactionProperty")}},
    {"CancelFolio", "", {Text("UUID"), Text("Reason"), Text("UUIDSubstitute"), Text("Total"), Text("RecipientRFC")}},
    {"CancelacionFiscalResponse",
     "",
     {Object("Error", "ErrorMessageCode"), Value("OnError", "boolean"), Value("TrackingId", "guid")}},
    {"FolioStatusRequest", "", {Value("UUID", "guid")}},
    {"FolioStatusResponse",
     "",
     {Value("OnError", "boolean"), Object("Error", "ErrorMessageCode"), Value("SatSentRequest", "boolean"),
      Text("ResultCode"), Text("ResultMessage"), Value("UUID", "guid"), Object("UUIDStatus", "StateQueryResponse"),
      List("RelatedUUIDs", "FolioFiscalDetail", "FolioFiscalDetail")}},
    {"StateQueryResponse",
     "",
     {Text("StatusCode"), Text("IsCancellable"), Text("State"), Text("CancellationStatus"),
      Value("QueryDate", "dateTime")}},
    {"FolioFiscalDetail",
     "",
     {Value("UUID", "guid"), Value("RequestSentToSAT", "boolean"), Text("ResultCode"), Text("ResultMessage"),
      Object("UUIDStatus", "StateQueryResponse"), List("RelatedUUIDs", "FolioFiscalDetail", "FolioFiscalDetail")}},
    {"TransactionStatusRequest", "", {Value("TrackingId", "guid")}},
    {"TransactionStatusResponse",
     "",
     {Value("OnError", "boolean"), Object("Error", "ErrorMessageCode"), Object("ErrorMessage", "ErrorMessageCode"),
      Value("TotalUUIDs", "int"), Value("UUIDsSentToSAT", "int"), Value("UUIDsRejectedSAT", "int"),
      Value("Finished", "boolean"), List("UUIDs", "FolioFiscalDetail", "FolioFiscalDetail")}},
    {"CancelarSolicitudFirmadaRequest",
     "",
     {Text("SignedApplication"), List("UUIDs", "FoliosToQuery", "FoliosToQuery"),
      List("TransactionProperties", "TransactionProperty", "TransactionProperty")}},
    {"FoliosToQuery", "", {Text("UUID"), Text("RecipientRFC"), Text("Total")}},
    {"CancelarSolicituFirmadaResponse",
     "",
     {Value("OnError", "boolean"), Object("Error", "ErrorMessageCode"), Value("TrackingId", "guid")}},
};

// Any other type is taken as the name of a message class. A new scalar type must be added here, or
// its element is looked for among the objects and reading it throws; if it can be required,
// DefaultOf needs it too.
bool IsScalar(std::string_view type) {
  return type == "text" || type == "guid" || type == "boolean" || type == "int" || type == "dateTime";
}

// The value a required property that was not set is written with.
std::string DefaultOf(std::string_view type) {
  if (type == "guid") return "00000000-0000-0000-0000-000000000000";
  if (type == "boolean") return "false";
  if (type == "int") return "0";
  if (type == "dateTime") return "0001-01-01T00:00:00";
  return {};
}

// A logic_error marks a mistake in the table or the calling code, unlike the runtime_error for
// unreadable XML.
const TReachClass& RequireClass(std::string_view name) {
  const TReachClass* found = FindReachClass(name);
  if (found == nullptr) throw std::logic_error("no ReachCore message class " + std::string(name));
  return *found;
}

// The class's properties, its base's first.
std::vector<const TReachProperty*> PropertiesOf(const TReachClass& type) {
  // ErrorMessageCode thus yields Code and Message_ from MessageCode, then Target, Details,
  // InnerErrors and MoreInfo. The pointers lead into the constant table and stay valid after the
  // return.
  std::vector<const TReachProperty*> properties;
  if (!type.base.empty()) properties = PropertiesOf(RequireClass(type.base));
  for (const TReachProperty& property : type.properties) properties.push_back(&property);
  return properties;
}

// Without this check a mistyped property name would vanish from the XML unnoticed. It looks at
// names only: scalars still have to be put in texts and nested messages in objects.
void CheckProperties(const TReachMessage& message, const std::vector<const TReachProperty*>& properties) {
  auto known = [&](const std::string& name) {
    for (const TReachProperty* property : properties)
      if (property->name == name) return true;
    return false;
  };
  for (const auto& [name, value] : message.texts)
    if (!known(name)) throw std::logic_error(message.class_name + " has no property " + name);
  for (const auto& [name, value] : message.objects)
    if (!known(name)) throw std::logic_error(message.class_name + " has no property " + name);
}

// The namespace declaration is given for the outermost element only; nested ones are written
// without a prefix and inherit it.
void Write(const TReachMessage& message, std::string_view element, std::string_view namespace_declaration,
           std::string& out) {
  const TReachClass& type = RequireClass(message.class_name);
  const auto properties = PropertiesOf(type);
  CheckProperties(message, properties);
  out += "<" + std::string(element) + std::string(namespace_declaration);
  // Attributes need a pass of their own, because the start tag must be complete before any child
  // element, wherever the table lists them.
  for (const TReachProperty* property : properties) {
    if (property->form != TReachForm::kAttribute) continue;
    std::string name(property->name);
    if (property->optional && !message.texts.count(name)) continue;
    std::string value = message.texts.count(name) ? message.Text(name) : DefaultOf(property->type);
    out += " " + std::string(property->xml_name) + "=\"" + XmlEscapeAttribute(value) + "\"";
  }
  out += ">";
  for (const TReachProperty* property : properties) {
    std::string name(property->name);
    std::string node(property->xml_name);
    switch (property->form) {
      case TReachForm::kAttribute:
        break;
      case TReachForm::kElement:
        if (IsScalar(property->type)) {
          // Being set is what counts, not being filled: Details set to an empty text gives
          // <Details></Details>, while an unset one gives nothing.
          if (property->optional && !message.texts.count(name)) break;
          std::string value = message.texts.count(name) ? message.Text(name) : DefaultOf(property->type);
          out += "<" + node + ">" + XmlEscapeText(value) + "</" + node + ">";
        } else if (auto found = message.objects.find(name); found != message.objects.end()) {
          for (const TReachMessage& child : found->second) Write(child, node, "", out);
        }
        break;
      case TReachForm::kList:
        // A list present but empty still writes its wrapper; a list never set writes nothing.
        if (auto found = message.objects.find(name); found != message.objects.end()) {
          out += "<" + node + ">";
          for (const TReachMessage& item : found->second) Write(item, property->item, "", out);
          out += "</" + node + ">";
        }
        break;
      case TReachForm::kRepeated:
        if (auto found = message.objects.find(name); found != message.objects.end())
          for (const TReachMessage& item : found->second) Write(item, node, "", out);
        break;
    }
  }
  out += "</" + std::string(element) + ">";
}

// Drops the namespace prefix, so "a:Error" matches Error whichever prefix the service chose. The
// namespace itself isn't compared.
std::string_view LocalName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Properties missing from the XML get no entry, not even required ones; the defaults belong to
// writing only.
TReachMessage Read(std::string_view class_name, pugi::xml_node node) {
  TReachMessage message{std::string(class_name)};
  const auto properties = PropertiesOf(RequireClass(class_name));
  for (pugi::xml_attribute attribute : node.attributes()) {
    // Attribute names are compared whole, prefix included, unlike element names.
    for (const TReachProperty* property : properties)
      if (property->form == TReachForm::kAttribute && property->xml_name == attribute.name())
        message.texts[std::string(property->name)] = attribute.value();
  }
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view local = LocalName(child.name());
    for (const TReachProperty* property : properties) {
      if (property->form == TReachForm::kAttribute || property->xml_name != local) continue;
      std::string name(property->name);
      if (property->form == TReachForm::kList) {
        // Taking the entry before the loop records an empty wrapper as an empty list, so it can be
        // told from a missing one and is written back the same way.
        auto& items = message.objects[name];
        for (pugi::xml_node item : child.children())
          if (item.type() == pugi::node_element && LocalName(item.name()) == property->item)
            items.push_back(Read(property->type, item));
      } else if (IsScalar(property->type)) {
        // Should a scalar element occur twice, the last one stays.
        message.texts[name] = child.text().get();
      } else {
        // Single objects and repeated ones both land here, so a single object is read as a vector
        // of one.
        message.objects[name].push_back(Read(property->type, child));
      }
    }
  }
  return message;
}

}  // namespace

const std::vector<TReachClass>& ReachClasses() { return kClasses; }

// Names must match exactly, case included; nullptr means no such class, which RequireClass turns
// into an exception.
const TReachClass* FindReachClass(std::string_view name) {
  for (const TReachClass& type : kClasses)
    if (type.name == name) return &type;
  return nullptr;
}

std::string WriteReachMessage(const TReachMessage& message, std::string_view service_namespace,
                              std::string_view element_name) {
  std::string out;
  // An empty element_name falls back to the class name. If a nested message throws, the partly
  // built text is dropped with the local string.
  Write(message, element_name.empty() ? std::string_view(message.class_name) : element_name,
        " xmlns=\"" + XmlEscapeAttribute(service_namespace) + "\"", out);
  return out;
}

TReachMessage ReadReachMessage(std::string_view class_name, std::string_view element_xml) {
  pugi::xml_document document;
  // Empty input fails here as well, since pugixml reports a document without a root element as an
  // error.
  if (!document.load_buffer(element_xml.data(), element_xml.size()))
    throw std::runtime_error("the " + std::string(class_name) + " message is no XML");
  // The root's own name isn't compared with the class, so the caller must know which message it
  // holds. Values are copied into the message, which outlives the parsed document.
  return Read(class_name, document.document_element());
}

}  // namespace brulon
