/*
 * Fills in a name template under the chosen base and has mkdtemp create the directory in the same
 * step.
 */
#include "tests/support/temporary_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace turnova::test {

std::string makeTemporaryDirectory(std::string_view stem, std::string& why, std::string_view base) {
    std::string under(base);
    if (under.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        under = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = under + "/" + std::string(stem) + "-XXXXXX";
    // mkdtemp overwrites the X's in the string's own buffer, so pattern holds the finished path
    // afterwards.
    if (!::mkdtemp(pattern.data())) {
        why = "cannot make a directory in " + under + ": " + std::strerror(errno);
        return {};
    }
    return pattern;
}

}  // namespace turnova::test
