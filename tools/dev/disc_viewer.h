// The disc-entry viewer and dumper: image blocks of an archive entry placed in a private video memory, one block
// drawn through the emulated GPU, the viewer's key handling and window loop, and the PNG dumper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "psyq/gpu.h"

namespace kv::disc {
class Archive;
}
namespace kv::runtime {
class Presenter;
}

namespace kv::tools {

/// The entry both tools show when no entry is given.
inline constexpr int kDefaultViewerEntry = 10;
/// Bounds on what an entry may hold: scanned blocks unpack to at most this many bytes, and no more than
/// kMaxEntryBlockOffsets block positions of one entry are unpacked.
inline constexpr std::uint32_t kMaxScannedUnpackedSize = 0x1FFFFF;
inline constexpr std::size_t kMaxEntryBlockOffsets = 1024;

/// One image found in an entry: the unpacked block and where its pixels and colour table went.
struct ImageBlock {
  std::int32_t number = 0;
  std::vector<std::uint8_t> data;  // the unpacked block; the colour table and pixels are read from it
  std::uint32_t depth = 0;         // 0 4-bit indexed, 1 8-bit indexed, 2 (and 3) 16-bit direct
  std::uint16_t header = 0;
  std::size_t colour_offset = 0;  // byte offset of the colour table in data
  std::size_t colour_count = 0;   // N, possibly 0
  std::uint32_t width_units = 0;
  std::uint32_t width = 0;  // in pixels
  std::uint32_t height = 0;
  std::size_t pixel_offset = 0;  // byte offset of the W x H pixel words in data
  std::size_t pixel_count = 0;
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;

  /// Colour-table entry i (i below colour_count).
  [[nodiscard]] std::uint16_t colour(std::size_t i) const;
  /// Pixel word i (i below pixel_count).
  [[nodiscard]] std::uint16_t pixel(std::size_t i) const;
};

/// The image blocks of one archive entry, with the private GPU they were uploaded into.
struct EntryView {
  std::int32_t entry = 0;
  std::vector<ImageBlock> blocks;
  psyq::GpuState gpu;
  bool present = false;
};

/// A picture of 32-bit opaque pixels (red in the lowest byte), row-major.
struct ViewerPicture {
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
};

/// The SLZ block offsets of an entry: its chain when offset 0 holds a header, else the headers found by the
/// 4-byte scan (packed size within the entry, unpacked size within kMaxScannedUnpackedSize); at most
/// kMaxEntryBlockOffsets.
[[nodiscard]] std::vector<std::uint64_t> find_entry_block_offsets(std::span<const std::uint8_t> entry);

/// Splits an archive entry into image blocks placed in the view's video memory; not present when the archive
/// has no readable entry of that number.
[[nodiscard]] EntryView split_entry_blocks(const disc::Archive& archive, int entry);

/// Draws one block with a fresh emulated GPU; the picture is at most 512 x 512.
[[nodiscard]] ViewerPicture render_image_block(const ImageBlock& block);

/// Releases a view's video memory, every block's data and the block list.
void viewer_blocks_destroy(EntryView& view);

/// Writes "vram.png" and "block<N>.png" for the entry into the folder (created when missing; a folder that
/// cannot be made throws std::filesystem::filesystem_error). 0 when written, 1 when the entry is not present
/// or a file could not be written.
int dump_disc_entry(const disc::Archive& archive, int entry, const std::filesystem::path& folder);

/// The keys the viewer tells apart.
enum class ViewerKey : std::uint8_t { kOther, kEscape, kLeft, kRight, kUp, kDown, kToggleVram };

/// The viewer's state without its window: current entry, selected block, VRAM view, and the picture and title
/// made on the last redraw.
class DiscViewer {
 public:
  /// Splits the first entry; block 0 selected, VRAM view off, a redraw pending.
  DiscViewer(const disc::Archive& archive, int first_entry);

  /// Handles one key press; false for Escape (the viewer is to close). Every key asks for a redraw.
  bool press(ViewerKey key);
  /// Makes the picture and title when a redraw is pending and the entry is present; true when it did.
  bool redraw();

  [[nodiscard]] int entry() const noexcept { return view_.entry; }
  [[nodiscard]] const EntryView& view() const noexcept { return view_; }
  [[nodiscard]] int selected_block() const noexcept { return selected_; }
  [[nodiscard]] bool vram_view() const noexcept { return vram_view_; }
  [[nodiscard]] bool redraw_pending() const noexcept { return redraw_; }
  [[nodiscard]] bool has_picture() const noexcept { return picture_.width > 0; }
  [[nodiscard]] const ViewerPicture& picture() const noexcept { return picture_; }
  [[nodiscard]] const std::string& title() const noexcept { return title_; }

 private:
  void step_entry(int direction);

  const disc::Archive& archive_;
  EntryView view_;
  int selected_ = 0;
  bool vram_view_ = false;
  bool redraw_ = true;
  ViewerPicture picture_;
  std::string title_;
};

/// Called at the end of every viewer frame with the number of frames shown so far (tests push keys here).
using ViewerFrameHook = std::function<void(int frames, runtime::Presenter& presenter, const DiscViewer& viewer)>;

/// Shows the entry's blocks in a window until it is closed, Escape is pressed or frame_limit frames (when above
/// 0) were shown; 0 after the window closed, 1 when no window could be opened.
int run_disc_viewer(const disc::Archive& archive, int first_entry, int frame_limit, const ViewerFrameHook& hook = {});

}  // namespace kv::tools
