// Fixed-column reflection records: the HKLF 4 record (h, k, l, I, sigma(I)),
// the HKLF 3 record (the same columns holding F and sigma(F)), and the .raw
// and ._rf records, whose first 28 columns are read the same way.
//
//   columns  1-4   h        integer
//            5-8   k        integer
//            9-12  l        integer
//           13-20  I or F   real, two implied decimals
//           21-28  sigma    real, two implied decimals
//           29-32  batch or flag (not read); 33-80 direction cosines (not read)
//
// Numbers follow the rules of fixed-column numeric input: blanks anywhere in a
// field are ignored and an all-blank field is 0; a real without a decimal
// point takes its last two digits as decimals (1234 is 12.34) and may carry an
// exponent (E or D). Parsing works on the caller's buffer and allocates nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo {

struct ReflectionRecord {
  std::int32_t h = 0, k = 0, l = 0;
  float f = 0;      // I, or F for amplitude data
  float sigma = 0;  // its standard uncertainty
};

enum class RecordStatus {
  kReflection,  // a record to store
  kEnd,         // the terminator record (h = k = l = 0) or ";" in column 1
  kBad,         // a field that cannot be read: report and skip
};

// Parses one line (at most 80 characters are looked at; a shorter line counts
// as padded with blanks; control characters must already be blanks). A value
// that reads as infinite or not a number makes the record bad, and so does
// a record (other than the terminator) whose intensity or sigma field is
// blank or lies beyond the line's end: no value was written there. With
// `amplitudes` set, a record whose intensity F^2 or its uncertainty 2 F
// sigma(F) cannot be held as a finite single-precision number is bad too.
RecordStatus parse_hklf_record(std::string_view line, ReflectionRecord& out, bool amplitudes = false);

// One integer field: optional sign and digits, blanks ignored, all blank = 0.
bool read_integer_field(std::string_view field, std::int32_t& value);

// One real field with `implied_decimals` decimals when no point is written.
// False for anything that is not a number, and for a value that is not a
// finite single-precision number.
bool read_real_field(std::string_view field, int implied_decimals, float& value);

}  // namespace tarvo
