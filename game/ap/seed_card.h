// Each seed's own memory card: its file name, and building it once from this seed's saves on the player's card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::game::ap {

/// What building a seed card needs of a memory-card image (the card code implements it; tests may too).
class SeedCardImage {
 public:
  virtual ~SeedCardImage() = default;
  /// Loads the card file without creating it; false when it is missing, unreadable or not a valid image.
  virtual bool load(const std::filesystem::path& path) = 0;
  /// The names of every file in the card's directory, in directory order (ones with a broken block chain too).
  [[nodiscard]] virtual std::vector<std::string> file_names() const = 0;
  /// Copies the first out.size() bytes of the named file; false when its block chain ends first.
  virtual bool read_file(const std::string& name, std::span<std::uint8_t> out) const = 0;
  /// Deletes the named file and writes the card file back; false when it is not there or was not written.
  virtual bool delete_file(const std::string& name) = 0;
};

/// A SeedCardImage over the console memory-card image code.
std::unique_ptr<SeedCardImage> make_seed_card_image();

/// The card product codes of the five releases, which begin this game's save file names.
std::vector<std::string> seed_card_product_codes();

/// A name made safe as a folder name: control bytes and < > : / \ | ? * " become '_', trailing dots and spaces
/// go, and an empty result is "_".
std::string clean_card_folder_name(const std::string& name);

/// The seed's own card: <folder>/<clean seed id>_<clean slot name>/memcard1.mcd; folder defaults to
/// "archipelago" in the configuration folder. Nothing is created or tested.
std::filesystem::path seed_memcard_path(const std::string& seed_id, const std::string& slot_name,
                                        const std::filesystem::path& folder);

/// The sidecar of save `number` of a card file: the card's path without extension + ".slotNN.ap.json".
std::filesystem::path seed_card_sidecar_path(const std::filesystem::path& card, int number);

/// Reads one string member of a sidecar's text without parsing the whole document; false when it has no value.
bool sidecar_string_member(const std::string& text, const std::string& key, std::string& value);

/// Sets a sidecar text's "save_hash" (inserting it when absent) and raises "version" 0 or 1 to 2; empty when
/// the text does not begin with '{' or its "save_hash" value is not closed.
std::string rewrite_sidecar_text(const std::string& text, const std::string& save_hash);

/// Builds the seed card once from this seed's saves on the first of the player's cards that holds any: returns
/// the number of saves copied to it with their sidecar written beside them, 0 when no such save was copied, -1
/// with a message when it could not be built (nothing is left in its place, so the next start tries again). Each
/// save's sidecar is written beside it before the card is moved into place. A save carried without its sidecar
/// (the save could not be read, or its sidecar on the player's card is not usable) is not counted and is named
/// in `without_sidecar` as "save NN (reason)"; the card is kept.
int copy_seed_saves(const std::filesystem::path& seed_card, const std::vector<std::filesystem::path>& player_cards,
                    const std::string& seed_id, const std::string& slot_name, std::string* error,
                    std::vector<std::string>* without_sidecar = nullptr);

/// The same with the card access and the product codes given.
int copy_seed_saves(const std::filesystem::path& seed_card, const std::vector<std::filesystem::path>& player_cards,
                    const std::string& seed_id, const std::string& slot_name, std::string* error, SeedCardImage& image,
                    std::span<const std::string> product_codes, std::vector<std::string>* without_sidecar = nullptr);

}  // namespace kv::game::ap
