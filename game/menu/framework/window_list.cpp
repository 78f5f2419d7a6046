// The window list and the background file loader of the menus.
#include "game/menu/framework/window_list.h"

#include <algorithm>
#include <string>

#include "disc/archive.h"
#include "game/menu/framework/menu_context.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::menu {

// ---- Window list ----

WindowList::~WindowList() {
  detach_all();
  reap();
  compact();
}

int WindowList::kind() const { return kKindWidget; }

void WindowList::request_close() { detach(); }

bool WindowList::detach() { return false; }

void WindowList::run() {
  for (int group = 0; group < kWindowGroups; ++group) {
    // Indexes, not iterators: a task's run may append entries (and move the array); those are run in this
    // same pass when the walk reaches them.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const WindowEntry entry = entries_[i];
      if ((entry.flags & kWindowLive) != 0 && entry.group == group) entry.task->run();
    }
  }
  if (std::any_of(entries_.begin(), entries_.end(),
                  [](const WindowEntry& e) { return (e.flags & kWindowToDelete) != 0; })) {
    reap();
  }
  if (std::any_of(entries_.begin(), entries_.end(),
                  [](const WindowEntry& e) { return (e.flags & kWindowDead) != 0; })) {
    compact();
  }
}

void WindowList::add(MenuTask* task, int group) {
  entries_.push_back({task, group, kWindowLive});
  focus_ = task;
}

WindowEntry* WindowList::find_mutable(const MenuTask* task) {
  for (WindowEntry& e : entries_) {
    // A dead entry's task is already deleted.
    if (e.task == task && (e.flags & kWindowDead) == 0) return &e;
  }
  return nullptr;
}

const WindowEntry* WindowList::find(const MenuTask* task) const {
  for (const WindowEntry& e : entries_) {
    if (e.task == task && (e.flags & kWindowDead) == 0) return &e;
  }
  return nullptr;
}

bool WindowList::remove(MenuTask* task) {
  WindowEntry* e = find_mutable(task);
  if (e == nullptr) return false;
  e->flags = (e->flags & ~(kWindowLive | kWindowToDelete)) | kWindowToDelete;
  return true;
}

bool WindowList::unfocus(MenuTask* task) {
  WindowEntry* e = find_mutable(task);
  if (e == nullptr) return false;
  e->flags |= kWindowNoFocus;
  refocus();
  return true;
}

void WindowList::close_all(int kind) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if ((entries_[i].flags & kWindowLive) == 0) continue;
    MenuTask* task = entries_[i].task;
    if (kind != -1 && task->kind() != kind) continue;
    entries_[i].flags |= kWindowCloseRequested;
    task->request_close();
  }
}

void WindowList::detach_all() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if ((entries_[i].flags & kWindowLive) != 0) entries_[i].task->detach();
  }
}

int WindowList::position_of(const MenuTask* task) const {
  int position = 0;
  for (int group = 0; group < kWindowGroups; ++group) {
    for (const WindowEntry& e : entries_) {
      if ((e.flags & kWindowLive) == 0 || e.group != group) continue;
      ++position;
      if (e.task == task) return position;
    }
  }
  return 0;
}

void WindowList::compact() {
  // Entries still waiting for their task to be deleted stay until reap, so compacting between a remove and
  // the sweep never loses a task.
  std::erase_if(entries_, [](const WindowEntry& e) {
    const bool live = (e.flags & kWindowLive) != 0 && (e.flags & kWindowDead) == 0;
    const bool awaiting_delete = (e.flags & (kWindowToDelete | kWindowDead)) == kWindowToDelete;
    return !live && !awaiting_delete;
  });
  refocus();
}

void WindowList::refocus() {
  focus_ = nullptr;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if ((it->flags & kWindowLive) != 0 && (it->flags & kWindowNoFocus) == 0) {
      focus_ = it->task;
      return;
    }
  }
}

void WindowList::push_entry(const WindowEntry& entry) { entries_.push_back(entry); }

void WindowList::reap() {
  // The entry is marked dead before its task is deleted: a destructor that walks this list (a widget handing
  // its result to a waiting parent) then never sees the task again.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if ((entries_[i].flags & kWindowToDelete) == 0) continue;
    entries_[i].flags = (entries_[i].flags & ~(kWindowToDelete | kWindowDead)) | kWindowDead;
    delete entries_[i].task;
  }
}

// ---- Background loader ----

