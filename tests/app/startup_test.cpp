#include <gtest/gtest.h>

#include "app/server_startup.h"
#include "http/http_server.h"
#include "support/recording_log.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace pagewick::app {
namespace {

std::string settingsWithPort(const std::string& port) {
  return "<?xml version=\"1.0\" encoding=\"SJIS\"?>\n<settings><php>/usr/bin/</php><doc>/tmp/</doc><port>" + port +
         "</port></settings>\n";
}

TEST(ServerStartup, TheConvertedPortReachesTheServer) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"8080", 8080}, {" 8080", 8080}, {"8080 ", 8099}, {"80a", 8099}, {"$1F90", 8080}, {"2147483648", 8099},
  };
  for (const auto& [text, port] : cases) {
    test::TempDir dir;
    test::WorkingDirectory cwd(dir.path());
    dir.write("settings.xml", settingsWithPort(text));
    ServerStartup startup(std::make_shared<test::RecordingLog>(), std::make_shared<platform::NeverPressedEscapeKey>(),
                          "/opt/pagewick/");
    startup.start();
    EXPECT_EQ(startup.port(), port) << text;
    EXPECT_EQ(startup.server().port(), port) << text;
    EXPECT_EQ(startup.settings().portText, text);
    EXPECT_NO_THROW(test::connectTo(static_cast<unsigned short>(port)));
    startup.stop();
  }
}

TEST(ServerStartup, AFailingStepSkipsTheRest) {
  test::TempDir dir;
  test::WorkingDirectory cwd(dir.path());
  // An empty port cannot be loaded: the server is not started.
  dir.write("settings.xml", settingsWithPort(""));
  ServerStartup noPort(std::make_shared<test::RecordingLog>(), std::make_shared<platform::NeverPressedEscapeKey>(), "/x/");
  EXPECT_ANY_THROW(noPort.start());
  EXPECT_EQ(noPort.settings().docRoot, "/tmp/");
  EXPECT_EQ(noPort.port(), 0);

  // A port in use.
  http::HttpServer holder([](const http::Request&, const http::Client&, http::Response&) {});
  holder.start(0);
  dir.write("settings.xml", settingsWithPort(std::to_string(holder.port())));
  ServerStartup taken(std::make_shared<test::RecordingLog>(), std::make_shared<platform::NeverPressedEscapeKey>(), "/x/");
  try {
    taken.start();
    FAIL() << "started on a taken port";
  } catch (const http::ListenError& e) {
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
}

}  // namespace
}  // namespace pagewick::app
