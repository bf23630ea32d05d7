// Confluence's content search by CQL and footer comments through the v2 API, in Confluence's
// shapes and with its refusals.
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

// The v2 API's error object: a list of {status, code, title, detail}.
void v2_error(httplib::Response& res, int status, const std::string& code,
              const std::string& title) {
  reply_json(res,
             Json{{"errors",
                   {{{"status", status}, {"code", code}, {"title", title}, {"detail", nullptr}}}}},
             status);
}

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

void ConfluenceRoutes::search(const httplib::Request& req, httplib::Response& res) {
  const Site* site = gateway_.gate(req, res, "search:confluence", "confluence");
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
  gateway_.charge(req, res, "confluence", static_cast<long long>(end - begin));
}

void ConfluenceRoutes::removed_content(const httplib::Request& req, httplib::Response& res) const {
  if (!gateway_.authorised(req, res)) return;
  // What sites answer since the deprecated v1 content endpoints were removed (Confluence
  // changelog, CHANGE-864 and RFC-19): the v1 error object with a GoneException.
  confluence_error(res, 410,
                   "com.atlassian.confluence.api.service.exceptions.GoneException: This "
                   "deprecated endpoint has been removed.");
}

void ConfluenceRoutes::footer_comment(const httplib::Request& req, httplib::Response& res) {
  const Site* site = gateway_.gate(req, res, "write:comment:confluence", "confluence");
  if (site == nullptr) return;
  const Json body = body_json(req);
  if (body.is_discarded() || !body.is_object()) {
    return v2_error(res, 400, "INVALID_REQUEST_PARAMETER", "The request body is not valid JSON");
  }
  // Exactly one of where a top-level comment goes, or the comment a reply answers.
  int places = 0;
  for (const char* name :
       {"pageId", "blogPostId", "parentCommentId", "attachmentId", "customContentId"}) {
    if (body.contains(name)) {
      if (!body[name].is_string() || body[name].get<std::string>().empty()) {
        return v2_error(res, 400, "INVALID_REQUEST_PARAMETER",
                        std::string(name) + " must be a non-empty string");
      }
      ++places;
    }
  }
  if (places != 1) {
    return v2_error(res, 400, "INVALID_REQUEST_PARAMETER",
                    "Provide exactly one of pageId, blogPostId, attachmentId, customContentId "
                    "or parentCommentId");
  }
  if (body.contains("attachmentId") || body.contains("customContentId")) {
    return v2_error(res, 404, "NOT_FOUND", "Not Found");
  }
  // The body as CommentBodyWrite ({representation, value}) or nested by representation.
  const Json given = body.value("body", Json());
  Json write = given;
  if (given.is_object() && given.contains("storage")) write = given["storage"];
  const std::string representation = json_text(write, "representation");
  const std::string value = json_text(write, "value");
  if (!write.is_object() || representation != "storage" || value.empty()) {
    return v2_error(res, 400, "INVALID_REQUEST_PARAMETER",
                    "A comment needs a body in the storage representation");
  }
  if (const auto problem = storage_problem(value)) {
    return v2_error(res, 400, "INVALID_REQUEST_PARAMETER", "Error parsing xhtml: " + *problem);
  }
  const Content* page = nullptr;
  std::string parent;
  if (body.contains("parentCommentId")) {
    parent = body["parentCommentId"];
    const Content* p = store_.find_content(site->id, parent);
    if (p == nullptr || p->type != "comment") {
      return v2_error(res, 404, "NOT_FOUND", "Not Found");
    }
    page = store_.find_content(site->id, p->container);
  } else {
    const bool blog = body.contains("blogPostId");
    const Content* c =
        store_.find_content(site->id, json_text(body, blog ? "blogPostId" : "pageId"));
    if (c != nullptr && c->type == (blog ? "blogpost" : "page")) page = c;
  }
  if (page == nullptr) return v2_error(res, 404, "NOT_FOUND", "Not Found");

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
  res.set_header("Location", links_.base() + "/ex/confluence/" + site->id +
                                 "/wiki/api/v2/footer-comments/" + saved.id);
  reply_json(res, json_.footer_comment_json(saved, *site), 201);
  gateway_.charge(req, res, "confluence", 0);
}

}  // namespace pellora::sandbox::atlassian
