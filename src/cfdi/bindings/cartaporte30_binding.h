/*
 * Describes the waybill 3.0 tree as a macro list that is expanded into class declarations here and
 * into definitions in the source file. The road, sea, air and rail nodes form a second list,
 * called from inside the main one with the same entry macros. Many classes bear the same names as
 * in the 2.0 binding, TXMLCartaPorte among them, and are kept apart by the namespace alone; macros
 * ignore namespaces, so theirs carry the version in the name. A change to a node shared by both
 * versions has to be made in each list.
 */
#pragma once
// XML data binding of the waybill complement 3.0, transport modes included.
// Registrations and item tags carry the "cartaporte30" prefix and single
// children are read by their bare names, except the transport figure, which
// registers its parts and address bare. The weights, quantities and counts
// of the goods and the model years and premium of the transport modes read 0
// for text that does not convert; the other decimals use the standard read.

#include "cfdi/bindings/sat_address_attributes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cartaporte30 {

// Joins the prefix to the name as spelled, so BRULON_CP30(Carro) is "cartaporte30:Carro". In
// MANY_AS the first tag is the one registered and the second the item tag. They differ only for
// PartesTransporte under TiposFigura, registered bare but with a prefixed item tag; Domicilio
// there uses plain ONE, which takes no tag at all. The sea node is a NODE here, not a collection
// of containers as in 2.0, because it also has the single child RemolquesCCP; its containers
// therefore come through MANY_AS and have a LIST entry.
#define BRULON_CP30(Tag) "cartaporte30:" #Tag

