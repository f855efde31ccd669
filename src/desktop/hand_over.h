// A second start of the window build on a data directory that another process owns (OwnerLock)
// hands its arguments to the owner, whose window comes forward, and ends, as desktop programs
// do. The owner listens on the Unix socket "reelvane.sock" in its data directory, so only who
// may write that directory reaches it. A request is the arguments, each ended by a NUL byte,
// then the end of the sender's stream; the answer is "shown\n" when a window comes forward, else
// "no window\n" (a headless owner): that second start then fails as any other second writer.
// Thread-safe: the listener answers on a thread of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/files.h"

namespace reelvane {

// "reelvane.sock" in the data directory.
std::filesystem::path hand_over_socket(const std::filesystem::path& data_dir);

class HandOverListener {
 public:
  // Answers true when a window comes forward for the arguments; called on the listener's thread.
  using Handler = std::function<bool(const std::vector<std::string>& args)>;

  // Listens on the data directory's socket (replacing one that a killed owner left: the caller
  // holds the owner lock). Throws Error when the socket cannot be made.
  HandOverListener(const std::filesystem::path& data_dir, Handler handler);
  // Stops answering and removes the socket file.
  ~HandOverListener();
  HandOverListener(const HandOverListener&) = delete;
  HandOverListener& operator=(const HandOverListener&) = delete;

 private:
  void run();
  void answer(int connection);

  // Constant after construction.
  const std::filesystem::path socket_file_;
  const Handler handler_;
  FileDescriptor socket_;
  FileDescriptor wake_;  // an eventfd that ends run()
  std::thread thread_;
};

enum class HandOverOutcome {
  kShown,     // the owner's window comes forward
  kNoWindow,  // the owner runs without a window
  kNoOwner,   // nobody answers on the socket
};

// Hands `args` to the owner of `data_dir`, waiting a few seconds at most for its answer.
HandOverOutcome hand_over_to_owner(const std::filesystem::path& data_dir,
                                   const std::vector<std::string>& args);

}  // namespace reelvane
