// Jira's JSON shapes: an issue with the fields asked for, a user, a time in the user's zone.
#include "atlassian/jira_json.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace pellora::sandbox::atlassian {

Json JiraJson::avatar_urls(const std::string& id) const {
  const std::string url = links_.avatar(id);
  return Json{{"48x48", url}, {"24x24", url}, {"16x16", url}, {"32x32", url}};
}

Json JiraJson::user_json(const Person& p, const Site& site) const {
  return Json{{"self", links_.jira_api(site) + "/user?accountId=" + p.account_id},
              {"accountId", p.account_id},
              {"emailAddress", p.email},
              {"avatarUrls", avatar_urls(p.account_id)},
              {"displayName", p.name},
              {"active", true},
              {"timeZone", store_.time_zone},
              {"accountType", "atlassian"}};
}

Json JiraJson::issue_json(const Issue& issue, const std::vector<std::string>& wanted) const {
  const Site& site = *store_.find_site(issue.site);
  const Status& status = status_of(issue);
  const std::string api = links_.jira_api(site);
  const std::string project_key = issue.key.substr(0, issue.key.find('-'));
  const Json all{
      {"summary", issue.summary},
      {"issuetype",
       {{"self", api + "/issuetype/10001"},
        {"id", "10001"},
        {"description", "A small, distinct piece of work."},
        {"iconUrl", links_.base() + "/avatars/issuetype-task.svg"},
        {"name", "Task"},
        {"subtask", false},
        {"hierarchyLevel", 0}}},
      {"project",
       {{"self", api + "/project/" + project_key},
        {"id", site.project_id},
        {"key", project_key},
        {"name", site.project_name},
        {"projectTypeKey", "software"},
        {"simplified", true},
        {"avatarUrls", avatar_urls("project-" + lower(project_key))}}},
      {"status",
       {{"self", api + "/status/" + status.id},
        {"description", ""},
        {"iconUrl", links_.site(site) + "/"},
        {"name", status.name},
        {"id", status.id},
        {"statusCategory",
         {{"self", api + "/statuscategory/" + std::to_string(status.category_id)},
          {"id", status.category_id},
          {"key", status.category_key},
          {"colorName", status.category_color},
          {"name", status.category_name}}}}},
      {"priority",
       {{"self", api + "/priority/3"},
        {"iconUrl", links_.base() + "/avatars/priority-medium.svg"},
        {"name", "Medium"},
        {"id", "3"}}},
      {"assignee",
       issue.assignee.empty() ? Json(nullptr) : user_json(store_.person(issue.assignee), site)},
      {"reporter",
       issue.reporter ? user_json(store_.person(*issue.reporter), site) : Json(nullptr)},
      {"duedate", issue.due ? Json(*issue.due) : Json(nullptr)},
      {"created", time_text(issue.created)},
      {"updated", time_text(issue.updated)},
      {"description", issue.description}};
  Json fields = Json::object();
  for (const auto& [name, value] : all.items()) {
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) {
      fields[name] = value;
    }
  }
  return Json{{"expand",
               "renderedFields,names,schema,operations,editmeta,changelog,"
               "versionedRepresentations"},
              {"id", issue.id},
              {"self", api + "/issue/" + issue.id},
              {"key", issue.key},
              {"fields", fields}};
}

std::string JiraJson::time_text(TimePoint t) const {
  const std::string& offset = store_.utc_offset;
  const int sign = offset.starts_with("-") ? -1 : 1;
  const int minutes =
      offset.size() == 5
          ? sign * (std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(3)))
          : 0;
  const std::string utc = iso_millis(t + std::chrono::minutes(minutes));
  return utc.substr(0, utc.size() - 1) + (offset.size() == 5 ? offset : "+0000");
}

}  // namespace pellora::sandbox::atlassian
