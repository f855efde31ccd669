/*
 * Names the kind of an exception and follows the causes nested in it, one level per recursive
 * call, either to print the whole chain or to find a StoreUnreachable in it.
 */
#include "core/base/errors.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace reelvane {

std::string failure_kind(const std::exception& e) {
  // The first match wins, so derived types come before their bases: Error is a runtime_error,
  // filesystem_error a system_error, and that again a runtime_error. Tested earlier, a base would
  // hide the narrower name.
  if (auto* ours = dynamic_cast<const Error*>(&e)) return ours->kind();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "FileSystemError";
  if (dynamic_cast<const std::system_error*>(&e)) return "SystemError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "InvalidArgument";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "OutOfRange";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
  if (dynamic_cast<const std::logic_error*>(&e)) return "LogicError";
  return "Exception";
}

namespace {

void append_chain(const std::exception& e, std::string& out, int depth) {
  if (depth > 0) out += "\n  caused by ";
  out += failure_kind(e);
  out += ": ";
  out += e.what();
  try {
    // Does nothing when `e` carries no cause, which ends the recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    append_chain(inner, out, depth + 1);
  } catch (...) {
    out += "\n  caused by an unknown failure";
  }
}

}  // namespace

bool is_unreachable(const std::exception& failure) {
  return unreachable_sentence(failure).has_value();
}

std::optional<std::string> unreachable_sentence(const std::exception& failure) {
  // The outermost match wins. Its text is copied, since a rethrown cause may not outlive its
  // handler.
  if (dynamic_cast<const StoreUnreachable*>(&failure)) return std::string(failure.what());
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    return unreachable_sentence(cause);
  } catch (...) {
  }
  return std::nullopt;
}

std::string describe_failure(const std::exception& e) {
  std::string out;
  append_chain(e, out, 0);
  return out;
}

}  // namespace reelvane
