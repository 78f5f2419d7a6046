// Tests of the menu context: menu texts by console address in both text modes, and the resource slots.
#include "game/menu/framework/menu_context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

using kv::test::MenuFileImage;

constexpr std::int32_t kMenuProgram = 2982;
constexpr std::int32_t kOtherProgram = 3004;

// Marker bytes: each address a case reads holds a byte that tells which image served it.
struct Marker {
  std::int32_t file;
  std::uint32_t address;
  std::uint8_t value;
};
constexpr std::array<Marker, 12> kMarkers{{
    {1, 0x8002F810u, 0x11},             // title program, first byte
    {1, 0x80040000u, 0x12},             // title program, the same address as a field-side case
    {3100, 0x80040000u, 0x31},          // field program
    {3100, 0x8007DFFFu, 0x32},          // field program, last byte below the menu program area
    {3100, 0x800E14D0u, 0x33},          // field program, first byte past the common menu file
    {2981, 0x800D1B28u, 0x29},          // common menu file, first byte
    {2981, 0x800E14CFu, 0x2A},          // common menu file, last byte
    {kMenuProgram, 0x8007E000u, 0x81},  // menu program, first byte of the area
    {kMenuProgram, 0x800D1B27u, 0x82},  // menu program, last byte of the area
    {kMenuProgram, 0x80080000u, 0x83},
    {kOtherProgram, 0x80080000u, 0x84},  // another menu program at the same address
    {3100, 0x800D1B28u, 0x34},           // what the field program holds under the common file (never read)
}};

class MenuContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menu_context_reset();
    runtime::warn_once_reset();
  }
  void TearDown() override { menu_context_reset(); }

  // Files 1, 3100, 2981 and two menu programs, each covering every address a case reads; stored blocks keep the
  // large program images quick to build.
  static std::map<std::uint32_t, std::vector<std::uint8_t>> AddressDisc() {
    MenuFileImage title = MenuFileImage::LoadedProgram(0x20000);
    MenuFileImage field = MenuFileImage::LoadedProgram(0x800E2000u - kv::test::kMenuLoadAddress);
    MenuFileImage common = MenuFileImage::Common();
    MenuFileImage menu = MenuFileImage::Program(kv::test::kMenuProgramAreaEnd - kv::test::kMenuProgramBase);
    MenuFileImage other = MenuFileImage::Program(0x4000);
    for (const Marker& m : kMarkers) {
      MenuFileImage* image = m.file == 1              ? &title
                             : m.file == 3100         ? &field
                             : m.file == 2981         ? &common
                             : m.file == kMenuProgram ? &menu
                                                      : &other;
      image->put_u8(m.address, m.value);
    }
    return {{1, title.entry(0)},
            {3100, field.entry(0)},
            {2981, common.entry(0)},
            {static_cast<std::uint32_t>(kMenuProgram), menu.entry(0)},
            {static_cast<std::uint32_t>(kOtherProgram), other.entry(0)}};
  }
};

std::optional<std::uint8_t> Read(const std::uint8_t* p) {
  if (p == nullptr) return std::nullopt;
  return *p;
}

TEST_F(MenuContextTest, MenuTextRoutesEachAddressToItsImage) {
  kv::test::MenuTestDisc disc(AddressDisc());
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::int32_t menu_file;
    std::uint32_t a, b;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"mode 0 reads the title program at a", 0, 0, 0x8002F810u, 0x8007E000u, 0x11},
      {"mode 0 ignores b, even 0", 0, kMenuProgram, 0x80040000u, 0, 0x12},
      {"mode 0 with a outside the title image", 0, 0, 0x80010000u, 0x80040000u, std::nullopt},
      {"mode 1 below the menu area reads the field program", 1, 0, 0x8002F810u, 0x80040000u, 0x31},
      {"mode 1 last byte below the menu area", 1, kMenuProgram, 0, 0x8007DFFFu, 0x32},
      {"mode 1 first byte of the common file", 1, 0, 0, 0x800D1B28u, 0x29},
      {"mode 1 last byte of the common file", 1, 0, 0, 0x800E14CFu, 0x2A},
      {"mode 1 first byte past the common file", 1, 0, 0, 0x800E14D0u, 0x33},
      {"mode 1 first byte of the menu area", 1, kMenuProgram, 0, 0x8007E000u, 0x81},
      {"mode 1 last byte of the menu area", 1, kMenuProgram, 0, 0x800D1B27u, 0x82},
      {"mode 1 menu area follows the current menu file", 1, kOtherProgram, 0, 0x80080000u, 0x84},
      {"mode 1 menu area without a menu file", 1, 0, 0, 0x8007E000u, std::nullopt},
      {"mode 1 menu area last byte without a menu file", 1, 0, 0, 0x800D1B27u, std::nullopt},
      {"mode 1 menu file shorter than the address", 1, kOtherProgram, 0, 0x800D1B27u, std::nullopt},
      {"any non-zero mode counts as field mode", 7, 0, 0x8002F810u, 0x80040000u, 0x31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_menu_text_mode(c.mode);
    set_menu_file(c.menu_file);
    EXPECT_EQ(Read(menu_text(c.a, c.b)), c.expected);
  }
}

