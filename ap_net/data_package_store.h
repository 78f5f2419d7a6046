// Data-package stores: the interface the Archipelago client library keeps game data packages in, and the
// process-wide in-memory store.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::ap_net {

/// Where the client library keeps each game's data package between connections.
class APDataPackageStore {
 public:
  virtual ~APDataPackageStore() = default;
  /// Copies the stored package of a game into out; false when there is none or its checksum differs.
  virtual bool load(const std::string& game, const std::string& checksum, nlohmann::json& out) = 0;
  /// Stores a copy of a game's package, replacing an older one.
  virtual bool save(const std::string& game, const nlohmann::json& package) = 0;
};

/// Keeps the packages in memory for the life of the process; writes nothing to disk.
class MemoryStore final : public APDataPackageStore {
 public:
  /// An empty checksum matches any stored package; a stored package that is not an object raises the JSON
  /// library's type error when a checksum is given.
  bool load(const std::string& game, const std::string& checksum, nlohmann::json& out) override;
  bool save(const std::string& game, const nlohmann::json& package) override;
  /// Forgets every package (for tests).
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> packages_;
};

/// The process-wide store, created on first use and shared by every client.
MemoryStore& memory_store();

/// Empties the process-wide store (for tests).
void reset_memory_store();

}  // namespace kv::ap_net
