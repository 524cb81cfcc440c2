// One small host per process of the end-to-end tests: loads one built VST3 bundle under a private
// record-name prefix and plays one part of a session, reporting on stdout, one line per fact.
//
//   suite_host listener <Tavelin.vst3> <prefix> <seconds>   the A minor cadence, then D minor held; real time
//   suite_host tuner <Quillotone.vst3> <prefix>             sings against the song record, prints output pitches
//   suite_host singer <Quillotone.vst3> <prefix> <seconds>  sings a melody with sing-to-MIDI on; real time
//   suite_host member <Sorvande.vst3> <prefix> <seconds>    prints every MIDI message it emits; real time
//
// Exit code 0 on success, 2 on bad arguments, 3 when the bundle cannot be loaded, 4 when the
// song never arrived.

#include "ChordProgression.h"
#include "PitchMeasure.h"
#include "ProcessInBlocks.h"
#include "SuiteSession.h"
#include "TestSignals.h"
#include "Vst3TestHost.h"

#include "SharedMemory.h"
#include "SharedRecordLink.h"
#include "SongKeyExchange.h"
#include "SteadyClock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace
{
using Clock = std::chrono::steady_clock;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

bool setParameter(juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    auto* parameter = parameterNamed(plugin, name);
    if (parameter == nullptr)
        return false;
    parameter->setValueNotifyingHost(normalised);
    return true;
}

// Plays mono audio through the plug-in block by block, in real time: after each block the message
// loop runs (the plug-in's timers live there) until the block's duration has passed. Calls
// onBlock with every block's MIDI output and its start time.
template <typename OnBlock>
void playInRealTime(Vst3TestHost& host, juce::AudioPluginInstance& plugin, const std::vector<float>& mono,
                    OnBlock onBlock)
{
    using namespace SuiteSession;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto start = Clock::now();
    for (size_t first = 0; first + blockSize <= mono.size(); first += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, mono.data() + first, blockSize);
        midi.clear();
        plugin.processBlock(buffer, midi);
        onBlock(midi);

        const auto due = start + std::chrono::microseconds(static_cast<long long>((first + blockSize) * 1e6 / rate));
        host.runMessageLoopUntil([due] { return Clock::now() >= due; }, 1000);
    }
}

std::vector<float> silence(double seconds)
{
    return std::vector<float>(static_cast<size_t>(seconds * SuiteSession::rate), 0.0f);
}

void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

int listen(Vst3TestHost& host, juce::AudioPluginInstance& plugin, double seconds)
{
    auto chords = ChordProgression::aMinorCadence();
    chords.push_back({ SuiteSession::heldChordRoot, true, seconds - 4.0 });
    const auto song = ChordProgression::render(chords, SuiteSession::rate);
    plugin.prepareToPlay(SuiteSession::rate, SuiteSession::blockSize);
    bool announced = false;
    playInRealTime(host, plugin, song,
                   [&](const juce::MidiBuffer&)
                   {
                       if (!std::exchange(announced, true))
                           say("listening");
                   });
    plugin.releaseResources();
    return 0;
}

// The song record as this process reads it: true once it is live with a key.
bool readSong(SharedRecordLink& reader, SongKey& key)
{
    if (!reader.hasView())
        reader.openSongRecord(false);
    return readLiveSongKey(reader.songRecord(), steadyMillis(), key) && key.keyRoot >= 0;
}

// Sings one steady note for a while and reports the output's pitch over its last half second.
void singAndMeasure(juce::AudioPluginInstance& plugin, const char* label, double note)
{
    using namespace SuiteSession;
    const int samples = static_cast<int>(sungNoteSeconds * rate);
    const auto output =
        processMonoInBlocks(plugin, TestSignals::vowelTone(rate, TestSignals::noteToHz(note), samples), blockSize);
    const int window = static_cast<int>(0.5 * rate);
    const double hz = PitchMeasure::fundamental(output, samples - window, window, rate);
    say(std::string(label) + " " + std::to_string(hz));
}