// The address lookups take a u32 console address only: an int (an offset-table index, read with
// menu_table_record) must not compile into an address lookup.
template <typename A>
constexpr bool kTakesAddress = requires(A a) {
  menu_table_text_span(a);
  menu_table_text(a);
};
static_assert(kTakesAddress<std::uint32_t>);
static_assert(!kTakesAddress<int>);
static_assert(!kTakesAddress<std::int16_t>);

TEST_F(MenuContextTest, TableAndFileLookupsSkipTheModeAndBoundTheirSpans) {
  kv::test::MenuTestDisc disc(AddressDisc());
  set_menu_text_mode(0);
  set_menu_file(kMenuProgram);
  // menu_table_text is the field-side lookup even in mode 0.
  EXPECT_EQ(Read(menu_table_text(0x80040000u)), 0x31);
  EXPECT_EQ(Read(menu_table_text(0x800D1B27u)), 0x82);
  // menu_file_text names its file; the current menu file does not matter.
  EXPECT_EQ(Read(menu_file_text(kOtherProgram, 0x80080000u)), 0x84);
  EXPECT_EQ(Read(menu_file_text(kMenuProgram, 0x80080000u)), 0x83);
  EXPECT_EQ(menu_file_text(kOtherProgram, 0x80082000u), nullptr);  // one past its image
  EXPECT_EQ(menu_file_text(4000, 0x8007E000u), nullptr);           // no such file
  // The spans end where the image ends, so callers can bound their reads.
  EXPECT_EQ(menu_table_text_span(0x800E14CFu).size(), 1u);
  EXPECT_EQ(menu_file_span(kOtherProgram, 0x80081FFCu).size(), 4u);
  set_menu_text_mode(1);
  EXPECT_EQ(menu_text_span(0, 0x800D1B27u).size(), 1u);
}

TEST_F(MenuContextTest, FieldModeReportsAMissingFieldAddressOnce) {
  kv::test::MenuTestDisc disc(AddressDisc());
  kv::test::LogCapture log;
  set_menu_text_mode(1);
  EXPECT_EQ(menu_text(0x8002F810u, 0), nullptr);
  EXPECT_EQ(menu_text(0x80040000u, 0), nullptr);
  const std::string line = "[port] menu: a constant table has no field address yet";
  const std::string& text = log.text();
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "reported twice: " << text;
  // The table lookup alone and mode 0 never report.
  runtime::warn_once_reset();
  const std::size_t before = log.text().size();
  EXPECT_EQ(menu_table_text(0u), nullptr);
  set_menu_text_mode(0);
  EXPECT_EQ(Read(menu_text(0x8002F810u, 0)), 0x11);
  EXPECT_EQ(log.text().size(), before) << log.text();
}

TEST_F(MenuContextTest, ContextAndSettingsStartEmpty) {
  const MenuContext& c = menu_context();
  EXPECT_EQ(c.runtime, nullptr);
  EXPECT_EQ(c.session, nullptr);
  EXPECT_TRUE(c.window_art.empty() && c.page_graphics.empty() && c.menu_data.empty());
  EXPECT_EQ(c.item_table, nullptr);
  EXPECT_EQ(c.header, nullptr);
  EXPECT_EQ(c.input_lock, 0);
  EXPECT_EQ(menu_text_mode(), 0u);
  EXPECT_EQ(menu_file(), 0);
  EXPECT_EQ(&menu_context(), &c);
}

// ---- Resource slots ----

// A resource block: one SLZ block that unpacks to `size` bytes of `fill`.
std::vector<std::uint8_t> Resource(std::uint8_t fill, std::size_t size = 32) {
  return kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>(size, fill));
}

// The ids of the loaded slots in slot order, 0 for a free slot.
std::vector<std::int32_t> LoadedIds() {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < kMenuResourceSlots; ++i) {
    const MenuSlotRef ref = menu_resource_slot(i);
    ids.push_back(ref.bytes == nullptr ? 0 : *ref.file);
  }
  return ids;
}

std::optional<std::uint8_t> FirstByte(int slot) {
  const std::vector<std::uint8_t>* bytes = menu_resource_bytes(slot);
  if (bytes == nullptr) return std::nullopt;
  return bytes->front();
}

TEST_F(MenuContextTest, ResourceLoadKeepsOneSlotPerFileAndReusesSlot15WhenFull) {
  menu_resource_load(Resource(0xA1), 3003);
  menu_resource_load(Resource(0xA2), 3003);  // already held: the first contents stay
  EXPECT_EQ(FirstByte(0), 0xA1);
  EXPECT_EQ(menu_resource_slot(1).bytes, nullptr);

  for (int n = 1; n < 16; ++n) menu_resource_load(Resource(static_cast<std::uint8_t>(n)), 4000 + n);
  std::vector<std::int32_t> expected{3003};
  for (int n = 1; n < 16; ++n) expected.push_back(4000 + n);
  EXPECT_EQ(LoadedIds(), expected);

  // A seventeenth distinct file replaces slot 15.
  menu_resource_load(Resource(0xEE), 5000);
  expected[15] = 5000;
  EXPECT_EQ(LoadedIds(), expected);
  EXPECT_EQ(FirstByte(15), 0xEE);
  EXPECT_EQ(menu_resource_bytes(15)->size(), 32u);
}

