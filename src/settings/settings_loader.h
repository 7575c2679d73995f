#pragma once
#include <string>

#include "settings/xml_document.h"

namespace pagewick::settings {

// The settings file, named without a folder: it lives in the current working directory,
// while the defaults written into it point into the executable's folder.
inline constexpr char kSettingsFileName[] = "settings.xml";

// The program's three settings, as UTF-8 text. Empty until loadSettings sets them.
struct Settings {
  std::string phpPath;   // the program part of the PHP command line: "<folder>php-cgi", quoted
  std::string docRoot;   // the document root folder, normally ending with "/"
  std::string portText;  // the port as the file gives it; start-up converts it
};

// Reads "settings.xml" from the working directory into `settings`, or, when there is no
// such file (a folder of that name does not count), creates it with defaults built from
// `executableFolder` (which ends with "/"): php-cgi in its "php/" subfolder, the document
// root "phpdoc/" and port 8099. `document` keeps what was read or created.
//
// Values are set one by one as they are read, and a failure leaves those already set:
// XmlParseError for a file that cannot be read or parsed; ValueConversionError for a
// missing or empty element; NotSingleTextNodeError for an element that holds more than
// text; XmlSaveError when the new file cannot be written (all three values are set then).
void loadSettings(Settings& settings, XmlDocument& document, const std::string& executableFolder);

// As above, with the folder of the running executable.
void loadSettings(Settings& settings, XmlDocument& document);

}  // namespace pagewick::settings
