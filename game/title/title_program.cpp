// The title program: its shared context and load queue, image reads, sprite quads, the title object, the two
// start-up short cuts and title_main from sound set-up to the switch to the field.
//
// Sections: Context and image reads / Load queue / Drawing / Title object / Short cuts / title_main / Entries
#include "game/title/title_program.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "disc/file_image.h"
#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/title/boot_opening.h"
#include "game/title/credits.h"
#include "game/title/memcard_manager.h"
#include "game/title/movie.h"
#include "game/title/naming_screen.h"
#include "game/title/new_game.h"
#include "game/title/new_game_flow.h"
#include "game/title/prologue.h"
#include "game/title/sound_test.h"
#include "game/title/title_hooks.h"
#include "game/title/title_screen.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::title {

// ---- Context and image reads ----

TitleContext& title_context() {
  static TitleContext context;
  return context;
}

TitleProcessFlags& title_process_flags() {
  static TitleProcessFlags flags;
  return flags;
}

const std::uint8_t* title_program_ptr(std::uint32_t address) {
  return disc::program_image_ptr(kTitleProgramFile, address);
}

std::span<const std::uint8_t> title_table(std::uint32_t address, std::size_t size) {
  const std::span<const std::uint8_t> rest = disc::image_span(kTitleProgramFile, disc::kProgramImageBase, address);
  if (rest.size() < size) return {};
  return rest.first(size);
}

std::vector<std::uint8_t> load_entry_into(DiscLoader& loader, std::int32_t entry) {
  std::vector<std::uint8_t> bytes(loader.entry_size(entry), 0);
  if (!bytes.empty() && !loader.read_entry(bytes, entry, 0)) std::fill(bytes.begin(), bytes.end(), 0);
  return bytes;
}

// ---- Load queue ----

void title_queue_clear() { title_context().queue = TitleLoadQueue{}; }

void title_queue_compact() {
  TitleLoadQueue& q = title_context().queue;
  std::size_t to = 0;
  for (std::size_t from = 0; from < q.ids.size(); ++from) {
    if (q.ids[from] == 0) continue;
    q.ids[to] = q.ids[from];
    q.buffers[to] = q.buffers[from];
    ++to;
  }
  for (; to < q.ids.size(); ++to) {
    q.ids[to] = 0;
    q.buffers[to] = {};
  }
}

void title_queue_push(std::uint16_t id, std::span<std::uint8_t> buffer, int position) {
  TitleLoadQueue& q = title_context().queue;
  constexpr int kLast = kTitleQueuePositions - 1;
  if (position < 0) {
    const auto free = std::find(q.ids.begin(), q.ids.end(), std::uint16_t{0});
    if (free == q.ids.end()) return;  // all 16 taken: the request is dropped, as the console did
    position = static_cast<int>(free - q.ids.begin());
  } else if (position > kLast) {
    return;
  } else if (q.ids[static_cast<std::size_t>(position)] != 0 && position < kLast) {
    // Make room: positions position..14 move one place back; what was at 15 is lost.
    for (int i = kLast; i > position; --i) {
      q.ids[static_cast<std::size_t>(i)] = q.ids[static_cast<std::size_t>(i - 1)];
      q.buffers[static_cast<std::size_t>(i)] = q.buffers[static_cast<std::size_t>(i - 1)];
    }
  }
  q.ids[static_cast<std::size_t>(position)] = id;
  q.buffers[static_cast<std::size_t>(position)] = buffer;
}

void title_queue_step() {
  TitleContext& context = title_context();
  TitleLoadQueue& q = context.queue;
  if (q.ids[0] == 0) {
    q.current_id = 0;
    q.current_buffer = {};
    return;
  }
  q.current_id = q.ids[0];
  q.current_buffer = q.buffers[0];
  std::move(q.ids.begin() + 1, q.ids.end(), q.ids.begin());
  std::move(q.buffers.begin() + 1, q.buffers.end(), q.buffers.begin());
  q.ids.back() = 0;
  q.buffers.back() = {};

  DiscLoader* loader = context.loader != nullptr ? context.loader : &game_context()->loader;
  const std::uint32_t size = loader->entry_size(q.current_id);
  // The whole entry, but never more than the buffer holds: an entry larger than its buffer fills the buffer
  // and the rest is dropped with a one-time report (the console read on past the buffer).
  std::uint32_t length = size;
  if (size > q.current_buffer.size()) {
    runtime::warn_once("title_queue_" + std::to_string(q.current_id),
                       "title: entry " + std::to_string(q.current_id) + " (" + std::to_string(size) +
                           " bytes) does not fit its " + std::to_string(q.current_buffer.size()) +
                           "-byte buffer; only the start is read");
    length = static_cast<std::uint32_t>(q.current_buffer.size());
  }
  loader->select(q.current_id);
  // A failed read (an empty entry among them) is reported by the loader and still counts as done.
  loader->read(q.current_buffer, length);
}

