// The camp menu's root page: commands, member boxes, play time and money, its two dialogs and the first read
// of the menu's item data.
#include "game/menu/camp/camp_root.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disc/slz.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// ---- Layout ----

constexpr int kCommandBoxW = 104;
constexpr int kCommandBoxH = 184;
constexpr int kTimeBoxY = 192;
constexpr int kTimeBoxW = 312;
constexpr int kTimeBoxH = 25;
constexpr int kTimeBoxCellRise = 2;
constexpr int kCommandCellStep = 2;
constexpr int kMemberBoxX = 88;
constexpr int kMemberBoxY = 8;
constexpr int kMemberBoxW = 224;
constexpr int kMemberRowH = 46;
constexpr int kMemberRowsShown = 4;
constexpr int kMemberCursorX = 96;
constexpr int kMemberCursorY = 32;
constexpr int kCommandCursorX = 14;
constexpr int kCommandCursorY = 18;
constexpr int kCommandRowStep = 21;
constexpr int kCommandTextX = 40;
constexpr int kCommandTextY = 12;
constexpr int kCommandList = 3;
constexpr int kCombatList = 4;
constexpr int kDataList = 5;

// Text colour mode of the data dialog's Save while saving is not allowed (kModeNormal while it is).
constexpr std::uint16_t kColourDim = 4;

// Quad templates of the command box: texture pages and colour tables as their console words.
constexpr std::uint16_t kIconPage = 5;
constexpr std::uint16_t kMarkPage = kWindowArtPage;

// Member graphic: animation 3, flags 4096.
constexpr int kMemberAnimation = 3;

// Menu icon image (page graphics, offset-table entry 3): colour tables from byte 20, pixels from byte 544.
constexpr std::size_t kIconClutAt = 20;
constexpr std::size_t kIconPixelsAt = 544;
constexpr int kImageSide = 64;
constexpr int kClutRows = 16;
constexpr int kClutWidth = 16;
constexpr psyq::VramRect kIconPixels{320, 0, 64, 64};
constexpr psyq::VramRect kIconCluts{304, 480, 16, 16};
// The menu data block's image: pixels to (384, 384) (its colour tables go to (288, 480)).
constexpr psyq::VramRect kDataPixels{384, 384, 64, 64};

// Page of each root result (phase-3 argument 0-12).
constexpr std::array<int, 13> kNextPage = {2, 3, 4, 5, 6, 7, 17, 8, 9, 10, 11, 12, 13};

std::uint16_t clut_of(int x, int y) { return psyq::clut_word(x, y); }

// A quad template: four vertices (x, y, u, v) in the order given; vertex 0 carries the colour table and
// vertex 1 the texture page.
QuadTemplate quad(const std::array<std::array<int, 4>, 4>& v, std::uint16_t clut, std::uint16_t page) {
  QuadTemplate q;
  q.colour = kQuadColour;
  for (std::size_t i = 0; i < 4; ++i) {
    q.v[i].x = static_cast<std::int16_t>(v[i][0]);
    q.v[i].y = static_cast<std::int16_t>(v[i][1]);
    q.v[i].u = static_cast<std::uint8_t>(v[i][2] & 0xFF);
    q.v[i].v = static_cast<std::uint8_t>(v[i][3] & 0xFF);
  }
  q.v[0].word = clut;
  q.v[1].word = page;
  return q;
}

