// Loading the Atlassian fixtures and finding things among them.
#include "atlassian/store.hpp"

#include <algorithm>
#include <ctime>

#include "core/sandbox.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// The local calendar day `days` after the one `t` falls on, "YYYY-MM-DD".
std::string local_day(TimePoint t, int days) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  tm.tm_mday += days;
  tm.tm_hour = 12;  // away from a daylight-saving change at midnight
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

}  // namespace

const std::vector<Status> kStatuses = {
    {"10000", "To Do", 2, "new", "blue-gray", "To Do"},
    {"3", "In Progress", 4, "indeterminate", "yellow", "In Progress"},
    {"10001", "Done", 3, "done", "green", "Done"},
};

const Status& status_of(const Issue& issue) {
  for (const Status& s : kStatuses) {
    if (s.name == issue.status) return s;
  }
  return kStatuses.front();
}

void Store::load(const FixtureClock& clock) {
  const Json f = Json::parse(fixture_text("atlassian.json"));
  app_name = f["appName"];
  user = Person{f["user"]["accountId"], f["user"]["displayName"], f["user"]["email"]};
  time_zone = f["user"]["timeZone"];
  utc_offset = f["user"]["utcOffset"];
  people = {user};
  for (const Json& p : f["people"])
    people.push_back(Person{p["accountId"], p["displayName"], p["email"]});
  sites.clear();
  accessible.clear();
  for (const Json& s : f["sites"]) {
    sites.push_back(Site{s["id"], s["slug"], s["name"], s["projectId"], s["projectKey"],
                         s["projectName"], s["arrivalsFrom"]});
    accessible.push_back(s["id"].get<std::string>());
  }
  auto site_id = [this](const std::string& slug) {
    for (const Site& s : sites) {
      if (s.slug == slug) return s.id;
    }
    return std::string();
  };
  spaces.clear();
  for (const Json& s : f["spaces"]) {
    spaces.push_back(Space{site_id(s["site"]), s["key"], s["name"], s["id"]});
  }
  auto minutes = [&](const Json& j, const char* name) {
    return std::chrono::floor<std::chrono::milliseconds>(clock.minutes_ago(j[name].get<double>()));
  };
  issues.clear();
  for (const Json& i : f["issues"]) {
    const std::string assignee = i["assignee"].is_null() ? "" : i["assignee"].get<std::string>();
    issues.push_back(Issue{
        i["id"], i["key"], site_id(i["site"]), i["summary"], i["status"],
        assignee == "me" ? user.account_id : assignee,
        i["reporter"].is_null() ? std::nullopt
                                : std::optional<std::string>(i["reporter"].get<std::string>()),
        i["dueInDays"].is_null()
            ? std::nullopt
            : std::optional<std::string>(local_day(clock.start(), i["dueInDays"].get<int>())),
        minutes(i, "createdMinutesAgo"), minutes(i, "updatedMinutesAgo"), i["description"], 0});
  }
  contents.clear();
  for (const Json& c : f["content"]) {
    Content content;
    content.id = c["id"];
    content.site = site_id(c["site"]);
    content.type = c["type"];
    content.author = c["author"];
    content.body = c["body"];
    content.mentions_user = c["mentionsUser"];
    if (c.contains("excerpt")) content.excerpt = c["excerpt"].get<std::string>();
    content.created = minutes(c, "createdMinutesAgo");
    content.modified = minutes(c, "modifiedMinutesAgo");
    if (content.type == "comment") {
      content.container = c["container"];
      const Content* page = find_content(content.site, content.container);
      content.space = page ? page->space : "";
      content.title = "Re: " + (page ? page->title : std::string());
    } else {
      content.space = c["space"];
      content.title = c["title"];
    }
    contents.push_back(content);
  }
  jira_comments.clear();
  next_id = 100000;
}

const Site* Store::find_site(const std::string& key) const {
  for (const Site& s : sites) {
    if (s.id == key || s.slug == key) return &s;
  }
  return nullptr;
}

bool Store::reaches(const std::string& site_id) const {
  return std::find(accessible.begin(), accessible.end(), site_id) != accessible.end();
}

const Person& Store::person(const std::string& account_id) const {
  for (const Person& p : people) {
    if (p.account_id == account_id) return p;
  }
  return user;
}

const Content* Store::find_content(const std::string& site, const std::string& id) const {
  for (const Content& c : contents) {
    if (c.site == site && c.id == id) return &c;
  }
  return nullptr;
}

const Space* Store::find_space(const std::string& site, const std::string& key) const {
  for (const Space& s : spaces) {
    if (s.site == site && s.key == key) return &s;
  }
  return nullptr;
}

}  // namespace pellora::sandbox::atlassian
