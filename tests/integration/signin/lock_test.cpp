// The device lock on real files, with real processes racing for it (inside tests/support/sandbox,
// which also lets the test mount a read-only directory).
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <thread>

#include "shared-signin/src/dir.h"
#include "shared-signin/src/shared.h"
#include "tests/integration/signin/shared_counter.h"
#include "tests/integration/signin/support.h"

extern char** environ;

namespace signin {
namespace {

using namespace signin_test;
using namespace std::chrono_literals;

// Far above every wait here; only a lock that never gives up exceeds it.
constexpr auto HANG = 20s;

class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = scratch_dir("lock") / "a" / "b"; }
  fs::path lock_file() const { return dir / "device.lock"; }

  fs::path dir;
};

TEST_F(DeviceLockTest, AcquireMakesThePrivateDirectoryAndAFileWithThePid) {
  auto lock = acquire_device_lock(dir, LOCK_WAIT);
  ASSERT_TRUE(lock.ok()) << lock.error().text;
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), lock_file());
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_text(lock_file()), std::to_string(getpid()) + "\n");
  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(lock_file()));
  lock->release();  // a second release does nothing
}

TEST_F(DeviceLockTest, GuardReleasesWhenDropped) {
  {
    auto lock = acquire_device_lock(dir, LOCK_WAIT);
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(fs::exists(lock_file()));
  }
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(DeviceLockTest, ExcludesAnotherAcquisitionOfThisProcess) {
  auto first = acquire_device_lock(dir, LOCK_WAIT);
  ASSERT_TRUE(first.ok());
  auto second = acquire_device_lock(dir, 200ms);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockError::Kind::Busy);
  first->release();
  EXPECT_TRUE(acquire_device_lock(dir, 0s).ok());
}

TEST_F(DeviceLockTest, StaleFileIsTakenOverAtOnce) {
  fs::create_directories(dir);
  file_with_age(lock_file(), 21s);
  // A wait of zero leaves no time to sleep: the lock must be taken on the spot.
  auto lock = acquire_device_lock(dir, 0s);
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(read_text(lock_file()), std::to_string(getpid()) + "\n");
}

TEST_F(DeviceLockTest, FileNotYetStaleIsWaitedFor) {
  fs::create_directories(dir);
  file_with_age(lock_file(), 19s);
  auto at_once = acquire_device_lock(dir, 0s);
  ASSERT_FALSE(at_once.ok()) << "19 s old is not stale";
  EXPECT_EQ(at_once.error().kind, LockError::Kind::Busy);

  // Within the 3 s wait it crosses the 20 s limit and is taken over.
  auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir, LOCK_WAIT);
  ASSERT_TRUE(lock.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "it must have waited";
}

TEST_F(DeviceLockTest, LiveFileForTheWholeWaitGivesBusy) {
  fs::create_directories(dir);
  const std::pair<const char*, std::chrono::seconds> ages[] = {
      {"10 s old", 10s},
      {"60 s in the future", -60s},
  };
  for (const auto& [what, age] : ages) {
    file_with_age(lock_file(), age);
    auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(dir, LOCK_WAIT);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(lock.ok()) << what;
    EXPECT_EQ(lock.error().kind, LockError::Kind::Busy) << what;
    EXPECT_GE(elapsed, LOCK_WAIT) << what;
    EXPECT_LT(elapsed, HANG) << what;
    EXPECT_EQ(read_text(lock_file()), "4242\n") << "the holder's file stays: " << what;
  }
}

