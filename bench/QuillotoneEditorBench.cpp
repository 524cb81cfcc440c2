// What Quillotone's editor costs the message thread: one paint of the whole window (what every
// tick would cost if the editor repainted everything), a paint of the pitch panel alone (a tick
// while singing), and a tick at rest (nothing changed, nothing repainted).

#include "BrantavoxAudioProcessor.h"
#include "BrantavoxAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct OpenEditor
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrantavoxAudioProcessor processor;
    std::unique_ptr<BrantavoxAudioProcessorEditor> editor { dynamic_cast<BrantavoxAudioProcessorEditor*>(
        processor.createEditor()) };
    juce::Image picture { juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType() };

    void paint(juce::Rectangle<int> area)
    {
        juce::Graphics g(picture);
        g.reduceClipRegion(area);
        editor->paintEntireComponent(g, true);
    }
};

void wholeWindowPaint(benchmark::State& state)
{
    OpenEditor open;
    open.processor.detectedPitchHz = 445.0f;
    open.processor.inputPeak = 0.4f;
    for (auto _ : state)
        open.paint(open.editor->getLocalBounds());
}
BENCHMARK(wholeWindowPaint)->Unit(benchmark::kMillisecond);

void pitchPanelPaint(benchmark::State& state)
{
    OpenEditor open;
    open.processor.detectedPitchHz = 445.0f;
    open.processor.inputPeak = 0.4f;
    // The pitch panel with the margin its hand-drawn outline may use.
    for (auto _ : state)
        open.paint({ 16, 52, 428, 124 });
}
BENCHMARK(pitchPanelPaint)->Unit(benchmark::kMillisecond);

void tickAtRest(benchmark::State& state)
{
    OpenEditor open;
    for (auto _ : state)
        open.editor->timerCallback();
}
BENCHMARK(tickAtRest)->Unit(benchmark::kMicrosecond);
} // namespace
