#pragma once

#include <string>
#include <string_view>

namespace turnova::test {

// Makes a new directory of this process's own, `stem` followed by six random characters, under
// `base`, or $TMPDIR where `base` is empty, or /tmp where neither is set. Its path, or empty with
// `why` naming the directory and the reason when it cannot be made. Any thread.
std::string makeTemporaryDirectory(std::string_view stem, std::string& why, std::string_view base = {});

}  // namespace turnova::test
