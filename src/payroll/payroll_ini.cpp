// The payroll CFDI INI text of one employee, written line by line while the
// paycheck is calculated; totals known only at the end are placeholders.
#include <algorithm>
#include <cmath>

#include "base/date_utils.h"
#include "cfdi/ini/cfdi_ini_lines.h"
#include "db/user_session.h"
#include "payroll/payroll_values.h"
#include "payroll/process_payroll.h"

namespace brulon {

using namespace payroll;

namespace {

constexpr std::string_view kSelectReplacedInvoice =
    "SELECT UUID, Id FROM *database*.electronic_invoice WHERE Id='*currentid*'";

std::string EmployeeFullName(const TDataset& e) {
  return Str(e, "First_Names") + " " + Str(e, "Last_Name") + " " + Str(e, "Maternal_Last_Name");
}

// Only '-' and ' ' are dropped, so "ABC-010203 XY1" becomes "ABC010203XY1"; a tab or line break
// stays in and is left to the one-line treatment of the value.
std::string WithoutDashesAndBlanks(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '-' && c != ' ') out += c;
  return out;
}

}  // namespace

// Every line gets its own CRLF, the last one included. FillIniPlaceholders counts on that closing
// CRLF when it cuts the text into lines again.
std::string TProcessPayroll::IniText() const {
  std::string text;
  for (const std::string& line : GIniEmployeeCheck) text += line + "\r\n";
  return text;
}

