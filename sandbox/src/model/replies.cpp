// The tone and mention rule behind the model stand-in's replies.
#include "model/replies.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/text.hpp"

namespace pellora::sandbox::model {
namespace {

constexpr std::size_t kQuotedWords = 5;

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Where `word` first stands as a whole word in `text` (already lower case); npos when nowhere.
std::size_t whole_word(const std::string& text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !is_word_char(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool ends = end == text.size() || !is_word_char(text[end]);
    if (starts && ends) return at;
  }
  return std::string::npos;
}

// The body of the last block fenced by a line starting with "<<<" and a line ending with ">>>",
// the way a prompt sets outside text apart from its instructions: after the block's header lines
// (up to its first empty line, when it has one). nullopt when there is no such block.
std::optional<std::string> fenced(const std::string& text) {
  std::vector<std::string_view> lines;
  const std::string_view all(text);
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find('\n', start), all.size());
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::optional<std::string> body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("<<<")) continue;
    std::size_t close = i + 1;
    while (close < lines.size() && !lines[close].ends_with(">>>")) ++close;
    if (close == lines.size()) break;
    std::size_t first = i + 1;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (lines[j].empty()) {
        first = j + 1;
        break;
      }
    }
    std::string out;
    for (std::size_t j = first; j < close; ++j) out.append(lines[j]).append("\n");
    body = std::move(out);
    i = close;
  }
  return body;
}

// The text between the first pair of quotes, straight or curly; nullopt when there is none.
std::optional<std::string> quoted(const std::string& text) {
  static constexpr std::string_view kOpen[] = {"\"", "\u201c"};
  static constexpr std::string_view kClose[] = {"\"", "\u201d"};
  std::optional<std::string> best;
  std::size_t best_at = std::string::npos;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t open = text.find(kOpen[i]);
    if (open == std::string::npos || open >= best_at) continue;
    const std::size_t start = open + kOpen[i].size();
    const std::size_t close = text.find(kClose[i], start);
    if (close == std::string::npos) continue;
    best_at = open;
    best = text.substr(start, close - start);
  }
  return best;
}

std::string first_words(const std::string& text) {
  const std::vector<std::string> words = words_of(text);
  std::string out;
  for (std::size_t i = 0; i < words.size() && i < kQuotedWords; ++i) {
    out += (out.empty() ? "" : " ") + words[i];
  }
  while (!out.empty() && std::ispunct(static_cast<unsigned char>(out.back())) != 0) out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string tone_of(const std::vector<ChatMessage>& messages) {
  for (const ChatMessage& m : messages) {
    if (m.role != "system" && m.role != "developer") continue;
    const std::string text = lower(m.content);
    std::string found;
    std::size_t found_at = std::string::npos;
    for (const std::string_view tone : {"brief", "friendly", "formal"}) {
      const std::size_t at = whole_word(text, tone);
      if (at < found_at) {
        found_at = at;
        found = tone;
      }
    }
    if (!found.empty()) return found;
  }
  return "";
}

std::string reply_for(const std::vector<ChatMessage>& messages) {
  std::string mention;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != "user") continue;
    const std::optional<std::string> quote = fenced(it->content);
    mention = first_words(quote ? *quote : quoted(it->content).value_or(it->content));
    break;
  }
  const std::string tone = tone_of(messages);
  const std::string words = "\"" + mention + "\"";
  if (tone == "brief") return "Thanks, on it.";
  if (tone == "friendly") {
    return "Hi! Thanks for the note" + (mention.empty() ? "" : " about " + words) +
           ". I'll take a look and get back to you soon.";
  }
  if (tone == "formal") {
    return "Thank you for your message" + (mention.empty() ? "" : " regarding " + words) +
           ". I will review it and respond shortly.";
  }
  return "Thanks for your message" + (mention.empty() ? "" : " about " + words) +
         ". I will follow up.";
}

}  // namespace pellora::sandbox::model