TEST_F(MenuContextTest, ResourceReleaseFreesOnlyTheSlotHoldingTheFile) {
  menu_resource_load(Resource(1), 10);
  menu_resource_load(Resource(2), 20);
  menu_resource_load(Resource(3), 30);

  menu_resource_release(99);  // held by no slot: nothing changes
  EXPECT_EQ(LoadedIds(), (std::vector<std::int32_t>{10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  menu_resource_release(20);
  EXPECT_EQ(LoadedIds(), (std::vector<std::int32_t>{10, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  menu_resource_release(20);  // a second release finds nothing
  EXPECT_EQ(FirstByte(0), 1);
  EXPECT_EQ(FirstByte(2), 3);

  // The freed slot is the first free one again.
  menu_resource_load(Resource(4), 40);
  EXPECT_EQ(LoadedIds(), (std::vector<std::int32_t>{10, 40, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(menu_resource_slot(-1).bytes, nullptr);
  EXPECT_EQ(menu_resource_slot(16).bytes, nullptr);
}

TEST_F(MenuContextTest, ResourceBlockThatDoesNotDecodeLeavesTheSlotFree) {
  std::vector<std::uint8_t> good = Resource(7, 100);
  std::vector<std::uint8_t> lying_length = good;
  lying_length[4] = static_cast<std::uint8_t>(lying_length[4] + 40);  // payload longer than the bytes there
  std::vector<std::uint8_t> not_slz(64, 0x55);
  const std::vector<std::uint8_t> chained =
      kv::test::BuildSlzChain({kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>(20, 9)),
                               kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>(30, 8))});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    std::optional<std::size_t> size;  // of the loaded slot; none: the slot stays free
  };
  const Case cases[] = {
      {"whole block", good, 100},
      {"payload length past the block", lying_length, std::nullopt},
      {"not an SLZ block", not_slz, std::nullopt},
      {"shorter than a header", {1, 2, 3}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"first block of a chain only", chained, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_context_reset();
    menu_resource_load(c.block, 3026);
    const std::vector<std::uint8_t>* bytes = menu_resource_bytes(0);
    if (!c.size) {
      EXPECT_EQ(bytes, nullptr);
      // Still free: a good block of the same file is taken into slot 0 afterwards.
      menu_resource_load(good, 3026);
      ASSERT_NE(menu_resource_bytes(0), nullptr);
    } else {
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(bytes->size(), *c.size);
    }
  }
}

TEST_F(MenuContextTest, FailedLoadIntoAFullTableFreesSlot15) {
  for (int n = 0; n < 16; ++n) menu_resource_load(Resource(static_cast<std::uint8_t>(n + 1)), 100 + n);
  menu_resource_load(std::vector<std::uint8_t>(40, 0), 200);
  EXPECT_EQ(menu_resource_slot(15).bytes, nullptr);
  EXPECT_EQ(FirstByte(14), 15);
}

std::array<MenuResourceSlot, kMenuResourceSlots>& ProvidedSlots() {
  static std::array<MenuResourceSlot, kMenuResourceSlots> slots;
  return slots;
}

MenuSlotRef ProvideSlot(int index) {
  MenuResourceSlot& s = ProvidedSlots()[static_cast<std::size_t>(index)];
  return {&s.bytes, &s.file};
}

TEST_F(MenuContextTest, SlotProviderReplacesTheBuiltInSlots) {
  ProvidedSlots() = {};
  // The provider's slots already hold a pack (as the field's sprite-pack slots do while the camp menu runs).
  ProvidedSlots()[0].bytes = {1, 2, 3};
  ProvidedSlots()[0].file = 3130;

  set_menu_slot_provider(ProvideSlot);
  menu_resource_load(Resource(0x44), 3130);  // seen as loaded: nothing happens
  menu_resource_load(Resource(0x45), 3003);
  EXPECT_EQ(ProvidedSlots()[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ProvidedSlots()[1].file, 3003);
  EXPECT_EQ(FirstByte(1), 0x45);
  menu_resource_release(3130);
  EXPECT_TRUE(ProvidedSlots()[0].bytes.empty());
  EXPECT_EQ(ProvidedSlots()[0].file, 0);

  // Without the provider the built-in slots come back, untouched by what happened meanwhile.
  set_menu_slot_provider(nullptr);
  EXPECT_EQ(menu_resource_slot(1).bytes, nullptr);
  menu_resource_load(Resource(0x46), 3003);
  EXPECT_EQ(FirstByte(0), 0x46);
  EXPECT_EQ(ProvidedSlots()[1].file, 3003);
  ProvidedSlots() = {};
}

}  // namespace
}  // namespace kv::game::menu
