// The sound library's voice-streaming engine: long sounds fed through two-half buffers in sound RAM.
#include <algorithm>
#include <bit>
#include <vector>

#include "psyq/spu.h"
#include "psyq/spu_library.h"
#include "psyq/spu_stream_internal.h"

namespace kv::psyq {

namespace {

// A half holds at least two blocks and at most a quarter of sound RAM (a bound against a bad size).
constexpr std::int32_t kMinHalf = 32;
constexpr std::int32_t kMaxHalf = 0x20000;

enum : int {
  kClosed = 0,
  kIdle = 0x10,
  kPreparing = 0x20,
  kPrepTransfer = 0x21,
  kPrepared = 0x22,
  kPlaying = 0x30,
  kPlayTransfer = 0x31,
  kWaitIrq = 0x32,
  kOnIrq = 0x33,
  kFinal = 0x40,
  kFinalWait = 0x41,
  kFinalIrq = 0x42,
  kFinishing = 0x43
};

struct StreamEngine {
  int state = kClosed;
  SpuStreamSetup setup;
  std::int32_t half = 0;
  int half_sel = 0;
  std::uint32_t prepared = 0;        // voices of the initial preparation
  std::uint32_t streamed = 0;        // voices still streaming
  std::uint32_t pass = 0;            // voices still to transfer in this pass
  std::uint32_t finished = 0;        // voices whose final part was placed
  std::uint32_t reported = 0;        // finished voices already given to the finished callback
  std::uint32_t noted_finished = 0;  // finished voices seen at the previous IRQ
  std::uint32_t prepare_join = 0;    // voices to prepare for joining (flag 4 while playing)
  std::uint32_t request_join = 0;    // voices to key on once prepared (flag 5 or 6 while playing)
  bool pass_second = false;          // the running pass writes second halves
  int current = -1;
  SpuCallback saved_transfer, saved_irq;
  SpuStreamCallback prepared_cb, transferred_cb, finished_cb;
};

StreamEngine& engine() {
  static StreamEngine e;
  return e;
}

int lowest_voice(std::uint32_t mask) { return mask == 0 ? -1 : std::countr_zero(mask); }

void trace(const char* name, std::uint32_t mask, int code) {
  if (spu_library().trace.stream) spu_library().trace.stream(name, mask, code);
}

void call(const SpuStreamCallback& cb, std::uint32_t mask, int code) {
  if (cb) {
    SpuStreamCallback copy = cb;
    copy(mask, code);
  }
}

void set_control(std::uint16_t clear, std::uint16_t set) {
  spu_write_register(kSpuRegControl, static_cast<std::uint16_t>((spu_read_register(kSpuRegControl) & ~clear) | set));
}

std::uint16_t units(std::uint32_t address) { return static_cast<std::uint16_t>(((address - 1) >> 3) + 1); }

// Copies a half of the voice's data, patches its block flags and sends it to its place in the buffer.
void write_half(int v, bool second) {
  StreamEngine& e = engine();
  SpuStreamVoice& sv = e.setup.voices[v];
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(e.half), 0);
  std::copy_n(sv.data.begin(), std::min(sv.data.size(), buf.size()), buf.begin());
  const std::size_t last = buf.size() - 15;
  buf[1] = second ? 2 : 6;
  buf[17] = 2;
  buf[last] = second ? 3 : 2;
  // A final part ends on a silent block that loops on itself (loop end, repeat, loop start).
  if ((e.finished & (1u << v)) && sv.status == 2) {
    const std::int64_t at = static_cast<std::int64_t>(sv.last_size) - 16;
    if (at >= 0 && at + 16 <= static_cast<std::int64_t>(buf.size())) {
      std::fill_n(buf.begin() + at, 16, 0);
      buf[static_cast<std::size_t>(at) + 1] = 7;
    }
  }
  std::vector<std::uint16_t> words(buf.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
  const std::uint32_t dest =
      (sv.buffer_address + (second ? static_cast<std::uint32_t>(e.half) : 0)) & (kSpuRamSize - 8);
  spu_write_register(kSpuRegTransferAddress, static_cast<std::uint16_t>(dest >> 3));
  set_control(0x30, 0x20);
  spu_transfer_write(words.data(), words.size());
  spu_library().stream_transfer_pending = true;
}

// Takes a voice whose final part is in place out of the streamed set before its half is written.
void prepare_half(int v) {
  StreamEngine& e = engine();
  if (e.setup.voices[v].status == 2 && (e.finished & (1u << v)) == 0) {
    e.streamed &= ~(1u << v);
    e.finished |= 1u << v;
  }
}

void start_pass_voice() {
  StreamEngine& e = engine();
  e.current = lowest_voice(e.pass);
  if (e.current < 0) return;
  prepare_half(e.current);
  write_half(e.current, e.pass_second);
}

void finish() {
  StreamEngine& e = engine();
  spu_set_irq(0);
  e.state = kFinishing;
  spu_library().irq_callback = std::move(e.saved_irq);
  spu_library().transfer_callback = std::move(e.saved_transfer);
  e.saved_irq = nullptr;
  e.saved_transfer = nullptr;
  // The finished callback runs while the engine is still finishing (status 8); only then are the finished voices
  // forgotten and the engine idle again.
  trace("finished", e.finished, 8);
  call(e.finished_cb, e.finished, 8);
  e.finished = e.reported = e.noted_finished = 0;
  e.state = kIdle;
}

void on_play_transfer() {
  StreamEngine& e = engine();
  if (e.current >= 0) {
    const int v = e.current;
    e.pass &= ~(1u << v);
    SpuStreamVoice& sv = e.setup.voices[v];
    if (e.finished & (1u << v)) sv.status = 6;
    spu_write_register(static_cast<std::uint32_t>(v) * 16 + 14, units(sv.buffer_address));
  }
  if (e.pass != 0) {
    start_pass_voice();
    return;
  }
  e.current = -1;
  if (!e.pass_second && e.prepare_join != 0) call(e.prepared_cb, e.prepare_join, 6);
  call(e.transferred_cb, e.streamed, 6);
  const int lowest = lowest_voice(e.streamed != 0 ? e.streamed : e.finished);
  std::uint32_t irq = lowest >= 0 ? e.setup.voices[lowest].buffer_address : 0;
  if (e.pass_second) irq += static_cast<std::uint32_t>(e.half);
  spu_set_irq_address(irq);
  e.half_sel ^= 1;
  spu_set_irq(1);
  e.state = e.streamed != 0 ? kWaitIrq : kFinal;
}

void on_irq() {
  StreamEngine& e = engine();
  spu_set_irq(0);
  e.state = e.state >= kFinal ? kFinalIrq : kOnIrq;
  const std::uint32_t extra = e.half_sel == 0 ? static_cast<std::uint32_t>(e.half) : 0;
  int largest = -1;
  for (int v = 0; v < 24; ++v) {
    if ((e.finished & (1u << v)) == 0) continue;
    const SpuStreamVoice& sv = e.setup.voices[v];
    spu_write_register(static_cast<std::uint32_t>(v) * 16 + 14,
                       units(sv.buffer_address + static_cast<std::uint32_t>(sv.last_size) - 8 + extra));
    if (largest < 0 || sv.last_size > e.setup.voices[largest].last_size) largest = v;
  }
  const std::uint32_t to_report = e.noted_finished & ~e.reported;
  auto report = [&] {
    if (to_report == 0) return;
    e.reported |= to_report;
    trace("finished", to_report, 6);
    call(e.finished_cb, to_report, 6);
  };
  e.noted_finished = e.finished;
  if (e.streamed == 0) {
    if (largest < 0 || e.setup.voices[largest].last_size < 9) {
      finish();
      return;
    }
    spu_library().irq_callback = [] { finish(); };
    const SpuStreamVoice& sv = e.setup.voices[largest];
    spu_set_irq_address(sv.buffer_address + static_cast<std::uint32_t>(sv.last_size) - 8 + extra);
    report();
    e.state = kFinalWait;
    spu_set_irq(1);
    return;
  }
  report();
  if (e.half_sel == 1) {
    const std::uint32_t joining = e.request_join & e.prepare_join;
    if (joining != 0) {
      spu_set_key(1, joining);
      e.streamed |= joining;
      e.request_join &= ~joining;
      e.prepare_join &= ~joining;
    }
    e.pass = e.streamed;
  } else {
    e.pass = e.streamed | e.prepare_join;
  }
  e.pass_second = e.half_sel == 1;
  e.state = kPlayTransfer;
  start_pass_voice();
}

void on_prepare_transfer() {
  StreamEngine& e = engine();
  if (e.current >= 0) e.pass &= ~(1u << e.current);
  if (e.pass != 0) {
    start_pass_voice();
    return;
  }
  e.current = -1;
  e.state = kPrepared;
  spu_library().transfer_callback = std::move(e.saved_transfer);
  e.saved_transfer = nullptr;
  trace("prepared", e.prepared, 4);
  call(e.prepared_cb, e.prepared, 4);
}

}  // namespace

void spu_stream_reset() { engine() = StreamEngine{}; }

SpuStreamSetup& spu_stream_init() {
  StreamEngine& e = engine();
  SpuStreamCallback p = std::move(e.prepared_cb), t = std::move(e.transferred_cb), f = std::move(e.finished_cb);
  e = StreamEngine{};
  for (auto& v : e.setup.voices) v.status = 6;
  e.prepared_cb = std::move(p);
  e.transferred_cb = std::move(t);
  e.finished_cb = std::move(f);
  e.state = kIdle;
  return e.setup;
}

int spu_stream_quit() {
  StreamEngine& e = engine();
  if (e.state != kIdle) return -3;
  e.state = kClosed;
  return 1;
}

int spu_stream_transfer(int flag, std::uint32_t voice_mask) {
  StreamEngine& e = engine();
  if (e.state == kClosed) return 0;
  voice_mask &= 0xFFFFFF;
  if (flag < 4 || flag > 6 || voice_mask == 0) return -2;
  SpuLibrary& lib = spu_library();
  if (flag == 4 && e.state == kIdle) {
    e.half = std::clamp(e.setup.size / 2, kMinHalf, kMaxHalf) & ~15;
    e.prepared = voice_mask;
    e.saved_transfer = std::move(lib.transfer_callback);
    lib.transfer_callback = [] { on_prepare_transfer(); };
    e.half_sel = 0;
    e.pass = voice_mask;
    e.pass_second = false;
    e.state = kPrepTransfer;
    start_pass_voice();
    return 1;
  }
  if ((flag == 5 || flag == 6) && e.state == kPrepared) {
    e.state = kPlaying;
    spu_set_key(1, voice_mask);
    e.saved_transfer = std::move(lib.transfer_callback);
    e.saved_irq = std::move(lib.irq_callback);
    lib.transfer_callback = [] { on_play_transfer(); };
    lib.irq_callback = [] { on_irq(); };
    // Voices whose final part was already placed while preparing are not streamed any more.
    e.streamed = voice_mask & ~e.finished;
    e.pass = voice_mask;
    e.half_sel = 1;
    e.pass_second = true;
    set_control(kSpuCtrlIrqEnable, 0);
    e.state = kPlayTransfer;
    start_pass_voice();
    return 1;
  }
  if (e.state >= kPlaying && e.state < kFinal) {
    if (flag == 4) {
      e.prepare_join |= voice_mask;
    } else {
      e.request_join |= voice_mask;
    }
    return 1;
  }
  return -3;
}

int spu_stream_status() {
  const int s = engine().state;
  if (s == kClosed) return 0;
  if (s < kPreparing) return 3;
  if (s < kPlaying) return 4;
  if (s < kFinal) return 7;
  return 8;
}

int spu_stream_state_code() { return engine().state; }
std::uint32_t spu_stream_voices() { return engine().streamed; }

SpuStreamCallback spu_stream_set_prepared_callback(SpuStreamCallback cb) {
  SpuStreamCallback old = std::move(engine().prepared_cb);
  engine().prepared_cb = std::move(cb);
  return old;
}
SpuStreamCallback spu_stream_set_transferred_callback(SpuStreamCallback cb) {
  SpuStreamCallback old = std::move(engine().transferred_cb);
  engine().transferred_cb = std::move(cb);
  return old;
}
SpuStreamCallback spu_stream_set_finished_callback(SpuStreamCallback cb) {
  SpuStreamCallback old = std::move(engine().finished_cb);
  engine().finished_cb = std::move(cb);
  return old;
}

}  // namespace kv::psyq