bool title_queue_idle(std::uint16_t id) {
  const TitleLoadQueue& q = title_context().queue;
  if (id == 0) return q.current_id == 0 && q.ids[0] == 0;
  return q.current_id != id && std::find(q.ids.begin(), q.ids.end(), id) == q.ids.end();
}

void title_queue_remove(std::uint16_t id, const std::uint8_t* buffer) {
  TitleLoadQueue& q = title_context().queue;
  if (id != 0 && id == q.current_id && (buffer == nullptr || buffer == q.current_buffer.data())) {
    q.current_id = 0;
    return;
  }
  for (std::size_t i = 0; i < q.ids.size(); ++i) {
    if (q.ids[i] == id && id != 0 && (buffer == nullptr || q.buffers[i].data() == buffer)) {
      q.ids[i] = 0;
      q.buffers[i] = {};
      break;
    }
  }
  title_queue_compact();
}

void title_queue_drain() {
  // Each step takes one request, so positions + 1 steps empty any queue and clear the current id.
  for (int i = 0; i <= kTitleQueuePositions && !title_queue_idle(0); ++i) title_queue_step();
}

// ---- Drawing ----

void title_screen_buffers(bool interlace) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  psyq::set_buffer0_envs(0, 0, kWidth, kHeight, 0, 0, 0, 0);
  psyq::set_buffer1_envs(0, kHeight, kWidth, kHeight, 0, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    psyq::DrawEnv* draw = psyq::buffer_draw_env(i);
    draw->clear_bg = 1;
    draw->bg_r = draw->bg_g = draw->bg_b = 0;
    psyq::buffer_display_env(i)->interlace = interlace ? 1 : 0;
  }
}

void make_sprite_quad(psyq::GpuPacket* packet, int x, int y, int w, int h, int u, int v, std::uint16_t clut,
                      std::uint16_t tpage, std::uint8_t level, int semi) {
  if (packet == nullptr) return;
  // Textured four-point polygon, raw-texture bit clear; bit 1 of the command makes it semi-transparent.
  constexpr std::uint32_t kTexturedQuad = 0x2C;
  constexpr std::uint32_t kSemiTransparent = 0x02;
  const std::uint32_t command = kTexturedQuad | (semi != 0 ? kSemiTransparent : 0);
  const std::uint32_t colour = static_cast<std::uint32_t>(level) * 0x010101u;
  packet->count = kSpriteQuadWords;
  std::uint32_t* words = psyq::packet_words(packet);
  words[0] = gpu_command(command, colour);
  words[1] = gpu_xy(x, y);
  words[2] = gpu_uv(u, v, clut);
  words[3] = gpu_xy(x + w, y);
  words[4] = gpu_uv(u + w, v, tpage);
  words[5] = gpu_xy(x, y + h);
  words[6] = gpu_uv(u, v + h, 0);
  words[7] = gpu_xy(x + w, y + h);
  words[8] = gpu_uv(u + w, v + h, 0);
}

// ---- Title object ----

TitleObject::~TitleObject() { draw_list_release(draw); }

void title_object_init(TitleObject& object) {
  // Resetting the frame buffers frees every pool and slot, this object's earlier claims among them.
  psyq::frame_buffers_reset();
  object.draw = DrawList{};
  boot_opening_reset(object.boot);
  constexpr int kTitleOtEntries = 1;
  if (!draw_list_claim(object.draw, kTitlePoolBytes, kTitleOtEntries)) {
    runtime::warn_once("title_object_claim", "title: no free packet pool or ordering-table slot for the title");
  }
}

// ---- Short cuts ----

void take_start_map_short_cut(GameContext& context) {
  TitleProcessFlags& flags = title_process_flags();
  if (runtime::runtime_instance().start_map < 0 || flags.start_map_taken) return;
  flags.start_map_taken = true;
  title_context().game = &context;
  if (auto* stats = context.handoffs.find_as<MemberStatsBlock>(kHandoffMemberStats); stats != nullptr) {
    const MemberStatsRecord slot0 = member_stats(*stats, 0);
    if (slot0[kStatsName] == 0) {
      // The short cut skips the naming screen: the first hero takes the fixed start name.
      const std::string_view name = kStartMapHeroName;
      std::memcpy(slot0.data() + kStatsName, name.data(), name.size());
      slot0[kStatsName + name.size()] = 0;
    }
  }
  if (GameHeaderBlock* header = title_context().header; header != nullptr) header->bytes[kHeaderHero] = 0;
  throw_program_switch(&context, kProgramField);
}

