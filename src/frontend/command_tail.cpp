#include "frontend/command_tail.h"

#include "common/text.h"

namespace romsift {

std::string typed_command_tail(std::string_view raw) {
  const std::size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  raw.remove_prefix(first);
  return std::string(raw.substr(0, raw.find_first_of(std::string_view("\r\0", 2))));
}

namespace {

constexpr char kQuote = '"';

/// Where the first word of a tail lies and where the rest begins, if there is a rest.
struct FirstWord {
  std::size_t from = 0;
  std::size_t length = 0;
  std::size_t rest = std::string_view::npos;
};

FirstWord first_word(std::string_view tail) {
  if (tail.starts_with(kQuote)) {
    const std::size_t close = tail.find(kQuote, 1);
    if (close != std::string_view::npos && (close + 1 == tail.size() || tail[close + 1] == ' ')) {
      return {1, close - 1, close + 1 == tail.size() ? std::string_view::npos : close + 1};
    }
  }
  // Not a quoted word: the split at the first space, quotes and all.
  const std::size_t space = tail.find(' ');
  if (space == std::string_view::npos) return {0, tail.size(), std::string_view::npos};
  return {0, space, space + 1};
}

/// The output name from the rest of the tail: trimmed, and a name in double quotes without them.
std::string_view output_name(std::string_view rest) {
  rest = trim_spaces(rest);
  if (rest.size() >= 2 && rest.front() == kQuote && rest.back() == kQuote &&
      rest.find(kQuote, 1) == rest.size() - 1) {
    rest = rest.substr(1, rest.size() - 2);
  }
  return rest;
}

}  // namespace

TailSplit split_command_tail(std::string_view typed_tail) {
  // Case changes no length, so both forms are cut at the same places.
  const std::string shown_tail = upper_case(typed_tail);
  const std::string_view shown = shown_tail;
  const FirstWord word = first_word(typed_tail);
  TailSplit split;
  split.exefile = {std::string(shown.substr(word.from, word.length)),
                   std::string(typed_tail.substr(word.from, word.length))};
  if (word.rest == std::string_view::npos) return split;
  const std::string_view rest = output_name(typed_tail.substr(word.rest));
  const std::size_t at = static_cast<std::size_t>(rest.data() - typed_tail.data());
  split.epromfile = {std::string(shown.substr(at, rest.size())), std::string(rest)};
  split.complete = true;
  return split;
}

}  // namespace romsift
