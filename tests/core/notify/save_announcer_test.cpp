// Who hears of a save: the settings file (owner-only, misfits refused) and the announcer that
// tells a save with changes on the desktop and to the webhooks, and nothing for a save without.
#include "core/notify/save_announcer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "core/base/errors.h"
#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/report/report_shots.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

// The random name keeps tests that run side by side apart. The path is set before the
// constructor's body creates the folder, and the destructor removes it with everything in it.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("reelvane-notify-" + new_uuid());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

class RecordingDesktop : public DesktopNotifier {
 public:
  // Takes the lock because the announcer decides which thread calls this. The tests read the list
  // without it, so they do so after announce has returned or wait_idle has succeeded.
  void show(const SaveNotice& notice) override {
    std::lock_guard hold(lock_);
    shown.push_back(notice);
  }
  std::mutex lock_;
  std::vector<SaveNotice> shown;
};

// Builds the report by hand from pairs of clip name and severity, without comparing any snapshots.
// The id r1 comes back at the end of the notice's report address.
DiffReport report_with(std::vector<std::pair<std::string, std::string>> changes) {
  DiffReport r{.diff_id = "r1", .new_snapshot_id = "s2", .project_name = "Cut.prproj"};
  for (auto& [name, severity] : changes) {
    Clip clip{.clip_id = name, .name = name};
    // A name that starts with "dialogue" goes on an audio track, which makes the notice count it
    // as sound.
    if (name.rfind("dialogue", 0) == 0) clip.track_type = "audio";
    r.changes.push_back(ClipChange{
        .change_type = "trimmed", .severity = severity, .clip_name = name, .new_clip = clip});
  }
  return r;
}

// A save is told with the report page's counts: a ripple delete is one removed shot and one
// ripple of the shots after it, not a change per shifted shot.
TEST(SaveAnnouncer, NoticeCountsAsTheReportHeadline) {
  constexpr int64_t kSecond = 254016000000;
  Sequence seq{.sequence_id = "q", .name = "Reel 1", .fps = 24.0};
  Track track{.index = 0, .name = "V1"};
  // Five clips of one second each, s0 to s4, laid end to end.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "s" + std::to_string(i);
    track.clips.push_back(Clip{.clip_id = id,
                               .name = id,
                               .timeline_in = i * kSecond,
                               .timeline_out = (i + 1) * kSecond,
                               .source_out = kSecond});
  }
  seq.video_tracks.push_back(track);
  const ProjectSnapshot before{.project_name = "Cut.prproj", .sequences = {seq}};
  ProjectSnapshot after = before;
  auto& clips = after.sequences[0].video_tracks[0].clips;
  // Removes s0 and moves the other four up by its length, as a ripple delete does. Their source
  // ranges stay the same, so the shift is the one thing that differs.
  clips.erase(clips.begin());
  for (Clip& clip : clips) {
    clip.timeline_in -= kSecond;
    clip.timeline_out -= kSecond;
  }
  const SaveNotice notice = notice_for(diff_snapshots(before, after), "/show/Cut.prproj", "");
  // The removed shot is the one high change, and the four moved shots count together as one
  // ripple.
  EXPECT_EQ(notice_counts(notice), "1 high \u00b7 1 ripple (4 shots)");
  // The title says 1 change although it goes on to list the ripple: the ripple is told beside the
  // total and not added to it.
  EXPECT_EQ(notice_title(notice), "Cut.prproj saved \u2014 1 change: 1 high; 1 ripple (4 shots)");
}

