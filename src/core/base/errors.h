// The failure kinds of the core. Every failure raised inside the core derives from Error; callers
// at the edges (watcher pipeline, HTTP routes, main, GTK callbacks, thread bodies) catch them and
// log describe_failure(), which prints the kind, the message and the chain of nested causes.
// Thread-safe (stateless).
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace reelvane {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // Short name of the failure kind, e.g. "SnapshotNotFound".
  virtual const char* kind() const noexcept { return "Error"; }
};

#define REELVANE_ERROR_KIND(Name, Base)                          \
  class Name : public Base {                                     \
   public:                                                       \
    using Base::Base;                                            \
    const char* kind() const noexcept override { return #Name; } \
  }

// A record's JSON form does not fit the record (wrong type, null, not an object...).
REELVANE_ERROR_KIND(JsonFormError, Error);
// A value outside what a conversion accepts (timecode text, non-finite value to round).
REELVANE_ERROR_KIND(ValueError, Error);
// A division by zero in the tick conversions.
REELVANE_ERROR_KIND(DivisionByZero, ValueError);

// Failures of reading a project file.
REELVANE_ERROR_KIND(ProjectReadError, Error);
// The file cannot be opened or read.
REELVANE_ERROR_KIND(FileUnreadable, ProjectReadError);
// The gzip stream ends early or its deflate data cannot be decompressed.
REELVANE_ERROR_KIND(GzipError, ProjectReadError);
// The XML text is not well formed (message names line and column).
REELVANE_ERROR_KIND(XmlSyntaxError, ProjectReadError);
// A number text that the format requires (frame rate, track index) does not read.
REELVANE_ERROR_KIND(NumberTextError, ProjectReadError);
// The file would build more than one read may (ReadLimits): taken for damaged or hostile.
REELVANE_ERROR_KIND(ReadLimitExceeded, ProjectReadError);

// Storage.
REELVANE_ERROR_KIND(SnapshotNotFound, Error);
REELVANE_ERROR_KIND(SnapshotFileError, Error);
REELVANE_ERROR_KIND(ConfigError, Error);
// A copied history differs from its source (history_copy.h).
REELVANE_ERROR_KIND(HistoryCopyError, Error);
REELVANE_ERROR_KIND(FileSystemError, Error);

// A database operation failed. `lasting` when the same data can never be stored (too big for
// the database, a constraint it breaks); a full disk, a busy or unreadable database pass.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(const std::string& what, bool lasting = false)
      : Error(what), lasting_(lasting) {}
  const char* kind() const noexcept override { return "DatabaseError"; }
  bool lasting() const noexcept { return lasting_; }

 private:
  bool lasting_;
};

// The history store's server cannot be reached: refused, timed out or gone during a call. A
// passing failure that a save waits out in the spool.
class StoreUnreachable : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
  const char* kind() const noexcept override { return "StoreUnreachable"; }
};

// True when `failure` or one of the causes nested in it is StoreUnreachable.
bool is_unreachable(const std::exception& failure);
// The words of that StoreUnreachable (the set-up sentence, without the causes nested in it);
// nullopt when there is none.
std::optional<std::string> unreachable_sentence(const std::exception& failure);

// An export (spreadsheet, CSV, EDL) cannot be written.
REELVANE_ERROR_KIND(ExportError, Error);

// Watching.
REELVANE_ERROR_KIND(NotifierError, Error);

#undef REELVANE_ERROR_KIND

// The kind of any exception: Error::kind(), else a name for the standard kinds.
std::string failure_kind(const std::exception& e);

// "Kind: message", then one line per nested cause ("  caused by Kind: message").
std::string describe_failure(const std::exception& e);

}  // namespace reelvane
