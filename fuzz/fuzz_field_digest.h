// The digest of the field state an input left: the bound blocks, the script VM's place, the random generator and
// video memory.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_digest.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "psyq/gpu_library.h"
#include "runtime/host/rng.h"

namespace kv::fuzz {

// Folds the current field state into one FNV-1a value, so that runs of the same input can be
// compared by a single number. It reads global state, which is why the fuzz targets call it after
// the frames have run and before they reset the harness.
inline std::uint64_t field_state_digest() {
  namespace field = kv::game::field;
  Digest d;
  const field::FieldContext& c = field::field_context();
  for (const field::BlockView& view : {c.script_globals, c.flag_bits, c.state_block, c.leader, c.header_block,
                                       c.inventory_block, c.member_status, c.member_stats}) {
    // The byte count is mixed in after the bytes, so even an empty view leaves its mark.
    d.add(view.bytes);
  }
  // Without a VM nothing is mixed in for it.
  if (const field::ScriptCtx* vm = field::script_vm()) {
    d.add_value(static_cast<std::uint64_t>(vm->code_pos));
    d.add_value(static_cast<std::uint64_t>(vm->sleep_frames));
  }
  const kv::runtime::RngSnapshot rng = kv::runtime::rng_save();
  for (const std::uint32_t word : rng.words) d.add_value(word);
  d.add_value(static_cast<std::uint64_t>(rng.index));
  constexpr int kVramWidth = 1024;
  constexpr int kVramHeight = 512;
  // 1024 x 512 pixels of 2 bytes make 1 MiB, held on the heap.
  std::vector<std::uint16_t> vram(static_cast<std::size_t>(kVramWidth) * kVramHeight);
  const kv::psyq::GpuRect whole{0, 0, kVramWidth, kVramHeight};
  kv::psyq::download_vram_rect(&whole, vram.data());
  d.add({reinterpret_cast<const std::uint8_t*>(vram.data()), vram.size() * sizeof(std::uint16_t)});
  return d.value();
}

}  // namespace kv::fuzz
