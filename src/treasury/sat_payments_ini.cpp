// The CFDI INI documents of payment complements: CFDI 3.3 with Pagos 1.0 and
// CFDI 4.0 with Pagos 2.0 and its tax sections, posted as drafts.
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "cfdi/ini/cfdi_ini_lines.h"
#include "db/entity_lists.h"
#include "db/process_queue.h"
#include "db/user_session.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "processSatPayments";
constexpr std::string_view kTagCatalogue = "processSalesInvoices";

constexpr std::string_view kSelectPayment = "SELECT * FROM *database*.[sat_payments_master] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLines =
    "SELECT * FROM *database*.[sat_payments_detail] WHERE [sat_payment_id]='*currentid*' ORDER BY [Linea], [Id]";
// The issuer and its place of issue: the legal entity of the payment's
// company with its certificate.
constexpr std::string_view kSelectIssuer =
    "SELECT [legal_entities].*, [certificates].[Number] AS Certificate_Number, [certificates].[ValidFrom], "
    "[certificates].[ValidTo] FROM *database*.[legal_entities] "
    "LEFT JOIN *database*.[certificates] ON [legal_entities].[Certificate_Id] = [certificates].[Id] "
    "WHERE [legal_entities].[Id]='*currentid*'";
constexpr std::string_view kSelectCustomer =
    "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectEntity =
    "SELECT [Sat_Pac_Cfdi], [Id] FROM *globaldatabase*.[entities] WHERE [Id] = (SELECT [Id] FROM "
    "*database*.[database_config] LIMIT 1)";
constexpr std::string_view kSelectDecimals =
    "SELECT [Decimales] FROM *globaldatabase*.[sat_moneda] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectPaymentForm =
    "SELECT [c_FormaPago] FROM *globaldatabase*.[sat_formapago] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectPaidInvoice =
    "SELECT [UUID], [Serie], [Number], [Currency_Id], [Currency_Exchange], [MetodoPago] "
    "FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectRelated =
    "SELECT r.[Id], ei.[UUID] FROM *database*.[sat_payments_master_cfdirelacionados] r "
    "LEFT JOIN *database*.[electronic_invoice] ei ON ei.[Id] = r.[electronic_invoice_id] "
    "WHERE r.[sat_payments_id]='*currentid*' ORDER BY r.[Id]";

constexpr std::string_view kDbError = "Error:  (DBs)";
constexpr std::string_view kSysError = "Error:  (SYS)";
constexpr std::string_view kNoEntity = "Error: PAC Selection";
constexpr std::string_view kNoCertificate = "**¡ERROR!** Sin certificado";
constexpr std::string_view kOutOfValidity = " **¡ERROR!** Fuera de vigencia";
constexpr std::string_view kNoBusinessUnit = "**¡ERROR!** Unidad de Negocio no Identificada";

constexpr std::string_view kUserFieldFolioList = "UserFieldFolio";
constexpr std::string_view kMailSubjectList = "MailSubjectPA";

constexpr std::string_view kAddressKeys[] = {"Calle=",      "NoExterior=", "NoInterior=", "Colonia=", "Localidad=",
                                             "Referencia=", "Municipio=",  "Estado=",     "Pais=",    "CodigoPostal="};
constexpr std::string_view kAddressColumns[] = {"Street", "External_Number", "Internal_Number", "District", "Place",
                                                "Reference", "Town", "State", "Country", "Zip_Code"};

// A read whose answer is not "OK": the build answers "Error:  (DBs)" + it.
struct TReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Text(const TDataset& row, std::string_view field) { return row.AsString(field); }

// A tax id with every "-" and every blank removed.
std::string CleanRfc(std::string_view rfc) {
  std::string out;
  for (char c : rfc)
    if (c != '-' && c != ' ') out += c;
  return out;
}

// The date-time form; Null reads as 0, as every date of the record does.
std::string DateTimeT(const TDataset& row, std::string_view field) {
  return DateTimeToYMDSlashT(FieldNumber(row, field));
}

