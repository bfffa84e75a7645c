// The placeholder dialect without a server: the translation of statements
// and the safety of the values it substitutes.
#include "db/sql_dialect.h"

#include <gtest/gtest.h>

namespace brulon {
namespace {

// The values differ from each other, so an expected text shows which field was substituted: glob
// for *globaldatabase*, db7 for *database*, comp1 for *company*, user1 for both *user* and
// *userid*. It returns by value, so a test can spoil its own copy.
TZRKUserSesionParams Context() {
  TZRKUserSesionParams p;
  p.Create("glob", "db7", "ent1", "comp1", "user1", "bu1", "SP");
  return p;
}

// Returns the refusal in place of the statement, so one string comparison covers both outcomes and
// a test that expects SQL shows the error when it fails.
std::string Translate(std::string_view sql, std::string_view filter = "", std::string_view current_id = "",
                      const TSqlParams& extra = {}, TSqlTranslateOptions options = {}) {
  // SQLTranslate takes the options before the extra parameters, the reverse of this helper's
  // order.
  TSqlStatement s = SQLTranslate(sql, filter, current_id, Context(), options, extra);
  return s.error.empty() ? s.sql : s.error;
}

// With default options the dialect becomes MySQL with a limit of 500. Brackets of the statement
// turn into back-quotes, while those of the value a[1] stay. An empty filter becomes 1=1 so that
// the AND before it stays valid, and a given filter is translated like the statement itself. CR LF
// becomes one space, but a lone LF is kept.
TEST(SqlTranslate, MySqlTranslationOfTheDialect) {
  struct Case {
    const char* sql;
    const char* filter;
    const char* current_id;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM *database*.[items] WHERE [Id]='*currentid*' AND *filter*", "", "a[1]",
       "SELECT * FROM db7.`items` WHERE `Id`='a[1]' AND 1=1"},
      {"SELECT '*user*', '*userid*'", "", "", "SELECT 'user1', 'user1'"},
      {"SELECT 1 FROM t WHERE *filter*", "[Db]='*database*' AND [Co]='*company*'", "",
       "SELECT 1 FROM t WHERE `Db`='db7' AND `Co`='comp1'"},
      {"SELECT * FROM t WHERE [Type_Code] IN (*currentid*)", "", "'PI','PC'",
       "SELECT * FROM t WHERE `Type_Code` IN ('PI','PC')"},
      {"SELECT * FROM t WHERE [Id]='*currentid*'", "", "a\\b", "SELECT * FROM t WHERE `Id`='a\\\\b'"},
      {"SELECT *globaldatabase*.x, '*entityid*', '*businessunit*'", "", "", "SELECT glob.x, 'ent1', 'bu1'"},
      {"SELECT * FROM t *limit*", "", "", "SELECT * FROM t LIMIT 500"},
      {"SELECT *limitmssql* * FROM t", "", "", "SELECT  * FROM t"},
      {"SELECT 1\r\nFROM t\nWHERE 1", "", "", "SELECT 1 FROM t\nWHERE 1"},
      {"SELECT COUNT(*)*2, 2*3 FROM t", "", "", "SELECT COUNT(*)*2, 2*3 FROM t"},
      {"SELECT '*OpenBracket*x*CloseBracket* *BackSlash* *OpenComment*c*CloseComment*'", "", "",
       "SELECT '[x] \\\\ /*c*/'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Translate(c.sql, c.filter, c.current_id), c.expected) << c.sql;
}

TEST(SqlTranslate, SQLPreFixSurvivesTheTranslation) {
  std::string value = SQLPreFix("a[1]\\/*x*/");
  // The double stars here are the end of one token and the start of the next. The translation must
  // not read **BackSlash** as a single placeholder of the double-star form.
  EXPECT_EQ(value, "a*OpenBracket*1*CloseBracket**BackSlash**OpenComment*x*CloseComment*");
  // The backslash comes back doubled because MySQL reads a backslash in a string as an escape; the
  // server then sees one.
  EXPECT_EQ(Translate("SELECT '" + value + "'"), "SELECT 'a[1]\\\\/*x*/'");
}

// The same limit of 20 lands in a different place for each provider: TOP 20 after SELECT, LIMIT 20
// at the end, or for Oracle a ROWNUM query wrapped around the whole statement. The wrapping
// depends on *limit* being present, as the second Oracle case shows.
TEST(SqlTranslate, OtherProvidersFollowTheirDialect) {
  struct Case {
    TZRKDBProviderName provider;
    const char* sql;
    const char* expected;
  } cases[] = {
      {TZRKDBProviderName::ZRKSQLServer, "SELECT *limitmssql* [a], `b` FROM t *limit*", "SELECT TOP 20 [a], b FROM t "},
      {TZRKDBProviderName::ZRKOracle, "SELECT [a] FROM t *limit*",
       "SELECT * FROM (SELECT \"a\" FROM t ) WHERE ROWNUM<=20"},
      {TZRKDBProviderName::ZRKOracle, "SELECT [a] FROM t", "SELECT \"a\" FROM t"},
      {TZRKDBProviderName::ZRKSQLite, "SELECT [a] FROM t WHERE x='*company*' *limit*",
       "SELECT \"a\" FROM t WHERE x='comp1' LIMIT 20"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Translate(c.sql, "", "", {}, {c.provider, 20}), c.expected) << c.sql;
}

// Values are substituted once, escaped for where they land, and never
// scanned again; a value that cannot be made safe refuses the statement.
TEST(SqlTranslate, HostileValuesStayValues) {
  struct Case {
    const char* value;
    const char* expected;  // the statement, or the start of the refusal
  } in_quotes[] = {
      {"O'Brien", "SELECT * FROM t WHERE n='O\\'Brien'"},
      {"x' OR '1'='1", "SELECT * FROM t WHERE n='x\\' OR \\'1\\'=\\'1'"},
      {"back\\slash", "SELECT * FROM t WHERE n='back\\\\slash'"},
      {"*globaldatabase*", "SELECT * FROM t WHERE n='*globaldatabase*'"},
      {"*/ DROP TABLE t; /*", "SELECT * FROM t WHERE n='*/ DROP TABLE t; /*'"},
      {"line\nbreak\r\n", "SELECT * FROM t WHERE n='line\\nbreak\\r\\n'"},
      {"quote\"double", "SELECT * FROM t WHERE n='quote\\\"double'"},
      {"[bracket]", "SELECT * FROM t WHERE n='[bracket]'"},
  };
  // Each value goes in twice, as the current id and as a caller's parameter, because both ways
  // must escape alike.
  for (const Case& c : in_quotes) {
    EXPECT_EQ(Translate("SELECT * FROM t WHERE n='*currentid*'", "", c.value), c.expected) << c.value;
    TSqlParams extra{{"*name*", c.value}};
    EXPECT_EQ(Translate("SELECT * FROM t WHERE n='*name*'", "", "", extra), c.expected) << c.value;
  }

  // Outside quotes a value must read as a list of numbers and quoted strings. The list is written
  // anew, not copied: blanks after commas go, 'b''c' becomes 'b\'c', and a backslash before a
  // closing quote counts as a plain character and is doubled. 'O'Brien' is refused because text
  // follows the closed string 'O', and Id because a bare name is no literal.
  Case unquoted[] = {
      {"5", "SELECT * FROM t WHERE n IN (5)"},
      {"-2.5", "SELECT * FROM t WHERE n IN (-2.5)"},
      {"'a', 'b''c', 7", "SELECT * FROM t WHERE n IN ('a','b\\'c',7)"},
      {"'x\\', 'y'", "SELECT * FROM t WHERE n IN ('x\\\\','y')"},
      {"'O'Brien'", "Error: unsafe value for *currentid*"},
      {"1) OR (1=1", "Error: unsafe value for *currentid*"},
      {"1 OR 1=1", "Error: unsafe value for *currentid*"},
      {"'a'; DROP TABLE t", "Error: unsafe value for *currentid*"},
      {"Id", "Error: unsafe value for *currentid*"},
  };
  for (const Case& c : unquoted) {
    std::string got = Translate("SELECT * FROM t WHERE n IN (*currentid*)", "", c.value);
    // Only the start is compared because a refusal goes on with the value after the placeholder's
    // name.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.value << " gave " << got;
  }
}

TEST(SqlTranslate, NamesFromDataAreChecked) {
  TZRKUserSesionParams bad = Context();
  // The database name lands outside quotes, where escaping cannot help, so it is refused and no
  // statement is returned.
  bad.EntityDatabase = "db7`; DROP DATABASE x; --";
  TSqlStatement s = SQLTranslate("SELECT * FROM *database*.[items]", "", "", bad);
  EXPECT_TRUE(s.sql.empty());
  EXPECT_TRUE(s.error.starts_with("Error: unsafe value for *database*")) << s.error;

  bad.EntityDatabase = "";
  EXPECT_EQ(SQLTranslate("SELECT * FROM *database*.[items]", "", "", bad).error,
            "Error: no database name for *database*");

  // The Table kind asks for more than a plain spelling: no_such_table is a well-formed name and is
  // still refused.
  auto table = [](std::string value) {
    TSqlParams extra{{"*table*", std::move(value), TSqlParamKind::Table}};
    return Translate("SELECT * FROM *database*.[*table*]", "", "", extra);
  };
  EXPECT_EQ(table("gl_journals_master"), "SELECT * FROM db7.`gl_journals_master`");
  EXPECT_EQ(table("entities"), "SELECT * FROM db7.`entities`");  // a global table
  EXPECT_TRUE(table("no_such_table").starts_with("Error: unsafe value for *table*"));
  EXPECT_TRUE(table("process` WHERE 1;--").starts_with("Error: unsafe value for *table*"));

  // In back-quotes a value must be a plain name too.
  EXPECT_TRUE(Translate("SELECT `*currentid*` FROM t", "", "a`b").starts_with("Error: unsafe value"));
}

// *company* is also found inside **company**. If the shorter one were replaced first, the result
// would be *comp1* instead of C2.
TEST(SqlTranslate, CallerPlaceholdersLongestFirstInTheSamePass) {
  TSqlParams extra{{"**company**", "C2"}, {"*year*", "2024"}, {"*date*", "20240131"}};
  EXPECT_EQ(Translate("SELECT '**company**','*company*','*year*' WHERE d=*date*", "", "", extra),
            "SELECT 'C2','comp1','2024' WHERE d=20240131");
  // A caller's value is not scanned for the gateway's placeholders either.
  TSqlParams sneaky{{"*year*", "*database*"}};
  EXPECT_EQ(Translate("SELECT '*year*'", "", "", sneaky), "SELECT '*database*'");
}

TEST(SqlTranslate, ContextOfQuotesAndComments) {
  // Escaped quotes and doubled quotes keep the string open; after the string
  // a value stands free again.
  EXPECT_EQ(Translate("SELECT 'it''s *currentid*'", "", "x'"), "SELECT 'it''s x\\''");
  // The backslash keeps the string open, so x is accepted as text. Were the string taken as closed
  // at that quote, x would be refused as in the next check.
  EXPECT_EQ(Translate("SELECT 'a\\'b *currentid*'", "", "x"), "SELECT 'a\\'b x'");
  EXPECT_TRUE(Translate("SELECT 'a' = *currentid*", "", "x").starts_with("Error: unsafe value"));
  // Inside a comment a value cannot end the comment.
  EXPECT_EQ(Translate("SELECT 1 /* for *currentid* */", "", "a*/b"), "SELECT 1 /* for ab */");
  EXPECT_EQ(Translate("SELECT \"*company*\"", "", ""), "SELECT \"comp1\"");
}

// An empty value between "-" and "- ", or "/" and "*", must not join them
// into a comment that drops the rest of the statement.
TEST(SqlTranslate, EmptyValueFormsNoCommentMarker) {
  // MySQL starts a comment at two dashes followed by a blank or line end, so "1 -- 2, 3" would
  // lose its second column. A space is put in only where a marker would form: "-*currentid* 2"
  // gives plain "- 2".
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT 1 -*currentid*- 2, 3", "SELECT 1 - - 2, 3"},
      {"SELECT 1 -*currentid*-\n2", "SELECT 1 - -\n2"},
      {"SELECT 4 /*currentid** 2", "SELECT 4 / * 2"},
      {"SELECT 1 -*currentid* 2", "SELECT 1 - 2"},
      {"SELECT 1 -*currentid*-*currentid*- 2", "SELECT 1 - - - 2"},
      {"SELECT '-*currentid*- x'", "SELECT '-- x'"},  // inside a string nothing is a comment
  };
  for (const Case& c : cases) EXPECT_EQ(Translate(c.sql, "", ""), c.expected) << c.sql;
  TSqlParams extra{{"*year*", ""}};
  EXPECT_EQ(Translate("SELECT 7 -*year*- 1", "", "", extra), "SELECT 7 - - 1");
}

TEST(SqlTranslate, SecretsAreMaskedInTheShownText) {
  // The last field marks the value as secret. The statement to run still carries it, escaped,
  // while Shown() prints three stars.
  TSqlParams extra{{"*pw*", "s3cret'", TSqlParamKind::Value, true}};
  TSqlStatement s = SQLTranslate("UPDATE t SET p='*pw*' WHERE id='*currentid*'", "", "k1", Context(), {}, extra);
  EXPECT_EQ(s.sql, "UPDATE t SET p='s3cret\\'' WHERE id='k1'");
  EXPECT_EQ(s.Shown(), "UPDATE t SET p='***' WHERE id='k1'");

  // Outside quotes this value is refused, and the error names the value it refuses, so the mask
  // must hold there too.
  TSqlStatement refused = SQLTranslate("SELECT *pw*", "", "", Context(), {}, extra);
  EXPECT_EQ(refused.error, "Error: unsafe value for *pw*: ***");
  EXPECT_EQ(SQLTranslate("SELECT 1", "", "", Context()).Shown(), "SELECT 1");
}

TEST(SqlTranslate, ReferenceTagCannotEscapeItsComment) {
  struct Case {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"LoginEntity01", "/*LoginEntity01*/"},
      {"a*/DROP TABLE t;/*", "/*aDROP TABLE t;/**/"},
      {"**//", "/**/"},
      {"!50000 DROP TABLE t", "/* !50000 DROP TABLE t*/"},
      {"M!100000 x", "/* M!100000 x*/"},
      {"", "/**/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReferenceComment(c.reference), c.expected) << c.reference;
}

TEST(SqlTranslate, PlainIdentifiers) {
  EXPECT_TRUE(IsPlainIdentifier("brulon_demo$1"));
  EXPECT_FALSE(IsPlainIdentifier(""));
  EXPECT_FALSE(IsPlainIdentifier("a-b"));
  EXPECT_FALSE(IsPlainIdentifier("a.b"));
  // MySQL allows identifiers of at most 64 characters, so 65 is the first length refused.
  EXPECT_FALSE(IsPlainIdentifier(std::string(65, 'a')));
}

}  // namespace
}  // namespace brulon
