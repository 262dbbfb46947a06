/*
 * Validates an RFC 3339 timestamp with a forward-only cursor: the date, the `T`, the time, an
 * optional fraction and the offset are read in that order, each is range-checked as soon as it is
 * read, and the first problem is returned as a text.
 */
#include "updater/rfc3339.h"

namespace velmora::updater {
namespace {

// A cursor over the text; each reader method advances the position only when it succeeds.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly `digits` decimal digits: "2024" gives 2024, while "20a4" or a text that is too
  // short fails without moving the cursor.
  bool number(std::size_t digits, int& out) {
    if (position_ + digits > text_.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    position_ += digits;
    return true;
  }
  // Consumes one character if it is any of `choices`, so "Tt" accepts either letter case.
  bool literal(std::string_view choices) {
    if (position_ >= text_.size() || choices.find(text_[position_]) == std::string_view::npos) {
      return false;
    }
    ++position_;
    return true;
  }
  bool digits_follow() const {
    return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9';
  }
  void skip_digits() {
    while (digits_follow()) ++position_;
  }
  bool at_end() const { return position_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not. `month` must already be 1 to 12, because
  // it indexes kDays.
  const bool is_leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && is_leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string check_rfc3339(std::string_view text) {
  Reader reader(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!reader.number(4, year) || !reader.literal("-") || !reader.number(2, month) ||
      !reader.literal("-") || !reader.number(2, day)) {
    return "expected a date of the form YYYY-MM-DD";
  }
  if (month < 1 || month > 12) return "the month is out of range";
  if (day < 1 || day > days_in_month(year, month)) return "the day is out of range";
  if (!reader.literal("Tt")) return "expected `T` between the date and the time";
  if (!reader.number(2, hour) || !reader.literal(":") || !reader.number(2, minute) ||
      !reader.literal(":") || !reader.number(2, second)) {
    return "expected a time of the form hh:mm:ss";
  }
  if (hour > 23) return "the hour is out of range";
  if (minute > 59) return "the minute is out of range";
  // A leap second written as 60 is rejected.
  if (second > 59) return "the second is out of range";
  if (reader.literal(".")) {
    if (!reader.digits_follow()) return "expected digits after the decimal point";
    // Fraction digits are only skipped, so any precision is accepted.
    reader.skip_digits();
  }
  if (!reader.literal("Zz")) {
    int offset_hour = 0, offset_minute = 0;
    if (!reader.literal("+-") || !reader.number(2, offset_hour) || !reader.literal(":") ||
        !reader.number(2, offset_minute)) {
      return "expected the offset `Z` or ±hh:mm";
    }
    // The offset is only range-checked, never applied to the time.
    if (offset_hour > 23 || offset_minute > 59) return "the offset is out of range";
  }
  if (!reader.at_end()) return "unexpected text after the offset";
  return {};
}

}  // namespace velmora::updater