TEST(NotifySettings, RoundTripOwnerOnlyAndMisfitsRefused) {
  TempDir dir;
  // Nothing has been saved yet, so a missing file must load as the defaults and not raise an
  // error.
  EXPECT_EQ(load_notify_settings(dir.path), NotifySettings{});
  // Differs from the defaults in several fields, so a field that is lost in saving or loading
  // breaks the comparison.
  NotifySettings s{.desktop = false,
                   .muted_files = {"/show/Temp.prproj"},
                   .webhooks = {{.id = "w1",
                                 .kind = WebhookKind::kSlack,
                                 .url = "https://hooks.example.com/services/T/B/secret"}}};
  save_notify_settings(dir.path, s);
  EXPECT_EQ(load_notify_settings(dir.path), s);
  struct stat st {};
  // Stops here on failure, because st would still hold zeros and the check on the mode would
  // mislead.
  ASSERT_EQ(::stat(notify_settings_file(dir.path).c_str(), &st), 0);
  // The mask drops the file type bits. Just the owner may read or write the file, since a
  // webhook's address can itself contain its secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    const char* text;
    std::string message;
  };
  const std::string file = notify_settings_file(dir.path).string();
  // Each text trips a different check: the outer type, a field's type, the kind of webhook, the
  // URL's scheme and its host. The two URL cases give no kind and are still judged on the URL. The
  // messages name the file so that the user can find it.
  const Case kCases[] = {
      {"[]", "Notification settings " + file + ": not a JSON object"},
      {R"({"desktop": "yes"})", "Notification settings " + file + ": desktop is not true or false"},
      {R"({"webhooks": [{"id": "a", "kind": "irc", "url": "https://x.example"}]})",
       "Notification settings " + file + ": webhook kind \"irc\" is not slack, teams or json"},
      {R"({"webhooks": [{"id": "a", "url": "file:///etc/passwd"}]})",
       "Notification settings " + file +
           ": webhook a: the URL must start with https:// or http://"},
      {R"({"webhooks": [{"id": "a", "url": "https:///path"}]})",
       "Notification settings " + file + ": webhook a: the URL names no host"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Written directly, because save_notify_settings checks the settings itself and would refuse
    // to store a bad one, as the last lines show.
    write_file_atomically(notify_settings_file(dir.path), c.text);
    try {
      load_notify_settings(dir.path);
      // Reached when the bad file loads without complaint; it ends the whole test, so the
      // remaining cases do not run.
      FAIL() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  NotifySettings bad{.webhooks = {{.id = "x", .url = "javascript:alert(1)"}}};
  EXPECT_THROW(save_notify_settings(dir.path, bad), ConfigError);
}

TEST(SaveAnnouncer, TellsSavesWithChangesWhereTheSettingsSay) {
  TempDir dir;
  auto desktop = std::make_shared<RecordingDesktop>();
  // Guards the list against the thread that the sender posts from.
  std::mutex posted_lock;
  std::vector<std::string> posted;
  // Stands in for the network and reports success. It keeps the first nine characters of the body,
  // exactly the {"text":" that opens a Slack message, so the check does not depend on the wording
  // that follows.
  HttpPoster fake = [&](const std::string& url, const std::string& body, auto, const auto&) {
    std::lock_guard hold(posted_lock);
    posted.push_back(url + " " + body.substr(0, 9));
    return PostResult{.status = 200};
  };
  std::string file = "/show/Cut.prproj";
  // The two callbacks supply the path of the saved project, which is compared with the muted
  // files, and the server's address, to which /diff/ and the report's id are added.
  SaveAnnouncer announcer(
      dir.path, desktop, std::make_unique<WebhookSender>(fake, WebhookOptions{}),
      [&](const std::string&) { return file; },
      [] { return std::string("http://127.0.0.1:8765"); });
  // Saved after the announcer has been built and changed again between saves below, so the test
  // holds just when the settings are read anew for each announcement.
  save_notify_settings(dir.path,
                       NotifySettings{.webhooks = {{.id = "w",
                                                    .kind = WebhookKind::kSlack,
                                                    .url = "https://hooks.example.com/a"}}});

  announcer.announce(
      report_with({{"GZ_010_0040", "high"}, {"plate", "medium"}, {"dialogue_01", "low"}}));
  // The posts finish in the background; without this wait the list of posts could still be empty
  // or be changing while it is read.
  ASSERT_TRUE(announcer.wait_idle(std::chrono::seconds(10)));
  ASSERT_EQ(desktop->shown.size(), 1u);
  // Once a change belongs to a VFX shot, the title counts shots and leaves out the other picture
  // change and the sound.
  EXPECT_EQ(notice_title(desktop->shown[0]), "Cut.prproj saved \u2014 1 VFX shot changed");
  EXPECT_EQ(desktop->shown[0].sound, 1);
  EXPECT_EQ(desktop->shown[0].report_url, "http://127.0.0.1:8765/diff/r1");
  EXPECT_EQ(posted, std::vector<std::string>{"https://hooks.example.com/a {\"text\":\""});

  announcer.announce(report_with({}));  // no changes: nobody hears
  // These settings also list no webhooks, so neither way of telling is open for the next save.
  save_notify_settings(dir.path, NotifySettings{.muted_files = {file}});
  announcer.announce(report_with({{"plate", "low"}}));  // muted file: no desktop
  save_notify_settings(dir.path, NotifySettings{.desktop = false});
  announcer.announce(report_with({{"plate", "low"}}));
  // Gives a wrongly sent post time to arrive, so that the unchanged counts below mean something.
  ASSERT_TRUE(announcer.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(posted.size(), 1u);

  // An unreadable settings file tells the save with the defaults: desktop on, no webhooks.
  write_file_atomically(notify_settings_file(dir.path), "{");
  // The list is read straight after this call, so the desktop must have been told by the time
  // announce returns.
  announcer.announce(report_with({{"plate", "low"}}));
  EXPECT_EQ(desktop->shown.size(), 2u);
}

// The project's own rules name the shots, and a shot whose cut now runs past the handles it was
// turned over with is told as a rescan. The comps are cut from source frames 100…148.
TEST(SaveAnnouncer, TellsVfxShotsAndRescansAsTheReportShowsThem) {
  // Divides exactly, so positions given in whole frames stay exact in ticks.
  constexpr int64_t kFrame = 254016000000 / 24;
  // Takes frame numbers and turns them into ticks; the timeline out follows from the source
  // length. The media is named after the shot, so both snapshots refer to the same file and just
  // the cut differs.
  auto comp = [](const std::string& name, int64_t at, int64_t in, int64_t out) {
    return Clip{.clip_id = name,
                .name = name,
                .timeline_in = at * kFrame,
                .timeline_out = (at + out - in) * kFrame,
                .source_in = in * kFrame,
                .source_out = out * kFrame,
                .media_ref = MediaReference{.uid = name, .file_path = "/vfx/" + name + ".exr"}};
  };
  auto snapshot = [](std::vector<Clip> clips) {
    return ProjectSnapshot{
        .project_name = "Cut",
        .sequences = {Sequence{.sequence_id = "q",
                               .name = "Reel 1",
                               .fps = 24.0,
                               .video_tracks = {Track{.name = "V1", .clips = std::move(clips)}}}}};
  };
  const ProjectSnapshot before =
      snapshot({comp("hero_a", 0, 100, 148), comp("hero_b", 48, 100, 148)});
  // hero_a is now 58 frames long, so hero_b starts at 58 instead of 48. Ten more frames at the
  // tail run past the handles while two at the head stay inside them, which makes two changed
  // shots but one rescan.
  const ProjectSnapshot after =  // hero_a's tail 10 fr longer, hero_b's head 2 fr
      snapshot({comp("hero_a", 0, 100, 158), comp("hero_b", 58, 98, 148)});
  const DiffReport report = diff_snapshots(before, after);
  const ShotMatcher own({ShotRule{.pattern = "^hero_(.)"}});

  TempDir dir;
  auto desktop = std::make_shared<RecordingDesktop>();
  // Captured by reference below, so setting it later makes the same announcer fail to find its
  // shots.
  bool fail = false;
  // No webhook sender is given, so a null one has to be accepted and the desktop told all the
  // same.
  SaveAnnouncer announcer(
      dir.path, desktop, nullptr, [](const std::string&) { return "/show/Cut.prproj"; },
      [] { return std::string(); },
      [&](const DiffReport& r) {
        if (fail) throw Error("settings unreadable");
        // The old save doubles as the turnover TO-01, so the handles are measured from the cut in
        // before. The sources point at these local snapshots and the matcher, which therefore have
        // to outlive the announcer's calls.
        return with_shots(build_report_model(stored_report(r, &after)),
                          ReportShotSources{.old_snapshot = &before,
                                            .new_snapshot = &after,
                                            .matcher = &own,
                                            .turnovers = {{.name = "TO-01",
                                                           .snapshot = [&] { return &before; }}}});
      });
  announcer.announce(report);
  ASSERT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(notice_title(desktop->shown[0]),
            "Cut.prproj saved \u2014 2 VFX shots changed, 1 needs rescan");

  // Shots that cannot be found are told by the default rules, which know no "hero" shot.
  fail = true;
  // The same report again: the error must stay inside the announcer, and the save must still be
  // told.
  announcer.announce(report);
  ASSERT_EQ(desktop->shown.size(), 2u);
  // No value at all, as opposed to a count of zero, is what marks a notice without VFX shots.
  EXPECT_EQ(desktop->shown[1].vfx_shots, std::nullopt);
  EXPECT_EQ(desktop->shown[1].rescans, 0);
}

}  // namespace
}  // namespace reelvane
