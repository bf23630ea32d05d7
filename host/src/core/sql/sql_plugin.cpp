// Placeholder until the store lands: registered for its place in the plug-in order.
#include "core/sql/sql_plugin.hpp"

namespace pellora {

namespace {
class SqlPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "sql"; }
  bool handle(std::string_view, const Json&, const Reply&) override { return false; }
};
}  // namespace

std::unique_ptr<Plugin> make_sql_plugin(Executor&) { return std::make_unique<SqlPlugin>(); }

}  // namespace pellora
