/*
 * Formats an HRESULT as eight hexadecimal digits for messages: E_FAIL gives "0x80004005".
 */
#include "fleet_error.h"

#include <cstdio>

namespace vxfleet {

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

}  // namespace vxfleet
