// The HTTP front as an OAuth 2.1 resource server, the built binary against a
// loopback authorization server stub (its metadata and JWKS; keys made at run
// time, tokens signed here) and the scripted Open API: the protected resource
// metadata, the challenge of a 401, a good token's call (its caller logged,
// its token kept from the Open API), one table of forged and wrong tokens,
// the refetch bound on unknown key ids, scopes, keys beside OAuth, the
// settings that make the server exit 2, and an issuer that fails at start.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "json/writer.h"
#include "support/http_client.h"
#include "support/http_server_process.h"
#include "support/jose_keys.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"
#include "text/base64.h"

namespace orvane::testing {
namespace {

using Env = std::map<std::string, std::string>;
using oauth::testing::KeyPair;

constexpr char kPublicUrl[] = "https://mcp.example.test/mcp";
constexpr char kMetadataUrl[] = "https://mcp.example.test/.well-known/oauth-protected-resource/mcp";
constexpr char kJwksPath[] = "/jwks";
constexpr char kUserInfo[] = R"({"code":0,"msg":"ok","data":{"name":"u"}})";

long long Now() { return static_cast<long long>(std::time(nullptr)); }

// The authorization server: metadata at |metadata_path| of its origin, for
// the issuer |issuer_path| below it, and its JWKS (an RSA and an EC key).
struct Issuer {
  explicit Issuer(std::string issuer_path = "",
                  std::string metadata_path = "/.well-known/oauth-authorization-server")
      : url("http://127.0.0.1:" + std::to_string(stub.port()) + issuer_path) {
    stub.Reply(metadata_path, StubReply{json::Write(Json{
                                  {"issuer", url},
                                  {"jwks_uri", Origin() + kJwksPath},
                                  {"authorization_endpoint", url + "/authorize"},
                              })});
    PublishKeys({oauth::testing::PublicJwk(rsa, "rsa-1"), oauth::testing::PublicJwk(ec, "ec-1")});
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(stub.port()); }
  void PublishKeys(const std::vector<Json>& jwks) {
    stub.Reply(kJwksPath, StubReply{oauth::testing::JwksDocument(Json(jwks))});
  }
  size_t KeyFetches() const { return stub.requests_to(kJwksPath).size(); }

  // The claims of a good token for this server, valid for an hour.
  Json Claims() const {
    return {
        {"iss", url},       {"aud", kPublicUrl}, {"sub", "user-42"},    {"client_id", "claude"},
        {"iat", Now() - 5}, {"nbf", Now() - 5},  {"exp", Now() + 3600}, {"scope", "orvane.read"}};
  }
  static Json Header(std::string_view alg, std::string_view kid) {
    return {{"alg", alg}, {"kid", kid}, {"typ", "at+jwt"}};
  }
  std::string Token(const Json& claims) const {
    return oauth::testing::SignedToken(Header("RS256", "rsa-1"), claims, rsa);
  }
  std::string GoodToken() const { return Token(Claims()); }

  StubOpenApi stub{0};
  KeyPair rsa = oauth::testing::MakeRsa();
  KeyPair ec = oauth::testing::MakeEc();
  std::string url;
};

Env OAuthEnv(const std::string& dir, const Issuer& issuer, Env more = {}) {
  Env env = LocalEnv(dir);
  env["MCP_OAUTH_ISSUER"] = issuer.url;
  env["MCP_PUBLIC_URL"] = kPublicUrl;
  for (auto& [name, value] : more) env[name] = value;
  return env;
}

// A call of get_user_info with |authorization| (none when empty).
HttpCall UserInfoCall(const HttpServerProcess& server, const std::string& authorization,
                      const std::string& path = "/mcp") {
  std::vector<std::string> more;
  if (!authorization.empty()) more.push_back("Authorization: " + authorization);
  return {"POST", server.Url(path),
          R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_user_info"}})",
          McpHeaders(more)};
}

bool CallWorked(const HttpReply& r) {
  return r.status == 200 && Contains(r.body, R"(\"name\":\"u\")") &&
         !Contains(r.body, R"("isError":true)");
}

std::string Header(const HttpReply& r, const std::string& name) {
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? "<none>" : it->second;
}

class OAuthE2E : public ::testing::Test {
 protected:
  OAuthE2E() {
    openapi.ReplyToken("upstream-token");
    openapi.Reply("/open/v1/user_info", StubReply{kUserInfo});
  }

