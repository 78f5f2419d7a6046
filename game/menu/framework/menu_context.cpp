// The menu context, menu texts by console address, the current menu file and the resource slots.
#include "game/menu/framework/menu_context.h"

#include <array>
#include <optional>
#include <utility>

#include "disc/file_image.h"
#include "disc/slz.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"

namespace kv::game::menu {
namespace {

// An SLZ block header is 16 bytes; its second u32 is the payload length.
constexpr std::size_t kSlzHeaderBytes = 16;
constexpr std::size_t kSlzPayloadLengthOffset = 4;

struct MenuGlobals {
  MenuContext context;
  std::uint32_t text_mode = kMenuTextTitle;
  std::int32_t menu_file = 0;
  std::array<MenuResourceSlot, kMenuResourceSlots> slots;
  MenuSlotProvider provider = nullptr;
};

MenuGlobals& globals() {
  static MenuGlobals g;
  return g;
}

// Slot i through the provider when one is installed, else the built-in array; null pointers for a bad index
// or a provider that has no such slot.
MenuSlotRef slot_ref(int index) {
  if (index < 0 || index >= kMenuResourceSlots) return {};
  MenuGlobals& g = globals();
  if (g.provider != nullptr) {
    const MenuSlotRef ref = g.provider(index);
    if (ref.bytes == nullptr || ref.file == nullptr) return {};
    return ref;
  }
  MenuResourceSlot& slot = g.slots[static_cast<std::size_t>(index)];
  return {&slot.bytes, &slot.file};
}

bool in_common_file(std::uint32_t b) { return b >= kMenuCommonBase && b < kMenuCommonEnd; }
bool in_menu_area(std::uint32_t b) { return b >= kMenuProgramBase && b <= kMenuProgramLast; }

}  // namespace

MenuContext& menu_context() { return globals().context; }

void menu_context_reset() {
  MenuGlobals& g = globals();
  g.context = MenuContext{};
  g.text_mode = kMenuTextTitle;
  g.menu_file = 0;
  for (MenuResourceSlot& slot : g.slots) slot = MenuResourceSlot{};
  g.provider = nullptr;
}

void set_menu_text_mode(std::uint32_t mode) { globals().text_mode = mode; }
std::uint32_t menu_text_mode() { return globals().text_mode; }

void set_menu_file(std::int32_t file) { globals().menu_file = file; }
std::int32_t menu_file() { return globals().menu_file; }

std::span<const std::uint8_t> menu_table_text_span(std::uint32_t b) {
  // The common menu data file sits just above the menu program area, so it is tested first.
  if (in_common_file(b)) return disc::image_span(kMenuCommonFile, kMenuCommonBase, b);
  // Outside the menu program area the field's copy of the menu program is the field program itself.
  if (!in_menu_area(b)) return disc::image_span(kFieldProgramFile, kMenuProgramLoadAddress, b);
  const std::int32_t file = menu_file();
  if (file == 0) return {};
  return disc::image_span(file, kMenuProgramBase, b);
}

const std::uint8_t* menu_table_text(std::uint32_t b) {
  const std::span<const std::uint8_t> span = menu_table_text_span(b);
  return span.empty() ? nullptr : span.data();
}

std::span<const std::uint8_t> menu_text_span(std::uint32_t a, std::uint32_t b) {
  if (menu_text_mode() == kMenuTextTitle) return disc::image_span(kTitleProgramFile, kMenuProgramLoadAddress, a);
  if (b == 0) {
    runtime::warn_once("menu_table", "menu: a constant table has no field address yet");
    return {};
  }
  return menu_table_text_span(b);
}

const std::uint8_t* menu_text(std::uint32_t a, std::uint32_t b) {
  const std::span<const std::uint8_t> span = menu_text_span(a, b);
  return span.empty() ? nullptr : span.data();
}

std::span<const std::uint8_t> menu_file_span(std::int32_t file, std::uint32_t b) {
  return disc::image_span(file, kMenuProgramBase, b);
}

const std::uint8_t* menu_file_text(std::int32_t file, std::uint32_t b) {
  const std::span<const std::uint8_t> span = menu_file_span(file, b);
  return span.empty() ? nullptr : span.data();
}

void set_menu_slot_provider(MenuSlotProvider provider) { globals().provider = provider; }

void menu_resource_load(std::span<const std::uint8_t> block, std::int32_t file) {
  // A file that a loaded slot already holds is not loaded twice.
  int chosen = -1;
  for (int i = 0; i < kMenuResourceSlots; ++i) {
    const MenuSlotRef ref = slot_ref(i);
    if (ref.bytes == nullptr) continue;
    if (!ref.bytes->empty() && *ref.file == file) return;
  }
  for (int i = 0; i < kMenuResourceSlots; ++i) {
    const MenuSlotRef ref = slot_ref(i);
    if (ref.bytes != nullptr && ref.bytes->empty()) {
      chosen = i;
      break;
    }
  }
  // With every slot taken the last one is reused.
  if (chosen < 0) chosen = kMenuResourceSlots - 1;
  const MenuSlotRef ref = slot_ref(chosen);
  if (ref.bytes == nullptr) return;

  // The reader is handed exactly one block: its payload length plus the header, bounded by what is there.
  std::optional<std::vector<std::uint8_t>> unpacked;
  if (const auto payload = runtime::load_u32le(block, kSlzPayloadLengthOffset)) {
    const std::uint64_t length = static_cast<std::uint64_t>(*payload) + kSlzHeaderBytes;
    if (length <= block.size()) unpacked = disc::slz_load_entry(block.first(static_cast<std::size_t>(length)), 0, 0);
  }
  if (unpacked) {
    *ref.bytes = std::move(*unpacked);
  } else {
    std::vector<std::uint8_t>().swap(*ref.bytes);
  }
  *ref.file = file;
}

void menu_resource_release(std::int32_t file) {
  for (int i = 0; i < kMenuResourceSlots; ++i) {
    const MenuSlotRef ref = slot_ref(i);
    if (ref.bytes == nullptr || ref.bytes->empty() || *ref.file != file) continue;
    std::vector<std::uint8_t>().swap(*ref.bytes);
    *ref.file = 0;
    return;
  }
}

MenuSlotRef menu_resource_slot(int index) {
  const MenuSlotRef ref = slot_ref(index);
  if (ref.bytes == nullptr || ref.bytes->empty()) return {};
  return ref;
}

const std::vector<std::uint8_t>* menu_resource_bytes(int index) { return menu_resource_slot(index).bytes; }

GameContext& menu_runtime() { return *game_context(); }
HandoffStore& menu_runtime_blocks() { return game_context()->handoffs; }
DiscLoader& menu_runtime_files() { return game_context()->loader; }
psyq::SoundDriver& menu_runtime_sound() { return game_context()->sound; }

}  // namespace kv::game::menu