namespace {

bool used_and_pending(const BgLoadEntry& e) {
  return (e.flags & (kBgLoadUsed | kBgLoadPending)) == (kBgLoadUsed | kBgLoadPending);
}

const BgLoadCallbacks* callbacks() { return bgload_state().callbacks; }

// The read of the entry in work: sectors x 2,048 bytes, never more than the target holds. With a sector
// offset the archive reads from that sector; otherwise the disc loader reads from the entry's start (both may
// run on into the following entries).
bool read_entry(BgLoadEntry& e) {
  DiscLoader& loader = menu_runtime_files();
  const std::uint64_t wanted = static_cast<std::uint64_t>(std::max(e.sectors, 0)) * kBgLoadSectorBytes;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, e.target.size()));
  if (length == 0) return true;
  if (e.sector_offset != 0 && loader.archive != nullptr) {
    const bool ok =
        e.entry >= 0 && loader.archive->read_bytes(static_cast<std::uint32_t>(e.entry), e.target.first(length),
                                                   static_cast<std::uint32_t>(e.sector_offset));
    if (!ok) runtime::log_error_printf("[loader] read of entry %d (%zu bytes) failed\n", e.entry, length);
    return ok;
  }
  return loader.read(e.target.first(length), static_cast<std::uint32_t>(length));
}

// A load whose select or read kept failing is given up: it ends as done with no bytes (the target zeroed, an
// owned buffer freed), the way a missing file looks to the page that waits for it.
void give_up(BgLoadEntry& e) {
  runtime::warn_once("menu_bgload " + std::to_string(e.entry),
                     "menu: background load of entry " + std::to_string(e.entry) + " failed " +
                         std::to_string(kBgLoadMaxAttempts) + " times; going on without it");
  if ((e.flags & kBgLoadOwnsBuffer) != 0) {
    std::vector<std::uint8_t>().swap(e.buffer);
    e.target = {};
    e.flags &= static_cast<std::uint16_t>(~kBgLoadOwnsBuffer);
  } else {
    std::fill(e.target.begin(), e.target.end(), std::uint8_t{0});
  }
  e.flags |= kBgLoadFailed;
}

// Counts a failed attempt; true when the load is to be given up now.
bool attempt_failed(BgLoadState& s, BgLoadEntry& e) {
  if (++s.attempts < kBgLoadMaxAttempts) return false;
  give_up(e);
  return true;
}

void release(int index) {
  BgLoadState& s = bgload_state();
  if (index < 0 || static_cast<std::size_t>(index) >= s.table.size()) return;
  if ((s.table[static_cast<std::size_t>(index)].flags & kBgLoadUsed) == 0) return;
  if ((s.table[static_cast<std::size_t>(index)].flags & kBgLoadReading) != 0) {
    // Its read is in work: finish it without reading. The steps from a cancelled read to idle take one
    // call; the bound only guards against a loader that never gets there.
    s.table[static_cast<std::size_t>(index)].flags |= kBgLoadCancel;
    for (int i = 0; i < kBgLoadMaxAttempts + 2 && s.state != 0; ++i) bgload_step();
  }
  BgLoadEntry& e = s.table[static_cast<std::size_t>(index)];
  e.flags &= static_cast<std::uint16_t>(~kBgLoadUsed);
  if ((e.flags & kBgLoadOwnsBuffer) != 0) {
    std::vector<std::uint8_t>().swap(e.buffer);
    e.target = {};
  }
}

}  // namespace

BgLoadState& bgload_state() {
  static BgLoadState s;
  return s;
}

BgLoadClient::~BgLoadClient() { bgload_cancel_client(this); }
int BgLoadClient::kind() const { return kKindWidget; }
void BgLoadClient::request_close() { detach(); }
bool BgLoadClient::detach() { return false; }
void BgLoadClient::run() {}

int bgload_queue(BgLoadClient* client, std::int32_t entry, std::uint16_t extra_flags, std::span<std::uint8_t> target,
                 std::int32_t sector_offset, std::int32_t sectors) {
  BgLoadState& s = bgload_state();
  std::size_t index = 0;
  while (index < s.table.size() && (s.table[index].flags & kBgLoadUsed) != 0) ++index;
  if (index == s.table.size()) s.table.resize(s.table.size() + kBgLoadTableStep);

  if (sectors == 0) sectors = static_cast<std::int32_t>(menu_runtime_files().entry_size(entry) / kBgLoadSectorBytes);
  BgLoadEntry& e = s.table[index];
  std::vector<std::uint8_t>().swap(e.buffer);  // whatever the record still held
  std::uint16_t flags = extra_flags | kBgLoadPending | kBgLoadUsed;
  if (target.empty()) {
    e.buffer.assign(static_cast<std::size_t>(std::max(sectors, 0)) * kBgLoadSectorBytes, 0);
    target = e.buffer;
    flags |= kBgLoadOwnsBuffer;
  }
  e.flags = flags;
  e.entry = entry;
  e.target = target;
  e.sector_offset = sector_offset;
  e.sectors = sectors;
  e.client = client;
  return static_cast<int>(index) + 1;
}

int bgload_queue_into(BgLoadClient* client, std::int32_t entry, std::span<std::uint8_t> target) {
  return bgload_queue(client, entry, 0, target, 0, 0);
}

