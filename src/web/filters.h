// Text helpers of the dashboard pages, the template filters, and the conventions templates rely
// on. Pages built from a view model (views.h) get their texts made by the route and use no
// filter; the lambdas below (render.cpp) serve the templates that still compute texts while they
// render. Thread-safe (no state).
//
// How templates see data (kainjow mustache):
//  - Rows and records arrive as objects keyed by column / field name. Numbers arrive as their
//    decimal text ("0", "23.976"); JSON null, empty text and false are false (so
//    {{#project_name}}..{{/project_name}} is skipped when the name is empty); lists are lists
//    ({{^diffs}} shows an empty state). {{name}} is HTML-escaped; never use {{{name}}} for data.
//  - Dotted names reach into objects: {{report.project_name}}, {{meta.file_path}}.
//
// Filters are section lambdas, available in every template. Write the argument inside the
// section with double braces; the filter reads the rendered text and escapes its own result:
//   {{#timecode}}{{timeline_in}}{{/timecode}}            timecode at 24.0 fps
//   {{#timecode}}{{timeline_in}}@{{fps}}{{/timecode}}    timecode at that frame rate
//   {{#json_names}}{{sequences_added}}{{/json_names}}    stored JSON list text shown as "A, B"
//   {{#file_name}}{{file_path}}{{/file_name}}            last path component
// Inside a clip's {{#media_ref}} section `file_name` is the reference's own field, which hides
// the filter there; use the filter outside it.
//
// Partials: {{>header}} and {{>footer}} (the layout), {{>change}} (one change row) and
// {{>track}} (one snapshot track), each from templates/<name>.html;
// every page may use {{page_title}} and one nav flag set by its route: nav_index, nav_snapshots,
// nav_settings (true on the page of that name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/models.h"

namespace reelvane {

// The timecode text "HH:MM:SS:FF" of a tick count at `fps`. A false value (0, null, "", false,
// absent) gives "00:00:00:00"; a fractional count is truncated toward zero; texts are read as
// numbers. A frame rate that leaves the timecode uncomputable (0, NaN, so large that no frame
// count fits) gives "--:--:--:--". Throws ValueError for a text that is not a number or a
// non-finite count.
std::string timecode_filter(const Json& ticks, double fps = 24.0);

// The text form used by the lambda: "{ticks}" or "{ticks}@{fps}" (rendered, so HTML-escaped).
std::string timecode_filter_text(std::string_view argument);

// "/thumbnail?path={percent-encoded media_path}&time={seconds, 3 decimals}" of the frame `ticks`
// into the media (a negative time is its first frame); touches no file: the route answers for
// media that has gone missing.
std::string frame_thumbnail_url(std::string_view media_path, int64_t ticks);

// UTF-8 bytes other than ASCII letters, digits and "_.-~/" as "%XX" (upper-case hex).
std::string percent_encode_path(std::string_view text);

// A JSON list text such as "[\"A\", \"B\"]" as "A, B"; text that is not a JSON list of strings
// is returned as it is.
std::string json_names(std::string_view json_text);

// The last component of a path ("/a/b/Reel 1.prproj" -> "Reel 1.prproj").
std::string file_name_of(std::string_view path);

// True when something exists at the path (links followed). A failing test, or a path holding a
// NUL byte, counts as absent: what the pages show must not fail on an odd path.
bool path_exists_quietly(const std::string& path);

// Undoes the escaping of rendered mustache text (&amp; &lt; &gt; &quot; &apos; &#39;).
std::string html_unescape(std::string_view text);

}  // namespace reelvane
