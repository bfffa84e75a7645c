// The stored sample invoices read through the 4.0 and 3.3 bindings give what
// a plain pugixml walk of the same files finds; the edge cases of both.

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"
#include "cfdi/xml/xml_errors.h"
#include "support/temp_folder.h"
#include "test_documents.h"

namespace brulon {
namespace {

// An unreadable or empty file fails the test by name, but the check is not fatal: the empty text
// is still returned, and callers that load it into pugixml stop there.
std::string Sample(const std::string& name) {
  std::string text = test::ReadFile(std::string(BRULON_FIXTURES_DIR) + "/cfdi/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// The children of `plain` whose local name is `tag`, as a plain walk finds them.
std::vector<pugi::xml_node> PlainChildren(pugi::xml_node plain, const char* tag) {
  // The result keeps document order and holds direct children only, so the index of an item here
  // can be set against the same index in a binding list.
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node c : plain.children()) {
    std::string_view name = c.name();
    // In "cfdi:Emisor" the colon is at 4, so the name is compared from 5 on as "Emisor". Without a
    // colon, find gives npos, and npos + 1 wraps to 0, which compares the whole name. Text nodes
    // have an empty name and never match a tag.
    if (name.substr(name.find(':') + 1) == tag) found.push_back(c);
  }
  return found;
}

// Compares every value the binding tables reach with the plain walk; a
// missing element reads as empty values. Returns the number of values compared.
int CompareWithPlainWalk(const TXMLNode& bound, pugi::xml_node plain, const std::string& path) {
  // The walk is driven by the binding's class table, not by the file. It recurses once per child,
  // and a null `plain` node is allowed: pugixml then gives empty attribute values and no children,
  // so an absent branch is still followed down to its leaf classes.
  const TXMLBindingClass& cls = bound.BindingClass();
  int values = 0;
  for (size_t i = 0; i < cls.attribute_count; ++i, ++values)
    EXPECT_EQ(bound.AttributeText(cls.attributes[i].name), plain.attribute(cls.attributes[i].name).value())
        << path << "@" << cls.attributes[i].name;
  // Leaf elements without open content come here too; they simply have no child nodes on either
  // side. Only the attributes of the direct children are compared, not what lies deeper.
  if (cls.child_count == 0) {  // open content: compare the generic child nodes
    std::vector<pugi::xml_node> elements;
    for (pugi::xml_node c : plain.children()) elements.push_back(c);
    TXMLNodeList children = bound.ChildNodes();
    EXPECT_EQ(children.Count(), static_cast<int>(elements.size())) << path;
    // The count check above does not stop the test, so the loop also ends at the shorter of the
    // two lists and never indexes past either.
    for (int i = 0; i < children.Count() && i < static_cast<int>(elements.size()); ++i) {
      EXPECT_EQ(children[i].NodeName(), elements[i].name()) << path;
      for (pugi::xml_attribute a : elements[i].attributes()) {
        EXPECT_EQ(children[i].GetAttribute(a.name()), a.value()) << path << "/" << a.name();
        ++values;
      }
    }
    return values;
  }
  // Captures `values` and `path` by reference: each call adds to the running total and extends the
  // path in failure messages, as in "cfdi40-valid.xml/Conceptos/Concepto[0]".
  auto compare_items = [&](const TXMLNodeCollection& items, const char* tag) {
    std::vector<pugi::xml_node> expected = PlainChildren(plain, tag);
    EXPECT_EQ(items.Count(), static_cast<int>(expected.size())) << path << "/" << tag;
    for (int i = 0; i < items.Count() && i < static_cast<int>(expected.size()); ++i)
      values += CompareWithPlainWalk(items.Nodes(i), expected[static_cast<size_t>(i)],
                                     path + "/" + tag + "[" + std::to_string(i) + "]");
  };
  // A collection is compared through its one item tag and returns here, so the table of children
  // below is read only for classes of other kinds.
  if (cls.kind == TXMLClassKind::Collection) {
    TXMLNodeCollection items(bound);
    compare_items(items, items.ItemTag());
    return values;
  }
  for (size_t r = 0; r < cls.child_count; ++r) {
    const TXMLChildInfo& child = cls.children[r];
    // A repeated child is a list lying directly under this element, with no element of its own
    // around the items. The bound list and the plain search must therefore both count this
    // element's children of that tag.
    if (child.repeated) {
      compare_items(bound.ChildList(child.tag), child.tag);
    } else {
      // A single child is compared with the first plain element of its tag, or with a null node
      // when there is none. Further elements of the same tag would go unnoticed here.
      std::vector<pugi::xml_node> expected = PlainChildren(plain, child.tag);
      values +=
          CompareWithPlainWalk(bound.ChildNode(child.tag), expected.empty() ? pugi::xml_node() : expected[0],
                               path + "/" + child.tag);
    }
  }
  return values;
}

// The file is parsed twice, once by pugixml alone and once into the bound document. Reading
// through the bindings can add empty nodes, and those must not show up on the plain side. Each
// `bind` returns a TXMLNode so that both versions fit one table.
TEST(InvoiceSamples, BindingsReadWhatAPlainWalkReads) {
  struct Case {
    const char* file;
    std::function<TXMLNode(TXMLDocument&)> bind;
  } cases[] = {
      {"cfdi40-valid.xml", [](TXMLDocument& d) { return TXMLNode(cfdv40::GetComprobante40(d)); }},
      {"created-with-discounts-40.xml",
       [](TXMLDocument& d) { return TXMLNode(cfdv40::GetComprobante40(d)); }},
      {"cfdi33-valid.xml", [](TXMLDocument& d) { return TXMLNode(cfdv33::GetComprobante33(d)); }},
      {"created-with-discounts-33.xml",
       [](TXMLDocument& d) { return TXMLNode(cfdv33::GetComprobante33(d)); }},
  };
  for (const Case& c : cases) {
    const std::string text = Sample(c.file);
    pugi::xml_document plain;
    ASSERT_TRUE(plain.load_buffer(text.data(), text.size())) << c.file;
    TXMLDocument document = test::LoadDocument(text);
    const int values = CompareWithPlainWalk(c.bind(document), plain.document_element(), c.file);
    // Guards against a comparison that passes because it reached next to nothing. The count
    // includes attributes of absent elements, so it measures how far the tables were walked, not
    // how much the file holds.
    EXPECT_GT(values, 60) << c.file;
  }
}

// Every concept of a stored invoice, through the typed getters.
template <class Concepto>
void ExpectConceptAsPlain(const Concepto& concepto, pugi::xml_node plain) {
  // An attribute the concept lacks, such as an optional Descuento, reads as "" on both sides, so
  // the same lines serve concepts with and without it.
  EXPECT_EQ(concepto.Get_ClaveProdServ(), plain.attribute("ClaveProdServ").value());
  EXPECT_EQ(concepto.Get_NoIdentificacion(), plain.attribute("NoIdentificacion").value());
  EXPECT_EQ(concepto.Get_Cantidad(), plain.attribute("Cantidad").value());
  EXPECT_EQ(concepto.Get_ClaveUnidad(), plain.attribute("ClaveUnidad").value());
  EXPECT_EQ(concepto.Get_Unidad(), plain.attribute("Unidad").value());
  EXPECT_EQ(concepto.Get_Descripcion(), plain.attribute("Descripcion").value());
  EXPECT_EQ(concepto.Get_ValorUnitario(), plain.attribute("ValorUnitario").value());
  EXPECT_EQ(concepto.Get_Importe(), plain.attribute("Importe").value());
  EXPECT_EQ(concepto.Get_Descuento(), plain.attribute("Descuento").value());
  // Each stored concept must have Impuestos with Traslados: at(0) throws on an empty result, which
  // fails the test instead of comparing nothing.
  auto traslados = concepto.Get_Impuestos().Get_Traslados();
  auto expected =
      PlainChildren(PlainChildren(PlainChildren(plain, "Impuestos").at(0), "Traslados").at(0), "Traslado");
  // A fatal failure in a helper leaves only the helper, and the caller goes on with its next
  // concept. It also keeps expected[i] below within range.
  ASSERT_EQ(traslados.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < traslados.Count(); ++i) {
    EXPECT_EQ(traslados.Get_Traslado(i).Get_Base(), expected[i].attribute("Base").value());
    EXPECT_EQ(traslados.Get_Traslado(i).Get_TasaOCuota(), expected[i].attribute("TasaOCuota").value());
    EXPECT_EQ(traslados.Get_Traslado(i).Get_Importe(), expected[i].attribute("Importe").value());
  }
}

// The header, every concept and the stamp of a stored invoice, through the typed getters.
template <class Comprobante>
void ExpectTypedAsPlain(const Comprobante& comprobante, pugi::xml_node root, const std::string& file) {
  // A template, because the 4.0 and 3.3 classes are unrelated types that spell these getters
  // alike. Anything only one version has must be checked by the caller.
  EXPECT_EQ(comprobante.Get_Version(), root.attribute("Version").value()) << file;
  EXPECT_EQ(comprobante.Get_Total(), root.attribute("Total").value()) << file;
  EXPECT_EQ(comprobante.Get_Emisor().Get_Rfc(), PlainChildren(root, "Emisor").at(0).attribute("Rfc").value());
  EXPECT_EQ(comprobante.Get_Receptor().Get_UsoCFDI(),
            PlainChildren(root, "Receptor").at(0).attribute("UsoCFDI").value());
  auto conceptos = comprobante.Get_Conceptos();
  auto expected = PlainChildren(PlainChildren(root, "Conceptos").at(0), "Concepto");
  ASSERT_EQ(conceptos.Count(), static_cast<int>(expected.size())) << file;
  for (int i = 0; i < conceptos.Count(); ++i) ExpectConceptAsPlain(conceptos.Get_Concepto(i), expected[i]);
  // Leaving here keeps an unstamped invoice from failing the check for exactly one child in the
  // complement, and from at(0) throwing on the missing element.
  if (PlainChildren(root, "Complemento").empty()) return;  // not stamped
  TXMLNodeList complemento = comprobante.Get_Complemento().ChildNodes();
  ASSERT_EQ(complemento.Count(), 1) << file;
  // NodeName includes the prefix, so this holds only for files that write the stamp as "tfd:". The
  // UUID's expected value is found by local name alone.
  EXPECT_EQ(complemento[0].NodeName(), "tfd:TimbreFiscalDigital");
  EXPECT_EQ(complemento[0].GetAttribute("UUID"),
            PlainChildren(PlainChildren(root, "Complemento").at(0), "TimbreFiscalDigital")
                .at(0)
                .attribute("UUID")
                .value());
}

TEST(InvoiceSamples, TypedGettersReadStoredInvoices) {
  for (const char* file : {"cfdi40-valid.xml", "created-with-discounts-40.xml", "cfdi33-valid.xml",
                           "created-with-discounts-33.xml"}) {
    const std::string text = Sample(file);
    pugi::xml_document plain;
    ASSERT_TRUE(plain.load_buffer(text.data(), text.size()));
    TXMLDocument document = test::LoadDocument(text);
    // The plain walk, not the binding, decides the version, so a wrong binding cannot choose its
    // own check.
    if (std::string_view(plain.document_element().attribute("Version").value()) == "4.0") {
      cfdv40::TXMLComprobante comprobante = cfdv40::GetComprobante40(document);
      ExpectTypedAsPlain(comprobante, plain.document_element(), file);
      // ObjetoImp belongs to 4.0 only and so stays out of the shared template.
      EXPECT_EQ(comprobante.Get_Conceptos().Get_Concepto(0).Get_ObjetoImp(), "02");
    } else {
      ExpectTypedAsPlain(cfdv33::GetComprobante33(document), plain.document_element(), file);
    }
  }
}

// The names version, serie, folio and total are in lower case here, while Moneda and
// LugarExpedicion are spelt as in 3.3. The test below relies on that mix to tell which names the
// 3.3 binding finds.
const char* const kInvoice32 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" version="3.2" serie="A" folio="7" total="116.00" Moneda="MXN" TipoCambio="1" LugarExpedicion="Monterrey">
<cfdi:Emisor rfc="EKU9003173C9"><cfdi:RegimenFiscal Regimen="601"/></cfdi:Emisor>
</cfdi:Comprobante>)";

TEST(InvoiceVersions, RootFunctionsBindOnlyTheirNamespace) {
  TXMLDocument v33 = test::LoadDocument(Sample("created-with-discounts-33.xml"));
  EXPECT_THROW(cfdv40::GetComprobante40(v33), EIntfCastError);
  EXPECT_THROW(cfdv22_32::GetComprobante(v33), EIntfCastError);
  TXMLDocument v40 = test::LoadDocument(Sample("cfdi40-valid.xml"));
  EXPECT_THROW(cfdv33::GetComprobante33(v40), EIntfCastError);
  EXPECT_THROW(cfdv22_32::GetComprobante32(v40), EIntfCastError);
  // The same document binds with its own version, which shows that the two throws above come from
  // the namespace and not from an unusable file.
  EXPECT_NO_THROW(cfdv40::GetComprobante40(v40));

  // 3.2 and 3.3 share tag and namespace: each binding reads the names spelled alike.
  cfdv22_32::TXMLComprobante as32 = cfdv22_32::GetComprobante32(v33);
  // The document that two other bindings refused is still usable. Moneda and TipoCambio are spelt
  // alike in both versions, but 3.3 writes "Total", so the lower-case getter finds nothing and
  // returns "".
  EXPECT_EQ(as32.Get_Moneda(), "USD");
  EXPECT_EQ(as32.Get_TipoCambio(), "18.9008");
  EXPECT_EQ(as32.Get_total(), "");
  EXPECT_EQ(as32.GetAttribute("total"), "");  // the read added it, empty
  TXMLDocument v32 = test::LoadDocument(kInvoice32);
  cfdv33::TXMLComprobante as33 = cfdv33::GetComprobante33(v32);
  EXPECT_EQ(as33.Get_Moneda(), "MXN");
  EXPECT_EQ(as33.Get_LugarExpedicion(), "Monterrey");
  EXPECT_EQ(as33.Get_Version(), "");
  EXPECT_EQ(as33.Get_Total(), "");
}

TEST(InvoiceVersions, NewDocumentsHoldTheEmptyRootInTheirNamespace) {
  // A new root carries its namespace as the default one, without a prefix, and no Version
  // attribute: whoever creates the invoice has to set it.
  EXPECT_EQ(cfdv40::NewComprobante40().XML(), R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/4"/>)");
  EXPECT_EQ(cfdv33::NewComprobante33().XML(), R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/3"/>)");
  EXPECT_EQ(cfdv22_32::NewComprobante().XML(), R"(<Comprobante xmlns="http://www.sat.gob.mx/cfd/2"/>)");
}

// Only the opening tag: each test appends the children and the closing tag itself.
const std::string kOpen40 = R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0">)";

TEST(Cfdv40Binding, RelatedInvoicesAreAListOfCollections) {
  TXMLDocument document = test::LoadDocument(kOpen40 + R"(
    <cfdi:CfdiRelacionados TipoRelacion="01"><cfdi:CfdiRelacionado UUID="a"/></cfdi:CfdiRelacionados>
    <cfdi:CfdiRelacionados TipoRelacion="04"><cfdi:CfdiRelacionado UUID="b"/><cfdi:CfdiRelacionado UUID="c"/></cfdi:CfdiRelacionados>
    <cfdi:Emisor/><cfdi:Addenda/></cfdi:Comprobante>)");
  cfdv40::TXMLComprobante comprobante = cfdv40::GetComprobante40(document);
  // Each item of the list is one CfdiRelacionados element and is itself a collection of UUIDs.
  // Here the list counts 2, its items count 1 and 2, and index 1 within the second item is "c".
  cfdv40::TXMLComprobante_CfdiRelacionadosList relacionados = comprobante.Get_CfdiRelacionados();
  ASSERT_EQ(relacionados.Count(), 2);
  EXPECT_EQ(relacionados.Get_Item(0).Get_TipoRelacion(), "01");
  EXPECT_EQ(relacionados.Get_Item(0).Count(), 1);
  EXPECT_EQ(relacionados.Get_Item(1).Get_TipoRelacion(), "04");
  EXPECT_EQ(relacionados.Get_Item(1).Get_CfdiRelacionado(1).Get_UUID(), "c");
  // A new relation goes after every child, the Addenda included.
  relacionados.Add().Set_TipoRelacion("07");
  TXMLNodeList children = comprobante.ChildNodes();
  // The child's own XML declares the cfdi prefix, although in the document that declaration stands
  // on the root.
  EXPECT_EQ(children[children.Count() - 1].XML(),
            R"(<cfdi:CfdiRelacionados xmlns:cfdi="http://www.sat.gob.mx/cfd/4" TipoRelacion="07"/>)");
}

TEST(Cfdv40Binding, AbsentRelationsAddNothingAndGlobalInformationIsCreatedLast) {
  TXMLDocument document =
      test::LoadDocument(kOpen40 + R"(<cfdi:Emisor/><cfdi:Complemento/></cfdi:Comprobante>)");
  cfdv40::TXMLComprobante comprobante = cfdv40::GetComprobante40(document);
  // Asking for a list creates no element, so the root keeps its two children. Asking for the
  // single InformacionGlobal does create one, which then lands at index 2, behind Complemento.
  EXPECT_EQ(comprobante.Get_CfdiRelacionados().Count(), 0);
  EXPECT_EQ(comprobante.ChildNodes().Count(), 2);
  cfdv40::TXMLComprobante_InformacionGlobal global = comprobante.Get_InformacionGlobal();
  EXPECT_EQ(comprobante.ChildNodes()[2].NodeName(), "cfdi:InformacionGlobal");
  // The year is read as a number, and a missing one throws instead of giving 0. After the setter,
  // the attribute is written as "Año", though the accessor is spelt Anio.
  EXPECT_THROW(global.Get_Anio(), EConvertError);
  global.Set_Anio(2023);
  EXPECT_EQ(global.XML(), R"(<cfdi:InformacionGlobal xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Año="2023"/>)");
  TXMLDocument stored =
      test::LoadDocument(kOpen40 + R"(<cfdi:InformacionGlobal Año="2022"/></cfdi:Comprobante>)");
  EXPECT_EQ(cfdv40::GetComprobante40(stored).Get_InformacionGlobal().Get_Anio(), 2022);
}

TEST(Cfdv40Binding, ConceptListsCountOnlyTheConceptsOwnChildren) {
  TXMLDocument document = test::LoadDocument(kOpen40 + R"(<cfdi:Conceptos><cfdi:Concepto>
      <cfdi:InformacionAduanera NumeroPedimento="1"/><cfdi:InformacionAduanera NumeroPedimento="2"/>
      <cfdi:CuentaPredial Numero="9"/>
      <cfdi:Parte><cfdi:InformacionAduanera NumeroPedimento="p1"/><cfdi:InformacionAduanera NumeroPedimento="p2"/></cfdi:Parte>
      <cfdi:Parte/><cfdi:Parte/></cfdi:Concepto></cfdi:Conceptos></cfdi:Comprobante>)");
  auto concepto = cfdv40::GetComprobante40(document).Get_Conceptos().Get_Concepto(0);
  // The document holds four InformacionAduanera elements below this concept, but two of them
  // belong to the first Parte. A search through all descendants would give 4 here.
  EXPECT_EQ(concepto.Get_InformacionAduanera().Count(), 2);
  EXPECT_EQ(concepto.Get_CuentaPredial().Count(), 1);
  EXPECT_EQ(concepto.Get_CuentaPredial().Get_Item(0).Get_Numero(), "9");
  // The two empty Parte elements count as well. Each Parte is in turn a collection of its own
  // customs entries.
  ASSERT_EQ(concepto.Get_Parte().Count(), 3);
  EXPECT_EQ(concepto.Get_Parte().Get_Item(0).Count(), 2);
  EXPECT_EQ(concepto.Get_Parte().Get_Item(0).Get_InformacionAduanera(1).Get_NumeroPedimento(), "p2");
}

TEST(InvoiceBindings, TaxesKeepTheSchemaOrderOfTheirLevel) {
  // Every tag is followed by a space, the last one included, which is why the expected strings end
  // in a blank.
  auto tags = [](const TXMLBindingClass& cls) {
    std::string joined;
    for (size_t i = 0; i < cls.child_count; ++i) joined += std::string(cls.children[i].tag) + " ";
    return joined;
  };
  // The invoice and the concept list the same two tags in opposite order, so a table copied from
  // one level to the other fails here.
  EXPECT_EQ(tags(cfdv40::TXMLComprobante_Impuestos::kClass), "Retenciones Traslados ");
  EXPECT_EQ(tags(cfdv40::TXMLComprobante_Conceptos_Concepto_Impuestos::kClass), "Traslados Retenciones ");
  EXPECT_EQ(tags(cfdv33::TXMLComprobante_Impuestos::kClass), "Retenciones Traslados ");
  EXPECT_EQ(tags(cfdv33::TXMLComprobante_Conceptos_Concepto_Impuestos::kClass), "Traslados Retenciones ");
  EXPECT_EQ(tags(cfdv40::TXMLComprobante_Conceptos_Concepto::kClass),
            "Impuestos ACuentaTerceros InformacionAduanera CuentaPredial ComplementoConcepto Parte ");
}

TEST(Cfdv33Binding, RelationsAreASingleChildCreatedLast) {
  TXMLDocument document =
      test::LoadDocument(R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3">
    <cfdi:Emisor Rfc="EKU9003173C9"/><cfdi:Complemento><tfd:TimbreFiscalDigital
    xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" UUID="u"/></cfdi:Complemento></cfdi:Comprobante>)");
  cfdv33::TXMLComprobante comprobante = cfdv33::GetComprobante33(document);
  const int before = comprobante.ChildNodes().Count();
  EXPECT_EQ(comprobante.ChildNodes()[before - 1].LocalName(), "Complemento");
  // Unlike the 4.0 list, this getter returns a single element and creates it when absent. The
  // count of 0 is the number of UUIDs within it, while the root has gained one child at index
  // `before`.
  EXPECT_EQ(comprobante.Get_CfdiRelacionados().Count(), 0);
  ASSERT_EQ(comprobante.ChildNodes().Count(), before + 1);
  EXPECT_EQ(comprobante.ChildNodes()[before].XML(),
            R"(<cfdi:CfdiRelacionados xmlns:cfdi="http://www.sat.gob.mx/cfd/3"/>)");
  EXPECT_EQ(comprobante.Get_Descuento(), "");
  // Must come before the getter below: reading through Get_Confirmacion adds the empty attribute,
  // and from then on GetAttribute gives "" instead of nullopt.
  EXPECT_EQ(comprobante.GetAttribute("Confirmacion"), std::nullopt);
  EXPECT_EQ(comprobante.Get_Confirmacion(), "");
  EXPECT_EQ(comprobante.GetAttribute("Confirmacion"), "");
}

}  // namespace
}  // namespace brulon
