#include "platform/common/mount_path.h"

namespace turnova::platform {

namespace {

bool octal(char c, char highest = '7') { return c >= '0' && c <= highest; }

}  // namespace

std::string unescapeMountPath(std::string_view written) {
    // Three digits after the backslash; the first at most 3, since a byte's value is at most
    // octal 377.
    constexpr std::size_t kDigits = 3;
    std::string out;
    out.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\\' && i + kDigits < written.size() && octal(written[i + 1], '3') && octal(written[i + 2]) &&
            octal(written[i + 3])) {
            out += static_cast<char>((written[i + 1] - '0') * 64 + (written[i + 2] - '0') * 8 + (written[i + 3] - '0'));
            i += kDigits;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace turnova::platform