// Reads the master, employee row, issuer and employee datasets at their current rows, so all four
// must be open and positioned first. The v40 switch changes just Version, FormaPago and UsoCFDI;
// the order of sections and keys is the same for both. Keys written with a "Comprobante",
// "Concepto1" or "Nomina" prefix and no value are the placeholders that FillIniPlaceholders looks
// for, so their spelling must match there exactly.
void TProcessPayroll::WriteIniHeader(bool v40) {
  const TDataset& m = GdatasetPaychecks_Master;
  const TDataset& row = GdatasetPaychecks_Employee;
  const TDataset& em = GdatasetEmisor;
  const TDataset& e = GdatasetEmployee;
  // A text value never breaks its line.
  auto put = [this](std::string_view key, std::string_view value) {
    Ini(std::string(key) + "=" + IniValueOneLine(value));
  };

  Ini("[Comprobante]");
  Ini(v40 ? "Version=4.0" : "Version=3.3");
  Ini("Serie=NM");
  // Paycheck 120 with employee paycheck 7 gives the folio "120.7".
  Ini("Folio=" + std::to_string(Int(m, "Number")) + "." + std::to_string(Int(row, "Paycheck_Number")));
  // This mark outlives FillIniPlaceholders: QueueApprovedPaycheck replaces it with the current
  // time when the CFDI is queued, so a paycheck approved late does not carry the time of its
  // calculation.
  Ini("Fecha=**fecha**");
  Ini(v40 ? "FormaPago=" : "FormaPago=99");
  // A missing or expired certificate does not stop the calculation; the error text goes into the
  // value itself. Validity is judged at the paycheck's DateTime, not at the current time, and both
  // ValidFrom and ValidTo count as valid.
  std::string certificate = Str(em, "Certificate_Number");
  if (certificate.empty()) {
    certificate = "**¡ERROR!** Sin certificado";
  } else {
    const TDateTime issued = Date(m, "DateTime");
    if (issued < Date(em, "ValidFrom") || issued > Date(em, "ValidTo")) certificate += " **¡ERROR!** Fuera de vigencia";
  }
  put("noCertificado", certificate);
  // The long prefix keeps this key apart from its namesakes: ComprobanteDescuento and
  // Concepto1Descuento both end as "Descuento=", each in its own section, which a plain
  // "Descuento=" could not tell apart while filling.
  Ini("ComprobanteSubTotal=");
  Ini("ComprobanteDescuento=");
  Ini("MotivoDescuento=");
  Ini("Moneda=MXN");
  Ini("ComprobanteTotal=");
  Ini("TipoDeComprobante=N");
  Ini("Exportacion=01");
  Ini("MetodoPago=PUE");
  put("LugarExpedicion", Trim(Str(em, "Zip_Code")));
  Ini("");

  Ini("[Emisor]");
  put("RFC", WithoutDashesAndBlanks(Str(em, "Tax_Id")));
  put("Nombre", Str(em, "Name"));
  // Pairs of INI key and column name. Issuer and employee share these column names, so the one
  // table serves both sections, and a change here alters both.
  const char* address[][2] = {{"Calle", "Street"},         {"NoExterior", "External_Number"},
                              {"NoInterior", "Internal_Number"}, {"Colonia", "District"},
                              {"Localidad", "Place"},      {"Referencia", "Reference"},
                              {"Municipio", "Town"},       {"Estado", "State"},
                              {"Pais", "Country"},         {"CodigoPostal", "Zip_Code"}};
  for (const auto& field : address) put(field[0], Str(em, field[1]));
  put("RegimenFiscal", Str(em, "SAT_RegimenFiscal_Id"));
  Ini("");

  Ini("[Receptor]");
  put("RFC", Str(e, "Tax_Id"));
  const std::string invoice_name = Str(e, "Name_Invoice");
  // The invoicing name wins when there is one; otherwise the name is put together from first names
  // and both last names.
  put("Nombre", invoice_name.empty() ? EmployeeFullName(e) : invoice_name);
  put("DomicilioFiscalReceptor", Str(e, "Zip_Code"));
  for (const auto& field : address) put(field[0], Str(e, field[1]));
  put("RegimenFiscalReceptor", Str(e, "SAT_RegimenFiscal_Id"));
  Ini(v40 ? "UsoCFDI=CN01" : "UsoCFDI=P01");
  Ini("");

  Ini("[Concepto1]");
  Ini("ClaveProdServ=84111505");
  Ini("Cantidad=1");
  Ini("ClaveUnidad=ACT");
  Ini("NoIdentificacion=");
  Ini("Descripcion=Pago de nómina");
  Ini("Concepto1ValorUnitario=");
  Ini("Concepto1Importe=");
  Ini("Concepto1Descuento=");
  Ini("ObjetoImp=01");
  Ini("");

  Ini("[Nomina]");
  Ini("TipoDeComprobante=nomina");
  Ini("Version=1.2");
  Ini("TipoNomina=O");
  Ini("FechaPago=" + IniDate(Date(m, "Date_Payment")));
  Ini("FechaInicialPago=" + IniDate(Date(m, "Date_From")));
  Ini("FechaFinalPago=" + IniDate(Date(m, "Date_To")));
  Ini("NumDiasPagados=" + std::to_string(Int(m, "Days")));
  Ini("NominaTotalPercepciones=");
  Ini("NominaTotalDeducciones=");
  Ini("NominaTotalOtrosPagos=");
  Ini("");

  // Read once because it decides two things: whether RegistroPatronal appears at all, and the
  // TipoRegimen value further down.
  const std::string regime = Str(e, "SAT_TipoRegimen_Id");
  Ini("[NominaEmisor]");
  put("Curp", Str(em, "Curp"));
  if (regime != "06" && regime != "09") put("RegistroPatronal", Str(em, "Payroll_Employer_Record"));
  Ini("RFCPatronOrigen=");
  Ini("");

  Ini("[NominaEmisorEntidadSNCF]");
  Ini("EntidadSNCFOrigenRecurso=");
  Ini("EntidadSNCFMontoRecursoPropio=");
  Ini("");

  Ini("[NominaReceptor]");
  put("CURP", Str(e, "Curp"));
  put("NumSeguridadSocial", Str(e, "Payroll_Social_Security"));
  const TDateTime start = Date(e, "Payroll_Date_Start");
  Ini("FechaInicioRelLaboral=" + IniDate(start));
  // Seniority in completed weeks, with the first and last day both counted, hence the added one. A
  // difference of 13 days gives 14 / 7 = P2W, while 12 gives 13 / 7 = 1.86, cut to P1W.
  const long days = WholeDays(Date(m, "Date_To"), start);
  Ini("Antiguedad= P" + std::to_string(static_cast<long>(std::trunc((days + 1) / 7.0))) + "W");
  put("TipoContrato", Str(e, "SAT_TipoContrato_Id"));
  // The key is left out altogether for anyone else; no "No" is written.
  if (Int(e, "Payroll_Unionized") == 1) Ini("Sindicalizado=Si");
  put("TipoJornada", Str(e, "Sat_TipoJornada_Id"));
  put("TipoRegimen", regime);
  put("NumEmpleado", Str(e, "Payroll_Employee"));
  put("Departamento", Str(e, "Department_Description"));
  put("Puesto", Str(e, "Job_Title"));
  Ini("RiesgoPuesto=" + std::to_string(Int(em, "Payroll_Employer_Working_Risk")));
  put("PeriodicidadPago", Str(e, "SAT_PeriodicidadPago_Id"));
  const std::string account = Str(e, "Treasury_Beneficiary_Bank_Account");
  // The bank is named only for an account shorter than 18 characters. An empty account has length
  // 0 and so gets its Banco line too.
  if (account.size() < 18) put("Banco", Str(e, "Bank_Code"));
  put("CuentaBancaria", account);
  Ini("SalarioBaseCotApor=" + GeneralOf(e, "Payroll_Base_Wage"));
  Ini("SalarioDiarioIntegrado=" + GeneralOf(e, "Payroll_Integrated_Daily_Wage"));
  put("ClaveEntFed", Str(e, "Payroll_Workplace_State_Id"));
  Ini("Ext_SalarioPeriodo=" + GeneralOf(e, "Payroll_Wage"));
  Ini("");
}

