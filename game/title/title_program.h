// The title program: its shared context and load queue, reads of its file image by console address, the
// sprite quads its screens draw, its working object, and the program entry that runs the title to the field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/title/boot_opening.h"
#include "game/title/draw_list.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::title {

class MemcardManager;

/// The title program's archive file.
inline constexpr std::int32_t kTitleProgramFile = 1;

/// The name the --map short cut gives the hero when the slot-0 stats record has none and the default-name
/// letters cannot be read.
inline constexpr const char* kStartMapHeroName = "Taven";

// ---- Archive entries the title reads ----
inline constexpr std::int32_t kEntryTitleBank = 8;       // instrument bank of the title's sounds
inline constexpr std::int32_t kEntryTitleSequences = 9;  // SLZ: block 0 is the base sequence block
inline constexpr std::int32_t kEntryTitlePicture = 12;   // title images and boot-opening logos
inline constexpr std::int32_t kEntrySoundTestData = 13;  // the sound test's files
inline constexpr std::int32_t kEntryNewGameTexts = 14;   // New Game data: 14, 15 and 16 back to back
inline constexpr std::int32_t kEntryNewGameFont = 15;
inline constexpr std::int32_t kEntryNewGameImages = 16;
inline constexpr std::int32_t kEntryNewGameSounds = 2674;
inline constexpr std::int32_t kEntryNewGameMusic = 2675;
inline constexpr std::int32_t kEntryOpeningMusic = 2676;  // boot opening and attract movie
inline constexpr std::int32_t kEntryTitleMusic = 2677;    // title screen
inline constexpr std::int32_t kEntryPrologueMusicHero1 = 2680;
inline constexpr std::int32_t kEntryPrologueMusicHero2 = 2681;
inline constexpr std::int32_t kEntryLoadData = 3024;  // load screen: 3024, 3025 and 3026 back to back
inline constexpr std::int32_t kEntryLoadDataCount = 3;
inline constexpr std::int32_t kEntryFieldProgram = 3100;
inline constexpr std::int32_t kEntryPrologueHero1Part1 = 4504;  // cue lists of the prologues
inline constexpr std::int32_t kEntryPrologueHero1Part2 = 4505;
inline constexpr std::int32_t kEntryPrologueHero1Part3 = 4506;
inline constexpr std::int32_t kEntryPrologueHero2 = 4507;

/// The prologue-music vector's size once the New Game flow has sized it.
inline constexpr std::size_t kPrologueMusicSize = 337920;

/// Game header bytes the title program writes besides the New Game choices.
inline constexpr std::size_t kHeaderTitleResult = 383;     // the title screen's last result, 0-3
inline constexpr std::size_t kHeaderHeardSounds = 416;     // the heard-sound table and what follows it,
inline constexpr std::size_t kHeaderHeardSoundsEnd = 672;  // cleared when a New Game starts

/// Positions of the title load queue.
inline constexpr int kTitleQueuePositions = 16;

/// The title load queue: requests for whole archive entries into buffers, one performed per frame. The used
/// positions come first, without gaps, except after a push at an explicit position. Buffers are spans so a
/// read never runs past its target.
struct TitleLoadQueue {
  std::array<std::uint16_t, kTitleQueuePositions> ids{};  // 0: free position
  std::array<std::span<std::uint8_t>, kTitleQueuePositions> buffers{};
  std::uint16_t current_id = 0;  // the entry read by the last step; 0: none
  std::span<std::uint8_t> current_buffer{};
};

/// What the title's screens and the New Game windows share for the whole run.
struct TitleContext {
  GameContext* game = nullptr;                // the context run_title received
  GameContext* pad = nullptr;                 // the same, handed to the controller and display calls
  DiscLoader* loader = nullptr;               // the game context's disc-entry loader
  HandoffStore* handoff = nullptr;            // the game context's handoff store
  psyq::SoundDriver* sound = nullptr;         // the game context's sound driver
  MemcardManager* memcard = nullptr;          // the title's memory-card manager; null outside the title program
  GameHeaderBlock* header = nullptr;          // handoff block 2, set by new_game_start, refreshed by each window
  std::vector<std::uint8_t> title_picture;    // entry 12
  std::vector<std::uint8_t> new_game_data;    // entries 14, 15 and 16 back to back
  std::vector<std::uint8_t> sound_test_data;  // entry 13
  std::vector<std::uint8_t> load_data;        // entries 3024, 3025 and 3026 back to back
  std::vector<std::uint8_t> prologue_music;   // entry 2680 or 2681, sized by the New Game flow
  std::uint8_t rank_unlocked = 0;             // set by the sound test: the Battle Rank screen is offered
  std::uint32_t new_game_music_step = 0;      // state of the New Game screens' music loader
  TitleLoadQueue queue;
};

/// The one title context.
TitleContext& title_context();

/// The process-wide flags that survive program switches.
struct TitleProcessFlags {
  bool start_map_taken = false;  // the --map short cut has been taken
  bool title_ran_once = false;   // the boot opening has played once
};