TEST_F(DeviceLockTest, HolderPastTheLimitDoesNotRemoveItsSuccessorsFile) {
  auto slow = acquire_device_lock(dir, LOCK_WAIT);
  ASSERT_TRUE(slow.ok());
  file_with_age(lock_file(), 30s);
  auto next = acquire_device_lock(dir, 0s);
  ASSERT_TRUE(next.ok()) << "the stale file is taken over";
  slow->release();
  EXPECT_TRUE(fs::exists(lock_file())) << "the late release must leave the new holder's file";
  EXPECT_FALSE(acquire_device_lock(dir, 0s).ok());
  next->release();
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(DeviceLockTest, DirectoryThatCannotBeMadeGivesIo) {
  fs::path file = scratch_dir("lockfile") / "file";
  write_text(file, "x");
  auto lock = acquire_device_lock(file / "sub", LOCK_WAIT);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(lock.error().text.empty());
}

TEST_F(DeviceLockTest, PlainProtocolSiblingsAndThisLockRespectEachOther) {
  {
    auto lock = acquire_device_lock(dir, LOCK_WAIT);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(tool({"plain-try", dir.string()}).out, "taken\n");
  }
  EXPECT_EQ(tool({"plain-try", dir.string()}).out, "created\n");
  EXPECT_FALSE(acquire_device_lock(dir, 200ms).ok()) << "the sibling's fresh file is a live lock";
  file_with_age(lock_file(), 25s);
  auto lock = acquire_device_lock(dir, 0s);
  EXPECT_TRUE(lock.ok()) << "the sibling's stale file is taken over";
}

// Ways to make a directory whose entries cannot be removed, even by root.
bool make_read_only_mount(const fs::path& d) {
  if (mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  if (mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(d.c_str(), MNT_DETACH);
    return false;
  }
  return true;
}
void undo_read_only_mount(const fs::path& d) { umount2(d.c_str(), MNT_DETACH); }

bool set_immutable(const fs::path& d, bool on) {
  int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST_F(DeviceLockTest, StaleFileThatCannotBeRemovedEndsInBusyWithinTheWait) {
  struct Means {
    const char* name;
    bool (*apply)(const fs::path&);
    void (*undo)(const fs::path&);
  };
  const Means means[] = {
      {"read-only bind mount", make_read_only_mount, undo_read_only_mount},
      {"immutable directory", [](const fs::path& d) { return set_immutable(d, true); },
       [](const fs::path& d) { set_immutable(d, false); }},
  };
  int tried = 0;
  for (const auto& m : means) {
    fs::path d = scratch_dir("stuck");
    file_with_age(d / "device.lock", 60s);
    if (!m.apply(d)) continue;
    ++tried;
    auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(d, LOCK_WAIT);
    auto elapsed = std::chrono::steady_clock::now() - start;
    m.undo(d);
    ASSERT_FALSE(lock.ok()) << m.name;
    EXPECT_EQ(lock.error().kind, LockError::Kind::Busy) << m.name;
    EXPECT_LT(elapsed, HANG) << m.name;
    EXPECT_TRUE(fs::exists(d / "device.lock")) << m.name;
  }
  if (tried == 0) GTEST_SKIP() << "neither a read-only mount nor the immutable flag is possible";
}

// Worker processes of signin_test_tool sharing a block of counters with this test.
class Contention : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path base = scratch_dir("contention");
    dir = base / "signin";
    shm = base / "counter";
    std::ofstream(shm, std::ios::binary) << std::string(4096, '\0');
    int fd = open(shm.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* mem = mmap(nullptr, sizeof(SharedCounter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(mem, MAP_FAILED);
    counter = new (mem) SharedCounter();
  }
  void TearDown() override { munmap(counter, sizeof(SharedCounter)); }

  // Starts `signin_test_tool <command> DIR SHM <rest>...` that many times.
  void spawn(int processes, const std::string& command, const std::vector<std::string>& rest) {
    std::vector<std::string> args{SIGNIN_TEST_TOOL, command, dir.string(), shm.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    for (int i = 0; i < processes; ++i) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
      workers.push_back(pid);
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (counter->ready.load() < processes && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(counter->ready.load(), processes);
  }

  void wait_for_workers() {
    for (pid_t pid : workers) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  fs::path dir, shm;
  SharedCounter* counter = nullptr;
  std::vector<pid_t> workers;
};

// Many processes (and a few threads of this one) take and release the lock, while now and then a
// holder dies without releasing and leaves a stale file that the others take over.
TEST_F(Contention, NobodyIsEverInsideTogether) {
  constexpr int PROCESSES = 16;
  constexpr int THREADS = 4;
  constexpr int ITERATIONS = 40;
  constexpr int ABANDON_EVERY = 8;
  spawn(PROCESSES, "lock-worker", {std::to_string(ITERATIONS), std::to_string(ABANDON_EVERY)});
  counter->go.store(1);

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ITERATIONS; ++i) {
        auto lock = acquire_device_lock(dir, 60s);
        if (!lock) {
          counter->busy.fetch_add(1);
          continue;
        }
        if (counter->inside.fetch_add(1) != 0) counter->overlaps.fetch_add(1);
        counter->entries.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        counter->inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  wait_for_workers();

  EXPECT_EQ(counter->overlaps.load(), 0);
  EXPECT_EQ(counter->busy.load(), 0);
  EXPECT_EQ(counter->abandoned.load(), PROCESSES * (ITERATIONS / ABANDON_EVERY));
  EXPECT_EQ(counter->entries.load(), (PROCESSES + THREADS) * ITERATIONS);
}

// All processes find the same stale file at the same moment, round after round: exactly the case
// in which two of them could both remove "the stale file" and both end up holding the lock.
TEST_F(Contention, SimultaneousTakeoversOfOneStaleFileNeverOverlap) {
  constexpr int PROCESSES = 16;
  constexpr int ROUNDS = 30;
  spawn(PROCESSES, "lock-storm", {std::to_string(ROUNDS)});
  fs::create_directories(dir);
  for (int r = 1; r <= ROUNDS; ++r) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (counter->finished.load() < PROCESSES * (r - 1) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
    ASSERT_EQ(counter->finished.load(), PROCESSES * (r - 1)) << "round " << r;
    ASSERT_FALSE(fs::exists(dir / "device.lock")) << "every holder released";
    file_with_age(dir / "device.lock", 30s);
    counter->round.store(r);
  }
  wait_for_workers();
  EXPECT_EQ(counter->overlaps.load(), 0);
  EXPECT_EQ(counter->busy.load(), 0);
  EXPECT_EQ(counter->entries.load(), PROCESSES * ROUNDS);
  // Nothing of the takeovers is left behind.
  for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left over: " << e.path();
}

}  // namespace
}  // namespace signin