namespace {

// ---- title_main ----

constexpr const char* kLoadSaveVariable = "KV_LOAD_SAVE";
// The sound driver's request pairs of the title, the second hero's prologue and the first hero's part 2.
constexpr int kRequestTitle = 64;
constexpr int kRequestHero2Prologue = 48;
constexpr int kRequestHero1Part2 = 56;
constexpr int kRequestEffects = 127;
// The controller set-up of the title: actuator parameters and analog parameters of port 0.
constexpr int kActuatorDeadZone = 32;
constexpr int kAnalogParam = 80;
// memcard_title_state: a ready card that holds a save.
constexpr int kCardHoldsSave = 2;

// The save KV_LOAD_SAVE names: "N" (card 0) or "C:N" (the lowest bit of C picks the card).
struct LoadSaveRequest {
  int card = 0;
  int position = 0;
};

std::optional<int> parse_decimal(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::optional<LoadSaveRequest> parse_load_save(std::string_view text) {
  LoadSaveRequest request;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::optional<int> card = parse_decimal(text.substr(0, colon));
    if (!card) return std::nullopt;
    request.card = *card & 1;
    text = text.substr(colon + 1);
  }
  const std::optional<int> position = parse_decimal(text);
  if (!position) return std::nullopt;
  request.position = *position;
  return request;
}

// Everything one title run owns; the destructor runs on every way out (the switch to the field, a quit from the
// vblank step, an error), so nothing is left behind and the context no longer points at it.
struct TitleRun {
  MemcardManagerPtr memcard;
  std::unique_ptr<TitleObject> object;
  std::vector<std::uint8_t> field_program;  // entry 3100, read before the switch

