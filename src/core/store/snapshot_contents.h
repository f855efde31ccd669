// A snapshot's stored bytes, wherever a store keeps them (a file in the data directory, a value
// in the team's database): pure ASCII JSON text in one zstd frame (a full snapshot), or a delta
// compressed against the previous snapshot of the same project file and naming it
// (snapshot_delta.h), or plain text as earlier versions wrote it. Encoding and decoding only;
// where the bytes live is the store's. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/models.h"

namespace reelvane {

// A stored snapshot as the next save of its project file is compressed against it.
struct SnapshotBase {
  std::string snapshot_id;
  std::string text;         // the snapshot's text, uncompressed
  std::string file_sha256;  // of its stored bytes
  int depth = 0;            // deltas between it and the full snapshot of its chain (0: full)
  uint64_t full_bytes = 0;  // the stored size of that full snapshot
  // Its records when at hand: a save whose sequences did not change then takes the base's text
  // and makes its delta without a search.
  std::shared_ptr<const ProjectSnapshot> records;
};

// A full snapshot every this many saves of a file at the most, so that reading one back
// decompresses a bounded chain.
constexpr int kMaxDeltaDepth = 63;
// A delta of at least this share of its chain's full snapshot is stored full instead.
constexpr double kDeltaStopsPaying = 0.5;

// A stored snapshot with its records, as a base.
struct LoadedBase {
  ProjectSnapshot snapshot;
  SnapshotBase base;
};

// A snapshot's bytes ready to be stored.
struct EncodedSnapshot {
  std::string bytes;
  std::string base_id;   // the snapshot it is a delta of; empty when it is full
  SnapshotBase as_base;  // this snapshot as the base of the next save of its file
};

// Encodes the snapshot as a delta of `base` (the previous snapshot of the same project file,
// still stored) or, with no base, at the chain's end or when the delta would not pay, in full.
// `base_records`, the records of `base` when at hand, lets a save whose sequences did not change
// take the base's text and make its delta without a search.
EncodedSnapshot encode_snapshot(const ProjectSnapshot& snapshot, const SnapshotBase* base,
                                const ProjectSnapshot* base_records = nullptr);

// How failures name stored bytes: "{kind} {name} is damaged: …", "… a delta of snapshot v0,
// {missing}".
struct ContentsNaming {
  const char* kind = "Snapshot file";
  const char* missing = "whose file is missing";
};

// The stored bytes of a snapshot, with the name failures give them (a file's path).
struct NamedBytes {
  std::string name;
  std::string bytes;
};
// The stored bytes of the snapshot of that id, or nullopt when none are stored. May throw
// SnapshotFileError when they cannot be read.
using BytesLookup = std::function<std::optional<NamedBytes>(const std::string& snapshot_id)>;

// The text of the snapshot stored as `stored`: a full one as it is, a delta by reading its chain
// of bases through `lookup` down to the full snapshot (each checked against the hash and depth
// its delta names) and decompressing back up. Throws SnapshotFileError naming the bytes, with
// the cause nested.
std::string resolve_snapshot_text(const NamedBytes& stored, const BytesLookup& lookup,
                                  const ContentsNaming& naming = {});

// The snapshot of that id stored as `stored`, as a base. Throws as resolve_snapshot_text.
LoadedBase decode_snapshot_base(const std::string& snapshot_id, NamedBytes stored,
                                const BytesLookup& lookup, const ContentsNaming& naming = {});

// The records of a snapshot's text. Throws SnapshotFileError "{kind} {name} is not valid JSON: …"
// or "… is not a valid snapshot: …".
ProjectSnapshot snapshot_from_text(const std::string& text, const std::string& name,
                                   const ContentsNaming& naming = {});

// The sequence at `position` of a snapshot's text (nullopt when there is none), read with only
// the first `keep_clips` clips of each track: the clips after them are default records, there
// to be counted. Throws as snapshot_from_text.
std::optional<Sequence> sequence_from_text(const std::string& text, size_t position,
                                           size_t keep_clips, const std::string& name,
                                           const ContentsNaming& naming = {});

// True when the bytes open with a delta header.
bool is_delta_bytes(std::string_view bytes);

}  // namespace reelvane
