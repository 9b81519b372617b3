/*
 * Runs the number-field rules on plain in-memory fields, without a window, and checks the order of
 * writes as well as the final texts. Each field calls its rule from inside the write that changes
 * it, so a rule that corrects its own field is entered again before it returns. The shared log
 * records this nesting, and the parameterised cases compare it line by line.
 */
#include "ui/number_field_rules.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace turnova::ui {
namespace {

// A field that, like a text box, runs its change rule inside every write that changes its text,
// and logs each run with its nesting depth.
class RuledField : public TextField {
public:
    // The log is kept by reference, so it must outlive the field. Two fields given the same log
    // show how their writes interleave.
    RuledField(std::string name, std::string text, std::vector<std::string>& log)
        : name_(std::move(name)), text_(std::move(text)), log_(log) {}

    // Assigned after construction because the rule's lambda refers to the field itself. While it
    // is empty, changes are only logged.
    std::function<void()> rule;

    std::string text() const override { return text_; }
    void setText(const std::string& text) override {
        log_.push_back("set " + name_ + " " + text);
        // The write is logged even when the text is the same, but the rule does not run then. This
        // is what ends the recursion once a rule writes what is already there.
        if (text == text_) return;
        text_ = text;
        change();
    }
    // What typing does: the text changes, then the rule runs.
    void change() {
        // One counter serves all fields, so a mirror changed from inside the amplitude's rule is
        // indented below it, two spaces per level.
        static int depth = 0;
        log_.push_back(std::string(depth * 2, ' ') + "run " + name_ + " " + text_);
        ++depth;
        if (rule) rule();
        --depth;
    }
    // Unlike setText, this runs the rule even for an unchanged text and logs no "set" line, so
    // typing "100" over "100" still gives one run.
    void type(const std::string& text) {
        text_ = text;
        change();
    }

private:
    std::string name_;
    std::string text_;
    std::vector<std::string>& log_;
};

struct SweepCase {
    const char* typed;
    const char* expected;
    std::vector<std::string> log;
};

// GoogleTest uses this to name the case in its messages instead of dumping the struct.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

class SweepBoundRule : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepBoundRule, EndsWithTheTextAndRunsNested) {
    const SweepCase& c = GetParam();
    std::vector<std::string> log;
    RuledField bound("max", "100", log);
    bound.rule = [&] { sweepBoundChanged(bound); };
    bound.type(c.typed);
    EXPECT_EQ(bound.text(), c.expected);
    EXPECT_EQ(log, c.log);
}

// The range is -10000 to 100 with both ends allowed. "100,5" is read with a decimal comma and cut
// to 100, and spaces around a number are ignored, but "150abc" is no number and stays as typed.
// The second run finds a valid text and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SweepBoundRule,
    testing::Values(
        SweepCase{"+", "0", {"run max +", "set max 0", "  run max 0"}},
        SweepCase{"-", "0", {"run max -", "set max 0", "  run max 0"}},
        SweepCase{"150", "100", {"run max 150", "set max 100", "  run max 100"}},
        SweepCase{"100.5", "100", {"run max 100.5", "set max 100", "  run max 100"}},
        SweepCase{"100,5", "100", {"run max 100,5", "set max 100", "  run max 100"}},
        SweepCase{"-10001", "-10000", {"run max -10001", "set max -10000", "  run max -10000"}},
        SweepCase{"-2000", "-2000", {"run max -2000"}},
        SweepCase{"100", "100", {"run max 100"}},
        SweepCase{"-10000", "-10000", {"run max -10000"}},
        SweepCase{"", "", {"run max "}},
        SweepCase{"abc", "abc", {"run max abc"}},
        SweepCase{",", ",", {"run max ,"}},
        SweepCase{"150abc", "150abc", {"run max 150abc"}},
        SweepCase{" 150 ", "100", {"run max  150 ", "set max 100", "  run max 100"}}));

struct AmplitudeCase {
    const char* typed;
    const char* amplitude;
    const char* mirror;
    std::vector<std::string> log;
};

void PrintTo(const AmplitudeCase& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

class AmplitudeRule : public testing::TestWithParam<AmplitudeCase> {};

TEST_P(AmplitudeRule, KeepsTheMirrorOpposite) {
    const AmplitudeCase& c = GetParam();
    std::vector<std::string> log;
    RuledField amplitude("amp", "-3000", log);
    // The mirror gets no rule, so its "run" line only shows that its text changed.
    RuledField mirror("mirror", "3000", log);
    amplitude.rule = [&] { amplitudeChanged(amplitude, mirror); };
    amplitude.type(c.typed);
    EXPECT_EQ(amplitude.text(), c.amplitude);
    EXPECT_EQ(mirror.text(), c.mirror);
    EXPECT_EQ(log, c.log);
}

// For "-" the nested run sees "0" and leaves the mirror alone; the outer run then carries on and
// sets the mirror to "0". A typed "0" has no outer run, so the mirror keeps 3000. "12,5" keeps its
// comma, while the mirror gets a point.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmplitudeRule,
    testing::Values(
        AmplitudeCase{"-", "0", "0",
                      {"run amp -", "set amp 0", "  run amp 0", "set mirror 0", "  run mirror 0"}},
        AmplitudeCase{"3000", "3000", "-3000", {"run amp 3000", "set mirror -3000", "  run mirror -3000"}},
        AmplitudeCase{"-2500", "-2500", "2500", {"run amp -2500", "set mirror 2500", "  run mirror 2500"}},
        AmplitudeCase{"12,5", "12,5", "-12.5", {"run amp 12,5", "set mirror -12.5", "  run mirror -12.5"}},
        AmplitudeCase{"0", "0", "3000", {"run amp 0"}},
        AmplitudeCase{"-0", "-0", "3000", {"run amp -0"}},
        AmplitudeCase{"+", "+", "3000", {"run amp +"}},
        AmplitudeCase{"", "", "3000", {"run amp "}},
        AmplitudeCase{"x1", "x1", "3000", {"run amp x1"}},
        AmplitudeCase{".", ".", "3000", {"run amp ."}}));

// The inversion step writes the amplitude's opposite back into the field; the rule inside that
// write brings the mirror along at once, and writing the same text again changes nothing.
TEST(AmplitudeRule, FollowsEveryEngineWrite) {
    std::vector<std::string> log;
    RuledField amplitude("amp", "-3000", log);
    RuledField mirror("mirror", "3000", log);
    amplitude.rule = [&] { amplitudeChanged(amplitude, mirror); };
    // The first value differs from the starting "-3000"; an equal one would return early and never
    // reach the rule.
    for (const char* text : {"3000", "-3000", "3000"}) {
        amplitude.setText(text);
        EXPECT_EQ(mirror.text(), std::to_string(-std::stoi(text)));
    }
}

}  // namespace
}  // namespace turnova::ui
