// Running shell command lines from tests.
#include "tests/support/shell.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#else
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>

namespace kv::test {

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ShellRun RunShell(const std::string& command) {
  ShellRun run;
#ifdef _WIN32
  // cmd.exe runs the line: tests whose lines need a POSIX shell skip themselves under Windows.
  FILE* pipe = ::_popen(command.c_str(), "rb");
#else
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), got);
#ifdef _WIN32
  run.exit_code = ::_pclose(pipe);
#else
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return run;
}

bool SplitShellWords(std::string_view fragment, std::vector<std::string>& words, std::string& error) {
  words.clear();
  const auto refuse = [&](std::string_view what) {
    error = "the command line fragment \"" + std::string(fragment) + "\" holds " + std::string(what) +
            ", which needs a POSIX shell";
    return false;
  };
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < fragment.size();) {
    const char c = fragment[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      const std::size_t end = fragment.find('\'', i + 1);
      if (end == std::string_view::npos) return refuse("an unclosed single quote");
      word.append(fragment.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '\\') {
      // Only ShellQuote's quote inside a quoted text: '\''.
      if (i + 1 >= fragment.size() || fragment[i + 1] != '\'') return refuse("a backslash");
      word += '\'';
      in_word = true;
      i += 2;
    } else if (std::string_view("\"$`|;&<>()*?[").find(c) != std::string_view::npos) {
      return refuse(std::string("the character '") + c + "'");
    } else if (!in_word && (c == '~' || c == '#')) {
      return refuse(std::string("a word starting with '") + c + "'");
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(word);
  return true;
}

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One argument as the C runtime's command line parser (CommandLineToArgvW) reads it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stand as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  return out + L"\"";
}

// The name part of an environment entry ("NAME=value"; the drive entries "=C:=C:\\" keep their leading "=").
std::wstring EntryName(const std::wstring& entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring::npos ? entry.size() : equals);
}

bool SameName(const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

ShellRun RunProgramDirectly(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& set,
                            const std::vector<std::string>& unset) {
  ShellRun run;
  // The environment: this program's, without the names removed or set (names are case-blind on Windows), then
  // the set ones (the last of a name wins, as with env), sorted by name as Windows keeps it.
  std::vector<std::wstring> removed;
  for (const auto& name : unset) removed.push_back(Wide(name));
  std::vector<std::wstring> added;
  for (const auto& [name, value] : set) {
    const std::wstring wide_name = Wide(name);
    removed.push_back(wide_name);
    std::erase_if(added, [&](const std::wstring& entry) { return SameName(EntryName(entry), wide_name); });
    added.push_back(wide_name + L"=" + Wide(value));
  }
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) {
      std::wstring entry(at);
      const std::wstring name = EntryName(entry);
      if (std::none_of(removed.begin(), removed.end(), [&](const std::wstring& r) { return SameName(r, name); })) {
        entries.push_back(std::move(entry));
      }
    }
    ::FreeEnvironmentStringsW(block);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::_wcsicmp(EntryName(a).c_str(), EntryName(b).c_str()) < 0;
  });
  std::wstring environment;
  for (const auto& entry : entries) environment += entry + L'\0';
  environment += L'\0';

  const std::wstring program_name = Wide(program);
  std::wstring command_line = QuoteArgument(program_name);
  for (const auto& arg : args) command_line += L" " + QuoteArgument(Wide(arg));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  PROCESS_INFORMATION process{};
  {
    // One start at a time: a child started by another thread meanwhile would inherit this pipe's write end and
    // keep it open, so the reading below would not see the end until that child ended too.
    static std::mutex start_mutex;
    const std::lock_guard<std::mutex> lock(start_mutex);
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
      run.output = "cannot make a pipe for " + program;
      return run;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE no_input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = no_input;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;  // both streams together, as "2>&1"
    const BOOL started = ::CreateProcessW(program_name.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr,
                                          &startup, &process);
    ::CloseHandle(write_end);
    if (no_input != INVALID_HANDLE_VALUE) ::CloseHandle(no_input);
    if (!started) {
      ::CloseHandle(read_end);
      run.output = "cannot start " + program + " (error " + std::to_string(::GetLastError()) + ")";
      return run;
    }
  }
  std::array<char, 4096> buffer{};
  DWORD got = 0;
  while (::ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    run.output.append(buffer.data(), got);
  }
  ::CloseHandle(read_end);
  // The C runtime writes a text stream's line ends as "\r\n"; the lines are given back as on POSIX systems.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < run.output.size(); ++i) {
    if (run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n') continue;
    run.output[kept++] = run.output[i];
  }
  run.output.resize(kept);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(process.hProcess, &code)) run.exit_code = static_cast<int>(code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}
#endif

}  // namespace kv::test
