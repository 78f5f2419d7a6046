// Internal link between the sound library and its voice-streaming engine.
#pragma once

namespace kv::psyq {

/// Puts the streaming engine back to closed with no voices (library reset).
void spu_stream_reset();

}  // namespace kv::psyq