// The road, sea, air and rail nodes under the goods, children first.
#define BRULON_CP30_TRANSPORT_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS) \
  NODE(CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular, BRULON_CP30(IdentificacionVehicular),      \
       T(ConfigVehicular) T(PesoBrutoVehicular) T(PlacaVM) A(AnioModeloVM, "AnioModeloVM", IntegerOrZero, 0), ) \
  NODE(CartaPorte_Mercancias_Autotransporte_Seguros, BRULON_CP30(Seguros),                                     \
       T(AseguraRespCivil) T(PolizaRespCivil) T(AseguraMedAmbiente) T(PolizaMedAmbiente) T(AseguraCarga)       \
       T(PolizaCarga) A(PrimaSeguro, "PrimaSeguro", DecimalOrZero, 0), )                                       \
  NODE(CartaPorte_Mercancias_Autotransporte_Remolques_Remolque, BRULON_CP30(Remolque), T(SubTipoRem) T(Placa), ) \
  COLLECTION_AS(CartaPorte_Mercancias_Autotransporte_Remolques, BRULON_CP30(Remolques), , Remolque,            \
                BRULON_CP30(Remolque), BRULON_CP30(Remolque), CartaPorte_Mercancias_Autotransporte_Remolques_Remolque) \
  NODE(CartaPorte_Mercancias_Autotransporte, BRULON_CP30(Autotransporte), T(PermSCT) T(NumPermisoSCT),         \
       ONE_AS(IdentificacionVehicular, BRULON_CP30(IdentificacionVehicular),                                   \
              CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular)                                    \
       ONE_AS(Seguros, BRULON_CP30(Seguros), CartaPorte_Mercancias_Autotransporte_Seguros)                     \
       ONE_AS(Remolques, BRULON_CP30(Remolques), CartaPorte_Mercancias_Autotransporte_Remolques))              \
  NODE(CartaPorte_Mercancias_TransporteMaritimo_Contenedor, BRULON_CP30(Contenedor),                           \
       T(TipoContenedor) T(MatriculaContenedor) T(NumPrecinto) T(IdCCPRelacionado) T(PlacaVMCCP)               \
       T(FechaCertificacionCCP), )                                                                             \
  LIST(CartaPorte_Mercancias_TransporteMaritimo_Contenedor)                                                    \
  NODE(CartaPorte_Mercancias_TransporteMaritimo_RemolquesCCP_RemolqueCCP, BRULON_CP30(RemolqueCCP),            \
       T(SubTipoRemCCP) T(PlacaCCP), )                                                                         \
  COLLECTION_AS(CartaPorte_Mercancias_TransporteMaritimo_RemolquesCCP, BRULON_CP30(RemolquesCCP), ,            \
                RemolqueCCP, BRULON_CP30(RemolqueCCP), BRULON_CP30(RemolqueCCP),                               \
                CartaPorte_Mercancias_TransporteMaritimo_RemolquesCCP_RemolqueCCP)                             \
  NODE(CartaPorte_Mercancias_TransporteMaritimo, BRULON_CP30(TransporteMaritimo),                              \
       T(PermSCT) T(NumPermisoSCT) T(NombreAseg) T(NumPolizaSeguro) T(TipoEmbarcacion) T(Matricula)            \
       T(NumeroOMI) A(AnioEmbarcacion, "AnioEmbarcacion", IntegerOrZero, 0) T(NombreEmbarc)                    \
       T(NacionalidadEmbarc) T(UnidadesDeArqBruto) T(TipoCarga) T(Eslora) T(Manga) T(Calado) T(Puntal)         \
       T(LineaNaviera) T(NombreAgenteNaviero) T(NumAutorizacionNaviero) T(NumViaje) T(NumConocEmbarc)          \
       T(PermisoTempNavegacion),                                                                               \
       MANY_AS(Contenedor, BRULON_CP30(Contenedor), BRULON_CP30(Contenedor),                                   \
               CartaPorte_Mercancias_TransporteMaritimo_Contenedor)                                            \
       ONE_AS(RemolquesCCP, BRULON_CP30(RemolquesCCP), CartaPorte_Mercancias_TransporteMaritimo_RemolquesCCP)) \
  NODE(CartaPorte_Mercancias_TransporteAereo, BRULON_CP30(TransporteAereo),                                    \
       T(PermSCT) T(NumPermisoSCT) T(MatriculaAeronave) T(NombreAseg) T(NumPolizaSeguro) T(NumeroGuia)         \
       T(LugarContrato) T(CodigoTransportista) T(RFCEmbarcador) T(NumRegIdTribEmbarc)                          \
       T(ResidenciaFiscalEmbarc) T(NombreEmbarcador), )                                                        \
  NODE(CartaPorte_Mercancias_TransporteFerroviario_DerechosDePaso, BRULON_CP30(DerechosDePaso),                \
       T(TipoDerechoDePaso) T(KilometrajePagado), )                                                            \
  LIST(CartaPorte_Mercancias_TransporteFerroviario_DerechosDePaso)                                             \
  NODE(CartaPorte_Mercancias_TransporteFerroviario_Carro_Contenedor, BRULON_CP30(Contenedor),                  \
       T(TipoContenedor) T(PesoContenedorVacio) T(PesoNetoMercancia), )                                        \
  COLLECTION_AS(CartaPorte_Mercancias_TransporteFerroviario_Carro, BRULON_CP30(Carro),                         \
                T(TipoCarro) T(MatriculaCarro) T(GuiaCarro) T(ToneladasNetasCarro),                            \
                Contenedor, BRULON_CP30(Contenedor), BRULON_CP30(Contenedor),                                  \
                CartaPorte_Mercancias_TransporteFerroviario_Carro_Contenedor)                                  \
  LIST(CartaPorte_Mercancias_TransporteFerroviario_Carro)                                                      \
  NODE(CartaPorte_Mercancias_TransporteFerroviario, BRULON_CP30(TransporteFerroviario),                        \
       T(TipoDeServicio) T(TipoDeTrafico) T(NombreAseg) T(NumPolizaSeguro),                                    \
       MANY_AS(DerechosDePaso, BRULON_CP30(DerechosDePaso), BRULON_CP30(DerechosDePaso),                       \
               CartaPorte_Mercancias_TransporteFerroviario_DerechosDePaso)                                     \
       MANY_AS(Carro, BRULON_CP30(Carro), BRULON_CP30(Carro), CartaPorte_Mercancias_TransporteFerroviario_Carro))