// Fixed N when the value is above 0, else empty.
std::string FixedIfPositive(double value, int decimals) { return value > 0 ? FormatFixed(value, decimals) : ""; }

// The issuer's company parameters are in force during the build only: the
// processes that run after it in the same run see the session's own again.
class TParametersEntityRestore {
 public:
  explicit TParametersEntityRestore(TZRKUserSession& session)
      : session_(session), saved_(MemIniGetText(session.ParametersEntity())) {}
  ~TParametersEntityRestore() { session_.ParametersEntitySet(saved_); }
  TParametersEntityRestore(const TParametersEntityRestore&) = delete;
  TParametersEntityRestore& operator=(const TParametersEntityRestore&) = delete;

 private:
  TZRKUserSession& session_;
  std::string saved_;
};

class TPaymentIniBuild {
 public:
  TPaymentIniBuild(TZRKUserSession& session, bool pagos20) : session_(session), pagos20_(pagos20) {}

  // Steps 1 to 3: the reads, then every section.
  std::string Build(std::string_view id);
  const TDataset& Payment() const { return payment_; }
  const std::string& UniqueId() const { return unique_id_; }

 private:
  void Open(TDataset& dataset, std::string_view sql, std::string_view current_id, std::string_view tag = kTag) {
    const std::string answer = session_.OpenDataset(dataset, sql, "", current_id, tag);
    if (!IsOkResult(answer)) throw TReadError(answer);
  }
  int Decimals(const std::string& currency);
  void Address(const TDataset& row) {
    for (size_t i = 0; i < 10; ++i) out_.Key(kAddressKeys[i], Text(row, kAddressColumns[i]));
  }

  void Comprobante();
  void SerieFolio();
  std::string CertificateNumber() const;
  std::string PlaceOfIssue() const;
  std::string Mail() const;
  void RelatedCfdis();
  void Emisor();
  void Receptor();
  void Concepto();
  void PagosTotales();
  void Pago();
  void RelatedDocument(int d);
  void DocumentTaxes(int d, const TDataset& line);
  void PaymentTaxes();

  TZRKUserSession& session_;
  const bool pagos20_;
  TQuery payment_{"sat_payments_master"};
  TQuery lines_{"sat_payments_detail"};
  TQuery issuer_{"legal_entities"};
  TQuery customer_{"contacts_legal_entities"};
  TQuery entity_{"entities"};
  std::map<std::string, int> decimals_;
  std::string unique_id_;
  bool per_business_unit_ = false;
  int payment_decimals_ = 0;
  TCfdiIniLines out_;
};

int TPaymentIniBuild::Decimals(const std::string& currency) {
  auto found = decimals_.find(currency);
  if (found != decimals_.end()) return found->second;
  TQuery moneda("sat_moneda");
  Open(moneda, kSelectDecimals, currency, kTagCatalogue);
  const int decimals = static_cast<int>(NoNullNumber(moneda.FieldByName("Decimales")).AsInteger());
  decimals_.emplace(currency, decimals);
  return decimals;
}

std::string TPaymentIniBuild::Build(std::string_view id) {
  Open(payment_, kSelectPayment, id);
  Open(lines_, kSelectLines, id);
  Open(issuer_, kSelectIssuer, Text(payment_, "Company"));
  session_.ParametersEntitySet(Text(issuer_, "Config_File"));
  per_business_unit_ = session_.ParametersEntityRead("Invoice", "Invoice_BU", "off") == "on";
  Open(customer_, kSelectCustomer, Text(payment_, "Customer_Supplier_Contact_Legal_Entity_Id"));
  Open(entity_, kSelectEntity, "");
  if (entity_.IsEmpty()) throw TReadError(std::string(kNoEntity));
  payment_decimals_ = Decimals(Text(payment_, "MonedaP"));
  unique_id_ = Text(payment_, "Serie") + FormatGeneral(FieldNumber(payment_, "Numero"));

  out_.Section("Parametros");
  out_.Empty();
  Comprobante();
  Emisor();
  Receptor();
  Concepto();
  out_.Section("Pagos");
  out_.Line(pagos20_ ? "Version=2.0" : "Version=1.0");
  out_.Empty();
  if (pagos20_) PagosTotales();
  Pago();
  int d = 0;
  for (lines_.First(); !lines_.Eof(); lines_.Next()) RelatedDocument(++d);
  if (pagos20_ && d > 0) PaymentTaxes();
  return out_.Text();
}