/// The one set of process flags.
TitleProcessFlags& title_process_flags();

// ---- Title program image ----

/// The byte at North American console address `address` of the title program's image (archive file 1), or
/// null when the image or the address is missing. Reading several bytes: use title_table.
[[nodiscard]] const std::uint8_t* title_program_ptr(std::uint32_t address);

/// The `size` bytes of the title program's image from `address` on; an empty span when the image is missing or
/// fewer than `size` bytes remain, so a table is used whole or not at all.
[[nodiscard]] std::span<const std::uint8_t> title_table(std::uint32_t address, std::size_t size);

// ---- Entries and the load queue ----

/// A zero-filled vector of the entry's size into which the whole entry is read (a failed read is reported by
/// the loader and leaves it zero-filled; an empty or missing entry gives an empty vector).
[[nodiscard]] std::vector<std::uint8_t> load_entry_into(DiscLoader& loader, std::int32_t entry);

/// Empties the queue: no current request, all positions free.
void title_queue_clear();

/// Queues a read of entry `id` into `buffer`. Position -1: the first free position (nothing queued when all
/// are taken). Position 0-14 that is taken: the requests from there to position 14 move one place back (the
/// one at 15 is lost) first; a taken position 15 is overwritten. Other positions queue nothing.
void title_queue_push(std::uint16_t id, std::span<std::uint8_t> buffer, int position);

/// Performs the request at position 0 (a whole-entry read into its buffer, as much as fits) and moves the rest
/// up; with position 0 free the current id becomes 0 and nothing is read.
void title_queue_step();

/// With 0: true when nothing is current or queued. With another id: true when it is neither current nor queued.
[[nodiscard]] bool title_queue_idle(std::uint16_t id);

/// Drops a request: the current one when `id` is current and `buffer` is null or the current buffer, else the
/// first queued request of `id` (and of `buffer` when given); the used positions are then moved together.
void title_queue_remove(std::uint16_t id, const std::uint8_t* buffer);

/// Moves the used positions together in their order and frees the rest.
void title_queue_compact();

/// Steps the queue until it is idle (at most one step per position, so a full queue always drains).
void title_queue_drain();

// ---- Drawing ----

/// Command words of a textured four-point polygon.
inline constexpr std::uint32_t kSpriteQuadWords = 9;
/// Packet memory one sprite quad needs.
inline constexpr int kSpriteQuadBytes = static_cast<int>(sizeof(psyq::GpuPacketOf<kSpriteQuadWords>));

/// The two 320 x 240 frame buffers one above the other (y 0 and 240), each cleared black every frame, with the
/// display interlaced or not: the screen the title's screens draw on.
void title_screen_buffers(bool interlace);

/// Fills `packet` (room for 9 command words) with a textured four-point polygon: corners (x, y) to (x+w, y+h),
/// texture (u, v) to (u+w, v+h) (8 bits each), the CLUT and texture-page words, colour (level, level, level),
/// command 0x2C, or 0x2E when `semi` is non-zero. The caller links it.
void make_sprite_quad(psyq::GpuPacket* packet, int x, int y, int w, int h, int u, int v, std::uint16_t clut,
                      std::uint16_t tpage, std::uint8_t level, int semi);

// ---- The program ----

/// Packet pool bytes the title object claims.
inline constexpr int kTitlePoolBytes = 65536;

/// The title program's working object, made fresh by title_main on each run and freed when it ends.
struct TitleObject {
  TitleObject() = default;
  /// Releases the draw list's pool and slot.
  ~TitleObject();
  TitleObject(const TitleObject&) = delete;
  TitleObject& operator=(const TitleObject&) = delete;

  DrawList draw;          // a 65,536-byte packet pool and one ordering-table slot
  BootOpeningState boot;  // the boot opening's phase, timers and particles
};

/// Resets the frame buffers, sets the boot opening's phase and timers to 0 and claims the object's packet pool
/// and ordering-table slot.
void title_object_init(TitleObject& object);

/// Program 1: runs title_main. Ends only by throwing ProgramSwitch (3100), or by a quit from the vblank step.
void run_title(GameContext* context);

/// The title program from sound set-up to the switch to the field: the --map and KV_LOAD_SAVE short cuts, the
/// boot opening on the first run (the card's load screen on later runs), the title loop, New Game and the
/// prologue.
[[noreturn]] void title_main(GameContext& context);

/// The --map short cut: when the runtime holds a start map and the short cut was not taken in this process,
/// takes it: the fresh party blocks the title made (new_game_start, called before) go to the field with hero 1,
/// named by the default-name letters (or "Taven") when the slot-0 stats record has no name, and a switch to the
/// field (throws ProgramSwitch 3100). Otherwise returns.
void take_start_map_short_cut(GameContext& context);

/// Puts run_title and the credits (which return to the title) into the program entries.
void install_title_program();

/// Forgets the process flags and the replaced entry, and empties the title context and its queue (tests).
void title_reset_for_tests();

}  // namespace kv::game::title
