#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "gateway/cgi_parameters.h"
#include "gateway/debug_trigger.h"
#include "gateway/logged_body.h"
#include "gateway/page_charset.h"
#include "gateway/php_answer.h"
#include "gateway/php_command.h"
#include "gateway/secret_filter.h"
#include "text/ascii.h"
#include "support/temp_dir.h"

namespace pagewick::gateway {
namespace {

// Xdebug's own triggers, wherever Xdebug itself takes them from; nothing else.
TEST(DebugTrigger, TakesXdebugsTriggersFromTheQueryAFormBodyOrACookie) {
  struct Case {
    std::string name;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool asks;
  };
  const std::string form = "application/x-www-form-urlencoded";
  const std::vector<Case> cases{
      {"nothing", "a=1", {{"Cookie", "PHPSESSID=x"}}, "", false},
      {"XDEBUG_SESSION cookie", "", {{"Cookie", "PHPSESSID=x; XDEBUG_SESSION=VSCODE"}}, "", true},
      {"cookie header in any case, no blank", "", {{"cookie", "XDEBUG_SESSION=1;a=b"}}, "", true},
      {"XDEBUG_SESSION_START in the query", "XDEBUG_SESSION_START=phpstorm", {}, "", true},
      {"XDEBUG_TRIGGER without a value", "a=1&XDEBUG_TRIGGER", {}, "", true},
      {"XDEBUG_TRIGGER as a cookie", "", {{"Cookie", "XDEBUG_TRIGGER=1"}}, "", true},
      {"XDEBUG_SESSION in the query, as Xdebug takes it", "XDEBUG_SESSION=PHPSTORM", {}, "", true},
      {"XDEBUG_SESSION_STOP asks for none", "XDEBUG_SESSION_STOP=1", {}, "", false},
      {"a name that only begins like one", "XDEBUG_TRIGGERS=1&my_XDEBUG_TRIGGER=1", {}, "", false},
      {"a value that names one", "q=XDEBUG_TRIGGER", {{"Cookie", "a=XDEBUG_SESSION"}}, "", false},
      {"a form body", "", {{"Content-Type", form + "; charset=UTF-8"}}, "a=1&XDEBUG_SESSION_START=1", true},
      {"a body of another type", "", {{"Content-Type", "text/plain"}}, "XDEBUG_SESSION_START=1", false},
  };
  for (const Case& c : cases) {
    http::Request request;
    request.method = "POST";
    request.query = c.query;
    for (const auto& [name, value] : c.headers) request.headers.emplace_back(name, value);
    request.body = c.body;
    EXPECT_EQ(asksForDebugger(request), c.asks) << c.name;
  }
}

TEST(SecretFilter, HidesTheValuesOfFieldsThatNameSecretsAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"user=me&password=hunter2", "user=me&password=[filtered]"},
      {"PASSWD=a&pwd=b&pass=c", "PASSWD=[filtered]&pwd=[filtered]&pass=[filtered]"},
      // Roundcube, WordPress, Drupal and payment forms.
      {"_user=me&_pass=p&pass1=a&pass2=a&passphrase=b", "_user=me&_pass=[filtered]&pass1=[filtered]&pass2=[filtered]&"
                                                          "passphrase=[filtered]"},
      {"pin=1&CVV=2&cvc=3&card_number=4&credit_card=5&iban=6",
       "pin=[filtered]&CVV=[filtered]&cvc=[filtered]&card_number=[filtered]&credit_card=[filtered]&iban=[filtered]"},
      {"card%5Bpin%5D=1&card[cvv]=2&shipping=3&spinner=4&pinned=5",
       "card%5Bpin%5D=[filtered]&card[cvv]=[filtered]&shipping=3&spinner=4&pinned=5"},
      {"csrf_token=t&api_key=k&salt=s&crypted=c&otp=1&client_secret=x",
       "csrf_token=[filtered]&api_key=[filtered]&salt=[filtered]&crypted=[filtered]&otp=[filtered]&"
       "client_secret=[filtered]"},
      {"pass%77ord=x&new+password=y", "pass%77ord=[filtered]&new+password=[filtered]"},
      {"q=password&a=1&&b", "q=password&a=1&&b"},
      {"", ""},
      {"token", "token"},
  };
  for (const auto& [params, logged] : cases) EXPECT_EQ(filterSecrets(params), logged) << params;
}

