/*
 * Applies one received item definition to the game and words the outcome for log lines and
 * banners. give_seed_item branches on the item's kind string, changes the party's money, member
 * status, inventory or the shared progress lists, and returns how much went in. The give step
 * compares that number with the item's count, and units that did not fit wait as a PendingGift in
 * the state's give queue. set_aside_gift marks such a record and announces it through the notices
 * list; it expects the record to lie in that queue already, since it counts and compares the
 * queue's own elements.
 */
#include "game/ap/logic/gifts.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ap_net/link.h"
#include "game/ap/logic/lists.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/skillsanity.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_records.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

// Status-byte bits of a member status record: bits 0-2 mark a member who cannot act.
constexpr std::uint8_t kStatusParalysis = 0x02;
constexpr std::uint8_t kStatusStone = 0x04;
constexpr std::uint8_t kStatusPoison = 0x08;
// Covers the paralysis and stone bits but not poison (0x08), so a poisoned member still counts as
// able to act.
constexpr std::uint8_t kStatusCannotAct = 0x07;
// Traps that hit the party reach the front slots only.
constexpr int kTrapSlots = 4;

// Adds the amount to the party's Dren without ever lowering it: the game keeps up to 999,999,999 while a gift
// brings the money to 99,999,999 at most, so a richer party keeps what it has.
void give_dren(std::int32_t amount) {
  const fld::BlockView header = fld::field_context().header_block;
  if (!header.fits(fld::header::kMoney, 4)) return;
  const std::int64_t old = header.s32(fld::header::kMoney);
  // The sum is taken in 64 bits, so it cannot wrap before the cap. 99,999,900 plus 300 gives
  // 99,999,999, while a party holding 150,000,000 gets a lower capped value here and the max below
  // keeps the old sum.
  const std::int64_t capped = std::min<std::int64_t>(old + amount, kGiftDrenCap);
  header.set_s32(fld::header::kMoney, static_cast<std::int32_t>(std::max(old, capped)));
}

// Takes the percentage from the party's money and returns the sentence for the trap's banner. When
// the header block does not hold the money field, nothing is written and the text reports 0 Dren.
std::string dren_loss(std::int32_t percent) {
  const fld::BlockView header = fld::field_context().header_block;
  std::int64_t lost = 0;
  if (header.fits(fld::header::kMoney, 4)) {
    const std::int64_t dren = header.s32(fld::header::kMoney);
    // Cut toward zero in 64 bits; the seed reader holds the percentage to 1-100, but a wider value must not take
    // more than the party has nor give any.
    const std::int64_t p = std::clamp<std::int64_t>(percent, 0, 100);
    // 25 percent of 1,001 Dren is 250.25, so 250 are lost and 751 stay.
    lost = dren * p / 100;
    header.set_s32(fld::header::kMoney, static_cast<std::int32_t>(dren - lost));
  }
  return "lost " + std::to_string(lost) + " Dren";
}

// Collects the front slots whose member is present, able to act and above 0 HP, then either
// disables one of them or poisons them all. The returned text names what really happened, which
// can differ from the ailment asked for.
std::string status_trap(const std::string& ailment) {
  const fld::BlockView status = fld::field_context().member_status;
  std::vector<int> eligible;
  for (int slot = 0; slot < kTrapSlots; ++slot) {
    const std::size_t base = static_cast<std::size_t>(slot) * kv::game::kMemberStatusSize;
    // The records lie one after another, so once one reaches past the block the later ones do too.
    if (!status.fits(base, kv::game::kMemberStatusSize)) break;
    if (status.s16(base + fld::member::kWord0) <= 0) continue;
    if ((status.u8(base + fld::member::kConditions) & kStatusCannotAct) != 0) continue;
    if (status.s32(base + fld::member::kHp) <= 0) continue;
    eligible.push_back(slot);
  }
  const bool disabling = ailment == "paralysis" || ailment == "stone";
  // Paralysis and stone need two eligible members so that one is left able to act. With a single
  // eligible member the trap falls through to the poison branch below.
  if (disabling && eligible.size() >= 2) {
    // The last member who can still act is never taken out: the trap hits the last eligible slot.
    const std::size_t base = static_cast<std::size_t>(eligible.back()) * kv::game::kMemberStatusSize;
    const std::uint8_t bit = ailment == "paralysis" ? kStatusParalysis : kStatusStone;
    status.set_u8(base + fld::member::kConditions, status.u8(base + fld::member::kConditions) | bit);
    const std::string& name = character_name(status.s16(base + fld::member::kWord0));
    return name + (ailment == "paralysis" ? " is paralysed" : " is turned to stone");
  }
  // Reached with an empty list when the front members are absent, fallen or already unable to act;
  // the trap is used up all the same.
  if (eligible.empty()) return "nothing happened";
  for (const int slot : eligible) {
    const std::size_t base = static_cast<std::size_t>(slot) * kv::game::kMemberStatusSize;
    // The bit is added with OR, so other conditions stay and a member who is already poisoned does
    // not change.
    status.set_u8(base + fld::member::kConditions, status.u8(base + fld::member::kConditions) | kStatusPoison);
  }
  return "the party is poisoned";
}

