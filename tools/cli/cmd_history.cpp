// reelvane-cli history copy --from WHERE --to WHERE: a history moved into another store
// (history_copy.h), resumable, with its counts checked at the end.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/base/errors.h"
#include "core/store/db.h"
#include "core/store/history_backend.h"
#include "core/store/history_copy.h"

namespace reelvane::cli {

// Goes to standard output when help is asked for, and to standard error after a usage error.
const char* const kHistoryUsage =
    "usage: reelvane-cli history copy --from WHERE --to WHERE\n"
    "Copies a history with its snapshots (their stored bytes as they are), reports, changes,\n"
    "turnovers and reviews into another store, and checks the copy. WHERE is sqlite:DIR (the\n"
    "history of a data directory, e.g. sqlite:$HOME/.reelvane) or\n"
    "postgresql://USER@HOST:PORT/DATABASE?sslmode=MODE; the password comes from ~/.pgpass,\n"
    "PGPASSFILE or PGPASSWORD, never from the URL. Run it again after an interruption: what\n"
    "was copied stays, and nothing is copied twice.\n"
    "Exit status: 0 when the copy is whole, 1 when it failed, 2 on a usage error.\n";

namespace {

// With must_exist, a missing SQLite database file is an error, so a mistyped source directory is
// reported as having no history. The check covers only that backend; other locations go straight
// to opening.
std::shared_ptr<HistoryStore> open_location(const std::string& text, bool must_exist) {
  const HistoryLocation where = parse_history_location(text);
  if (where.settings.backend == "sqlite" && must_exist &&
      !std::filesystem::is_regular_file(database_file(where.data_dir))) {
    throw ConfigError("No history at " + where.data_dir.string() + " (no " +
                      database_file(where.data_dir).filename().string() + " there)");
  }
  return open_history_store(where.settings, where.data_dir);
}

}  // namespace

int run_history(const std::vector<std::string>& args) {
  std::string from, to;
  // Help is recognised only as the sole argument: "history copy --help" reaches the option loop
  // and ends as an unknown option with status 2.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kHistoryUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (args.empty() || args[0] != "copy") {
    std::fputs(kHistoryUsage, stderr);
    return 2;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The word after an option is taken as its value whatever it looks like: in "copy --from --to
    // X", from becomes "--to" and X is then rejected as unknown. A repeated option overwrites the
    // earlier value.
    std::string* slot = arg == "--from" ? &from : arg == "--to" ? &to : nullptr;
    if (!slot || i + 1 == args.size()) {
      std::fprintf(stderr, "reelvane-cli history: %s %s\n%s",
                   slot ? "a value is missing after" : "unknown option", arg.c_str(),
                   kHistoryUsage);
      return 2;
    }
    *slot = args[++i];
  }
  // Catches an option left out as well as one given an empty value.
  if (from.empty() || to.empty()) {
    std::fputs(kHistoryUsage, stderr);
    return 2;
  }
  try {
    // The source is opened first, so a missing one ends the command before the target is touched.
    const std::shared_ptr<HistoryStore> source = open_location(from, true);
    const std::shared_ptr<HistoryStore> target = open_location(to, false);
    std::printf("Copying %s\n   into %s\n", source->describe().c_str(), target->describe().c_str());
    // Flushed here and after each progress line, so that a long copy shows its state even when
    // output goes to a pipe.
    std::fflush(stdout);
    const CopyOutcome outcome = copy_history(*source, *target, [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
    std::printf("Copied now: %s\n", counts_text(outcome.copied).c_str());
    std::printf("Checked in the copy: %s\n", counts_text(outcome.source).c_str());
    // Closed inside the try block, so an exception from closing also gives status 1.
    target->close();
    source->close();
    // Output that could not be written counts as a failure, even though the copy itself has
    // finished.
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reelvane-cli history: %s", describe_failure(e).c_str());
    std::fputc('\n', stderr);
    return 1;
  }
}

}  // namespace reelvane::cli