// Called once the perceptions and deductions have been added up, since it writes those totals
// directly and not as placeholders.
void TProcessPayroll::WriteIniTrailer() {
  const TCurrency zero;
  if (GTotSeparacion != zero) {
    Ini("[NominaPercepcionesSeparacionIndemnizacion]");
    Ini("TotalPagado=" + General(GTotSeparacion));
    Ini("NumAñosServicio=");
    Ini("UltimoSueldoMensOrd=");
    Ini("IngresoAcumulable=" + General(GTotSeparacionAcumulable));
    Ini("IngresoNoAcumulable=" + General(GTotSeparacionNoAcumulable));
    Ini("");
  }
  // The members themselves are rounded, not copies, so whatever reads them later sees the rounded
  // amounts. The zero tests below also work on rounded values: a pension total of 0.004 becomes
  // zero and gets no line.
  GTotIngGra = Round2(GTotIngGra);
  GTotIngExe = Round2(GTotIngExe);
  GTotSueldos = Round2(GTotSueldos);
  GTotSeparacion = Round2(GTotSeparacion);
  GTotJubilacion = Round2(GTotJubilacion);
  Ini("[NominaPercepciones]");
  Ini("TotalGravado=" + General(GTotIngGra));
  Ini("TotalExento=" + General(GTotIngExe));
  Ini("TotalSueldos=" + General(GTotSueldos));
  if (GTotSeparacion != zero) Ini("TotalSeparacionIndemnizacion=" + General(GTotSeparacion));
  if (GTotJubilacion != zero) Ini("TotalJubilacionPensionRetiro=" + General(GTotJubilacion));
  Ini("");
  Ini("[NominaDeducciones]");
  // Splits the deductions into two parts that add up to GTotDed. With 1500 deducted, of which 1200
  // is withheld tax, the lines read 300 and 1200; when all of it is tax, the first line is
  // dropped.
  if (GTotDed != TotImpuestosRetenidos) Ini("TotalOtrasDeducciones=" + General(GTotDed - TotImpuestosRetenidos));
  if (TotImpuestosRetenidos != zero) Ini("TotalImpuestosRetenidos=" + General(TotImpuestosRetenidos));

  const std::string replaced = Str(GdatasetPaychecks_Employee, "Replace_Electronic_Invoice_Id");
  // Both the relation type and the replaced invoice's id are needed; with either one missing,
  // neither relation section is written. The query reuses GdatasetExecute, so rows held there from
  // earlier are gone afterwards.
  if (Str(GdatasetPaychecks_Employee, "Replace_SAT_TipoRelacion_Id") == "04" && !replaced.empty()) {
    session().OpenDataset(GdatasetExecute, kSelectReplacedInvoice, "", replaced, "processPayroll");
    Ini("");
    Ini("[CfdiRelacionados]");
    Ini("TipoRelacion=04");
    Ini("");
    Ini("[CfdiRelacionado1]");
    Ini("UUID=" + IniValueOneLine(Str(GdatasetExecute, "UUID")));
  }
  Ini("");
  Ini("[Extras]");
  // The middle part is the employee number, whereas the queue key built in QueueApprovedPaycheck
  // has the paycheck number in that place; the two strings are not interchangeable.
  Ini("idUnico=PY" + std::to_string(Int(GdatasetPaychecks_Master, "Number")) + "-" +
      IniValueOneLine(Str(GdatasetEmployee, "Payroll_Employee")) + "-" + Str(GdatasetPaychecks_Employee, "Id"));
  Ini("Correo=" + IniValueOneLine(Str(GdatasetEmployee, "email")));
  Ini("");
}

