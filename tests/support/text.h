// Text helpers for test messages: UTF-16 (WString) to UTF-8.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxtest {

inline std::string Narrow(const WString& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

// A null pointer is shown as "(null)", since building a WString from it would be undefined.
inline std::string Narrow(const WCHAR* text) { return text == nullptr ? std::string("(null)") : Narrow(WString(text)); }

}  // namespace vxtest