  // Starts the server for |issuer|, and waits for its keys to be read.
  std::unique_ptr<HttpServerProcess> Start(const Issuer& issuer, Env more = {}) {
    auto server = std::make_unique<HttpServerProcess>(OAuthEnv(dir.path(), issuer, more));
    EXPECT_NE(server->port(), 0) << server->process().Stderr();
    EXPECT_TRUE(server->process().WaitForStderr("authorization server keys read"))
        << server->process().Stderr();
    return server;
  }

  // Sends |call| to |server|, noting where its log stands first.
  HttpReply Send(HttpServerProcess& server, const HttpCall& call) {
    mark_ = server.process().Stderr().size();
    return Fetch(call);
  }
  // The log line of the request sent last by Send: the server writes it
  // once the answer is written, so it is waited for (5 s at most).
  std::string LastRequestLine(HttpServerProcess& server) {
    for (int i = 0; i < 500; ++i) {
      const std::string all = server.process().Stderr();
      const size_t at = all.find("http request", mark_);
      const size_t end = at == std::string::npos ? at : all.find('\n', at);
      if (end != std::string::npos) return all.substr(at, end - at);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  StubOpenApi openapi;  // on 127.0.0.1:8012, as ENV=local has it
  TempDir dir;
  size_t mark_ = 0;
};

// The metadata documents, the challenge of a request without a token, and a
// good token's call: its caller in the log, its token never sent on.
TEST_F(OAuthE2E, MetadataChallengeAndAGoodToken) {
  Issuer issuer;
  auto server = Start(issuer);
  const std::string document = R"({"authorization_servers":[")" + issuer.url +
                               R"("],"bearer_methods_supported":["header"],"resource":")" +
                               kPublicUrl + R"("})";
  for (const char* path :
       {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"}) {
    SCOPED_TRACE(path);
    const HttpReply r = Fetch({"GET", server->Url(path), "", {}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, document);
    EXPECT_EQ(Header(r, "content-type"), "application/json");
    EXPECT_EQ(Fetch({"POST", server->Url(path), "{}", McpHeaders()}).status, 405);
  }

  const HttpReply none = Send(*server, UserInfoCall(*server, ""));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(Header(none, "www-authenticate"),
            std::string("Bearer resource_metadata=\"") + kMetadataUrl + "\"");
  EXPECT_TRUE(Contains(LastRequestLine(*server), R"(refused="no Authorization header")"));

  const std::string token = issuer.GoodToken();
  const HttpReply good = Send(*server, UserInfoCall(*server, "Bearer " + token));
  EXPECT_TRUE(CallWorked(good)) << good.status << " " << good.body;
  const std::string line = LastRequestLine(*server);
  EXPECT_TRUE(Contains(line, R"(status="200")")) << line;
  EXPECT_TRUE(Contains(line, R"(sub="user-42")")) << line;
  EXPECT_TRUE(Contains(line, R"(client_id="claude")")) << line;
  // The Open API was called with the deployment's own token, and saw
  // nothing of the access token.
  const auto upstream = openapi.requests_to("/open/v1/user_info");
  ASSERT_EQ(upstream.size(), 1u);
  for (const auto& [name, value] : upstream[0].headers) {
    EXPECT_FALSE(Contains(value, token.substr(0, 40))) << name;
  }
  EXPECT_FALSE(Contains(upstream[0].target, token.substr(0, 40)));
  EXPECT_FALSE(Contains(server->process().Stderr(), token.substr(token.rfind('.'))));
}

// Every forged or wrong token, one request each: 401 with the challenge and
// error="invalid_token", and the reason in the request's log line.
TEST_F(OAuthE2E, ForgedAndWrongTokensAreRefused) {
  Issuer issuer;
  auto server = Start(issuer);
  const KeyPair stranger = oauth::testing::MakeRsa();
  auto claims_with = [&](const std::function<void(Json&)>& change) {
    Json c = issuer.Claims();
    change(c);
    return issuer.Token(c);
  };
  const std::string good = issuer.GoodToken();
  const std::string input =
      oauth::testing::SigningInput(Issuer::Header("none", "rsa-1"), issuer.Claims());
  const std::string hs_input =
      oauth::testing::SigningInput(Issuer::Header("HS256", "rsa-1"), issuer.Claims());
  const Expected<std::string> hs_mac =
      crypto::HmacSha256(oauth::testing::PublicPem(issuer.rsa), hs_input);
  ASSERT_TRUE(hs_mac.has_value());
  Json changed = issuer.Claims();
  changed["sub"] = "admin";
  const std::string tampered = good.substr(0, good.find('.') + 1) +
                               base64::EncodeUrl(json::Write(changed)) +
                               good.substr(good.rfind('.'));

  const struct {
    const char* name;
    std::string authorization;
    std::string path;
    long status;
    const char* reason;  // in the log line
  } cases[] = {
      {"expired", "Bearer " + claims_with([](Json& c) {
                    c["exp"] = Now() - 120;
                    c["iat"] = Now() - 3600;
                  }),
       "/mcp", 401, "expired"},
      {"not yet valid", "Bearer " + claims_with([](Json& c) { c["nbf"] = Now() + 3600; }), "/mcp",
       401, "not yet valid (nbf)"},
      {"wrong iss", "Bearer " + claims_with([](Json& c) { c["iss"] = "http://127.0.0.1:1/other"; }),
       "/mcp", 401, "wrong issuer"},
      {"aud of another resource",
       "Bearer " + claims_with([](Json& c) { c["aud"] = "https://other.example.test/mcp"; }),
       "/mcp", 401, "audience is another resource"},
      {"no aud", "Bearer " + claims_with([](Json& c) { c.erase("aud"); }), "/mcp", 401,
       "no audience"},
      {"signature of another key",
       "Bearer " +
           oauth::testing::SignedToken(Issuer::Header("RS256", "rsa-1"), issuer.Claims(), stranger),
       "/mcp", 401, "bad signature"},
      {"alg none", "Bearer " + input + ".", "/mcp", 401, "algorithm not allowed: none"},
      {"HS256 signed with the RSA public key",
       "Bearer " + hs_input + "." + base64::EncodeUrl(*hs_mac), "/mcp", 401,
       "algorithm not allowed: HS256"},
      {"payload changed after signing", "Bearer " + tampered, "/mcp", 401, "bad signature"},
      {"unknown kid",
       "Bearer " + oauth::testing::SignedToken(Issuer::Header("RS256", "forged-0"), issuer.Claims(),
                                               stranger),
       "/mcp", 401, "unknown key id"},
      {"not a JWT", "Bearer not-a-token", "/mcp", 401, "malformed token: not three parts"},
      {"not Bearer", "Basic dXNlcjpwYXNz", "/mcp", 401,
       "the Authorization header is not Bearer TOKEN"},
      {"token in the query string", "", "/mcp?access_token=" + good, 401,
       "a token in the query string is not accepted"},
      {"token in the query string beside one in the header", "Bearer " + good,
       "/mcp?x=1&access_token=" + good, 401, "a token in the query string is not accepted"},
  };
  const std::string challenge =
      std::string("Bearer resource_metadata=\"") + kMetadataUrl + "\", error=\"invalid_token\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply r = Send(*server, UserInfoCall(*server, c.authorization, c.path));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Header(r, "www-authenticate"), challenge);
    EXPECT_TRUE(Contains(r.body, "Unauthorized: the access token is not valid")) << r.body;
    const std::string line = LastRequestLine(*server);
    EXPECT_TRUE(Contains(line, std::string("refused=\"") + c.reason + "\"")) << line;
  }
  // No call reached the Open API.
  EXPECT_TRUE(openapi.requests_to("/open/v1/user_info").empty());

  // A token over 16 KiB does not fit the 16 KiB head: refused before the
  // token is looked at.
  const std::string huge = "Bearer " + good + std::string(16 * 1024, 'A');
  EXPECT_EQ(Send(*server, UserInfoCall(*server, huge)).status, 431);
}

// 100 tokens in a row under unknown key ids: one JWKS refetch in all, and a
// new key published since then is found by the next refetch only after the
// interval, while the keys held still serve.
TEST_F(OAuthE2E, UnknownKeyIdsRefetchTheKeysOnce) {
  Issuer issuer;
  auto server = Start(issuer);
  ASSERT_EQ(issuer.KeyFetches(), 1u);
  const KeyPair stranger = oauth::testing::MakeRsa();
  std::vector<HttpCall> calls;
  for (int i = 0; i < 100; ++i) {
    calls.push_back(UserInfoCall(
        *server, "Bearer " + oauth::testing::SignedToken(
                                 Issuer::Header("RS256", "forged-" + std::to_string(i)),
                                 issuer.Claims(), stranger)));
  }
  // Half at once, then half one after another.
  std::vector<HttpReply> replies = FetchAll({calls.begin(), calls.begin() + 50});
  for (size_t i = 50; i < calls.size(); ++i) replies.push_back(Fetch(calls[i]));
  for (const HttpReply& r : replies) EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_EQ(issuer.KeyFetches(), 2u);
  EXPECT_TRUE(Contains(server->process().Stderr(), R"(refused="unknown key id)"));
  // The keys held still serve.
  EXPECT_TRUE(CallWorked(Send(*server, UserInfoCall(*server, "Bearer " + issuer.GoodToken()))));
  EXPECT_EQ(issuer.KeyFetches(), 2u);
}

// MCP_OAUTH_SCOPES: the challenge names them; a token without one of them
// is answered 403 insufficient_scope; one with all of them is served.
TEST_F(OAuthE2E, MissingScopesAreForbidden) {
  Issuer issuer;
  auto server = Start(issuer, {{"MCP_OAUTH_SCOPES", "orvane.read  orvane.write"}});
  const std::string scoped = std::string("Bearer resource_metadata=\"") + kMetadataUrl +
                             "\", scope=\"orvane.read orvane.write\"";
  const HttpReply none = Send(*server, UserInfoCall(*server, ""));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(Header(none, "www-authenticate"), scoped);

  const HttpReply narrow = Send(*server, UserInfoCall(*server, "Bearer " + issuer.GoodToken()));
  EXPECT_EQ(narrow.status, 403) << narrow.body;
  EXPECT_EQ(Header(narrow, "www-authenticate"), scoped + ", error=\"insufficient_scope\"");
  EXPECT_TRUE(Contains(LastRequestLine(*server), "refused=\"missing scope"))
      << LastRequestLine(*server);

  Json claims = issuer.Claims();
  claims["scope"] = "orvane.write other orvane.read";
  EXPECT_TRUE(CallWorked(Send(*server, UserInfoCall(*server, "Bearer " + issuer.Token(claims)))));
  const HttpReply document =
      Fetch({"GET", server->Url("/.well-known/oauth-protected-resource/mcp"), "", {}});
  EXPECT_TRUE(Contains(document.body, R"("scopes_supported":["orvane.read","orvane.write"])"))
      << document.body;
}

// MCP_API_KEYS_FILE beside OAuth: a key is served as a key, a token as a
// token, anything else refused as a token; and OAuth lets the server listen
// on a non-loopback address. The issuer publishes its metadata at the
// OpenID Connect place only, below the issuer's path.
TEST_F(OAuthE2E, KeysBesideOAuth) {
  Issuer issuer("/realms/main", "/realms/main/.well-known/openid-configuration");
  const std::string keys = dir.path() + "/keys";
  WriteFile(keys, "# agents\nkey-of-an-agent\n");
  auto server = std::make_unique<HttpServerProcess>(
      OAuthEnv(dir.path(), issuer, {{"MCP_API_KEYS_FILE", keys}}), "0.0.0.0:0");
  ASSERT_NE(server->port(), 0) << server->process().Stderr();
  ASSERT_TRUE(server->process().WaitForStderr("authorization server keys read"))
      << server->process().Stderr();

  EXPECT_TRUE(CallWorked(Send(*server, UserInfoCall(*server, "Bearer key-of-an-agent"))));
  EXPECT_TRUE(Contains(LastRequestLine(*server), R"(access="key")"));
  EXPECT_TRUE(CallWorked(Send(*server, UserInfoCall(*server, "Bearer " + issuer.GoodToken()))));
  EXPECT_TRUE(Contains(LastRequestLine(*server), R"(sub="user-42")"));
  const HttpReply wrong = Send(*server, UserInfoCall(*server, "Bearer key-of-another"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(Contains(Header(wrong, "www-authenticate"), "error=\"invalid_token\""));
  EXPECT_TRUE(Contains(LastRequestLine(*server), "refused=\"malformed token"));
}

// An issuer that gives no metadata at start: the server starts and says so;
// a token is answered 503 while no keys are known, and discovery is tried
// again on demand at most once a minute.
TEST_F(OAuthE2E, AnIssuerDownAtStart) {
  StubOpenApi down(0);
  Issuer issuer;
  Env env = OAuthEnv(dir.path(), issuer);
  env["MCP_OAUTH_ISSUER"] = "http://127.0.0.1:" + std::to_string(down.port());
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  ASSERT_TRUE(server.process().WaitForStderr("could not be reached at start"))
      << server.process().Stderr();
  const size_t at_start = down.requests().size();
  EXPECT_EQ(at_start, 2u);  // the RFC 8414 place and the OpenID Connect one
  for (int i = 0; i < 3; ++i) {
    const HttpReply r = Send(server, UserInfoCall(server, "Bearer " + issuer.GoodToken()));
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(Header(r, "retry-after"), "60");
  }
  // One try on demand, for the first of the three.
  EXPECT_EQ(down.requests().size(), 2 * at_start);
  EXPECT_TRUE(Contains(LastRequestLine(server), "refused=\"the authorization server's keys"));
}

// --check with OAuth: the issuer's metadata and keys fetched, the issuer,
// the keys and their algorithms named; or what failed.
TEST_F(OAuthE2E, CheckNamesTheIssuerAndItsKeys) {
  Issuer issuer;
  StubOpenApi down(0);
  const std::string down_url = "http://127.0.0.1:" + std::to_string(down.port());
  const std::string keys = dir.path() + "/keys";
  WriteFile(keys, "key-of-an-agent\n");
  const struct {
    const char* name;
    Env more;
    std::string line;
  } cases[] = {
      {"issuer",
       {},
       "ok   HTTP settings: http://127.0.0.1:8080/mcp, access OAuth, issuer " + issuer.url +
           ": 2 keys (RSA, EC P-256)\n"},
      {"issuer and keys",
       {{"MCP_API_KEYS_FILE", keys}},
       "ok   HTTP settings: http://127.0.0.1:8080/mcp, access OAuth, issuer " + issuer.url +
           ": 2 keys (RSA, EC P-256), 1 key read\n"},
      {"issuer without metadata",
       {{"MCP_OAUTH_ISSUER", down_url}},
       "fail HTTP settings: MCP_OAUTH_ISSUER: no metadata for the issuer \"" + down_url + "\": " +
           down_url + "/.well-known/oauth-authorization-server: the metadata has no \"issuer\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = OAuthEnv(dir.path(), issuer, c.more);
    env["APP_ID"] = "";
    const HttpCheck check = CheckHttp(env, "127.0.0.1:8080", 10000);
    EXPECT_TRUE(check.ended);
    EXPECT_TRUE(Contains(check.out, c.line)) << check.out;
  }
}

// Settings that make serving impossible: exit 2 with one line.
TEST(OAuthSettingsE2E, BadSettingsExitTwo) {
  TempDir dir;
  const struct {
    const char* name;
    Env env;
    const char* line;
  } cases[] = {
      {"no public URL",
       {{"MCP_OAUTH_ISSUER", "https://login.example.test"}},
       "orvane-mcp-server: MCP_OAUTH_ISSUER is set but MCP_PUBLIC_URL is not: set it to this "
       "server's URL as clients reach it, e.g. https://mcp.example.com/mcp\n"},
      {"issuer over http",
       {{"MCP_OAUTH_ISSUER", "http://login.example.test"}, {"MCP_PUBLIC_URL", kPublicUrl}},
       "orvane-mcp-server: MCP_OAUTH_ISSUER \"http://login.example.test\" is not https: http is "
       "accepted only for a loopback host\n"},
      {"issuer no URL",
       {{"MCP_OAUTH_ISSUER", "login.example.test"}, {"MCP_PUBLIC_URL", kPublicUrl}},
       nullptr},
      {"public URL with a query",
       {{"MCP_OAUTH_ISSUER", "https://login.example.test"},
        {"MCP_PUBLIC_URL", "https://mcp.example.test/mcp?x=1"}},
       "orvane-mcp-server: MCP_PUBLIC_URL \"https://mcp.example.test/mcp?x=1\" has a query or a "
       "fragment: give the URL without them\n"},
      {"public URL over http",
       {{"MCP_OAUTH_ISSUER", "https://login.example.test"},
        {"MCP_PUBLIC_URL", "http://mcp.example.test/mcp"}},
       "orvane-mcp-server: MCP_PUBLIC_URL \"http://mcp.example.test/mcp\" is not https: http is "
       "accepted only for a loopback host\n"},
      {"scope with a quote",
       {{"MCP_OAUTH_ISSUER", "https://login.example.test"},
        {"MCP_PUBLIC_URL", kPublicUrl},
        {"MCP_OAUTH_SCOPES", "read \"write"}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = LocalEnv(dir.path());
    for (const auto& [name, value] : c.env) env[name] = value;
    HttpServerProcess server(env, "0.0.0.0:0");
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server.process().Wait(10000), 2);
    const std::string err = server.process().Stderr();
    if (c.line != nullptr) {
      EXPECT_EQ(err, c.line);
    } else {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.rfind("orvane-mcp-server: MCP_", 0), 0u) << err;
    }
  }
}

}  // namespace
}  // namespace orvane::testing
