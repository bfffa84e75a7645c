// The binding machinery on a toy schema: matching, creation on read, items,
// value types, roots and serialisation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_values.h"
#include "support/linear_time.h"
#include "test_documents.h"
#include "toy_binding.h"

namespace brulon::toy {
namespace {

// The tests load small XML texts or start a new document, take a typed handle on the root, read or
// write through it, and compare values and serialised XML exactly. Reading a missing attribute or
// child can create it, so the order of calls inside a test matters and the serialised text also
// records what the reads did. Many tests are tables run in a loop, with the case named on failure.
// Fixtures that begin with this open root tag must bring their own closing tag. The later tests
// leave the toy schema and exercise the parser, untyped nodes, blank text and amounts directly.
const std::string kPrefixed = R"(<t:Libro xmlns:t="urn:toy:1">)";

// Gives one chain of elements, each the only child of the one before: Nested(2) is
// "<a><a></a></a>". The innermost is empty, so the depth of the tree is exactly the argument.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

TEST(XmlBindingMatching, ChildrenMatchByNameInTheParentsNamespace) {
  struct Case {
    const char* name;
    std::string xml;
    const char* title;       // what Get_Titulo reads
    std::string root_after;  // the root serialised after the read
  } cases[] = {
      {"prefixed child", kPrefixed + R"(<t:Datos Titulo="A"/></t:Libro>)", "A",
       kPrefixed + R"(<t:Datos Titulo="A"/></t:Libro>)"},
      {"default namespace", R"(<Libro xmlns="urn:toy:1"><Datos Titulo="A"/></Libro>)", "A",
       R"(<Libro xmlns="urn:toy:1"><Datos Titulo="A"/></Libro>)"},
      {"namespace in other letter case", R"(<t:Libro xmlns:t="URN:Toy:1"><t:Datos Titulo="A"/></t:Libro>)",
       "A", R"(<t:Libro xmlns:t="URN:Toy:1"><t:Datos Titulo="A"/></t:Libro>)"},
      {"unprefixed child inherits the namespace", kPrefixed + R"(<Datos Titulo="A"/></t:Libro>)", "A",
       kPrefixed + R"(<Datos Titulo="A"/></t:Libro>)"},
      {"other prefix, same namespace", kPrefixed + R"(<u:Datos xmlns:u="urn:toy:1" Titulo="A"/></t:Libro>)",
       "A", kPrefixed + R"(<u:Datos xmlns:u="urn:toy:1" Titulo="A"/></t:Libro>)"},
      {"other namespace is not found", kPrefixed + R"(<o:Datos xmlns:o="urn:other" Titulo="A"/></t:Libro>)",
       "", kPrefixed + R"(<o:Datos xmlns:o="urn:other" Titulo="A"/><t:Datos Titulo=""/></t:Libro>)"},
      {"attributes match by local name, namespace untested",
       kPrefixed + R"(<t:Datos x:Titulo="A" xmlns:x="urn:x"/></t:Libro>)", "A",
       kPrefixed + R"(<t:Datos x:Titulo="A" xmlns:x="urn:x"/></t:Libro>)"},
      {"the first attribute that matches wins",
       kPrefixed + R"(<t:Datos x:Titulo="A" Titulo="B" xmlns:x="urn:x"/></t:Libro>)", "A",
       kPrefixed + R"(<t:Datos x:Titulo="A" Titulo="B" xmlns:x="urn:x"/></t:Libro>)"},
  };
  for (const Case& c : cases) {
    TXMLDocument document = test::LoadDocument(c.xml);
    TXMLLibro libro = GetLibro(document);
    // This read must come before the serialisation below, because it creates what it doesn't find.
    // In the case with the other namespace, o:Datos is passed over, a t:Datos is appended after
    // it, and its empty Titulo is what gets returned.
    EXPECT_EQ(libro.Get_Datos().Get_Titulo(), c.title) << c.name;
    EXPECT_EQ(libro.XML(), c.root_after) << c.name;
  }
}

// Elements learn of their prefixed attributes as they are written, not only at the load.
TEST(XmlBindingMatching, AttributesWrittenLaterMatchByLocalNameToo) {
  TXMLDocument document = test::LoadDocument(kPrefixed + R"(<t:Datos Paginas="3"/></t:Libro>)");
  TXMLLibro_Datos datos = GetLibro(document).Get_Datos();
  // The prefix x is declared nowhere in this tree. SetAttribute takes the name all the same, and
  // the typed getter goes by the part after the colon.
  datos.SetAttribute("x:Titulo", "A");
  EXPECT_EQ(datos.Get_Titulo(), "A");
  // Passing nullopt removes the attribute, so the next read finds no Titulo under any prefix and
  // creates a plain one.
  datos.SetAttribute("x:Titulo", std::nullopt);
  EXPECT_EQ(datos.Get_Titulo(), "");  // created, after Paginas
  datos.SetAttribute("y:Titulo", "B");
  EXPECT_EQ(datos.Get_Titulo(), "");  // the first that matches
  // The order is that of insertion: Paginas from the load, Titulo from the read that created it,
  // then y:Titulo. That order is why the empty Titulo hides the "B". The xmlns:t comes from the
  // root, as the element is written on its own.
  EXPECT_EQ(datos.XML(), R"(<t:Datos xmlns:t="urn:toy:1" Paginas="3" Titulo="" y:Titulo="B"/>)");
  // On the root, which declares a namespace, a local name no prefixed attribute has is found by itself.
  TXMLLibro libro = GetLibro(document);
  // The plain Version has to be set before the prefixed one: the first match wins, so z:Version
  // set first would be what Get_Version reads.
  libro.SetAttribute("Version", "2");
  EXPECT_EQ(libro.Get_Version(), "2");
  libro.SetAttribute("z:Version", "3");
  EXPECT_EQ(libro.Get_Version(), "2");
}

TEST(XmlBindingMatching, PrefixedTagsMatchOnlyThatPrefix) {
  TXMLDocument document =
      test::LoadDocument(kPrefixed + R"(<t:Datos/><u:Datos xmlns:u="urn:toy:1"/></t:Libro>)");
  TXMLNode root = GetLibro(document);
  // Both children are in the same namespace, so only the prefix can tell them apart. A name
  // without a prefix goes by the parent's namespace instead and stops at the first match, t:Datos.
  EXPECT_EQ(root.ChildNodes().FindNode("u:Datos").NodeName(), "u:Datos");
  EXPECT_EQ(root.ChildNodes().FindNode("Datos").NodeName(), "t:Datos");
  // A failed search by name gives a null node. It neither throws nor creates the child, unlike the
  // typed getters.
  EXPECT_TRUE(root.ChildNodes().FindNode("v:Datos").IsNull());
}

TEST(XmlBindingCreation, MissingAttributesAndChildrenAreCreatedOnRead) {
  TXMLDocument document = test::LoadDocument(kPrefixed + R"(<t:Extra/></t:Libro>)");
  TXMLLibro libro = GetLibro(document);
  EXPECT_EQ(libro.Get_Version(), "");
  TXMLLibro_Datos datos = libro.Get_Datos();
  EXPECT_EQ(datos.Get_Titulo(), "");
  EXPECT_TRUE(datos == libro.Get_Datos());  // found again, not created twice
  // Estantes is a single child that holds the items, so reading it creates the element even when
  // it has none. Nota has no such element of its own: its items lie directly under the root.
  EXPECT_EQ(libro.Get_Estantes().Count(), 0);
  EXPECT_EQ(libro.Get_Nota().Count(), 0);  // a List reads without creating
  // Created children go after the existing t:Extra, in the order in which they were first read.
  // The second Get_Datos left no trace, and there is no t:Nota.
  EXPECT_EQ(libro.XML(), R"(<t:Libro xmlns:t="urn:toy:1" Version=""><t:Extra/>)"
                         R"(<t:Datos Titulo=""/><t:Estantes/></t:Libro>)");
}

TEST(XmlBindingCreation, SettersNeverRemoveAttributesAndKeepInsertionOrder) {
  TXMLLibro libro = NewLibro();
  TXMLLibro_Datos datos = libro.Get_Datos();
  datos.Set_Titulo("Z");
  datos.Set_Paginas(12);
  // An empty value is still a value: Titulo stays in the element and keeps its first place, ahead
  // of Paginas.
  datos.Set_Titulo("");
  datos.SetAttribute("Otro", "x");
  EXPECT_EQ(datos.XML(), R"(<Datos xmlns="urn:toy:1" Titulo="" Paginas="12" Otro="x"/>)");
  // The generic SetAttribute with nullopt is how an attribute is taken away here; the typed
  // setters above only ever write one.
  datos.SetAttribute("Otro", std::nullopt);
  EXPECT_FALSE(datos.HasAttribute("Otro"));
  // Attributes and declarations added later follow the same rules as parsed ones.
  TXMLLibro_Datos otros = NewLibro().Get_Datos();
  // The root that otros came from was a temporary and is already gone. The child's handle alone
  // keeps the tree usable.
  otros.SetAttribute("x:Titulo", "prefijado");
  // The prefixed attribute satisfies the read, so no plain Titulo is created beside it, as the
  // serialised text below confirms.
  EXPECT_EQ(otros.Get_Titulo(), "prefijado");
  EXPECT_EQ(otros.XML(), R"(<Datos xmlns="urn:toy:1" x:Titulo="prefijado"/>)");
}

TEST(XmlBindingItems, AddAndInsertNameItemsByTheDeclarationsInScope) {
  struct Case {
    const char* name;
    std::string xml;
    std::string estantes_after;  // after Add, Insert(0)
    bool declare_colon_prefix = false;  // xmlns:x:y declared on the root after loading
  } cases[] = {
      {"declared prefix", kPrefixed + "<t:Estantes><t:Estante Numero=\"1\"/></t:Estantes></t:Libro>",
       R"(<t:Estantes xmlns:t="urn:toy:1"><t:Estante/><t:Estante Numero="1"/><t:Estante/></t:Estantes>)"},
      {"default namespace", R"(<Libro xmlns="urn:toy:1"><Estantes/></Libro>)",
       R"(<Estantes xmlns="urn:toy:1"><Estante/><Estante/></Estantes>)"},
      {"unprefixed collection under a prefix", kPrefixed + "<Estantes/></t:Libro>",
       R"(<Estantes xmlns:t="urn:toy:1"><t:Estante/><t:Estante/></Estantes>)"},
      // The loader refuses such a name; one set afterwards is there all the same.
      {"a declared prefix that holds a colon is not used",
       R"(<t:Libro xmlns:t="urn:toy:1"><Estantes/></t:Libro>)",
       R"(<Estantes xmlns:t="urn:toy:1" xmlns:x:y="urn:toy:1"><t:Estante/><t:Estante/></Estantes>)", true},
      {"shadowed prefix: the item declares the namespace",
       kPrefixed + R"(<Estantes xmlns:t="urn:otro"/></t:Libro>)",
       R"(<Estantes xmlns:t="urn:otro"><Estante xmlns="urn:toy:1"/><Estante xmlns="urn:toy:1"/></Estantes>)"},
  };
  for (const Case& c : cases) {
    TXMLDocument document = test::LoadDocument(c.xml);
    // This has to happen before the items are added, since their names are chosen from the
    // declarations in scope at that moment.
    if (c.declare_colon_prefix) GetLibro(document).SetAttribute("xmlns:x:y", "urn:toy:1");
    TXMLLibro_Estantes estantes = GetLibro(document).Get_Estantes();
    // The starting count differs by case: the first one already holds an item and ends with three,
    // the others go from none to two.
    const int before = estantes.Count();
    estantes.Add();
    estantes.Insert(0);
    EXPECT_EQ(estantes.Count(), before + 2) << c.name;
    // The expected text shows both the names chosen and the declarations they rest on. In the
    // shadowed case t means urn:otro inside Estantes, so a t:Estante would land in the wrong
    // namespace; each item therefore goes without a prefix and declares urn:toy:1 itself.
    EXPECT_EQ(estantes.XML(), c.estantes_after) << c.name;
  }
}

TEST(XmlBindingItems, PositionsCountChildNodesAndAreChecked) {
  TXMLDocument document =
      test::LoadDocument(kPrefixed + "<t:Estantes><!--c--><t:Estante Numero=\"1\"/></t:Estantes></t:Libro>");
  TXMLLibro_Estantes estantes = GetLibro(document).Get_Estantes();
  const std::string before = estantes.XML();
  EXPECT_THROW(estantes.Insert(-2), EListError);
  EXPECT_THROW(estantes.Insert(3), EListError);  // two child nodes: 0..2 are positions
  // A refused position must leave the collection as it was, with no half-inserted item. The
  // insertions that follow rely on this.
  EXPECT_EQ(estantes.XML(), before);
  // The comment is child node 0 and the existing item node 1, so position 1 puts the new item
  // between them. There are then three child nodes, and position 3 on the next line is the end.
  estantes.Insert(1).Set_Numero("0");
  estantes.Insert(3).Set_Numero("2");
  EXPECT_EQ(estantes.XML(), R"(<t:Estantes xmlns:t="urn:toy:1"><!--c--><t:Estante Numero="0"/>)"
                            R"(<t:Estante Numero="1"/><t:Estante Numero="2"/></t:Estantes>)");
  // Count and Get_Estante number the items alone, while Insert numbers all child nodes. With the
  // comment there are four child nodes but three items, so the item at child node 3 is read with
  // index 2.
  ASSERT_EQ(estantes.Count(), 3);
  EXPECT_EQ(estantes.Get_Estante(2).Get_Numero(), "2");
  EXPECT_THROW(estantes.Get_Estante(3), EListError);
  EXPECT_THROW(estantes.Get_Estante(-1), EListError);
}

// Lists of a few items are kept apart from longer ones: both read in order
// as they grow and shrink past that size.
TEST(XmlBindingItems, ListsReadInOrderAsTheyGrowAndShrink) {
  TXMLDocument document = test::LoadDocument(kPrefixed + "<t:Estantes/></t:Libro>");
  TXMLLibro_Estantes estantes = GetLibro(document).Get_Estantes();
  std::string numbers;
  // Each round reads back the item just added, so the list is checked at every size from 1 to 12
  // and not only at the end.
  for (int i = 0; i < 12; ++i) {
    estantes.Add().Set_Numero(std::to_string(i));
    ASSERT_EQ(estantes.Count(), i + 1);
    EXPECT_EQ(estantes.Get_Estante(i).Get_Numero(), std::to_string(i));
  }
  // The higher index goes first so that both numbers still mean the original items. Deleting 2
  // first would move item 9 to index 8, and the wrong one would go.
  estantes.Delete(8);
  estantes.Delete(2);
  for (int i = 0; i < estantes.Count(); ++i) numbers += estantes.Get_Estante(i).Get_Numero() + ",";
  EXPECT_EQ(numbers, "0,1,3,4,5,6,7,9,10,11,");
  while (estantes.Count() > 5) estantes.Delete(estantes.Count() - 1);
  // Five items are left, 0, 1, 3, 4 and 5, so index 4 holds "5" and index 5 is just past the end.
  EXPECT_EQ(estantes.Get_Estante(4).Get_Numero(), "5");
  EXPECT_THROW(estantes.Get_Estante(5), EListError);
}

TEST(XmlBindingItems, ListItemsAreTheParentsOwnChildren) {
  TXMLDocument document =
      test::LoadDocument(kPrefixed + R"(<t:Nota Texto="a"/><t:Extra/><t:Nota Texto="b"/></t:Libro>)");
  TXMLLibro libro = GetLibro(document);
  TXMLLibro_NotaList notas = libro.Get_Nota();
  ASSERT_EQ(notas.Count(), 2);
  EXPECT_EQ(notas.Get_Item(1).Get_Texto(), "b");
  // The Nota's own "Extra" is a class of its own, apart from the Libro's.
  EXPECT_TRUE(notas.Get_Item(0).Get_Extra().Supports(TXMLLibro_Nota_Extra::kClass));
  // Add on a List places the item after all of the parent's children.
  notas.Add().Set_Texto("c");
  // The four children are Nota a, Extra, Nota b and the new Nota c. The list counts only three of
  // them.
  EXPECT_EQ(libro.ChildNodes().Count(), 4);
  EXPECT_EQ(libro.ChildNodes().Nodes(3).XML(), R"(<t:Nota xmlns:t="urn:toy:1" Texto="c"/>)");
  // As in a collection, the position counts all the parent's children: 1 falls between the first
  // Nota and t:Extra. The new item also becomes item 1 of the list, so it is item 0 once the first
  // is deleted below.
  notas.Insert(1).Set_Texto("0");
  EXPECT_EQ(libro.ChildNodes().Nodes(1).XML(), R"(<t:Nota xmlns:t="urn:toy:1" Texto="0"/>)");
  EXPECT_EQ(notas.Count(), 4);
  notas.Delete(0);
  EXPECT_EQ(notas.Get_Item(0).Get_Texto(), "0");
  EXPECT_EQ(notas.Count(), 3);
}

TEST(XmlBindingItems, RemovedItemsStayReadableThroughTheirHandles) {
  TXMLDocument document =
      test::LoadDocument(kPrefixed + R"(<t:Estantes><t:Estante Numero="1"/></t:Estantes></t:Libro>)");
  TXMLLibro_Estantes estantes = GetLibro(document).Get_Estantes();
  TXMLLibro_Estantes_Estante estante = estantes.Get_Estante(0);
  // Remove returns the index the item had, or -1 when the item is no longer in the collection; the
  // second call therefore does no harm. The handle still reads its attribute after the removal.
  EXPECT_EQ(estantes.Remove(estante), 0);
  EXPECT_EQ(estantes.Remove(estante), -1);
  EXPECT_EQ(estante.Get_Numero(), "1");
  // Adds an item again so that Clear has something to remove. The emptied collection element
  // itself stays in the document.
  estantes.Add();
  estantes.Clear();
  EXPECT_EQ(estantes.Count(), 0);
  EXPECT_EQ(document.SaveToXML(), kPrefixed + "<t:Estantes/></t:Libro>");
}

TEST(XmlBindingClasses, ChildrenGetTheClassRegisteredOnTheirParent) {
  TXMLDocument document =
      test::LoadDocument(kPrefixed + R"(<t:Datos/><t:Otro><t:Datos/></t:Otro></t:Libro>)");
  TXMLLibro libro = GetLibro(document);
  // A plain node handle, without a type. Building a typed handle from it checks the class of the
  // node and throws EIntfCastError when it is another.
  TXMLNode datos = libro.ChildNodes().Nodes(0);
  EXPECT_NO_THROW(TXMLLibro_Datos{datos});
  TXMLNode otro = libro.ChildNodes().Nodes(1);
  EXPECT_THROW(TXMLLibro_Datos{otro}, EIntfCastError);
  // This Datos has the same name and namespace as the one above, but its parent is Otro. The class
  // depends on where the element stands, so the name alone is not enough.
  EXPECT_THROW(TXMLLibro_Datos{otro.ChildNodes().Nodes(0)}, EIntfCastError);  // no registration on "Otro"
  EXPECT_THROW(TXMLLibro_Estantes{datos}, EIntfCastError);
  EXPECT_THROW(TXMLNodeCollection{datos}, EIntfCastError);
}

TEST(XmlBindingValues, IntegersFailOnEmptyAndOnText) {
  struct Case {
    const char* attributes;
    std::optional<int> anio;  // nullopt: EConvertError
  } cases[] = {
      {R"(Año="2022")", 2022},
      {R"(Año="-7")", -7},
      {"", std::nullopt},
      {R"(Año="")", std::nullopt},
      {R"(Año="abc")", std::nullopt},
      {R"(Año="40000")", std::nullopt},
      {R"(Año="20.5")", std::nullopt},
  };
  for (const Case& c : cases) {
    TXMLDocument document = test::LoadDocument(kPrefixed + "<t:Datos " + c.attributes + "/></t:Libro>");
    TXMLLibro_Datos datos = GetLibro(document).Get_Datos();
    // A missing attribute fails just like an empty one, since the read first creates it empty and
    // then can't convert it. 40000 would fit an int, so its refusal shows that Get_Anio accepts a
    // narrower range.
    if (c.anio)
      EXPECT_EQ(datos.Get_Anio(), *c.anio) << c.attributes;
    else
      EXPECT_THROW(datos.Get_Anio(), EConvertError) << c.attributes;
  }
  TXMLLibro_Datos datos = NewLibro().Get_Datos();
  EXPECT_THROW(datos.Get_Paginas(), EConvertError);
  EXPECT_EQ(datos.XML(), R"(<Datos xmlns="urn:toy:1" Paginas=""/>)");  // the failed read leaves the empty attribute
  datos.Set_Anio(2023);
  datos.Set_Paginas(-15);
  // Paginas comes first although it was set last: the failed read had already created it, and
  // setting it only fills that place.
  EXPECT_EQ(datos.XML(), R"(<Datos xmlns="urn:toy:1" Paginas="-15" Año="2023"/>)");
  EXPECT_EQ(datos.Get_Paginas(), -15);
}

TEST(XmlBindingValues, DecimalsReadWithDotAndEmptyAsZero) {
  struct Case {
    const char* text;
    double expected;  // NaN: reads NaN; `fails`: EConvertError
    bool fails;
  } cases[] = {
      {"", 0, false},           {"  ", 0, false},           {"1.5", 1.5, false}, {"-0.25", -0.25, false},
      {"INF", INFINITY, false}, {"-inf", -INFINITY, false}, {"nan", NAN, false}, {"1,5", 0, true},
      {".", 0, true},           {"abc", 0, true},           {"1.5.2", 0, true},
  };
  // INF and NaN are read in any of the letter cases tried here. Only a dot separates decimals, so
  // "1,5" is an error and not 1 or 15.
  for (const Case& c : cases) {
    TXMLDocument document = test::LoadDocument(kPrefixed + "<t:Datos Precio=\"" + c.text + "\"/></t:Libro>");
    TXMLLibro_Datos datos = GetLibro(document).Get_Datos();
    if (c.fails) {
      EXPECT_THROW(datos.Get_Precio(), EConvertError) << c.text;
    } else if (std::isnan(c.expected)) {
      // NaN is unequal to everything, itself included, so EXPECT_EQ could never pass for this
      // case.
      EXPECT_TRUE(std::isnan(datos.Get_Precio())) << c.text;
    } else {
      EXPECT_EQ(datos.Get_Precio(), c.expected) << c.text;
    }
  }
}

TEST(XmlBindingValues, DecimalsWriteFifteenDigitsWithoutTrailingZeros) {
  // The rows sit on both sides of the change to exponent form. 0.00001 is still written out while
  // 1e-6 becomes 1E-6; 999999999999999 fills the fifteen digits, and 1e15 would need a sixteenth.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {100, "100"},
      {0.1, "0.1"},
      {1e-6, "1E-6"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.0001, "0.0001"},
      {-2.5e-7, "-2.5E-7"},
      {1234.5678, "1234.5678"},
      {1.0 / 3.0, "0.333333333333333"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {-3, "-3"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) {
    TXMLLibro_Datos datos = NewLibro().Get_Datos();
    datos.Set_Precio(c.value);
    // Looks at the attribute's raw text. Reading it back with Get_Precio would hide how the number
    // was written.
    EXPECT_EQ(datos.GetAttribute("Precio"), c.text) << c.text;
  }
}

TEST(XmlBindingRoots, NewWritesTheDeclarationAndTheEmptyRoot) {
  TXMLLibro libro = NewLibro();  // the root keeps its tree alive
  EXPECT_EQ(libro.XML(), R"(<Libro xmlns="urn:toy:1"/>)");
  TXMLDocument document = NewXMLDocument("1.0");
  // Called only for its effect: on a document with no root yet it creates the empty Libro, which
  // the next line then finds in the text.
  GetLibro(document);
  EXPECT_EQ(document.SaveToXML(), "<?xml version=\"1.0\"?>\n<Libro xmlns=\"urn:toy:1\"/>");
}

TEST(XmlBindingRoots, GetFailsOnAnotherRootOrNamespace) {
  // One root has another namespace, one has none, and one has the right namespace but another
  // name. Name and namespace must both match.
  for (const char* xml :
       {R"(<Libro xmlns="urn:toy:2"/>)", R"(<Libro/>)", R"(<t:Revista xmlns:t="urn:toy:1"/>)"}) {
    TXMLDocument document = test::LoadDocument(xml);
    EXPECT_THROW(GetLibro(document), EIntfCastError) << xml;
    // Supports answers the same question without throwing, and the failed GetLibro must not have
    // given the root the class.
    EXPECT_FALSE(document.DocumentElement().Supports(TXMLLibro::kClass)) << xml;
  }
  TXMLDocument document = test::LoadDocument(
      R"(<?xml version="1.0" encoding="UTF-8"?><t:Libro xmlns:t="urn:toy:1" Version="9"/>)");
  EXPECT_EQ(GetLibro(document).Get_Version(), "9");
  EXPECT_TRUE(document.DocumentElement().Supports(TXMLLibro::kClass));
  // The loaded text has no line break after the declaration; saving writes one. The prefix, the
  // declaration and the attribute come back unchanged.
  EXPECT_EQ(document.SaveToXML(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t:Libro xmlns:t=\"urn:toy:1\" Version=\"9\"/>");
}

TEST(XmlBindingRoots, HandlesKeepTheirTreeWhenTheDocumentIsReloaded) {
  TXMLDocument document = test::LoadDocument(kPrefixed + R"(<t:Datos Titulo="viejo"/></t:Libro>)");
  TXMLLibro_Datos datos = GetLibro(document).Get_Datos();
  // Loading puts a new tree in the document and does not alter the old one. A handle taken earlier
  // goes on reading "viejo", so callers must take a new one to see the new content.
  document.LoadFromXML(kPrefixed + R"(<t:Datos Titulo="nuevo"/></t:Libro>)");
  EXPECT_EQ(datos.Get_Titulo(), "viejo");
  EXPECT_EQ(GetLibro(document).Get_Datos().Get_Titulo(), "nuevo");
}

TEST(XmlBindingParsing, OutsideXmlIsParsedSafely) {
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"malformed", "<Libro><Datos></Libro>"},
      {"empty", ""},
      {"DTD", R"(<!DOCTYPE Libro [<!ENTITY e "x">]><Libro>&e;</Libro>)"},
      {"external entity", R"(<!DOCTYPE Libro SYSTEM "file:///etc/passwd"><Libro/>)"},
      {"two roots", "<Libro/><Libro/>"},
      {"too deep", Nested(300)},
  };
  for (const Case& c : cases) {
    // A new document for each case, so that no result depends on what an earlier failure left
    // behind.
    TXMLDocument document;
    EXPECT_THROW(document.LoadFromXML(c.xml), EDOMParseError) << c.name;
  }
  TXMLDocument document;
  // The text is eight characters long and only one level deep, so it is the first limit, 4, that
  // refuses it and not the depth of 256.
  EXPECT_THROW(document.LoadFromXML("<Libro/>", TXMLParseLimits{4, 256}), EDOMParseError);
  // The depth counts the DOM's nodes: the document element is at 1, its content one deeper; blank text is no node.
  const TXMLParseLimits three{1u << 20, 3};
  for (const char* fits : {"<a><b><c/></b></a>", "<a><b>x<c> \n </c></b></a>", "<!--top--><a><b>t</b></a>"})
    EXPECT_NO_THROW(document.LoadFromXML(fits, three)) << fits;
  // In each text something stands at level 4. Text, a comment and even an empty CDATA section
  // count there just as an element does.
  for (const char* deep : {"<a><b><c><d/></c></b></a>", "<a><b><c>x</c></b></a>", "<a><b><c>&amp;</c></b></a>",
                           "<a><b><c><!--n--></c></b></a>", "<a><b><c><![CDATA[]]></c></b></a>"})
    EXPECT_THROW(document.LoadFromXML(deep, three), EDOMParseError) << deep;
  document.LoadFromXML("<Libro>&lt;&#65;&quot;</Libro>");
  EXPECT_EQ(document.DocumentElement().Text(), "<A\"");  // only the predefined entities: others are refused
}

// What the DOM parser lets through but a validating parser refuses: the
// seal string must read what the authority's parser reads.
TEST(XmlBindingParsing, CharactersAndTextOutsideTheRootFollowXml) {
  // In the control character case the literal is split before the b because b is a hex digit, and
  // "\x01b" would be read as one escape. The UTF-16 case gives its length because it holds NUL
  // bytes, at which a plain literal would end.
  struct Case {
    const char* name;
    std::string xml;
  } refused[] = {
      {"NUL reference cuts an attribute", R"(<Libro Titulo="a&#0;b"/>)"},
      {"NUL reference in text", "<Libro>a&#x0;b</Libro>"},
      {"lone surrogate", "<Libro>&#xD800;</Libro>"},
      {"lone surrogate, decimal", "<Libro Titulo=\"&#56320;\"/>"},
      {"not a character", "<Libro>&#xFFFE;</Libro>"},
      {"beyond Unicode", "<Libro>&#x110000;</Libro>"},
      {"behind a stray ampersand", R"(<Libro Titulo="1&.m&#x110000;p;"/>)"},
      {"reference in the declaration", R"(<?xml version="1.0" encoding="UTF-&#56;"?><Libro/>)"},
      {"markup in the declaration", R"(<?xml version="1.0" encoding="UTF<x-8"?><Libro/>)"},
      {"Latin-1 byte", "<Libro Titulo=\"Se\xF1or\"/>"},
      {"encoded surrogate", "<Libro>\xED\xA0\x80</Libro>"},
      {"cut sequence", "<Libro>\xE2\x82</Libro>"},
      {"control character", "<Libro>a\x01" "b</Libro>"},
      {"NUL byte", std::string("<Libro>a\0b</Libro>", 15)},
      {"text after the root", "<Libro/>tail"},
      {"text after a comment", "<Libro/><!--c-->x"},
      {"text before the root", "x<Libro/>"},
      {"reference after the root", "<Libro/>&amp;"},
      {"CDATA after the root", "<Libro/><![CDATA[x]]>"},
      {"UTF-16 lone surrogate", std::string("\xFF\xFE<\0L\0/\0>\0\x00\xD8", 12)},
      // Long values and runs of text are scanned in strides: what they hide late is found too.
      {"NUL reference late in a long value", "<Libro Titulo=\"" + std::string(40, 'a') + "&#0;\"/>"},
      {"NUL reference late in a long text", "<Libro>" + std::string(70, 'a') + "&#0;</Libro>"},
      {"control character deep in ASCII", "<Libro Titulo=\"" + std::string(37, 'a') + "\x01\"/>"},
  };
  for (const Case& c : refused) {
    TXMLDocument document;
    EXPECT_THROW(document.LoadFromXML(c.xml), EDOMParseError) << c.name;
  }

  TXMLDocument document;
  // The accepted neighbours of the cases above: a byte order mark, blank text and comments around
  // the root, a bare > in a value, and the last code point, 10FFFF. Inside CDATA, a comment or a
  // processing instruction, &#0; is no reference but plain characters, so it must not be refused
  // there.
  document.LoadFromXML("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!--a-->\n<Libro Titulo=\"a&#x9;&gt;/>'\" Otro='\"&#10;'>"
                       "&#x10FFFF;\xC3\xB1<![CDATA[&#0;]]><!-- &#0; --><?pi &#0;?></Libro>\n<!--end-->\r\n");
  TXMLNode root = document.DocumentElement();
  // A tab written as a reference survives as a tab. XML turns only a literal one in an attribute
  // into a space, and the same holds for the line feed in Otro.
  EXPECT_EQ(root.GetAttribute("Titulo").value_or("?"), "a\t>/>'");
  EXPECT_EQ(root.GetAttribute("Otro").value_or("?"), "\"\n");
  // The same F1 byte is refused above, where no encoding is declared and the text counts as UTF-8.
  // Here the declaration makes it a letter, and it is read back as the two UTF-8 bytes C3 B1.
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Libro Titulo=\"Se\xF1or\"/>";
  document.LoadFromXML(latin1);
  EXPECT_EQ(document.DocumentElement().GetAttribute("Titulo").value_or("?"), "Se\xC3\xB1or");
  // The explicit length keeps the NUL bytes in the string: two bytes of mark and four characters
  // of two bytes each make 10.
  document.LoadFromXML(std::string("\xFF\xFE<\0L\0/\0>\0", 10));  // UTF-16 with its mark
  EXPECT_EQ(document.DocumentElement().NodeName(), "L");
}

TEST(XmlBindingNodes, GenericOperationsServeUntypedContent) {
  TXMLDocument document = test::LoadDocument(
      kPrefixed + R"(<t:Extra><x:Sello xmlns:x="urn:x" Uno="1"/>texto</t:Extra></t:Libro>)");
  TXMLLibro_Extra extra = GetLibro(document).Get_Extra();
  TXMLNodeList children = extra.ChildNodes();
  ASSERT_EQ(children.Count(), 2);
  EXPECT_EQ(children[0].NodeName(), "x:Sello");
  EXPECT_EQ(children[0].LocalName(), "Sello");
  EXPECT_EQ(children[0].NamespaceURI(), "urn:x");
  EXPECT_EQ(children[1].NodeType(), TXMLNodeType::Text);
  EXPECT_EQ(children[1].Text(), "texto");
  // Text() is refused on an element that holds another element beside its text. The text node
  // itself, read above, gives its text.
  EXPECT_THROW(extra.Text(), EXMLDocError);
  // The asterisks are not allowed in an XML name, yet AddChild takes the name as given. Having no
  // prefix of its own, it receives the parent's t.
  TXMLNode placeholder = extra.AddChild("*complemento*");
  EXPECT_EQ(placeholder.XML(), R"(<t:*complemento* xmlns:t="urn:toy:1"/>)");
  // A name that brings its own prefix is kept as it is, even though tfd is not declared until the
  // next line. The position 0 puts it ahead of x:Sello.
  TXMLNode stamp = extra.AddChild("tfd:Timbre", 0);
  stamp.DeclareNamespace("tfd", "urn:tfd");
  stamp.SetAttribute("UUID", "u");
  EXPECT_EQ(extra.ChildNodes()[0].XML(),
            R"(<tfd:Timbre xmlns:t="urn:toy:1" xmlns:tfd="urn:tfd" UUID="u"/>)");
  // The namespace is looked up when asked for, so the declaration made after the node was created
  // counts.
  EXPECT_EQ(stamp.NamespaceURI(), "urn:tfd");
  EXPECT_EQ(stamp.ParentNode(), extra);
}

TEST(XmlBindingNodes, AnElementsTextDeclaresWhatItInheritsAndReadsTheSameOnItsOwn) {
  struct Case {
    const char* name;
    const char* xml;
    int depth;  // the element: the first child, `depth` levels under the root
    const char* text;
  } cases[] = {
      {"every ancestor's declarations, outermost first, before the attributes",
       R"(<a:R xmlns:a="urn:a" xmlns:x="urn:x"><a:M xmlns:b="urn:b"><b:N Uno="1"/></a:M></a:R>)", 2,
       R"(<b:N xmlns:a="urn:a" xmlns:x="urn:x" xmlns:b="urn:b" Uno="1"/>)"},
      {"a nearer declaration of a prefix wins", R"(<a:R xmlns:a="urn:a"><M xmlns:a="urn:a2"><a:N/></M></a:R>)",
       2, R"(<a:N xmlns:a="urn:a2"/>)"},
      {"the element's own declaration wins", R"(<a:R xmlns:a="urn:a"><a:N xmlns:a="urn:own"/></a:R>)", 1,
       R"(<a:N xmlns:a="urn:own"/>)"},
      {"the default namespace", R"(<R xmlns="urn:d"><N/></R>)", 1, R"(<N xmlns="urn:d"/>)"},
      {"an undeclared default carries nothing", R"(<R xmlns="urn:d"><M xmlns=""><N/></M></R>)", 2, "<N/>"},
      {"declarations inside the element stay where they are",
       R"(<R xmlns:a="urn:a"><N><a:C xmlns:c="urn:c"/></N></R>)", 1,
       R"(<N xmlns:a="urn:a"><a:C xmlns:c="urn:c"/></N>)"},
      {"the document element as it stands", R"(<a:R xmlns:a="urn:a" V="1"/>)", 0, R"(<a:R xmlns:a="urn:a" V="1"/>)"},
  };
  for (const Case& c : cases) {
    TXMLDocument document = test::LoadDocument(c.xml);
    TXMLNode node = document.DocumentElement();
    // Goes down by first children: depth 2 in the first case leads from a:R through a:M to b:N,
    // and depth 0 stays at the root.
    for (int i = 0; i < c.depth; ++i) node = node.ChildNodes()[0];
    EXPECT_EQ(node.XML(), c.text) << c.name;
    // The inherited declarations appear only in the text that XML() returns. If they were added to
    // the tree as well, this comparison would show them.
    EXPECT_EQ(document.SaveToXML(), c.xml) << c.name;  // the tree itself is left as it was
    // The text of the element must stand as a document by itself, with the same namespace for the
    // element and for its first child. In the case with a:C, the child's prefix is declared only
    // on the outer root, so it would not resolve if N's text left that declaration out.
    TXMLDocument alone = test::LoadDocument(node.XML());
    EXPECT_EQ(alone.DocumentElement().NamespaceURI(), node.NamespaceURI()) << c.name;
    if (node.HasChildNodes()) {
      EXPECT_EQ(alone.DocumentElement().ChildNodes()[0].NamespaceURI(), node.ChildNodes()[0].NamespaceURI())
          << c.name;
    }
  }
  // A text node is its text.
  TXMLDocument document = test::LoadDocument(R"(<a:R xmlns:a="urn:a">uno &amp; dos</a:R>)");
  // The ampersand is escaped again on writing, and no declarations are added, since plain text has
  // no place for them.
  EXPECT_EQ(document.DocumentElement().ChildNodes()[0].XML(), "uno &amp; dos");
}

// An element written on its own carries the declarations in scope, found
// in time linear in them: under 10n declarations it takes about ten times
// what it takes under n (each was once sought among all the others, and a
// payment CFDI of 4,000 unused ones and 2,000 documents took minutes).
TEST(XmlBindingNodes, AnElementsTextTakesTimeLinearInTheDeclarationsInScope) {
  // Puts the given number of unused declarations on the root and writes twenty small children,
  // each of which must carry them all. ASSERT_GT returns from the function it stands in without a
  // value, so this lambda must return nothing.
  auto write_children = [](int declarations) {
    std::string xml = "<a:R xmlns:a=\"urn:a\"";
    for (int k = 0; k < declarations; ++k) xml += " xmlns:p" + std::to_string(k) + "=\"urn:p\"";
    // M declares a again, so for its children the root's a is shadowed and must be dropped. This
    // is why the expected text below starts with p0 and not with xmlns:a.
    xml += "><M xmlns:a=\"urn:a\">";
    for (int k = 0; k < 20; ++k) xml += "<a:N/>";
    xml += "</M></a:R>";
    TXMLDocument document = test::LoadDocument(xml);
    const TXMLNodeList children = document.DocumentElement().ChildNodes()[0].ChildNodes();
    size_t written = 0;
    for (int k = 0; k < children.Count(); ++k) written += children[k].XML().size();
    // Guards the measurement: one declaration such as xmlns:p0="urn:p" takes more than 15
    // characters, so the total can only pass if every child really wrote them.
    ASSERT_GT(written, static_cast<size_t>(20 * declarations * 15));
    EXPECT_EQ(children[0].XML().rfind("<a:N xmlns:p0=\"urn:p\" xmlns:p1=", 0), 0u);
  };
  const double ratio = test::TenfoldTimeRatio(write_children, 800);
  EXPECT_LT(ratio, test::kLinearTenfoldRatio) << ratio;
}

TEST(XmlAmounts, TwoDecimalsRoundedHalfAwayWithinFifteenDigits) {
  // 2.675 gives 2.68 although the nearest double lies slightly below it, so the rounding follows
  // the decimal digits. 12345678901234.567 has fourteen digits before the point, which leaves one
  // of the fifteen for decimals: .6, filled up to .60. At 1e16 there is no room for decimals and
  // the exponent form is used.
  struct Case {
    const char* text;
    const char* amount;
  } cases[] = {
      {"1234.5", "1234.50"}, {"7", "7.00"},      {"1234.567", "1234.57"},
      {"-3", "-3.00"},       {"abc", "0.00"},    {"1,234.50", "0.00"},
      {"2.675", "2.68"},     {"-0.001", "0.00"}, {"12345678901234.567", "12345678901234.60"},
      {"1e16", "1E16"},
  };
  // Text that is no number, including one with a thousands separator, gives "0.00" and no
  // exception, unlike Get_Precio. A negative amount that rounds to zero loses its sign.
  for (const Case& c : cases) EXPECT_EQ(XmlAmountTwoDecimals(c.text), c.amount) << c.text;
}

// Whitespace-only text that the DOM drops comes back from the document's
// own text, and only while the element's children are still the text's.
TEST(XmlBindingParsing, ChildrenWithBlankTextFollowTheDocumentsText) {
  // Makes the pieces visible in one string: text stands in square brackets and an element as its
  // name in angle brackets. A piece whose element is null is a text piece.
  auto pieces = [](const TXMLNode& element) {
    std::string out;
    for (const TXMLChildPiece& piece : element.ChildrenWithBlankText())
      out += piece.element.IsNull() ? "[" + std::string(piece.text) + "]" : "<" + piece.element.NodeName() + ">";
    return out;
  };
  TXMLDocument document;
  document.LoadFromXML("<r>\n <a> </a>\n\t<b>x</b><c/> \n</r>");
  TXMLNode root = document.DocumentElement();
  // The line break before a, the break and tab before b, and the blank with its break after c all
  // come back in their places. Nothing stands between b and c, so there is no empty piece there.
  EXPECT_EQ(pieces(root), "[\n ]<a>[\n\t]<b><c>[ \n]");
  EXPECT_EQ(pieces(root.ChildNodes().FindNode("a")), "[ ]");
  EXPECT_EQ(pieces(root.ChildNodes().FindNode("b")), "[x]");
  // Adding a child makes the parsed text useless for the root only. Its blanks disappear from the
  // result, while a still answers from the text.
  root.AddChild("d", 0);  // the children are no longer the text's: the DOM's alone
  EXPECT_EQ(pieces(root), "<d><a><b><c>");
  EXPECT_EQ(pieces(root.ChildNodes().FindNode("a")), "[ ]");  // its own children did not change

  // The root handle still belongs to the earlier tree, so the new one is fetched from the
  // document.
  document.LoadFromXML("<r><a>t</a></r>");  // nothing blank: the DOM is the text
  EXPECT_EQ(pieces(document.DocumentElement()), "<a>");
}

}  // namespace
}  // namespace brulon::toy
