/*
 * Turns a snapshot into the bytes a store keeps and back again. Encoding writes the snapshot's
 * text, compresses it against the previous save's text where that pays, and returns the result
 * also as the base for the next save. Decoding follows a delta's chain through the caller's lookup
 * down to a full snapshot, rebuilds the text upwards and parses it into records. The two sides
 * agree through the delta header, whose base id, hash and depth are written when encoding and
 * checked when resolving.
 */
#include "core/store/snapshot_contents.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/base/errors.h"
#include "core/base/hashing.h"
#include "core/base/json_text.h"
#include "core/store/snapshot_delta.h"
#include "core/store/snapshot_reader.h"
#include "core/store/snapshot_text.h"
#include "core/store/zstd_frames.h"

namespace reelvane {
namespace {

// zstd level 3 for full and delta frames alike, measured on the 9 MB text of a 10 000-clip
// snapshot (bench/storage_bench): full frames at level 3 take 17 ms for 858 KB, level 6 53 ms
// for 798 KB, level 9 80 ms for 737 KB; a delta of 20 changes is 1.7 KB at every level from 3 to
// 12, in 11 ms at level 3 and 51 ms at level 9. With a full frame every 64 saves, level 9 would
// save about 2 KB of disk per save and cost a 100 000-clip project's full save half a second.
constexpr int kCompressionLevel = 3;

// No snapshot text is larger than this; a frame that says otherwise is damaged.
constexpr size_t kMaxSnapshotText = size_t{1} << 36;

std::string subject(const ContentsNaming& naming, const std::string& name) {
  return std::string(naming.kind) + " " + name;
}

// Call this only from a catch handler: throw_with_nested attaches the exception being handled as
// the cause.
[[noreturn]] void damaged(const ContentsNaming& naming, const std::string& name,
                          const std::exception& e) {
  std::throw_with_nested(SnapshotFileError(subject(naming, name) + " is damaged: " + e.what()));
}

// An empty result means the bytes are no delta, and callers then treat them as a full snapshot; a
// header that cannot be read throws instead.
std::optional<detail::DeltaStart> delta_start_of(const ContentsNaming& naming,
                                                 const std::string& name, std::string_view bytes) {
  try {
    return detail::read_delta_start(bytes);
  } catch (const std::runtime_error& e) {
    damaged(naming, name, e);
  }
}

// The text of a full snapshot's bytes.
std::string full_text(const ContentsNaming& naming, const std::string& name, std::string bytes) {
  if (!detail::starts_with_zstd_frame(bytes)) return bytes;
  try {
    return detail::zstd_decompress(bytes);
  } catch (const std::runtime_error& e) {
    damaged(naming, name, e);
  }
}

}  // namespace

EncodedSnapshot encode_snapshot(const ProjectSnapshot& snapshot, const SnapshotBase* base,
                                const ProjectSnapshot* base_records) {
  EncodedSnapshot encoded;
  // A save that changed no sequence (a re-save, a change outside them) is the base's text but
  // for its first fields.
  std::optional<detail::ReusedText> reused;
  // Reuse needs both the base's text and its records, since the records are what the new snapshot
  // is compared with.
  if (base && base_records) {
    reused = detail::reuse_snapshot_text(snapshot, *base_records, base->text);
  }
  std::string text;
  if (reused) {
    text = std::move(reused->text);
  } else {
    // The text is about as long as the previous one: grown once, not doubled and copied.
    if (base) detail::reserve_text(text, base->text.size() + base->text.size() / 8);
    detail::write_snapshot_text(snapshot, [&](std::string_view piece) { text += piece; });
  }
  // A base at depth 62 still gives a delta, at depth 63; a base at 63 forces a full snapshot, so a
  // chain holds at most 64 saves. A snapshot stored again under its own id must not become a delta
  // of itself, as its chain would never reach a full one.
  if (base && base->depth < kMaxDeltaDepth && !base->text.empty() &&
      base->snapshot_id != snapshot.snapshot_id) {
    std::string frame;
    if (reused) {
      frame = detail::zstd_frame_of_prefix_tail(text, reused->head, base->text, reused->base_from,
                                                kCompressionLevel);
    }
    // Reached without reused text, or when the shortcut gave no frame: compresses with the whole
    // base text as prefix.
    if (frame.empty()) frame = detail::zstd_compress(text, kCompressionLevel, base->text);
    // Measured against the full snapshot that starts the chain, not against the base's own stored
    // size. With a full snapshot of 800,000 bytes, a frame of 399,999 is kept as a delta and one
    // of 400,000 is dropped.
    if (static_cast<double>(frame.size()) <
        kDeltaStopsPaying * static_cast<double>(base->full_bytes)) {
      // The hash ties the delta to the base's exact stored bytes: storing the base again in other
      // bytes, even with the same text, makes this delta unresolvable.
      const detail::DeltaHeader header{base->snapshot_id, base->file_sha256, base->depth + 1,
                                       base->full_bytes};
      encoded.bytes = detail::delta_header_frame(header) + frame;
      encoded.base_id = base->snapshot_id;
      encoded.as_base.depth = header.depth;
      encoded.as_base.full_bytes = header.full_bytes;
    }
  }
  // Still empty when no delta was tried or it did not pay. Depth stays 0 and base_id empty, which
  // marks a full snapshot that starts a new chain.
  if (encoded.bytes.empty()) {
    encoded.bytes = detail::zstd_compress(text, kCompressionLevel);
    encoded.as_base.full_bytes = encoded.bytes.size();
  }
  encoded.as_base.snapshot_id = snapshot.snapshot_id;
  // Hashes the stored bytes, not the text, so it has to come after they are final; the next
  // delta's header carries this value.
  encoded.as_base.file_sha256 = sha256_hex(encoded.bytes);
  encoded.as_base.text = std::move(text);
  return encoded;
}

// Works in two passes: down the chain to collect the deltas, then back up to decompress them,
// because each delta needs its base's complete text first.
std::string resolve_snapshot_text(const NamedBytes& stored, const BytesLookup& lookup,
                                  const ContentsNaming& naming) {
  std::optional<detail::DeltaStart> start = delta_start_of(naming, stored.name, stored.bytes);
  if (!start) return full_text(naming, stored.name, stored.bytes);
  struct Link {
    std::string name;
    std::string bytes;
    size_t frame_offset;
  };
  std::vector<Link> deltas;
  std::string current = stored.name;
  std::string bytes = stored.bytes;
  std::string text;
  for (;;) {
    const detail::DeltaHeader& header = start->header;
    std::optional<NamedBytes> base = lookup(header.base_id);
    if (!base) {
      throw SnapshotFileError(subject(naming, current) + " is a delta of snapshot " +
                              header.base_id + ", " + naming.missing);
    }
    // Checked before the base is read any further, so a replaced base is reported as such and not
    // as a failed decompression.
    if (sha256_hex(base->bytes) != header.base_sha256) {
      throw SnapshotFileError(subject(naming, current) + " is a delta of snapshot " +
                              header.base_id + " as it was before, not of " + base->name);
    }
    std::optional<detail::DeltaStart> base_start = delta_start_of(naming, base->name, base->bytes);
    const int base_depth = base_start ? base_start->header.depth : 0;
    // Each base must be exactly one step shallower, so a delta at depth 3 passes through 2 and 1
    // to a full snapshot at 0. This also stops ids that name each other in a circle.
    if (base_depth != header.depth - 1) {
      throw SnapshotFileError(subject(naming, current) + " is delta " +
                              std::to_string(header.depth) + " of its chain, but its base " +
                              base->name + " is " + std::to_string(base_depth));
    }
    deltas.push_back({current, std::move(bytes), start->frame_offset});
    if (!base_start) {
      text = full_text(naming, base->name, std::move(base->bytes));
      break;
    }
    // `header` refers into `start`, so it must not be used for the old link once `start` is
    // replaced below.
    current = std::move(base->name);
    bytes = std::move(base->bytes);
    start = std::move(base_start);
  }
  // The deltas were collected deepest first, so they are applied from the back: a chain of 3, 2, 1
  // is decompressed as 1, 2, 3, each result being the prefix of the next.
  for (size_t i = deltas.size(); i-- > 0;) {
    const Link& link = deltas[i];
    try {
      text = detail::zstd_decompress_with_prefix(
          std::string_view(link.bytes).substr(link.frame_offset), text, kMaxSnapshotText);
    } catch (const std::runtime_error& e) {
      damaged(naming, link.name, e);
    }
  }
  return text;
}

// Rebuilds the same fields encode_snapshot returns in as_base, so a save after a restart can
// continue the chain. The records go into loaded.snapshot; base.records stays unset.
LoadedBase decode_snapshot_base(const std::string& snapshot_id, NamedBytes stored,
                                const BytesLookup& lookup, const ContentsNaming& naming) {
  LoadedBase loaded;
  loaded.base.snapshot_id = snapshot_id;
  loaded.base.file_sha256 = sha256_hex(stored.bytes);
  if (const std::optional<detail::DeltaStart> start =
          delta_start_of(naming, stored.name, stored.bytes)) {
    loaded.base.depth = start->header.depth;
    loaded.base.full_bytes = start->header.full_bytes;
  } else {
    // A full snapshot is the start of its own chain, so its own stored size is the measure for
    // later deltas.
    loaded.base.full_bytes = stored.bytes.size();
  }
  loaded.base.text = resolve_snapshot_text(stored, lookup, naming);
  loaded.snapshot = snapshot_from_text(loaded.base.text, stored.name, naming);
  return loaded;
}

ProjectSnapshot snapshot_from_text(const std::string& text, const std::string& name,
                                   const ContentsNaming& naming) {
  // The fast reader gives no reason when it declines a text; the general parser below then either
  // accepts it or supplies the error message.
  if (std::optional<ProjectSnapshot> snapshot = detail::read_snapshot_text_fast(text)) {
    return std::move(*snapshot);
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::throw_with_nested(
        SnapshotFileError(subject(naming, name) + " is not valid JSON: " + json_parse_problem(e)));
  }
  try {
    return from_json<ProjectSnapshot>(value);
  } catch (const JsonFormError& e) {
    std::throw_with_nested(
        SnapshotFileError(subject(naming, name) + " is not a valid snapshot: " + e.what()));
  }
}

std::optional<Sequence> sequence_from_text(const std::string& text, size_t position,
                                           size_t keep_clips, const std::string& name,
                                           const ContentsNaming& naming) {
  detail::SkimmedSequence skimmed = detail::read_sequence_text_fast(text, position, keep_clips);
  // An empty sequence is a valid answer here; only a text out of shape goes on to the full parse.
  if (skimmed.in_shape) return std::move(skimmed.sequence);
  ProjectSnapshot snapshot = snapshot_from_text(text, name, naming);
  if (position >= snapshot.sequences.size()) return std::nullopt;
  return std::move(snapshot.sequences[position]);
}

// Looks only at how the bytes open, so true does not promise that the header or the delta can be
// read.
bool is_delta_bytes(std::string_view bytes) { return detail::starts_with_skippable_frame(bytes); }

}  // namespace reelvane
