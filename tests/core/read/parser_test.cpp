// parse_project: project name, sequences, frame rates, both track layouts and the reading of
// files the editor itself saves, on small fixtures (tests/fixtures/parser) and inline texts.
#include "core/read/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/compare/differ.h"
#include "core/read/parser_internal.h"
#include "core/read/parser_test_support.h"

namespace reelvane {
namespace {

using detail::parse_document_text;
using testing::fixture;
using testing::TempDir;

// The outcome of reading an inline text as a project file.
ProjectSnapshot parse_text(const std::string& xml) {
  TempDir dir;
  // Goes through a real file, so inline texts take the same path through parse_project as the
  // fixtures do.
  testing::write_text(dir.path() / "inline.prproj", xml);
  return parse_project(dir.path() / "inline.prproj");
}

std::string failure_of(const std::string& xml) {
  TempDir dir;
  testing::write_text(dir.path() / "inline.prproj", xml);
  // Gives "ok" for a file that reads, else the error's type and message, so one string comparison
  // covers both.
  return testing::read_outcome(dir.path() / "inline.prproj");
}

MediaReference media(std::string uid, std::optional<std::string> path,
                     std::optional<std::string> name) {
  // Sets just these three fields. The others keep their defaults, so comparing with a parsed
  // reference also checks that kind, text, frame rate and timecode were left alone.
  MediaReference m;
  m.uid = std::move(uid);
  m.file_path = std::move(path);
  m.file_name = std::move(name);
  return m;
}

Clip clip(std::string id, std::string name, const Track& track, int64_t tin, int64_t tout,
          int64_t sin, int64_t sout, std::optional<MediaReference> media_ref, double speed,
          bool enabled) {
  // The track's index, name and type are copied into the clip now, so the track has to be complete
  // before its clips are made. Markers stay empty unless the test adds them.
  Clip c;
  c.clip_id = std::move(id);
  c.name = std::move(name);
  c.track_index = track.index;
  c.track_name = track.name;
  c.track_type = track.track_type;
  c.timeline_in = tin;
  c.timeline_out = tout;
  c.source_in = sin;
  c.source_out = sout;
  c.media_ref = std::move(media_ref);
  c.speed_ratio = speed;
  c.enabled = enabled;
  return c;
}

Track track(int64_t index, std::string name, std::string type) {
  // Starts without clips; callers fill them in afterwards, because clip() needs the finished
  // track.
  Track t;
  t.index = index;
  t.name = std::move(name);
  t.track_type = std::move(type);
  return t;
}

TEST(Parser, TypedTextReadersTakeOnlyPresentReadableText) {
  // The tag i2 appears twice, as 1_000 and at the end as 2: the first one counts. Its underscore
  // is taken as a digit separator.
  const auto doc = parse_document_text(
      "<p><i1> 42 </i1><i2>1_000</i2><i3>12.0</i3><i4>0x10</i4><i5>1 000</i5><i6>-7</i6>"
      "<f1>1e-1</f1><f2>NaN</f2><f3>1,5</f3><f4> .5 </f4><f5>5.</f5>"
      "<b1>FALSE</b1><b2>0</b2><b3>no</b3><b4> false</b4><b5/><b6>False</b6>"
      "<t1> x </t1><t2><x/>after</t2><t3></t3><i2>2</i2></p>");
  const detail::XmlNode p = doc->root();
  // Blanks around a number are fine, but text that isn't wholly a number gives 0, not its readable
  // start: "12.0" is not 12 and "1 000" is not 1. A missing element gives 0 as well.
  struct IntCase {
    const char* tag;
    int64_t expected;
  } ints[] = {{"i1", 42}, {"i2", 1000}, {"i3", 0}, {"i4", 0}, {"i5", 0}, {"i6", -7}, {"none", 0}};
  for (const auto& c : ints) EXPECT_EQ(detail::int_text_of(p, c.tag), c.expected) << c.tag;
  // Floats fall back to 1.0, for unreadable and missing text alike. NaN counts as readable, so
  // callers can be handed one.
  EXPECT_DOUBLE_EQ(detail::float_text_of(p, "f1"), 0.1);
  EXPECT_TRUE(std::isnan(detail::float_text_of(p, "f2")));
  EXPECT_EQ(detail::float_text_of(p, "f3"), 1.0);
  EXPECT_EQ(detail::float_text_of(p, "f4"), 0.5);
  EXPECT_EQ(detail::float_text_of(p, "f5"), 5.0);
  EXPECT_EQ(detail::float_text_of(p, "none"), 1.0);
  // Just "false" in any case and "0" mean false. Nothing is trimmed here, unlike for whole
  // numbers, so " false" is true, as are an empty and a missing element.
  struct BoolCase {
    const char* tag;
    bool expected;
  } bools[] = {{"b1", false}, {"b2", false}, {"b3", true},  {"b4", true},
               {"b5", true},  {"b6", false}, {"none", true}};
  for (const auto& c : bools) EXPECT_EQ(detail::bool_text_of(p, c.tag), c.expected) << c.tag;
  EXPECT_EQ(detail::text_of(p, "t1"), " x ");
  // Text that follows a child element does not belong to the result: "after" comes behind <x/>, so
  // t2 reads as empty.
  EXPECT_EQ(detail::text_of(p, "t2"), "");
  EXPECT_EQ(detail::text_of(p, "t3"), "");
  EXPECT_EQ(detail::text_of(p, "none"), "");
}

TEST(Parser, LastPathComponentSplitsOnlyAtSlashes) {
  // Trailing separators and a final "." are dropped before the last part is taken, while ".." is
  // kept as a name. Backslashes separate in the drive-letter and server paths, also where both
  // kinds are mixed.
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"/Volumes/Media/A001.mov", "A001.mov"},
               {"a/b/", "b"},
               {"a/.", "a"},
               {"a/..", ".."},
               {"/", ""},
               {"", ""},
               {"C:\\Media\\B.mov", "B.mov"},
               {"D:\\Footage\\", "Footage"},
               {"\\\\server\\share/Day 1\\A001.mov", "A001.mov"},
               {"plain", "plain"},
               {"//x//", "x"}};
  for (const auto& c : cases) EXPECT_EQ(detail::last_path_component(c.path), c.expected) << c.path;
}