int bgload_queue_bytes(BgLoadClient* client, std::int32_t entry, std::span<std::uint8_t> target, std::uint32_t length) {
  const auto sectors = static_cast<std::int32_t>((static_cast<std::uint64_t>(length) + kBgLoadSectorBytes - 1) >> 11);
  return bgload_queue(client, entry, 0, target, 0, sectors);
}

bool bgload_done(int handle) {
  const BgLoadState& s = bgload_state();
  if (handle == -1) return std::none_of(s.table.begin(), s.table.end(), used_and_pending);
  if (handle < 1 || static_cast<std::size_t>(handle) > s.table.size()) return true;
  return !used_and_pending(s.table[static_cast<std::size_t>(handle) - 1]);
}

bool bgload_idle_for(const BgLoadClient* client) {
  const BgLoadState& s = bgload_state();
  return std::none_of(s.table.begin(), s.table.end(),
                      [client](const BgLoadEntry& e) { return used_and_pending(e) && e.client == client; });
}

BgLoadEntry* bgload_entry(int handle) {
  BgLoadState& s = bgload_state();
  if (handle == 0) {
    runtime::log_write(runtime::LogLevel::kError, "error StructScdque\n");
    return nullptr;
  }
  if (handle < 1 || static_cast<std::size_t>(handle) > s.table.size()) return nullptr;
  return &s.table[static_cast<std::size_t>(handle) - 1];
}

void bgload_cancel(int handle) {
  if (handle == 0) return;
  release(handle - 1);
}

void bgload_cancel_client(const BgLoadClient* client) {
  BgLoadState& s = bgload_state();
  for (std::size_t i = 0; i < s.table.size(); ++i) {
    const BgLoadEntry& e = s.table[i];
    if ((e.flags & kBgLoadUsed) != 0 && e.client == client) release(static_cast<int>(i));
  }
}

void bgload_step() {
  BgLoadState& s = bgload_state();
  if (s.state == 0) {
    bool found = false;
    for (std::size_t i = 0; i < s.table.size(); ++i) {
      if (used_and_pending(s.table[i])) {
        s.work = static_cast<std::int16_t>(i);
        found = true;
        break;
      }
    }
    if (found) {
      s.state = 1;
      s.attempts = 0;
      if (callbacks() != nullptr && callbacks()->started != nullptr) {
        callbacks()->started(&s.table[static_cast<std::size_t>(s.work)], 1, static_cast<int>(s.table.size()));
      }
    }
    // Nothing pending, or the started callback held the load back: the frame goes to the idle callback.
    if (!found || s.state == 0) {
      if (callbacks() != nullptr && callbacks()->idle != nullptr) callbacks()->idle(&s.idle_delay);
      return;
    }
  }
  if (static_cast<std::size_t>(s.work) >= s.table.size()) {
    s.state = 0;  // the table went away under the load (bgload_reset from a callback)
    return;
  }
  BgLoadEntry& e = s.table[static_cast<std::size_t>(s.work)];
  for (;;) {
    switch (s.state) {
      case 1:
        e.flags |= kBgLoadReading;
        s.state = 2;
        break;
      case 2:
        if (!menu_runtime_files().select(e.entry)) {
          if (!attempt_failed(s, e)) return;
          s.state = 5;
          break;
        }
        s.state = 3;
        break;
      case 3:
        if ((e.flags & kBgLoadCancel) != 0) {
          s.state = 5;
          break;
        }
        if (!read_entry(e)) {
          // Tried again next frame, but only a fixed number of times: a damaged entry must not stop the menu.
          if (!attempt_failed(s, e)) return;
          s.state = 5;
          break;
        }
        s.state = 4;
        break;
      case 4:
      case 5:
        s.state = static_cast<std::int16_t>(s.state + 1);
        break;
      default:
        s.idle_delay = kBgLoadIdleDelay;
        s.state = 0;
        e.flags &= static_cast<std::uint16_t>(~(kBgLoadPending | kBgLoadReading | kBgLoadCancel));
        return;
    }
  }
}

void bgload_reset() {
  BgLoadState& s = bgload_state();
  s.table.clear();
  s.state = 0;
  s.work = 0;
  s.attempts = 0;
  s.idle_delay = kBgLoadIdleDelay;
  if (callbacks() != nullptr && callbacks()->reset != nullptr) callbacks()->reset();
}

void bgload_cancel_all() {
  BgLoadState& s = bgload_state();
  for (std::size_t i = 0; i < s.table.size(); ++i) release(static_cast<int>(i));
  s.table.clear();
  s.table.shrink_to_fit();
  if (callbacks() != nullptr && callbacks()->shutdown != nullptr) callbacks()->shutdown();
}

void set_bgload_callbacks(const BgLoadCallbacks* table) { bgload_state().callbacks = table; }

void bgload_set_retry() { bgload_state().idle_delay = kBgLoadIdleDelay; }

}  // namespace kv::game::menu
