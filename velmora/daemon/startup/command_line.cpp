#include "velmora/daemon/startup/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/model/log_levels.hpp"
#include "velmora/utils/http/identity_provider_site.hpp"
#include "velmora/utils/runtime/poll.hpp"

namespace velmora::daemon {
namespace {

// Where an option's value goes.
using Field =
    std::variant<std::string*, std::int64_t*, std::optional<std::string>*, std::uint64_t*>;

// Why the value of an option is refused: what follows "Invalid value for <option>: "; none when
// it is accepted. given tells whether the command line gave it, or it is the default.
using Check = std::optional<std::string> (*)(Field value, bool given);

// An option: its names, its entry in the help, the field it sets and the check of its value.
struct Option {
  std::string_view name;        // the long name
  std::string_view short_name;  // "" when none
  std::string metavar;
  std::string_view help;
  Field (*field)(ServeOptions&);
  Check check = nullptr;                // none: every value is taken
  std::string_view shown_default = {};  // the help's default where it is not the field's value
};

// The field of a member of ServeOptions, and of one of its node settings.
template <auto kMember>
Field serving(ServeOptions& options) {
  return &(options.*kMember);
}
template <auto kMember>
Field setting(ServeOptions& options) {
  return &(options.settings.*kMember);
}

// An integer from kLeast to kMost.
template <std::int64_t kLeast, std::int64_t kMost>
std::optional<std::string> in_range(Field value, bool) {
  const std::int64_t number = *std::get<std::int64_t*>(value);
  if (number >= kLeast && number <= kMost) return std::nullopt;
  return std::to_string(number) + " is not in the range " + std::to_string(kLeast) +
         "<=x<=" + std::to_string(kMost) + ".";
}

// A poll period in whole seconds: an interval utils::Poll takes, refused now rather than at the
// first login.
constexpr std::int64_t kLeastPeriod = 1;
constexpr auto kMostPeriod = static_cast<std::int64_t>(utils::Poll::kMaxIntervalSeconds);
static_assert(!utils::Poll::is_valid_interval(kLeastPeriod - 1) &&
              utils::Poll::is_valid_interval(kLeastPeriod) &&
              utils::Poll::is_valid_interval(kMostPeriod) &&
              !utils::Poll::is_valid_interval(kMostPeriod + 1));
constexpr Check kPollPeriod = in_range<kLeastPeriod, kMostPeriod>;

// The level names joined by separator, each between quote and quote.
std::string level_names(std::string_view quote, std::string_view separator) {
  std::string names;
  for (const model::LogLevelName& level : model::kLogLevels) {
    if (!names.empty()) names += separator;
    names.append(quote).append(level.name).append(quote);
  }
  return names;
}

// A name of the node's level table.
std::optional<std::string> log_level_name(Field value, bool) {
  const std::string& name = *std::get<std::string*>(value);
  for (const model::LogLevelName& level : model::kLogLevels)
    if (level.name == name) return std::nullopt;
  return "'" + name + "' is not one of " + level_names("'", ", ") + ".";
}

// "http://" or "https://" (in any case) and a host: an address the backend client can reach.
bool is_http_url(std::string_view url) {
  const auto lower = [](std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
  };
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && !host.starts_with(':') &&
         host.find_first_of(" \t\r\n") == std::string_view::npos;
}

// A backend URL; the default, VELMORA_API_AUDIENCE's value, is named as such.
std::optional<std::string> http_url(Field value, bool given) {
  const std::string& url = *std::get<std::string*>(value);
  if (is_http_url(url)) return std::nullopt;
  return "'" + url + "' is not an http(s) URL" +
         (given ? "." : ", and it is the default, VELMORA_API_AUDIENCE's value.");
}

// In the order the help lists them.
const std::array<Option, 14>& option_table() {
  using model::NodeSettings;
  static const std::array<Option, 14> rows{{
      {"--host", "-h", "TEXT", "The interface to bind to.", serving<&ServeOptions::host>},
      {"--port", "-p", "INTEGER", "The port to bind to.", serving<&ServeOptions::port>,
       in_range<0, 65535>},
      {"--log-level", "", "[" + level_names("", "|") + "]",
       "The least level of the log lines written.", setting<&NodeSettings::log_level>,
       log_level_name},
      {"--log", "", "<file>", "Log activity to <file>", setting<&NodeSettings::log_file>, nullptr,
       "standard error"},
      {"--private", "", "<file>", "Find or store private key at <file>",
       setting<&NodeSettings::priv_key_file>},
      {"--public", "", "<file>", "Find or store public key at <file>",
       setting<&NodeSettings::pub_key_file>},
      {"--groups", "", "<file>", "Read and store groups info at <file>",
       setting<&NodeSettings::groups_file>},
      {"--friends", "", "<file>", "Read and store friends info at <file>",
       setting<&NodeSettings::friends_file>},
      {"--results", "", "<dir>", "Store job results in <dir>",
       setting<&NodeSettings::results_folder>},
      {"--devpoll", "", "<secs>", "Number of seconds between device list updates",
       setting<&NodeSettings::device_list_interval>, kPollPeriod},
      {"--filepoll", "", "<secs>", "Number of seconds between file queries",
       setting<&NodeSettings::file_query_interval>, kPollPeriod},
      {"--cntrrpoll", "", "<secs>", "Number of seconds between container queries",
       setting<&NodeSettings::container_query_interval>, kPollPeriod},
      {"--backend", "", "<URL>", "Point the middleware at this backend url",
       setting<&NodeSettings::backend_url>, http_url, "VELMORA_API_AUDIENCE"},
      {"--job-images", "", "<size>",
       "Disk the images of friends' jobs may hold: bytes, or a number with k, m or g; 0 removes "
       "each image once its job has ended",
       setting<&NodeSettings::job_images>, nullptr, "10g"},
  }};
  return rows;
}

struct VariableSpec {
  std::string_view name;
  std::string_view help;
  std::string default_text;
};

// The environment the daemon reads, as the help lists it.
std::array<VariableSpec, 4> environment_variables() {
  return {{{"VELMORA_IDP_DOMAIN", "The identity provider's host, with an optional :port.",
            std::string(utils::kDefaultIdentityProviderDomain)},
           {"VELMORA_API_AUDIENCE",
            "The audience access tokens must name; also the default of --backend.",
            std::string(utils::kDefaultApiAudience)},
           {"VELMORA_CA_FILE",
            "A PEM bundle of authorities trusted besides the system's, for the backend and the "
            "identity provider.",
            "none"},
           {"DOCKER_HOST", "The container engine that runs friends' jobs.",
            "unix:///var/run/docker.sock"}}};
}

constexpr std::string_view kUsage = "Usage: velmorad [OPTIONS]\n";

ServeOptions default_options(const std::string& backend_url) {
  ServeOptions options;
  options.settings.groups_file = "groups.bin";
  options.settings.friends_file = "friends.bin";
  options.settings.backend_url = backend_url;
  return options;
}

// What the help says an option is when it is not given.
std::string default_text(const Option& option) {
  if (!option.shown_default.empty()) return std::string(option.shown_default);
  ServeOptions defaults = default_options("");
  const Field field = option.field(defaults);
  if (const auto* number = std::get_if<std::int64_t*>(&field)) return std::to_string(**number);
  if (const auto* size = std::get_if<std::uint64_t*>(&field)) return std::to_string(**size);
  if (const auto* text = std::get_if<std::string*>(&field)) return **text;
  return std::get<std::optional<std::string>*>(field)->value_or("");
}

// An entry of the help: left at column 2, then help and "[default: default_value]" from column
// 34 on, their words wrapped before column 80.
void add_help_entry(std::string& text, const std::string& left, std::string_view help,
                    std::string_view default_value = {}) {
  constexpr std::size_t kColumn = 34;
  constexpr std::size_t kWidth = 79;
  std::string line = "  " + left;
  if (line.size() + 2 > kColumn) {
    text += line + '\n';
    line.clear();
  }
  line.resize(kColumn, ' ');
  bool line_empty = true;
  // words one by one, or all as one when whole and they fit a line.
  const auto add_words = [&](std::string_view words, std::string_view gap, bool whole) {
    while (!words.empty()) {
      const std::size_t end = whole && words.size() <= kWidth - kColumn
                                  ? words.size()
                                  : std::min(words.find(' '), words.size());
      const std::string_view word = words.substr(0, end);
      words.remove_prefix(std::min(end + 1, words.size()));
      if (!line_empty && line.size() + gap.size() + word.size() > kWidth) {
        text += line + '\n';
        line.assign(kColumn, ' ');
        line_empty = true;
      }
      if (!line_empty) line += gap;
      line += word;
      line_empty = false;
      gap = " ";
    }
  };
  add_words(help, " ", false);
  if (!default_value.empty())
    add_words("[default: " + std::string(default_value) + "]", "  ", true);
  text += line + '\n';
}

std::string help_text() {
  std::string text = std::string(kUsage) + "\nOptions:\n";
  for (const Option& option : option_table()) {
    std::string left(option.short_name);
    if (!left.empty()) left += ", ";
    left.append(option.name).append(" ").append(option.metavar);
    add_help_entry(text, left, option.help, default_text(option));
  }
  add_help_entry(text, "--help", "Show this message and exit.");
  text += "\nEnvironment:\n";
  for (const VariableSpec& variable : environment_variables())
    add_help_entry(text, std::string(variable.name), variable.help, variable.default_text);
  return text;
}

CommandLineExit usage_error(std::string_view message) {
  return {2, std::string(kUsage) + "Try 'velmorad --help' for help.\n\nError: " +
                 std::string(message) + "\n"};
}

// "'--port' / '-p'": how an error names the option.
std::string option_hint(const Option& option) {
  std::string hint = "'" + std::string(option.name) + "'";
  if (!option.short_name.empty()) hint += " / '" + std::string(option.short_name) + "'";
  return hint;
}

std::string_view strip(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A decimal integer as the command line takes it: blanks around it, an optional sign, digits with
// single underscores between them ("1_000"). Null when the text is not one.
std::optional<std::string> integer_digits(std::string_view text) {
  text = strip(text);
  std::string digits;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') digits += '-';
    text.remove_prefix(1);
  }
  bool after_digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
      after_digit = true;
    } else if (c == '_' && after_digit) {
      after_digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!after_digit) return std::nullopt;
  return digits;
}

// The integer value of an option, or the usage error that refuses it.
std::variant<std::int64_t, CommandLineExit> integer_option(const Option& option,
                                                           const std::string& text) {
  const std::optional<std::string> digits = integer_digits(text);
  if (!digits)
    return usage_error("Invalid value for " + option_hint(option) + ": '" + text +
                       "' is not a valid integer.");
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size())
    return usage_error("Invalid value for " + option_hint(option) + ": '" + text +
                       "' is out of range.");
  return value;
}

