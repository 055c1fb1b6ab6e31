// Starting outside programs, always with an argument vector and never through a shell. Safe on
// any thread; the waiting forms block the calling thread until the child ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace proc {

enum class In { Inherit, Empty };
enum class Out { Inherit, Null, Capture };

struct Options {
  In in = In::Inherit;
  Out out = Out::Inherit;
  Out err = Out::Inherit;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Look argv[0] up on PATH when it holds no "/".
  bool search_path = true;
};

struct Finished {
  bool exited = false;  // ended by exit(); exit_code is valid
  int exit_code = -1;
  bool signaled = false;  // ended by a signal
  std::string out, err;   // captured streams
};

// Starts argv and waits for it. Fails with the display text of the start error.
velko::Result<Finished> run(const std::vector<std::string>& argv, const Options& options = {});

// Starts argv and releases it at once: nobody waits for it and it outlives this process.
velko::Status start_detached(const std::vector<std::string>& argv, const Options& options = {});

// start_detached for the program file name in the directory dir_fd, reached through that
// descriptor and never through a path that others could change; argv[0] is what the program is
// told its name is. The program inherits the directory as one descriptor of its own, so that a
// script's interpreter can open the file too.
velko::Status start_detached_at(int dir_fd, const std::string& name,
                                const std::vector<std::string>& argv, const Options& options = {});

// The absolute path of the running executable.
velko::Result<std::string> self_exe();

}  // namespace proc