TEST(PhpCommand, BuildsTheArgumentAndItsQuotedForm) {
  EXPECT_EQ(dispatcherArgument("/r/a.php", "GET", "http://h/a.php", ""), "_GX_filepath=/r/a.php&_GX_cmd=GET&_GX_httppath=http://h/a.php");
  EXPECT_EQ(dispatcherArgument("/r/a.php", "POST", "http://h/a.php?x=1", "x=1"),
            "_GX_filepath=/r/a.php&_GX_cmd=POST&_GX_httppath=http://h/a.php?x=1&x=1");
  const std::vector<std::pair<std::string, std::string>> quoting = {
      {"plain", "\"plain\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"end\\", "\"end\\\\\""},
      {"end\\\\", "\"end\\\\\\\\\""},
  };
  for (const auto& [raw, quoted] : quoting) EXPECT_EQ(quoteArgument(raw), quoted) << raw;
  EXPECT_EQ(commandLine("\"/php/php-cgi\"", "/bin/call.php", "x y"), "\"/php/php-cgi\" \"/bin/call.php\" \"x y\"");
  EXPECT_EQ(programOf("\"/php/php-cgi\""), "/php/php-cgi");
  EXPECT_EQ(programOf("/php/php-cgi"), "/php/php-cgi");
}

TEST(LoggedBody, ShowsEachKindOfBodyReadablyWithoutSecretsOrFileBytes) {
  struct Case {
    std::string name;
    std::string type;
    std::string body;
    std::string shown;
  };
  const std::string multipart = "--b\r\nContent-Disposition: form-data; name=\"a&b\"\r\n\r\nx=y\r\n"
                                "--b\r\nContent-Disposition: form-data; filename=\"f;1.txt\"; name=\"up\"\r\n\r\nBYTES\r\n"
                                "--b\r\nContent-Disposition: form-data; name=\"pwd\"\r\n\r\ns3\r\n--b--\r\n";
  const std::vector<Case> cases = {
      {"a form", "application/x-www-form-urlencoded", "user=me&password=x", "user=me&password=x"},
      {"no type", "", "a=1", "a=1"},
      {"nothing", "application/json", "", ""},
      // Text fields as a form (what would split a field escaped), files by name and size.
      {"multipart", "multipart/form-data; boundary=b", multipart, "a%26b=x%3Dy&up=[file \"f;1.txt\", 5 bytes]&pwd=s3"},
      {"quoted boundary", "multipart/form-data; boundary=\"b\"", multipart,
       "a%26b=x%3Dy&up=[file \"f;1.txt\", 5 bytes]&pwd=s3"},
      {"multipart cut short", "multipart/form-data; boundary=b", multipart.substr(0, 60),
       "[60 bytes of multipart/form-data]"},
      {"json", "application/json; charset=utf-8", R"({"user": "me", "Password":"p", "deep":[{"apiKey":{"a":[1,2]}}], "n":1.5e3})",
       R"({"user": "me", "Password":"[filtered]", "deep":[{"apiKey":"[filtered]"}], "n":1.5e3})"},
      {"json with an escaped key", "application/vnd.api+json", R"({"pass\u0077ord":"p","s":"a\"b"})",
       R"({"pass\u0077ord":"[filtered]","s":"a\"b"})"},
      {"a form's fields as name and value", "application/json",
       R"([{"value":"me","name":"user"},{"name":"password","value":{"a":1}},{"value":"p","name":"_pass"}])",
       R"([{"value":"me","name":"user"},{"name":"password","value":"[filtered]"},{"value":"[filtered]","name":"_pass"}])"},
      {"json pass", "application/json", R"({"pass":"p","name":"pin"})", R"({"pass":"[filtered]","name":"pin"})"},
      {"not json", "application/json", "{\"password\": ", "[13 bytes of application/json]"},
      {"too deep", "application/json", std::string(100, '[') + std::string(100, ']'), "[200 bytes of application/json]"},
      {"other", "image/png", "\x89PNG....", "[8 bytes of image/png]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loggedBody(c.body, c.type, 4096), c.shown) << c.name;
  }
  EXPECT_EQ(loggedBody(std::string(10000, 'x'), "", 100), std::string(100, 'x'));
}

