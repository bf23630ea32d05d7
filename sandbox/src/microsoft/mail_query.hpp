// The mail list's query options as Graph reads them: $filter clauses joined by "and", $orderby on
// the receive time, $top, $skip and $select, and Graph's refusal of a filter whose first
// properties are not the ones it is ordered by.
#pragma once
#include <httplib.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace pellora::sandbox::microsoft {

struct Clause {
  std::string property;  // "receivedDateTime", "isRead", "conversationId" or "importance"
  std::string op;        // "eq", "ne"; for the receive time also "ge", "gt", "le", "lt"
  std::string text;      // the value, without its quotes
  TimePoint time{};      // the value, for the receive time
};

struct MailQuery {
  std::vector<Clause> clauses;
  bool ascending = false;  // newest first unless asked otherwise
  int top = 10;            // Graph's default page
  int skip = 0;
  std::vector<std::string> select;  // empty: every property
};

// What Graph says of a query it refuses: its code and message, answered with 400.
struct QueryRefusal {
  std::string code;
  std::string message;
};

// `properties`: the names $select may take.
std::expected<MailQuery, QueryRefusal> read_mail_query(const httplib::Request& req,
                                                       const std::vector<std::string>& properties);

// What a clause tests of one message.
struct MailFacts {
  bool is_read;
  std::string_view conversation_id;
  std::string_view importance;
  TimePoint received;
};
bool matches(const MailQuery& query, const MailFacts& mail);

}  // namespace pellora::sandbox::microsoft
