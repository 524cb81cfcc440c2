// Style presets and the A/B compare: what each press changes, what it keeps, and what the host hears.

#include "ProcessorHarness.h"

#include "ParameterLookup.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

using ProcessorHarness::setParameter;

namespace
{
// For float parameters, whose values pass through the normalised 0 to 1 range and may come back
// slightly rounded. Switches and choices are compared exactly.
constexpr float valueTolerance = 1e-4f;

// The processor is a member of the derived fixture, so it is built after the base's message
// manager and private record names and destroyed before them.
class PresetsAndCompare : public ProcessorHarness::ProcessorFixture
{
protected:
    BrantavoxAudioProcessor processor;

    float valueOf(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // The complete saved state as bytes. Comparing two of these covers everything the processor
    // stores, including what a test does not name.
    juce::MemoryBlock saved()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return block;
    }

    // What the editor's compare button shows.
    juce::String compareButtonText() const { return processor.slotAActive ? "A" : "B"; }
};

// Counts the host notifications per parameter index.
class HostNotifications : public juce::AudioProcessorListener
{
public:
    // The map's operator[] starts an unseen index at zero, so parameters need no registration.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    int total() const
    {
        int sum = 0;
        for (const auto& [index, count] : changes)
            sum += count;
        return sum;
    }

    std::map<int, int> changes;
};

// Records every value the kept parameters pass through, as the audio thread could see them.
class KeptValueWatcher : public juce::AudioProcessorValueTreeState::Listener
{
public:
    void parameterChanged(const juce::String& id, float value) override { seen.push_back({ id, value }); }
    std::vector<std::pair<juce::String, float>> seen;
};

int indexOf(BrantavoxAudioProcessor& processor, const char* id)
{
    // Listeners are told a parameter's index, not its identifier, so a test needs this to look up
    // a count.
    return parameterOf(processor.parameters, id).getParameterIndex();
}

struct PresetRow
{
    const char* name;
    float amount, speed;
    bool formant;
};

// The expected table is written out again here, so a changed number in the processor's own presets
// fails the test.
const PresetRow presetRows[] = {
    { "Natural", 70.0f, 90.0f, true }, { "Standard", 90.0f, 60.0f, true }, { "Hard snap", 100.0f, 4.0f, true },
    { "Robot", 100.0f, 2.0f, false },  { "Gentle", 45.0f, 130.0f, true },
};
} // namespace

TEST_F(PresetsAndCompare, EachPresetSetsItsThreeParametersOnly)
{
    ASSERT_EQ(processor.getNumStylePresets(), 5);
    // These four are not part of a preset. They are set once, before the loop, so a change made by
    // any of the five presets still shows at its turn.
    setParameter(processor, "root", 5.0f);
    setParameter(processor, "scale", 2.0f);
    setParameter(processor, "input", 1.0f);
    setParameter(processor, "gate", -30.0f);

    for (int i = 0; i < 5; ++i)
    {
        const auto& row = presetRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(processor.getStylePresetName(i), row.name);
        processor.applyStylePreset(i);
        EXPECT_NEAR(valueOf("amount"), row.amount, valueTolerance);
        EXPECT_NEAR(valueOf("speed"), row.speed, valueTolerance);
        EXPECT_EQ(valueOf("formant"), row.formant ? 1.0f : 0.0f);
        EXPECT_EQ(valueOf("root"), 5.0f);
        EXPECT_EQ(valueOf("scale"), 2.0f);
        EXPECT_EQ(valueOf("input"), 1.0f);
        EXPECT_NEAR(valueOf("gate"), -30.0f, valueTolerance);
    }
}

