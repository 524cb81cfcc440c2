#pragma once

#include "RecordedNote.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Ticks per quarter note of every exported clip.
inline constexpr int recordedClipTicksPerQuarterNote = 960;

// The tempo the clip's ticks are counted in: the host's tempo when it is above 1 bpm, at most
// 999 bpm; 120 bpm for a tempo of 1 or less and for one that is not a finite number.
double recordedClipBpm(double hostBpm) noexcept;

// The recording as a one-track MIDI file of channel-1 notes at 960 ticks per quarter note: a time of
// s seconds lands on s x (bpm / 60) x 960 ticks, with bpm = recordedClipBpm(hostBpm). An open
// note lasts 0.25 s and a closed one of no positive length 0.1 s. No tempo or meta events are added.
juce::MidiFile makeRecordedMidiClip(const std::vector<RecordedNote>& notes, double hostBpm);
