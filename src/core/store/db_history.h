// Clip history kept compactly in the history database: where each clip stood in every stored
// snapshot, without a row per clip per snapshot. Used only by db.cpp, inside its lock and
// transactions. Thread-compatible.
//
// Three tables hold it:
//   history_texts      every text the history uses (clip ids, sequence, track and file names,
//                      media paths) once, under an integer key;
//   history_snapshots  one row per stored snapshot in the order they were stored (`seq`), with
//                      the key of its project file and its timestamp;
//   clip_spans         one row per stretch of consecutive snapshots of one project file in
//                      which a clip stood unchanged: its values, the `seq` of the first snapshot
//                      of the stretch (`first_seq`) and of the file's first snapshot after it in
//                      which the clip no longer stood so (`end_seq`, NULL while it still does).
// A save of a snapshot therefore writes rows only for the clips that are new or changed since the
// file's previous snapshot, and closes the spans of those that changed or went; a clip's history
// is the join of its spans with the file's snapshots inside them. A clip that stands twice with
// the same values in one snapshot has two spans.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/models.h"
#include "core/store/db_sqlite.h"

namespace reelvane::detail {

// Moves the rows of the earlier one-row-per-clip table into the three tables (one span per
// row, ending at its file's next snapshot) and drops it. Creates that table first when missing,
// so a new database takes the same steps.
inline constexpr const char* kCompactClipHistorySql = R"sql(
CREATE TABLE IF NOT EXISTS clip_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    clip_id TEXT,
    snapshot_id TEXT,
    sequence_name TEXT,
    track_name TEXT,
    timeline_in INTEGER,
    timeline_out INTEGER,
    source_in INTEGER,
    source_out INTEGER,
    media_path TEXT,
    speed_ratio REAL DEFAULT 1.0,
    timestamp TEXT
);
CREATE TABLE history_texts (
    id INTEGER PRIMARY KEY,
    text TEXT NOT NULL UNIQUE
);
CREATE TABLE history_snapshots (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    snapshot_id TEXT NOT NULL,
    file_key INTEGER,
    timestamp TEXT
);
CREATE INDEX idx_history_snapshots_file ON history_snapshots(file_key, seq);
CREATE INDEX idx_history_snapshots_id ON history_snapshots(snapshot_id);
CREATE TABLE clip_spans (
    id INTEGER PRIMARY KEY,
    clip_key INTEGER,
    file_key INTEGER,
    first_seq INTEGER NOT NULL,
    end_seq INTEGER,
    sequence_key INTEGER,
    track_key INTEGER,
    timeline_in INTEGER,
    timeline_out INTEGER,
    source_in INTEGER,
    source_out INTEGER,
    media_key INTEGER,
    speed_ratio REAL
);
CREATE INDEX idx_clip_spans_clip ON clip_spans(clip_key);
CREATE INDEX idx_clip_spans_open ON clip_spans(file_key) WHERE end_seq IS NULL;
CREATE INDEX idx_clip_spans_end ON clip_spans(file_key, end_seq) WHERE end_seq IS NOT NULL;

INSERT OR IGNORE INTO history_texts (text)
    SELECT clip_id FROM clip_history WHERE clip_id IS NOT NULL
    UNION SELECT sequence_name FROM clip_history WHERE sequence_name IS NOT NULL
    UNION SELECT track_name FROM clip_history WHERE track_name IS NOT NULL
    UNION SELECT media_path FROM clip_history WHERE media_path IS NOT NULL
    UNION SELECT file_path FROM snapshots WHERE file_path IS NOT NULL
    UNION SELECT h.snapshot_id FROM clip_history h WHERE h.snapshot_id IS NOT NULL
        AND NOT EXISTS (SELECT 1 FROM snapshots s WHERE s.id = h.snapshot_id);