// A size in bytes: a whole number, or one with the suffix k, m or g (either case) for powers of
// 1024; blanks around it are taken. None for anything else, or one past 2^64 - 1.
std::optional<std::uint64_t> size_bytes(std::string_view text) {
  text = strip(text);
  int shift = 0;
  if (!text.empty()) {
    switch (std::tolower(static_cast<unsigned char>(text.back()))) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number > (UINT64_MAX >> shift))
    return std::nullopt;
  return number << shift;
}

// Sets the option's field in options to text, or answers the usage error that refuses it.
std::optional<CommandLineExit> set(const Option& option, ServeOptions& options,
                                   const std::string& text) {
  const Field field = option.field(options);
  if (auto* const* number = std::get_if<std::int64_t*>(&field)) {
    auto value = integer_option(option, text);
    if (auto* exit = std::get_if<CommandLineExit>(&value)) return std::move(*exit);
    **number = std::get<std::int64_t>(value);
  } else if (auto* const* size = std::get_if<std::uint64_t*>(&field)) {
    const std::optional<std::uint64_t> bytes = size_bytes(text);
    if (!bytes)
      return usage_error("Invalid value for " + option_hint(option) + ": '" + text +
                         "' is not a size: bytes, or a number with k, m or g.");
    **size = *bytes;
  } else if (auto* const* plain = std::get_if<std::string*>(&field)) {
    **plain = text;
  } else {
    *std::get<std::optional<std::string>*>(field) = text;
  }
  return std::nullopt;
}

}  // namespace

