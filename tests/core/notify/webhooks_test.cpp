// Webhooks against real receivers on 127.0.0.1 (one that answers, one that answers 500, one that
// hangs), posted by libcurl, with the retries driven by a clock moved by hand; message texts and
// masked URLs.
#include "core/notify/webhooks.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/watch/manual_clock.h"

namespace reelvane {
namespace {

using namespace std::chrono_literals;

// A receiver on 127.0.0.1 that answers each POST with `status`, or holds it until released.
class Receiver {
 public:
  explicit Receiver(int status, bool hang = false) : status_(status), hang_(hang) {
    // The handler runs on the server's own threads while the test reads from its thread, so
    // bodies_ and released_ are touched only under lock_.
    server_.Post("/hook/secret-token-a1B2",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     // The body is stored before any hold or answer, so a post counts as arrived
                     // even if its sender never gets a reply.
                     std::lock_guard hold(lock_);
                     bodies_.push_back(req.body);
                   }
                   changed_.notify_all();
                   if (hang_) {
                     // Shares the condition variable with wait_for(), so a new post wakes this
                     // wait too; the predicate sends it back to sleep until released_ is set.
                     // Waiting gives up lock_, which lets further posts be recorded meanwhile.
                     std::unique_lock hold(lock_);
                     changed_.wait_for(hold, 10s, [this] { return released_; });
                   }
                   res.status = status_;
                   res.set_content("{}", "application/json");
                 });
    // Bound here and not on the thread, so that port_ is set before the constructor returns and
    // url() can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    {
      // Held handlers must be let go before stop() and join(), or the server's thread would wait
      // for them until their 10 s run out. Setting the flag under lock_ keeps a handler that is
      // just about to sleep from missing it.
      std::lock_guard hold(lock_);
      released_ = true;
    }
    changed_.notify_all();
    server_.stop();
    // The server's thread and its handlers use the members through `this`, so it has to end before
    // they are destroyed.
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/hook/secret-token-a1B2";
  }
  // Waits until `n` posts have arrived.
  bool wait_for(size_t n) {
    std::unique_lock hold(lock_);
    // False after 20 s makes the test fail rather than hang. More than `n` posts also pass, so
    // tests that need an exact count check bodies() afterwards.
    return changed_.wait_for(hold, 20s, [&] { return bodies_.size() >= n; });
  }
  std::vector<std::string> bodies() {
    // Returns a copy, since a handler may append while the caller is still looking.
    std::lock_guard hold(lock_);
    return bodies_;
  }

 private:
  const int status_;
  const bool hang_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> bodies_;
  bool released_ = false;
};

SaveNotice notice() {
  return SaveNotice{.project_name = "Cut.prproj",
                    .file_path = "/show/Cut.prproj",
                    .saved_at = "2027-01-02 10:02",
                    .report_id = "r1",
                    .report_url = "http://127.0.0.1:8765/diff/r1",
                    .high = 1,
                    .medium = 2,
                    .vfx_shots = 3,
                    .rescans = 1};
}

TEST(Webhooks, EachKindReachesItsReceiverInItsOwnForm) {
  Receiver receiver(200);
  WebhookSender sender(curl_poster(), WebhookOptions{});
  // All four hooks share one receiver, so the disabled one would show up as a fourth body.
  sender.send({{.id = "s", .kind = WebhookKind::kSlack, .url = receiver.url()},
               {.id = "t", .kind = WebhookKind::kTeams, .url = receiver.url()},
               {.id = "j", .kind = WebhookKind::kJson, .url = receiver.url()},
               {.id = "off", .kind = WebhookKind::kJson, .url = receiver.url(), .enabled = false}},
              notice());
  ASSERT_TRUE(receiver.wait_for(3));
  // wait_for(3) would also pass with a fourth post on its way; once the sender is idle, the exact
  // count of 3 means something.
  ASSERT_TRUE(sender.wait_idle(20s));
  auto bodies = receiver.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Bodies are told apart by position, so this relies on posts arriving in the order of the list
  // given to send().
  Json slack = Json::parse(bodies[0]);
  EXPECT_EQ(slack["text"],
            "*Cut.prproj saved \u2014 3 VFX shots changed, 1 needs rescan*\n2027-01-02 10:02 "
            "\u00b7 1 high \u00b7 2 medium\n<http://127.0.0.1:8765/diff/r1|Open the report>");
  Json teams = Json::parse(bodies[1]);
  EXPECT_EQ(teams["attachments"][0]["contentType"], "application/vnd.microsoft.card.adaptive");
  EXPECT_EQ(teams["attachments"][0]["content"]["actions"][0]["url"],
            "http://127.0.0.1:8765/diff/r1");
  Json plain = Json::parse(bodies[2]);
  EXPECT_EQ(plain["counts"]["medium"], 2);
  EXPECT_EQ(plain["rescans"], 1);
  auto statuses = sender.statuses();
  // The disabled hook gets no status entry either: four given, three listed.
  ASSERT_EQ(statuses.size(), 3u);
  for (const WebhookStatus& s : statuses) {
    EXPECT_EQ(s.sent, 1);
    EXPECT_EQ(s.masked_url.find("secret-token"), std::string::npos) << s.masked_url;
  }
  // A save without changes is not told.
  sender.send({{.id = "j", .url = receiver.url()}}, SaveNotice{.project_name = "Cut.prproj"});
  ASSERT_TRUE(sender.wait_idle(20s));
  EXPECT_EQ(receiver.bodies().size(), 3u);
}

