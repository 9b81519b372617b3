#include "platform/common/mount_path.h"

#include <gtest/gtest.h>

#include <string>

namespace turnova::platform {
namespace {

struct PathCase {
    const char* written;  // as the mount table has it
    std::string path;
};

TEST(UnescapeMountPath, OctalEscapesBecomeTheirBytesAndNothingElseChanges) {
    const PathCase cases[] = {
        {"/media/dj/USB\\040STICK", "/media/dj/USB STICK"},
        {"/a\\011b\\012c", std::string("/a\tb\nc")},
        {"/back\\134slash", "/back\\slash"},
        {"/\\040\\040", "/  "},
        {"/plain/path", "/plain/path"},
        {"", ""},
        {"/cut\\04", "/cut\\04"},         // too few digits at the end
        {"/cut\\0", "/cut\\0"},
        {"/high\\400", "/high\\400"},     // past a byte's value
        {"/not\\08x", "/not\\08x"},       // 8 is no octal digit
        {"/lone\\x", "/lone\\x"},
        {"/\\134040", "/\\040"},          // an escaped backslash is not read again
    };
    for (const PathCase& c : cases) EXPECT_EQ(unescapeMountPath(c.written), c.path) << c.written;
}

}  // namespace
}  // namespace turnova::platform
