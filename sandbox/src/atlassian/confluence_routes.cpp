// Confluence's content search by CQL and adding a comment to a page, in Confluence's shapes and
// with its refusals.
#include "atlassian/confluence_routes.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "atlassian/cql.hpp"
#include "atlassian/paging.hpp"
#include "atlassian/query.hpp"
#include "atlassian/xhtml.hpp"
#include "core/text.hpp"

namespace pellora::sandbox::atlassian {
namespace {

constexpr int kDefaultLimit = 25;
constexpr int kMostLimit = 100;

void confluence_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res,
             Json{{"statusCode", status},
                  {"data",
                   {{"authorized", status != 401 && status != 403},
                    {"valid", true},
                    {"allowedInReadOnlyMode", true},
                    {"errors", Json::array()},
                    {"successful", false}}},
                  {"message", message}},
             status);
}

}  // namespace

void ConfluenceRoutes::search(const httplib::Request& req, httplib::Response& res) const {
  const Site* site = gateway_.gate(req, res, "search:confluence");
  if (site == nullptr) return;
  const std::string cql = req.get_param_value("cql");
  auto bad = [&res, &cql](const std::string& why) {
    confluence_error(res, 400,
                     "com.atlassian.confluence.api.service.exceptions.BadRequestException: "
                     "Could not parse cql : " +
                         cql + (why.empty() ? "" : " (" + why + ")"));
  };
  if (cql.empty()) {
    return confluence_error(res, 400,
                            "com.atlassian.confluence.api.service.exceptions."
                            "BadRequestException: CQL query parameter is required but was "
                            "empty");
  }
  const auto query = parse_query(cql);
  if (!query) return bad(query.error());
  const auto tests = cql_tests(*query, store_.user.account_id);
  if (!tests) return bad(tests.error());
  const auto limit = whole_param(req, "limit", kDefaultLimit);
  auto start = whole_param(req, "start", 0);
  if (!limit || !start) return bad("limit and start must be whole numbers");
  // A `next` link carries a cursor of the same query; it names where its page starts.
  if (req.has_param("cursor")) {
    const auto from = page_token_start(req.get_param_value("cursor"), cql);
    if (!from) return bad("the cursor is not one of this query's");
    start = static_cast<int>(*from);
  }
  const std::string excerpt =
      req.has_param("excerpt") ? req.get_param_value("excerpt") : "highlight";
  if (excerpt != "highlight" && excerpt != "highlight_unescaped" && excerpt != "none") {
    return bad("excerpt must be highlight, highlight_unescaped or none here");
  }
  std::set<std::string> expand;
  for (const std::string& e : split_trimmed(req.get_param_value("expand"), ',')) expand.insert(e);

  std::vector<const Content*> found = select_on_site(store_.contents, site->id, *tests);
  sort_by(found, query->order, cql_sort_key);
  const std::size_t page = static_cast<std::size_t>(std::clamp(*limit, 0, kMostLimit));
  const auto [begin, end] = window(found.size(), static_cast<std::size_t>(*start), page);
  Json results = Json::array();
  for (std::size_t i = begin; i < end; ++i)
    results.push_back(json_.result_json(*found[i], expand, excerpt));
  Json links{{"base", links_.site(*site) + "/wiki"}, {"context", "/wiki"}};
  if (end < found.size()) {
    // As the service writes it: the query again, the page size, the expansions and a cursor.
    std::string next = "/rest/api/search?cql=" + httplib::detail::encode_query_param(cql) +
                       "&limit=" + std::to_string(page);
    if (req.has_param("expand")) {
      next += "&expand=" + httplib::detail::encode_query_param(req.get_param_value("expand"));
    }
    if (req.has_param("excerpt")) next += "&excerpt=" + excerpt;
    links["next"] = next + "&cursor=" + next_page_token(end, cql);
  }
  links["self"] = links_.wiki_api(*site) + "/search";
  reply_json(res, Json{{"results", results},
                       {"start", begin},
                       {"limit", page},
                       {"size", end - begin},
                       {"totalSize", found.size()},
                       {"cqlQuery", cql},
                       {"searchDuration", 23},
                       {"_links", links}});
}

