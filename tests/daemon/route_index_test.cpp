#include "velmora/daemon/routing/route_index.hpp"

#include "velmora/daemon/endpoints/guarded_endpoints.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::daemon {
namespace {

TEST(RouteIndex, HoldsTheRoutesOfTheApi) {
  std::set<std::string_view> paths, handlers, unguarded;
  int posts = 0;
  for (const Route& route : ROUTES) {
    paths.insert(route.path);
    handlers.insert(route.handler);
    if (!route.guarded) unguarded.insert(route.handler);
    posts += route.method == Method::kPost;
    // Handlers bear their path's name, but for the eight job controls.
    const std::string name(route.path.substr(1));
    if (route.path.ends_with("Launch") || route.path.ends_with("Landing")) {
      EXPECT_NE(route.handler, name);
      EXPECT_NE(route.handler.find('_'), std::string_view::npos) << route.path;
    } else {
      EXPECT_EQ(route.handler, name);
    }
    EXPECT_EQ(find_route(route.path), &route);
  }
  EXPECT_EQ(paths.size(), 51u);
  EXPECT_EQ(handlers.size(), 51u);
  EXPECT_EQ(posts, 33);
  EXPECT_EQ(unguarded, (std::set<std::string_view>{"identify_token", "backend", "authenticate"}));
  EXPECT_EQ(ROUTES.front().path, "/identify_token");
  EXPECT_EQ(ROUTES.back().path, "/unregister");
  // State-changing GET routes and reading POST routes stay as they are registered.
  EXPECT_EQ(find_route("/clearMyJobHistory")->method, Method::kGet);
  EXPECT_EQ(find_route("/groupOwnerInfo")->method, Method::kPost);
  EXPECT_EQ(find_route("/stopLanding")->handler, "stop_landing");
}

TEST(RouteIndex, MatchesPathsExactly) {
  for (const char* path : {"/getMyUUID/", "/getmyuuid", "/GETMYUUID", "getMyUUID", "/", "",
                           "//getMyUUID", "/getMyUUID?x=1", "/getMyUUIDs"})
    EXPECT_EQ(find_route(path), nullptr) << path;
}

TEST(RouteIndex, TellsTheMethodsOfARoute) {
  const Route& get = *find_route("/getMyUUID");
  const Route& post = *find_route("/register");
  EXPECT_TRUE(serves_method(get, "GET"));
  EXPECT_TRUE(serves_method(get, "HEAD"));
  EXPECT_FALSE(serves_method(get, "POST"));
  EXPECT_TRUE(serves_method(post, "POST"));
  for (const char* method : {"GET", "HEAD", "PUT", "post", "OPTIONS"})
    EXPECT_FALSE(serves_method(post, method)) << method;
  EXPECT_EQ(allowed_methods(get), "GET, HEAD, OPTIONS");
  EXPECT_EQ(allowed_methods(post), "OPTIONS, POST");
}

// The daemon serves every guarded route through an endpoint of its own.
TEST(RouteIndex, EveryGuardedRouteHasOneEndpoint) {
  std::multiset<std::string_view> served;
  for (const EndpointRow& row : guarded_endpoints()) served.insert(row.handler);
  std::multiset<std::string_view> guarded;
  for (const Route& route : ROUTES)
    if (route.guarded) guarded.insert(route.handler);
  EXPECT_EQ(served, guarded);
  EXPECT_EQ(guarded.size(), 48u);
}

// The README's table of routes, by path: the method and body members of each row, as written.
std::map<std::string, std::pair<std::string, std::string>> readme_routes() {
  std::ifstream readme(README_PATH);
  EXPECT_TRUE(readme) << README_PATH;
  std::map<std::string, std::pair<std::string, std::string>> rows;
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| `/")) continue;
    std::vector<std::string> cells;
    for (std::size_t start = 2, end; (end = line.find(" | ", start)) != std::string::npos;
         start = end + 3)
      cells.push_back(line.substr(start, end - start));
    EXPECT_EQ(cells.size(), 3u) << line;
    if (cells.size() < 3) continue;
    const std::string path = cells[0].substr(1, cells[0].size() - 2);  // without the backticks
    EXPECT_TRUE(rows.emplace(path, std::pair(cells[1], cells[2])).second) << "twice: " << path;
  }
  return rows;
}

// How the README writes a route's method and body members.
std::pair<std::string, std::string> as_written(const Route& route) {
  std::string members;
  for (const RequiredKey& member : route.body.list()) {
    if (!members.empty()) members += ", ";
    members.append("`").append(member.key).append("`");
    if (member.conversion == Conversion::truth) members += " (truth value)";
  }
  return {route.method == Method::kGet ? "GET" : "POST", members.empty() ? "none" : members};
}

// A user learns what each route takes from the README: its table lists every row of the index,
// with its method and body members, and nothing else.
TEST(RouteIndex, TheReadmesTableOfRoutesHoldsEveryRowAsItIs) {
  std::map<std::string, std::pair<std::string, std::string>> readme = readme_routes();
  for (const Route& route : ROUTES) {
    const auto found = readme.find(std::string(route.path));
    if (found == readme.end()) {
      ADD_FAILURE() << "the README's table of routes lacks " << route.path;
      continue;
    }
    EXPECT_EQ(found->second, as_written(route)) << route.path;
    readme.erase(found);
  }
  for (const auto& [path, row] : readme) ADD_FAILURE() << "the README lists no route " << path;
}

// A route takes its body members in the order of its row; only POST routes take any.
TEST(RouteIndex, NamesTheBodyMembersOfEachRoute) {
  for (const Route& route : ROUTES) {
    if (route.method == Method::kGet) {
      EXPECT_TRUE(route.body.empty()) << route.path;
    }
  }
  const auto members = route_named("respondToGroupRequest").body.list();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "gName");
  EXPECT_EQ(members[2].key, "accept");
  EXPECT_EQ(members[2].conversion, Conversion::truth);
  EXPECT_EQ(route_named("stop_landing").body.list()[0].key, "job_id");
  EXPECT_THROW(route_named("nothing"), std::logic_error);
}

}  // namespace
}  // namespace velmora::daemon
