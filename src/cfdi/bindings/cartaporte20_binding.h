/*
 * Describes the waybill 2.0 tree as a macro list, from which the class declarations are generated
 * here and their definitions in the source file. The list receives its entry macros as parameters,
 * so one description serves both expansions and they cannot drift apart. The transport modes stand
 * in a list of their own that the main one calls with the same parameters. Reading starts at
 * GetCartaPorte and goes down from the root to locations, goods and transport figures, with the
 * transport modes below the goods.
 */
#pragma once
// XML data binding of the waybill complement 2.0, transport modes included.
// Every registration and item tag carries the "cartaporte20" prefix and
// every single child is read by its bare name, so a child under another
// prefix is found but is no binding of its type. Integer and Double
// attributes use the standard reads, which fail on text that does not
// convert.

#include "cfdi/bindings/sat_address_attributes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cartaporte20 {

// Builds a tag at compile time by joining two literals: BRULON_CP20(Seguros) is
// "cartaporte20:Seguros". The name is turned into text exactly as spelled, so its letter case must
// match the XML. In the lists below, ONE_AS takes the tag its child class is registered under,
// while MANY_AS and COLLECTION_AS take a registration tag followed by an item tag; in this version
// the two are the same. An empty argument means there is nothing of that sort: the comma that ends
// a NODE entry stands for no children, and the gap in Remolques and Ubicaciones for no attributes.
#define BRULON_CP20(Tag) "cartaporte20:" #Tag

