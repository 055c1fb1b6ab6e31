// Download slots: the state of one chunked transfer from the page (file, announced size, bytes
// received) behind a mutex, and the begin and chunk commands that the self-update and store share.
// The begin and chunk steps run on the main thread; the store's install takes the same mutex from
// a runtime worker. The mutex is held only while the slot itself is read or changed, and for the
// one write of a chunk.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/fd.h"
#include "platform/base/result.h"
#include "platform/base/text.h"
#include "platform/shell/invoke.h"
#include "src/downloads/base64.h"

namespace velko_app {

inline constexpr std::string_view STATE_POISONED = "state poisoned";
inline constexpr std::string_view NO_DOWNLOAD = "no download in progress";
inline constexpr std::string_view BAD_INSTALLER_NAME = "bad installer name";
inline constexpr std::string_view UNSUPPORTED_INSTALLER_KIND = "unsupported installer kind";
inline constexpr std::string_view INCOMPLETE_DOWNLOAD = "incomplete download";
inline constexpr std::string_view SLOT_MISSING = "download slot not registered";

inline constexpr std::string_view UPDATE_DIR_NAME = "velko-update";
inline constexpr std::string_view DORVIK_DIR_NAME = "velko-dorvik";

// One download's file, alone in a private directory that its begin made inside the slot's
// download directory, so no other begin, cancel or install ever touches it. Both directories are
// opened once at begin; every later step reaches the file through those handles and never
// resolves the path again, which may pass through directories that others can change.
class Download {
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit Download(Key) {}
  // Makes the download directory dir_name under the temporary directory (or checks an existing
  // one), a fresh directory inside it and the empty file name in that.
  static velko::Result<std::shared_ptr<const Download>> create(std::string_view dir_name,
                                                               std::string_view name);

  // The file's path, for replies and for programs that can only be given a path.
  const std::string& path() const { return m_path; }
  // The file name and the directory that holds it, for *at() calls.
  const std::string& name() const { return m_name; }
  int dir_fd() const { return m_dir.get(); }

  // Opens the file (never through a link, never creating it).
  velko::Result<velko::UniqueFd> open(int flags) const;
  // The file's metadata, or the errno display text.
  velko::Result<struct stat> metadata() const;
  // True when the path still names this file: a program handed the path will find it.
  bool path_names_file() const;
  // Deletes the file and its own directory; failures are ignored.
  void remove() const;

 private:
  velko::UniqueFd m_parent;  // the slot's download directory
  std::string m_dir_name;    // this download's directory in it
  velko::UniqueFd m_dir;
  std::string m_name;
  std::string m_path;
};

struct DownloadState {
  std::shared_ptr<const Download> download;  // none: no download in progress
  uint64_t total = 0;                        // announced size, 0 when none was announced
  uint64_t received = 0;                     // bytes appended since the last begin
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

// Creates (0700) or checks the download directory dir_name in the directory tmp_fd (named
// tmp_path in messages) and opens it. An existing one must be a real directory (not a link),
// owned by this user and not writable by group or others, so no other local user can read or
// redirect a download.
velko::Result<velko::UniqueFd> open_private_download_dir(int tmp_fd, const std::string& tmp_path,
                                                         std::string_view dir_name);

// The begin step: a new empty download file of its own, recorded in the slot.
velko::Result<std::shared_ptr<const Download>> begin_download(DownloadSlot& slot,
                                                              std::string_view filename,
                                                              std::optional<uint64_t> total,
                                                              std::string_view dir_name);

struct ChunkProgress {
  uint64_t received = 0;
  uint64_t total = 0;
};

// The chunk step: decodes data (before locking) and appends it to the slot's file.
velko::Result<ChunkProgress> append_chunk(DownloadSlot& slot, std::string_view data);
// The same for bytes decoded already.
velko::Result<ChunkProgress> append_bytes(DownloadSlot& slot, std::string_view bytes);

// The check both installs make before they use a download: it exists, is not empty and holds
// exactly the received bytes; otherwise "incomplete download".
velko::Status check_complete(const Download& download, uint64_t received);

// The begin command of the slot held by Holder: reads "filename" and "total", replies the path.
template <class Holder>
void begin_command(shell::Invoke& call, std::string_view dir_name) {
  auto* s = call.app.state<Holder>();
  if (!s) return call.reply.error(std::string(SLOT_MISSING));
  shell::Args args(call);
  std::string filename = args.required_string("filename");
  std::optional<uint64_t> total = args.optional_unsigned("total");
  if (!args) return;

  auto download = begin_download(s->slot, filename, total, dir_name);
  if (!download) return call.reply.error(download.error());
  call.reply.ok(velko::lossy_utf8((*download)->path()));
}

// The chunk command of the slot held by Holder: reads "data", appends it, runs after(progress)
// once the slot is unlocked and replies the received count.
template <class Holder, class After>
void chunk_command(shell::Invoke& call, After after) {
  auto* s = call.app.state<Holder>();
  if (!s) return call.reply.error(std::string(SLOT_MISSING));
  shell::Args args(call);
  // Decoded before the slot is locked; a bad text answers with the decoder's error.
  shell::DecodedBytes data = args.required_base64("data", decode_base64);
  if (!args) return;

  auto progress = append_bytes(s->slot, data.bytes);
  if (!progress) return call.reply.error(progress.error());
  after(*progress);
  call.reply.ok(progress->received);
}

}  // namespace velko_app
