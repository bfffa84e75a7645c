// Check results and their JSON report, and the INI value converter.

#include <gtest/gtest.h>

#include <string>

#include "cfdi/model/cfdi_check_result.h"
#include "cfdi/model/ini_value_converter.h"

namespace brulon {
namespace {

// Without nodes the report still carries every key: empty strings, zero counts and an empty array.
TEST(CfdiCheckResult, EmptyResult) {
  TCfdiCheckResult result;
  EXPECT_EQ(result.TotalErrors() + result.TotalWarnings() + result.TotalOk(), 0);
  EXPECT_EQ(result.JSONResult(),
            R"({"Cfdi":{"UUID":"","Serie":"","Folio":"","Fecha":"","RfcEmisor":"","RfcReceptor":""},)"
            R"("Status":0,"Warnings":0,"Errors":0,"Nodes":[]})");
}

TEST(CfdiCheckResult, FindingsInOrderWithTheirStatus) {
  TCfdiCheckResult result;
  result.UUID = "U";
  result.Serie = "A";
  result.Folio = "1";
  result.Fecha = "2025-02-19T08:32:29";
  result.RfcEmisor = "EKU9003173C9";
  result.RfcReceptor = "XAXX010101000";
  // Add() returns a reference to the stored item, so fields set afterwards appear in the report.
  TCfdiNodeCheckItem& first = result.Nodes.Add();
  first.XmlNode = "cfdi:Emisor";
  first.XmlAttribute = "Rfc";
  first.Value = "EKU9003173C9";
  first.Notes = "Ok";
  TCfdiNodeCheckItem& second = result.Nodes.Add();
  second.XmlNode = "cfdi:Comprobante";
  // The first item leaves CheckType at its default and is reported with Required 1;
  // CfdiNodeCheckValue gives Required 0.
  second.CheckType = CfdiNodeCheckValue;
  second.CheckStatus = CfdiNodeCheckWarning;
  // The quotes belong to the value, so the JSON must escape them.
  second.Value = "\"1\"";
  // "Ln" is the item's position counted from 0. One item in order and one warning give the overall
  // Status 1.
  EXPECT_EQ(result.JSONResult(),
            R"({"Cfdi":{"UUID":"U","Serie":"A","Folio":"1","Fecha":"2025-02-19T08:32:29",)"
            R"("RfcEmisor":"EKU9003173C9","RfcReceptor":"XAXX010101000"},"Status":1,"Warnings":1,"Errors":0,)"
            R"("Nodes":[{"Ln":0,"Status":0,"Nodo":"cfdi:Emisor","Attribute":"Rfc","Value":"EKU9003173C9",)"
            R"("Required":1,"Notes":"Ok"},{"Ln":1,"Status":1,"Nodo":"cfdi:Comprobante","Attribute":"",)"
            R"("Value":"\"1\"","Required":0,"Notes":""}]})");
  // The overall Status follows the worst item, not the number of items: it rises from 1 to 2
  // although there is one of each kind.
  result.Nodes.Add().CheckStatus = CfdiNodeCheckError;
  EXPECT_EQ(result.TotalErrors(), 1);
  EXPECT_EQ(result.TotalWarnings(), 1);
  EXPECT_EQ(result.TotalOk(), 1);
  EXPECT_NE(result.JSONResult().find(R"("Status":2,"Warnings":1,"Errors":1)"), std::string::npos);
  // Writing the report twice gives the same text, so a call leaves nothing behind that the next
  // would add to.
  EXPECT_EQ(result.JSONResult(), result.JSONResult());
  // Three items take the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(result.Nodes.GetItem(3), std::out_of_range);
}

