/*
 * Pins the exact text of a log prefix: symbol, two-digit day, English month name, time and program
 * tag, with a closing blank.
 */
#include "areareap/log.h"

#include <gtest/gtest.h>

namespace areareap {
namespace {

std::tm at(int mday, int mon, int hour, int min, int sec) {
  std::tm t{};
  t.tm_mday = mday;
  // Months count from 0, so 11 prints as Dec; the year, counted from 1900, never shows in the
  // prefix.
  t.tm_mon = mon;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_year = 126;
  return t;
}

TEST(LogPrefix, Shapes) {
  struct Case {
    char symbol;
    std::tm time;
    const char* prefix;
  };
  const Case cases[] = {
      {'+', at(18, 11, 21, 5, 33), "+ 18 Dec 21:05:33 AREP "},
      {'!', at(5, 0, 0, 0, 0), "! 05 Jan 00:00:00 AREP "},
      {'*', at(31, 6, 23, 59, 59), "* 31 Jul 23:59:59 AREP "},
      {'#', at(1, 1, 9, 8, 7), "# 01 Feb 09:08:07 AREP "},
  };
  for (const Case& c : cases) {
    char buffer[kLogPrefixSize];
    std::string prefix = format_log_prefix(c.symbol, c.time, buffer);
    EXPECT_EQ(prefix, c.prefix);
  }
}

}  // namespace
}  // namespace areareap
