#include "RecordOwnership.h"

#include "AtomicField.h"
#include "SteadyClock.h"

bool isHeartbeatFresh(std::int64_t heartbeatMs, std::int64_t nowMs) noexcept
{
    // The distance between two int64 values always fits in a uint64, while their signed difference
    // can overflow for a corrupt heartbeat.
    const auto distance = nowMs >= heartbeatMs
                              ? static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(heartbeatMs)
                              : static_cast<std::uint64_t>(heartbeatMs) - static_cast<std::uint64_t>(nowMs);
    return distance <= static_cast<std::uint64_t>(heartbeatTimeoutMs);
}

namespace
{
// Both records begin with the same magic, version, active, owner and heartbeat fields, so one
// template carries each rule for both.
constexpr std::uint32_t expectedMagic(const SongRecord&) noexcept { return songRecordMagic; }
constexpr std::uint32_t expectedMagic(const MidiRecord&) noexcept { return midiRecordMagic; }

template <typename Record>
bool hasMagic(const Record& record) noexcept
{
    return atomicField(record.magic).load(std::memory_order_acquire) == expectedMagic(record);
}

template <typename Record>
bool isLive(const Record* record, std::int64_t nowMs) noexcept
{
    return record != nullptr && hasMagic(*record) && atomicField(record->ownerToken).load() != 0 &&
           atomicField(record->active).load() != 0 && isHeartbeatFresh(atomicField(record->heartbeatMs).load(), nowMs);
}

template <typename Record>
bool owns(const Record& record, std::uint32_t token) noexcept
{
    return token != 0 && atomicField(record.ownerToken).load() == static_cast<std::int32_t>(token);
}

template <typename Record, typename Clock>
bool claim(Record& record, std::uint32_t token, Clock&& readClock) noexcept
{
    // A zero token would "claim" a free record without marking it as taken.
    if (token == 0)
        return false;

    const auto ownToken = static_cast<std::int32_t>(token);
    std::int32_t owner = atomicField(record.ownerToken).load();

    if (owner == ownToken)
        return true;

    // The owner is loaded before the heartbeat, and every claimer stamps the heartbeat before it
    // swaps the owner: whoever sees a new owner also sees its fresh stamp.
    const std::int64_t nowMs = readClock();
    std::int64_t heartbeat = atomicField(record.heartbeatMs).load();

    if (owner != 0 && isHeartbeatFresh(heartbeat, nowMs))
        return false;

    // Only one of the claimers that judged this very heartbeat stale gets to replace it; the others
    // fail here. The owner swap then settles claimers of a free record, which all may have read
    // the same heartbeat within one millisecond.
    if (!atomicField(record.heartbeatMs).compare_exchange_strong(heartbeat, nowMs))
        return false;

    return atomicField(record.ownerToken).compare_exchange_strong(owner, ownToken);
}

template <typename Record>
void refresh(Record& record) noexcept
{
    atomicField(record.heartbeatMs).exchange(steadyMillis());
    atomicField(record.active).exchange(1);
}

template <typename Record>
bool refreshIfOwner(Record& record, std::uint32_t token) noexcept
{
    if (!owns(record, token))
        return false;

    refresh(record);
    return true;
}

template <typename Record>
bool release(Record& record, std::uint32_t token) noexcept
{
    if (!owns(record, token))
        return false;

    atomicField(record.active).exchange(0);
    std::int32_t expected = static_cast<std::int32_t>(token);
    return atomicField(record.ownerToken).compare_exchange_strong(expected, 0);
}
}

bool hasRecordMagic(const SongRecord& record) noexcept { return hasMagic(record); }
bool hasRecordMagic(const MidiRecord& record) noexcept { return hasMagic(record); }

bool isRecordLive(const SongRecord* record, std::int64_t nowMs) noexcept { return isLive(record, nowMs); }
bool isRecordLive(const MidiRecord* record, std::int64_t nowMs) noexcept { return isLive(record, nowMs); }

bool ownsRecord(const SongRecord& record, std::uint32_t token) noexcept { return owns(record, token); }
bool ownsRecord(const MidiRecord& record, std::uint32_t token) noexcept { return owns(record, token); }

bool claimRecord(SongRecord& record, std::uint32_t token) noexcept { return claim(record, token, steadyMillis); }
bool claimRecord(MidiRecord& record, std::uint32_t token) noexcept { return claim(record, token, steadyMillis); }

bool claimRecord(SongRecord& record, std::uint32_t token, std::int64_t nowMs) noexcept
{
    return claim(record, token, [nowMs] { return nowMs; });
}

bool claimRecord(MidiRecord& record, std::uint32_t token, std::int64_t nowMs) noexcept
{
    return claim(record, token, [nowMs] { return nowMs; });
}

void refreshRecord(SongRecord& record) noexcept { refresh(record); }
void refreshRecord(MidiRecord& record) noexcept { refresh(record); }

bool refreshRecordIfOwner(SongRecord& record, std::uint32_t token) noexcept { return refreshIfOwner(record, token); }
bool refreshRecordIfOwner(MidiRecord& record, std::uint32_t token) noexcept { return refreshIfOwner(record, token); }

bool releaseRecord(SongRecord& record, std::uint32_t token) noexcept { return release(record, token); }
bool releaseRecord(MidiRecord& record, std::uint32_t token) noexcept { return release(record, token); }
