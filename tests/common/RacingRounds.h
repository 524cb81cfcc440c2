#pragma once

#include <atomic>
#include <chrono>
#include <thread>

// Races of many rounds between threads or processes: in every round a coordinator prepares the
// shared state, then releases all racers at once; each racer takes one step and reports whether it
// succeeded; the coordinator judges the round by the number of successes.
//
// The counters are plain lock-free atomics, so they may live in memory that several processes map
// (placement new into a shared mapping):
//
//   RaceCounters counters;
//   std::thread racer ([&] { raceInRounds (counters, rounds, [&] { return claimRecord (record, token); }); });
//   const long bad = coordinateRounds (counters, 1, rounds, [&] { resetRecord(); });
struct RaceCounters
{
    // The round the racers may run; rounds count from 1.
    std::atomic<long> round { 0 };
    // Steps taken by all racers in all rounds so far.
    std::atomic<long> arrived { 0 };
    // Successful steps in the current round.
    std::atomic<long> successes { 0 };
};

static_assert(std::atomic<long>::is_always_lock_free);

// The shared-memory object in which a test hands the counters to racer processes it starts.
inline constexpr const char* claimRaceCountersName = "ClaimRaceCounters";

// Waits without sleeping, but lets another thread run when the machine is busy.
inline void pauseWhileWaiting(int& spins)
{
    if (++spins % 256 == 0)
        std::this_thread::yield();
}

// Racer: runs step once in each of rounds rounds, as soon as the coordinator opens the round.
template <typename Step>
void raceInRounds(RaceCounters& counters, long rounds, Step&& step)
{
    for (long round = 1; round <= rounds; ++round)
    {
        int spins = 0;

        while (counters.round.load(std::memory_order_acquire) < round)
            pauseWhileWaiting(spins);

        if (step())
            counters.successes.fetch_add(1);

        counters.arrived.fetch_add(1);
    }
}

// Coordinator: before each round calls prepare, then opens the round and waits for all racers.
// Returns the number of rounds without exactly one success, or -1 when a round did not end within
// roundTimeout (a racer that never came).
template <typename Prepare>
long coordinateRounds(RaceCounters& counters, int racers, long rounds, Prepare&& prepare,
                      std::chrono::seconds roundTimeout = std::chrono::seconds(20))
{
    long roundsWithoutOneWinner = 0;

    for (long round = 1; round <= rounds; ++round)
    {
        prepare();
        counters.successes.store(0);
        counters.round.store(round, std::memory_order_release);

        int spins = 0;

        const auto deadline = std::chrono::steady_clock::now() + roundTimeout;

        while (counters.arrived.load(std::memory_order_acquire) < racers * round)
        {
            pauseWhileWaiting(spins);

            if (spins % 4096 == 0 && std::chrono::steady_clock::now() > deadline)
                return -1;
        }

        if (counters.successes.load() != 1)
            ++roundsWithoutOneWinner;
    }

    return roundsWithoutOneWinner;
}
