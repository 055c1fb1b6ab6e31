// A helper program for the sign-in integration tests: runs one library operation in a process of
// its own (a different environment, several processes at once, or the switches' output and exit
// status). Every subcommand prints one result line on standard output.
//
//   signin_test_tool state | signout           the command-line switches
//   signin_test_tool load | delete | store TEXT   the keyring entry
//   signin_test_tool signout-dir DIR           sign-out everywhere with DIR and PANEL_ORIGIN
//   signin_test_tool lock-worker DIR SHM ITERATIONS ABANDON_EVERY
//   signin_test_tool lock-storm DIR SHM ROUNDS
//   signin_test_tool plain-try DIR             one attempt of the plain lock protocol
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "shared-signin/src/dir.h"
#include "shared-signin/src/keyring.h"
#include "shared-signin/src/signout.h"
#include "shared-signin/src/switches.h"
#include "tests/integration/signin/shared_counter.h"

namespace {

using namespace signin;

int usage() {
  std::fprintf(stderr, "usage: signin_test_tool state|signout|load|delete|store TEXT|...\n");
  return 64;
}

int load() {
  auto loaded = load_shared_record(keyring_identity());
  if (!loaded) {
    std::printf("vault-error\n");
  } else if (!loaded->has_value()) {
    std::printf("none\n");
  } else {
    std::printf("record %s\n", (*loaded)->user_id().c_str());
  }
  return 0;
}

int status_line(const velko::Status& s) {
  std::printf(s ? "ok\n" : "error\n");
  return 0;
}

// Makes the lock file look as if its holder had died 30 s ago.
void make_stale(const std::filesystem::path& lock) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 30;
  times[1] = times[0];
  utimensat(AT_FDCWD, lock.c_str(), times, 0);
}

// One critical section: nobody else may be inside while this process is.
void critical_section(SharedCounter* counter, std::mt19937& rng) {
  if (counter->inside.fetch_add(1) != 0) counter->overlaps.fetch_add(1);
  counter->entries.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
  counter->inside.fetch_sub(1);
}

SharedCounter* map_counter(const char* shm) {
  int fd = open(shm, O_RDWR);
  if (fd < 0) return nullptr;
  void* mem = mmap(nullptr, sizeof(SharedCounter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return mem == MAP_FAILED ? nullptr : static_cast<SharedCounter*>(mem);
}

// Every round starts all workers at the same moment against one stale file, so that they judge
// it stale together and race to take it over.
int lock_storm(const char* dir, const char* shm, int rounds) {
  SharedCounter* counter = map_counter(shm);
  if (!counter) return 70;
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  counter->ready.fetch_add(1);
  for (int r = 1; r <= rounds; ++r) {
    while (counter->round.load() < r) {
    }
    auto lock = acquire_device_lock(dir, std::chrono::seconds(60));
    if (!lock) {
      counter->busy.fetch_add(1);
    } else {
      if (counter->inside.fetch_add(1) != 0) counter->overlaps.fetch_add(1);
      counter->entries.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 500));
      counter->inside.fetch_sub(1);
      lock->release();
    }
    counter->finished.fetch_add(1);
  }
  return 0;
}

int lock_worker(const char* dir, const char* shm, int iterations, int abandon_every) {
  SharedCounter* counter = map_counter(shm);
  if (!counter) return 70;
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  counter->ready.fetch_add(1);
  while (counter->go.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (int i = 1; i <= iterations; ++i) {
    if (abandon_every > 0 && i % abandon_every == 0) {
      // A holder that dies without releasing: the others must take over its stale file, racing
      // each other for it.
      pid_t child = fork();
      if (child == 0) {
        auto lock = acquire_device_lock(dir, std::chrono::seconds(60));
        if (!lock) {
          counter->busy.fetch_add(1);
          _exit(0);
        }
        critical_section(counter, rng);
        make_stale(lock->path());
        counter->abandoned.fetch_add(1);
        _exit(0);  // no release: the destructor never runs
      }
      int status = 0;
      waitpid(child, &status, 0);
      continue;
    }
    auto lock = acquire_device_lock(dir, std::chrono::seconds(60));
    if (!lock) {
      counter->busy.fetch_add(1);
      continue;
    }
    critical_section(counter, rng);
    lock->release();
  }
  return 0;
}

// The plain protocol of a sibling application: exclusive creation, nothing else.
int plain_try(const char* dir) {
  std::string path = std::string(dir) + "/device.lock";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    std::printf("taken\n");
    return 0;
  }
  close(fd);
  std::printf("created\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signin::signin_global_init();
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "state") return run_signin_state_switch();
  if (cmd == "signout") return run_signout_switch();
  if (cmd == "load") return load();
  if (cmd == "delete") return status_line(keyring_delete(keyring_identity()));
  if (cmd == "store" && argc == 3) return status_line(keyring_store(keyring_identity(), argv[2]));
  if (cmd == "signout-dir" && argc == 3) {
    SharedSignin handle = make_shared_signin(argv[2]);
    auto result = sign_out_everywhere(handle);
    if (result) {
      std::printf("done %s\n", *result ? "true" : "false");
    } else {
      std::printf("error %s\n", std::string(result.error().word()).c_str());
    }
    return 0;
  }
  if (cmd == "lock-worker" && argc == 6) {
    return lock_worker(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (cmd == "lock-storm" && argc == 5) return lock_storm(argv[2], argv[3], std::atoi(argv[4]));
  if (cmd == "plain-try" && argc == 3) return plain_try(argv[2]);
  return usage();
}
