#include "log/log.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace areareap {
namespace {

std::tm at(int mday, int mon, int hour, int min, int sec) {
  std::tm t{};
  t.tm_mday = mday;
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
    EXPECT_EQ(prefix.size(), kLogPrefixLength);
  }
}

TEST(LogPrefix, EnglishMonthsWhateverTheLocale) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int mon = 0; mon < 12; ++mon) {
    char buffer[kLogPrefixSize];
    EXPECT_EQ(std::string(format_log_prefix('+', at(9, mon, 12, 0, 0), buffer)),
              std::string("+ 09 ") + months[mon] + " 12:00:00 AREP ");
  }
}

TEST(LogPrefix, ComesFromThePlatformClockIntoOneSharedBuffer) {
  FakePlatform platform;
  platform.now = at(2, 2, 3, 4, 5);
  const char* first = log_prefix(platform, '+');
  EXPECT_STREQ(first, "+ 02 Mar 03:04:05 AREP ");
  platform.now = at(3, 3, 4, 5, 6);
  const char* second = log_prefix(platform, '#');
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "# 03 Apr 04:05:06 AREP ");
}

}  // namespace
}  // namespace areareap
