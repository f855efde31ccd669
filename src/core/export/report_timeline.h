// A report's changes on the new cut: the new snapshot's sequences with a sequence marker at each
// card's record in (name: the shot or clip and the card's label; comment: its lines and its review
// note; colour by the card's kind), the changed clips coloured in OTIO, and each card's detail
// under the "reelvane" metadata key. Rendered as FCP 7 XML or OTIO by timeline_export.h. Called by
// the report routes and the CLI. Thread-safe (pure).
#pragma once

#include "core/base/models.h"
#include "core/export/timeline_export.h"
#include "core/report/report_model.h"

namespace reelvane {

// The colour of a card's marker: one per change kind (a ripple is the sequence's own kind).
MarkColor change_mark_color(const ReportCard& card);

// The document of `model` on `new_snapshot` (which must outlive the document): the sequences the
// new snapshot has, in its order, each with the markers of the cards of that sequence, in event
// order, of the cards `filter` keeps. A card with no place (a change of the sequence itself) is
// marked at the sequence's start.
TimelineDocument report_timeline(const ReportModel& model, const ProjectSnapshot& new_snapshot,
                                 const CardFilter& filter = {});

}  // namespace reelvane