struct AnswerCase {
  std::string name;
  std::string output;
  std::string host;
  int status;
  std::string body;
  std::string location = "";
  std::string contentType = "text/html; charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

TEST(PhpAnswer, HonoursThePagesHeadersAndRelaysTheBodyByteForByte) {
  const std::vector<AnswerCase> cases = {
      {"headers then body", "X-Powered-By: PHP\r\nContent-type: text/html\r\n\r\nhello", "h", 200, "hello", "",
       "text/html; charset=UTF-8", {{"X-Powered-By", "PHP"}}},
      {"bare LF ends", "Content-Type: text/css\n\nbody\n", "h", 200, "body\n", "", "text/css"},
      {"body keeps its bytes", std::string("X: 1\r\n\r\n\0a\r\n\nb\x82", 15), "h", 200, std::string("\0a\r\n\nb\x82", 7),
       "", "text/html" /* not UTF-8 */, {{"X", "1"}}},
      {"no headers at all", "\r\nx", "h", 200, "x"},
      {"nothing", "", "h", 200, ""},
      {"ended inside the headers", "Status: 404 Not Found\r\nX-A: 1", "h", 404, "", "", "text/html; charset=UTF-8",
       {{"X-A", "1"}}},
      {"status", "Status: 404 Not Found\r\nContent-type: text/plain\r\n\r\nmissing", "h", 404, "missing", "",
       "text/plain"},
      {"cookies in order", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", "h", 200, "", "", "text/html; charset=UTF-8",
       {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
      {"the server's own headers are its own",
       "Content-Length: 99\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nKeep-Alive: 5\r\n\r\nab", "h", 200,
       "ab"},
      {"what could split the head is dropped", "X-Bad\x01: 1\r\nX-Ok: 2\r\nno colon\r\nX-Ctl: a\x7f" "b\r\n\r\n", "h",
       200, "", "", "text/html; charset=UTF-8", {{"X-Ok", "2"}}},
      {"same host", "Location: http://h:8099/next.php\r\n\r\nignored", "h:8099", 302, "", "/next.php"},
      {"lower case name", "location: http://h/x?y=1\r\n\r\n", "h", 302, "", "/x?y=1"},
      {"host only", "Location: http://h\r\n\r\n", "h", 302, "", ""},
      {"relative", "Location: next.php\r\n\r\n", "h", 302, "", "next.php"},
      {"foreign host", "Location: http://other/x\r\n\r\n", "h", 302, "", "http://other/x"},
      {"longer host", "Location: http://hx/x\r\n\r\n", "h", 302, "", "http://hx/x"},
      // The host is literal text: a "." in it matches only a ".".
      {"dot in host", "Location: http://aXb/x\r\n\r\n", "a.b", 302, "", "http://aXb/x"},
      {"no host", "Location: http://h/x\r\n\r\n", "", 302, "", "http://h/x"},
      {"the page's own redirect status", "Status: 301 Moved Permanently\r\nLocation: /p\r\n\r\n", "h", 301, "", "/p"},
      {"a non-redirect status with a location", "Status: 404 Not Found\r\nLocation: /p\r\n\r\nx", "h", 302, "", "/p"},
      // As PHP decides under every server: 201 Created names the new item and keeps its body.
      {"created, with its item's location", "Status: 201 Created\r\nLocation: http://h/items/7\r\n\r\n{\"id\":7}", "h",
       201, "{\"id\":7}", "/items/7"},
      // No answer to pass on: an interim status, a header block without end.
      {"an interim status", "Status: 103 Early Hints\r\n\r\nHTTP/1.1 200 OK", "h", 502,
       "Bad Gateway: the page sent an interim status (103) as its answer.\n", "", "text/plain; charset=utf-8"},
      {"a header block past its bound", "Set-Cookie: s=1\r\nX: " + std::string(70 * 1024, 'x'), "h", 502,
       "Bad Gateway: the page's header block is longer than 64 KiB.\n", "", "text/plain; charset=utf-8"},
      {"content-location is a header", "Content-Location: http://h/y\r\n\r\nbody", "h", 200, "body", "",
       "text/html; charset=UTF-8",
       {{"Content-Location", "http://h/y"}}},
      {"location in body", "\r\nLocation: http://h/x", "h", 200, "Location: http://h/x"},
      // The page's length ends its body; one it contradicts, or no number, says nothing.
      {"the page's length ends the body", "Content-Length: 5\r\n\r\nhelloEXTRA", "h", 200, "hello"},
      {"two lengths that differ", "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabcd", "h", 200, "abcd"},
      {"a length that is no number", "Content-Length: 2x\r\n\r\nabcd", "h", 200, "abcd"},
  };
  for (const auto& c : cases) {
    // Fed a byte at a time, and whole: the blank line may straddle any two pieces.
    for (const bool byteWise : {false, true}) {
      PhpAnswer answer;
      if (byteWise) {
        for (const char b : c.output) answer.feed(std::string_view(&b, 1));
      } else {
        answer.feed(c.output);
      }
      http::Response response;
      answer.finish(c.host, response);
      SCOPED_TRACE(c.name + (byteWise ? " (byte-wise)" : ""));
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.contentText, c.body);
      EXPECT_EQ(response.location, c.location);
      EXPECT_EQ(response.contentType, c.contentType);
      EXPECT_EQ(response.headers, c.headers);
    }
  }
}

// A page that set no content type is read as UTF-8 when it is UTF-8 and names no charset of
// its own; a Shift-JIS page with its meta tag, or bytes that are not UTF-8, keep bare
// text/html, as they always did.
TEST(PageCharset, AnUntypedPageIsUtf8WhenItIsAndSaysNothingElse) {
  const std::string sjis = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
                           "</head><body>\x93\xfa\x96\x7b</body></html>";
  struct Case {
    std::string name;
    std::string start;
    bool whole;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"ASCII", "<p>hello</p>", true, true},
      {"UTF-8", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", true, true},
      {"nothing", "", true, true},
      {"Shift-JIS with its meta tag", sjis, true, false},
      {"a meta charset, even UTF-8's", "<meta charset=\"utf-8\"><p>caf\xc3\xa9", true, false},
      {"a meta tag in other letters", "<HTML><META CHARSET=euc-jp>", true, false},
      {"a meta tag without a charset", "<meta name=\"viewport\" content=\"width=device-width\">caf\xc3\xa9", true, true},
      {"a charset past the first 1,024 bytes counts not", std::string(1100, ' ') + "<meta charset=latin1>", true, true},
      {"Latin-1 bytes", "caf\xe9", true, false},
      {"Shift-JIS without a tag", "\x93\xfa\x96\x7b", true, false},
      {"a character cut where the bytes looked at end", "ok \xe6\x97", false, true},
      {"the same at the body's end", "ok \xe6\x97", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(readsAsUtf8(c.start, c.whole), c.utf8) << c.name;
}

// Whole before the output ends only when the page said its length and wrote all of it.
TEST(PhpAnswer, IsWholeOnceTheBodyReachesThePagesLength) {
  PhpAnswer told;
  told.feed("Content-Length: 5\r\n");
  EXPECT_FALSE(told.whole());
  told.feed("\r\nhel");
  EXPECT_FALSE(told.whole());
  told.feed("lo");
  EXPECT_TRUE(told.whole());
  PhpAnswer empty;
  empty.feed("Status: 204 No Content\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(empty.whole());
  PhpAnswer untold;
  untold.feed("Content-Type: text/plain\r\n\r\nhello");
  EXPECT_FALSE(untold.whole());
}

TEST(PhpAnswer, ABodyPastTheMemoryBoundGoesThroughAnUnlinkedFile) {
  PhpAnswer answer(OutputSpool(16, 1000));
  answer.feed("Content-Type: text/plain\r\n\r\n0123456789");
  answer.feed("abcdefghij");
  http::Response response;
  answer.finish("h", response);
  ASSERT_TRUE(response.contentStream);
  EXPECT_EQ(response.contentStreamSize, 20);
  EXPECT_TRUE(response.contentText.empty());
  char bytes[32] = {};
  EXPECT_EQ(::pread(response.contentStream.get(), bytes, sizeof bytes, 0), 20);
  EXPECT_EQ(std::string(bytes, 20), "0123456789abcdefghij");

  PhpAnswer endless(OutputSpool(16, 1000));
  endless.feed("\r\n");
  EXPECT_THROW(endless.feed(std::string(1001, 'x')), SpoolError);
}

// Many headers cost in proportion to their number: ten times as many take nowhere near a
// hundred times as long, as merging by searching the list did. A check of growth, not of
// speed: the bound is far above the tenfold.
TEST(CgiParameters, ManyHeadersCostInProportion) {
  auto requestWith = [](int headers) {
    http::Request request;
    request.method = "GET";
    for (int i = 0; i < headers; ++i) request.headers.emplace_back("X-H" + std::to_string(i), "v");
    request.headers.emplace_back("X-H7", "again");
    return request;
  };
  auto cpuSeconds = [](const http::Request& request) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const std::clock_t start = std::clock();
      const CgiParameters params = cgiParameters(request, {"127.0.0.2", 40000}, {"127.0.0.1", 80}, {"/c.php", "/r", "", "/a.php", ""});
      best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
      EXPECT_GT(params.size(), request.headers.size() - 1);
    }
    return best;
  };
  const http::Request small = requestWith(1000);
  const http::Request large = requestWith(10000);
  const double smallCost = std::max(cpuSeconds(small), 1e-4);
  const double largeCost = cpuSeconds(large);
  std::cout << "[headers] 1,000: " << smallCost * 1000 << " ms, 10,000: " << largeCost * 1000 << " ms of CPU" << std::endl;
  EXPECT_LT(largeCost / smallCost, 40.0);
  const CgiParameters params = cgiParameters(large, {"127.0.0.2", 40000}, {"127.0.0.1", 80}, {"/c.php", "/r", "", "/a.php", ""});
  const auto merged = std::find_if(params.begin(), params.end(), [](const auto& p) { return p.first == "HTTP_X_H7"; });
  ASSERT_NE(merged, params.end());
  EXPECT_EQ(merged->second, "v, again");
}

TEST(CgiParameters, CarryTheRequestAsCgiDescribesIt) {
  http::Request request;
  request.document = "/設定/a b.php";
  request.rawPath = "/%E8%A8%AD%E5%AE%9A/a%20b.php";
  request.query = "x=1";
  request.host = "example.org:8099";
  request.method = "POST";
  request.protocol = "HTTP/1.0";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "3"},
                     {"User-Agent", "t"}, {"Cookie", "a=1"}, {"cookie", "b=2"}, {"Accept", "x"}, {"Accept", "y"},
                     {"Proxy", "http://evil/"}, {"X_Under", "spoof"}, {"X-Dash", "ok"}};
  request.body = "a=2";
  request.bodySize = 3;
  const http::SocketEnd remote{"127.0.0.2", 40000};
  const CgiParameters params = cgiParameters(request, remote, {"127.0.0.1", 8099},
                                                {"/opt/call.php", "/srv/root", "ARG", "/設定/a b.php", "/more/x"});

  std::map<std::string, std::string> byName;
  for (const auto& [name, value] : params) {
    EXPECT_TRUE(byName.emplace(name, value).second) << "twice: " << name;
  }
  const std::map<std::string, std::string> expected = {
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_SOFTWARE", "Pagewick"}, {"SERVER_PROTOCOL", "HTTP/1.0"},
      {"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "x=1"}, {"REQUEST_URI", "/%E8%A8%AD%E5%AE%9A/a%20b.php?x=1"},
      {"SCRIPT_NAME", "/設定/a b.php"}, {"SCRIPT_FILENAME", "/opt/call.php"}, {"DOCUMENT_ROOT", "/srv/root"},
      {"SERVER_NAME", "example.org"}, {"SERVER_ADDR", "127.0.0.1"}, {"SERVER_PORT", "8099"},
      {"REMOTE_ADDR", "127.0.0.2"}, {"REMOTE_PORT", "40000"}, {"REDIRECT_STATUS", "200"}, {"CONTENT_LENGTH", "3"},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"HTTP_USER_AGENT", "t"}, {"HTTP_COOKIE", "a=1; b=2"},
      {"HTTP_ACCEPT", "x, y"}, {"HTTP_X_DASH", "ok"}, {kDispatcherArgument, "ARG"},
      {"PATH_INFO", "/more/x"}, {"PATH_TRANSLATED", "/srv/root/more/x"}, {kDispatcherScriptName, "/設定/a b.php"},
      {kDispatcherPathInfo, "/more/x"},
  };
  EXPECT_EQ(byName, expected);

  // A long argument in pieces that join to it.
  const std::string longArgument = std::string(kDispatcherArgumentPiece * 2, 'a') + "bc";
  std::string joined;
  std::vector<std::string> names;
  const http::SocketEnd local{"127.0.0.1", 8099};
  for (const auto& [name, value] : cgiParameters(request, remote, local, {"/opt/call.php", "/srv/root", longArgument, "/a.php", ""})) {
    if (name.starts_with(kDispatcherArgument)) {
      names.push_back(name);
      joined += value;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"PAGEWICK_ARGUMENT", "PAGEWICK_ARGUMENT_1", "PAGEWICK_ARGUMENT_2"}));
  EXPECT_EQ(joined, longArgument);
}



}  // namespace
}  // namespace pagewick::gateway