void TPaymentIniBuild::Comprobante() {
  out_.Section("Comprobante");
  out_.Key("IdUnico=", unique_id_);
  out_.Line(pagos20_ ? "Version=4.0" : "Version=3.3");
  SerieFolio();
  out_.Key("Fecha=", DateTimeT(payment_, "FechaEmision"));
  out_.Line("FormaPago=");
  out_.Key("noCertificado=", CertificateNumber());
  out_.Line("CondicionesDePago=");
  out_.Line("SubTotal=0");
  out_.Line("Descuento=");
  out_.Line("TipoCambio=");
  out_.Line("Moneda=XXX");
  out_.Line("Total=0");
  out_.Line("TipoDeComprobante=P");
  out_.Line("MetodoPago=");
  if (pagos20_) out_.Line("Exportacion=01");
  out_.Key("Correo=", Mail());
  out_.Key("LugarExpedicion=", PlaceOfIssue());
  RelatedCfdis();
  out_.Empty();
}

// Customers in the user-field folio list number their complements with
// their own serie and folio, kept in the record's first two user fields.
void TPaymentIniBuild::SerieFolio() {
  const std::string user_folio = Text(payment_, "User_Field2");
  if (!user_folio.empty() && EntityInServerList(session_, kUserFieldFolioList)) {
    const std::optional<double> folio = ParseNumber(user_folio);
    if (!folio) throw std::runtime_error("'" + user_folio + "' is not a valid number (User_Field2)");
    out_.Key("Serie=", Text(payment_, "User_Field1"));
    out_.Key("Folio=", FormatGeneral(*folio));
    return;
  }
  out_.Key("Serie=", Text(payment_, "Serie"));
  out_.Key("Folio=", FormatGeneral(FieldNumber(payment_, "Numero")));
}

std::string TPaymentIniBuild::CertificateNumber() const {
  const std::string number = Text(issuer_, "Certificate_Number");
  if (number.empty()) return std::string(kNoCertificate);
  const double paid_at = FieldNumber(payment_, "FechaPago");
  if (paid_at < FieldNumber(issuer_, "ValidFrom") || paid_at > FieldNumber(issuer_, "ValidTo"))
    return number + std::string(kOutOfValidity);
  return number;
}

// The place of issue is the issuer's own row.
std::string TPaymentIniBuild::PlaceOfIssue() const {
  if (per_business_unit_ && issuer_.IsEmpty()) return std::string(kNoBusinessUnit);
  return Text(issuer_, "Zip_Code");
}

std::string TPaymentIniBuild::Mail() const {
  const std::string own(Trim(Text(payment_, "email")));
  return own.empty() ? Text(customer_, "eMail_Payments") : own;
}

void TPaymentIniBuild::RelatedCfdis() {
  const std::string relation = Text(payment_, "SAT_TipoRelacion_Id");
  if (Trim(relation).empty()) return;
  TQuery related("sat_payments_master_cfdirelacionados");
  Open(related, kSelectRelated, Text(payment_, "Id"), kTagCatalogue);
  if (related.IsEmpty()) return;
  out_.Section("CfdiRelacionados");
  out_.Key("TipoRelacion=", relation);
  out_.Empty();
  int n = 0;
  for (related.First(); !related.Eof(); related.Next()) {
    out_.Section("CfdiRelacionado" + std::to_string(++n));
    out_.Key("UUID=", Text(related, "UUID"));
    out_.Empty();
  }
}

