/*
 * Checks command-line values, answering with an empty string when a value is acceptable and with a
 * full sentence when it is not. Both numeric validators parse through the same digits-only helper
 * and then apply their own range.
 */
#include "arguments.h"

#include <cstdint>

#include "text.h"

namespace vxcli {

namespace {

// A run of decimal digits that fits a signed 64-bit number.
bool IsWholeNumber(const std::string& text, uint64_t& value) {
  // INT64_MAX has 19 digits, and even 9999999999999999999 fits uint64_t, so the loop cannot wrap
  // before the final comparison. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= static_cast<uint64_t>(INT64_MAX);
}

// The threat field holds 64 UTF-16 units with the terminating zero.
constexpr size_t kThreatUnits = 63;

}  // namespace

CLI::Validator BackupIdCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint64_t value = 0;
        if (!IsWholeNumber(text, value) || value == 0) return "ID must be a positive whole number (not '" + text + "')";
        return std::string();
      },
      "");
}

CLI::Validator NonNegativeCheck(const std::string& what) {
  // Captured by value, because the validator runs after this function has returned.
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        uint64_t value = 0;
        if (!IsWholeNumber(text, value) || value > 0x7FFFFFFFu)
          return what + " must be a whole number from 0 to 2147483647 (not '" + text + "')";
        return std::string();
      },
      "");
}

std::string ThreatNameProblem(const std::string& threat) {
  if (threat.empty()) return "--threat needs a name; the threat name is recorded with every backup";
  // Measured after conversion, since the field counts UTF-16 units: 32 characters beyond U+FFFF
  // make 64 units and are refused.
  size_t units = FromUtf8(threat).size();
  if (units > kThreatUnits) {
    return "--threat takes at most 63 characters, and this name has " + std::to_string(units) +
           "; give a shorter name (nothing was backed up)";
  }
  return std::string();
}

}  // namespace vxcli