// Runs the trap's effect and hands its text to the caller for the banner. It returns 1 even when
// the effect did nothing, so a trap is never queued for a second try. A trap or ailment name not
// handled here leaves the text empty.
std::int32_t give_trap(const SeedItem& item, std::string* message) {
  ApState& s = ap_state();
  std::string text;
  if (item.trap == "ambush") {
    // The count is the sidecar's signed 32-bit value; it stops at its top rather than wrapping.
    if (s.progress.ambushes < INT32_MAX) ++s.progress.ambushes;
    // No encounter starts here. The field frame takes one off the count each time it starts an
    // ambush, so several of these traps play out one by one.
    text = "an ambush!";
  } else if (item.trap == "dren_loss") {
    text = dren_loss(item.percent);
  } else if (item.trap == "status") {
    const std::string& ailment = item.status;
    if (ailment == "poison" || ailment == "paralysis" || ailment == "stone") text = status_trap(ailment);
  }
  // Item definitions of received items can carry server texts: log lines take them through log_safe.
  ap_log(kv::ap_net::log_safe("trap " + item.trap + ": " + text));
  if (message != nullptr) *message = text;
  return 1;
}

// Adds unit by unit so that a partial fit can be reported: 5 units with room for 2 return 2. A
// count of 0 or less adds nothing and returns 0.
std::int32_t give_items(const SeedItem& item) {
  const fld::BlockView inventory = fld::field_context().inventory_block;
  std::int32_t given = 0;
  for (std::int32_t i = 0; i < item.count; ++i) {
    // A failed add changes nothing, so every later unit would fail too: stopping here gives the same count and
    // keeps a huge count from the seed or a sidecar from spinning.
    if (fld::inventory_add(inventory, item.game_id, 1, 1) == 0) break;
    ++given;
  }
  return given;
}

}  // namespace

// The result tells the give step whether to drop the record or keep it. Only kind "item" can
// return less than was asked for; the other kinds return 1 even when the definition had no effect,
// so they cannot block the queue.
std::int32_t give_seed_item(const SeedItem& item, std::string* message) {
  ApState& s = ap_state();
  if (item.kind == "dren") {
    give_dren(item.amount);
    return 1;
  }
  if (item.kind == "character") {
    // A member number outside 1 to 12 is used up without touching the lists. For a valid one, the
    // contains checks keep a repeated item from adding a second entry to either list.
    if (item.character >= 1 && item.character <= 12) {
      if (!contains(s.progress.characters, item.character)) s.progress.characters.push_back(item.character);
      if (!contains(s.progress.characters_waiting, item.character)) {
        s.progress.characters_waiting.push_back(item.character);
      }
      soline_received();
    }
    return 1;
  }
  if (item.kind == "trap") return give_trap(item, message);
  if (item.kind == "key") {
    if (!contains(s.progress.keys, item.key)) s.progress.keys.push_back(item.key);
    ap_log(kv::ap_net::log_safe("key " + std::to_string(item.key) + " (" + seed_item_text(item) + ") received"));
    return 1;
  }
  if (item.kind == "skill") {
    skill_received(item.skill);
    return 1;
  }
  if (item.kind == "move") {
    move_received(item.character, item.index);
    return 1;
  }
  if (item.kind == "item") return give_items(item);
  // An unknown kind counts as given, so the queue and the received list move past it.
  return 1;
}

