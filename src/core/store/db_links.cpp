/*
 * Stores and reads the links between a copied project file and the file it continues, and works
 * out such a link for a file's first save. The search counts the sequence ids that save shares
 * with the latest save of every other file and picks the best match. It only returns the link;
 * storing it takes a separate call to the insert.
 */
#include "core/store/db_links.h"

#include <algorithm>
#include <unordered_set>

namespace reelvane::detail {
namespace {

// Statements stay prepared by their text's address: each query is one literal.
#define REELVANE_LINK_COLUMNS                                                                    \
  "SELECT file_path, origin_file_path, origin_snapshot_id, first_snapshot_id, shared_sequences " \
  "FROM project_links "
constexpr const char* kLinkOfFile = REELVANE_LINK_COLUMNS "WHERE file_path = ?";
// A replaced link is inserted as a new row, so linking a file again normally moves it to the
// front.
constexpr const char* kLinksToFile =
    REELVANE_LINK_COLUMNS "WHERE origin_file_path = ? ORDER BY rowid DESC";
#undef REELVANE_LINK_COLUMNS

// Reads by position, so it must follow the column order of the shared SELECT above.
ProjectLink read_link(const Statement& row) {
  return ProjectLink{.file_path = std::string(row.text(0)),
                     .origin_file_path = std::string(row.text(1)),
                     .origin_snapshot_id = std::string(row.text(2)),
                     .first_snapshot_id = std::string(row.text(3)),
                     .shared_sequences = row.integer(4)};
}

}  // namespace

void insert_project_link(SqliteConnection& connection, const ProjectLink& link,
                         std::string_view doing) {
  // REPLACE keeps one link per file: a second one for the same file_path takes the place of the
  // first.
  Statement insert(
      connection,
      "INSERT OR REPLACE INTO project_links (file_path, origin_file_path, "
      "origin_snapshot_id, first_snapshot_id, shared_sequences) VALUES (?, ?, ?, ?, ?)",
      doing);
  insert.bind(1, std::string_view(link.file_path))
      .bind(2, std::string_view(link.origin_file_path))
      .bind(3, std::string_view(link.origin_snapshot_id))
      .bind(4, std::string_view(link.first_snapshot_id))
      .bind(5, link.shared_sequences)
      .run();
}

std::optional<ProjectLink> project_link_row(SqliteConnection& connection,
                                            const std::string& file_path, std::string_view doing) {
  Statement query(connection, kLinkOfFile, doing);
  query.bind(1, std::string_view(file_path));
  if (!query.next()) return std::nullopt;
  return read_link(query);
}

std::vector<ProjectLink> continuation_rows(SqliteConnection& connection,
                                           const std::string& origin_file_path,
                                           std::string_view doing) {
  Statement query(connection, kLinksToFile, doing);
  query.bind(1, std::string_view(origin_file_path));
  std::vector<ProjectLink> out;
  while (query.next()) out.push_back(read_link(query));
  return out;
}

std::optional<ProjectLink> find_origin(SqliteConnection& connection, const ProjectSnapshot& first,
                                       std::string_view doing) {
  // A set, so an id that occurs twice in the snapshot is looked up and counted once.
  std::unordered_set<std::string> ids;
  for (const Sequence& sequence : first.sequences) {
    // Empty ids identify nothing and would tie unrelated files together.
    if (!sequence.sequence_id.empty()) ids.insert(sequence.sequence_id);
  }
  if (ids.empty()) return std::nullopt;
  // Every other file's latest save holding one of the sequences, with how many of its own it
  // has; a save is a file's latest when no later one of that file was stored.
  Statement query(connection,
                  "SELECT s.file_path, s.id, s.sequence_count, q.sequence_id FROM "
                  "snapshot_sequences q JOIN snapshots s ON s.id = q.snapshot_id "
                  "WHERE q.sequence_id = ? AND s.file_path <> ? AND NOT EXISTS (SELECT 1 FROM "
                  "snapshots t WHERE t.file_path = s.file_path AND t.seq > s.seq)",
                  doing);
  struct Candidate {
    std::string file_path;
    int64_t sequence_count = 0;
    // The join gives a row for each matching sequence, so a save holding one id twice appears
    // twice; the set counts it once.
    std::unordered_set<std::string> shared;
  };
  std::vector<std::pair<std::string, Candidate>> candidates;  // by snapshot id, in found order
  // The set has no fixed order, but the choice below goes by shared count and `seq`, not by the
  // order in which candidates were found.
  for (const std::string& id : ids) {
    query.bind(1, std::string_view(id)).bind(2, std::string_view(first.file_path));
    while (query.next()) {
      const std::string snapshot_id(query.text(1));
      auto it = std::find_if(candidates.begin(), candidates.end(),
                             [&](const auto& c) { return c.first == snapshot_id; });
      if (it == candidates.end()) {
        candidates.push_back({snapshot_id, Candidate{.file_path = std::string(query.text(0)),
                                                     .sequence_count = query.integer(2)}});
        // push_back may have moved the elements, so the iterator is taken anew.
        it = candidates.end() - 1;
      }
      it->second.shared.insert(id);
    }
  }
  std::optional<ProjectLink> best;
  int64_t best_seq = -1;
  for (const auto& [snapshot_id, c] : candidates) {
    const auto shared = static_cast<int64_t>(c.shared.size());
    // At least half of the candidate's own sequences must be shared: 2 of 4 is enough (4 < 4 is
    // false), 2 of 5 is not (4 < 5). Sequences that only the new file has do not count against it.
    if (shared * 2 < c.sequence_count) continue;
    Statement order(connection, "SELECT seq FROM snapshots WHERE id = ?", doing);
    order.bind(1, std::string_view(snapshot_id));
    const int64_t seq = order.next() ? order.integer(0) : 0;
    // More shared sequences win; on a tie the save stored later does. With 3 shared at seq 10 and
    // 3 at seq 12, the second is chosen, whichever comes first.
    if (best && (shared < best->shared_sequences ||
                 (shared == best->shared_sequences && seq <= best_seq))) {
      continue;
    }
    best = ProjectLink{.file_path = first.file_path,
                       .origin_file_path = c.file_path,
                       .origin_snapshot_id = snapshot_id,
                       .first_snapshot_id = first.snapshot_id,
                       .shared_sequences = shared};
    best_seq = seq;
  }
  // Empty when no candidate shares enough.
  return best;
}

}  // namespace reelvane::detail