// A console text of the root page's program file, up to its first zero; empty when the address is not mapped.
std::string file_text(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = menu_file_span(kRootTextFile, address);
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

void append(TextBuilder& builder, std::uint32_t address) { text_builder_append(builder, file_text(address).c_str()); }

// Queues an image's upload: 64 x 64 pixels and 16 colour tables of 16 colours; nothing when it is too short.
void queue_image(std::span<const std::uint8_t> image, const psyq::VramRect& pixels, const psyq::VramRect& cluts) {
  constexpr std::size_t kPixelBytes = static_cast<std::size_t>(kImageSide) * kImageSide * 2;
  constexpr std::size_t kClutBytes = static_cast<std::size_t>(kClutRows) * kClutWidth * 2;
  if (image.size() < kIconPixelsAt + kPixelBytes) {
    runtime::warn_once("menu_root_image", "menu: a root page image is shorter than 64 x 64; not uploaded");
    return;
  }
  vram_upload_queue_copy(pixels, image.subspan(kIconPixelsAt, kPixelBytes));
  vram_upload_queue_copy(cluts, image.subspan(kIconClutAt, kClutBytes));
}

// Selects the lowest party slot 0-7 that holds a member (0 when none).
void select_lowest_party_member() {
  for (int slot = 0; slot < kv::game::kPartySlots; ++slot) {
    if (fld::status_record_of(slot).s16(fld::member::kWord0) > 0) {
      fld::select_member(slot);
      return;
    }
  }
  fld::select_member(0);
}

}  // namespace

// ---- Plain decisions ----

int camp_root_next_page(int argument) {
  if (argument < 0 || argument >= static_cast<int>(kNextPage.size())) return -1;
  return kNextPage[static_cast<std::size_t>(argument)];
}

bool camp_root_save_allowed() { return (camp_menu_save_word() & kCampSaveAllowed) != 0; }

RootPlayTime root_play_time(std::uint32_t play_minutes, int frame_in_second) {
  RootPlayTime t;
  t.hours = play_minutes >= static_cast<std::uint32_t>(kRootMaxHoursMinutes)
                ? kRootMaxHours
                : static_cast<std::int32_t>(play_minutes / 60);
  t.minutes = static_cast<std::int32_t>(play_minutes % 60);
  t.colon = frame_in_second >= kRootColonFrame;
  return t;
}

std::string camp_root_level_text(int level) {
  TextBuilder line;
  text_builder_init(line);
  for (const std::uint32_t address : kRootLevelTexts) append(line, address);
  text_builder_append_number(line, level);
  append(line, kRootLevelTail);
  return line.c_str();
}

std::string camp_root_time_text(const RootPlayTime& t, std::int32_t money, std::int32_t third) {
  TextBuilder line;
  text_builder_init(line);
  append(line, kRootTimeHead);
  append(line, kRootTimeNumber);
  text_builder_append_number(line, t.hours);
  append(line, t.colon ? kRootTimeColon : kRootTimeBlank);
  append(line, kRootTimeMinutes);
  text_builder_append_number(line, t.minutes);
  append(line, kRootTimeAfterMinutes);
  append(line, kRootTimeMoney);
  text_builder_append_number(line, money);
  append(line, kRootTimeAfterMoney);
  append(line, kRootTimeThird);
  text_builder_append_number(line, third);
  return line.c_str();
}

int root_exp_percent(std::int32_t span, std::int32_t needed) {
  if (span == 0) return 0;
  // 64-bit: hostile EXP values may make the product leave 32 bits.
  return static_cast<int>((std::int64_t{span} - needed) * 100 / span);
}

// ---- Page handler ----

void camp_root_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter:
      pages.note_page();
      pages.push(new CampMenu());
      break;
    case kPagePhaseLeave:
      pages.back();
      break;
    case kPagePhaseNext:
      if (const int next = camp_root_next_page(pages.argument); next >= 0) pages.go_to(next);
      break;
    default:
      break;
  }
}

// ---- CampMenu ----