// The road, sea, air and rail nodes under the goods, children first.
#define BRULON_CP20_TRANSPORT_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS) \
  NODE(CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular, BRULON_CP20(IdentificacionVehicular),      \
       T(ConfigVehicular) T(PlacaVM) A(AnioModeloVM, "AnioModeloVM", Integer, 0), )                            \
  NODE(CartaPorte_Mercancias_Autotransporte_Seguros, BRULON_CP20(Seguros),                                     \
       T(AseguraRespCivil) T(PolizaRespCivil) T(AseguraMedAmbiente) T(PolizaMedAmbiente) T(AseguraCarga)       \
       T(PolizaCarga) A(PrimaSeguro, "PrimaSeguro", Decimal, 0), )                                             \
  NODE(CartaPorte_Mercancias_Autotransporte_Remolques_Remolque, BRULON_CP20(Remolque), T(SubTipoRem) T(Placa), ) \
  COLLECTION_AS(CartaPorte_Mercancias_Autotransporte_Remolques, BRULON_CP20(Remolques), , Remolque,            \
                BRULON_CP20(Remolque), BRULON_CP20(Remolque), CartaPorte_Mercancias_Autotransporte_Remolques_Remolque) \
  NODE(CartaPorte_Mercancias_Autotransporte, BRULON_CP20(Autotransporte), T(PermSCT) T(NumPermisoSCT),         \
       ONE_AS(IdentificacionVehicular, BRULON_CP20(IdentificacionVehicular),                                   \
              CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular)                                    \
       ONE_AS(Seguros, BRULON_CP20(Seguros), CartaPorte_Mercancias_Autotransporte_Seguros)                     \
       ONE_AS(Remolques, BRULON_CP20(Remolques), CartaPorte_Mercancias_Autotransporte_Remolques))              \
  NODE(CartaPorte_Mercancias_TransporteMaritimo_Contenedor, BRULON_CP20(Contenedor),                           \
       T(MatriculaContenedor) T(TipoContenedor) T(NumPrecinto), )                                              \
  COLLECTION_AS(CartaPorte_Mercancias_TransporteMaritimo, BRULON_CP20(TransporteMaritimo),                     \
                T(PermSCT) T(NumPermisoSCT) T(NombreAseg) T(NumPolizaSeguro) T(TipoEmbarcacion) T(Matricula)   \
                T(NumeroOMI) A(AnioEmbarcacion, "AnioEmbarcacion", Integer, 0) T(NombreEmbarc)                 \
                T(NacionalidadEmbarc) A(UnidadesDeArqBruto, "UnidadesDeArqBruto", Decimal, 0) T(TipoCarga)     \
                T(NumCertITC) A(Eslora, "Eslora", Decimal, 0) A(Manga, "Manga", Decimal, 0)                    \
                A(Calado, "Calado", Decimal, 0) T(LineaNaviera) T(NombreAgenteNaviero)                         \
                T(NumAutorizacionNaviero) T(NumViaje) T(NumConocEmbarc),                                       \
                Contenedor, BRULON_CP20(Contenedor), BRULON_CP20(Contenedor),                                  \
                CartaPorte_Mercancias_TransporteMaritimo_Contenedor)                                           \
  NODE(CartaPorte_Mercancias_TransporteAereo, BRULON_CP20(TransporteAereo),                                    \
       T(PermSCT) T(NumPermisoSCT) T(MatriculaAeronave) T(NombreAseg) T(NumPolizaSeguro) T(NumeroGuia)         \
       T(LugarContrato) T(CodigoTransportista) T(RFCEmbarcador) T(NumRegIdTribEmbarc)                          \
       T(ResidenciaFiscalEmbarc) T(NombreEmbarcador), )                                                        \
  NODE(CartaPorte_Mercancias_TransporteFerroviario_DerechosDePaso, BRULON_CP20(DerechosDePaso),                \
       T(TipoDerechoDePaso) A(KilometrajePagado, "KilometrajePagado", Decimal, 0), )                           \
  LIST(CartaPorte_Mercancias_TransporteFerroviario_DerechosDePaso)                                             \
  NODE(CartaPorte_Mercancias_TransporteFerroviario_Carro_Contenedor, BRULON_CP20(Contenedor),                  \
       T(TipoContenedor) A(PesoContenedorVacio, "PesoContenedorVacio", Decimal, 0)                             \
       A(PesoNetoMercancia, "PesoNetoMercancia", Decimal, 0), )                                                \
  COLLECTION_AS(CartaPorte_Mercancias_TransporteFerroviario_Carro, BRULON_CP20(Carro),                         \
                T(TipoCarro) T(MatriculaCarro) T(GuiaCarro)                                                    \
                A(ToneladasNetasCarro, "ToneladasNetasCarro", Decimal, 0),                                     \
                Contenedor, BRULON_CP20(Contenedor), BRULON_CP20(Contenedor),                                  \
                CartaPorte_Mercancias_TransporteFerroviario_Carro_Contenedor)                                  \
  LIST(CartaPorte_Mercancias_TransporteFerroviario_Carro)                                                      \
  NODE(CartaPorte_Mercancias_TransporteFerroviario, BRULON_CP20(TransporteFerroviario),                        \
       T(TipoDeServicio) T(TipoDeTrafico) T(NombreAseg) T(NumPolizaSeguro),                                    \
       MANY_AS(DerechosDePaso, BRULON_CP20(DerechosDePaso), BRULON_CP20(DerechosDePaso),                       \
               CartaPorte_Mercancias_TransporteFerroviario_DerechosDePaso)                                     \
       MANY_AS(Carro, BRULON_CP20(Carro), BRULON_CP20(Carro), CartaPorte_Mercancias_TransporteFerroviario_Carro))