TEST(Parser, ProjectNameFromTheRootsProjectThenTheFirstIdentifiedProject) {
  // A Project directly under the root is asked first and needs no identity; a name of one blank is
  // enough for it to win. If its Name is empty, the first Project in document order with a
  // non-empty ObjectID or ObjectUID decides, so "No identity" is passed over and ObjectID='' does
  // not count.
  struct Case {
    const char* name;
    const char* xml;
    const char* expected;
  } cases[] = {
      {"root child, blank name kept", "<R><Project><Node><Name> </Name></Node></Project></R>", " "},
      {"root child wins over an identified one",
       "<R><X><Project ObjectID='2'><Node><Name>Inner</Name></Node></Project></X>"
       "<Project><Node><Name>Outer</Name></Node></Project></R>",
       "Outer"},
      {"first identified Project in the document",
       "<R><Project><Node><Name></Name></Node></Project>"
       "<A><Project><Node><Name>No identity</Name></Node></Project></A>"
       "<Project ObjectUID='u'><Node><Name>By UID</Name></Node></Project>"
       "<Project ObjectID='3'><Node><Name>Later</Name></Node></Project></R>",
       "By UID"},
      {"the root itself counts", "<Project ObjectID='1'><Node><Name>Root</Name></Node></Project>",
       "Root"},
      {"nothing", "<R><A><Project ObjectID=''><Node><Name>x</Name></Node></Project></A></R>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::extract_project_name(*parse_document_text(c.xml)), c.expected);
  }
}

TEST(Parser, ProjectWithoutANameIsNamedAfterItsFile) {
  // The .prproj ending is removed in upper or lower case, other endings stay, and a file called
  // just ".prproj" keeps its name rather than ending up with none.
  for (auto [file, expected] :
       std::vector<std::pair<std::string, std::string>>{{"/p/Reel Cut.prproj", "Reel Cut"},
                                                        {"/p/SHOUT.PRPROJ", "SHOUT"},
                                                        {"/p/notes.xml", "notes.xml"},
                                                        {"/p/.prproj", ".prproj"}}) {
    EXPECT_EQ(detail::project_name_from_file(file), expected);
  }
  EXPECT_EQ(parse_project(fixture("cs6_objectref_tracks.prproj")).project_name,
            "cs6_objectref_tracks");
  EXPECT_EQ(parse_project(fixture("nested_layout.prproj")).project_name, "Nested Layout Project");
  // Only a file without any Name where the name is looked for; an empty Name stays "".
  TempDir dir;
  // Only the first text lacks a Name altogether and takes the file's name. In the third, the first
  // Project is a bare reference without a Name, but the identified one has an empty Name, and that
  // keeps the result "".
  for (auto [xml, expected] : std::vector<std::pair<std::string, std::string>>{
           {"<R><Project ObjectID='1'><Node/></Project></R>", "Cut"},
           {"<R><Project><Node><Name/></Node></Project></R>", ""},
           {"<R><Project ObjectRef='1'/><Project ObjectID='1'><Node><Name></Name></Node></Project>"
            "</R>",
            ""}}) {
    SCOPED_TRACE(xml);
    testing::write_text(dir.path() / "Cut.prproj", xml);
    EXPECT_EQ(parse_project(dir.path() / "Cut.prproj").project_name, expected);
  }
}

TEST(Parser, FrameRateFromTimeBaseElseTheFirstVideoTrackGroup) {
  // Reads a project with one sequence, where `objects` holds the track groups its body refers to.
  // at(0) throws if no sequence came out, which fails the test instead of reading past the end.
  auto fps_of = [](const std::string& sequence_body, const std::string& objects = "") {
    return parse_text("<R><Sequence ObjectID='s'>" + sequence_body + "</Sequence>" + objects +
                      "</R>")
        .sequences.at(0)
        .fps;
  };
  auto group = [](const std::string& tag, const std::string& id, const std::string& inner) {
    return "<" + tag + " ObjectID='" + id + "'><TrackGroup>" + inner + "</TrackGroup></" + tag +
           ">";
  };
  // The reference to 'a' stands first, so a test can put an audio group before the video group.
  const std::string two_groups =
      "<TrackGroups><TrackGroup><Second ObjectRef='a'/></TrackGroup>"
      "<TrackGroup><Second ObjectRef='v'/></TrackGroup></TrackGroups>";
  // The group's rate alone would give 30, so 25 shows that TimeBase goes first.
  EXPECT_EQ(fps_of("<Node><FrameRate><TimeBase>25</TimeBase></FrameRate></Node>" + two_groups,
                   group("VideoTrackGroup", "v", "<FrameRate>8467200000</FrameRate>")),
            25.0);
  // The audio group comes first and its FrameRate is a sample rate: 254016000000 / 5292000 =
  // 48000. It must be skipped for the video group's 254016000000 / 10160640000 = 25.
  EXPECT_EQ(
      fps_of(two_groups, group("AudioTrackGroup", "a", "<FrameRate>5292000</FrameRate>") +
                             group("VideoTrackGroup", "v", "<FrameRate>10160640000</FrameRate>")),
      25.0);
  // The first video group decides even without a rate.
  EXPECT_EQ(fps_of("<TrackGroups><TrackGroup><Second ObjectRef='v'/></TrackGroup>"
                   "<TrackGroup><Second ObjectRef='w'/></TrackGroup></TrackGroups>",
                   group("VideoTrackGroup", "v", "") +
                       group("MyVideoGroup", "w", "<FrameRate>10160640000</FrameRate>")),
            24.0);
  // A Second without a reference leads nowhere, and one under an element other than TrackGroup is
  // not followed, so the 25 of group 'v' is never reached and the default of 24 stands.
  EXPECT_EQ(fps_of("<TrackGroups><TrackGroup><Second/></TrackGroup><Other><Second ObjectRef='v'/>"
                   "</Other></TrackGroups>",
                   group("VideoTrackGroup", "v", "<FrameRate>10160640000</FrameRate>")),
            24.0);
  EXPECT_EQ(fps_of(""), 24.0);

  // FrameRate holds the ticks of one frame, at 254016000000 ticks a second: 8467200000 gives 30,
  // and 10594584000 gives 24000/1001. Zero and negative values cannot be divided into a rate and
  // give the default of 24.
  struct RateCase {
    const char* text;
    double fps;
  } rates[] = {{"10584000000", 24.0}, {"10594584000", 23.976023976023978},
               {"10160640000", 25.0}, {"8475667200", 29.97002997002997},
               {"8467200000", 30.0},  {"0", 24.0},
               {"-5", 24.0},          {" 10584000000 ", 24.0}};
  for (const auto& r : rates) {
    EXPECT_EQ(
        fps_of("<TrackGroups><TrackGroup><Second ObjectRef='v'/></TrackGroup></TrackGroups>",
               group("VideoTrackGroup", "v", std::string("<FrameRate>") + r.text + "</FrameRate>")),
        r.fps)
        << r.text;
  }
}

TEST(Parser, UnreadableRatesAndTrackIndexesFailTheWholeRead) {
  // A nested-layout track group with two placeholders, one for its track references and one for
  // its rate; the track 't' exists so that a reference to it resolves.
  const std::string video_group =
      "<VideoTrackGroup ObjectID='v'><TrackGroup><Tracks>%TRACK%</Tracks>%RATE%</TrackGroup>"
      "</VideoTrackGroup><VideoClipTrack ObjectUID='t'/>";
  auto nested = [&](const std::string& track, const std::string& rate) {
    // Works on a copy, so each case starts from the untouched template. The 7 and 6 below are the
    // lengths of the placeholders and must change with them.
    std::string objects = video_group;
    objects.replace(objects.find("%TRACK%"), 7, track);
    objects.replace(objects.find("%RATE%"), 6, rate);
    return "<R><Sequence ObjectID='s'><TrackGroups><TrackGroup><Second ObjectRef='v'/>"
           "</TrackGroup></TrackGroups></Sequence>" +
           objects + "</R>";
  };
  auto flat = [](const std::string& tracks) {
    return "<R><Sequence ObjectID='s'><Node><VideoTracks>" + tracks +
           "</VideoTracks></Node></Sequence></R>";
  };
  // These fields do not fall back as int_text_of does: text that is no number ends the read with
  // an error naming the field and quoting the text. An empty Index is such a text, whereas a
  // missing one reads as 0. Blanks around the number are accepted, and a rate of 0 is readable and
  // therefore no error.
  struct Case {
    std::string xml;
    const char* expected;
  } cases[] = {
      {"<R><Sequence ObjectID='s'><Node><FrameRate><TimeBase>25fps</TimeBase></FrameRate></Node>"
       "</Sequence></R>",
       "NumberTextError: TimeBase of a sequence is not a decimal: '25fps'"},
      {nested("", "<FrameRate>23.976</FrameRate>"),
       "NumberTextError: FrameRate of a video track group is not a whole number: '23.976'"},
      {nested("<Track Index='x' ObjectURef='t'/>", ""),
       "NumberTextError: Index attribute of a track is not a whole number: 'x'"},
      {nested("<Track Index='' ObjectURef='t'/>", ""),
       "NumberTextError: Index attribute of a track is not a whole number: ''"},
      {flat("<Track Index='1.0'><Node/></Track>"),
       "NumberTextError: Index attribute of a track is not a whole number: '1.0'"},
      // Read before the track node is looked for.
      {flat("<Track Index='x'/>"),
       "NumberTextError: Index attribute of a track is not a whole number: 'x'"},
      // Never read on a reference that resolves to nothing.
      {nested("<Track Index='x' ObjectURef='nothing'/>", ""), "ok"},
      {nested("<Track Index=' 2 ' ObjectURef='t'/>", "<FrameRate>0</FrameRate>"), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(failure_of(c.xml), c.expected);
  }
}

// One video track of the nested layout holding one clip, with the track reference's Index
// attribute, the clip's components and the inner clip's extra children as given.
std::string nested_project(const std::string& index_attribute, const std::string& components,
                           const std::string& inner_extra) {
  // The hops, by identity: the sequence refers to group 'g', that to track 't', that to item 'i'.
  // The item leads to its components in 'c' and through the SubClip 'sc' to the clip 'vc'. The
  // arguments are pasted in as raw XML, so they must be well formed; empty ones leave the part
  // out.
  return "<R><Sequence ObjectID='s'><TrackGroups><TrackGroup><Second ObjectRef='g'/></TrackGroup>"
         "</TrackGroups></Sequence><VideoTrackGroup ObjectID='g'><TrackGroup><Tracks><Track " +
         index_attribute +
         " ObjectURef='t'/></Tracks></TrackGroup></VideoTrackGroup>"
         "<VideoClipTrack ObjectUID='t'><ClipTrack><ClipItems><TrackItems><TrackItem "
         "ObjectRef='i'/>"
         "</TrackItems></ClipItems></ClipTrack></VideoClipTrack>"
         "<VideoClipTrackItem ObjectID='i'><ClipTrackItem>"
         "<ComponentOwner><Components ObjectRef='c'/></ComponentOwner>"
         "<TrackItem><Start>0</Start><End>1</End></TrackItem><SubClip ObjectRef='sc'/>"
         "</ClipTrackItem></VideoClipTrackItem><Chain ObjectID='c'>" +
         components +
         "</Chain><SubClip ObjectID='sc'><Clip ObjectRef='vc'/></SubClip>"
         "<VideoClip ObjectID='vc'><Clip><ClipID>x</ClipID>" +
         inner_extra + "</Clip></VideoClip></R>";
}

// The name is the index plus one. For the largest 64-bit index the sum, 9223372036854775808, no
// longer fits a signed 64-bit integer, so the name has to be worked out without overflowing.
TEST(Parser, NestedTrackNamesCountFromOneForEveryIndex) {
  struct Case {
    const char* attribute;
    int64_t index;
    const char* name;
  } cases[] = {{"", 0, "V1"},
               {"Index='2'", 2, "V3"},
               {"Index='-1'", -1, "V0"},
               {"Index='9223372036854775807'", INT64_MAX, "V9223372036854775808"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    const Track t =
        parse_text(nested_project(c.attribute, "", "")).sequences.at(0).video_tracks.at(0);
    EXPECT_EQ(t.index, c.index);
    EXPECT_EQ(t.name, c.name);
    // Clips carry their own copy of the track's name, which has to agree with the track.
    EXPECT_EQ(t.clips.at(0).track_name, c.name);
  }
}

// The editor's PlaybackSpeed is read only where no component holds a SpeedRatio element.
TEST(Parser, PlaybackSpeedOnlyWhereNoSpeedRatioExists) {
  // Each case also has a PlaybackSpeed of 2. What matters is that a SpeedRatio element exists, not
  // that it can be read: "abc" and an empty one give the fallback 1.0, not 2.0.
  struct Case {
    const char* components;
    double speed;
  } cases[] = {{"", 2.0},
               {"<A><B/></A>", 2.0},
               {"<A><SpeedRatio>0.5</SpeedRatio></A>", 0.5},
               {"<A><SpeedRatio>abc</SpeedRatio></A>", 1.0},
               {"<A><SpeedRatio/></A>", 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components);
    const ProjectSnapshot s =
        parse_text(nested_project("", c.components, "<PlaybackSpeed>2</PlaybackSpeed>"));
    EXPECT_EQ(s.sequences.at(0).video_tracks.at(0).clips.at(0).speed_ratio, c.speed);
  }
}

TEST(Parser, ReadsTheNestedLayoutHopByHop) {
  const ProjectSnapshot snapshot = parse_project(fixture("nested_layout.prproj"));
  ASSERT_EQ(snapshot.sequences.size(), 1u);
  const Sequence& s = snapshot.sequences[0];
  EXPECT_EQ(s.sequence_id, "seq-a");
  EXPECT_EQ(s.name, "Reel 1");
  EXPECT_EQ(s.fps, 25.0);
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.duration_ticks, 0);

  const MediaReference a = media("media-a", "/Volumes/Media/A001_C002.mov", "A001_C002.mov");
  // Expected tracks are built whole and compared at the end, so an extra clip, a lost one or a
  // changed order fails as surely as a wrong field.
  Track v1 = track(0, "V1", "video");
  // Items with gaps are kept, not dropped: one without clip data has an empty id and no media, and
  // offline media has a name but no path. A nested sequence appears as media of kind "Nested"
  // whose uid is the id of the sequence it shows, here the very one being read.
  v1.clips = {
      clip("clip-100", "Speed last readable", v1, 0, 1000, 10, 1010, a, 2.0, true),
      clip("clip-110", "Speed unreadable later", v1, 1000, 2000, 0, 1000,
           media("media-offline", std::nullopt, "A001"), 0.5, false),
      clip("clip-120", "Disabled by one", v1, 2000, 3000, 5, 6,
           media("media-bare", std::nullopt, std::nullopt), 1.0, false),
      clip("clip-130", "Enabled despite blank", v1, 0, 4000, 0, 0,
           media("media-backslash", "C:\\Media\\B.mov", "B.mov"), 1.0, true),
      clip("", "No clip data", v1, 5000, 6000, 0, 0, std::nullopt, 1.0, true),
      clip("clip-170", "Nested sequence", v1, 6000, 7000, 0, 1000,
           MediaReference{.uid = "seq-a", .file_name = "Nested: Reel 1", .kind = "Nested"}, 1.0,
           true),
      clip("clip-180", "Bars and Tone", v1, 7000, 8000, 0, 24,
           media("media-bars", "1045873", "1045873"), 1.0, true),
  };
  // A track reference without Index also becomes index 0 and "V1". It stays a track of its own
  // beside the first V1, so neither index nor name is unique within a sequence, and clip-100 is
  // found on both.
  Track v_no_index = track(0, "V1", "video");
  v_no_index.clips = {
      clip("clip-100", "On the track without Index", v_no_index, 0, 500, 10, 1010, a, 1.0, true)};
  // Empty tracks are kept, and the index comes from the file: V3 follows without a V2 between.
  const Track v3 = track(2, "V3", "video");
  Track a1 = track(0, "A1", "audio");
  a1.clips = {clip("clip-300", "Dialogue", a1, 0, 2000, 0, 2000,
                   media("media-sound", "/Volumes/Media/Sound/dialogue_01.wav", "dialogue_01.wav"),
                   1.0, true)};

  EXPECT_EQ(s.video_tracks, (std::vector<Track>{v1, v_no_index, v3}));
  EXPECT_EQ(s.audio_tracks, (std::vector<Track>{a1}));
}

TEST(Parser, ReadsTheFlatLayoutAndChoosesBetweenLayouts) {
  const ProjectSnapshot snapshot = parse_project(fixture("flat_layout.prproj"));
  EXPECT_EQ(snapshot.project_name, "Flat Layout Project");
  ASSERT_EQ(snapshot.sequences.size(), 3u);

  const Sequence& flat = snapshot.sequences[0];
  EXPECT_EQ(flat.sequence_id, "s1");
  EXPECT_EQ(flat.name, "Flat Reel");
  // Compared exactly: the stated 29.97 is kept as it is and not turned into 30000/1001.
  EXPECT_EQ(flat.fps, 29.97);
  // The flat layout states its track names, so this one is "Main" and not a counted "V1"; the
  // second track, compared below, has no name and keeps an empty one.
  Track main = track(0, "Main", "video");
  Clip plate = clip("f1", "Plate", main, 100, 200, 10, 110,
                    media("mc1", "/Volumes/Plates/plate_v001.exr", "plate_v001.exr"), 2.0, false);
  Marker fix;
  fix.name = "Fix";
  fix.comment = "roto";
  fix.start_ticks = 5;
  fix.end_ticks = 6;
  // Neither name nor end is set, so both must come out as the defaults of Marker.
  Marker unnamed;
  unnamed.start_ticks = 7;
  plate.markers = {fix, unnamed};
  // A media chain that breaks off costs the clip its media reference, not its place on the track.
  // A source without a path still gives a reference, holding only its uid.
  main.clips = {plate,
                clip("f2", "Broken media chain", main, 0, 300, 0, 0, std::nullopt, 1.0, false),
                clip("f3", "Source without path", main, 0, 0, 0, 0,
                     media("mc2", std::nullopt, std::nullopt), 1.0, true),
                clip("f4", "", main, 0, 0, 0, 0, std::nullopt, 1.0, true)};
  EXPECT_EQ(flat.video_tracks, (std::vector<Track>{main, track(0, "", "video")}));
  EXPECT_TRUE(flat.audio_tracks.empty());

  // Its flat container gives no track, so the nested layout is read.
  const Sequence& fallback = snapshot.sequences[1];
  EXPECT_EQ(fallback.name, "Falls back to nested");
  EXPECT_EQ(fallback.fps, 24.0);
  // Index 1 gives "V2", the counted name of the nested layout.
  Track nested = track(1, "V2", "video");
  nested.clips = {clip("", "Nested clip", nested, 0, 48, 0, 0, std::nullopt, 1.0, true)};
  EXPECT_EQ(fallback.video_tracks, (std::vector<Track>{nested}));

  // A sequence without tracks is still listed, with both track lists empty.
  const Sequence& empty = snapshot.sequences[2];
  EXPECT_EQ(empty.sequence_id, "s3");
  EXPECT_EQ(empty.name, "Empty");
  EXPECT_TRUE(empty.video_tracks.empty() && empty.audio_tracks.empty());
}

TEST(Parser, ReadsFilesAsTheEditorSavesThem) {
  const ProjectSnapshot v1 = parse_project(fixture("speed_mute_v1.prproj"));
  const ProjectSnapshot v2 = parse_project(fixture("speed_mute_v2.prproj"));
  EXPECT_EQ(v1.project_name, "speed_mute_v1");
  // The same three clips from two saves, compared by position; the sizes are asserted before the
  // elements are used.
  const auto& before = v1.sequences.at(0).video_tracks.at(0).clips;
  const auto& after = v2.sequences.at(0).video_tracks.at(0).clips;
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(before[0].speed_ratio, 1.0);
  EXPECT_EQ(after[0].speed_ratio, 2.0);
  EXPECT_TRUE(before[1].enabled);
  EXPECT_FALSE(after[1].enabled);
  // The chain's own elements decide where they exist.
  EXPECT_EQ(after[2].speed_ratio, 0.5);
  EXPECT_TRUE(after[2].enabled);
  // The ratio is kept as stored: a value this close to 1 is not rounded to it.
  EXPECT_EQ(v2.sequences[0].audio_tracks.at(0).clips.at(0).speed_ratio, 0.99999442935493355);

  // The whole list is compared, so the two edits must be the only changes reported; the third clip
  // and the audio clip add none.
  const DiffReport report = diff_snapshots(v1, v2);
  std::vector<std::string> changes;
  for (const auto& c : report.changes) changes.push_back(c.change_type + " " + c.clip_name);
  EXPECT_EQ(changes, (std::vector<std::string>{"retimed Retimed", "enabled_changed Muted"}));
}

TEST(Parser, FollowsOlderTrackReferencesByObjectRef) {
  const Sequence s = parse_project(fixture("cs6_objectref_tracks.prproj")).sequences.at(0);
  ASSERT_EQ(s.video_tracks.size(), 2u);  // the one with an unresolved ObjectURef is skipped
  // Skipping the unresolved track leaves a gap: the remaining ones keep their indexes 0 and 2 and
  // are not renumbered.
  EXPECT_EQ(s.video_tracks[0].index, 0);
  EXPECT_EQ(s.video_tracks[1].index, 2);
  ASSERT_EQ(s.video_tracks[0].clips.size(), 1u);
  const Clip& c = s.video_tracks[0].clips[0];
  EXPECT_EQ(c.clip_id, "cs6-clip");
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.media_ref, media("m1", "/Users/editor/Footage/old.mov", "old.mov"));
}

TEST(Parser, ReadsSequenceTimecodeTrackStateAndMarkersOfRealSaves) {
  const Sequence s = parse_project(fixture("real_shapes.prproj")).sequences.at(0);
  EXPECT_EQ(s.start_ticks, 914456685542400);  // 107892 frames: 01:00:00;00 drop-frame
  EXPECT_TRUE(s.drop_frame);
  // Both rates are near 29.97 but come from different divisions, one of a timecode rate and one of
  // ticks. Each is written as its own division because they are compared exactly.
  EXPECT_EQ(s.display_fps, 30000.0 / 1001.0);
  EXPECT_EQ(s.fps, 254016000000.0 / 8475667200.0);
  EXPECT_EQ(s.width, 3840);
  EXPECT_EQ(s.height, 2160);
  EXPECT_EQ(s.pixel_aspect, 2.0);
  EXPECT_EQ(s.markers, (std::vector<Marker>{{.name = "Reel head", .marker_id = "s-1"}}));

  ASSERT_EQ(s.video_tracks.size(), 2u);
  // Hidden and locked are read for each track separately: the first video track is neither, the
  // second is both.
  EXPECT_FALSE(s.video_tracks[0].hidden || s.video_tracks[0].locked);
  EXPECT_TRUE(s.video_tracks[1].hidden && s.video_tracks[1].locked);
  EXPECT_FALSE(s.audio_tracks.at(0).hidden);  // a muted audio track is heard, not hidden

  // All the media's markers are kept, in time order; the clip shows those of its range.
  const Clip& shot = s.video_tracks[0].clips.at(0);
  // Media markers count ticks of the media, not of the timeline, which media_time records. At
  // 254016000000 ticks a second this one runs from 2 s to 3 s, the next is a single point at 3 s,
  // and the last lies at 10 s, beyond the part the clip uses.
  const Marker a{.name = "VFX 010",
                 .comment = "replace sky",
                 .start_ticks = 508032000000,
                 .end_ticks = 762048000000,
                 .marker_id = "m-a",
                 .media_time = true};
  const Marker b{.name = "VFX 020",
                 .start_ticks = 762048000000,
                 .end_ticks = 762048000000,
                 .marker_id = "m-b",
                 .media_time = true};
  const Marker outside{.name = "Outside",
                       .start_ticks = 2540160000000,
                       .end_ticks = 2540160000000,
                       .marker_id = "m-c",
                       .media_time = true};
  EXPECT_EQ(shot.markers, (std::vector<Marker>{a, b, outside}));
  EXPECT_EQ(markers_on_clip(shot), (std::vector<Marker>{a, b}));
  // The marker at 2 s of the media lands at 1 s on the timeline, so a marker's own ticks must not
  // be used as a timeline position.
  EXPECT_EQ(marker_timeline_ticks(shot, a), 254016000000);

  // Source timecode in the master clip's logging format, not the media's own.
  const MediaReference& footage = *shot.media_ref;
  EXPECT_EQ(footage.file_name, "A001.mov");
  EXPECT_EQ(footage.start_ticks, 914456685542400);
  EXPECT_EQ(footage.fps, 30000.0 / 1001.0);
  EXPECT_TRUE(footage.drop_frame);
}

TEST(Parser, LabelsSyntheticMediaByKindWithTheirTexts) {
  const Sequence s = parse_project(fixture("real_shapes.prproj")).sequences.at(0);
  // Where a text is found it also serves as the file name; without one the kind does, so the
  // adjustment layer is called "Adjustment layer".
  struct Expected {
    const char* clip_id;
    const char* kind;
    const char* text;
  } kCases[] = {
      {"cid-g1", "Graphic", "MAIN TITLE\nSUBTITLE"},  // form A
      {"cid-g2", "Graphic", "Caf\u00e9 \u2014 END"},  // form B
      {"cid-g3", "Graphic", "Caf\u00e9 \u2014 END"},  // form B, found by its BinaryHash
      {"cid-t", "Title", "OPENING & CREDITS"},
      {"cid-adj", "Adjustment layer", ""},
      {"cid-matte", "Colour matte", ""},
  };
  // Clips are looked up by id over all video tracks, so the fixture's track layout doesn't matter
  // here. The pointers go into `s`, which must stay alive and unchanged while they are used.
  std::vector<const Clip*> clips;
  for (const Track& track : s.video_tracks) {
    for (const Clip& clip : track.clips) clips.push_back(&clip);
  }
  for (const Expected& c : kCases) {
    SCOPED_TRACE(c.clip_id);
    const auto it = std::find_if(clips.begin(), clips.end(),
                                 [&](const Clip* clip) { return clip->clip_id == c.clip_id; });
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(it, clips.end());
    const MediaReference& ref = (*it)->media_ref.value();
    EXPECT_EQ(ref.kind, c.kind);
    EXPECT_EQ(ref.text, c.text);
    EXPECT_EQ(ref.file_name, std::string(*c.text ? c.text : c.kind));
    EXPECT_EQ(ref.file_path, std::nullopt);  // the number names no file
  }
  const Clip& sound = s.audio_tracks.at(0).clips.at(0);
  // Ordinary media has an empty kind; only the synthetic ones are labelled.
  EXPECT_EQ(sound.media_ref->kind, "");
  EXPECT_EQ(sound.media_ref->fps, 0.0);  // an audio display format gives no frame rate
}

// A project whose sequences all reach one track group; the group lists one track `repeat`
// times, the track lists `items` track items, each referenced `repeat` times, and every item's
// clip has one Markers object of `markers` markers. All items share one clip named clip_name,
// whose markers carry marker_comment.
std::string hostile_project(int sequences, int repeat, int items, int markers,
                            const std::string& clip_name = "",
                            const std::string& marker_comment = "") {
  // The file stays small because its size grows with the sum of the counts, while a reader
  // following each reference would build their product: sequences x repeat x repeat x items x
  // repeat clips.
  std::string xml = "<PremiereData>";
  for (int s = 0; s < sequences; ++s) {
    xml += "<Sequence ObjectUID=\"s" + std::to_string(s) + "\"><TrackGroups>";
    for (int r = 0; r < repeat; ++r) xml += "<TrackGroup><Second ObjectRef=\"2\"/></TrackGroup>";
    xml += "</TrackGroups></Sequence>";
  }
  xml += "<VideoTrackGroup ObjectID=\"2\"><TrackGroup><Tracks>";
  // Every entry names the same track with the same index, so repeats can be recognised by the
  // object they reach.
  for (int r = 0; r < repeat; ++r) xml += "<Track Index=\"0\" ObjectURef=\"t\"/>";
  xml +=
      "</Tracks></TrackGroup></VideoTrackGroup><VideoClipTrack ObjectUID=\"t\"><ClipTrack>"
      "<ClipItems><TrackItems>";
  // Item ids start at 100 to stay clear of the ids 2 to 6 used by the shared objects.
  for (int i = 0; i < items; ++i) {
    for (int r = 0; r < repeat; ++r) {
      xml += "<TrackItem ObjectRef=\"" + std::to_string(100 + i) + "\"/>";
    }
  }
  xml += "</TrackItems></ClipItems></ClipTrack></VideoClipTrack>";
  // The inner TrackItem is empty, so the items state no times, and each leads to the one SubClip
  // 3.
  for (int i = 0; i < items; ++i) {
    xml += "<VideoClipTrackItem ObjectID=\"" + std::to_string(100 + i) +
           "\"><ClipTrackItem><TrackItem/><SubClip ObjectRef=\"3\"/></ClipTrackItem>"
           "</VideoClipTrackItem>";
  }
  // clip_name is pasted in as XML, not escaped: a test can pass "&amp;" on purpose, but a bare "&"
  // or "<" would break the file.
  xml += "<SubClip ObjectID=\"3\"><Name>" + clip_name +
         "</Name><Clip ObjectRef=\"4\"/></SubClip><VideoClip ObjectID=\"4\">"
         "<Clip><MarkerOwner><Markers ObjectRef=\"5\"/></MarkerOwner></Clip></VideoClip>"
         "<Markers ObjectID=\"5\"><Markers>";
  // Each entry refers to the single Marker 6, so the markers counted exceed the marker objects
  // stored.
  for (int m = 0; m < markers; ++m) xml += "<Marker><Second ObjectRef=\"6\"/></Marker>";
  // The marker is JSON inside an XML element, so marker_comment must need escaping in neither.
  xml +=
      "</Markers></Markers><Marker ObjectID=\"6\"><DVAMarker>{\"DVAMarker\":{\"mMarkerID\":"
      "\"m\",\"mComment\":\"" +
      marker_comment + "\",\"mStartTime\":{\"ticks\":0}}}</DVAMarker></Marker></PremiereData>";
  return xml;
}

TEST(Parser, ReadsEachReferencedObjectOncePerSequence) {
  // 10 groups x 10 tracks x 10 references of each of 3 items: 3 clips, not 3000.
  const ProjectSnapshot s = parse_text(hostile_project(1, 10, 3, 1));
  // Asserted in steps, since each size is needed before the next line can index into the list.
  ASSERT_EQ(s.sequences.size(), 1u);
  ASSERT_EQ(s.sequences[0].video_tracks.size(), 1u);
  EXPECT_EQ(s.sequences[0].video_tracks[0].clips.size(), 3u);
}

TEST(Parser, FailsFilesThatWouldBuildMoreThanTheReadLimits) {
  TempDir dir;
  const auto file = dir.path() / "hostile.prproj";
  // Reads whatever the file holds at that moment, so it can be rewritten between calls. Other
  // exceptions are not caught and fail the test with their own message.
  const auto outcome = [&](const ReadLimits& limits) -> std::string {
    try {
      parse_project(file, limits);
      return "ok";
    } catch (const ReadLimitExceeded& e) {
      return e.what();
    }
  };
  // The 20 sequences share the same 60 items, yet each sequence counts them again: 20 x 60 = 1200
  // clips, each with 4 markers. Dropping repeats works within a sequence, so the limits have to
  // cover the sum over all of them.
  testing::write_text(file, hostile_project(20, 1, 60, 4));  // 1200 clips, 4800 markers
  EXPECT_EQ(outcome({}), "ok");
  // A limit is the highest number allowed: exactly 1200 clips pass, and a limit of 1199 fails at
  // the one above it.
  EXPECT_EQ(outcome({.max_clips = 1200}), "ok");
  EXPECT_EQ(outcome({.max_clips = 1199}),
            "project file holds more than 1199 clips; reading stopped at the clip limit");
  EXPECT_EQ(outcome({.max_markers = 4799}),
            "project file holds more than 4799 markers; reading stopped at the marker limit");

  // Blanks that inflate far beyond the size limit, gzip and plain alike.
  const std::string blanks = "<PremiereData>" + std::string(3u << 20, ' ') + "</PremiereData>";
  const std::string expected =
      "project file holds more than 1048576 bytes of XML; reading stopped at the size limit";
  testing::write_text(file, testing::gzip_member(blanks));
  EXPECT_EQ(outcome({.max_xml_bytes = 1u << 20}), expected);
  // A text of exactly the limit's size, tags included, still reads.
  EXPECT_EQ(outcome({.max_xml_bytes = blanks.size()}), "ok");
  testing::write_text(file, blanks);
  EXPECT_EQ(outcome({.max_xml_bytes = 1u << 20}), expected);
}

// Every text a snapshot keeps has a cap; a longer one keeps its start and a visible mark, and the
// rest of it is never decoded: a tiny gzip file holding a 64 MB clip name reads as a 4 KB name.
TEST(Parser, CutsLongTextsAtTheirCapsWithAVisibleMark) {
  // The cap is counted in bytes and covers the kept text alone; the mark is added on top, so a cut
  // text is longer than the cap.
  const std::string cap(kMaxNameBytes, 'n');
  const std::string mark = "\u2026[cut at 4 KB]";
  // The single "a" shifts every two-byte character to an odd offset. With the cap at 4096, one
  // character fills bytes 4095 and 4096 and straddles it, so the cut must fall back to 4095 bytes
  // to keep the text valid UTF-8.
  std::string accents = "a";
  while (accents.size() < kMaxNameBytes + 10) accents += "\xc3\xa9";  // é: two bytes
  // The last case shows that the cap applies to decoded text: "&amp;" counts as one byte, which
  // makes 4097 in all, so the "&" and 4095 letters remain.
  struct Case {
    const char* name;
    std::string clip_name;
    std::string expected;
  } cases[] = {
      {"at the cap: whole", cap, cap},
      {"one byte more: cut", cap + "x", cap + mark},
      {"the cap inside a character: cut before it", accents,
       accents.substr(0, kMaxNameBytes - 1) + mark},
      {"references count as what they stand for", "&amp;" + cap, "&" + cap.substr(1) + mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One sequence with one clip and no markers, so the name is the only text that varies.
    const ProjectSnapshot s = parse_text(hostile_project(1, 1, 1, 0, c.clip_name));
    EXPECT_EQ(s.sequences.at(0).video_tracks.at(0).clips.at(0).name, c.expected);
  }

  TempDir dir;
  const auto file = dir.path() / "giant.prproj";
  const std::string comment(2 << 20, 'c');  // its record passes the 1 MB of other texts
  // Both the name and the comment are far over their caps, so the one read tests the two different
  // caps.
  const std::string giant = hostile_project(1, 1, 1, 1, std::string(64 << 20, 'n'), comment);
  testing::write_text(file, testing::gzip_member(giant));
  // Checks the premise first: repeated letters pack so well that over 64 MB of text takes less
  // than 1 MB on disk.
  EXPECT_LT(std::filesystem::file_size(file), 1u << 20);
  const ProjectSnapshot s = parse_project(file);
  const Clip& clip = s.sequences.at(0).video_tracks.at(0).clips.at(0);
  EXPECT_EQ(clip.name, cap + mark);
  ASSERT_EQ(clip.markers.size(), 1u);
  // Comments have a cap of their own, 64 KB against the 4 KB of names, and a mark that says so.
  EXPECT_EQ(clip.markers[0].comment, std::string(kMaxNoteBytes, 'c') + "\u2026[cut at 64 KB]");
}

// A clip object referenced from many track items is one text per item in the snapshot: their
// sum is bounded too.
TEST(Parser, FailsFilesWhoseClipTextsTogetherPassTheTextLimit) {
  TempDir dir;
  const auto file = dir.path() / "shared.prproj";
  // The file stores the name once, but 100 items refer to its clip, so the snapshot would hold 100
  // x 4096 = 409600 bytes of names. No single text is over its cap here, which is why the sum
  // needs its own limit.
  testing::write_text(file, hostile_project(1, 1, 100, 0, std::string(kMaxNameBytes, 'n')));
  const auto outcome = [&](uint64_t max_text_bytes) -> std::string {
    try {
      // Sets the text limit alone; the clip, marker and size limits keep their defaults and are
      // not reached.
      parse_project(file, {.max_text_bytes = max_text_bytes});
      return "ok";
    } catch (const ReadLimitExceeded& e) {
      return e.what();
    }
  };
  EXPECT_EQ(outcome(200 * kMaxNameBytes), "ok");
  // The names by themselves already use up this limit of 409600 bytes, and the read fails; twice
  // that, 819200, leaves room enough.
  EXPECT_EQ(outcome(100 * kMaxNameBytes),
            "project file holds more than 409600 bytes of clip and marker text; reading stopped "
            "at the text limit");
}

}  // namespace
}  // namespace reelvane