-- Snapshots in the order they were stored: by timestamp, then by their first clip row. Rows of
-- a snapshot whose summary row is gone stand alone, under their snapshot id as file.
WITH firsts AS (
    SELECT snapshot_id, min(id) AS first_row, min(timestamp) AS timestamp
    FROM clip_history GROUP BY snapshot_id
), stored AS (
    SELECT s.id AS snapshot_id, s.file_path AS file,
           coalesce(f.timestamp, s.timestamp) AS timestamp, coalesce(f.first_row, 0) AS first_row
    FROM snapshots s LEFT JOIN firsts f ON f.snapshot_id = s.id
    UNION ALL
    SELECT f.snapshot_id, f.snapshot_id, f.timestamp, f.first_row
    FROM firsts f WHERE f.snapshot_id IS NOT NULL
        AND NOT EXISTS (SELECT 1 FROM snapshots s WHERE s.id = f.snapshot_id)
)
INSERT INTO history_snapshots (snapshot_id, file_key, timestamp)
    SELECT stored.snapshot_id, t.id, stored.timestamp
    FROM stored LEFT JOIN history_texts t ON t.text = stored.file
    ORDER BY stored.timestamp, stored.first_row;

WITH numbered AS (
    SELECT seq, snapshot_id, file_key,
           lead(seq) OVER (PARTITION BY file_key ORDER BY seq) AS next_seq
    FROM history_snapshots
)
INSERT INTO clip_spans (clip_key, file_key, first_seq, end_seq, sequence_key, track_key,
                        timeline_in, timeline_out, source_in, source_out, media_key, speed_ratio)
    SELECT c.id, n.file_key, n.seq, n.next_seq, q.id, k.id, h.timeline_in, h.timeline_out,
           h.source_in, h.source_out, m.id, h.speed_ratio
    FROM clip_history h
    JOIN numbered n ON n.snapshot_id = h.snapshot_id
    LEFT JOIN history_texts c ON c.text = h.clip_id
    LEFT JOIN history_texts q ON q.text = h.sequence_name
    LEFT JOIN history_texts k ON k.text = h.track_name
    LEFT JOIN history_texts m ON m.text = h.media_path
    ORDER BY h.id;

DROP TABLE clip_history;
)sql";

// The open spans of one project file after one of its saves (`seq`), kept between saves so
// that the next save of the file need not read them back. They are grouped by the sequence and
// track names a clip stands under (span keys of different groups never match): `ids` by span key
// (a clip's values), and `digest`, the SHA-256 of the group's clips in the snapshot's order, by
// which a group that did not change carries its spans on without a look at each clip (empty when
// the spans were read back from the database, which keeps no order).
struct OpenSpanGroup {
  std::string digest;
  std::unordered_map<std::string, std::vector<int64_t>> ids;
};
struct OpenSpans {
  int64_t seq = 0;
  std::unordered_map<std::string, OpenSpanGroup> groups;
};
// By project file path; owned by the connection. An entry is put back only after the save
// that made it has committed.
using OpenSpanCache = std::unordered_map<std::string, OpenSpans>;

// Records the snapshot in history_snapshots and brings the spans of its file up to it; takes
// the file's entry out of *cache (used when it is of the file's latest save) and returns the
// open spans after this save, for the caller to keep once the transaction has committed. Runs
// inside the caller's transaction; throws DatabaseError "{doing} {path}: {reason}".
OpenSpans save_clip_spans(SqliteConnection& connection, const ProjectSnapshot& snapshot,
                          const std::string& timestamp, std::string_view doing,
                          OpenSpanCache& cache);

// The clip's history rows, oldest first, as the one-row-per-clip table gave them: id (the rows'
// number in this answer, from 1), clip_id, snapshot_id, sequence_name, track_name, timeline_in,
// timeline_out, source_in, source_out, media_path, speed_ratio, timestamp.
std::vector<Json> clip_history_rows(SqliteConnection& connection, const std::string& clip_id,
                                    std::string_view doing);

}  // namespace reelvane::detail
