// The seed card's access to memory-card images and to the releases' card product codes.
#include "disc/release.h"
#include "game/ap/seed_card.h"
#include "psyq/memory_card_image.h"

namespace kv::game::ap {

namespace {

class PsyqSeedCardImage final : public SeedCardImage {
 public:
  bool load(const std::filesystem::path& path) override {
    return psyq::card_load(card_, path, false) && psyq::card_image_valid(card_);
  }

  [[nodiscard]] std::vector<std::string> file_names() const override {
    std::vector<std::string> names;
    // From the directory frames, without following links: a file with a broken chain is not listed, but it
    // still holds blocks and must be found to be deleted from the seed card.
    for (const psyq::CardFileInfo& file : psyq::card_list_directory(card_)) names.push_back(file.name);
    return names;
  }

  bool read_file(const std::string& name, std::span<std::uint8_t> out) const override {
    const std::optional<psyq::CardFileInfo> file = psyq::card_find_file(card_, name);
    return file && psyq::card_read_file(card_, *file, 0, out, static_cast<std::int32_t>(out.size()));
  }

  bool delete_file(const std::string& name) override { return psyq::card_delete_file(card_, name); }

 private:
  psyq::CardImage card_;
};

}  // namespace

std::unique_ptr<SeedCardImage> make_seed_card_image() { return std::make_unique<PsyqSeedCardImage>(); }

std::vector<std::string> seed_card_product_codes() {
  std::vector<std::string> codes;
  for (const disc::ReleaseInfo& row : disc::release_table()) codes.emplace_back(row.card_code);
  return codes;
}

int copy_seed_saves(const std::filesystem::path& seed_card, const std::vector<std::filesystem::path>& player_cards,
                    const std::string& seed_id, const std::string& slot_name, std::string* error,
                    std::vector<std::string>* without_sidecar) {
  const std::unique_ptr<SeedCardImage> image = make_seed_card_image();
  const std::vector<std::string> codes = seed_card_product_codes();
  return copy_seed_saves(seed_card, player_cards, seed_id, slot_name, error, *image, codes, without_sidecar);
}

}  // namespace kv::game::ap
