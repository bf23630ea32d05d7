// Atlassian documents (the format Jira keeps descriptions and comments in): their plain text,
// the comment bodies Jira takes here, and a document of one paragraph.
#pragma once
#include <string>

#include "core/http.hpp"

namespace pellora::sandbox::atlassian {

// The plain text of an Atlassian document: mentions by their text, hard breaks and blocks as
// new lines, list items with a bullet; no new line at the end.
std::string adf_plain(const Json& doc);

// Whether a comment body is what Jira takes here: a document of paragraphs holding text (with
// marks) and hard breaks. Anything else is refused as not an Atlassian document.
bool plain_comment_document(const Json& doc);

// A document of one paragraph holding the text; an empty paragraph for an empty text, as the
// format allows no empty text node.
Json paragraph_document(const std::string& text);

}  // namespace pellora::sandbox::atlassian
