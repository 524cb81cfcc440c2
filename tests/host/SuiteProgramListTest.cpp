// What a host lists as the programs of each bundle: the one program, named after its product (a
// program without a name fails the program scan of Steinberg's validator).

#include "PrivateRecordNames.h"
#include "Vst3ProgramNames.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

namespace
{
struct Bundle
{
    const char* path;
    const char* product;
};

const Bundle bundles[] = {
    { QUILLOTONE_VST3_PATH, "Quillotone" },
    { TAVELIN_VST3_PATH, "Quillotone Tavelin" },
    { SORVANDE_VST3_PATH, "Quillotone Sorvande" },
};

class SuiteProgramList : public ::testing::TestWithParam<Bundle>
{
protected:
    PrivateRecordNames names;
    Vst3TestHost host;
};

std::string nameOf(const ::testing::TestParamInfo<Bundle>& info)
{
    return juce::String(info.param.product).removeCharacters(" ").toStdString();
}
} // namespace

INSTANTIATE_TEST_SUITE_P(ThreeBundles, SuiteProgramList, ::testing::ValuesIn(bundles), nameOf);

TEST_P(SuiteProgramList, HasOneProgramNamedAfterTheProduct)
{
    juce::String error;
    auto plugin = host.load(GetParam().path, 44100.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(vst3ProgramNames(*plugin).joinIntoString("|"), GetParam().product);
}
