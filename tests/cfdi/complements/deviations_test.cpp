// Where the complement bindings depart from the plain pattern: which roots
// bind, the reads that default to 0, children created on read, value reads
// that fail, and which children count as items.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "cfdi/bindings/aerolineas_binding.h"
#include "cfdi/bindings/cartaporte20_binding.h"
#include "cfdi/bindings/cartaporte30_binding.h"
#include "cfdi/bindings/comercioexterior11_binding.h"
#include "cfdi/bindings/comercioexterior20_binding.h"
#include "cfdi/bindings/nomina11_binding.h"
#include "cfdi/bindings/nomina12_binding.h"
#include "cfdi/bindings/notariospublicos_binding.h"
#include "cfdi/bindings/pagos10_binding.h"
#include "cfdi/bindings/pagos20_binding.h"
#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_values.h"
#include "cfdi/bindings/test_documents.h"
#include "complement_modules.h"

namespace brulon {
namespace {

// Literals such as "<pago20:Pagos/>" carry no xmlns of their own, so the text goes through
// DeclaringPrefixes before it is parsed.
TXMLDocument Load(const std::string& xml) { return test::LoadDocument(test::DeclaringPrefixes(xml)); }

// Which spelling of the root is accepted differs by module. nomina11 takes "Nomina" with or
// without a prefix, while nomina12 turns down an unprefixed Nomina even when its default namespace
// is the nomina12 one, so there the written tag decides and not the namespace.
TEST(ComplementRoots, BindByQualifiedOrLocalNameAsEachModuleSays) {
  struct Case {
    const char* module;
    const char* root;  // start tag without ">"
    bool binds;
  } cases[] = {
      {"nomina11", "<Nomina", true},
      {"nomina11", "<nomina:Nomina xmlns:nomina=\"http://www.sat.gob.mx/nomina\"", true},
      {"nomina11", "<Nomina12", false},
      {"nomina12", "<nomina12:Nomina", true},
      {"nomina12", "<Nomina xmlns=\"http://www.sat.gob.mx/nomina12\"", false},
      {"nomina12", "<nomina:Nomina", false},
      {"pagos10", "<pago10:Pagos", true},
      {"pagos10", "<pago20:Pagos", false},
      {"pagos10", "<Pagos", false},
      {"pagos20", "<pago20:Pagos xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\"", true},
      {"pagos20", "<pago10:Pagos", false},
      {"pagos20", "<Pagos xmlns=\"http://www.sat.gob.mx/Pagos20\"", false},
      {"aerolineas", "<Aerolineas", true},
      {"aerolineas", "<aerolineas:Aerolineas", true},
      {"aerolineas", "<OtrosCargos", false},
      {"cce10", "<ComercioExterior", true},
      {"cce10", "<cce:ComercioExterior", true},
      {"cce11", "<cce11:ComercioExterior", true},
      {"cce11", "<cce20:ComercioExterior", false},
      {"cce11", "<ComercioExterior", false},
      {"cce20", "<cce20:ComercioExterior", true},
      {"cce20", "<cce11:ComercioExterior", false},
      {"notariospublicos", "<notariospublicos:NotariosPublicos", true},
      {"notariospublicos", "<NotariosPublicos", true},
      {"valesdedespensa", "<valesdedespensa:ValesDeDespensa", true},
      {"valesdedespensa", "<ValesDeDespensa", false},
      {"valesdedespensa", "<vales:ValesDeDespensa", false},
      {"ecc10", "<ecc:EstadoDeCuentaCombustible", true},
      {"ecc11", "<ecc11:EstadoDeCuentaCombustible", true},
      {"ecc12", "<EstadoDeCuentaCombustible", true},
      {"ecc12", "<ecc12:Conceptos", false},
      {"cartaporte20", "<cartaporte20:CartaPorte", true},
      {"cartaporte20", "<cartaporte30:CartaPorte", false},
      {"cartaporte30", "<cartaporte30:CartaPorte", true},
      {"cartaporte30", "<CartaPorte", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.root);
    const auto& module = test::FindComplementModule(c.module);
    // Cuts the tag name out for the end tag. In "<nomina:Nomina xmlns..." the space is at index
    // 14, so 13 characters from index 1 give "nomina:Nomina". Without a space, find returns npos,
    // and the huge length is clamped to the end of the string: "<Nomina" gives "Nomina".
    const std::string tag = std::string(c.root).substr(1, std::string(c.root).find(' ') - 1);
    TXMLDocument document = Load(std::string(c.root) + "></" + tag + ">");
    if (c.binds) {
      // bind returns a plain TXMLNode, yet the node still reports the descriptor it was bound
      // with. Addresses are compared, so an equally named class of another version would not pass.
      EXPECT_TRUE(&module.bind(document).BindingClass() == module.root_class);
    } else {
      // The module lookup stays outside this check, so a misspelt module name cannot pass for the
      // expected cast failure.
      EXPECT_THROW(module.bind(document), EIntfCastError);
    }
  }
}

TEST(ComplementRoots, AnEmptyDocumentGetsTheRootTag) {
  TXMLDocument document;
  // With no root present the function creates one, prefix included, where a root of the wrong name
  // makes it throw.
  EXPECT_EQ(cartaporte30::GetCartaPorte30(document).NodeName(), "cartaporte30:CartaPorte");
}

// The table fixes the text rules: leading blanks are skipped but a trailing one spoils the number,
// a sign may precede a hex prefix ($, 0x or X), and whatever does not parse gives 0. Range depends
// on the base: decimal 2147483648 is one above INT_MAX and gives 0, while $80000000 fits 32 bits
// and is taken as the bit pattern of INT_MIN. $100000000 needs 33 bits and gives 0 again.
TEST(ComplementReads, WholeNumberWithDefaultZero) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12", 12},   {"12.0", 0},         {" 12", 12},          {"12 ", 0},       {"+1", 1},
      {"", 0},      {"ABC", 0},          {"-", 0},             {"2147483648", 0}, {"-2147483648", INT_MIN},
      {"$FF", 255}, {"0x10", 16},        {"X1f", 31},          {"-$10", -16},    {"$80000000", INT_MIN},
      {"0x", 0},    {"$100000000", 0},   {"99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlToIntegerOrZero(c.text), c.value) << '"' << c.text << '"';

  // Through the binding: an absent attribute reads 0 and is left empty on the element.
  TXMLDocument document = Load(
      "<cartaporte30:CartaPorte><cartaporte30:Mercancias NumTotalMercancias=\" 12\" PesoBrutoTotal=\"1500.250\" "
      "PesoNetoTotal=\"N/A\" CargoPorTasacion=\"1500,75\"><cartaporte30:Autotransporte/>"
      "</cartaporte30:Mercancias></cartaporte30:CartaPorte>");
  auto mercancias = cartaporte30::GetCartaPorte30(document).Get_Mercancias();
  EXPECT_EQ(mercancias.Get_NumTotalMercancias(), 12);
  EXPECT_DOUBLE_EQ(mercancias.Get_PesoBrutoTotal(), 1500.25);
  EXPECT_EQ(mercancias.Get_PesoNetoTotal(), 0);
  // A comma is no decimal separator here: "1500,75" gives 0, not 1500 or 1500.75.
  EXPECT_EQ(mercancias.Get_CargoPorTasacion(), 0);
  // The input has an empty Autotransporte, so this read creates IdentificacionVehicular. The
  // handle is kept, and the write below goes to that same element.
  auto vehiculo = mercancias.Get_Autotransporte().Get_IdentificacionVehicular();
  EXPECT_EQ(vehiculo.Get_AnioModeloVM(), 0);
  EXPECT_EQ(vehiculo.GetAttribute("AnioModeloVM"), "");
  vehiculo.Set_AnioModeloVM(2021);
  EXPECT_EQ(vehiculo.Get_AnioModeloVM(), 2021);
  EXPECT_EQ(mercancias.Get_Autotransporte().Get_Seguros().Get_PrimaSeguro(), 0);

  TXMLDocument cce = Load("<cce20:ComercioExterior CertificadoOrigen=\"1 \"/>");
  // The digit is lost to the trailing blank, just as "12 " gives 0 in the table.
  EXPECT_EQ(cce20::GetComercioExterior20(cce).Get_CertificadoOrigen(), 0);
}

// Reading an absent single child changes the document: the element is created under the parent's
// prefix, or without one when the parent has none, as with OtrosCargos.
TEST(ComplementReads, MissingChildrenAreAppendedWithTheParentsPrefix) {
  struct Case {
    const char* xml;
    // The TXMLNode return type lets getters of unrelated binding classes share one field.
    std::function<TXMLNode(TXMLDocument&)> read;
    const char* created;
  } cases[] = {
      {"<nomina12:Nomina><nomina12:Receptor/></nomina12:Nomina>",
       [](TXMLDocument& d) -> TXMLNode { return nomina12::GetNomina12(d).Get_Emisor(); }, "nomina12:Emisor"},
      {"<pago20:Pagos><pago20:Pago><pago20:DoctoRelacionado/></pago20:Pago></pago20:Pagos>",
       [](TXMLDocument& d) -> TXMLNode {
         return pagos20::GetPagos20(d).Get_Pago().Get_Item(0).Get_DoctoRelacionado().Get_Item(0).Get_ImpuestosDR();
       },
       "pago20:ImpuestosDR"},
      {"<Aerolineas/>", [](TXMLDocument& d) -> TXMLNode { return aerolineas::GetAerolineas(d).Get_OtrosCargos(); },
       "OtrosCargos"},
      {"<cce20:ComercioExterior/>",
       [](TXMLDocument& d) -> TXMLNode { return cce20::GetComercioExterior20(d).Get_Emisor().Get_Domicilio(); },
       "cce20:Domicilio"},
      {"<cartaporte30:CartaPorte/>",
       [](TXMLDocument& d) -> TXMLNode {
         // Starting from a bare root, this one chain creates Mercancias, Autotransporte and
         // Remolques in turn; only the last is returned for checking.
         return cartaporte30::GetCartaPorte30(d).Get_Mercancias().Get_Autotransporte().Get_Remolques();
       },
       "cartaporte30:Remolques"},
      {"<pago10:Pagos><pago10:Pago><pago10:Impuestos/></pago10:Pago></pago10:Pagos>",
       [](TXMLDocument& d) -> TXMLNode {
         // In pagos10 the root itself is indexed for its Pago items, whereas pagos20 first returns
         // a list and then takes Get_Item.
         return pagos10::GetPagos(d).Get_Pago(0).Get_Impuestos().Get_Item(0).Get_Retenciones();
       },
       "pago10:Retenciones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    TXMLDocument document = Load(c.xml);
    TXMLNode created = c.read(document);
    EXPECT_EQ(created.NodeName(), c.created);
    // Node equality here means the same element, so a getter that appended afresh on each read
    // would fail.
    EXPECT_TRUE(created == c.read(document)) << "a second read finds the same element";
    TXMLNodeList siblings = created.ParentNode().ChildNodes();
    // The siblings are fetched after the second read, so a duplicate appended by it would show up
    // as the last one. The nomina12 case is the one with an earlier sibling: Receptor is at index
    // 0 and the new Emisor must be at index 1.
    EXPECT_TRUE(siblings[siblings.Count() - 1] == created) << "appended last";
  }
}

// Unlike the reads that default to 0, these getters throw EConvertError for absent, empty and
// non-numeric text alike. Plain text getters do not: an empty Departamento simply reads as "".
TEST(ComplementReads, ValueReadsFailOnMissingOrEmptyText) {
  TXMLDocument nomina = Load("<Nomina TipoRegimen=\"2\" Antiguedad=\"abc\" Banco=\"\" Departamento=\"\"/>");
  auto n11 = nomina11::GetNomina(nomina);
  EXPECT_EQ(n11.Get_TipoRegimen(), 2);
  EXPECT_THROW(n11.Get_Antiguedad(), EConvertError);
  EXPECT_THROW(n11.Get_CLABE(), EConvertError);
  EXPECT_THROW(n11.Get_Banco(), EConvertError);
  EXPECT_THROW(n11.Get_RiesgoPuesto(), EConvertError);
  EXPECT_EQ(n11.Get_Departamento(), "");
  EXPECT_EQ(n11.GetAttribute("CLABE"), "") << "the failed read leaves the attribute";

  TXMLDocument nomina12 = Load(
      "<nomina12:Nomina><nomina12:Receptor CuentaBancaria=\"0012345678\"/><nomina12:Incapacidades>"
      "<nomina12:Incapacidad DiasIncapacidad=\"\"/></nomina12:Incapacidades></nomina12:Nomina>");
  auto root12 = nomina12::GetNomina12(nomina12);
  // An account number is read as text; as a number it would lose its two leading zeros.
  EXPECT_EQ(root12.Get_Receptor().Get_CuentaBancaria(), "0012345678");
  EXPECT_THROW(root12.Get_Incapacidades().Get_Incapacidad(0).Get_DiasIncapacidad(), EConvertError);

  TXMLDocument notarios = Load("<NotariosPublicos><DatosNotario NumNotaria=\"007\"/></NotariosPublicos>");
  auto datos = notariospublicos::GetNotariosPublicos(notarios);
  EXPECT_EQ(datos.Get_DatosNotario().Get_NumNotaria(), "007");
  // DatosOperacion is absent too, but the getter creates it, so the error comes from the missing
  // value and not from the missing element.
  EXPECT_THROW(datos.Get_DatosOperacion().Get_NumInstrumentoNotarial(), EConvertError);
  datos.Get_DatosNotario().Set_NumNotaria("");
  // This getter returns text, as "007" above shows, and still rejects an empty value. The write is
  // visible because both Get_DatosNotario calls reach the same element.
  EXPECT_THROW(datos.Get_DatosNotario().Get_NumNotaria(), EConvertError);

  TXMLDocument pagos = Load(
      "<pago20:Pagos><pago20:Pago TipoCambioP=\"uno\"><pago20:DoctoRelacionado/></pago20:Pago></pago20:Pagos>");
  auto pago = pagos20::GetPagos20(pagos).Get_Pago().Get_Item(0);
  EXPECT_THROW(pago.Get_TipoCambioP(), EConvertError);
  EXPECT_THROW(pago.Get_DoctoRelacionado().Get_Item(0).Get_NumParcialidad(), EConvertError);
  // Repeated on purpose: the first failed read must not leave something behind that makes the
  // second succeed.
  EXPECT_THROW(pago.Get_DoctoRelacionado().Get_Item(0).Get_NumParcialidad(), EConvertError);
  // The rule goes by attribute, not by element: EquivalenciaDR is absent from the same
  // DoctoRelacionado and reads 0.
  EXPECT_EQ(pago.Get_DoctoRelacionado().Get_Item(0).Get_EquivalenciaDR(), 0);

  TXMLDocument cce = Load("<cce11:ComercioExterior Subdivision=\"0\"/>");
  // A written "0" is a valid value, so a result of 0 and a missing attribute remain
  // distinguishable in this module, as the next check shows.
  EXPECT_EQ(cce11::GetComercioExterior11(cce).Get_Subdivision(), 0);
  EXPECT_THROW(cce11::GetComercioExterior11(cce).Get_CertificadoOrigen(), EConvertError);

  TXMLDocument waybill = Load("<cartaporte20:CartaPorte/>");
  auto mercancias = cartaporte20::GetCartaPorte(waybill).Get_Mercancias();
  // Mercancias is created by the read above, so it has no attributes: the count throws while the
  // weight on the same element defaults to 0.
  EXPECT_THROW(mercancias.Get_NumTotalMercancias(), EConvertError);
  EXPECT_EQ(mercancias.Get_PesoBrutoTotal(), 0);
}

TEST(ComplementItems, CountOnlyItemElementsAmongTextAndComments) {
  TXMLDocument pagos = Load(
      "<pago10:Pagos xmlns:pago10=\"http://www.sat.gob.mx/Pagos\" xmlns:p=\"http://www.sat.gob.mx/Pagos\">\n"
      "  <pago10:Pago Monto=\"1.50\"/><!-- note -->\n  <p:Pago Monto=\"2\"/>text<pago10:Pago/>\n"
      "</pago10:Pagos>");
  auto root = pagos10::GetPagos(pagos);
  EXPECT_EQ(root.Count(), 3) << "an item under another prefix of the namespace is an item";
  // Index 1 is the p:Pago element, so neither the line breaks nor the comment before it take up an
  // index.
  EXPECT_EQ(root.Get_Pago(1).Get_Monto(), "2");
  // Three items have indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(root.Get_Pago(3), EListError);
  auto pago = root.Get_Pago(0);
  // Asking for a list of items creates none of them, in contrast to reading a single child; only
  // Add does.
  EXPECT_EQ(pago.Get_DoctoRelacionado().Count(), 0);
  EXPECT_EQ(pago.Get_DoctoRelacionado().Add().NodeName(), "pago10:DoctoRelacionado");
  EXPECT_EQ(pago.Get_DoctoRelacionado().Count(), 1);

  TXMLDocument pagos20 = Load(
      "<pago20:Pagos xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\" xmlns:p=\"http://www.sat.gob.mx/Pagos20\">"
      "<p:Totales/><pago20:Totales/><p:Pago/><pago20:Pago/></pago20:Pagos>");
  auto root20 = pagos20::GetPagos20(pagos20);
  // Both prefixes stand for the same namespace, yet p:Pago is left out, whereas pagos10 above
  // counted it. Code that accepts foreign prefixes cannot treat the two versions alike.
  EXPECT_EQ(root20.Get_Pago().Count(), 1) << "items of a prefixed tag carry that prefix";
  // The lookup stops at p:Totales, which comes first, and does not go on to the pago20:Totales
  // that would bind.
  EXPECT_THROW(root20.Get_Totales(), EIntfCastError) << "found by the bare tag, bound to no class";
  // The failed read has not appended another Totales: the four elements of the input are all there
  // is.
  EXPECT_EQ(root20.ChildNodes().Count(), 4);

  TXMLDocument cce = Load(
      "<cce11:ComercioExterior><cce11:Destinatario Nombre=\"A\">\n<cce11:Domicilio Calle=\"1\"/>"
      "<!-- c --><cce11:Domicilio Calle=\"2\"/></cce11:Destinatario><cce11:Propietario/><cce11:Propietario/>"
      "</cce11:ComercioExterior>");
  auto ce = cce11::GetComercioExterior11(cce);
  // Destinatario plays two parts: it is an item of the list in the root, and itself holds
  // Domicilio items beside its own attributes.
  auto destinatario = ce.Get_Destinatario().Get_Item(0);
  EXPECT_EQ(destinatario.Count(), 2);
  EXPECT_EQ(destinatario.Get_Domicilio(1).Get_Calle(), "2");
  EXPECT_EQ(destinatario.Get_Nombre(), "A");
  EXPECT_EQ(destinatario.Insert(0).NodeName(), "cce11:Domicilio");
  // The inserted element took index 0 and moved the Domicilio with Calle "1" from index 0 to 1.
  EXPECT_EQ(destinatario.Get_Domicilio(1).Get_Calle(), "1");
  EXPECT_EQ(ce.Get_Propietario().Count(), 2);
  // The input has no Mercancias, so the getter creates the container before Add puts the first
  // item into it.
  EXPECT_EQ(ce.Get_Mercancias().Add().NodeName(), "cce11:Mercancia");

  TXMLDocument nomina = Load(
      "<nomina12:Nomina><nomina12:Percepciones> <nomina12:Percepcion/> <nomina12:Percepcion/>"
      "<nomina12:JubilacionPensionRetiro TotalParcialidad=\"5.00\"/></nomina12:Percepciones></nomina12:Nomina>");
  auto percepciones = nomina12::GetNomina12(nomina).Get_Percepciones();
  // JubilacionPensionRetiro sits among the items but has another tag, so it is not counted and is
  // reached through its own getter.
  EXPECT_EQ(percepciones.Get_Percepcion().Count(), 2);
  EXPECT_EQ(percepciones.Get_JubilacionPensionRetiro().Get_TotalParcialidad(), "5.00");

  TXMLDocument waybill = Load(
      "<cartaporte30:CartaPorte><cartaporte30:FiguraTransporte><cartaporte30:TiposFigura>"
      "<cartaporte30:PartesTransporte/><cartaporte30:PartesTransporte/><cartaporte30:Domicilio Calle=\"X\"/>"
      "</cartaporte30:TiposFigura></cartaporte30:FiguraTransporte></cartaporte30:CartaPorte>");
  auto figura = cartaporte30::GetCartaPorte30(waybill).Get_FiguraTransporte().Get_TiposFigura(0);
  // Domicilio is a sibling of the two PartesTransporte elements and does not add to their count.
  EXPECT_EQ(figura.Get_PartesTransporte().Count(), 2);
  EXPECT_EQ(figura.Get_Domicilio().Get_Calle(), "X");
}

TEST(ComplementTypes, CastsCompareDescriptorsNotNames) {
  TXMLDocument document = Load("<pago20:Pagos/>");
  // Held as a plain TXMLNode, so the compiler no longer knows the binding class and the casts
  // below are decided at run time.
  TXMLNode root = pagos20::GetPagos20(document);
  // Both classes are called TXMLPagos and differ only in namespace and descriptor. The braces
  // matter: with parentheses the statement would declare a new variable named root instead of
  // converting the existing one.
  EXPECT_THROW(pagos10::TXMLPagos{root}, EIntfCastError);
  EXPECT_NO_THROW(pagos20::TXMLPagos{root});
}

}  // namespace
}  // namespace brulon
