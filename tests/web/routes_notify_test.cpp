// The Settings endpoints of who hears of a save, on the real server: webhooks added, paused and
// removed with their addresses masked in every answer, bad input refused with the reason and
// nothing written, desktop notifications on and off per project, other origins refused.
#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/notify/notify_settings.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Each test drives the settings endpoints over HTTP, then reads the stored settings back from
// data_dir_, so the reply and what was kept are checked separately. A successful change replies
// with the updated settings, which lets the tests carry one reply's values, such as a webhook id,
// into the next request.
class NotifyApiTest : public WebServerTest {
 protected:
  // Checks the status, then parses the body. gtest's ASSERT macros need a void function, so a
  // failed connection is recorded with EXPECT and returns an empty Json before r is dereferenced.
  Json answer(const httplib::Result& r, int status) {
    EXPECT_TRUE(r);
    if (!r) return Json();
    EXPECT_EQ(r->status, status) << r->body;
    return Json::parse(r->body);
  }
};

TEST_F(NotifyApiTest, WebhooksAreKeptSecretAndManagedFromSettings) {
  // The mask keeps the scheme, host and last four characters, here "wxyz". SECRET sits just before
  // those four, so finding it in a page means the hidden middle leaked.
  const std::string secret = "https://hooks.example.com/services/T0/B0/abcdefghSECRETwxyz";
  Json added = answer(
      post_json("/api/settings/webhooks/add", Json{{"kind", "slack"}, {"url", secret}}.dump()),
      200);
  ASSERT_EQ(added["webhooks"].size(), 1u);
  const std::string id = added["webhooks"][0]["id"];
  EXPECT_EQ(added["webhooks"][0]["url"], "https://hooks.example.com/\u2026wxyz");
  for (const char* path : {"/api/settings/notifications", "/settings"}) {
    auto page = get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("SECRET"), std::string::npos) << path;
  }
  // The stored URL must stay whole: masking applies to what is shown, not to what is kept.
  EXPECT_EQ(load_notify_settings(data_dir_).webhooks.at(0).url, secret);

  Json paused = answer(
      post_json("/api/settings/webhooks/change", Json{{"id", id}, {"enabled", false}}.dump()), 200);
  EXPECT_EQ(paused["webhooks"][0]["enabled"], false);

  struct Case {
    const char* path;
    Json body;
    const char* error;
  };
  const Case kCases[] = {
      {"/api/settings/webhooks/add", Json{{"kind", "irc"}, {"url", secret}},
       "kind must be \"slack\", \"teams\" or \"json\""},
      {"/api/settings/webhooks/add", Json{{"kind", "json"}, {"url", "file:///etc/passwd"}},
       "This webhook cannot be added: the URL must start with https:// or http://"},
      {"/api/settings/webhooks/add", Json{{"kind", "json"}, {"url", "https://a b.example"}},
       "This webhook cannot be added: the URL holds a space or a control character"},
      {"/api/settings/webhooks/change", Json{{"id", "nope"}, {"remove", true}},
       "No webhook has that id"},
      {"/api/settings/notifications", Json{{"desktop", "yes"}}, "desktop must be true or false"},
  };
  // Taken after the pause, so the file holds one disabled webhook. Comparing the full text
  // afterwards catches any write by a refused request, even one that leaves the webhook count
  // unchanged.
  const std::string before = read_file(notify_settings_file(data_dir_));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(answer(post_json(c.path, c.body.dump()), 400)["error"], c.error);
  }
  EXPECT_EQ(read_file(notify_settings_file(data_dir_)), before);

  Json removed = answer(
      post_json("/api/settings/webhooks/change", Json{{"id", id}, {"remove", true}}.dump()), 200);
  EXPECT_TRUE(removed["webhooks"].empty());

  // Sent once the list is empty, so the final check would expose a webhook added despite the 403.
  auto foreign =
      post_json("/api/settings/webhooks/add", Json{{"kind", "json"}, {"url", secret}}.dump(),
                {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_TRUE(load_notify_settings(data_dir_).webhooks.empty());
}

TEST_F(NotifyApiTest, DesktopNotificationsOnOffAndPerProject) {
  // Storing a snapshot is what puts its file in the projects list; with nothing saved yet, both
  // switches read true.
  store(ProjectSnapshot{.project_name = "Cut",
                        .file_path = "/show/Cut.prproj",
                        .file_hash = "h1",
                        .snapshot_id = "s1"});
  Json s = answer(get("/api/settings/notifications"), 200);
  EXPECT_EQ(s["desktop"], true);
  ASSERT_EQ(s["projects"].size(), 1u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(s["projects"][0], (Json{{"file_path", "/show/Cut.prproj"}, {"desktop", true}}));

  s = answer(post_json("/api/settings/notifications",
                       Json{{"file_path", "/show/Cut.prproj"}, {"file_desktop", false}}.dump()),
             200);
  EXPECT_EQ(s["projects"][0]["desktop"], false);
  // Sends only the global switch. The project muted just before must survive it, as muted_files
  // shows below.
  s = answer(post_json("/api/settings/notifications", Json{{"desktop", false}}.dump()), 200);
  EXPECT_EQ(s["desktop"], false);
  NotifySettings kept = load_notify_settings(data_dir_);
  EXPECT_FALSE(kept.desktop);
  EXPECT_EQ(kept.muted_files, std::vector<std::string>{"/show/Cut.prproj"});
}

}  // namespace
}  // namespace reelvane::testing
