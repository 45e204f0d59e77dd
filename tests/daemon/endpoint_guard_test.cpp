// The endpoint guard through HTTPS against the real server, with a real node object on the fakes:
// each of its five steps and the failures it lets through to the server's own 500 page.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "api_fixture.hpp"
#include "testing/fakes/token_minter.hpp"
#include "velmora/daemon/route_handlers.hpp"
#include "velmora/model/velmora.hpp"
#include "velmora/utils/result_json.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::daemon {
namespace {

using utils::string_to_result_json;

// The node's endpoints, but for three of the test: "/getMyName" answers a refusal of its own
// (with the node's user name), "/declareFriend" the "uuid" member of its body, "/unregister",
// whose row names no member, the body it is given.
EndpointTable test_endpoints() {
  // Starts from the real table and swaps endpoints by handler name, so every other guarded route
  // keeps its real endpoint.
  EndpointTable endpoints = guarded_endpoints();
  for (EndpointRow& row : endpoints) {
    if (row.handler == "getMyName") {
      // Answers with success false, yet the guard still sends it with status 200, since this is
      // the endpoint's own text.
      row.endpoint = [](model::Velmora& gobj, const utils::Value&) {
        return string_to_result_json(false, 0, "refused for " + gobj.network()->username());
      };
    } else if (row.handler == "declareFriend") {
      // at throws when "uuid" is absent; the failure test relies on this and expects 500 with the
      // text 'uuid'.
      row.endpoint = [](model::Velmora&, const utils::Value& body) {
        return string_to_result_json(true, 0, body.at("uuid").get<std::string>());
      };
    } else if (row.handler == "unregister") {
      // Dumps whatever body it is given; for a route whose row names no member, that is an empty
      // object, whatever the request body was.
      row.endpoint = [](model::Velmora&, const utils::Value& body) {
        return string_to_result_json(true, 0, body.dump());
      };
    }
  }
  return endpoints;
}

class EndpointGuard : public ApiFixture {
 protected:
  EndpointGuard() : ApiFixture(test_endpoints()) {}

  // The messages of the guard's log lines, without the dispatcher's.
  std::vector<std::string> guard_log() const {
    // Keeps only error-level records and drops the dispatcher's "Exception on" lines, which belong
    // to failures the server answers.
    std::vector<std::string> messages;
    for (const auto& record : daemon_log_.records())
      if (record.level == utils::log::kError && !record.message.starts_with("Exception on"))
        messages.push_back(record.message);
    return messages;
  }