// A failed conversion returns an ordinary value, such as 2147483647 or "2999-12-31", instead of
// throwing. The text "2147483647" converts correctly to that same number, so only LastStatus()
// tells the two apart.
TEST(ZRKAddDato, ConvertsOrMarksTheFailure) {
  // The limits are tried one step beyond: 2147483648 fails as AddTInteger but fits AddTInteger64,
  // and 9223372036854775808 is one more than 64 signed bits hold. February 31 and hour 24 fail
  // although their digits are well placed, while "2024.03.05" passes unchanged.
  struct Case {
    const char* text;
    AddOpcReq required;
    AddIntStrDat type;
    Value expected;
    bool fails;
  } cases[] = {
      {"", AddReq, AddTString, Value("**¡ERROR!**"), true},
      {"", AddReq, AddTInteger, Value(2147483647), true},
      {"", AddReq, AddTInteger64, Value(2147483647), true},
      {"", AddReq, AddTInteger64String, Value("2147483647"), true},
      {"", AddReq, AddTDate, Value("2999-12-31"), true},
      {"", AddReq, AddTDateTime, Value("2999-12-31"), true},
      {"", AddReq, AddTDecimal, Value(2147483647), true},
      {" ", AddReq, AddTString, Value(" "), false},
      {"", AddOpc, AddTString, Value(""), false},
      {"", AddOpc, AddTInteger, Value(0), false},
      {"", AddOpc, AddTInteger64, Value(int64_t{0}), false},
      {"", AddOpc, AddTInteger64String, Value(""), false},
      // An empty optional date or amount is empty, never a failure value.
      {"", AddOpc, AddTDate, Value(""), false},
      {"", AddOpc, AddTDateTime, Value(""), false},
      {"", AddOpc, AddTDecimal, Value(""), false},
      {"2147483647", AddReq, AddTInteger, Value(2147483647), false},
      {"2147483648", AddReq, AddTInteger, Value(2147483647), true},
      {"-12", AddOpc, AddTInteger, Value(-12), false},
      {"2147483648", AddReq, AddTInteger64, Value(int64_t{2147483648}), false},
      {"12a", AddReq, AddTInteger64, Value(2147483647), true},
      {"007", AddReq, AddTInteger64String, Value("007"), false},
      {"9223372036854775808", AddReq, AddTInteger64String, Value("2147483647"), true},
      {"2024/03/05", AddReq, AddTDate, Value("2024-03-05"), false},
      {"2024.03.05", AddReq, AddTDate, Value("2024.03.05"), false},
      {"2024-03-05T10:00:00", AddReq, AddTDate, Value("2024-03-05"), false},
      {"2023/02/31", AddReq, AddTDate, Value("2999-12-31"), true},
      {"2024/03/05 08.30.15", AddReq, AddTDateTime, Value("2024-03-05T08:30:15"), false},
      {"2024-03-05T08:30:15.123-06:00", AddReq, AddTDateTime, Value("2024-03-05T08:30:15"), false},
      {"2024/03/05 24.00.00", AddReq, AddTDateTime, Value("2999-12-31"), true},
      {"1234.5", AddReq, AddTDecimal, Value(1234.5), false},
      {"1,5", AddReq, AddTDecimal, Value(2147483647), true},
  };
  for (const Case& c : cases) {
    // Messages add up within a converter, so each case needs its own; otherwise one failure would
    // show in the status of all later cases.
    TZRKAddDato converter;
    const Value value = converter.AddValues(c.text, "Campo", c.required, c.type);
    EXPECT_EQ(value, c.expected) << c.text << " " << c.type;
    EXPECT_EQ(converter.LastStatus(), c.fails ? "Campo" : "OK") << c.text << " " << c.type;
  }
}

TEST(ZRKAddDato, MessagesAccumulate) {
  TZRKAddDato converter;
  EXPECT_EQ(converter.LastStatus(), "OK");
  converter.AddValues("", "A", AddReq, AddTString);
  converter.AddValues("x", "B", AddReq, AddTDecimal);
  // A successful conversion adds nothing and does not clear the earlier failures, so the status
  // stays "A|B".
  converter.AddValues("1", "C", AddReq, AddTDecimal);
  EXPECT_EQ(converter.LastStatus(), "A|B");
  // Setting "OK" is not a return to the initial state. The first failure of a new converter
  // replaces its "OK", but a text set here is kept and the next message is joined to it with a
  // bar.
  converter.SetLastStatus("OK");
  converter.AddError("D");
  EXPECT_EQ(converter.LastStatus(), "OK|D");
}

}  // namespace
}  // namespace brulon