CampMenu::CampMenu() {
  MenuContext& ctx = menu_context();
  // 2. Derived stats of every member, before anything shows them.
  fld::party_recompute_stats_view(item_view);

  // 3. The page graphics: menu icons, cut to their own length, string tables 1 and 0.
  set_menu_offset_table(ctx.page_graphics);
  if (auto icons = disc::slz_load_entry(menu_table_record(3), 0, 0)) queue_image(*icons, kIconPixels, kIconCluts);
  const std::uint32_t cut = menu_offset_value(2);
  if (cut < ctx.page_graphics.size()) {
    ctx.page_graphics.resize(cut);
    set_menu_offset_table(ctx.page_graphics);
  }
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
  if constexpr (runtime::kFaultsBuilt) {
    // A heap overflow the soak must find: one byte past a buffer taken here.
    if (runtime::fault_on(runtime::Fault::kCampPageOverflow)) {
      std::vector<std::uint8_t> buffer(ctx.page_graphics.size() + 1);
      static_cast<volatile std::uint8_t*>(buffer.data())[buffer.size()] = 1;
    }
  }

  // 4. The item data, once per menu: entries 3000-3003 in one read.
  if (ctx.menu_data.empty()) item_data_handle = menu_item_data_queue(client, item_data_sizes, item_data);

  // 5. Boxes: commands, time line, then one member box per slot, last slot first.
  command_box = new TextBox();
  time_box = new TextBox();
  member_count = fld::party_slot_count();
  for (int slot = member_count - 1; slot >= 0; --slot) member_boxes[static_cast<std::size_t>(slot)] = new TextBox();
  command_box->place(0, 0, kCommandBoxW, kCommandBoxH, 0);
  time_box->place(0, kTimeBoxY, kTimeBoxW, kTimeBoxH, 0);
  time_box->ot_cell = static_cast<std::uint16_t>(time_box->ot_cell + kTimeBoxCellRise);

  // 6. Command box decoration: the banner strip turned on its side, one icon per command, and the submenu
  // marks of commands 6 and 7. The pen stays where it is for each quad.
  TextBox& box = *command_box;
  const auto add_quad = [&box](const QuadTemplate& q) {
    const std::int16_t keep_x = box.pen_x;
    const std::int16_t keep_y = box.pen_y;
    box.pen_x = 0;
    box.pen_y = 0;
    box.add_entry_at_pen(q);
    box.pen_x = keep_x;
    box.pen_y = keep_y;
  };
  add_quad(
      quad({{{0, 183, 0, 0}, {0, -9, 192, 0}, {16, 183, 0, 16}, {16, -9, 192, 16}}}, clut_of(304, 480), kIconPage));
  for (int k = 0; k < kRootCommandCount; ++k) {
    const int y = 8 + 21 * k;
    add_quad(
        quad({{{18, y, 24 * k, 16}, {38, y, 24 * k + 20, 16}, {18, y + 20, 24 * k, 36}, {38, y + 20, 24 * k + 20, 36}}},
             clut_of(304, 481), kIconPage));
  }
  for (const int y : {136, 157}) {
    add_quad(quad({{{90, y, 224, 48}, {98, y, 232, 48}, {90, y + 16, 224, 64}, {98, y + 16, 232, 64}}},
                  clut_of(256, 481), kMarkPage));
  }

  // 7. Member boxes.
  const int kept = fld::current_slot();
  for (int slot = 0; slot < member_count; ++slot) {
    TextBox* member = member_boxes[static_cast<std::size_t>(slot)];
    member->place(kMemberBoxX, kMemberBoxY + kMemberRowH * slot, kMemberBoxW, kMemberRowH, 0);
    build_member_box(slot);
  }
  fld::select_member(kept);

  // 8. The command list and its cursor.
  if (MenuSession* s = session()) choice = s->root_choice;
  if (cursor != nullptr) {
    make_grid_cursor_group(cursor, &choice, kGridWrap, 1, kRootCommandCount, kCommandCursorX, kCommandCursorY, 0,
                           kCommandRowStep, command_box);
  }
  box.set_text_attr(kCommandList);
  box.pen_x = kCommandTextX;
  box.pen_y = kCommandTextY;
  box.line_step = kCommandRowStep;
  int first_item = -1;
  for (int n = 0; n < kRootCommandCount; ++n) {
    const int entry = box.add_string(n);
    if (n == 0 && entry >= 0) first_item = box.entries[static_cast<std::size_t>(entry)].arg;
  }
  box.add_selection_entry(&choice, first_item, kRootCommandCount);
}

CampMenu::~CampMenu() {
  // The client's destructor cancels a read still queued; the buffer it reads into goes after it.
  bgload_cancel_client(&client);
}

