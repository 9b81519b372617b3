/*
 * Checks that PackedMotion adds up three axes, clamps each at its own limits and gives the sum out
 * once. The table cases add in sequence and take twice, the second time expecting zeros. The last
 * test takes while another thread adds, and compares the totals after both are done.
 */
#include "platform/input/packed_motion.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace turnova::input {
namespace {

struct Add {
    std::int64_t dx, dy, dz;
};

struct PackedCase {
    const char* name;
    std::vector<Add> adds;
    Motion expected;
};

void PrintTo(const PackedCase& c, std::ostream* os) { *os << c.name; }

class PackedMotionSums : public ::testing::TestWithParam<PackedCase> {};

TEST_P(PackedMotionSums, TakeReturnsTheSumAndEmpties) {
    PackedMotion motion;
    for (const Add& a : GetParam().adds) motion.add(a.dx, a.dy, a.dz);
    const Motion m = motion.take();
    EXPECT_EQ(m.x, GetParam().expected.x);
    EXPECT_EQ(m.y, GetParam().expected.y);
    EXPECT_EQ(m.z, GetParam().expected.z);
    const Motion after = motion.take();
    EXPECT_EQ(after.x, 0);
    EXPECT_EQ(after.y, 0);
    EXPECT_EQ(after.z, 0);
}

// The limits follow from the bit widths in PackedMotion, so the cases stay right if the widths
// change.
constexpr std::int32_t kMaxX = static_cast<std::int32_t>(PackedMotion::maxOf(PackedMotion::kXBits));
constexpr std::int32_t kMinX = static_cast<std::int32_t>(PackedMotion::minOf(PackedMotion::kXBits));
constexpr std::int32_t kMaxZ = static_cast<std::int32_t>(PackedMotion::maxOf(PackedMotion::kZBits));
constexpr std::int32_t kMinY = static_cast<std::int32_t>(PackedMotion::minOf(PackedMotion::kYBits));

// Clamping happens at each add and not at the take: in back_from_saturation the 10 is lost at the
// limit, so -20 leads to kMaxX - 20 and not to kMaxX - 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedMotionSums,
    ::testing::Values(PackedCase{"nothing", {}, {0, 0, 0}},
                      PackedCase{"one_move", {{5, -3, 1}}, {5, -3, 1}},
                      PackedCase{"signs_mixed", {{-7, 2, -1}, {3, -9, -2}, {-1, 0, 0}}, {-5, -7, -3}},
                      PackedCase{"axes_do_not_bleed", {{-1, 0, 0}, {0, -1, 0}}, {-1, -1, 0}},
                      PackedCase{"x_saturates_high", {{kMaxX, 0, 0}, {100, 0, 0}}, {kMaxX, 0, 0}},
                      PackedCase{"x_saturates_low", {{kMinX, 0, 0}, {-1, 0, 0}}, {kMinX, 0, 0}},
                      PackedCase{"huge_single_add", {{1LL << 40, -(1LL << 40), 1 << 20}}, {kMaxX, kMinY, kMaxZ}},
                      PackedCase{"back_from_saturation", {{kMaxX, 0, 0}, {10, 0, 0}, {-20, 0, 0}}, {kMaxX - 20, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackedMotion, ConcurrentWriterAndReaderLoseNothing) {
    PackedMotion motion;
    constexpr int kAdds = 200000;
    std::thread writer([&] {
        // The z steps alternate between -1 and 1, and kAdds is even, so they cancel out.
        for (int i = 0; i < kAdds; ++i) motion.add(1, -1, (i % 2) ? 1 : -1);
    });
    std::int64_t x = 0, y = 0, z = 0;
    // Every add brings one x, so the loop ends when all the adds have been taken.
    while (x < kAdds) {
        const Motion m = motion.take();
        x += m.x;
        y += m.y;
        z += m.z;
    }
    writer.join();
    // Taken after the join, when nothing more can be added, so a count given out twice would show
    // in the sums.
    const Motion rest = motion.take();
    EXPECT_EQ(x + rest.x, kAdds);
    EXPECT_EQ(y + rest.y, -kAdds);
    EXPECT_EQ(z + rest.z, 0);
}

}  // namespace
}  // namespace turnova::input
