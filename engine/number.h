#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace turnova::engine {

// A number field's text as a double: surrounding spaces ignored, a decimal comma read like a
// point, the whole text a number. Anything else (empty, a lone sign or separator, letters)
// reads as no number.
std::optional<double> parseNumber(std::string_view text);

// Plain decimal text: no exponent, no trailing ".0" on whole numbers, the shortest digits that
// read back as the same double.
std::string formatNumber(double value);

// To the nearest whole number, halves to even; saturates at the 64-bit range.
std::int64_t roundHalfEven(double value);

// To the nearest whole number, halves to even; saturates at the 32-bit range.
std::int32_t roundHalfEven32(double value);

}  // namespace turnova::engine
