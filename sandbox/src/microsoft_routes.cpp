// Microsoft on loopback: the identity platform (microsoft/identity.*) and the Graph calls the app
// makes (who signed in, the inbox's messages, replying to one), over the mailbox in
// fixtures/microsoft.json.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/http.hpp"
#include "core/limits.hpp"
#include "core/rate_limit.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "core/text/percent.hpp"
#include "microsoft/account.hpp"
#include "microsoft/graph.hpp"
#include "microsoft/identity.hpp"
#include "microsoft/mail_query.hpp"
#include "providers.hpp"

namespace pellora::sandbox {
namespace {

// The message properties Graph knows, in the order it writes them.
const std::vector<std::string> kMessageProperties = {
    "createdDateTime",
    "lastModifiedDateTime",
    "changeKey",
    "categories",
    "receivedDateTime",
    "sentDateTime",
    "hasAttachments",
    "internetMessageId",
    "subject",
    "bodyPreview",
    "importance",
    "parentFolderId",
    "conversationId",
    "conversationIndex",
    "isDeliveryReceiptRequested",
    "isReadReceiptRequested",
    "isRead",
    "isDraft",
    "webLink",
    "inferenceClassification",
    "body",
    "sender",
    "from",
    "toRecipients",
    "ccRecipients",
    "bccRecipients",
    "replyTo",
    "flag",
};

struct Mail {
  std::string id, subject, from_name, from_address, preview, conversation_id, importance;
  TimePoint received;
  bool is_read = false;
  bool has_attachments = false;
};

struct Reply {
  std::string message_id, comment, at;
};

// Outlook's limits on Graph, per app and mailbox (Graph docs, "Microsoft Graph service-specific
// throttling limits", Outlook service limits): 4 requests at once and 10,000 per 10 minutes.
const Limits::Values kGraphLimits = {
    {"graph", {{"concurrent", 4}, {"requests", 10000}, {"windowSeconds", 600}}}};

class Microsoft final : public Provider {
 public:
  explicit Microsoft(const Context& context) : context_(context), identity_(context, account_) {}

  void reset(const FixtureClock& clock) override {
    const Json f = Json::parse(fixture_text("microsoft.json"));
    account_ = microsoft::read_account(f);
    mails_.clear();
    for (const Json& m : f["messages"]) {
      mails_.push_back(Mail{m["id"], m["subject"], m["from"]["name"], m["from"]["address"],
                            m["bodyPreview"], m["conversationId"], m.value("importance", "normal"),
                            std::chrono::floor<std::chrono::seconds>(
                                clock.minutes_ago(m["minutesAgo"].get<double>())),
                            m["isRead"], m.value("hasAttachments", false)});
    }
    replies_.clear();
    identity_.reset();
    limits_.reset();
    window_.clear();
    // Requests in flight across a reset still finish; their counts go with the old ones.
    in_flight_.clear();
    counted_.clear();
  }

  // Graph's throttle, before anything else answers: only a request whose token passes is counted,
  // by the app it was issued to and the mailbox it reads (the signed-in user's, through /me).
  bool admit(const httplib::Request& req, httplib::Response& res) override {
    if (!req.path.starts_with("/v1.0/")) return false;
    const auto claims = microsoft::token_claims(req);
    if (!claims) return false;
    const std::string key = claims->value("appid", "") + "/" + claims->value("oid", "");
    if (in_flight_[key] >= limits_.get("graph", "concurrent")) {
      // The code and message Outlook answers over its concurrency limit.
      res.set_header("Retry-After", "1");
      microsoft::graph_error(res, 429, "ApplicationThrottled",
                             "Application is over its MailboxConcurrency limit.");
      return true;
    }
    const auto wait = window_.take(key, static_cast<int>(limits_.get("graph", "requests")),
                                   std::chrono::seconds(limits_.get("graph", "windowSeconds")),
                                   SystemClock::now());
    if (wait) {
      // Graph's documented throttling answer (microsoft-graph-docs concepts/throttling.md, as
      // conformance/microsoft/throttled.json holds it), its inner error included.
      const std::string now = iso_seconds(SystemClock::now());
      res.set_header("Retry-After", std::to_string(*wait));
      reply_json(res,
                 Json{{"error",
                       {{"code", "TooManyRequests"},
                        {"innerError",
                         {{"code", "429"},
                          {"date", now.substr(0, now.size() - 1)},
                          {"message", "Please retry after"},
                          {"request-id", uuid_text(random_bytes(16))},
                          {"status", "429"}}},
                        {"message", "Please retry again later."}}}},
                 429, microsoft::kGraphJson);
      return true;
    }
    ++in_flight_[key];
    counted_[&req] = key;
    return false;
  }