// One entry per class, children before their parents.
#define BRULON_CP20_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)           \
  NODE(CartaPorte_Ubicaciones_Ubicacion_Domicilio, BRULON_CP20(Domicilio), BRULON_SAT_ADDRESS_ATTRIBUTES(T), )  \
  NODE(CartaPorte_Ubicaciones_Ubicacion, BRULON_CP20(Ubicacion),                                               \
       T(TipoUbicacion) T(IDUbicacion) T(RFCRemitenteDestinatario) T(NombreRemitenteDestinatario)              \
       T(NumRegIdTrib) T(ResidenciaFiscal) T(NumEstacion) T(NombreEstacion) T(NavegacionTrafico)               \
       T(FechaHoraSalidaLlegada) T(TipoEstacion) A(DistanciaRecorrida, "DistanciaRecorrida", Decimal, 0),      \
       ONE_AS(Domicilio, BRULON_CP20(Domicilio), CartaPorte_Ubicaciones_Ubicacion_Domicilio))                  \
  COLLECTION_AS(CartaPorte_Ubicaciones, BRULON_CP20(Ubicaciones), , Ubicacion, BRULON_CP20(Ubicacion),         \
                BRULON_CP20(Ubicacion), CartaPorte_Ubicaciones_Ubicacion)                                      \
  NODE(CartaPorte_Mercancias_Mercancia_Pedimentos, BRULON_CP20(Pedimentos), T(Pedimento), )                    \
  LIST(CartaPorte_Mercancias_Mercancia_Pedimentos)                                                             \
  NODE(CartaPorte_Mercancias_Mercancia_GuiasIdentificacion, BRULON_CP20(GuiasIdentificacion),                  \
       T(NumeroGuiaIdentificacion) T(DescripGuiaIdentificacion)                                                \
       A(PesoGuiaIdentificacion, "PesoGuiaIdentificacion", Decimal, 0), )                                      \
  LIST(CartaPorte_Mercancias_Mercancia_GuiasIdentificacion)                                                    \
  NODE(CartaPorte_Mercancias_Mercancia_CantidadTransporta, BRULON_CP20(CantidadTransporta),                    \
       A(Cantidad, "Cantidad", Decimal, 0) T(IDOrigen) T(IDDestino) T(CvesTransporte), )                       \
  LIST(CartaPorte_Mercancias_Mercancia_CantidadTransporta)                                                     \
  NODE(CartaPorte_Mercancias_Mercancia_DetalleMercancia, BRULON_CP20(DetalleMercancia),                        \
       T(UnidadPesoMerc) A(PesoBruto, "PesoBruto", Decimal, 0) A(PesoNeto, "PesoNeto", Decimal, 0)             \
       A(PesoTara, "PesoTara", Decimal, 0) A(NumPiezas, "NumPiezas", Integer, 0), )                            \
  NODE(CartaPorte_Mercancias_Mercancia, BRULON_CP20(Mercancia),                                                \
       T(BienesTransp) T(ClaveSTCC) T(Descripcion) A(Cantidad, "Cantidad", Decimal, 0) T(ClaveUnidad)          \
       T(Unidad) T(Dimensiones) T(MaterialPeligroso) T(CveMaterialPeligroso) T(Embalaje) T(DescripEmbalaje)    \
       A(PesoEnKg, "PesoEnKg", Decimal, 0) A(ValorMercancia, "ValorMercancia", Decimal, 0) T(Moneda)           \
       T(FraccionArancelaria) T(UUIDComercioExt),                                                              \
       MANY_AS(Pedimentos, BRULON_CP20(Pedimentos), BRULON_CP20(Pedimentos),                                   \
               CartaPorte_Mercancias_Mercancia_Pedimentos)                                                     \
       MANY_AS(GuiasIdentificacion, BRULON_CP20(GuiasIdentificacion), BRULON_CP20(GuiasIdentificacion),        \
               CartaPorte_Mercancias_Mercancia_GuiasIdentificacion)                                            \
       MANY_AS(CantidadTransporta, BRULON_CP20(CantidadTransporta), BRULON_CP20(CantidadTransporta),           \
               CartaPorte_Mercancias_Mercancia_CantidadTransporta)                                             \
       ONE_AS(DetalleMercancia, BRULON_CP20(DetalleMercancia), CartaPorte_Mercancias_Mercancia_DetalleMercancia)) \
  LIST(CartaPorte_Mercancias_Mercancia)                                                                        \
  BRULON_CP20_TRANSPORT_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)       \
  NODE(CartaPorte_Mercancias, BRULON_CP20(Mercancias),                                                         \
       A(PesoBrutoTotal, "PesoBrutoTotal", Decimal, 0) T(UnidadPeso) A(PesoNetoTotal, "PesoNetoTotal", Decimal, 0) \
       A(NumTotalMercancias, "NumTotalMercancias", Integer, 0)                                                 \
       A(CargoPorTasacion, "CargoPorTasacion", Decimal, 0),                                                    \
       MANY_AS(Mercancia, BRULON_CP20(Mercancia), BRULON_CP20(Mercancia), CartaPorte_Mercancias_Mercancia)     \
       ONE_AS(Autotransporte, BRULON_CP20(Autotransporte), CartaPorte_Mercancias_Autotransporte)               \
       ONE_AS(TransporteMaritimo, BRULON_CP20(TransporteMaritimo), CartaPorte_Mercancias_TransporteMaritimo)   \
       ONE_AS(TransporteAereo, BRULON_CP20(TransporteAereo), CartaPorte_Mercancias_TransporteAereo)            \
       ONE_AS(TransporteFerroviario, BRULON_CP20(TransporteFerroviario),                                       \
              CartaPorte_Mercancias_TransporteFerroviario))                                                    \
  NODE(CartaPorte_FiguraTransporte_TiposFigura_PartesTransporte, BRULON_CP20(PartesTransporte),                \
       T(ParteTransporte), )                                                                                   \
  LIST(CartaPorte_FiguraTransporte_TiposFigura_PartesTransporte)                                               \
  NODE(CartaPorte_FiguraTransporte_TiposFigura_Domicilio, BRULON_CP20(Domicilio),                              \
       BRULON_SAT_ADDRESS_ATTRIBUTES(T), )                                                                     \
  NODE(CartaPorte_FiguraTransporte_TiposFigura, BRULON_CP20(TiposFigura),                                      \
       T(TipoFigura) T(RFCFigura) T(NumLicencia) T(NombreFigura) T(NumRegIdTribFigura)                         \
       T(ResidenciaFiscalFigura),                                                                              \
       MANY_AS(PartesTransporte, BRULON_CP20(PartesTransporte), BRULON_CP20(PartesTransporte),                 \
               CartaPorte_FiguraTransporte_TiposFigura_PartesTransporte)                                       \
       ONE_AS(Domicilio, BRULON_CP20(Domicilio), CartaPorte_FiguraTransporte_TiposFigura_Domicilio))           \
  COLLECTION_AS(CartaPorte_FiguraTransporte, BRULON_CP20(FiguraTransporte), , TiposFigura,                     \
                BRULON_CP20(TiposFigura), BRULON_CP20(TiposFigura), CartaPorte_FiguraTransporte_TiposFigura)   \
  NODE(CartaPorte, BRULON_CP20(CartaPorte),                                                                    \
       T(Version) T(TranspInternac) T(EntradaSalidaMerc) T(PaisOrigenDestino) T(ViaEntradaSalida)              \
       A(TotalDistRec, "TotalDistRec", Decimal, 0),                                                            \
       ONE_AS(Ubicaciones, BRULON_CP20(Ubicaciones), CartaPorte_Ubicaciones)                                   \
       ONE_AS(Mercancias, BRULON_CP20(Mercancias), CartaPorte_Mercancias)                                      \
       ONE_AS(FiguraTransporte, BRULON_CP20(FiguraTransporte), CartaPorte_FiguraTransporte))

// Declares one class per NODE or COLLECTION_AS entry, in list order. That order is why the
// transport list is called just before CartaPorte_Mercancias, whose entry names its four modes. A
// class used in MANY_AS also needs a LIST entry after its own, as Pedimentos and Mercancia have;
// the items of a COLLECTION_AS, such as Ubicacion, have none. Carro is both: a collection of its
// containers, and a repeated child of the rail node with a LIST. The list macros stay defined
// after this line because the source file expands them again.
BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_CP20_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "cartaporte20:CartaPorte";
// EIntfCastError for any other name or prefix.
TXMLCartaPorte GetCartaPorte(TXMLDocument& document);

}  // namespace brulon::cartaporte20
