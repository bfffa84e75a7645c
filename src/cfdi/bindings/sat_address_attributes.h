#pragma once
// The ten text attributes of a SAT address ("Domicilio"), in schema order,
// shared by the foreign-trade and waybill complement tables.

#define BRULON_SAT_ADDRESS_ATTRIBUTES(T)                                                         \
  T(Calle) T(NumeroExterior) T(NumeroInterior) T(Colonia) T(Localidad) T(Referencia) T(Municipio) \
  T(Estado) T(Pais) T(CodigoPostal)
