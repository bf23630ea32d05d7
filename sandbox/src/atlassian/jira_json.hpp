// Jira's JSON shapes: an issue with the fields asked for, a user, a time in the user's zone.
#pragma once
#include <string>
#include <vector>

#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class JiraJson {
 public:
  JiraJson(const Store& store, const Links& links) : store_(store), links_(links) {}

  // An issue as search shows it, with the named fields (all of them when none are named).
  Json issue_json(const Issue& issue, const std::vector<std::string>& wanted) const;
  Json user_json(const Person& p, const Site& site) const;
  // "2024-05-01T10:00:00.000+0100": Jira writes times in the user's zone with its offset.
  std::string time_text(TimePoint t) const;

 private:
  Json avatar_urls(const std::string& id) const;

  const Store& store_;
  const Links& links_;
};

}  // namespace pellora::sandbox::atlassian
