#include "tests/support/camp_tables_builder.h"

namespace kv::test {

// ---- Specialty tables ----

// ---- Tactics and party order ----

// ---- Formation and killer moves ----

// ---- Item creation ----

// ---- Creation variants and super specialties ----

// ---- Options and pictures ----

// ---- Name entry ----

}  // namespace kv::test
