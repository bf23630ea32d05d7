// The model stand-in's answer to a chat: a reply chosen from the tone and the quoted mention, so
// tests and demos get the same words for the same request.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace pellora::sandbox::model {

struct ChatMessage {
  std::string role;
  std::string content;
};

// The rule the tests rely on:
// - The tone is the first of the words "brief", "friendly" and "formal" (any case, as a whole
//   word) in the system (or developer) messages; none of them gives the neutral tone.
// - The mention is, in the last user message, the body of the last block fenced by a line
//   starting with "<<<" and one ending with ">>>" (after the block's header lines, up to its
//   first empty line), else the first text in double quotes (straight or curly), else the whole
//   message; its first five words are quoted back, trailing punctuation dropped.
// - Brief:    Thanks, on it.
//   Friendly: Hi! Thanks for the note about "<words>". I'll take a look and get back to you soon.
//   Formal:   Thank you for your message regarding "<words>". I will review it and respond
//             shortly.
//   Neutral:  Thanks for your message about "<words>". I will follow up.
//   With no words to quote, the part in quotes and the word before it ("about", "regarding")
//   are left out.
std::string reply_for(const std::vector<ChatMessage>& messages);

// The tone word the rule found ("brief", "friendly", "formal"), or "" for the neutral one.
std::string tone_of(const std::vector<ChatMessage>& messages);

// Words as the stand-in counts tokens: runs of non-space characters. A real tokenizer counts
// more; the counts only need to grow with the text.
std::vector<std::string> words_of(const std::string& text);

}  // namespace pellora::sandbox::model
