// The editor's time boxes: what a person may type, and how a time is shown.
#include "ui/TimeSpinBox.h"

#include <gtest/gtest.h>

namespace {

// name becomes part of the test's name. An empty seconds means the text has to be refused.
struct Typed {
    const char* name;
    const char* text;
    std::optional<double> seconds;
};

class TimeSpinBoxParse : public ::testing::TestWithParam<Typed> { };

TEST_P(TimeSpinBoxParse, ReadsMinutesAndSecondsOrPlainSeconds)
{
    const std::optional<double> got = TimeSpinBox::parse(QString::fromUtf8(GetParam().text));
    // Stops on a mismatch, so when got holds a value below, the expected one does too.
    ASSERT_EQ(got.has_value(), GetParam().seconds.has_value());
    if (got) {
        EXPECT_DOUBLE_EQ(*got, *GetParam().seconds);
    }
}

// 1:15.5 is 1 x 60 + 15.5 = 75.5. After a colon the seconds must stay below 60, so 1:60 is
// refused, while plain seconds may go beyond it.
INSTANTIATE_TEST_SUITE_P(Texts, TimeSpinBoxParse,
    ::testing::Values(Typed { "PlainSeconds", "75.5", 75.5 }, Typed { "MinutesAndSeconds", "1:15.5", 75.5 },
        Typed { "AsShown", "1:15.500", 75.5 }, Typed { "LeadingPoint", ".25", 0.25 },
        Typed { "LongMinutes", "20:00.000", 1200.0 }, Typed { "SpacesAround", " 2.5 ", 2.5 },
        Typed { "SixtySecondsAfterMinutes", "1:60", std::nullopt }, Typed { "Negative", "-1", std::nullopt },
        Typed { "Words", "one", std::nullopt }, Typed { "Empty", "", std::nullopt },
        Typed { "TwoColons", "1:2:3", std::nullopt }),
    [](const ::testing::TestParamInfo<Typed>& info) { return std::string(info.param.name); });

TEST(TimeSpinBox, ShowsMinutesSecondsAndMilliseconds)
{
    EXPECT_EQ(TimeSpinBox::format(0.0), QStringLiteral("0:00.000"));
    EXPECT_EQ(TimeSpinBox::format(75.5), QStringLiteral("1:15.500"));
    // Rounds to 60000 ms first and then splits into 1 minute and 0 seconds. Splitting first would
    // show 0:60.000, which parse would not accept.
    EXPECT_EQ(TimeSpinBox::format(59.9996), QStringLiteral("1:00.000")) << "rounded as a whole, not per field";
    // Minutes have no upper limit of their own here: 1260 / 60 = 21.
    EXPECT_EQ(TimeSpinBox::format(1260.0), QStringLiteral("21:00.000"));
    // What is shown reads back as the same time.
    for (double s : { 0.1, 12.345, 600.007 })
        EXPECT_DOUBLE_EQ(*TimeSpinBox::parse(TimeSpinBox::format(s)), s);
}

} // namespace
