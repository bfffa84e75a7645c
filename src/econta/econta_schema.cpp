#include "econta/econta_schema.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <map>
#include <string_view>
#include <memory>
#include <mutex>

namespace brulon::econta {
namespace {

// The first structured error of a parse or a validation.
struct TFirstError {
  std::string text;
  static void Keep(void* data, xmlErrorPtr error) {
    auto* first = static_cast<TFirstError*>(data);
    if (!first->text.empty() || !error || !error->message) return;
    first->text = Readable(error->message);
  }
  // The message without the braced parts: namespaces ("{http://...}Poliza"
  // reads "Poliza") and the lists of allowed values, which run to thousands
  // of characters; documents are one line, so no line number either.
  static std::string Readable(std::string_view message) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
      if (message[i] == '{') {
        const size_t close = message.find('}', i);
        if (close != std::string_view::npos) {
          if (!text.empty() && text.back() == ' ' && close + 1 < message.size() && message[close + 1] == '.')
            text.pop_back();
          i = close;
          continue;
        }
      }
      text += message[i];
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
};

struct TSchemaFree {
  void operator()(xmlSchemaPtr schema) const { xmlSchemaFree(schema); }
};

// Compiled schemas by file, for the life of the process; one that fails to
// compile is not kept, so that a mended folder is read again.
std::mutex schemas_mutex;
std::map<std::string, std::unique_ptr<xmlSchema, TSchemaFree>, std::less<>> schemas;

xmlSchemaPtr Compiled(const std::string& schema_file, std::string& complaint) {
  std::lock_guard<std::mutex> lock(schemas_mutex);
  if (auto found = schemas.find(schema_file); found != schemas.end()) return found->second.get();
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(schema_file, ignored)) {
    complaint = "no se encontró el esquema " + schema_file;
    return nullptr;
  }
  xmlInitParser();
  TFirstError first;
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(schema_file.c_str());
  if (!parser) {
    complaint = "no se pudo leer el esquema " + schema_file;
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(parser, &TFirstError::Keep, &first);
  xmlSchemaPtr schema = xmlSchemaParse(parser);
  xmlSchemaFreeParserCtxt(parser);
  if (!schema) {
    complaint = "no se pudo leer el esquema " + schema_file + (first.text.empty() ? "" : " (" + first.text + ")");
    return nullptr;
  }
  return schemas.emplace(schema_file, schema).first->second.get();
}

}  // namespace

std::string SchemaComplaint(const std::string& schema_file, std::string_view document) {
  std::string complaint;
  xmlSchemaPtr schema = Compiled(schema_file, complaint);
  if (!schema) return complaint;

  // The document: no network, no entities expanded, errors kept, not printed.
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!parser) return "no hay memoria para leer el documento";
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlCtxtReadMemory(parser.get(), document.data(), static_cast<int>(document.size()), "documento.xml", "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!doc) {
    TFirstError first;
    TFirstError::Keep(&first, xmlCtxtGetLastError(parser.get()));
    return first.text.empty() ? "el documento no es XML" : first.text;
  }
  std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> validation(xmlSchemaNewValidCtxt(schema),
                                                                                       &xmlSchemaFreeValidCtxt);
  if (!validation) return "no hay memoria para validar el documento";
  TFirstError first;
  xmlSchemaSetValidStructuredErrors(validation.get(), &TFirstError::Keep, &first);
  const int result = xmlSchemaValidateDoc(validation.get(), doc.get());
  if (result == 0) return "";
  return first.text.empty() ? "el documento no es válido según " + schema_file : first.text;
}

}  // namespace brulon::econta
