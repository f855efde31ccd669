/*
 * Checks that a snapshot written piece by piece gives exactly the text made from its complete JSON
 * form. The pieces are joined and compared for a large chunk size and for a size of 1, so the cuts
 * must not show.
 */
#include "core/store/snapshot_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/base/clock_ids.h"
#include "core/base/json_text.h"
#include "core/store/snapshot_cases.h"

namespace reelvane {
namespace {

std::string streamed(const ProjectSnapshot& snapshot, size_t chunk_bytes) {
  std::string text;
  detail::write_snapshot_text(
      snapshot, [&](std::string_view piece) { text += piece; }, chunk_bytes);
  return text;
}

TEST(SnapshotTextTest, StreamedTextEqualsTheJsonFormText) {
  for (const testing::SnapshotCase& c : testing::snapshot_cases()) {
    SCOPED_TRACE(c.name);
    const std::string expected = to_snapshot_text(to_json(c.snapshot));
    EXPECT_EQ(streamed(c.snapshot, size_t{1} << 20), expected);
    EXPECT_EQ(streamed(c.snapshot, 1), expected);  // a piece per clip
  }
}

}  // namespace
}  // namespace reelvane
