// The process-wide in-memory data-package store.
#include "ap_net/data_package_store.h"

namespace kv::ap_net {

bool MemoryStore::load(const std::string& game, const std::string& checksum, nlohmann::json& out) {
  std::lock_guard lock(mutex_);
  const auto it = packages_.find(game);
  if (it == packages_.end()) return false;
  if (!checksum.empty()) {
    const nlohmann::json& package = it->second;
    // A package that is not an object raises the JSON library's type error here, as callers expect.
    if (!package.is_object()) (void)package.at("checksum");
    std::string stored;
    const auto found = package.find("checksum");
    if (found != package.end() && found->is_string()) stored = found->get<std::string>();
    if (stored != checksum) return false;
  }
  out = it->second;
  return true;
}

bool MemoryStore::save(const std::string& game, const nlohmann::json& package) {
  std::lock_guard lock(mutex_);
  packages_[game] = package;
  return true;
}

void MemoryStore::clear() {
  std::lock_guard lock(mutex_);
  packages_.clear();
}

MemoryStore& memory_store() {
  static MemoryStore store;
  return store;
}

void reset_memory_store() { memory_store().clear(); }

}  // namespace kv::ap_net