TEST_F(PresetsAndCompare, AnIndexOutsideTheTableHasNoNameAndChangesNothing)
{
    const auto before = saved();
    // The valid indices are 0 to 4, so -1 and 5 lie just outside, and the two extremes would
    // expose index arithmetic that overflows.
    for (const int index : { -1, 5, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE(index);
        EXPECT_TRUE(processor.getStylePresetName(index).isEmpty());
        processor.applyStylePreset(index);
        EXPECT_TRUE(saved() == before);
    }
}

TEST_F(PresetsAndCompare, NotifiesTheHostOnlyOfRealChanges)
{
    HostNotifications host;
    processor.addListener(&host);

    // A fresh instance already holds "Standard".
    processor.applyStylePreset(1);
    EXPECT_EQ(host.total(), 0);

    processor.applyStylePreset(3); // "Robot"
    // From "Standard" to "Robot" all three values differ: 90 to 100, 60 to 2 and formant on to
    // off. That makes one notification each, and none for the parameters a preset leaves alone.
    EXPECT_EQ(host.total(), 3);
    EXPECT_EQ(host.changes[indexOf(processor, "amount")], 1);
    EXPECT_EQ(host.changes[indexOf(processor, "speed")], 1);
    EXPECT_EQ(host.changes[indexOf(processor, "formant")], 1);

    processor.applyStylePreset(3);
    // The second press finds the values already in place, so the total stays at 3.
    EXPECT_EQ(host.total(), 3);
    // The fixture's processor outlives this local listener, so it must be taken off before the
    // test returns.
    processor.removeListener(&host);
}

TEST_F(PresetsAndCompare, TogglesBetweenTwoSettings)
{
    // First press: the setting is parked in A, nothing is loaded, B becomes active.
    processor.toggleCompareSlot();
    EXPECT_FALSE(processor.slotA.isEmpty());
    EXPECT_TRUE(processor.slotB.isEmpty());
    EXPECT_EQ(compareButtonText(), "B");
    EXPECT_NEAR(valueOf("amount"), 90.0f, valueTolerance);

    // B is active now, so 40 belongs to B. The next press parks it there and loads the 90 from A,
    // and the press after that brings the 40 back.
    setParameter(processor, "amount", 40.0f);
    processor.toggleCompareSlot();
    EXPECT_EQ(compareButtonText(), "A");
    EXPECT_NEAR(valueOf("amount"), 90.0f, valueTolerance);

    processor.toggleCompareSlot();
    EXPECT_EQ(compareButtonText(), "B");
    EXPECT_NEAR(valueOf("amount"), 40.0f, valueTolerance);
}

TEST_F(PresetsAndCompare, CopyThenToggleLoadsAnIdenticalSetting)
{
    setParameter(processor, "root", 9.0f);
    setParameter(processor, "scale", 2.0f);
    setParameter(processor, "speed", 17.5f);
    setParameter(processor, "bypass", 1.0f);
    // These three are plain members rather than parameters. Setting them checks that a slot
    // carries them as well.
    processor.autoKeyRoot = 9;
    processor.autoKeyMinor = true;
    processor.uiScale = 1.1f;
    const auto before = saved();

    // The copy goes to the inactive slot B. A remains active and empty, since the active slot is
    // filled only when a toggle parks the live setting.
    processor.copyToOtherSlot();
    EXPECT_TRUE(processor.slotAActive);
    EXPECT_TRUE(processor.slotA.isEmpty());
    EXPECT_TRUE(saved() == before);

    processor.toggleCompareSlot();
    EXPECT_FALSE(processor.slotAActive);
    // The toggle loaded B, which held a copy of the live setting, so not a byte of the saved state
    // may differ.
    EXPECT_TRUE(saved() == before);
}

TEST_F(PresetsAndCompare, SwapsEverythingButBypassAndEngineMode)
{
    struct Case
    {
        float bypass, engineMode; // in the parked setting; the live one holds the opposite
    };
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 1.0f, 1.0f }, Case { 1.0f, 0.0f } })
    {
        SCOPED_TRACE(testing::Message() << "parked bypass " << c.bypass << " engine " << c.engineMode);
        // A processor per case, so both slots start empty and the first toggle only parks.
        BrantavoxAudioProcessor p;
        setParameter(p, "bypass", c.bypass);
        setParameter(p, "latmode", c.engineMode);
        setParameter(p, "amount", 33.0f);
        p.autoKeyRoot = 4;
        p.uiScale = 1.2f;
        // Parks amount 33, key root 4 and scale 1.2 in A. What is set from here on belongs to B.
        p.toggleCompareSlot();

        setParameter(p, "bypass", 1.0f - c.bypass);
        setParameter(p, "latmode", 1.0f - c.engineMode);
        setParameter(p, "amount", 77.0f);
        p.autoKeyRoot = 10;
        p.uiScale = 0.8f;

        // Attached after the parameters are set, so it records only what the toggles cause.
        // Comparing values after a swap would miss a parameter that flipped and was put back.
        KeptValueWatcher watcher;
        p.parameters.addParameterListener("bypass", &watcher);
        p.parameters.addParameterListener("latmode", &watcher);
        // The live setting is B with 77, so three toggles load A, B and A again: 33, 77, 33. The
        // third also shows that A survived being parked a second time.
        for (const float expectedAmount : { 33.0f, 77.0f, 33.0f })
        {
            p.toggleCompareSlot();
            // The message calls front() on the list, which is valid because a failed check alone
            // evaluates it, and then the list is not empty.
            EXPECT_TRUE(watcher.seen.empty()) << "a swap flipped " << watcher.seen.front().first;
            EXPECT_NEAR(p.parameters.getRawParameterValue("amount")->load(), expectedAmount, valueTolerance);
            EXPECT_EQ(p.autoKeyRoot, expectedAmount == 33.0f ? 4 : 10);
            EXPECT_EQ(p.uiScale, expectedAmount == 33.0f ? 1.2f : 0.8f);
            // Both keep the live value, the opposite of the parked one, whichever slot was loaded.
            EXPECT_EQ(p.parameters.getRawParameterValue("bypass")->load(), 1.0f - c.bypass);
            EXPECT_EQ(p.parameters.getRawParameterValue("latmode")->load(), 1.0f - c.engineMode);
        }
        // The watcher is destroyed before p, so it must be removed from both parameters first.
        p.parameters.removeParameterListener("bypass", &watcher);
        p.parameters.removeParameterListener("latmode", &watcher);
    }
}
