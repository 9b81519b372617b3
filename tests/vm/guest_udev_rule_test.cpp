// The package's udev rule on a real kernel, in the test guest (tests/vm/run installs the package
// there): udev's database, as it stands once a device made through uinput has been added, gives
// the uaccess tag to pointing devices and never to a node udev calls a keyboard.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/vm/guest_program.h"
#include "tests/vm/virtual_device.h"

using namespace turnova::test;
using Kind = VirtualDevice::Kind;

namespace {

struct RuleCase {
    const char* name;
    Kind kind;
    bool tagged;
    std::vector<const char*> properties;  // what udev calls the device, so that the case is the one named
    std::vector<const char*> notProperties;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class PointerRule : public ::testing::TestWithParam<RuleCase> {};

// udev's properties of the device behind `node`, "NAME=value" a line.
std::string udevProperties(const std::string& node) {
    int status = 0;
    const std::string said = captureOutput({"udevadm", "info", "--query=property", "--name=" + node},
                                           currentEnvironment(), status);
    return status == 0 ? said : std::string();
}

std::string property(const std::string& properties, const std::string& name) {
    std::istringstream lines(properties);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return {};
}

TEST_P(PointerRule, TagsPointingDevicesAndNeverAKeyboard) {
    const RuleCase& c = GetParam();
    std::string why;
    const auto device = VirtualDevice::make(c.kind, kDeviceWithin, why);
    ASSERT_TRUE(device) << why;
    const std::string properties = udevProperties(device->node());
    ASSERT_FALSE(properties.empty()) << "udevadm knows nothing of " << device->node();
    for (const char* p : c.properties)
        EXPECT_NE(("\n" + properties).find(std::string("\n") + p + "\n"), std::string::npos) << p << "\n" << properties;
    for (const char* p : c.notProperties)
        EXPECT_EQ(("\n" + properties).find(std::string("\n") + p + "\n"), std::string::npos) << p << "\n" << properties;
    // The tags of the event that added it, not those any earlier event may have left.
    const std::string tags = property(properties, "CURRENT_TAGS");
    EXPECT_EQ(tags.find(":uaccess:") != std::string::npos, c.tagged) << device->name() << ": CURRENT_TAGS=" << tags;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PointerRule,
    ::testing::Values(
        RuleCase{"mouse", Kind::Mouse, true, {"ID_INPUT_MOUSE=1"}, {"ID_INPUT_KEYBOARD=1"}},
        RuleCase{"touchpad", Kind::Clickpad, true, {"ID_INPUT_TOUCHPAD=1"}, {"ID_INPUT_KEYBOARD=1"}},
        RuleCase{"pointing_stick", Kind::PointingStick, true, {"ID_INPUT_POINTINGSTICK=1"}, {"ID_INPUT_KEYBOARD=1"}},
        RuleCase{"mouse_with_keys", Kind::MouseWithKeys, true, {"ID_INPUT_MOUSE=1", "ID_INPUT_KEY=1"},
                 {"ID_INPUT_KEYBOARD=1"}},
        RuleCase{"keyboard", Kind::Keyboard, false, {"ID_INPUT_KEYBOARD=1"}, {}},
        RuleCase{"keyboard_with_mouse_buttons", Kind::KeyboardWithButtons, false,
                 {"ID_INPUT_KEYBOARD=1", "ID_INPUT_MOUSE=1"}, {}},
        RuleCase{"keyboard_and_mouse", Kind::KeyboardAndMouse, false, {"ID_INPUT_KEYBOARD=1", "ID_INPUT_MOUSE=1"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
