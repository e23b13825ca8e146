// Date and time: jdate, jtime and the extractors gyear ... gsecond and Gmillisec. A date is a
// day count in the proleptic Gregorian calendar in which 1 is 1 January 1900 (0 is
// 31 December 1899); its fractional part is the time of day.
#include <cmath>
#include <cstdint>

#include "mathlib/mathnew_rules.h"

namespace qlink::mathnew_detail {

namespace {

constexpr double kFirstDate = -693594;  // 1 January 1
constexpr double kLastDate = 2958464;   // 31 December 9999
constexpr std::int64_t kMillisecondsPerDay = 86400000;

// Days since 1 March of year 0 of the date y-m-d (proleptic Gregorian; the year counted from
// March puts the leap day last).
std::int64_t DaysFromMarchZero(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                   // 0 ... 399
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0 ... 365
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0 ... 146096
  return era * 146097 + doe;
}

// The day count of y-m-d.
std::int64_t DateNumber(std::int64_t y, std::int64_t m, std::int64_t d) {
  static const std::int64_t zero = DaysFromMarchZero(1899, 12, 31);
  return DaysFromMarchZero(y, m, d) - zero;
}

struct CivilDate {
  std::int64_t year, month, day;
};

// The calendar date of a day count.
CivilDate FromDateNumber(std::int64_t n) {
  static const std::int64_t zero = DaysFromMarchZero(1899, 12, 31);
  const std::int64_t z = n + zero;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void Jdate(Call& c) {
  c.clear_from(3);
  const double y = c.x(1), m = c.x(2), d = c.x(3);
  const double position = y + (m + d / 30) / 12;
  if (!(position >= -1000 && position <= 15000)) {
    c.error(kMathFunc, kMathDomain, "arguments out of range");
    return;
  }
  // Whole years move the month into 1 ... 12; worked in doubles, since y and m may be large
  // with a sum inside the window.
  const double whole_month = truncate(m);
  double month = std::fmod(whole_month - 1, 12.0);
  if (month < 0) month += 12;
  month += 1;
  const double year = truncate(y) + (whole_month - month) / 12;
  if (!(year >= 1 && year <= 9999)) {
    c.error(kMathFunc, kMathDomain, "year out of range 1..9999");
    return;
  }
  const double v = static_cast<double>(DateNumber(static_cast<std::int64_t>(year),
                                                  static_cast<std::int64_t>(month), 1)) +
                   d - 1;
  if (!(v >= kFirstDate && v <= kLastDate)) {
    c.error(kMathFunc, kMathDomain, "final date out of range -693594..2958464");
    return;
  }
  c.value(v);
}

void Jtime(Call& c) {
  c.clear_from(3);
  c.value(((c.x(3) / 60 + c.x(2)) / 60 + c.x(1)) / 24);
}

// A date number split into its day and the milliseconds of its time of day (rounded to the
// nearest millisecond, so that 12:00 is not 11:59:59.999); false after the range report.
bool SplitDate(Call& c, std::int64_t& day, std::int64_t& millisecond) {
  const double x = c.x(1);
  if (!(x >= kFirstDate && x <= kLastDate)) {
    c.error(kMathFunc, kMathDomain, "argument out of range -693594..2958464");
    return false;
  }
  const auto total = static_cast<std::int64_t>(std::llround(x * kMillisecondsPerDay));
  day = total / kMillisecondsPerDay;
  millisecond = total % kMillisecondsPerDay;
  if (millisecond < 0) {
    millisecond += kMillisecondsPerDay;
    day -= 1;
  }
  return true;
}

enum class Part { kYear, kMonth, kDay, kLeap, kHour, kMinute, kSecond, kMillisecond };

void Extract(Call& c, Part part) {
  std::int64_t day = 0, ms = 0;
  if (!SplitDate(c, day, ms)) return;
  const CivilDate date = FromDateNumber(day);
  std::int64_t v = 0;
  switch (part) {
    case Part::kYear:
      v = date.year;
      break;
    case Part::kMonth:
      v = date.month;
      break;
    case Part::kDay:
      v = date.day;
      break;
    case Part::kLeap:
      v = IsLeapYear(date.year) ? 1 : 0;
      break;
    case Part::kHour:
      v = ms / 3600000;
      break;
    case Part::kMinute:
      v = ms / 60000 % 60;
      break;
    case Part::kSecond:
      v = ms / 1000 % 60;
      break;
    case Part::kMillisecond:
      v = ms % 1000;
      break;
  }
  c.value(static_cast<double>(v));
}

void Gyear(Call& c) { Extract(c, Part::kYear); }
void Gmonth(Call& c) { Extract(c, Part::kMonth); }
void Gday(Call& c) { Extract(c, Part::kDay); }
void Gleap(Call& c) { Extract(c, Part::kLeap); }
void Ghour(Call& c) { Extract(c, Part::kHour); }
void Gminute(Call& c) { Extract(c, Part::kMinute); }
void Gsecond(Call& c) { Extract(c, Part::kSecond); }
void Gmillisec(Call& c) { Extract(c, Part::kMillisecond); }

// ((trunc(1 + x) - 2) mod 7) + 1 with the remainder taking the sign of the dividend: 1 is
// Monday; day 0 gives 0.
void Gdow(Call& c) {
  const double x = c.x(1);
  if (!(x >= kFirstDate && x <= kLastDate)) {
    c.error(kMathFunc, kMathDomain, "argument out of range -693594..2958464");
    return;
  }
  const auto t = static_cast<std::int64_t>(truncate(1 + x));
  c.value(static_cast<double>((t - 2) % 7 + 1));
}

}  // namespace

void add_calendar_rules(RuleTable& t) {
  t[kFnJdate] = Jdate;
  t[kFnJtime] = Jtime;
  t[kFnGyear] = Gyear;
  t[kFnGmonth] = Gmonth;
  t[kFnGday] = Gday;
  t[kFnGdow] = Gdow;
  t[kFnGleap] = Gleap;
  t[kFnGhour] = Ghour;
  t[kFnGminute] = Gminute;
  t[kFnGsecond] = Gsecond;
  t[kFnGmillisec] = Gmillisec;
}

}  // namespace qlink::mathnew_detail