TEST(Webhooks, AFailingReceiverIsRetriedWithGrowingWaitsThenGivenUpOnQuietly) {
  Receiver receiver(500);
  auto clock = std::make_shared<testing::ManualClock>();
  ScopedLogCapture log;
  // With three attempts there are two waits between them, the first of 2 s; time passes for the
  // sender only when the test advances the clock.
  WebhookSender sender(curl_poster(),
                       WebhookOptions{.clock = clock, .first_retry = 2s, .max_attempts = 3});
  sender.send({{.id = "j", .url = receiver.url()}}, notice());
  ASSERT_TRUE(receiver.wait_for(1));
  // The receiver records a post before answering it, so the sender may not have seen the 500 yet;
  // the clock is settled before it is moved.
  ASSERT_TRUE(clock->settle());
  clock->advance(1999ms);
  ASSERT_TRUE(clock->settle());
  // At 1999 ms, one short of the first wait, there must be no second post and the message still
  // counts as waiting.
  EXPECT_EQ(receiver.bodies().size(), 1u);
  EXPECT_EQ(sender.statuses()[0].waiting, 1);
  clock->advance(1ms);
  ASSERT_TRUE(receiver.wait_for(2));
  ASSERT_TRUE(clock->settle());
  // The second wait is over after another 4 s, twice the first.
  clock->advance(4s);
  ASSERT_TRUE(receiver.wait_for(3));
  ASSERT_TRUE(sender.wait_idle(20s));
  WebhookStatus s = sender.statuses()[0];
  // Counts the message, not its attempts: three posts make one failure.
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(s.waiting, 0);
  EXPECT_EQ(s.last_error, "Gave up after 3 attempts: the receiver answered 500");
  // The capture was set up before the sender, so its lines can be checked for the secret part of
  // the URL.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  }
}

TEST(Webhooks, AHangingReceiverTimesOutAndNeverHoldsTheSenderOrItsStop) {
  Receiver receiver(200, /*hang=*/true);
  WebhookSender sender(
      curl_poster(),
      WebhookOptions{.attempt_timeout = 300ms, .first_retry = 10ms, .max_attempts = 2});
  sender.send({{.id = "j", .url = receiver.url()}}, notice());
  // The first post is held for up to 10 s but given up after 300 ms, so the second arrives while
  // no answer has come.
  ASSERT_TRUE(receiver.wait_for(2));
  ASSERT_TRUE(sender.wait_idle(20s));
  EXPECT_EQ(sender.statuses()[0].last_error, "Gave up after 2 attempts: no answer within 300 ms");

  // A post under way is cut short by stop().
  WebhookSender slow(curl_poster(), WebhookOptions{.attempt_timeout = 60s});
  slow.send({{.id = "j", .url = receiver.url()}}, notice());
  // The count runs on over both senders: two posts from the first, and the third shows that this
  // one is in flight when stop() is called.
  ASSERT_TRUE(receiver.wait_for(3));
  slow.stop();
}

TEST(Webhooks, UrlsAreMaskedForShowing) {
  struct Case {
    const char* url;
    const char* shown;
  };
  // Scheme and host stay, user and password go, and the rest shrinks to its last four characters.
  // A short rest such as "short" shows none of them, and text that is no URL keeps just its tail.
  const Case kCases[] = {
      {"https://hooks.example.com/services/T000/B000/XXXXa1B2",
       "https://hooks.example.com/\u2026a1B2"},
      {"https://user:pw@example.com/hook?token=abcdefgh1234",
       "https://example.com/\u2026"
       "1234"},
      {"https://example.com", "https://example.com"},
      {"https://example.com/short", "https://example.com/\u2026"},
      {"not a url at all 9876",
       "\u2026"
       "9876"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_url(c.url), c.shown);
  }
}

TEST(SaveNotice, TitlesCountWhatChanged) {
  struct Case {
    SaveNotice notice;
    const char* title;
  };
  // VFX shots lead the title when there are some. Otherwise the severities are summed, 1 high and
  // 3 low giving 4 changes, with sound changes counted apart.
  const Case kCases[] = {
      {notice(), "Cut.prproj saved \u2014 3 VFX shots changed, 1 needs rescan"},
      {{.project_name = "A.prproj", .vfx_shots = 1}, "A.prproj saved \u2014 1 VFX shot changed"},
      {{.project_name = "A.prproj", .vfx_shots = 2, .rescans = 2},
       "A.prproj saved \u2014 2 VFX shots changed, 2 need rescan"},
      {{.project_name = "A.prproj", .high = 1, .low = 3, .sound = 1},
       "A.prproj saved \u2014 4 changes: 1 high, 3 low; 1 sound change"},
      {{.project_name = "A.prproj", .medium = 1}, "A.prproj saved \u2014 1 change: 1 medium"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(notice_title(c.notice), c.title);
  }
  EXPECT_FALSE(has_changes(SaveNotice{.project_name = "A.prproj"}));
  EXPECT_EQ(parse_webhook_kind(webhook_kind_text(WebhookKind::kTeams)), WebhookKind::kTeams);
}

}  // namespace
}  // namespace reelvane
