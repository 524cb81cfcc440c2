#pragma once

#include "ConformanceSubject.h"

#include <functional>
#include <string>
#include <vector>

// What this program checks: its products, the host rates and block sizes of the grid, and
// whether it reaches the processors directly (state, parameters and automation are checked in
// process only, where the processor's own parameters and allocations are seen without a host's
// additions in between).
struct ConformanceScope
{
    // The route's name, first in every test name ("InProcess" or "Vst3").
    std::string route;
    std::vector<ConformanceSubject> subjects;
    std::vector<double> sampleRates;
    std::vector<int> blockSizes;
    bool inProcess = false;
    // A host may hand over blocks longer than the prepared size: JUCE's processor contract
    // allows it, while VST3 bounds every block by the prepared maximum.
    bool hostBlocksMayExceedPreparedSize = false;
};

// This program's scope; defined once per program by its route's file (InProcessRoute.cpp or
// Vst3Route.cpp), together with the two declarations below.
const ConformanceScope& conformanceScope();

// Runs this thread's message loop until condition holds or timeoutMs passed (a host's message
// thread between its audio callbacks); true when it held.
bool runConformanceMessagesUntil(const std::function<bool()>& condition, int timeoutMs);
