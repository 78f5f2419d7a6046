// Camp-menu page tables for fixtures: the specialty tables (file 3004), the formation tables and texts (3018),
// the creation tables, picture entries and the name-entry files, as named setters over the menu fixture images.
#pragma once

namespace kv::test {

// ---- Specialty tables ----

// ---- Tactics and party order ----

// ---- Formation and killer moves ----

// ---- Item creation ----

// ---- Creation variants and super specialties ----

// ---- Options and pictures ----

// ---- Name entry ----

}  // namespace kv::test
