// The window list (the container of live menu tasks, run once a frame group by group) and the background file
// loader that reads archive entries for the menus one load per frame, each load owned by a BgLoadClient.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "game/menu/framework/menu_task.h"

namespace kv::game::menu {

// ---- Window list ----

/// Window entry flags.
inline constexpr std::uint32_t kWindowLive = 0x01;
inline constexpr std::uint32_t kWindowCloseRequested = 0x02;
inline constexpr std::uint32_t kWindowToDelete = 0x04;
inline constexpr std::uint32_t kWindowDead = 0x08;
inline constexpr std::uint32_t kWindowNoFocus = 0x10;

/// Frame order groups 0-4; widgets, cursors, text boxes and item viewers add themselves with group 2.
inline constexpr int kWindowGroups = 5;
inline constexpr int kWindowGroupWidget = 2;

/// One entry of a window list.
struct WindowEntry {
  MenuTask* task = nullptr;
  std::int32_t group = 0;
  std::uint32_t flags = 0;
};

/// The container of live menu tasks; owns the tasks it holds (deletes them in its sweep and destructor).
class WindowList : public MenuTask {
 public:
  WindowList() = default;
  /// Detaches every live task, deletes the detached ones, drops the dead entries.
  ~WindowList() override;

  /// 0.
  int kind() const override;
  /// Calls detach (empty for a window list).
  void request_close() override;
  /// Empty.
  bool detach() override;
  /// The list's frame: runs live tasks group by group (tasks added meanwhile included), reaps, compacts.
  void run() override;

  /// Appends {task, group, live} and makes the task the focus.
  void add(MenuTask* task, int group);
  /// Marks the task's first entry to be deleted (not live); the focus stays. True when found.
  bool remove(MenuTask* task);
  /// Marks the task's entry not focusable and recomputes the focus; true when found.
  bool unfocus(MenuTask* task);
  /// For every live entry whose task has `kind` (-1: any): marks close requested and calls request_close.
  void close_all(int kind);
  /// Calls detach of every live entry's task.
  void detach_all();
  /// The task's 1-based position among live entries counted group 0 first, list order within a group; 0 when
  /// it is not there.
  int position_of(const MenuTask* task) const;
  /// Drops the entries that are neither live nor waiting to be deleted, then recomputes the focus.
  void compact();
  /// Focus := the task of the last live, focusable entry (null when none).
  void refocus();
  /// Appends a prepared entry unchanged.
  void push_entry(const WindowEntry& entry);
  /// Deletes the tasks of the entries marked to be deleted and marks those entries dead.
  void reap();

  /// The focused task, or null.
  MenuTask* focus() const { return focus_; }
  /// The entries in list order.
  const std::vector<WindowEntry>& entries() const { return entries_; }
  /// The first entry holding `task` that is not dead, or null.
  const WindowEntry* find(const MenuTask* task) const;

 private:
  WindowEntry* find_mutable(const MenuTask* task);

