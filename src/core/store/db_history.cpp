/*
 * Saving compares a snapshot with the open spans of its file's previous save, first by group and
 * then by clip. A group with an equal digest is carried over whole; in other groups each clip
 * looks for an old span under its key and gets a new row when there is none. Matched spans are
 * taken out of the old set on the way, so whatever remains there at the end is closed. Reading
 * goes the other way and joins spans with the snapshots of their file by `seq`. Keys and digests
 * stay in memory, which is why numbers go into them as raw bytes.
 */
#include "core/store/db_history.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/base/hashing.h"

namespace reelvane::detail {

namespace {

// What makes two appearances of a clip the same: every stored value, as one byte string.
std::string span_key(std::string_view clip_id, std::string_view sequence, std::string_view track,
                     const std::optional<std::string_view>& media, int64_t timeline_in,
                     int64_t timeline_out, int64_t source_in, int64_t source_out, double speed) {
  // The fixed part takes 57 bytes: four text lengths (16), the media flag (1), four integers (32)
  // and the speed (8). The 96 reserved leave 39 for the media path before the string has to grow.
  std::string key;
  key.reserve(clip_id.size() + sequence.size() + track.size() + 96);
  // Each text follows its length, so "ab" with "c" and "a" with "bc" give different keys.
  const auto text = [&](std::string_view t) {
    const auto size = static_cast<uint32_t>(t.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(t);
  };
  text(clip_id);
  text(sequence);
  text(track);
  // The flag keeps a clip without media apart from one whose path is empty.
  key += media ? '\1' : '\0';
  if (media) text(*media);
  for (const int64_t v : {timeline_in, timeline_out, source_in, source_out}) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // Speeds are compared by their bits, not within a tolerance: the smallest difference makes a
  // different key.
  const auto bits = std::bit_cast<uint64_t>(speed);
  key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
  return key;
}

void append_text(std::string& out, std::string_view text) {
  const auto size = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

// The group of spans a clip stands in: its sequence's and its track's names.
std::string group_key(std::string_view sequence, std::string_view track) {
  // Sequences or tracks that share their names share a group. "A" and "V1" give 4 + 1 + 4 + 2 = 11
  // bytes.
  std::string key;
  key.reserve(sequence.size() + track.size() + 8);
  append_text(key, sequence);
  append_text(key, track);
  return key;
}

// A clip's values but for its group's names, for the group's digest.
void append_clip(std::string& out, const Clip& clip) {
  // Must cover every value span_key covers except the two names, which are equal wherever two
  // digests are compared. A value left out here would let a group with a changed clip pass as
  // unchanged.
  append_text(out, clip.clip_id);
  // The conditional makes a temporary optional, which the reference keeps alive until the function
  // ends.
  const std::optional<std::string>& path =
      clip.media_ref ? clip.media_ref->file_path : std::optional<std::string>();
  out += path ? '\1' : '\0';
  if (path) append_text(out, *path);
  for (const int64_t v : {clip.timeline_in, clip.timeline_out, clip.source_in, clip.source_out}) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  const auto bits = std::bit_cast<uint64_t>(clip.speed_ratio);
  out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

// The tracks of one snapshot by group, in the snapshot's order.
struct SnapshotGroup {
  std::string key;
  // Both names point into the snapshot, as the tracks do, so a group must not outlive it.
  const std::string* sequence = nullptr;
  const std::string* track = nullptr;
  std::vector<const Track*> tracks;
};

// Repeated names join the group where they first appeared: tracks V1, V2, V1 of one sequence give
// two groups, the first with two tracks.
std::vector<SnapshotGroup> groups_of(const ProjectSnapshot& snapshot) {
  std::vector<SnapshotGroup> groups;
  // Holds positions, not pointers, because the vector moves its elements as it grows.
  std::unordered_map<std::string, size_t> index;
  const auto add = [&](const Sequence& sequence, const Track& track) {
    std::string key = group_key(sequence.name, track.name);
    const auto [found, added] = index.try_emplace(key, groups.size());
    if (added) {
      groups.push_back(
          {.key = std::move(key), .sequence = &sequence.name, .track = &track.name, .tracks = {}});
    }
    groups[found->second].tracks.push_back(&track);
  };
  // This order decides the order of clips in a digest. Reordered tracks or clips of one group
  // change the digest, but the clips then still match by key and no span is written.
  for (const Sequence& sequence : snapshot.sequences) {
    for (const Track& track : sequence.video_tracks) add(sequence, track);
    for (const Track& track : sequence.audio_tracks) add(sequence, track);
  }
  return groups;
}

// Keys of history_texts, looked up or added once per text per save.
class TextKeys {
 public:
  // Keeps a reference and a view, so the connection and the text of `doing` must outlive this
  // object.
  TextKeys(SqliteConnection& connection, std::string_view doing)
      : connection_(connection), doing_(doing) {}

  // Looks in this save's own map, then in the table, and inserts the text only when both lack it.
  // The object lives for one save, so ids from a transaction that was rolled back are not reused
  // by the next.
  int64_t key(const std::string& text) {
    const auto found = keys_.find(text);
    if (found != keys_.end()) return found->second;
    Statement lookup(connection_, "SELECT id FROM history_texts WHERE text = ?", doing_);
    lookup.bind(1, std::string_view(text));
    int64_t id = 0;
    if (lookup.next()) {
      id = lookup.integer(0);
      // Steps the statement to its end; the UNIQUE text allows no second row.
      while (lookup.next()) {
      }
    } else {
      Statement add(connection_, "INSERT INTO history_texts (text) VALUES (?) RETURNING id",
                    doing_);
      add.bind(1, std::string_view(text));
      // An insert that returns no row gave no id, so it counts as a failure.
      if (!add.next()) connection_.fail(doing_);
      id = add.integer(0);
      while (add.next()) {
      }
    }
    keys_.emplace(text, id);
    return id;
  }

 private:
  SqliteConnection& connection_;
  const std::string_view doing_;
  std::unordered_map<std::string, int64_t> keys_;
};

}  // namespace

// Example: a clip first saved at seq 1 and unchanged at seq 2 keeps one row with first_seq 1. If
// it has moved in the file's next save, at seq 5, that row gets end_seq 5 and a new row starts
// with first_seq 5. The end is exclusive, so the two never overlap.
OpenSpans save_clip_spans(SqliteConnection& connection, const ProjectSnapshot& snapshot,
                          const std::string& timestamp, std::string_view doing,
                          OpenSpanCache& cache) {
  TextKeys texts(connection, doing);
  const int64_t file_key = texts.key(snapshot.file_path);

  // Has to run before the new row is inserted, which would otherwise be the maximum itself. For a
  // file without saves max() gives one NULL row and previous_seq stays 0, which no stored row has.
  Statement latest(connection, "SELECT max(seq) FROM history_snapshots WHERE file_key = ?", doing);
  latest.bind(1, file_key);
  int64_t previous_seq = 0;
  while (latest.next()) {
    if (!latest.is_null(0)) previous_seq = latest.integer(0);
  }

  Statement add_snapshot(
      connection,
      "INSERT INTO history_snapshots (snapshot_id, file_key, timestamp) VALUES (?, ?, ?) "
      "RETURNING seq",
      doing);
  add_snapshot.bind(1, std::string_view(snapshot.snapshot_id))
      .bind(2, file_key)
      .bind(3, std::string_view(timestamp));
  if (!add_snapshot.next()) connection.fail(doing);
  // AUTOINCREMENT gives a number above every earlier one, even after rows were deleted, so span
  // ranges can be compared by `seq` alone.
  const int64_t seq = add_snapshot.integer(0);
  while (add_snapshot.next()) {
  }

  // The open spans of the file are the clips of its previous save: kept from that save when
  // it is still the file's latest, else read back.
  OpenSpans before;
  if (const auto kept = cache.find(snapshot.file_path); kept != cache.end()) {
    if (previous_seq != 0 && kept->second.seq == previous_seq) before = std::move(kept->second);
    // Dropped whether it was used or not: if this save fails, the next one finds no entry and
    // reads the spans from the database.
    cache.erase(kept);
  }
  if (before.groups.empty() && previous_seq != 0) {
    Statement open_spans(connection,
                         "SELECT sp.id, c.text, q.text, k.text, m.text, sp.media_key, "
                         "sp.timeline_in, sp.timeline_out, sp.source_in, sp.source_out, "
                         "sp.speed_ratio "
                         "FROM clip_spans sp "
                         "LEFT JOIN history_texts c ON c.id = sp.clip_key "
                         "LEFT JOIN history_texts q ON q.id = sp.sequence_key "
                         "LEFT JOIN history_texts k ON k.id = sp.track_key "
                         "LEFT JOIN history_texts m ON m.id = sp.media_key "
                         "WHERE sp.file_key = ? AND sp.end_seq IS NULL",
                         doing);
    open_spans.bind(1, file_key);
    while (open_spans.next()) {
      const std::optional<std::string_view> media =
          open_spans.is_null(5) ? std::nullopt : std::optional(open_spans.text(4));
      // Groups read back have an empty digest, which equals no computed one, so their clips are
      // all compared one by one. A key holds a list of ids because equal clips have a span each.
      before.groups[group_key(open_spans.text(2), open_spans.text(3))]
          .ids[span_key(open_spans.text(1), open_spans.text(2), open_spans.text(3), media,
                        open_spans.integer(6), open_spans.integer(7), open_spans.integer(8),
                        open_spans.integer(9), open_spans.real(10))]
          .push_back(open_spans.integer(0));
    }
  }

  OpenSpans after{.seq = seq, .groups = {}};
  Statement add_span(connection,
                     "INSERT INTO clip_spans (clip_key, file_key, first_seq, sequence_key, "
                     "track_key, timeline_in, timeline_out, source_in, source_out, media_key, "
                     "speed_ratio) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                     doing);
  std::string bytes;
  for (SnapshotGroup& group : groups_of(snapshot)) {
    bytes.clear();
    for (const Track* track : group.tracks) {
      for (const Clip& clip : track->clips) append_clip(bytes, clip);
    }
    // A group without clips gets the digest of no bytes and so matches itself in the next save.
    std::string digest = sha256_hex(bytes);
    const auto old = before.groups.find(group.key);
    if (old != before.groups.end() && old->second.digest == digest) {
      // Every clip of the group unchanged: its spans go on.
      after.groups.emplace(std::move(group.key), std::move(old->second));
      // Without this the closing loop below would end the spans just carried over.
      before.groups.erase(old);
      continue;
    }
    // Null for a group the previous save did not have; all its clips then get new spans.
    std::unordered_map<std::string, std::vector<int64_t>>* open =
        old != before.groups.end() ? &old->second.ids : nullptr;
    OpenSpanGroup& kept = after.groups[std::move(group.key)];
    kept.digest = std::move(digest);
    kept.ids.reserve(open ? open->size() : 0);
    for (const Track* track : group.tracks) {
      for (const Clip& clip : track->clips) {
        const std::optional<std::string>& path =
            clip.media_ref ? clip.media_ref->file_path : std::optional<std::string>();
        const std::optional<std::string_view> media =
            path ? std::optional<std::string_view>(*path) : std::nullopt;
        std::string key =
            span_key(clip.clip_id, *group.sequence, *group.track, media, clip.timeline_in,
                     clip.timeline_out, clip.source_in, clip.source_out, clip.speed_ratio);
        if (open) {
          const auto found = open->find(key);
          // Each old id is used once. With ids 7 and 8 under a key and one such clip left, 8 goes
          // on and 7 is closed below; with three such clips, the third finds the list empty and
          // gets a new row.
          if (found != open->end() && !found->second.empty()) {
            // Unchanged: its span goes on.
            kept.ids[std::move(key)].push_back(found->second.back());
            found->second.pop_back();
            continue;
          }
        }
        // end_seq is not set, so the row starts out open.
        add_span.bind(1, texts.key(clip.clip_id))
            .bind(2, file_key)
            .bind(3, seq)
            .bind(4, texts.key(*group.sequence))
            .bind(5, texts.key(*group.track))
            .bind(6, clip.timeline_in)
            .bind(7, clip.timeline_out)
            .bind(8, clip.source_in)
            .bind(9, clip.source_out);
        if (path) {
          add_span.bind(10, texts.key(*path));
        } else {
          // Bound explicitly because the statement is reused and SQLite keeps a parameter's value
          // between runs.
          add_span.bind_null(10);
        }
        add_span.bind(11, clip.speed_ratio);
        if (!add_span.next()) connection.fail(doing);
        kept.ids[std::move(key)].push_back(add_span.integer(0));
        while (add_span.next()) {
        }
      }
    }
  }

  // What is left of the previous save's spans changed or went.
  Statement close_span(connection, "UPDATE clip_spans SET end_seq = ? WHERE id = ?", doing);
  // This includes groups whose sequence or track is gone; a snapshot without sequences closes
  // every open span of its file.
  for (const auto& [group_name, group] : before.groups) {
    for (const auto& [key, ids] : group.ids) {
      for (const int64_t id : ids) close_span.bind(1, seq).bind(2, id).run();
    }
  }
  return after;
}

// A span with first_seq 3 and end_seq 7 in a file saved at 3, 5, 6 and 7 gives rows for 3, 5 and
// 6. IS also pairs NULL file keys, and the left joins keep spans that lack a name or media.
std::vector<Json> clip_history_rows(SqliteConnection& connection, const std::string& clip_id,
                                    std::string_view doing) {
  // Rows of one snapshot share a timestamp; the order of storing keeps them apart.
  Statement query(
      connection,
      "SELECT row_number() OVER (ORDER BY hs.timestamp, hs.seq, sp.id) AS id, "
      "c.text AS clip_id, hs.snapshot_id AS snapshot_id, q.text AS sequence_name, "
      "k.text AS track_name, sp.timeline_in AS timeline_in, sp.timeline_out AS timeline_out, "
      "sp.source_in AS source_in, sp.source_out AS source_out, m.text AS media_path, "
      "sp.speed_ratio AS speed_ratio, hs.timestamp AS timestamp "
      "FROM history_texts c "
      "JOIN clip_spans sp ON sp.clip_key = c.id "
      "JOIN history_snapshots hs ON hs.file_key IS sp.file_key AND hs.seq >= sp.first_seq "
      "AND (sp.end_seq IS NULL OR hs.seq < sp.end_seq) "
      "LEFT JOIN history_texts q ON q.id = sp.sequence_key "
      "LEFT JOIN history_texts k ON k.id = sp.track_key "
      "LEFT JOIN history_texts m ON m.id = sp.media_key "
      "WHERE c.text = ? ORDER BY hs.timestamp, hs.seq, sp.id",
      doing);
  return query.bind(1, std::string_view(clip_id)).rows();
}

}  // namespace reelvane::detail