void ConfluenceRoutes::comment(const httplib::Request& req, httplib::Response& res) {
  const Site* site = gateway_.gate(req, res, "write:confluence-content");
  if (site == nullptr) return;
  constexpr const char* kBad =
      "com.atlassian.confluence.api.service.exceptions.BadRequestException: ";
  const Json body = body_json(req);
  if (body.is_discarded() || !body.is_object()) {
    return confluence_error(res, 400, std::string(kBad) + "The request body is not valid JSON");
  }
  const std::string type = json_text(body, "type");
  if (type != "comment") {
    return confluence_error(
        res, 400, std::string(kBad) + "This service takes comments only; type was '" + type + "'");
  }
  const Json container = body.value("container", Json());
  if (!container.is_object() || json_text(container, "id").empty()) {
    return confluence_error(res, 400, std::string(kBad) + "A comment must have a container");
  }
  const Content* page = store_.find_content(site->id, json_text(container, "id"));
  if (page == nullptr || page->type == "comment") {
    return confluence_error(res, 404,
                            "com.atlassian.confluence.api.service.exceptions.NotFoundException: "
                            "Could not find container with id " +
                                json_text(container, "id"));
  }
  if (!json_text(container, "type").empty() && json_text(container, "type") != page->type) {
    return confluence_error(res, 400,
                            std::string(kBad) + "The container " + page->id + " is a " +
                                page->type + ", not a " + json_text(container, "type"));
  }
  std::string parent;
  if (body.contains("ancestors")) {
    const Json& ancestors = body["ancestors"];
    if (!ancestors.is_array() || ancestors.size() > 1 ||
        (ancestors.size() == 1 && json_text(ancestors[0], "id").empty())) {
      return confluence_error(res, 400,
                              std::string(kBad) + "ancestors must hold the one parent comment");
    }
    if (ancestors.size() == 1) {
      parent = json_text(ancestors[0], "id");
      const Content* p = store_.find_content(site->id, parent);
      if (p == nullptr || p->type != "comment" || p->container != page->id) {
        return confluence_error(res, 400,
                                std::string(kBad) + "The parent comment " + parent +
                                    " is not a comment on " + page->id);
      }
    }
  }
  const Json content_body = body.value("body", Json());
  const Json storage = content_body.is_object() ? content_body.value("storage", Json()) : Json();
  const std::string value = json_text(storage, "value");
  if (value.empty() || json_text(storage, "representation") != "storage") {
    return confluence_error(res, 400,
                            std::string(kBad) +
                                "A comment needs a body in the storage "
                                "representation");
  }
  if (const auto problem = storage_problem(value)) {
    return confluence_error(res, 400, std::string(kBad) + "Error parsing xhtml: " + *problem);
  }
  Content comment;
  comment.id = store_.take_id();
  comment.site = site->id;
  comment.type = "comment";
  comment.space = page->space;
  comment.title = "Re: " + page->title;
  comment.author = store_.user.account_id;
  comment.body = storage_text(value);
  comment.container = page->id;
  comment.parent_comment = parent;
  comment.storage = value;
  comment.sent = true;
  comment.created = comment.modified = now_millis();
  store_.contents.push_back(comment);
  const Content& saved = store_.contents.back();
  Json out = json_.content_json(saved, {"content.history", "content.container", "content.space"});
  Json ancestors = Json::array();
  if (!parent.empty())
    ancestors.push_back(json_.content_json(*store_.find_content(site->id, parent), {}));
  out["ancestors"] = ancestors;
  out["body"] = Json{{"storage",
                      {{"value", value},
                       {"representation", "storage"},
                       {"embeddedContent", Json::array()},
                       {"_expandable", {{"content", "/rest/api/content/" + saved.id}}}}}};
  out["version"] = Json{{"by", json_.user_json(store_.user, *site)},
                        {"when", iso_millis(saved.created)},
                        {"friendlyWhen", "just a moment ago"},
                        {"message", ""},
                        {"number", 1},
                        {"minorEdit", false},
                        {"contentTypeModified", false}};
  out["extensions"] = Json{{"location", "footer"}};
  out["_links"]["base"] = links_.site(*site) + "/wiki";
  out["_links"]["context"] = "/wiki";
  reply_json(res, out);
}

}  // namespace pellora::sandbox::atlassian
