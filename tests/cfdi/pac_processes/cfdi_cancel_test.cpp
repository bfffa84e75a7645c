// Cancellation requests on the real server: sent through the dispatcher to
// the simulator and the Facturador double, polled on the clock, copied to
// the invoice and its source document; StatusWSSAT at the SAT double.

#include "cfdi/pac/process_cfdi_cancel.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "cfdi/pac/company_pac.h"
#include "pac_process_fixture.h"
#include "support/queue_check.h"
#include "support/service_log_capture.h"

namespace brulon::test {
namespace {

using CfdiCancelTest = PacProcessTest;

TEST(CancelSchedule, PollsByAgeAndLastCheck) {
  struct Case {
    const char* name;
    std::optional<TDateTime> request, last_check;
    TDateTime now;
    bool due;
  } cases[] = {
      {"1 min 59 s after the request", At(10, 0), std::nullopt, At(10, 1, 59), false},
      {"2 min after the request, never checked", At(10, 0), std::nullopt, At(10, 2, 0), true},
      {"minute 5, checked 30 s ago", At(10, 0), At(10, 4, 30), At(10, 5, 0), false},
      {"minute 5, checked 61 s ago", At(10, 0), At(10, 3, 59), At(10, 5, 0), true},
      {"minute 40, checked 29 min ago", At(10, 0), At(10, 11), At(10, 40), false},
      {"minute 40, checked 31 min ago", At(10, 0), At(10, 9), At(10, 40), true},
      {"no request time, no check", std::nullopt, std::nullopt, At(10, 0), true},
      {"no request time, checked 29 min ago", std::nullopt, At(9, 31), At(10, 0), false},
      {"no request time, checked 31 min ago", std::nullopt, At(9, 29), At(10, 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(CancelPollDue(c.request, c.last_check, c.now), c.due) << c.name;
}

TEST(CancelStatusText, JoinsCodeAndMessage) {
  TPACRespuestaTimbrado answer;
  answer.Codigo = "201";
  EXPECT_EQ(CancelStatusText(answer), "201-");
  answer.Codigo = " 998";
  answer.Mensaje = "PAC No Existe ";
  EXPECT_EQ(CancelStatusText(answer), "998-PAC No Existe");
}

TEST_F(CfdiCancelTest, CompanyPacSelection) {
  struct Case {
    const char* company_pac;
    const char* expected;
  } cases[] = {{"Default", "OruTest"}, {"", "OruTest"}, {"default", "default"}, {"xpdTest", "xpdTest"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "sel" + std::to_string(++n);
    Company(id, c.company_pac);
    TSolicitudCrearCfdi request;
    TPACRespuestaTimbrado answer;
    SelectCompanyPac(session_, id, request, answer);
    EXPECT_EQ(request.Pac, c.expected) << c.company_pac;
    EXPECT_EQ(request.User, "user1");
    EXPECT_EQ(request.Password, "pass-word");
    EXPECT_EQ(request.LlavePrivadaXml, kKey);
    EXPECT_EQ(request.CertificadoPublicoNumero, "30001000000500003416");
    EXPECT_EQ(answer.Codigo, "");
  }
  Company("nocert", "OruTest", "missing");
  TSolicitudCrearCfdi request;
  TPACRespuestaTimbrado answer;
  SelectCompanyPac(session_, "nocert", request, answer);
  EXPECT_EQ(answer.Codigo + "-" + answer.Mensaje, "999-Error: Sin certificado");
  EXPECT_EQ(request.LlavePrivadaXml, "");
}

TEST_F(CfdiCancelTest, CancelledAtOnceIsCopiedToEachSourceType) {
  struct Case {
    const char* source_type;
    const char* table;
    const char* request_status;
    const char* invoice_status;
    const char* document_status;
  } cases[] = {
      {"BrulonIn1", "purchases_sales_master", "75", "75", "74"}, {"SIIn1", "purchases_sales_master", "75", "75", "74"},
      {"File", "purchases_sales_master", "75", "75", "74"},      {"SI", "purchases_sales_master", "75", "75", "74"},
      {"PAIn1", "sat_payments_master", "75", "75", "75"},        {"PYIn1", "payroll_paychecks_employee", "75", "75", "75"},
      {"RetPaIn1", "sat_cfdi_retenciones_pagos_master", "75", "75", "75"},
      {"STIn1", "", "22", "70", ""},
  };
  auto id_of = [&](const Case& c) { return "r" + std::to_string(&c - cases); };
  for (const Case& c : cases) Request(id_of(c), "co1", c.source_type, c.table);
  // A purchase/sales document that is gone: the request waits at 12.
  Request("rgone", "co1", "SI", "");
  process_.Execute_Bulk();
  for (const Case& c : cases) {
    const std::string id = id_of(c);
    SCOPED_TRACE(c.source_type);
    EXPECT_EQ(Column("electronic_invoice_cancel", id, "Status"), c.request_status);
    EXPECT_EQ(Column("electronic_invoice", "ei-" + id, "Status"), c.invoice_status);
    if (*c.table) {
      EXPECT_EQ(Column(c.table, "doc-" + id, "Status"), c.document_status);
      EXPECT_EQ(Column(c.table, "doc-" + id, "Last_Status"), Column("electronic_invoice_cancel", id, "Last_SAT_Status"));
    }
    const std::string acknowledgement = Column("electronic_invoice_cancel", id, "XML_Cancel_Confirm");
    EXPECT_NE(acknowledgement.find("<Acuse"), std::string::npos);
    EXPECT_EQ(acknowledgement.find("\r\n"), std::string::npos);
  }
  EXPECT_EQ(Column("electronic_invoice_cancel", "rgone", "Status"), "12");
  EXPECT_EQ(Column("electronic_invoice", "ei-rgone", "Status"), "70");

  // Every exchange went to the debug log, labelled, without the key or password.
  const std::vector<TRecordedCall> logs = LogCalls();
  ASSERT_EQ(logs.size(), std::size(cases) + 1);
  EXPECT_EQ(logs[0].parameters.at("ProcesId"), "TProcessCfdiCancel.ExecuteCancelCfdi_v2");
  EXPECT_EQ(logs[0].parameters.at("LogType"), "B64");
  EXPECT_EQ(logs[0].parameters.at("ThreadId").rfind("EntityId:ent1 EIC.Id:r", 0), 0u);
  const std::string notes = Base64ToString(logs[0].parameters.at("Notes"));
  for (const char* label : {"  PAC_URL:", "\r\n\r\n  PAC_REQUEST:", "  PAC_RESPONSE:", "  XML:", "  INI:", "  Mensaje:"})
    EXPECT_NE(notes.find(label), std::string::npos) << label;
  EXPECT_EQ(notes.find("secret-key-text"), std::string::npos);
  EXPECT_EQ(notes.find("pass-word"), std::string::npos);
}

TEST_F(CfdiCancelTest, PendingAtTheDoubleIsPolledOnTheClockUntilCancelled) {
  Request("p1", "co2", "SI", "purchases_sales_master");
  process_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Status"), "11");
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Last_DateTime_Check_Status"), "NULL");
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Last_SAT_Status"), "201-Cancelable sin aceptación");
  EXPECT_NE(Column("electronic_invoice_cancel", "p1", "XML_Cancel_Request"), "NULL");
  Facturador().ClearCalls();

  SetClockForTests(At(10, 1, 30));  // too early
  process_.ExecuteConsultaComprobante_Bulk();
  EXPECT_TRUE(Facturador().Calls().empty());

  SetClockForTests(At(10, 3));  // Vigente, cancelable: still pending
  process_.ExecuteConsultaComprobante_Bulk();
  EXPECT_EQ(Facturador().Calls().size(), 1u);
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Status"), "11");
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Last_DateTime_Check_Status"), "2024-05-20 10:03:00");

  // The PAC cannot be reached: the request stays pending with the failure.
  const std::string ini = doubles_.PacIni();
  const std::string address = Facturador().Address();
  std::string closed = ini;
  for (size_t at = closed.find(address); at != std::string::npos; at = closed.find(address, at + 1))
    closed.replace(at, address.size(), "http://127.0.0.1:1");
  config_.SetPacIni(closed);
  SetClockForTests(At(10, 5));
  process_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Status"), "11");
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Last_SAT_Status").rfind("999-", 0), 0u);
  EXPECT_EQ(Column("electronic_invoice", "ei-p1", "Status"), "70");

  config_.SetPacIni(ini);
  Facturador().ScriptOnce("/cancelacion.asmx",
                          TPacDoubleAnswer::Xml(SoapEnvelope11(
                              "<ConsultaComprobanteResult><CodigoEstatus>S - Comprobante obtenido satisfactoriamente."
                              "</CodigoEstatus><EsCancelable>Cancelable sin aceptación</EsCancelable><Estado>Cancelado"
                              "</Estado><EstatusCancelacion>Cancelado sin aceptación</EstatusCancelacion>"
                              "</ConsultaComprobanteResult>")));
  SetClockForTests(At(10, 7));
  process_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice_cancel", "p1", "Status"), "75");
  EXPECT_EQ(Column("electronic_invoice", "ei-p1", "Status"), "75");
  EXPECT_EQ(Column("purchases_sales_master", "doc-p1", "Status"), "74");
  EXPECT_EQ(Column("purchases_sales_master", "doc-p1", "Last_Status"), "Cancelado-Cancelado sin aceptación");
}

TEST_F(CfdiCancelTest, RefusalsEndAtNinetyNineAndNotCancelableRestoresTheInvoice) {
  Company("co3", "NoSuchPac");
  Company("co4", "OruTest", "missing");
  Request("x1", "co3", "SI", "purchases_sales_master");
  Request("x2", "co4", "SI", "purchases_sales_master");
  process_.ExecuteCancelCfdi_Bulk();
  EXPECT_EQ(Column("electronic_invoice_cancel", "x1", "Status"), "99");
  EXPECT_EQ(Column("electronic_invoice_cancel", "x1", "Last_SAT_Status"), "998-PAC No Existe");
  EXPECT_EQ(Column("electronic_invoice_cancel", "x2", "Status"), "99");
  EXPECT_EQ(Column("electronic_invoice_cancel", "x2", "Last_SAT_Status"), "999-Error: Sin certificado");

  // Polled through a key that serves no status query: not cancelable.
  Request("x3", "co3", "SI", "purchases_sales_master", 11, "2024-05-20 09:00:00");
  // Polled without a certificate: no answer, still pending.
  Request("x4", "co4", "SI", "purchases_sales_master", 11, "2024-05-20 09:00:00");
  process_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice_cancel", "x3", "Status"), "99");
  EXPECT_EQ(Column("electronic_invoice", "ei-x3", "Status"), "70");
  EXPECT_EQ(Column("electronic_invoice", "ei-x3", "Last_Status"), "998-PAC No Existe");
  EXPECT_EQ(Column("electronic_invoice_cancel", "x4", "Status"), "11");
  EXPECT_EQ(Column("electronic_invoice_cancel", "x4", "Last_DateTime_Check_Status"), "2024-05-20 10:00:00");
}

// An answer that says nothing of whether the PAC took the cancellation
// (a server error, a cut or garbage body, a late one, none at all) never
// ends the request as not cancelled: it stays requested with a log line and
// is sent again a minute later, when the PAC's answer settles it.
TEST_F(CfdiCancelTest, AnAnswerThatSaysNothingIsSentAgainNeverEndedAsNotCancelled) {
  struct Case {
    const char* name;
    TPacDoubleAnswer answer;
    bool after_work;
  };
  TPacDoubleAnswer late = TPacDoubleAnswer::Xml(SoapEnvelope11("<CancelarComprobanteResult/>"));
  late.delay = std::chrono::milliseconds(3000);
  const Case cases[] = {
      {"500 after taking it", TPacDoubleAnswer::Xml("Server Error", 500), true},
      {"a cut answer", TPacDoubleAnswer::Xml(SoapEnvelope11("<CancelarComprobanteResult><Solicitud").substr(0, 150)),
       true},
      {"garbage", TPacDoubleAnswer::Xml("not xml at all"), true},
      {"an envelope without a status", TPacDoubleAnswer::Xml(SoapEnvelope11("<CancelarComprobanteResult/>")), false},
      {"late", late, true},
  };
  config_.SetTimeOut(1000);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "w" + std::to_string(n++);
    SetClockForTests(At(10, 0));
    Request(id, "co2", "SI", "purchases_sales_master");
    if (c.after_work)
      Facturador().ScriptOnceAfterWork("/cancelacion.asmx", c.answer);
    else
      Facturador().ScriptOnce("/cancelacion.asmx", c.answer);
    std::optional<ServiceLogCapture> log(std::in_place);
    process_.ExecuteCancelCfdi_Bulk();
    EXPECT_EQ(log->ErrorLinesWith("TProcessCfdiCancel row " + id + " "), 1);
    EXPECT_EQ(log->ErrorLinesWith("the PAC's answer says nothing: Error de Conexion: "), 1);
    log.reset();
    EXPECT_EQ(Column("electronic_invoice_cancel", id, "Status"), "10");
    EXPECT_EQ(Column("electronic_invoice_cancel", id, "Last_SAT_Status").rfind("-Error de Conexion: ", 0), 0u)
        << Column("electronic_invoice_cancel", id, "Last_SAT_Status");
    EXPECT_EQ(Column("electronic_invoice", "ei-" + id, "Status"), "70");
    // Not sent again within the minute; then sent, and taken.
    SetClockForTests(At(10, 0, 50));
    process_.ExecuteCancelCfdi_Bulk();
    EXPECT_EQ(Column("electronic_invoice_cancel", id, "Status"), "10");
    SetClockForTests(At(10, 1, 1));
    process_.ExecuteCancelCfdi_Bulk();
    EXPECT_EQ(Column("electronic_invoice_cancel", id, "CONCAT_WS('|', Status, Last_SAT_Status)"),
              "11|201-Cancelable sin aceptación");
  }
}

TEST_F(CfdiCancelTest, AFailingLogCallSendsNoSecondRequest) {
  standin_.Script("/ServicesGlobal/ServiceDebug/Log", TStandinAnswer::Error(500, "log down"));
  Request("l1", "co2", "SI", "purchases_sales_master");
  process_.Execute_Bulk();
  process_.Execute_Bulk();
  EXPECT_EQ(Column("electronic_invoice_cancel", "l1", "Status"), "11");
  int cancellations = 0;
  for (const TPacDoubleCall& call : Facturador().Calls())
    if (call.action.ends_with("CancelarComprobante")) ++cancellations;
  EXPECT_EQ(cancellations, 1);
  EXPECT_EQ(LogCalls().size(), 1u);
}

TEST_F(CfdiCancelTest, StatusWSSATAsksTheSatForOneCompanysRange) {
  struct Case {
    const char* kind;
    const char* first;
    const char* last;
    const char* answer;
  } cases[] = {
      {"", "2024-05-01", "2024-05-31", "Error: Tipo de Documento erróneo (EMI/REC)"},
      {"EMI", "", "2024-05-31", "Error: Faltan parámetros (Tipo de Documento, Fecha Inicial, Fecha Final)"},
      {"XYZ", "2024-05-01", "2024-05-31", "Error: Tipo de Documento erróneo (EMI/REC)"},
      {"emi", "2024-05-10", "2024-05-10", "OK"},
  };
  Request("s1", "co1", "SI", "");
  Request("s2", "co2", "SI", "");  // another company
  Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Status, XML, DateTime) VALUES "
      "('ei-s3', 'co1', 'ECfdi40In', 70, 'x', '2024-05-11 00:00:00'), "
      "('ei-s4', 'co1', 'ECfdi40InR', 70, 'x', '2024-05-10 08:00:00')");
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "u" + std::to_string(++n);
    Sql("INSERT INTO process (Id, Company, Process_Type, Parameters_0, Parameters_1, Parameters_2, Parameters_3) "
        "VALUES ('" + id + "', 'co1', 'Utils', 'StatusWSSAT', '" + c.kind + "', '" + c.first + "', '" + c.last + "')");
    EXPECT_EQ(process_.ExecuteConsultaCfdiSAT_WS_Bulk(id), c.answer) << c.kind;
  }
  EXPECT_EQ(Column("electronic_invoice", "ei-s1", "Status_WS_SAT"), "Vigente-");
  for (const char* untouched : {"ei-s2", "ei-s3", "ei-s4"})
    EXPECT_EQ(Column("electronic_invoice", untouched, "Status_WS_SAT"), "NULL") << untouched;
  ASSERT_EQ(LogCalls().size(), 1u);
  EXPECT_EQ(LogCalls()[0].parameters.at("ProcesId"), "TProcessCfdiCancel.ExecuteConsultaCfdiSATService");
}

// A cancellation the PAC took whose answer cannot be written is polled, never
// ended as not cancelled: the SAT's status settles it and the invoice and its
// document follow. A refused copy to the documents is made by the next cycle.
// One request that fails by its company ends alone; the next is cancelled.
// The database goes away while a request is read: it waits at 10 instead of
// ending, unsent, and the next cycle cancels it.
TEST_F(CfdiCancelTest, ARequestWaitsWhileTheDatabaseIsAway) {
  TAwayCheck check{"a cancellation request",
                   [&] {
                     for (const char* table : {"electronic_invoice_cancel", "electronic_invoice", "purchases_sales_master"})
                       Sql(std::string("DELETE FROM ") + table);
                     Request("r1", "co1", "SI", "purchases_sales_master");
                   },
                   [&] { process_.Execute_Bulk(); },
                   "Replacement_Folio",
                   "",
                   "SELECT Status FROM electronic_invoice_cancel WHERE Id = 'r1'",
                   "10",
                   "75"};
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
}

TEST_F(CfdiCancelTest, ACancellationIsSettledOnceWhenItsAnswerCannotBeWrittenAndABadRequestEndsAlone) {
  SetClockForTests(At(10, 5));
  // co2's PAC takes the request as pending, co1's cancels at once. An answer
  // refused once is written by the second try; refused twice, co2's request
  // is polled as pending.
  auto check = [&](const char* name, std::string company, const char* refused, int refusals = 1) {
    TQueueCheck c(name, {"electronic_invoice", "purchases_sales_master"},
                  {"SELECT CONCAT_WS('|', Status, Last_SAT_Status) FROM electronic_invoice_cancel",
                   "SELECT CONCAT_WS('|', Status, Last_Status) FROM electronic_invoice",
                   "SELECT CONCAT_WS('|', Status, Last_Status) FROM purchases_sales_master"},
                  [&, company] { Request("r1", company, "SI", "purchases_sales_master"); },
                  [&] { process_.Execute_Bulk(); });
    c.queue_table = "electronic_invoice_cancel";
    c.final_statuses = refused;
    c.refusals = refusals;
    return c;
  };
  for (const TQueueCheck& c :
       {check("the PAC's pending answer", "co2", "11, 12, 99"), check("the PAC's cancellation", "co1", "11, 12, 99"),
        check("the PAC's pending answer refused twice", "co2", "11, 12, 99", 2),
        check("the copy to the documents", "co1", "75")})
    ExpectDoneOnce(*scratch_, c);

  Company("co3", "NoSuchPac");
  Sql("DELETE FROM electronic_invoice_cancel");
  Sql("DELETE FROM electronic_invoice");
  Sql("DELETE FROM purchases_sales_master");
  ExpectBadRowEndsAlone(
      *scratch_,
      {"cancellation requests",
       [&] {
         Request("a1", "co3", "SI", "purchases_sales_master");
         Request("b1", "co1", "SI", "purchases_sales_master");
       },
       [&] { process_.Execute_Bulk(); },
       {{"SELECT CONCAT(Status, '|', Last_SAT_Status) FROM electronic_invoice_cancel WHERE Id = 'a1'",
         "99|998-PAC No Existe"},
        {"SELECT Status FROM electronic_invoice_cancel WHERE Id = 'b1'", "75"},
        {"SELECT Status FROM electronic_invoice WHERE Id = 'ei-b1'", "75"}}});
}

}  // namespace
}  // namespace brulon::test
