// Fixed-width number fields for the listing file and every file writer.
//
// Iw: an integer right-aligned in w columns; Fw.d: fixed point with d decimals;
// a number too wide for its field is written as w asterisks.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

std::string fmt_i(long long value, int width);
std::string fmt_f(double value, int width, int decimals);
// Ew.d: d significant digits after "0.", then the exponent "E+xx".
std::string fmt_e(double value, int width, int decimals);
// An F8.d field of a reflection file with the point always written, also
// without decimals ("1234567."), so that a reader does not take the last
// digits of a whole number as decimals.
std::string fmt_f8_point(double value, int decimals);
std::string blanks(int count);
// Appends a number's field to a line read by words (or by eye): a field that
// the number fills gets a blank before it when the line does not end in one,
// so that two numbers never run together (CELL 0.71073 1279.88281); the
// usual values keep their columns.
void append_apart(std::string& line, std::string_view field);
// Iw and Fw.d for a line read by words or by eye: a number too wide for its
// field is written whole, wider than the field, where fmt_i and fmt_f write
// asterisks; appended with append_apart it keeps a blank before it. Only a
// value that is no number still shows as asterisks.
std::string fmt_i_wide(long long value, int width);
std::string fmt_f_wide(double value, int width, int decimals);
// The text cut or blank-padded to `width` characters (an A field).
std::string fmt_a(std::string_view text, int width);

}  // namespace tarvo