// Run once per employee, after the last amount is known: it adds GTotIngOtro into GTotIng, and a
// second run would add it again.
void TProcessPayroll::FillIniPlaceholders() {
  // A placeholder is replaced wherever it stands, line by line: it holds no
  // line break, so no match spans two lines. Each one begins "Nomina",
  // "Concepto1" or "Comprobante": a line without these holds none, and no
  // replacement touches it.
  std::vector<std::string*> candidates;
  // The pointers refer into GIniEmployeeCheck, so no line may be added or removed while fill is in
  // use. The rebuild at the end clears the vector only after the last fill.
  for (std::string& line : GIniEmployeeCheck)
    if (line.find("Nomina") != std::string::npos || line.find("Concepto1") != std::string::npos ||
        line.find("Comprobante") != std::string::npos)
      candidates.push_back(&line);
  auto fill = [&candidates](std::string_view placeholder, std::string_view key, TCurrency value) {
    std::string replacement;
    for (std::string* candidate : candidates) {
      std::string& line = *candidate;
      if (line.find(placeholder) == std::string::npos) continue;
      // The amount is formatted at the first match and reused for later ones.
      if (replacement.empty()) replacement = std::string(key) + Fixed2(value);
      line = ReplaceAll(std::move(line), placeholder, replacement);
    }
  };
  fill("NominaTotalPercepciones=", "TotalPercepciones=", GTotIng);
  fill("NominaTotalDeducciones=", "TotalDeducciones=", GTotDed);
  fill("NominaTotalOtrosPagos=", "TotalOtrosPagos=", GTotIngOtro);
  // Perceptions had to be filled before this sum; concept and document amounts need it. With 10000
  // in perceptions, 500 in other payments and 1500 in deductions, TotalPercepciones is 10000.00,
  // SubTotal 10500.00 and Total 9000.00. GTotIng keeps the larger value after the return.
  GTotIng += GTotIngOtro;
  fill("Concepto1ValorUnitario=", "ValorUnitario=", GTotIng);
  fill("Concepto1Importe=", "Importe=", GTotIng);
  fill("Concepto1Descuento=", "Descuento=", GTotDed);
  fill("ComprobanteSubTotal=", "SubTotal=", GTotIng);
  fill("ComprobanteDescuento=", "Descuento=", GTotDed);
  fill("ComprobanteTotal=", "Total=", GTotIng - GTotDed);
  // A line holding a line break of its own (only an id could) stands as the
  // lines it makes, as the text is read back.
  if (std::none_of(GIniEmployeeCheck.begin(), GIniEmployeeCheck.end(),
                   [](const std::string& line) { return line.find("\r\n") != std::string::npos; }))
    return;
  const std::string text = IniText();
  GIniEmployeeCheck.clear();
  size_t begin = 0;
  while (begin < text.size()) {
    // The search always finds an end because IniText closes each line. {"A\r\nB", ""} turns into
    // "A", "B" and "", so the blank lines between sections survive.
    const size_t end = text.find("\r\n", begin);
    GIniEmployeeCheck.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
}

void TProcessPayroll::WriteIniEmail() {
  const TDataset& m = GdatasetPaychecks_Master;
  const std::string number = std::to_string(Int(m, "Number"));
  Ini("[eMail]");
  Ini("SendTo=" + IniValueOneLine(Str(GdatasetEmployee, "email")));
  Ini("SendSubject=CFDI Nómina: NM-" + number);
  // The *CR* marks travel as plain text, since an INI value has to stay on one line. The whole
  // body is made one line after joining, which covers breaks inside the names as well.
  Ini("SendBody=" + IniValueOneLine("Anexamos CFDI Nómina *CR**CR*Emisor: " + Str(GdatasetEmisor, "Name") +
                                    "*CR*Receptor: " + EmployeeFullName(GdatasetEmployee) + "*CR*Comprobante: NM" +
                                    number + "*CR*Periodo: " + DateToDMYSlash(Date(m, "Date_From")) + " al " +
                                    DateToDMYSlash(Date(m, "Date_To"))));
}

}  // namespace brulon