void TPaymentIniBuild::Emisor() {
  out_.Section("Emisor");
  out_.Key("RFC=", CleanRfc(Text(issuer_, "Tax_Id")));
  out_.Key("Nombre=", Text(issuer_, "Name"));
  Address(issuer_);
  out_.Key("RegimenFiscal=", Text(issuer_, "SAT_RegimenFiscal_Id"));
  out_.Empty();
  if (!per_business_unit_) return;
  out_.Section("EmisorExpedidoEn");
  Address(issuer_);
  out_.Empty();
}

void TPaymentIniBuild::Receptor() {
  out_.Section("Receptor");
  out_.Key("RFC=", CleanRfc(Text(customer_, "Tax_Id")));
  std::string name = Text(customer_, "Name");
  if (pagos20_ && !Text(customer_, "Name_Invoice").empty()) name = Text(customer_, "Name_Invoice");
  out_.Key("Nombre=", name);
  out_.Line(pagos20_ ? "UsoCFDI=CP01" : "UsoCFDI=P01");
  Address(customer_);
  if (pagos20_) {
    out_.Key("DomicilioFiscalReceptor=", Text(customer_, "Zip_Code"));
    out_.Key("RegimenFiscalReceptor=", Text(customer_, "SAT_RegimenFiscal_Id"));
  }
  out_.Empty();
}

void TPaymentIniBuild::Concepto() {
  out_.Section("Concepto1");
  for (std::string_view line : {"NoIdentificacion=", "ClaveProdServ=84111506", "Cantidad=1", "ClaveUnidad=ACT",
                                "Unidad=", "Descripcion=Pago", "ValorUnitario=0", "Importe=0"})
    out_.Line(line);
  if (pagos20_) out_.Line("ObjetoImp=01");
  out_.Empty();
}

void TPaymentIniBuild::PagosTotales() {
  auto total = [&](std::string_view column, std::string_view when_not_zero) {
    const double condition = FieldNumber(payment_, when_not_zero);
    out_.Key(std::string(column) + "=", condition != 0 ? FormatFixed(FieldNumber(payment_, column), 2) : "");
  };
  out_.Section("PagosTotales");
  total("TotalRetencionesIVA", "TotalRetencionesIVA");
  total("TotalRetencionesISR", "TotalRetencionesISR");
  total("TotalRetencionesIEPS", "TotalRetencionesIEPS");
  for (std::string_view rate : {"16", "8", "0"}) {
    const std::string base = "TotalTrasladosBaseIVA" + std::string(rate);
    total(base, base);
    total("TotalTrasladosImpuestoIVA" + std::string(rate), base);
  }
  total("TotalTrasladosBaseIVAExento", "TotalTrasladosBaseIVAExento");
  out_.Key("MontoTotalPagos=", FormatFixed(FieldNumber(payment_, "MontoTotalPagos"), 2));
  out_.Empty();
}

void TPaymentIniBuild::Pago() {
  TQuery form("sat_formapago");
  const std::string answer = session_.OpenDataset(form, kSelectPaymentForm, "", Text(payment_, "FormaDePagoP"), kTag);
  if (!IsOkResult(answer)) throw std::runtime_error(answer);
  out_.Section("Pagos1");
  out_.Key("FechaPago=", DateTimeT(payment_, "FechaPago"));
  out_.Key("FormaDePagoP=", Text(form, "c_FormaPago"));
  out_.Key("MonedaP=", Text(payment_, "MonedaP"));
  const double rate = FieldNumber(payment_, "TipoCambioP");
  if (rate > 0) out_.Key("TipoCambioP=", FormatFixed(rate, 6));
  out_.Key("Monto=", FormatFixed(FieldNumber(payment_, "Monto"), payment_decimals_));
  for (std::string_view column : {"NumOperacion", "RfcEmisorCtaOrd", "NomBancoOrdExt", "CtaOrdenante",
                                  "RfcEmisorCtaBen", "CtaBeneficiario", "TipoCadPago", "CertPago", "CadPago",
                                  "SelloPago"})
    out_.Key(std::string(column) + "=", Text(payment_, column));
  if (!pagos20_) out_.Empty();
}

