/*
 * Converts between the text of number fields and doubles, and rounds doubles to integers. Parsing
 * and formatting use from_chars and to_chars, which ignore the locale, so a decimal comma is
 * turned into a point by hand. roundHalfEven32 narrows the 64-bit result in a second step.
 */
#include "engine/number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace turnova::engine {

std::optional<double> parseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    // from_chars takes no leading '+', which a typed field may well hold.
    std::string_view digits(s);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars takes a minus itself, so without this check "+-5" would read as -5.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::fixed);
    // A partial match is refused: "1.000,5" has become "1.000.5", where reading stops at the
    // second point.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // from_chars also accepts "inf" and "nan".
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::string formatNumber(double value) {
    if (value == 0) value = 0;  // no "-0"
    // The longest finite doubles take under 330 characters in fixed form.
    char buffer[512];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::int64_t roundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    const double r = std::nearbyint(value);
    // The bound is 2^63, one past the largest int64; casting a double that large is undefined.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::int32_t roundHalfEven32(double value) {
    const std::int64_t r = roundHalfEven(value);
    if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (r < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace turnova::engine