  ~TitleRun() {
    TitleContext& context = title_context();
    context.memcard = nullptr;
    context.title_picture = {};
    context.load_data = {};
    title_queue_clear();  // the queue may point into field_program
  }
};

// Entries `first` .. `first + count - 1` read back to back into one vector (each zero-filled when its read fails).
std::vector<std::uint8_t> load_entries(DiscLoader& loader, std::int32_t first, int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> part = load_entry_into(loader, first + i);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

// The card manager is polled while the title waits for the driver, so the card state is known by the title.
void poll_memcard(TitleRun& run) {
  if (run.memcard) run.memcard->poll();
}

// Step 2: the title's bank and sequences, and the controller's actuators.
void title_sound_setup(GameContext& context, TitleRun& run) {
  DiscLoader& loader = context.loader;
  const std::vector<std::uint8_t> bank = load_entry_into(loader, kEntryTitleBank);
  const std::vector<std::uint8_t> sequences = load_entry_into(loader, kEntryTitleSequences);
  pad_enable_actuators();
  pad_set_actuator_params(0, 0, 0, 0, 0, kActuatorDeadZone);
  pad_set_analog_params(0, kAnalogParam, kAnalogParam, kAnalogParam, kAnalogParam);
  pad_set_analog_byte(0, 1);
  psyq::snd_load_bank(context.sound, bank, false);
  // One random draw per pass while the bank goes to sound memory, as the console did; the pass waits a vblank
  // so the driver can finish.
  while (psyq::snd_is_busy(context.sound)) {
    poll_memcard(run);
    runtime::rng_next();
    psyq::wait_vblank(0);
  }
  if (const auto block = disc::slz_load_entry(sequences, 0, 0); block.has_value()) {
    psyq::snd_install_sequences(context.sound, *block);
  }
  psyq::snd_set_request(context.sound, kRequestTitle, kRequestEffects);
}

// Step 5: KV_LOAD_SAVE loads a save at once; true when it did.
bool load_save_short_cut(TitleRun& run) {
  const std::optional<std::string> value = runtime::getenv_utf8(kLoadSaveVariable);
  if (!value || value->empty()) return false;
  if (const std::optional<LoadSaveRequest> request = parse_load_save(*value); request.has_value()) {
    if (menu_load_slot(run.memcard.get(), request->card, request->position) != 0) return true;
  }
  runtime::warn_once("load_save", "KV_LOAD_SAVE: no valid save at that position");
  return false;
}

// Step 8 on a later run: waits for the card's state; with a save on it the load screen opens at once. True when
// a save was loaded.
bool later_run_load_screen(GameContext& context, TitleRun& run) {
  TitleContext& title = title_context();
  int state = 0;
  while (state == 0) {
    runtime::rng_next();
    poll_memcard(run);
    state = run.memcard ? memcard_title_state(*run.memcard) : 1;
    if (state == 0) psyq::wait_vblank(0);
  }
  if (state != kCardHoldsSave) return false;
  title.load_data = load_entries(context.loader, kEntryLoadData, kEntryLoadDataCount);
  return load_game_screen(run.memcard.get(), title.load_data) != 0;
}

// Step 10.2: Disc 1 must be in for a new game.
void ensure_disc1(DiscLoader& loader) {
  constexpr int kDisc1 = 1;
  // 1: the game's own archive with Disc 1's marker entry; 0 (Disc 2) or 2 (no archive, or not the game's) ask.
  if (loader.holds_disc(kDisc1) == 1) return;
  if (!loader.insert_disc(kDisc1) && disc_archive(kDisc1) == nullptr) disc_swap_screen(kDisc1);
}

// Copies the entered name (up to its terminator, at most the 16-byte buffer) into the slot-0 stats record.
void store_entered_name(MemberStatsRecord stats, std::span<const std::uint8_t> name) {
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  std::fill(stats.begin() + kStatsName, stats.begin() + kStatsName + kNewGameNameSize, std::uint8_t{0});
  std::copy(name.begin(), end, stats.begin() + kStatsName);
}

// Queues entry 3100 (the field program) into a buffer of its size; it is read through the loader before the
// switch, which moves the loader's disc position as the console's read did.
void queue_field_program(DiscLoader& loader, TitleRun& run) {
  if (!run.field_program.empty()) return;
  run.field_program.assign(loader.entry_size(kEntryFieldProgram), 0);
  if (!run.field_program.empty()) title_queue_push(kEntryFieldProgram, run.field_program, -1);
}

// Steps 10.5 and 10.6: the chosen hero's prologue, in one list (hero 2) or three (hero 1).
void play_prologue(GameContext& context, TitleRun& run, int hero_choice) {
  TitleContext& title = title_context();
  psyq::SoundDriver& sound = context.sound;
  if (hero_choice == 1) {
    psyq::snd_set_request(sound, kRequestHero2Prologue, kRequestEffects);
    const std::vector<std::uint8_t> cues = load_entry_into(context.loader, kEntryPrologueHero2);
    auto prologue = std::make_unique<Prologue>();
    prologue->init();
    prologue->load_music(title.prologue_music);
    prologue->set_cues(cues);
    pad_clear_latched(0);
    prologue->play_to_end();
    psyq::snd_stop(sound);
    psyq::snd_set_request(sound, kRequestTitle, kRequestEffects);
    prologue.reset();
    title.prologue_music = {};
    return;
  }
  const std::vector<std::uint8_t> part1 = load_entry_into(context.loader, kEntryPrologueHero1Part1);
  auto prologue = std::make_unique<Prologue>();
  prologue->init();
  prologue->load_music(title.prologue_music);
  prologue->set_cues(part1);
  const std::vector<std::uint8_t> part2 = load_entry_into(context.loader, kEntryPrologueHero1Part2);
  pad_clear_latched(0);
  // A skip of any part skips the parts after it.
  bool skipped = prologue->play_to_end() == kPrologueSkipped;
  if (!skipped) {
    prologue->reset_clock();
    psyq::snd_set_request(sound, kRequestHero1Part2, kRequestEffects);
    prologue->set_cues(part2);
    pad_clear_latched(0);
    skipped = prologue->play_to_end() == kPrologueSkipped;
  }
  psyq::snd_set_request(sound, kRequestTitle, kRequestEffects);
  prologue.reset();
  if (!skipped) {
    // The third part has no music of its own: the first part's plays on. The field program is read while it plays, one
    // queued read per frame.
    const std::vector<std::uint8_t> part3 = load_entry_into(context.loader, kEntryPrologueHero1Part3);
    prologue = std::make_unique<Prologue>();
    prologue->init();
    prologue->set_cues(part3);
    queue_field_program(context.loader, run);
    pad_clear_latched(0);
    while (prologue->run(true) == kPrologueRunning) {
      title_queue_step();
      if (prologue->movie_active != 0) prologue->flip();
    }
    prologue.reset();
  }
  title.prologue_music = {};
}

// Step 10: New Game. Returns only when the player backed out of the flow.
void new_game(GameContext& context, TitleRun& run) {
  TitleContext& title = title_context();
  title_queue_clear();
  ensure_disc1(context.loader);
  std::array<std::uint8_t, kNewGameNameSize> name{};
  DrawList* flow_list = nullptr;
  if (new_game_flow(&flow_list, name) != 0) {
    title_queue_clear();
    title.prologue_music = {};
    return;
  }
  title.title_picture = {};
  if (title.header != nullptr) {
    std::fill(title.header->bytes.begin() + kHeaderHeardSounds, title.header->bytes.begin() + kHeaderHeardSoundsEnd,
              std::uint8_t{0});
    // The check word goes with the cleared table: a word left from the sound test's merge would make every
    // battle of the new game refuse to record a heard sound.
    header_store_check_word(title.header->span());
  }
  play_seconds_reset();
  ap::ap_new_game();
  auto* status = context.handoffs.find_as<MemberStatusBlock>(kHandoffMemberStatus);
  auto* stats = context.handoffs.find_as<MemberStatsBlock>(kHandoffMemberStats);
  title_queue_drain();
  title_queue_clear();

  const int hero_choice = title.header != nullptr ? title.header->bytes[kHeaderHero] : 0;
  if (status != nullptr && stats != nullptr) {
    hero_start_data(member_status(*status, 0), member_stats(*stats, 0), hero_choice == 1 ? 2 : 1);
    store_entered_name(member_stats(*stats, 0), name);
  }
  play_prologue(context, run, hero_choice);

  queue_field_program(context.loader, run);
  psyq::snd_stop(context.sound);
  psyq::set_display_enabled(0);
  title_queue_drain();
  throw_program_switch(&context, kProgramField);
}

// Step 11: leaving after a loaded save; the run's destructor frees the object and the card manager.
[[noreturn]] void leave_for_field(GameContext& context, TitleRun& run) {
  title_context().title_picture = {};
  run.object.reset();
  run.memcard.reset();
  throw_program_switch(&context, kProgramField);
}

}  // namespace

void title_main(GameContext& context) {
  TitleContext& title = title_context();
  TitleProcessFlags& flags = title_process_flags();
  TitleRun run;

  // 1. The context's parts and the card manager.
  title.game = &context;
  title.pad = &context;
  title.loader = &context.loader;
  title.handoff = &context.handoffs;
  title.sound = &context.sound;
  run.memcard = memcard_manager_create();
  title.memcard = run.memcard.get();
  poll_memcard(run);

  // 2-5. Sound, fresh party blocks and the two short cuts.
  title_sound_setup(context, run);
  new_game_start(context);
  take_start_map_short_cut(context);
  if (load_save_short_cut(run)) leave_for_field(context, run);

  // 6-7. The title object, and the boot opening on the first run of the process.
  title.title_picture.assign(context.loader.entry_size(kEntryTitlePicture), 0);
  run.object = std::make_unique<TitleObject>();
  title_object_init(*run.object);
  if (!flags.title_ran_once) {
    boot_opening(*run.object);
  } else if (!title.title_picture.empty() && !context.loader.read_entry(title.title_picture, kEntryTitlePicture, 0)) {
    std::fill(title.title_picture.begin(), title.title_picture.end(), 0);
  }
  pad_set_option(0);

  // 8. The first run goes to the title; a later one (after a game over) asks the card first.
  if (!flags.title_ran_once) {
    flags.title_ran_once = true;
  } else if (later_run_load_screen(context, run)) {
    leave_for_field(context, run);
  }

  // 9. The title loop.
  for (;;) {
    const int choice = title_screen(*run.object);
    if (title.header != nullptr) title.header->bytes[kHeaderTitleResult] = static_cast<std::uint8_t>(choice);
    switch (choice) {
      case 0:
        new_game(context, run);
        break;
      case 1:
        if (load_game_screen(run.memcard.get(), title.load_data) != 0) leave_for_field(context, run);
        break;
      case 2:
        sound_test_screen(*run.object);
        break;
      default:
        break;
    }
  }
}

// ---- Entries ----

void run_title(GameContext* context) { title_main(context != nullptr ? *context : *game_context()); }

void install_title_program() {
  ProgramEntries& entries = program_entries();
  entries.title = run_title;
  entries.credits = credits::run_credits;
}

void title_reset_for_tests() {
  title_process_flags() = TitleProcessFlags{};
  title_context() = TitleContext{};
  title_hooks() = TitleHooks{};
  movie_reset_for_tests();
}

}  // namespace kv::game::title
