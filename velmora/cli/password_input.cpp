#include "velmora/cli/password_input.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/small_file.hpp"

namespace velmora::cli {
namespace {

// The terminal's settings while echo is off, for a signal that ends the process meanwhile.
termios saved_terminal{};

void restore_terminal_and_end(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Echo off for the life of the object, and back on however the process ends by a signal of the
// terminal.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      ::signal(signal, restore_terminal_and_end);
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, SIG_DFL);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

constexpr std::size_t kMaxPassword = 64 * 1024;

// The next line of standard input without its line break; null at its end. CommandFailure past
// kMaxPassword.
std::optional<std::string> input_line() {
  std::string line;
  char c = 0;
  while (std::cin.get(c) && c != '\n') {
    line += c;
    if (line.size() > kMaxPassword) throw CommandFailure("a password line longer than 64 KiB");
  }
  if (!std::cin && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string read_password(const std::string& user,
                          const std::optional<std::filesystem::path>& password_file) {
  if (password_file) {
    const std::optional<std::string> text = read_small_file(*password_file);
    if (!text) throw CommandFailure("no password file " + password_file->string());
    return first_line(*text);
  }
  std::optional<std::string> line;
  if (::isatty(STDIN_FILENO)) {
    std::cerr << "Password for " << user << ": " << std::flush;
    {
      const EchoOff echo_off;
      line = input_line();
    }
    std::cerr << '\n';
  } else {
    line = input_line();
  }
  if (!line)
    throw CommandFailure("no password on standard input (--password-file names a file of it)");
  return *line;
}

}  // namespace velmora::cli
