/*
 * Accepts a string only when the whole of it is a decimal long or a finite double within inclusive
 * bounds. The int form parses as long with int bounds, so its narrowing cast cannot overflow.
 */
#include "base/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool parse_long_within(const char *text, long low, long high, long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  // errno catches strtol's out-of-range result; "12x" fails on *end, while "-5" within [-10, 10]
  // passes.
  if (end == text || *end || errno || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_int_within(const char *text, int low, int high, int *out) {
  long v = 0;
  if (!parse_long_within(text, low, high, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_double_within(const char *text, double low, double high, double *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  double v = strtod(text, &end);
  if (end == text || *end || !std::isfinite(v) || v < low || v > high) return false;
  *out = v;
  return true;
}
