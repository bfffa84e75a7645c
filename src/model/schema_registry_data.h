#pragma once
// The generated tables of the registry (source made by tools/schema_gen).
#include <span>

#include "model/schema_registry.h"

namespace brulon {

std::span<const TSchemaTable> GeneratedSchemaTables(TSchemaDatabase database);

}  // namespace brulon
