#pragma once
// The fifteen complement modules as the generic tests see them: the root
// descriptor, the schema it follows, the name of its root element and a
// binder that calls the module's root function.

#include <string>
#include <vector>

#include "cfdi/xml/xml_node.h"

namespace brulon::test {

struct ComplementModule {
  const char* name;   // "pagos20"
  const char* xsd;    // below sat-xml/sitio_internet/cfd/
  const char* root;   // the schema's root element
  const TXMLBindingClass* root_class;
  TXMLNode (*bind)(TXMLDocument&);  // the root function, as a plain node
};

const std::vector<ComplementModule>& ComplementModules();
const ComplementModule& FindComplementModule(const std::string& name);

}  // namespace brulon::test
