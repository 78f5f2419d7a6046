// The soak's run: findings, the program and battle hand-overs, the vblank observer, the game's log.
#include "tests/soak/soak_run.h"

namespace kv::soak {

// What the crash reporters print: kept in plain atomics, since they run in a signal handler or the sanitizer's
// death callback.
std::atomic<std::uint64_t> g_seed{0};
std::atomic<std::uint64_t> g_frame{0};
int g_program = game::kProgramKindTitle;

const char* program_name(int kind) {
  switch (kind) {
    case game::kProgramKindTitle:
      return "title";
    case game::kProgramKindField:
      return "field";
    case game::kProgramKindBattle:
      return "battle";
    case game::kProgramKindCredits:
      return "credits";
    default:
      return "other";
  }
}

const char* outcome_name(int outcome) {
  switch (outcome) {
    case gb::kOutcomeWon:
      return "won";
    case gb::kOutcomeFled:
      return "fled";
    case gb::kOutcomeLost:
      return "lost";
    case gb::kOutcomeEscapePoint:
      return "escape point";
    case gb::kOutcomeTimeUp:
      return "time up";
    default:
      return "other";
  }
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && name ? std::string(name.get()) : std::string(type.name());
  // The game's namespaces say nothing here.
  for (const std::string_view prefix : {"kv::game::battle::", "kv::game::", "(anonymous namespace)::"}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  }
  return text;
}

std::size_t memory_in_use() {
#if defined(KV_SOAK_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// ---- The game's log ----

// What the game logs, kept for the soak to read at its next vblank (the sink runs with the log's lock held and
// must not log itself).
std::mutex g_log_mutex;
LogLines g_log_lines;

void log_sink(runtime::LogLevel level, const char* text, std::size_t length) {
  const std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_lines.take(level, std::string_view(text, length));
}

// The game header as the field bound it, while the field or the battle runs (outside them the view may name a
// block a game over has freed).
gf::BlockView live_header() {
  if (g_program != game::kProgramKindField && g_program != game::kProgramKindBattle) return {};
  return gf::field_context().header_block;
}

RoleButtons live_buttons() {
  const gf::BlockView header = live_header();
  const auto role = [&header](std::size_t at, std::uint16_t fallback) {
    return header.valid() && header.u16(at) != 0 ? header.u16(at) : fallback;
  };
  return {role(0, pad::kCross), role(2, pad::kCircle), role(4, pad::kTriangle)};
}

// The party slot (0-7) of the member with party word `word` while the field or the battle runs; -1 when the
// member is not in the party (or set aside). The camp menu's party order page moves members between slots.
int party_slot(int word) {
  if (g_program != game::kProgramKindField && g_program != game::kProgramKindBattle) return -1;
  const gf::BlockView status = gf::field_context().member_status;
  for (int slot = 0; slot < game::kPartySlots; ++slot) {
    if (status.s16(static_cast<std::size_t>(slot) * game::kMemberStatusSize) == word) return slot;
  }
  return -1;
}

// Whether the member with party word `word` is in the party and has learned the spell at `place` of its list (a
// spell learned at a later level stands in the list unlearned, and the list's confirm refuses it).
bool knows_spell_at(int word, int place) {
  const int slot = party_slot(word);
  if (slot < 0) return false;
  return gf::field_context().member_stats.u8(static_cast<std::size_t>(slot) * game::kMemberStatsSize +
                                             gb::kMemberLearned + static_cast<std::size_t>(place)) != 0;
}

// Whether the member with party word `word` is in the party and has a level in `skill`.
bool knows_skill(int word, int skill) {
  const int slot = party_slot(word);
  if (slot < 0) return false;
  return gf::field_context().member_stats.u8(static_cast<std::size_t>(slot) * game::kMemberStatsSize +
                                             gf::member::kSkillLevels + static_cast<std::size_t>(skill)) != 0;
}

// Whether every member in the party's front slots (the four who fight) has HP left, while the field runs: false
// when a front member has fallen (HP 0 until something heals her) or nobody is in the party.
bool front_members_standing() {
  if (g_program != game::kProgramKindField) return false;
  const gf::BlockView status = gf::field_context().member_status;
  bool anyone = false;
  for (int slot = 0; slot < gf::kPartyFrontSlots; ++slot) {
    const std::size_t at = static_cast<std::size_t>(slot) * game::kMemberStatusSize;
    if (!status.fits(at, game::kMemberStatusSize)) return false;
    if (status.s16(at + gf::member::kWord0) <= 0) continue;
    anyone = true;
    if (status.s32(at + gf::member::kHp) <= 0) return false;
  }
  return anyone;
}

int antidote_slot() {
  const gf::FieldContext& c = gf::field_context();
  if (g_program != game::kProgramKindField || c.inventory_block.size() < gf::inv::kBlockBytes) return -1;
  const int slot = gf::inventory_find(c.inventory_block, test::kGameAntidote);
  if (slot < 0) return -1;
  const std::uint16_t entry = c.inventory_block.u16(gf::inv::kEntries + 2 * static_cast<std::size_t>(slot));
  return gf::inventory_entry_count(entry) > 0 ? slot : -1;
}

void Soak::add(const std::string& kind, const std::string& text, bool ends_run) {
  findings_.push_back({kind, frame_, text});
  std::printf("[soak] finding: %s at frame %llu (seed %llu): %s\n", kind.c_str(),
              static_cast<unsigned long long>(frame_), static_cast<unsigned long long>(options_.seed), text.c_str());
  std::fflush(stdout);
  // A hang does not end by itself: the run stops here so its state is the one reported.
  if (ends_run) ending_ = true;
}

// The most vblanks between the title's load screen and the field it loads (the screen closes as the switch comes).
constexpr std::uint64_t kLoadToField = 60;

void Soak::program_switched(int kind) {
  if (kind == game::kProgramKindTitle &&
      (program_ == game::kProgramKindField || program_ == game::kProgramKindBattle)) {
    ++returns_to_title_;
  }
  if (kind == game::kProgramKindBattle) {
    battle_map_ = last_map_;
    total_before_battle_ = inventory_total_;
    if (last_map_ == test::kGameStoryMap) reach("story battle");
  }
  if (kind == game::kProgramKindCredits) reach("credits");
  // The title's load screen goes straight to the field once a save is taken; New Game goes through its own
  // screens and the prologue first.
  if (kind == game::kProgramKindField && program_ == game::kProgramKindTitle && title_load_frame_ > 0 &&
      frame_ - title_load_frame_ < kLoadToField) {
    reach("a load");
  }
  program_ = kind;
  g_program = kind;
  ++programs_[program_name(kind)];
  if (next_program_switched_ != nullptr) next_program_switched_(kind);
}

void Soak::battle_ended(int encounter, int outcome) {
  ++battles_;
  ++outcomes_[outcome_name(outcome)];
  won_last_battle_ = outcome == gb::kOutcomeWon;
  if (outcome == gb::kOutcomeLost) reach("game over");
  if (next_battle_ended_ != nullptr) next_battle_ended_(encounter, outcome);
}

void Soak::pool_step(std::size_t index, bool present, int used) {
  PoolWatch& watch = pool(index);
  if (!present) {
    watch.absent();
    return;
  }
  if (watch.step(used)) {
    add("pool held full",
        watch.name() + " at its capacity " + std::to_string(watch.capacity()) + " for " +
            std::to_string(watch.full_run()) + " vblanks",
        false);
  }
}

void Soak::observe() {
  runtime::Runtime& runtime = runtime::runtime_instance();
  frame_ = runtime.vblank_count;
  g_frame.store(frame_, std::memory_order_relaxed);
  if (!hooks_wrapped_) {
    // The game's program loop installs its own program-switch and battle-end entries before the first vblank; the
    // soak's wrappers see each switch and outcome and pass it on.
    hooks_wrapped_ = true;
    game::ProgramEntries& entries = game::program_entries();
    next_program_switched_ = entries.program_switched;
    next_battle_ended_ = entries.battle_ended;
    entries.program_switched = [](int kind) { instance()->program_switched(kind); };
    entries.battle_ended = [](int encounter, int outcome) { instance()->battle_ended(encounter, outcome); };
    ++programs_[program_name(program_)];
  }
  read_log();
  watch_program();
  watch_battle();
  watch_acts();
  watch_field();
  watch_menu();
  watch_buffers();
  watch_memory();
  watch_progress();
  watch_walk();
  watch_reach();
  if (options_.status_every > 0 && frame_ % options_.status_every == 0) status_line();
  if (ending_) throw runtime::QuitRequested();
  // A run in minutes reads the clock every 256 vblanks and ends at the first reading past its time.
  if (options_.frames == 0 && (frame_ & 0xFF) == 0) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started_;
    if (spent.count() >= options_.minutes * 60.0) throw runtime::QuitRequested();
  }
}
void Soak::read_log() {
  std::vector<LogLines::Line> lines;
  {
    const std::lock_guard<std::mutex> lock(g_log_mutex);
    lines = g_log_lines.finished();
  }
  for (LogLines::Line& line : lines) {
    if (log_level_is_finding(line.level)) add("log report", std::move(line.text), false);
  }
}

// Progress while input flows, outside the states that have a watch of their own (menus, script waits, the title,
// the credits, escape attempts): in the field the map, the field state, the controlled leader and the tile it
}  // namespace kv::soak
