// The debug console's channel: a reader thread queues typed lines, replies are printed and kept, and a status
// line with the last lines is drawn over the picture in a small 5x7 font.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv::runtime {

class Runtime;

/// Lines typed on the console, oldest first, shared by the reader thread and the game thread.
struct ConsoleInputQueue {
  std::mutex mutex;
  std::deque<std::string> lines;
};

/// The queue, made on first use and never destroyed (the detached reader may still use it at exit).
ConsoleInputQueue& console_input_queue();

/// Takes every queued line at once (under the queue's mutex, by a swap).
std::deque<std::string> console_take_lines();

/// Starts the channel once: prints the greeting and starts the reader on the standard input when there is one.
void runtime_start_console(Runtime& runtime);

/// The reader: reads the input in blocks until it ends, fails or gives Ctrl+Z, and queues each line (a final
/// carriage return removed; an unfinished last line queued too).
void console_reader_thread(int input_fd);

/// Prints each line of a reply as "[debug] <line>" and keeps the last 6 console lines.
void runtime_console_reply(Runtime& runtime, std::string_view reply);

/// Most console lines kept for the overlay.
inline constexpr std::size_t kConsoleLinesKept = 6;

/// Darkens the top band of the picture and draws the status text and the console lines into it.
void draw_console_overlay(std::vector<std::uint32_t>& pixels, int width, int height, std::string_view status,
                          const std::deque<std::string>& lines);

}  // namespace kv::runtime