  void finished(const httplib::Request& req) override {
    const auto found = counted_.find(&req);
    if (found == counted_.end()) return;
    --in_flight_[found->second];
    counted_.erase(found);
  }

  void install(Routes& routes) override {
    identity_.install(routes);
    routes.get("/v1.0/me", [this](const auto& req, auto& res) { me(req, res); });
    routes.get("/v1.0/me/mailFolders/inbox/messages",
               [this](const auto& req, auto& res) { list(req, res); });
    routes.post(R"(/v1\.0/me/messages/.+/reply)",
                [this](const auto& req, auto& res) { reply(req, res); });
    routes.any(R"(/v1\.0/.*)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.path;
      microsoft::graph_error(
          res, 400, "BadRequest",
          "Resource not found for the segment '" + path.substr(path.rfind('/') + 1) + "'.");
    });
    routes.get("/owa/", [this](const auto& req, auto& res) { mail_page(req, res); });
  }

  std::expected<Json, std::string> add_item(const Json& item) override {
    auto text = [&](const char* name, const Json& from) -> std::optional<std::string> {
      if (!from.contains(name)) return std::string();
      return json_string(from, name);
    };
    if (!item.contains("from") || !item["from"].is_object()) {
      return std::unexpected("`from` must be an object with `name` and `address`");
    }
    const auto subject = text("subject", item), preview = text("bodyPreview", item),
               conversation = text("conversationId", item), name = text("name", item["from"]),
               address = text("address", item["from"]);
    if (!subject || !preview || !conversation || !name || !address) {
      return std::unexpected(
          "`subject`, `bodyPreview`, `conversationId`, `from.name` and "
          "`from.address` must be texts");
    }
    Mail mail{new_message_id(),
              *subject,
              *name,
              *address,
              *preview,
              conversation->empty() ? "AAQkAGI2" + base64(random_bytes(49)) : *conversation,
              "normal",
              std::chrono::floor<std::chrono::seconds>(SystemClock::now()),
              item.value("isRead", false),
              false};
    mails_.push_back(mail);
    return message_json(mail, {});
  }

