// Who stored a save: the login name of the user running the application and the name of the
// machine it runs on (the edit bay). Every stored snapshot row keeps both (saved_by_user,
// saved_by_host), so that a history several bays share tells whose save each one was.
// Thread-safe (values only; this_bay() reads the process's user and host).
#pragma once

#include <string>

namespace reelvane {

struct SavedBy {
  std::string user;
  std::string host;
  bool operator==(const SavedBy&) const = default;
};

// This process's user (login_name()) and host name ("unknown" when the system gives none).
SavedBy this_bay();

}  // namespace reelvane
