// Download slots: the state of one chunked transfer from the page (file, announced size, bytes
// received) behind a mutex, and the begin and chunk steps that the self-update and store commands
// share. The begin and chunk steps run on the main thread; the store's install takes the same
// mutex from a runtime worker. The mutex is held only while the slot itself is read or changed,
// and for the one write of a chunk.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velko_app {

inline constexpr std::string_view STATE_POISONED = "state poisoned";
inline constexpr std::string_view NO_DOWNLOAD = "no download in progress";
inline constexpr std::string_view BAD_INSTALLER_NAME = "bad installer name";
inline constexpr std::string_view UNSUPPORTED_INSTALLER_KIND = "unsupported installer kind";
inline constexpr std::string_view SLOT_MISSING = "download slot not registered";

inline constexpr std::string_view UPDATE_DIR_NAME = "velko-update";
inline constexpr std::string_view DORVIK_DIR_NAME = "velko-dorvik";

struct DownloadState {
  std::optional<std::string> path;  // none: no download in progress
  uint64_t total = 0;               // announced size, 0 when none was announced
  uint64_t received = 0;            // bytes appended since the last begin
};

// A C++ mutex does not remember that its holder failed, so the slot does: a guard released while
// an exception is unwinding marks the slot poisoned, and every later lock answers "state
// poisoned" (the state may be half-changed by then).
class DownloadSlot {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions) {
        m_slot->m_poisoned = true;
      }
    }
    DownloadState& state() { return m_slot->m_state; }

   private:
    friend class DownloadSlot;
    explicit Guard(DownloadSlot& slot)
        : m_lock(slot.m_mutex), m_slot(&slot), m_exceptions(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> m_lock;
    DownloadSlot* m_slot;
    int m_exceptions;
  };

  // The locked state, or "state poisoned".
  velko::Result<Guard> lock() {
    Guard g(*this);
    if (m_poisoned) return velko::err(std::string(STATE_POISONED));
    return g;
  }

 private:
  std::mutex m_mutex;
  bool m_poisoned = false;
  DownloadState m_state;
};

// The two managed-state types, distinct so that the shell hands each command its own slot.
struct update_slot {
  DownloadSlot slot;
};
struct dorvik_slot {
  DownloadSlot slot;
};

// The file name to download into, or "bad installer name" / "unsupported installer kind".
velko::Result<std::string> sanitize_installer_name(std::string_view filename);

// The system temporary directory: TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

// Creates (0700) or checks the download directory dir_name under the temporary directory and
// gives its path. An existing one must be a real directory (not a link), owned by this user and
// not writable by group or others, so no other local user can read or redirect a download.
velko::Result<std::string> private_download_dir(std::string_view dir_name);

// The begin step: a new empty download file, recorded in the slot. Gives the file's path.
velko::Result<std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                          std::optional<uint64_t> total, std::string_view dir_name);

struct ChunkProgress {
  uint64_t received = 0;
  uint64_t total = 0;
};

// The chunk step: decodes data (before locking) and appends it to the slot's file.
velko::Result<ChunkProgress> append_chunk(DownloadSlot& slot, std::string_view data);

// mkdir -p: creates path and its missing parents with mode 0777 before the umask; existing
// directories are fine.
velko::Status make_directories(const std::string& path);

// The display text of an operating-system error number.
std::string os_error_text(int error_number);

}  // namespace velko_app
