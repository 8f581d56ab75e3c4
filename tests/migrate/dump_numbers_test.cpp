// round_dump_decimals: the dump import's rounding of long decimal literals to six fraction
// digits, and everything it must leave as written.
#include "migrate/dump_numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "migrate/dump_translator.h"

namespace zq {
namespace {

TEST(RoundDumpDecimals, RoundsLongLiteralsHalfAwayFromZeroAndLeavesTheRestAlone) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"VALUES(1.9799999999999999822)", "VALUES(1.980000)"},
      {"VALUES(-146.74999999999999999)", "VALUES(-146.750000)"},
      {"VALUES(0.10000000000000000555)", "VALUES(0.100000)"},
      {"VALUES(2.6749999999999998223)", "VALUES(2.675000)"},
      {"VALUES(-0.0000005,0.0000004)", "VALUES(-0.000001,0.000000)"},
      {"VALUES(9.9999995,-99.99999999)", "VALUES(10.000000,-100.000000)"},
      {"VALUES(1.1234564)", "VALUES(1.123456)"},
      // Six digits or fewer, integers and exponent forms stay as written.
      {"VALUES(1.5,-2.123456,42,-8,1.0e+20,2.12345678E5)",
       "VALUES(1.5,-2.123456,42,-8,1.0e+20,2.12345678E5)"},
      // Quoted sections and digits inside words are never numbers.
      {"INSERT INTO \"t1.1234567\" VALUES('1.9799999999999999822',x1.12345678,[c 0.12345678])",
       "INSERT INTO \"t1.1234567\" VALUES('1.9799999999999999822',x1.12345678,[c 0.12345678])"},
      {"VALUES(1.12345678.5)", "VALUES(1.12345678.5)"},
      {"SELECT 3-1.12345678", "SELECT 3-1.123457"},
      {"VALUES('unterminated 1.12345678", "VALUES('unterminated 1.12345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_dump_decimals(c.in), c.out) << c.in;
}

TEST(RoundDumpDecimals, OnlyStatementsPassedOnAreRounded) {
  EXPECT_EQ(translate_dump_statement("INSERT INTO t VALUES(1,1.9799999999999999822)"),
            DumpStatementOutcome::sql("INSERT INTO t VALUES(1,1.980000)"));
  EXPECT_EQ(translate_dump_statement("CREATE TABLE t (a REAL DEFAULT 1.12345678, b)"),
            DumpStatementOutcome::sql("CREATE TABLE t (a, b)"));
}

}  // namespace
}  // namespace zq