  utils::log::LogCapture daemon_log_{"velmora.daemon"};
};

// Before any login no node exists, so every guarded route refuses with 500 and the guard never
// asks the identity provider about the token.
TEST_F(EndpointGuard, BeforeTheLoginEveryGuardedRouteAnswersUnauthenticatedAndAsksNoOne) {
  const std::string token = access_token();
  for (const Route& route : ROUTES) {
    if (!route.guarded) continue;
    SCOPED_TRACE(route.path);
    // Each route is tried with no header and with a valid token, which shows the refusal comes
    // before any token check.
    for (const httplib::Headers& headers : {httplib::Headers{}, bearer(token)}) {
      const httplib::Result result = route.method == Method::kGet
                                         ? get(std::string(route.path), headers)
                                         : post(std::string(route.path), "{}", headers);
      expect_answer(result, 500, kJson, string_to_result_json(false, -1, "User unauthenticated"));
    }
  }
  EXPECT_EQ(idp_->userinfo_calls(token), 0);
  // One log line per request: two header sets for each guarded route.
  EXPECT_EQ(guard_log(),
            std::vector<std::string>(2 * 48, "Endpoint called before model construction"));
}

// After a login, each malformed or invalid Authorization header gets 401 with its own description.
// The declareFriend endpoint would answer 200 with the uuid, so a 200 would mean it ran.
TEST_F(EndpointGuard, RefusesEachBadTokenWith401AndNeverRunsTheEndpoint) {
  log_in();
  const testing::TokenMinter minter;
  utils::Value claims = testing::TokenMinter::claims(idp_->domain(), kAudience);
  utils::Value expired = claims;
  // Setting exp equal to iat makes the token already expired when it is issued.
  expired["exp"] = expired["iat"];
  utils::Value other_audience = claims;
  other_audience["aud"] = "https://elsewhere.example";
  const std::pair<std::string, std::string> refused[] = {
      {"", "Authorization header is expected"},
      {"Basic abc", "Authorization header must start with Bearer"},
      {"Bearer", "Token not found"},
      {"Bearer a b", "Authorization header must be 'Bearer {token}'"},
      {"Bearer abc", "Incorrectly formatted authentication token"},
      {"Bearer " + minter.rs256(claims, {{"kid", "unknown"}}), "Unable to find appropriate key"},
      {"Bearer " + testing::TokenMinter::with_fresh_key(minter.kid()).rs256(claims),
       "Invalid signature."},
      {"Bearer " + minter.rs256(expired), "Expired token signature."},
      {"Bearer " + minter.rs256(other_audience), "Invalid token claims."},
  };
  for (const auto& [header, description] : refused) {
    SCOPED_TRACE(header);
    const httplib::Headers headers =
        header.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", header}};
    expect_answer(post("/declareFriend", R"({"uuid": "x"})", headers), 401, kJson,
                  string_to_result_json(false, -1, description));
  }
  // Each refusal logs "Authorization Failed" once, with the exception's type and text in
  // error_text. The last case is the wrong audience.
  EXPECT_EQ(guard_log(), std::vector<std::string>(std::size(refused), "Authorization Failed"));
  EXPECT_EQ(daemon_log_.records().back().error_text,
            "velmora::daemon::AuthError: Invalid token claims.");
}

// These headers make the guard throw something it does not turn into a JSON answer, so the
// server's own 500 page comes out and the guard logs nothing. The three are a header of control
// characters, a token with a null kid, and a token whose userinfo lookup answers 503.
TEST_F(EndpointGuard, LetsTheServerAnswerWhatTheTokenChecksAndTheLookupThrowOtherwise) {
  log_in();
  // Variant 1 gives a different token text for the same user, so the 503 answer set below affects
  // only this token.
  const std::string failing_lookup = access_token(networking::kUser, 1);
  idp_->set_userinfo_answer(failing_lookup, {503, "down for a while", "text/plain"});
  for (const std::string& header :
       {std::string("\v\f"),
        "Bearer " +
            testing::TokenMinter().rs256(testing::TokenMinter::claims(idp_->domain(), kAudience),
                                         {{"kid", nullptr}}),
        "Bearer " + failing_lookup}) {
    SCOPED_TRACE(header);
    expect_server_page(get("/getMyName", {{"Authorization", header}}), 500);
  }
  EXPECT_TRUE(guard_log().empty());
}

// A valid token of another user, or of a name that differs only in case, gets 403 with the JSON
// refusal as its body but an HTML content type.
TEST_F(EndpointGuard, RefusesATokenOfAnotherUserWith403AndNoJsonType) {
  log_in();
  const std::string answer =
      string_to_result_json(false, -1, "Access token userinfo != Refresh token userinfo");
  for (const std::string& user : {kOtherUser, std::string("Ada")}) {  // exact, with case
    expect_answer(post("/declareFriend", R"({"uuid": "x"})", bearer(access_token(user))), 403, kHtml,
                  answer);
  }
  EXPECT_EQ(guard_log(),
            std::vector<std::string>(2, "Access token userinfo != Refresh token userinfo"));
}

// The endpoint's text is sent unchanged with status 200, even when its success flag is false.
TEST_F(EndpointGuard, SendsTheEndpointsTextWith200WhateverItsFlag) {
  log_in();
  const httplib::Headers headers = bearer(access_token());
  expect_answer(get("/getMyName", headers), 200, kJson,
                string_to_result_json(false, 0, "refused for " + networking::kUser));
  expect_answer(post("/declareFriend", R"({"uuid": 7, "other": 1})", headers), 200, kJson,
                string_to_result_json(true, 0, "7"));
  // A route whose row names no member does not read the body.
  expect_answer(post("/unregister", "{not json", headers), 200, kJson,
                string_to_result_json(true, 0, "{}"));
  EXPECT_TRUE(guard_log().empty());
}

// An endpoint's failure becomes 500 with its text as msg. The cases are a missing member's key in
// quotes, a body that is not an object, and the JSON decoder's message for bad text. The guard
// logs the handler's name each time.
TEST_F(EndpointGuard, AnswersAnEndpointsFailureWith500AndItsTextAndLogsTheEndpointsName) {
  log_in();
  const httplib::Headers headers = bearer(access_token());
  struct Case {
    std::string path;
    std::string body;
    std::string message;
  };
  const Case failures[] = {
      {"/declareFriend", R"({"id": "x"})", "'uuid'"},
      {"/declareFriend", "[1]", "the request body must be a JSON object, not list"},
      {"/declareFriend", "{not json", ""},  // the decoder's text, checked below
  };
  for (const Case& failure : failures) {
    SCOPED_TRACE(failure.path + " " + failure.body);
    const httplib::Result result = post(failure.path, failure.body, headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->get_header_value("Content-Type"), kJson);
    const utils::Value answer = utils::Value::parse(result->body);
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["code"], -1);
    // The decoder's wording is not fixed here, so only its prefix is compared.
    if (failure.message.empty()) {
      EXPECT_TRUE(answer["msg"].get<std::string>().starts_with("Failed to decode JSON object: "))
          << answer["msg"];
    } else {
      EXPECT_EQ(answer["msg"], failure.message);
    }
  }
  EXPECT_EQ(guard_log(), std::vector<std::string>(3, "Endpoint failed: declareFriend"));
}

// The start stops at a table that does not give each guarded route one endpoint.
TEST(RouteHandlers, RefuseATableWithoutOneEndpointForEachGuardedRoute) {
  // route_handlers checks the table against ROUTES. A table missing getMyUUID, one giving it a
  // null endpoint, and ones adding "nothing", "authenticate" or a second getMyUUID each throw
  // std::logic_error.
  ApiState state({}, {"login.example", kAudience}, {});
  EXPECT_NO_THROW(route_handlers(&state, guarded_endpoints()));
  const Endpoint endpoint = [](model::Velmora&, const utils::Value&) { return std::string(); };
  const auto with = [](std::vector<EndpointRow> rows) {
    EndpointTable table = guarded_endpoints();
    table.insert(table.end(), rows.begin(), rows.end());
    return table;
  };
  EndpointTable missing = guarded_endpoints();
  std::erase_if(missing, [](const EndpointRow& row) { return row.handler == "getMyUUID"; });
  EndpointTable null_endpoint = missing;
  null_endpoint.push_back({"getMyUUID", nullptr});
  for (const EndpointTable& table :
       {missing, null_endpoint, with({{"nothing", endpoint}}), with({{"authenticate", endpoint}}),
        with({{"getMyUUID", endpoint}})})
    EXPECT_THROW(route_handlers(&state, table), std::logic_error);
  // The message names both the route's path and the handler it lacks.
  try {
    route_handlers(&state, missing);
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "no endpoint serves the route /getMyUUID (its handler getMyUUID)");
  }
}

}  // namespace
}  // namespace velmora::daemon
