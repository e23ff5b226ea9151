// The edge of every exported function of the POSIX layer: nothing may throw
// out of an extern "C" function, so lack of memory inside one becomes its
// failure value with ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <new>

#include "platform/posix/errors.h"

namespace vxplat {

template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    Fail(ERROR_GEN_FAILURE);
  }
  return failure;
}

}  // namespace vxplat
