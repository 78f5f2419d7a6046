// A current-archive source that the field tests point at a disc of their own.
#pragma once

#include "disc/file_image.h"

namespace kv::game::field {

/// The archive current_archive_source answers with (a test sets it before it installs the source).
inline disc::CurrentArchive& current_archive() {
  static disc::CurrentArchive value;
  return value;
}

/// A source for disc::set_current_archive_source: answers current_archive().
inline disc::CurrentArchive current_archive_source() { return current_archive(); }

}  // namespace kv::game::field
