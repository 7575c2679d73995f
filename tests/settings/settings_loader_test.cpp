/*
 * Runs loadSettings inside temporary working folders and checks both the values it delivers and
 * the state of settings.xml afterwards. An existing file is read and left untouched; without one,
 * defaults are derived from the executable folder and written out. Failures arrive as exceptions,
 * which runLoad turns into a value, so a table row can expect a failure together with the settings
 * that were filled in before it. Expected files come from literal text or from a fixture and are
 * compared byte for byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/executable_folder.h"
#include "settings/settings_loader.h"
#include "settings/xml_errors.h"
#include "settings_test_support.h"
#include "support/temp_dir.h"

namespace pagewick::settings {
namespace {

using pagewick::test::readFile;
using pagewick::test::TempDir;
using pagewick::test::WorkingDirectory;
using test::fixturePath;
using test::sjis;
using test::sjisXml;

namespace fs = std::filesystem;

// None means that loadSettings returned normally. No test expects Other, so an exception of an
// unforeseen type shows up as a mismatch, with its message.
enum class Failure { None, Parse, Conversion, NotSingleText, Save, Other };

struct Outcome {
  Failure failure = Failure::None;
  std::string message;
};

// The caller keeps settings and document, so it can look at what was filled in before an
// exception. Handlers are tried in order, therefore std::exception has to stay last; placed first
// it would catch the specific types too and report them as Other.
Outcome runLoad(Settings& settings, XmlDocument& document, const std::string& executableFolder) {
  try {
    loadSettings(settings, document, executableFolder);
    return {};
  } catch (const XmlParseError& e) {
    return {Failure::Parse, e.what()};
  } catch (const ValueConversionError& e) {
    return {Failure::Conversion, e.what()};
  } catch (const NotSingleTextNodeError& e) {
    return {Failure::NotSingleText, e.what()};
  } catch (const XmlSaveError& e) {
    return {Failure::Save, e.what()};
  } catch (const std::exception& e) {
    return {Failure::Other, e.what()};
  }
}

// Nothing is put between folder and program name: "/usr/bin" gives "/usr/binphp-cgi" inside the
// quotes. The folder text has to bring its own separator.
std::string quotedPhp(const std::string& folderText) { return "\"" + folderText + "php-cgi\""; }

// A folder with "ソ" (second byte 0x5C in the file) and "~", which only the CP932 table
// keeps as they are; the fixture was written with it.
const std::string kExeFolder = "/opt/ソフト~設定/";

struct LoadCase {
  std::string name;
  std::string file;
  Settings expected;  // also after a failure: what was read before it stays
  Failure failure = Failure::None;
  // Pieces that must occur in the message, in no particular order. An empty list checks nothing.
  std::vector<std::string> messageParts = {};
};

TEST(loadSettings, ReadsAnExistingFileOrReportsWhatIsWrongWithIt) {
  // Has no root element around it, so that a row can wrap it in a root of another name.
  const std::string ok = "<php>/usr/lib/cgi-bin/</php><doc>/srv/www/</doc><port>8080</port>";
  const Settings okValues{quotedPhp("/usr/lib/cgi-bin/"), "/srv/www/", "8080"};
  // Two kinds of bad value are kept apart. A missing or empty element is a Conversion failure,
  // while a child element, a comment beside the text, a CDATA section or an unexpanded entity is
  // NotSingleText. Predefined entities and character references do count as text:
  // "/a&amp;b&lt;&#x63;/" reads as "/a&b<c/". The names of the root and of extra children do not
  // matter, but a namesake deeper down is not used.
  const std::vector<LoadCase> cases = {
      {"layout as written at a first start",
       sjisXml("<settings>\r\n    <php>/usr/lib/cgi-bin/</php>\r\n    <doc>/srv/www/</doc>\r\n    "
               "<port>8080</port>\r\n</settings>\n"),
       okValues},
      {"no trailing separators: nothing is inserted",
       sjisXml("<settings><php>/usr/bin</php><doc>/srv/www</doc><port>80</port></settings>"),
       {quotedPhp("/usr/bin"), "/srv/www", "80"}},
      {"port that is no number is taken as it is",
       sjisXml("<settings><php>/p/</php><doc>/d/</doc><port>abc</port></settings>"),
       {quotedPhp("/p/"), "/d/", "abc"}},
      {"children in another order", sjisXml("<settings><port>8080</port><doc>/srv/www/</doc><php>/usr/lib/cgi-bin/</php></settings>"),
       okValues},
      {"another root, extra children, a namesake one level down",
       sjisXml("<config><old><php>/wrong/</php></old><note lang=\"en\">x</note>" + ok + "<extra/></config>"),
       okValues},
      {"of two port elements the first counts",
       sjisXml("<settings><port>1111</port><php>/p/</php><doc>/d/</doc><port>2222</port></settings>"),
       {quotedPhp("/p/"), "/d/", "1111"}},
      {"empty port", sjisXml("<settings><php>/p/</php><doc>/d/</doc><port></port></settings>"),
       {quotedPhp("/p/"), "/d/", ""}, Failure::Conversion, {"\"port\"", "missing or empty"}},
      {"port written as an empty-element tag", sjisXml("<settings><php>/p/</php><doc>/d/</doc><port/></settings>"),
       {quotedPhp("/p/"), "/d/", ""}, Failure::Conversion, {"\"port\""}},
      {"missing doc", sjisXml("<settings><php>/p/</php><port>8099</port></settings>"),
       {quotedPhp("/p/"), "", ""}, Failure::Conversion, {"\"doc\"", "missing or empty"}},
      {"php holding a child element", sjisXml("<settings><php><dir>/p/</dir></php><doc>/d/</doc><port>1</port></settings>"),
       {}, Failure::NotSingleText, {"\"php\"", "does not contain a single text node"}},
      {"doc holding text and a comment",
       sjisXml("<settings><php>/p/</php><doc>/srv/<!-- was /var/www/ --></doc><port>1</port></settings>"),
       {quotedPhp("/p/"), "", ""}, Failure::NotSingleText, {"\"doc\"", "single text node"}},
      {"port in a CDATA section",
       sjisXml("<settings><php>/p/</php><doc>/d/</doc><port><![CDATA[8080]]></port></settings>"),
       {quotedPhp("/p/"), "/d/", ""}, Failure::NotSingleText, {"\"port\""}},
      {"an entity reference is not expanded",
       sjisXml("<!DOCTYPE settings [<!ENTITY dir \"/evil/\">]>\n<settings><php>&dir;</php><doc>/d/</doc><port>1</port></settings>"),
       {}, Failure::NotSingleText, {"\"php\""}},
      {"predefined entities and character references are text",
       sjisXml("<settings><php>/a&amp;b&lt;&#x63;/</php><doc>/d/</doc><port>1</port></settings>"),
       {quotedPhp("/a&b<c/"), "/d/", "1"}},
      {"not well-formed: reason, line and its text",
       sjisXml("<settings>\n    <php>/usr/bin/</php>\n    <doc>/srv/www/</dox>\n    <port>8099</port>\n</settings>\n"),
       {}, Failure::Parse,
       {"\"settings.xml\"", "mismatch", "(line 4: \"    <doc>/srv/www/</dox>\")"}},
      {"no root element", sjisXml("<!-- nothing here -->\n"), {}, Failure::Parse, {"\"settings.xml\"", "line"}},
      {"empty file", "", {}, Failure::Parse, {"\"settings.xml\"", "empty"}},
      {"declared UTF-8 is read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings><php>/opt/設定/</php><doc>/d/</doc><port>1</port></settings>",
       {quotedPhp("/opt/設定/"), "/d/", "1"}},
      {"no declaration means UTF-8", "<settings><php>/opt/設定/</php><doc>/d/</doc><port>1</port></settings>",
       {quotedPhp("/opt/設定/"), "/d/", "1"}},
      {"Shift-JIS with Windows characters, backslash and tilde",
       sjisXml("<settings><php>/p/</php><doc>" + sjis("C:\\ドキュメント①~\\") + "</doc><port>1</port></settings>"),
       {quotedPhp("/p/"), "C:\\ドキュメント①~\\", "1"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("settings.xml", c.file);
    // The loader finds settings.xml through the working folder, so this has to be in place before
    // the load. Being declared after dir, it is also destroyed before dir.
    WorkingDirectory cwd(dir.path());

    // New objects for each row, since values left from the row before would hide a field that was
    // not set.
    Settings settings;
    XmlDocument document;
    const Outcome outcome = runLoad(settings, document, kExeFolder);

    EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
    for (const auto& part : c.messageParts) EXPECT_NE(outcome.message.find(part), std::string::npos) << outcome.message;
    // Compared after a failure too. The values are read in the order php, doc, port, whatever
    // their order in the file: with doc missing, phpPath is set while portText stays empty
    // although the file has a port.
    EXPECT_EQ(settings.phpPath, c.expected.phpPath);
    EXPECT_EQ(settings.docRoot, c.expected.docRoot);
    EXPECT_EQ(settings.portText, c.expected.portText);
    EXPECT_EQ(readFile(dir.path() / "settings.xml"), c.file) << "loading must never write the file";
  }
}

TEST(loadSettings, FirstStartWritesTheDefaultsAndASecondStartReadsThemBack) {
  TempDir dir;
  WorkingDirectory cwd(dir.path());

  Settings first;
  XmlDocument firstDocument;
  loadSettings(first, firstDocument, kExeFolder);

  EXPECT_EQ(first.phpPath, "\"" + kExeFolder + "php/php-cgi\"");
  EXPECT_EQ(first.docRoot, kExeFolder + "phpdoc/");
  EXPECT_EQ(first.portText, "8099");
  // A comparison of raw bytes, so it covers the encoding, line ends and indentation of the written
  // file as well as its values.
  EXPECT_EQ(readFile(dir.path() / "settings.xml"), readFile(fixturePath("first_start.xml")));
  EXPECT_EQ(firstDocument.documentElement().childText("port"), "8099") << "the document keeps what was written";

  Settings second;
  XmlDocument secondDocument;
  // Another executable folder on purpose: if the defaults were derived again instead of read from
  // the file, docRoot would be "/somewhere/else/phpdoc/".
  loadSettings(second, secondDocument, "/somewhere/else/");

  EXPECT_EQ(second.phpPath, first.phpPath);
  EXPECT_EQ(second.docRoot, first.docRoot);
  EXPECT_EQ(second.portText, first.portText);
  EXPECT_EQ(readFile(dir.path() / "settings.xml"), readFile(fixturePath("first_start.xml")));
}

TEST(loadSettings, AFirstStartNeverFailsBecauseOfTheFoldersName) {
  // The list holds character pointers; the loop variable makes a std::string of each, which the
  // joins with + below need. CP932 has the first name but not the Hangul, emoji or accented letter
  // of the second, so that one must survive as character references.
  for (const std::string exeFolder : {"/home/u/ダウンロード/pagewick/", "/home/u/다운로드/😀 é/"}) {
    SCOPED_TRACE(exeFolder);
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    Settings first;
    XmlDocument firstDocument;
    loadSettings(first, firstDocument, exeFolder);
    EXPECT_EQ(first.docRoot, exeFolder + "phpdoc/");

    Settings second;
    XmlDocument secondDocument;
    loadSettings(second, secondDocument, "/elsewhere/");
    EXPECT_EQ(second.phpPath, "\"" + exeFolder + "php/php-cgi\"");
    EXPECT_EQ(second.docRoot, exeFolder + "phpdoc/");
  }
}

TEST(loadSettings, AFolderNamedSettingsXmlCountsAsNoFileAndTheSaveFails) {
  TempDir dir;
  // A folder of that name is not taken for a settings file, so the load goes the way of a first
  // start and fails when it tries to save.
  fs::create_directory(dir.path() / "settings.xml");
  WorkingDirectory cwd(dir.path());

  Settings settings;
  XmlDocument document;
  const Outcome outcome = runLoad(settings, document, kExeFolder);

  EXPECT_EQ(outcome.failure, Failure::Save) << outcome.message;
  EXPECT_NE(outcome.message.find("\"settings.xml\""), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.message.find("Is a directory"), std::string::npos) << outcome.message;
  // The defaults are already in settings when the save throws, so a caller that handles the
  // failure still has usable values.
  EXPECT_EQ(settings.phpPath, "\"" + kExeFolder + "php/php-cgi\"");
  EXPECT_EQ(settings.docRoot, kExeFolder + "phpdoc/");
  EXPECT_EQ(settings.portText, "8099");

  EXPECT_TRUE(fs::is_directory(dir.path() / "settings.xml"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"settings.xml"}) << "no temporary file may stay behind";
}

TEST(loadSettings, UsesTheWorkingDirectoryForTheFileAndTheExecutableFolderForTheDefaults) {
  const std::string exeFolder = platform::executableFolder();
  const fs::path besideExe = fs::path(exeFolder) / "settings.xml";
  // A settings.xml may already lie beside the test program, so its presence is compared before and
  // after instead of being required to be absent.
  const bool existedBesideExe = fs::exists(besideExe);
  TempDir dir;
  // Were both folders the same, the test could not tell which one was used. canonical() resolves
  // symbolic links and gives no trailing separator, hence the added "/".
  ASSERT_NE(fs::canonical(dir.path()).string() + "/", exeFolder);
  WorkingDirectory cwd(dir.path());

  Settings settings;
  XmlDocument document;
  loadSettings(settings, document);

  EXPECT_EQ(settings.phpPath, "\"" + exeFolder + "php/php-cgi\"");
  EXPECT_EQ(settings.docRoot, exeFolder + "phpdoc/");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "settings.xml"));
  // The file stores just the folder; the quotes and "php-cgi" are added on loading.
  EXPECT_NE(readFile(dir.path() / "settings.xml").find("<php>" + exeFolder + "php/</php>"), std::string::npos);
  EXPECT_EQ(fs::exists(besideExe), existedBesideExe);
}

}  // namespace
}  // namespace pagewick::settings
