#pragma once
// The check of an electronic-accounting document against its SAT 1.3 schema
// before it goes out. Private to the econta library.

#include <string>
#include <string_view>

namespace brulon::econta {

// The schema of each document, under the server's schemas folder.
inline constexpr std::string_view kCatalogoCuentasSchema = "ContabilidadE/1_3/CatalogoCuentas/CatalogoCuentas_1_3.xsd";
inline constexpr std::string_view kBalanzaSchema = "ContabilidadE/1_3/BalanzaComprobacion/BalanzaComprobacion_1_3.xsd";
inline constexpr std::string_view kPolizasSchema = "ContabilidadE/1_3/PolizasPeriodo/PolizasPeriodo_1_3.xsd";
inline constexpr std::string_view kAuxiliarFoliosSchema = "ContabilidadE/1_3/AuxiliarFolios/AuxiliarFolios_1_3.xsd";

// The first complaint about `document` (the bytes as saved, byte-order mark
// allowed) of the schema at `schema_file`, without namespaces and value
// lists; empty when the document is valid. A schema that cannot be read is a complaint naming it.
// Each schema is compiled once per process and then shared by the threads.
std::string SchemaComplaint(const std::string& schema_file, std::string_view document);

}  // namespace brulon::econta
