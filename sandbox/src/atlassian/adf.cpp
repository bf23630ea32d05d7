// Atlassian documents: their plain text and the comment bodies Jira takes here.
#include "atlassian/adf.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// Deeper than 32 levels is cut off: a document from a request must not exhaust the stack.
void adf_text(const Json& node, std::string& out, int depth = 0) {
  if (depth > 32 || !node.is_object()) return;
  const std::string type = node.value("type", "");
  if (type == "text") {
    if (node.contains("text") && node["text"].is_string()) out += node["text"].get<std::string>();
    return;
  }
  if (type == "hardBreak") {
    out += '\n';
    return;
  }
  if (type == "mention") {
    if (node.contains("attrs") && node["attrs"].is_object()) out += node["attrs"].value("text", "");
    return;
  }
  if (type == "listItem") out += "• ";
  if (node.contains("content") && node["content"].is_array()) {
    for (const Json& child : node["content"]) adf_text(child, out, depth + 1);
  }
  if (type == "paragraph" || type == "heading") {
    if (out.empty() || out.back() != '\n') out += '\n';
  }
}

}  // namespace

std::string adf_plain(const Json& doc) {
  std::string out;
  adf_text(doc, out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool plain_comment_document(const Json& doc) {
  if (!doc.is_object() || doc.value("type", "") != "doc" || !doc.contains("version") ||
      doc["version"] != 1 || !doc.contains("content") || !doc["content"].is_array()) {
    return false;
  }
  for (const Json& block : doc["content"]) {
    if (!block.is_object() || block.value("type", "") != "paragraph") return false;
    if (!block.contains("content")) continue;
    if (!block["content"].is_array()) return false;
    for (const Json& inline_node : block["content"]) {
      if (!inline_node.is_object()) return false;
      const std::string type = inline_node.value("type", "");
      if (type == "hardBreak") continue;
      // The document format allows no empty text node.
      if (type != "text" || !inline_node.contains("text") || !inline_node["text"].is_string() ||
          inline_node["text"].get<std::string>().empty()) {
        return false;
      }
      if (inline_node.contains("marks") && !inline_node["marks"].is_array()) return false;
    }
  }
  return true;
}

Json paragraph_document(const std::string& text) {
  Json paragraph{{"type", "paragraph"}, {"content", Json::array()}};
  if (!text.empty()) paragraph["content"].push_back(Json{{"type", "text"}, {"text", text}});
  return Json{{"type", "doc"}, {"version", 1}, {"content", {paragraph}}};
}

}  // namespace pellora::sandbox::atlassian