// One entry per class, children before their parents.
#define BRULON_CP30_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)           \
  NODE(CartaPorte_Ubicaciones_Ubicacion_Domicilio, BRULON_CP30(Domicilio), BRULON_SAT_ADDRESS_ATTRIBUTES(T), )  \
  NODE(CartaPorte_Ubicaciones_Ubicacion, BRULON_CP30(Ubicacion),                                               \
       T(TipoUbicacion) T(IDUbicacion) T(RFCRemitenteDestinatario) T(NombreRemitenteDestinatario)              \
       T(NumRegIdTrib) T(ResidenciaFiscal) T(NumEstacion) T(NombreEstacion) T(NavegacionTrafico)               \
       T(FechaHoraSalidaLlegada) T(TipoEstacion) A(DistanciaRecorrida, "DistanciaRecorrida", Decimal, 0),      \
       ONE_AS(Domicilio, BRULON_CP30(Domicilio), CartaPorte_Ubicaciones_Ubicacion_Domicilio))                  \
  COLLECTION_AS(CartaPorte_Ubicaciones, BRULON_CP30(Ubicaciones), , Ubicacion, BRULON_CP30(Ubicacion),         \
                BRULON_CP30(Ubicacion), CartaPorte_Ubicaciones_Ubicacion)                                      \
  NODE(CartaPorte_Mercancias_Mercancia_DocumentacionAduanera, BRULON_CP30(DocumentacionAduanera),              \
       T(TipoDocumento) T(NumPedimento) T(IdentDocAduanero) T(RFCImpo), )                                      \
  LIST(CartaPorte_Mercancias_Mercancia_DocumentacionAduanera)                                                  \
  NODE(CartaPorte_Mercancias_Mercancia_GuiasIdentificacion, BRULON_CP30(GuiasIdentificacion),                  \
       T(NumeroGuiaIdentificacion) T(DescripGuiaIdentificacion)                                                \
       A(PesoGuiaIdentificacion, "PesoGuiaIdentificacion", Decimal, 0), )                                      \
  LIST(CartaPorte_Mercancias_Mercancia_GuiasIdentificacion)                                                    \
  NODE(CartaPorte_Mercancias_Mercancia_CantidadTransporta, BRULON_CP30(CantidadTransporta),                    \
       A(Cantidad, "Cantidad", DecimalOrZero, 0) T(IDOrigen) T(IDDestino) T(CvesTransporte), )                 \
  LIST(CartaPorte_Mercancias_Mercancia_CantidadTransporta)                                                     \
  NODE(CartaPorte_Mercancias_Mercancia_DetalleMercancia, BRULON_CP30(DetalleMercancia),                        \
       T(UnidadPesoMerc) A(PesoBruto, "PesoBruto", DecimalOrZero, 0) A(PesoNeto, "PesoNeto", DecimalOrZero, 0) \
       A(PesoTara, "PesoTara", DecimalOrZero, 0) A(NumPiezas, "NumPiezas", IntegerOrZero, 0), )                \
  NODE(CartaPorte_Mercancias_Mercancia, BRULON_CP30(Mercancia),                                                \
       T(BienesTransp) T(ClaveSTCC) T(Descripcion) A(Cantidad, "Cantidad", DecimalOrZero, 0) T(ClaveUnidad)    \
       T(Unidad) T(Dimensiones) T(MaterialPeligroso) T(CveMaterialPeligroso) T(Embalaje) T(DescripEmbalaje)    \
       T(SectorCOFEPRIS) T(NombreIngredienteActivo) T(NomQuimico) T(DenominacionGenericaProd)                  \
       T(DenominacionDistintivaProd) T(Fabricante) T(FechaCaducidad) T(LoteMedicamento)                        \
       T(FormaFarmaceutica) T(CondicionesEspTransp) T(RegistroSanitarioFolioAutorizacion)                      \
       T(PermisoImportacion) T(FolioImpoVUCEM) T(NumCAS) T(RazonSocialEmpImp) T(NumRegSanPlagCOFEPRIS)         \
       T(DatosFabricante) T(DatosFormulador) T(DatosMaquilador) T(UsoAutorizado)                               \
       A(PesoEnKg, "PesoEnKg", Decimal, 0) A(ValorMercancia, "ValorMercancia", Decimal, 0) T(Moneda)           \
       T(FraccionArancelaria) T(UUIDComercioExt) T(TipoMateria) T(DescripcionMateria),                         \
       MANY_AS(DocumentacionAduanera, BRULON_CP30(DocumentacionAduanera), BRULON_CP30(DocumentacionAduanera),  \
               CartaPorte_Mercancias_Mercancia_DocumentacionAduanera)                                          \
       MANY_AS(GuiasIdentificacion, BRULON_CP30(GuiasIdentificacion), BRULON_CP30(GuiasIdentificacion),        \
               CartaPorte_Mercancias_Mercancia_GuiasIdentificacion)                                            \
       MANY_AS(CantidadTransporta, BRULON_CP30(CantidadTransporta), BRULON_CP30(CantidadTransporta),           \
               CartaPorte_Mercancias_Mercancia_CantidadTransporta)                                             \
       ONE_AS(DetalleMercancia, BRULON_CP30(DetalleMercancia), CartaPorte_Mercancias_Mercancia_DetalleMercancia)) \
  LIST(CartaPorte_Mercancias_Mercancia)                                                                        \
  BRULON_CP30_TRANSPORT_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)       \
  NODE(CartaPorte_Mercancias, BRULON_CP30(Mercancias),                                                         \
       A(PesoBrutoTotal, "PesoBrutoTotal", DecimalOrZero, 0) T(UnidadPeso)                                     \
       A(PesoNetoTotal, "PesoNetoTotal", DecimalOrZero, 0)                                                     \
       A(NumTotalMercancias, "NumTotalMercancias", IntegerOrZero, 0)                                           \
       A(CargoPorTasacion, "CargoPorTasacion", DecimalOrZero, 0) T(LogisticaInversaRecoleccionDevolucion),     \
       MANY_AS(Mercancia, BRULON_CP30(Mercancia), BRULON_CP30(Mercancia), CartaPorte_Mercancias_Mercancia)     \
       ONE_AS(Autotransporte, BRULON_CP30(Autotransporte), CartaPorte_Mercancias_Autotransporte)               \
       ONE_AS(TransporteMaritimo, BRULON_CP30(TransporteMaritimo), CartaPorte_Mercancias_TransporteMaritimo)   \
       ONE_AS(TransporteAereo, BRULON_CP30(TransporteAereo), CartaPorte_Mercancias_TransporteAereo)            \
       ONE_AS(TransporteFerroviario, BRULON_CP30(TransporteFerroviario),                                       \
              CartaPorte_Mercancias_TransporteFerroviario))                                                    \
  NODE(CartaPorte_FiguraTransporte_TiposFigura_PartesTransporte, BRULON_CP30(PartesTransporte),                \
       T(ParteTransporte), )                                                                                   \
  LIST(CartaPorte_FiguraTransporte_TiposFigura_PartesTransporte)                                               \
  NODE(CartaPorte_FiguraTransporte_TiposFigura_Domicilio, BRULON_CP30(Domicilio),                              \
       BRULON_SAT_ADDRESS_ATTRIBUTES(T), )                                                                     \
  NODE(CartaPorte_FiguraTransporte_TiposFigura, BRULON_CP30(TiposFigura),                                      \
       T(TipoFigura) T(RFCFigura) T(NumLicencia) T(NombreFigura) T(NumRegIdTribFigura)                         \
       T(ResidenciaFiscalFigura),                                                                              \
       MANY_AS(PartesTransporte, "PartesTransporte", BRULON_CP30(PartesTransporte),                            \
               CartaPorte_FiguraTransporte_TiposFigura_PartesTransporte)                                       \
       ONE(Domicilio, CartaPorte_FiguraTransporte_TiposFigura_Domicilio))                                      \
  COLLECTION_AS(CartaPorte_FiguraTransporte, BRULON_CP30(FiguraTransporte), , TiposFigura,                     \
                BRULON_CP30(TiposFigura), BRULON_CP30(TiposFigura), CartaPorte_FiguraTransporte_TiposFigura)   \
  NODE(CartaPorte, BRULON_CP30(CartaPorte),                                                                    \
       T(Version) T(IdCCP) T(TranspInternac) T(RegimenAduanero) T(EntradaSalidaMerc) T(PaisOrigenDestino)      \
       T(ViaEntradaSalida) A(TotalDistRec, "TotalDistRec", Decimal, 0) T(RegistroISTMO)                        \
       T(UbicacionPoloOrigen) T(UbicacionPoloDestino),                                                         \
       ONE_AS(Ubicaciones, BRULON_CP30(Ubicaciones), CartaPorte_Ubicaciones)                                   \
       ONE_AS(Mercancias, BRULON_CP30(Mercancias), CartaPorte_Mercancias)                                      \
       ONE_AS(FiguraTransporte, BRULON_CP30(FiguraTransporte), CartaPorte_FiguraTransporte))

// Expands the list in order, so each class named by a ONE_AS, MANY_AS or COLLECTION_AS entry has
// had its own entry earlier. The third argument of A decides what bad text does: "abc" in
// PrimaSeguro or NumPiezas reads 0, while in PesoEnKg, ValorMercancia, PesoGuiaIdentificacion,
// DistanciaRecorrida or TotalDistRec, which use Decimal, the read fails. Some measures that are
// decimals in 2.0 are plain text here, among them Eslora, Manga, Calado, KilometrajePagado and
// ToneladasNetasCarro, so code moved between versions must convert them itself.
BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_CP30_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "cartaporte30:CartaPorte";
// EIntfCastError for any other name or prefix.
TXMLCartaPorte GetCartaPorte30(TXMLDocument& document);

}  // namespace brulon::cartaporte30