  Json items() const override {
    Json messages = Json::array();
    for (const Mail& m : mails_) messages.push_back(message_json(m, {}));
    Json replies = Json::array();
    for (const Reply& r : replies_) {
      replies.push_back(Json{{"messageId", r.message_id}, {"comment", r.comment}, {"at", r.at}});
    }
    return Json{
        {"user", {{"id", account_.oid}, {"displayName", account_.name}, {"mail", account_.mail}}},
        {"messages", messages},
        {"replies", replies}};
  }

  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name == "limits") return limits_.control(method, body);
    if (name != "tokens") return std::nullopt;
    return identity_.next_reply(method, body);
  }

 private:
  // --- Graph -------------------------------------------------------------------------------

  void me(const httplib::Request& req, httplib::Response& res) const {
    if (!microsoft::authorised(context_, req, res)) return;
    const auto space = account_.name.find(' ');
    reply_json(res,
               Json{{"@odata.context", context_.base_url() + "/v1.0/$metadata#users/$entity"},
                    {"businessPhones", account_.phones},
                    {"displayName", account_.name},
                    {"givenName", account_.name.substr(0, space)},
                    {"jobTitle", account_.job_title},
                    {"mail", account_.mail},
                    {"mobilePhone", account_.mobile},
                    {"officeLocation", account_.office},
                    {"preferredLanguage", "en-GB"},
                    {"surname", space == std::string::npos ? "" : account_.name.substr(space + 1)},
                    {"userPrincipalName", account_.mail},
                    {"id", account_.oid}},
               200, microsoft::kGraphJson);
  }

  void list(const httplib::Request& req, httplib::Response& res) const {
    if (!microsoft::authorised(context_, req, res)) return;
    const auto query = microsoft::read_mail_query(req, kMessageProperties);
    if (!query) return microsoft::graph_error(res, 400, query.error().code, query.error().message);
    const auto& select = query->select;
    const bool ascending = query->ascending;

    std::vector<const Mail*> found;
    for (const Mail& m : mails_) {
      if (microsoft::matches(*query, {m.is_read, m.conversation_id, m.importance, m.received})) {
        found.push_back(&m);
      }
    }
    std::stable_sort(found.begin(), found.end(), [ascending](const Mail* a, const Mail* b) {
      return ascending ? a->received < b->received : a->received > b->received;
    });
    Json value = Json::array();
    const std::size_t begin = std::min(found.size(), static_cast<std::size_t>(query->skip));
    const std::size_t end = std::min(found.size(), begin + static_cast<std::size_t>(query->top));
    for (std::size_t i = begin; i < end; ++i) value.push_back(message_json(*found[i], select));

    std::string context = context_.base_url() + "/v1.0/$metadata#users('" + account_.oid +
                          "')/mailFolders('inbox')/messages";
    if (!select.empty()) {
      std::string list;
      for (const std::string& s : select) list += (list.empty() ? "" : ",") + s;
      context += "(" + list + ")";
    }
    Json reply{{"@odata.context", context}, {"value", value}};
    if (end < found.size()) {
      std::string next = context_.base_url() + "/v1.0/me/mailFolders/inbox/messages?";
      for (const char* name : {"$filter", "$orderby", "$select"}) {
        if (req.has_param(name)) {
          next += httplib::detail::encode_query_param(name) + "=" +
                  httplib::detail::encode_query_param(req.get_param_value(name)) + "&";
        }
      }
      next += "%24top=" + std::to_string(query->top) + "&%24skip=" + std::to_string(end);
      reply["@odata.nextLink"] = next;
    }
    reply_json(res, reply, 200, microsoft::kGraphJson);
  }

  void reply(const httplib::Request& req, httplib::Response& res) {
    if (!microsoft::authorised(context_, req, res)) return;
    // The id is one percent-encoded path segment; httplib's decoded path has lost where it ends
    // when the id holds a "/", so it is read from the target as it arrived.
    const std::string raw = raw_path(req);
    std::vector<std::string> segments;
    for (std::size_t begin = 0; begin <= raw.size();) {
      const std::size_t end = std::min(raw.find('/', begin), raw.size());
      segments.push_back(raw.substr(begin, end - begin));
      begin = end + 1;
    }
    // "", "v1.0", "me", "messages", <id>, "reply"
    if (segments.size() != 6) {
      return microsoft::graph_error(
          res, 400, "BadRequest", "Resource not found for the segment '" + segments.back() + "'.");
    }
    const std::string id = text::percent_decode(segments[4]);
    const auto mail =
        std::find_if(mails_.begin(), mails_.end(), [&](const Mail& m) { return m.id == id; });
    if (mail == mails_.end()) {
      return microsoft::graph_error(res, 404, "ErrorItemNotFound",
                                    "The specified object was not found in the store.");
    }
    const Json body = req.body.empty() ? Json::object() : body_json(req);
    if (!body.is_object() || (body.contains("comment") && !body["comment"].is_string())) {
      return microsoft::graph_error(
          res, 400, "RequestBodyRead",
          "The request body is not valid JSON or `comment` is not a string.");
    }
    replies_.push_back(Reply{id, body.value("comment", ""), iso_millis(SystemClock::now())});
    res.status = 202;
  }

  // A plain page for a message's webLink, so that opening it shows the mail.
  void mail_page(const httplib::Request& req, httplib::Response& res) const {
    const std::string id = req.get_param_value("ItemID");
    const auto mail =
        std::find_if(mails_.begin(), mails_.end(), [&](const Mail& m) { return m.id == id; });
    if (mail == mails_.end()) {
      return reply_error_page(res, 404, "Outlook", "The item couldn't be found",
                              "It may have been moved or deleted.");
    }
    const std::string from = mail->from_name.empty()
                                 ? mail->from_address
                                 : mail->from_name + " <" + mail->from_address + ">";
    const std::string subject = mail->subject.empty() ? "(no subject)" : mail->subject;
    res.set_content(plain_page(subject,
                               "<h1>" + escape_html(subject) + "</h1>\n<p><b>" + escape_html(from) +
                                   "</b><br>" + escape_html(iso_seconds(mail->received)) +
                                   "</p>\n<p>" + escape_html(mail->preview) + "</p>\n",
                               640),
                    kHtmlType);
  }

  // --- the mailbox -------------------------------------------------------------------------

  static std::string new_message_id() {
    // Graph ids are Base64 with "+", "/" and "=": the app must carry all three through.
    for (;;) {
      const std::string id = "AAMkAGI2" + base64(random_bytes(103));
      if (id.find('+') != std::string::npos && id.find('/') != std::string::npos) return id;
    }
  }

  Json message_json(const Mail& m, const std::vector<std::string>& select) const {
    const std::string digest = sha256(m.id);
    const Json from{{"emailAddress", {{"name", m.from_name}, {"address", m.from_address}}}};
    const std::string domain = m.from_address.substr(m.from_address.find('@') + 1);
    // Appended rather than concatenated: GCC 12 at -O3 warns falsely about the chain.
    std::string message_id = "<";
    message_id.append(hex(digest.substr(0, 12))).append("@").append(domain).append(">");
    const Json all{
        {"createdDateTime", iso_seconds(m.received)},
        {"lastModifiedDateTime", iso_seconds(m.received + std::chrono::seconds(2))},
        {"changeKey", "CQAAABYAAAD" + base64(digest.substr(0, 12))},
        {"categories", Json::array()},
        {"receivedDateTime", iso_seconds(m.received)},
        {"sentDateTime", iso_seconds(m.received - std::chrono::seconds(1))},
        {"hasAttachments", m.has_attachments},
        {"internetMessageId", message_id},
        {"subject", m.subject},
        {"bodyPreview", m.preview},
        {"importance", m.importance},
        {"parentFolderId", "AQMkAGI2AAAuAAADbAVxgR6rBkyqqjLXsBNLtAEA1pmbZsv0TUu0AAACAQwAAAA="},
        {"conversationId", m.conversation_id},
        {"conversationIndex", base64(digest.substr(10, 22))},
        {"isDeliveryReceiptRequested", false},
        {"isReadReceiptRequested", false},
        {"isRead", m.is_read},
        {"isDraft", false},
        {"webLink", context_.base_url() +
                        "/owa/?ItemID=" + httplib::detail::encode_query_param(m.id) +
                        "&exvsurl=1&viewmodel=ReadMessageItem"},
        {"inferenceClassification", "focused"},
        {"body", {{"contentType", "text"}, {"content", m.preview}}},
        {"sender", from},
        {"from", from},
        {"toRecipients",
         {{{"emailAddress", {{"name", account_.name}, {"address", account_.mail}}}}}},
        {"ccRecipients", Json::array()},
        {"bccRecipients", Json::array()},
        {"replyTo", Json::array()},
        {"flag", {{"flagStatus", "notFlagged"}}}};
    Json out{{"@odata.etag", "W/\"CQAAABYAAAD" + base64(digest.substr(0, 12)) + "\""},
             {"id", m.id}};
    for (const std::string& property : kMessageProperties) {
      if (select.empty() || std::find(select.begin(), select.end(), property) != select.end()) {
        out[property] = all[property];
      }
    }
    return out;
  }

  const Context& context_;
  microsoft::Account account_;
  microsoft::Identity identity_;
  std::vector<Mail> mails_;
  std::vector<Reply> replies_;
  Limits limits_{kGraphLimits};
  WindowCounter window_;
  std::map<std::string, long long> in_flight_;  // by app and mailbox
  // The requests admitted and not yet finished, by the request object the server holds for them.
  std::map<const httplib::Request*, std::string> counted_;
};

}  // namespace

std::unique_ptr<Provider> make_microsoft_provider(const Context& context) {
  return std::make_unique<Microsoft>(context);
}

}  // namespace pellora::sandbox