  std::vector<WindowEntry> entries_;
  MenuTask* focus_ = nullptr;
};

// ---- Background loader ----

class BgLoadClient;

/// Load entry flags.
inline constexpr std::uint16_t kBgLoadUsed = 0x01;
inline constexpr std::uint16_t kBgLoadPending = 0x02;
inline constexpr std::uint16_t kBgLoadReading = 0x04;
inline constexpr std::uint16_t kBgLoadOwnsBuffer = 0x08;
/// The read kept failing and was given up: the load is done without its bytes (zero-filled target, no owned
/// buffer).
inline constexpr std::uint16_t kBgLoadFailed = 0x10;
inline constexpr std::uint16_t kBgLoadCancel = 0x20;

inline constexpr std::uint32_t kBgLoadSectorBytes = 2048;
/// Table growth step.
inline constexpr int kBgLoadTableStep = 10;
/// Idle delay after every completed read and at reset.
inline constexpr std::int32_t kBgLoadIdleDelay = 60;
/// Attempts of a failing select or read before the load is given up.
inline constexpr int kBgLoadMaxAttempts = 5;

/// One queued load; handles are 1-based indexes into the table.
struct BgLoadEntry {
  std::uint16_t flags = 0;
  std::int32_t entry = 0;            // archive entry to read
  std::span<std::uint8_t> target;    // where the bytes go (the owned buffer with kBgLoadOwnsBuffer)
  std::int32_t sector_offset = 0;    // first sector inside the entry
  std::int32_t sectors = 0;          // 2,048-byte sectors to read
  BgLoadClient* client = nullptr;    // owner of the load
  std::vector<std::uint8_t> buffer;  // the owned buffer
};

/// Loader callbacks; any may be null.
struct BgLoadCallbacks {
  void (*reset)() = nullptr;                                         // after bgload_reset
  void (*shutdown)() = nullptr;                                      // after bgload_cancel_all
  void (*started)(BgLoadEntry* entry, int one, int size) = nullptr;  // an entry's read begins
  void (*idle)(std::int32_t* idle_delay) = nullptr;                  // each frame with nothing pending
};

/// The loader's state (one static instance).
struct BgLoadState {
  std::deque<BgLoadEntry> table;  // used size = table.size(); grown in steps of 10
  std::int16_t state = 0;         // 0 idle, 1-6 while an entry is read
  std::int16_t work = 0;          // index of the entry in work
  std::int32_t idle_delay = kBgLoadIdleDelay;
  int attempts = 0;  // failed selects and reads of the entry in work
  const BgLoadCallbacks* callbacks = nullptr;
};

/// The loader's state.
BgLoadState& bgload_state();

/// A menu task that owns background loads; destroying it cancels every load it owns.
class BgLoadClient : public MenuTask {
 public:
  BgLoadClient() = default;
  /// Cancels every load of the client.
  ~BgLoadClient() override;
  /// 0.
  int kind() const override;
  /// Calls detach (empty).
  void request_close() override;
  /// Empty.
  bool detach() override;
  /// Empty.
  void run() override;
};

/// Queues a read of `sectors` sectors (0: the whole entry) of archive entry `entry` from `sector_offset` into
/// `target` (empty: an owned zero-filled buffer of sectors x 2,048 bytes); returns the 1-based handle. A caller's
/// target must stay in place until the load is done or released; the read never writes past its end.
int bgload_queue(BgLoadClient* client, std::int32_t entry, std::uint16_t extra_flags, std::span<std::uint8_t> target,
                 std::int32_t sector_offset, std::int32_t sectors);
/// The whole entry into `target`.
int bgload_queue_into(BgLoadClient* client, std::int32_t entry, std::span<std::uint8_t> target);
/// (length + 2047) >> 11 sectors from the entry's start into `target`.
int bgload_queue_bytes(BgLoadClient* client, std::int32_t entry, std::span<std::uint8_t> target, std::uint32_t length);
/// True when the load is not both used and pending; with -1, when no load is.
bool bgload_done(int handle);
/// True when no used, pending load belongs to the client.
bool bgload_idle_for(const BgLoadClient* client);
/// The load's record; null (after "error StructScdque\n" for handle 0) when there is none.
BgLoadEntry* bgload_entry(int handle);
/// Releases one load (handle 0 does nothing); a load being read is finished without reading.
void bgload_cancel(int handle);
/// Releases every used load of the client.
void bgload_cancel_client(const BgLoadClient* client);
/// One frame of loader work; called at the start of every menu frame.
void bgload_step();
/// Empties the table (owned buffers freed), state and size 0, idle delay 60, then the reset callback.
void bgload_reset();
/// Releases every load, frees the table, then the shutdown callback.
void bgload_cancel_all();
/// Installs the callback table (null: none). The table must outlive its use.
void set_bgload_callbacks(const BgLoadCallbacks* callbacks);
/// Idle delay := 60.
void bgload_set_retry();

}  // namespace kv::game::menu
