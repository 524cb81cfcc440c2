#pragma once

// A gate threshold at the bottom of its range switches the gate off: the processor never closes
// it and the editor draws no marker for it.
inline constexpr float gateAlwaysOpenDb = -79.5f;
