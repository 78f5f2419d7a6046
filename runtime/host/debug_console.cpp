// The debug console's channel: the input reader thread, replies, and the overlay drawn over the picture.
#include "runtime/host/debug_console.h"

#include <array>
#include <thread>

#include "runtime/base/font5x7.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kv::runtime {

namespace {

// Carries typed commands from a blocking reader thread to the game, and replies back to the log
// and the picture. The reader joins bytes into lines and appends them to a queue guarded by a
// mutex; console_take_lines empties it with a swap, so the lock is held briefly. Replies go to the
// runtime's console_lines, which the overlay draws and which no lock guards, so both belong on one
// thread.
constexpr std::size_t kReadBlock = 512;
constexpr char kCtrlZ = 26;
constexpr std::uint32_t kStatusColour = 0xFF40FFFFu;  // yellow
constexpr std::uint32_t kLineColour = 0xFFFFFFFFu;

void queue_line(std::string line) {
  ConsoleInputQueue& queue = console_input_queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.lines.push_back(std::move(line));
}

// A console line ends in CR LF: the carriage return is not part of the command.
void finish_line(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

long read_block(int fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  return _read(fd, buffer, static_cast<unsigned>(size));
#else
  return static_cast<long>(::read(fd, buffer, size));
#endif
}

bool input_present(int fd) {
#ifdef _WIN32
  // -1 is an invalid descriptor; -2 is what Windows gives for a standard stream tied to no console
  // or file.
  return _get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2;
#else
  // Asking for the descriptor's flags fails when it is closed and consumes no input.
  return fcntl(fd, F_GETFD) != -1;
#endif
}

}  // namespace

ConsoleInputQueue& console_input_queue() {
  // Never destroyed: the detached reader may still append while the program exits.
  static ConsoleInputQueue* queue = new ConsoleInputQueue;
  return *queue;
}

std::deque<std::string> console_take_lines() {
  std::deque<std::string> taken;
  ConsoleInputQueue& queue = console_input_queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  taken.swap(queue.lines);
  return taken;
}

void console_reader_thread(int input_fd) {
  std::string line;
  std::array<char, kReadBlock> buffer{};
  bool ended = false;
  while (!ended) {
    // A line may span several blocks: the text gathered so far stays in `line` across reads, so a
    // command longer than 512 bytes arrives whole.
    const long got = read_block(input_fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (long i = 0; i < got; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == kCtrlZ) {
        ended = true;
        break;
      }
      if (c == '\n') {
        finish_line(line);
        queue_line(std::move(line));
        // A moved-from string has unspecified contents, so it is emptied before the next line is
        // gathered.
        line.clear();
      } else {
        line.push_back(c);
      }
    }
  }
  // An unfinished last line is queued as a finished one would be.
  if (!line.empty()) {
    finish_line(line);
    queue_line(std::move(line));
  }
}

void runtime_start_console(Runtime& runtime) {
  if (runtime.console_started) return;
  runtime.console_started = true;
  log_write("[debug] console on: type 'help' and press Enter\n");
  console_input_queue();
  constexpr int kStdin = 0;
  if (!input_present(kStdin)) {
    log_write("[debug] no console input; only KV_DEBUG_INPUT commands run\n");
    return;
  }
  // The reader can sit in a blocking read for as long as nobody types, so joining it could hang
  // the exit.
  std::thread(console_reader_thread, kStdin).detach();
}

void runtime_console_reply(Runtime& runtime, std::string_view reply) {
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = reply.find('\n', start);
    // A reply of "a\nb" gives two lines; a trailing newline adds an empty last line, and an empty
    // reply gives one empty line.
    const std::string_view line = reply.substr(start, newline == std::string_view::npos ? reply.npos : newline - start);
    log_printf("[debug] %.*s\n", static_cast<int>(line.size()), line.data());
    runtime.console_lines.emplace_back(line);
    while (runtime.console_lines.size() > kConsoleLinesKept) runtime.console_lines.pop_front();
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
}

void draw_console_overlay(std::vector<std::uint32_t>& pixels, int width, int height, std::string_view status,
                          const std::deque<std::string>& lines) {
  if (width <= 0 || height <= 0) return;
  if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  // The text scale grows with the picture: width 320 gives 1, 640 gives 2 and 800 gives 3.
  int s = width / 400 + (width >= 400 ? 1 : 0);
  if (s < 1) s = 1;
  // One status row and the kept lines at 9 * s each, plus a margin: six lines at scale 2 need 4 +
  // 18 * 7 = 130 rows, cut to the picture's height so the loop below stays inside it.
  const long long wanted = 2LL * s + 9LL * s * (static_cast<long long>(lines.size()) + 1);
  const int band = static_cast<int>(std::min<long long>(height, wanted));
  for (std::size_t i = 0; i < static_cast<std::size_t>(band) * static_cast<std::size_t>(width); ++i) {
    const std::uint32_t p = pixels[i];
    // Each of red, green and blue at a quarter; alpha kept.
    pixels[i] = (p & 0xFF000000u) | ((p >> 2) & 0x003F3F3Fu);
  }
  draw_text_5x7(pixels, width, height, 2 * s, s, s, status, kStatusColour);
  int i = 0;
  for (const std::string& line : lines) {
    draw_text_5x7(pixels, width, height, 2 * s, s + 9 * s * (i + 1), s, line, kLineColour);
    ++i;
  }
}

}  // namespace kv::runtime