void CampMenu::build_member_box(int slot) {
  TextBox& box = *member_boxes[static_cast<std::size_t>(slot)];
  fld::select_member(slot);
  const int id = fld::current_character_id();
  if (id == 0) return;
  const fld::MemberStatus status = fld::current_status();
  const fld::MemberStats stats = fld::current_stats();

  box.pen_x = 16;
  box.pen_y = -3;
  add_member_graphic(box, status.s16(fld::member::kWord0), kMemberAnimation, kMemberGraphicFlags);

  const int level = status.s16(fld::member::kEffectiveLevel);
  box.pen_x = 56;
  box.pen_y = 10;
  box.ensure_text_sprites(camp_root_level_text(level));

  TextBuilder name_line;
  text_builder_init(name_line);
  append(name_line, kRootNameText);
  std::string name;
  for (std::size_t i = 0; i < kStatsNameBytes; ++i) {
    const std::uint8_t c = stats.u8(kStatsName + i);
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  text_builder_append(name_line, name.c_str());
  box.ensure_text_sprites(name_line.c_str());

  box.pen_x = 144;
  box.pen_y = 10;
  box.add_hp_mp_entry(slot);

  const std::int32_t needed = fld::exp_for_level_scaled(level);
  const std::int32_t span = static_cast<std::int32_t>(static_cast<std::uint32_t>(fld::exp_for_level(level)) -
                                                      static_cast<std::uint32_t>(fld::exp_for_level(level - 1)));
  box.pen_x = 144;
  box.pen_y = 30;
  box.add_number_entry(level, needed, root_exp_percent(span, needed));
}

void CampMenu::tick() {
  MenuSession* s = session();
  // 1. Member boxes follow the member cursor's scroll (quarter rows).
  const int scroll = s != nullptr ? s->member_scroll : 0;
  for (int slot = 0; slot < member_count; ++slot) {
    if (TextBox* member = member_boxes[static_cast<std::size_t>(slot)]) {
      member->offset[1] = static_cast<std::int16_t>(-(scroll * kMemberRowH) / 4);
    }
  }
  // 2-3. The time line.
  if (time_box != nullptr) {
    time_box->clear_text();
    const std::int32_t seconds = play_seconds();
    const fld::BlockView header = fld::game_header();
    if (seconds != last_second) {
      last_second = seconds;
      frames_in_second = 1;
      header.set_u32(kHeaderPlayMinutes, static_cast<std::uint32_t>(seconds / 60));
    } else {
      ++frames_in_second;
    }
    build_time_line();
  }
  // 4.
  Panel::tick();
}

void CampMenu::build_time_line() {
  const fld::BlockView header = fld::game_header();
  const RootPlayTime t = root_play_time(header.u32(kHeaderPlayMinutes), frames_in_second);
  time_box->pen_x = 8;
  time_box->pen_y = 8;
  time_box->ensure_text_sprites(camp_root_time_text(t, static_cast<std::int32_t>(header.u32(kHeaderMoney)),
                                                    static_cast<std::int32_t>(header.u32(kHeaderThirdCounter))));
}

void CampMenu::on_confirm(int value) {
  MenuSession* s = session();
  if (s != nullptr) s->root_choice = static_cast<std::uint8_t>(choice);

  if (mode == 1) {
    if (s == nullptr) return;
    const int remembered = fld::current_slot();
    fld::select_member(s->member_slot);
    // An empty slot cannot be chosen, and the pages other than the status page refuse a member who is out of
    // action: nothing happens and no sound plays (not even the button sound the input dispatch set).
    if (fld::current_character_id() == 0 ||
        (choice != kRootCommandStatus && (fld::current_status_flags() & fld::kOutOfActionMask) != 0)) {
      fld::select_member(remembered);
      sound = 0;
      return;
    }
    fld::select_member(remembered);
    close_with(choice);
    fld::select_member(s->member_slot);
    Widget::on_confirm(value);
    return;
  }

  switch (choice) {
    case kRootCommandSpecialty:
    case kRootCommandEquipment:
    case kRootCommandSkills:
    case kRootCommandStatus:
      // A member is chosen next: the command list steps back and a member cursor takes over.
      command_box->ot_cell = static_cast<std::uint16_t>(command_box->ot_cell - kCommandCellStep);
      kept_cursor = make_cursor();
      if (s != nullptr && cursor != nullptr) {
        make_list_cursor_group(cursor, &s->member_slot, &s->member_scroll, member_count, kMemberRowsShown,
                               kMemberCursorX, kMemberCursorY, kMemberRowH);
      }
      mode = 1;
      break;
    case kRootCommandCombat: {
      auto* dialog = new CombatMenu();
      auto* dbox = new TextBox();
      dbox->place(98, 138, 128, 58, 1);
      dbox->set_text_attr(kCombatList);
      dbox->pen_x = 16;
      dbox->pen_y = 8;
      dbox->line_step = 14;
      for (int n = 0; n < 3; ++n) dbox->add_string(n);
      if (dialog->cursor != nullptr) {
        make_grid_cursor_group(dialog->cursor, &dialog->choice, kGridWrap, 1, 3, 0, 12, 0, 14, dbox);
      }
      wait_for(dialog, kRootTagCombat);
      break;
    }
    case kRootCommandData: {
      auto* dialog = new DataMenu();
      auto* dbox = new TextBox();
      dbox->place(98, 159, 80, 44, 1);
      dbox->set_text_attr(kDataList);
      dbox->pen_x = 16;
      dbox->pen_y = 8;
      dbox->line_step = 14;
      TextSprites& sprites = dbox->text_sprites();
      sprites.default_mode = camp_root_save_allowed() ? kModeNormal : kColourDim;
      dbox->add_string(0);
      sprites.default_mode = kModeNormal;
      dbox->add_string(1);
      if (dialog->cursor != nullptr) {
        make_grid_cursor_group(dialog->cursor, &dialog->choice, 0, 1, 2, 0, 12, 0, 14, dbox);
      }
      wait_for(dialog, kRootTagData);
      break;
    }
    default:
      // Items and options: straight to their page, for a member of the party proper.
      close_with(choice);
      if (s != nullptr) {
        fld::select_member(s->member_slot);
        if (s->member_slot >= fld::kBenchFirstSlot) select_lowest_party_member();
      }
      break;
  }
  Widget::on_confirm(value);
}

void CampMenu::on_cancel(int value) {
  if (mode == 0) {
    close_cancel();
  } else {
    command_box->ot_cell = static_cast<std::uint16_t>(command_box->ot_cell + kCommandCellStep);
    mode = 0;
    set_cursor_group(kept_cursor);
    kept_cursor = nullptr;
  }
  // The cancel sound without a second close: a negated button word marks a repeat.
  Widget::on_cancel(-value);
}

void CampMenu::child_closed(int tag, int close_kind, int result) {
  if (close_kind != kCloseChosen) return;
  MenuSession* s = session();
  switch (tag) {
    case kRootTagData:
      if (s != nullptr) s->load_mode = static_cast<std::uint8_t>(result);
      close_with(kRootResultData);
      break;
    case kRootTagCombat:
      close_with(result + kRootResultCombat);
      break;
    case kRootTagThird:
      close_with(result + 10);
      break;
    default:
      break;
  }
  if (s != nullptr) fld::select_member(s->member_slot);
}

bool CampMenu::detach() {
  if (menu_context().menu_data.empty()) {
    if (item_data_handle != 0 && bgload_done(item_data_handle)) {
      install_item_data();
    } else {
      bgload_cancel_client(&client);
    }
    item_data_handle = 0;
  }
  return Widget::detach();
}

void CampMenu::install_item_data() { menu_item_data_install(item_data, item_data_sizes, kDataPixels); }

// ---- Dialogs ----

void CombatMenu::on_confirm(int value) {
  close_with(choice);
  Widget::on_confirm(value);
}

void DataMenu::on_confirm(int value) {
  // Save where saving is not allowed: nothing happens, and no sound plays.
  if (!camp_root_save_allowed() && choice == 0) {
    sound = 0;
    return;
  }
  close_with(choice);
  Widget::on_confirm(value);
}

}  // namespace kv::game::menu