void TPaymentIniBuild::RelatedDocument(int d) {
  const TDataset& line = lines_;
  TQuery invoice("electronic_invoice");
  Open(invoice, kSelectPaidInvoice, Text(line, "electronic_invoice_id"));
  const int decimals = Decimals(Text(invoice, "Currency_Id"));
  const std::string method = Text(invoice, "MetodoPago");
  auto amount = [&](std::string_view column) {
    const double value = FieldNumber(line, column);
    return pagos20_ ? FormatFixed(value, decimals) : FixedIfPositive(value, decimals);
  };
  out_.Section("PagosDoctoRelacionado1." + std::to_string(d));
  out_.Key("IdDocumento=", Text(invoice, "UUID"));
  out_.Key("Serie=", Text(invoice, "Serie"));
  const double number = FieldNumber(invoice, "Number");
  out_.Key("Folio=", number > 0 ? FormatGeneral(number) : "");
  out_.Key("MonedaDR=", Text(invoice, "Currency_Id"));
  if (pagos20_) {
    out_.Key("EquivalenciaDR=", FixedIfPositive(FieldNumber(line, "EquivalenciaDR"), 10));
  } else {
    out_.Key("TipoCambioDR=", FixedIfPositive(FieldNumber(line, "TipoCambioDR"), 6));
    out_.Key("MetodoDePagoDR=", method);
  }
  const double part = FieldNumber(line, "NumParcialidad");
  out_.Key("NumParcialidad=", pagos20_ || part > 0 ? FormatGeneral(part) : "");
  out_.Key("ImpSaldoAnt=", amount("ImpSaldoAnt"));
  out_.Key("ImpPagado=", amount("ImpPagado"));
  const bool balance = pagos20_ || method == "PPD";
  out_.Key("ImpSaldoInsoluto=", balance ? FormatFixed(FieldNumber(line, "ImpSaldoInsoluto"), decimals) : "");
  if (pagos20_) out_.Key("ObjetoImpDR=", Text(line, "ObjetoImpDR"));
  out_.Empty();
  if (pagos20_) DocumentTaxes(d, line);
}

// Five sections per paid invoice, each written even when empty, so that the
// reader finds every slot at its place.
void TPaymentIniBuild::DocumentTaxes(int d, const TDataset& line) {
  struct TSlot {
    std::string_view kind;    // column family: "Retencion" or "Traslado"
    std::string_view header;  // section suffix before the slot number
    int slot;
  };
  constexpr TSlot kSlots[] = {{"Retencion", "_ImpuestosDR_RetencionesDR_RetencionDR", 1},
                              {"Retencion", "_ImpuestosDR_RetencionesDR_RetencionDR", 2},
                              {"Traslado", "_ImpuestosDR_TrasladosDR_TrasladoDR", 1},
                              {"Traslado", "_ImpuestosDR_TrasladosDR_TrasladoDR", 2},
                              {"Traslado", "_ImpuestosDR_TrasladosDR_TrasladoDR", 3}};
  for (const TSlot& s : kSlots) {
    auto column = [&](std::string_view name) { return SlotColumn(std::string(s.kind) + std::string(name), s.slot); };
    out_.Section("PagosDoctoRelacionado1." + std::to_string(d) + std::string(s.header) + std::to_string(s.slot));
    const double base = FieldNumber(line, column("BaseDR"));
    const bool on = base > 0;
    const std::string factor = Text(line, column("TipoFactorDR"));
    // An exempt tax has neither rate nor amount.
    const bool rated = on && !SameText(factor, "Exento");
    out_.Key("BaseDR=", on ? FormatFixedFull(base, 6) : "");
    out_.Key("ImpuestoDR=", on ? Text(line, column("ImpuestoDR")) : "");
    out_.Key("TipoFactorDR=", on ? factor : "");
    out_.Key("TasaOCuotaDR=", rated ? FormatFixed(FieldNumber(line, column("TasaOCuotaDR")), 6) : "");
    out_.Key("ImporteDR=", rated ? FormatFixedFull(FieldNumber(line, column("ImporteDR")), 6) : "");
    out_.Empty();
  }
}