std::variant<ServeOptions, CommandLineExit> parse_command_line(
    int argc, const char* const* argv, const std::string& default_backend_url) {
  CLI::App app("", "velmorad");
  app.set_help_flag("--help");
  app.allow_extras();
  std::map<std::string_view, std::string> given;  // long name to the last value given
  for (const Option& option : option_table()) {
    std::string names(option.name);
    if (!option.short_name.empty()) names = std::string(option.short_name) + "," + names;
    app.add_option(names, given[option.name])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return CommandLineExit{0, help_text()};
  } catch (const CLI::ArgumentMismatch& error) {
    const std::string_view text = error.what();
    return usage_error("Option '" + std::string(text.substr(0, text.find(':'))) +
                       "' requires an argument.");
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }
  if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
    if (extras.front().starts_with('-')) return usage_error("No such option: " + extras.front());
    return usage_error("Got unexpected extra argument (" + extras.front() + ")");
  }

  const auto was_given = [&app](std::string_view name) {
    return app.get_option(std::string(name))->count() > 0;
  };
  ServeOptions options = default_options(default_backend_url);
  // Every value given is read first, then every value is checked, the defaults too.
  for (const Option& option : option_table())
    if (was_given(option.name))
      if (auto exit = set(option, options, given[option.name])) return std::move(*exit);
  for (const Option& option : option_table())
    if (option.check)
      if (auto refusal = option.check(option.field(options), was_given(option.name)))
        return usage_error("Invalid value for " + option_hint(option) + ": " + *refusal);
  return options;
}

}  // namespace velmora::daemon