int tune(Vst3TestHost& host, juce::AudioPluginInstance& plugin)
{
    using namespace SuiteSession;
    if (!setParameter(plugin, "Amount", 1.0f) || !setParameter(plugin, "Tune to song", 0.0f) ||
        !setParameter(plugin, "Lock to chord notes", 0.0f))
        return 2;
    plugin.prepareToPlay(rate, blockSize);

    // Wait until the listener has heard enough of the song to have both the key and the held chord.
    SharedRecordLink reader;
    SongKey key;
    const bool arrived =
        host.runMessageLoopUntil([&] { return readSong(reader, key) && key.chordRoot == heldChordRoot; }, 20000);
    say("song " + std::to_string(key.keyRoot) + " " + std::to_string(key.keyMinor) + " " +
        std::to_string(key.chordRoot) + " " + std::to_string(key.chordMinor));
    if (!arrived)
        return 4;

    singAndMeasure(plugin, "untuned", offKeyNote);
    setParameter(plugin, "Tune to song", 1.0f);
    singAndMeasure(plugin, "tuned", offKeyNote);
    setParameter(plugin, "Lock to chord notes", 1.0f);
    singAndMeasure(plugin, "chordlock", keyNoteOutsideChord);
    plugin.releaseResources();
    return 0;
}

int sing(Vst3TestHost& host, juce::AudioPluginInstance& plugin, double seconds)
{
    using namespace SuiteSession;
    if (!setParameter(plugin, "Sorvande", 1.0f))
        return 2;
    plugin.prepareToPlay(rate, blockSize);

    // Time for the member to connect first: it plays only what is sung after it connected.
    std::vector<float> voice = silence(leadInSeconds);
    for (int note : melody)
    {
        append(voice,
               TestSignals::vowelTone(rate, TestSignals::noteToHz(note), static_cast<int>(melodyNoteSeconds * rate)));
        append(voice, silence(melodyGapSeconds));
    }
    const double sung = static_cast<double>(voice.size()) / rate;
    append(voice, TestSignals::vowelTone(rate, TestSignals::noteToHz(heldLastNote),
                                         static_cast<int>((seconds - sung) * rate)));

    say("ready");
    playInRealTime(host, plugin, voice, [](const juce::MidiBuffer&) {});
    plugin.releaseResources();
    return 0;
}

int play(Vst3TestHost& host, juce::AudioPluginInstance& plugin, double seconds)
{
    using namespace SuiteSession;
    plugin.prepareToPlay(rate, blockSize);
    say("running");
    const auto start = Clock::now();
    playInRealTime(host, plugin, silence(seconds),
                   [&](const juce::MidiBuffer& midi)
                   {
                       const auto ms =
                           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                       for (const auto metadata : midi)
                       {
                           const auto byte = [&metadata](int i)
                           { return i < metadata.numBytes ? static_cast<int>(metadata.data[i]) : -1; };
                           char line[64];
                           std::snprintf(line, sizeof(line), "midi %lld %d %d %d", static_cast<long long>(ms), byte(0),
                                         byte(1), byte(2));
                           say(line);
                       }
                   });
    plugin.releaseResources();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string role = argv[1];
    const juce::String bundle = argv[2];
    const char* prefix = argv[3];
    const double seconds = argc > 4 ? std::atof(argv[4]) : 0.0;

    // The bundle's own copy of the link code reads the prefix from the environment.
    setSharedMemoryNamePrefix(prefix);
    setenv(sharedMemoryNamePrefixVariable, prefix, 1);

    Vst3TestHost host;
    juce::String error;
    auto plugin = host.load(bundle, SuiteSession::rate, SuiteSession::blockSize, error);
    if (plugin == nullptr)
    {
        say("error " + error.toStdString());
        return 3;
    }

    int result = 2;
    if (role == "listener")
        result = listen(host, *plugin, seconds);
    else if (role == "tuner")
        result = tune(host, *plugin);
    else if (role == "singer")
        result = sing(host, *plugin, seconds);
    else if (role == "member")
        result = play(host, *plugin, seconds);

    plugin.reset();
    say("done");
    return result;
}