void TPaymentIniBuild::PaymentTaxes() {
  const TDataset& p = payment_;
  for (int k = 1; k <= 2; ++k) {
    out_.Section("Pagos1ImpuestoP_RetencionesP_RetencionP" + std::to_string(k));
    const double amount = FieldNumber(p, SlotColumn("RetencionImporteP", k));
    const bool on = amount > 0;
    out_.Key("ImpuestoP=", on ? Text(p, SlotColumn("RetencionImpuestoP", k)) : "");
    out_.Key("ImporteP=", on ? FormatFixedFull(amount, 6) : "");
    out_.Empty();
  }
  for (int k = 1; k <= 3; ++k) {
    out_.Section("Pagos1ImpuestoP_TrasladosP_TrasladoP" + std::to_string(k));
    const double base = FieldNumber(p, SlotColumn("TrasladoBaseP", k));
    const bool on = base > 0;
    const std::string factor = Text(p, SlotColumn("TrasladoTipoFactorP", k));
    const bool rated = on && !SameText(factor, "Exento");
    out_.Key("BaseP=", on ? FormatFixedFull(base, 6) : "");
    out_.Key("ImpuestoP=", on ? Text(p, SlotColumn("TrasladoImpuestoP", k)) : "");
    out_.Key("TipoFactorP=", on ? factor : "");
    out_.Key("TasaOCuotaP=", rated ? FormatFixed(FieldNumber(p, SlotColumn("TrasladoTasaOCuotaP", k)), 6) : "");
    out_.Key("ImporteP=", rated ? FormatFixedFull(FieldNumber(p, SlotColumn("TrasladoImporteP", k)), 6) : "");
    out_.Empty();
  }
}

}  // namespace

std::string TprocessSatPayments::CreatePaymentIni10(std::string_view CurrentId) {
  return CreatePaymentIni(CurrentId, false);
}

std::string TprocessSatPayments::CreatePaymentIni20(std::string_view CurrentId) {
  return CreatePaymentIni(CurrentId, true);
}

std::string TprocessSatPayments::CreatePaymentIni(std::string_view CurrentId, bool pagos20) {
  TPaymentIniBuild build(session(), pagos20);
  std::string text;
  try {
    TParametersEntityRestore restore(session());
    text = build.Build(CurrentId);
    // 4. The customer add-on's mail subject, for the entities that ask for it.
    if (EntityInServerList(session(), kMailSubjectList)) {
      const TMailSubjectRewritePA rewrite = RegisteredActualizaDatosCorreoPA();
      if (rewrite) {
        text = rewrite(session(), text, Text(build.Payment(), "Company"));
      } else if (!mail_subject_missing_logged_) {
        mail_subject_missing_logged_ = true;
        WriteLog("TprocessSatPayments (entity " + session().EntityId() +
                 "): the mail-subject rewrite ActualizaDatosCorreoPA is not built; payment complements go out "
                 "without it");
      }
    }
  } catch (const TReadError& e) {
    return std::string(kDbError) + e.what();
  } catch (const std::exception& e) {
    return std::string(kSysError) + e.what();
  }
  // 5. The draft.
  return ExecutePostCFDI_Draft(build.UniqueId(), text, Text(build.Payment(), "Company"),
                               Text(build.Payment(), "Id"), pagos20 ? kTypeCode20 : kTypeCode10);
}

}  // namespace brulon
