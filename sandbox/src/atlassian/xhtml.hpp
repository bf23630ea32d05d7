// Confluence's storage format (XHTML): whether a body is well-formed, and its text read back.
#pragma once
#include <optional>
#include <string>

namespace pellora::sandbox::atlassian {

// Why a storage-format body is not well-formed XHTML; nullopt when it is. Enough XML to catch
// text that was not escaped: tags must nest and close, "&" must start an entity.
std::optional<std::string> storage_problem(const std::string& value);

// The text of a storage body, for the page that shows the comment: tags dropped, the few
// entities the app writes read back.
std::string storage_text(const std::string& value);

}  // namespace pellora::sandbox::atlassian
