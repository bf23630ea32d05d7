// Cross-origin answers outside Slack's Web API: no provider endpoint other than Slack's /api/ lets
// a page on another origin read it, and none answers a preflight with permission.
#include "core/text.hpp"
#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

TEST_F(SandboxTest, NoOtherEndpointGivesAPageCrossOriginPermission) {
  const Peer model(sandbox_->service("model")->port());
  struct Case {
    const char* name;
    const Peer* peer;
    std::string path;
  };
  const std::string jira = std::string("/ex/jira/") + kNorthwind + "/rest/api/3/search/jql";
  const Case cases[] = {
      {"slack authorise page", &slack, "/oauth/v2/authorize"},
      {"slack permalink page", &slack, "/archives/C05B2N7LQ3H/p1714550400000100"},
      {"microsoft authorise page", &microsoft, "/common/oauth2/v2.0/authorize"},
      {"microsoft token endpoint", &microsoft, "/common/oauth2/v2.0/token"},
      {"graph mail", &microsoft, "/v1.0/me/mailFolders/inbox/messages"},
      {"atlassian authorise page", &atlassian, "/authorize"},
      {"atlassian token endpoint", &atlassian, "/oauth/token"},
      {"atlassian accessible resources", &atlassian, "/oauth/token/accessible-resources"},
      {"jira search", &atlassian, jira},
      {"model completions", &model, "/v1/chat/completions"},
      {"model list", &model, "/v1/models"},
  };
  const httplib::Headers origin{{"Origin", "pellora://localhost"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply replies[] = {
        c.peer->get(c.path, origin),
        c.peer->post_form(c.path, {{"grant_type", "authorization_code"}}, origin),
        c.peer->options(c.path, {{"Origin", "pellora://localhost"},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "authorization,content-type"}}),
    };
    for (const Reply& reply : replies) {
      ASSERT_TRUE(reply.answered);
      for (const auto& [name, value] : reply.headers) {
        EXPECT_FALSE(lower(name).starts_with("access-control-")) << name << ": " << value;
      }
    }
  }
}

}  // namespace
}  // namespace pellora::sandbox::test
