#pragma once

#include <cstdint>

#include "MidiRecord.h"
#include "SongRecord.h"

// The ownership rules shared by both records: at most one writer at a time claims a record by
// compare-and-swap of its owner token and keeps its heartbeat fresh; readers use a record only while
// it is live. Every function here is lock-free and allocation-free and calls nothing of the operating
// system but the steady clock, so the audio thread may call it.
//
// Writer, per frame or chunk:
//
//   if (claimRecord (*record, ownerToken))  { write payload ...;  refreshRecord (*record); }
//
// Reader, per block:
//
//   if (isRecordLive (link.midiRecord(), steadyMillis())) ...

// Milliseconds after the last heartbeat during which an owned record still counts as live.
inline constexpr std::int64_t heartbeatTimeoutMs = 2000;

// True when a heartbeat is at most heartbeatTimeoutMs old at nowMs (2000 exactly is still fresh).
// A heartbeat more than heartbeatTimeoutMs ahead of the clock cannot come from a running writer and
// counts as stale; extreme values never overflow.
bool isHeartbeatFresh(std::int64_t heartbeatMs, std::int64_t nowMs) noexcept;

// True when the record carries its magic, i.e. a creator has initialised it.
bool hasRecordMagic(const SongRecord& record) noexcept;
bool hasRecordMagic(const MidiRecord& record) noexcept;

// The readers' test, in order: a view, the magic, an owner, the active flag and a fresh heartbeat.
bool isRecordLive(const SongRecord* record, std::int64_t nowMs) noexcept;
bool isRecordLive(const MidiRecord* record, std::int64_t nowMs) noexcept;

// True when the record's owner is the given token.
bool ownsRecord(const SongRecord& record, std::uint32_t token) noexcept;
bool ownsRecord(const MidiRecord& record, std::uint32_t token) noexcept;

// Claims the record for the token: true at once when it already owns it (the heartbeat is not
// touched); false while another owner's heartbeat is fresh or when another writer wins the race;
// otherwise takes the free or stale record over. The takeover first replaces the very heartbeat it
// judged by the claim time (compare-and-swap), then swaps the owner, so of any number of writers
// racing for one record, in one process or several, exactly one wins. Reads the steady clock only
// when the record is not already owned.
bool claimRecord(SongRecord& record, std::uint32_t token) noexcept;
bool claimRecord(MidiRecord& record, std::uint32_t token) noexcept;

// The same claim judged at the given time instead of the steady clock (for tests and callers that
// already read the clock).
bool claimRecord(SongRecord& record, std::uint32_t token, std::int64_t nowMs) noexcept;
bool claimRecord(MidiRecord& record, std::uint32_t token, std::int64_t nowMs) noexcept;

// Owner, after writing its payload: heartbeat = steadyMillis, then active = 1.
void refreshRecord(SongRecord& record) noexcept;
void refreshRecord(MidiRecord& record) noexcept;

// Refreshes only while the token still owns the record (it may have been displaced meanwhile);
// true when it refreshed.
bool refreshRecordIfOwner(SongRecord& record, std::uint32_t token) noexcept;
bool refreshRecordIfOwner(MidiRecord& record, std::uint32_t token) noexcept;

// Gives the record up when the token owns it: active = 0, then the owner swapped from the token to 0.
// Heartbeat, payload and ring stay as they are. True when the record was released.
// A Quillotone releasing the MIDI record uses releaseMidiRecord, which also ends its sounding note.
bool releaseRecord(SongRecord& record, std::uint32_t token) noexcept;
bool releaseRecord(MidiRecord& record, std::uint32_t token) noexcept;
