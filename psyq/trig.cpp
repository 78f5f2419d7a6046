// Fixed-point sine and cosine over the quarter-wave table.
#include "psyq/trig.h"

namespace kv::psyq {

int fixed_sin(int angle) {
  // The mask wraps negative angles too, since the unsigned cast is modulo a power of two: -1
  // becomes 4095 and gives -kSineTable[1].
  const unsigned i = static_cast<unsigned>(angle) & 0xFFFu;
  if (i <= 1024) return kSineTable[i];
  // The second quarter reads the table backwards: 1025 takes entry 1023.
  if (i <= 2047) return kSineTable[2048 - i];
  if (i <= 3072) return -kSineTable[i - 2048];
  return -kSineTable[4096 - i];
}

int fixed_cos(int angle) {
  const unsigned i = static_cast<unsigned>(angle) & 0xFFFu;
  if (i <= 1023) return kSineTable[1024 - i];
  if (i <= 2047) return -kSineTable[i - 1024];
  if (i <= 3071) return -kSineTable[3072 - i];
  return kSineTable[i - 3072];
}

}  // namespace kv::psyq
