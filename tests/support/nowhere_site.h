#pragma once
// A site whose PHP cannot start: for handling requests without a php-cgi behind them.
#include "site/site.h"

namespace pagewick::test {

inline site::Site::Config nowhereSite() {
  site::Site::Config config;
  config.phpCommand = "\"/nowhere/php-cgi\"";
  config.phpProgram = "/nowhere/php-cgi";
  config.documentRoot = "/nowhere/";
  config.dispatcher = "/nowhere/call.php";
  return config;
}

}  // namespace pagewick::test