std::string seed_item_text(const SeedItem& item) {
  if (item.kind == "dren") return std::to_string(item.amount) + " Dren";
  if (item.kind == "character") return character_name(item.character);
  if (item.kind == "trap") return item.name.empty() ? std::string("a trap") : item.name;
  if (item.kind == "key") return item.name.empty() ? "Key " + std::to_string(item.key) : item.name;
  std::string text = item.name.empty() ? "item " + std::to_string(item.game_id) : item.name;
  if (item.count > 1) text = std::to_string(item.count) + " x " + text;
  return text;
}

std::string received_item_text(const SeedItem& item, std::string_view sender, bool found,
                               const std::string& trap_message) {
  std::string text;
  // A trap's banner shows the effect text in place of the item's name, and ignores whether the
  // item was found or received.
  if (item.kind == "trap") {
    text = "Trap";
    if (!sender.empty()) text.append(" from ").append(sender);
    return text + ": " + trap_message;
  }
  text = found ? "Got " : "Received ";
  text += seed_item_text(item);
  if (!sender.empty()) text.append(" from ").append(sender);
  return text;
}

std::string gift_notice_text(const SeedItem& item, std::string_view sender, bool found,
                             const std::string& result_text) {
  return received_item_text(item, sender, found, result_text);
}

void give_queue_push(std::deque<PendingGift>& queue, PendingGift gift) { queue.push_back(std::move(gift)); }

void give_queue_push(PendingGift gift) { give_queue_push(ap_state().give_queue, std::move(gift)); }

// With a count of 5 and 2 given, a record for 3 units is queued with location -1; with 0 given,
// all 5 are queued and the location is kept. Nothing is queued when the item went in completely.
void give_queue_push_rest(const SeedItem& item, std::int32_t given, const std::string& sender, std::int32_t found,
                          std::int64_t location) {
  PendingGift gift;
  gift.item = item;
  if (item.kind == "item") {
    if (given >= item.count) return;
    // A negative given value counts as 0, so the queued count never exceeds the item's own.
    gift.item.count = item.count - std::max(given, 0);
    gift.location = given > 0 ? -1 : location;
  } else {
    if (given > 0) return;
    gift.location = location;
  }
  gift.from = sender;
  gift.found = found != 0;
  gift.set_aside = false;
  give_queue_push(std::move(gift));
}

void set_aside_gift(PendingGift& gift) {
  ApState& s = ap_state();
  // Read before the mark is set: a record that was set aside earlier is logged again but makes no
  // second banner.
  const bool before = gift.set_aside;
  gift.set_aside = true;
  std::size_t count = 0;
  bool same_waiting = false;
  for (const PendingGift& other : s.give_queue) {
    if (!other.set_aside) continue;
    ++count;
    // The address comparison leaves out the record itself. Another waiting record of the same kind
    // and game id has already had its banner, so this one stays quiet.
    if (&other != &gift && other.item.kind == gift.item.kind && other.item.game_id == gift.item.game_id) {
      same_waiting = true;
    }
  }
  const std::string item_text = seed_item_text(gift.item);
  std::string banner;
  std::int32_t width = 0;
  if (!before && !same_waiting) {
    const std::string tries[] = {"Inventory full: " + item_text + " waiting", item_text + " waits for room",
                                 "No room for " + item_text};
    // Used when none of the three texts fits the notice width. The tries run from the fullest
    // wording to the shortest, and the first that fits wins.
    banner = "Inventory full: an item waits";
    for (const std::string& text : tries) {
      if (field_text_width(text) <= kNoticeWidth) {
        banner = text;
        break;
      }
    }
    width = field_text_width(banner);
  }
  std::string line = "no room for " + item_text + " in the inventory: set aside, the queue goes on (" +
                     std::to_string(count) + " set aside)";
  if (!banner.empty()) line += "; banner \"" + banner + "\" " + std::to_string(width) + " px";
  ap_log(kv::ap_net::log_safe(line));
  if (!banner.empty()) s.notices.push_back(std::move(banner));
}

void set_aside_item(PendingGift& gift) { set_aside_gift(gift); }

}  // namespace kv::game::ap::logic
