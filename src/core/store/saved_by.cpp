/*
 * Pairs the login name with the machine's host name.
 */
#include "core/store/saved_by.h"

#include <unistd.h>

#include <climits>

#include "core/report/change_review.h"

namespace reelvane {

SavedBy this_bay() {
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a truncated name is still terminated.
  const bool named = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0';
  return {.user = login_name(), .host = named ? host : "unknown"};
}

}  // namespace reelvane
