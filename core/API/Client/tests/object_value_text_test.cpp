// Values as text with their unit: the instrument's text is the value alone,
// and the object puts the descriptor's unit after it once, whether the text
// came with a publication or from a conversion.
#include "ObjectSessionFixture.h"

#include <functional>

namespace ObjectTest {
namespace {

class ObjectValueTextTest : public ObjectSessionFixture {};

TEST_F(ObjectValueTextTest, TheUnitFollowsTheInstrumentsTextOnce)
{
    ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    ObjectPtr tune = lookUp("|System Preferences|Master Tune");
    ObjectPtr voiceMode = lookUp("|marivelle|Program|Layer 1|Voice Mode");
    ASSERT_TRUE(volume && tune && voiceMode);
    struct Case {
        const char* what;
        std::function<std::string()> text;
        const char* expected;
    } cases[] = {
        {"the cached value, converted", [&] { return volume->getValueText(true); }, "100 dB"},
        {"a float, converted", [&] { return tune->getValueText(true); }, "0 cents"},
        {"another value than the cached one",
         [&] { return volume->getValueAsTextWithUnit(Pelmora::Variant(std::int32_t{5})); }, "5 dB"},
        {"a list entry has no unit", [&] { return voiceMode->getValueText(true); }, "Poly"},
        {"the text published with a new value",
         [&] {
             objects().setValue(Defaults::kLayer1VolumeId, Values::int32(64));
             settle();
             return volume->getValueText(true);
         },
         "64 dB"},
        {"the same without the unit", [&] { return volume->getValueText(false); }, "64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text(), c.expected);
    }
}

} // namespace
} // namespace ObjectTest
