/*
 * Drives the bridge between the page and the native dialogs with fake dialogs in place of a
 * window. A call names an operation and passes a callback; the bridge asks the bound DialogHost
 * for paths and turns the list it gets back into one optional path. Without a bound window, or
 * with an empty list, the answer is null. The parser for file type labels is checked both alone
 * and on the text that the bridge really sends.
 */
#include "desktop/js_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace reelvane {
namespace {

// Dialogs that answer at once with a prepared list and remember how they were asked.
class FakeDialogs : public DialogHost {
 public:
  std::vector<std::string> answer;
  std::vector<std::string> calls;  // "file" or "folder", in call order
  bool allow_multiple = true;
  std::vector<std::string> file_types;

  void open_file_dialog(bool multiple, const std::vector<std::string>& types,
                        PathsCallback done) override {
    calls.push_back("file");
    allow_multiple = multiple;
    file_types = types;
    // Runs the callback before returning, so a test can look at the result right after the call.
    done(answer);
  }
  void choose_folder_dialog(bool multiple, PathsCallback done) override {
    calls.push_back("folder");
    allow_multiple = multiple;
    done(answer);
  }
};

// The page's view of one call: the callback must run exactly once.
struct Result {
  int answers = 0;
  std::optional<std::string> path;
  JsApi::PathCallback callback() {
    // The callback keeps a pointer to this Result, so the Result must outlive every call that
    // could still answer.
    return [this](std::optional<std::string> p) {
      ++answers;
      path = std::move(p);
    };
  }
};

TEST(JsApiTest, PickersAnswerNullWithoutDialogUntilAWindowIsBound) {
  JsApi bridge;
  for (const char* operation : {"pick_file", "pick_directory"}) {
    SCOPED_TRACE(operation);
    Result result;
    ASSERT_TRUE(bridge.call(operation, result.callback()));
    // The count tells a null answer from no answer at all, since path starts out as nullopt as
    // well.
    EXPECT_EQ(result.answers, 1);
    EXPECT_EQ(result.path, std::nullopt);
  }
}

TEST(JsApiTest, PickersAskForOneEntryAndAnswerTheFirstPathOrNull) {
  struct Case {
    const char* name;
    const char* operation;
    std::vector<std::string> chosen;
    const char* dialog;
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {"file chosen", "pick_file", {"/work/Reel1.prproj"}, "file", "/work/Reel1.prproj"},
      {"file dialog cancelled", "pick_file", {}, "file", std::nullopt},
      {"first of several files", "pick_file", {"/a.prproj", "/b.prproj"}, "file", "/a.prproj"},
      {"folder chosen", "pick_directory", {"/work/Shots"}, "folder", "/work/Shots"},
      {"folder dialog cancelled", "pick_directory", {}, "folder", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDialogs dialogs;
    dialogs.answer = c.chosen;
    JsApi bridge;
    bridge.set_window(&dialogs);
    Result result;
    ASSERT_TRUE(bridge.call(c.operation, result.callback()));
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{c.dialog});
    // The fake starts with true, so false here proves that the bridge passed it.
    EXPECT_FALSE(dialogs.allow_multiple);
    EXPECT_EQ(result.answers, 1);
    EXPECT_EQ(result.path, c.expected);
  }
}

TEST(JsApiTest, FileDialogOffersOnlyProjectFiles) {
  FakeDialogs dialogs;
  JsApi bridge;
  bridge.set_window(&dialogs);
  Result result;
  bridge.pick_file(result.callback());
  EXPECT_EQ(dialogs.file_types, std::vector<std::string>{"Premiere Pro Project (*.prproj)"});
  EXPECT_EQ(parse_file_type_filter(dialogs.file_types.at(0)),
            (FileTypeFilter{"Premiere Pro Project", {"*.prproj"}}));
}

TEST(JsApiTest, UnknownOperationIsRefusedWithoutAnswer) {
  FakeDialogs dialogs;
  JsApi bridge;
  bridge.set_window(&dialogs);
  Result result;
  // A refusal shows only in the return value; the callback is dropped unrun.
  EXPECT_FALSE(bridge.call("delete_everything", result.callback()));
  EXPECT_EQ(result.answers, 0);
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST(FileTypeFilterTest, SplitsLabelAndPatterns) {
  struct Case {
    const char* text;
    FileTypeFilter expected;
  };
  // Only the last pair of parentheses holds patterns, so "Cut (v2) (*.prproj)" keeps "Cut (v2)" as
  // its label. Semicolons and runs of spaces both separate patterns.
  const Case kCases[] = {
      {"Premiere Pro Project (*.prproj)", {"Premiere Pro Project", {"*.prproj"}}},
      {"Images (*.png;*.jpg  *.gif)", {"Images", {"*.png", "*.jpg", "*.gif"}}},
      {"Cut (v2) (*.prproj)", {"Cut (v2)", {"*.prproj"}}},
      {"All files", {"All files", {}}},
      {"Nothing ()", {"Nothing", {}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_file_type_filter(c.text), c.expected);
  }
}

}  // namespace
}  // namespace reelvane
