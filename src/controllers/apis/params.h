// Reading integers from request parameters. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace pelora::controllers {

// The strict reading: the whole text is a decimal number with an optional sign ("+7", "-3", "42"),
// digits only, within the 64-bit range. Anything else, the empty text included, is an error.
ErrorOr<int64_t> ParseWholeInt(std::string_view text);

// The lenient reading: as ParseWholeInt, but text that is not a number reads as 0 and a number
// beyond the 64-bit range reads as the nearest limit.
int64_t ParseLenientInt(std::string_view text);

}  // namespace pelora::controllers
