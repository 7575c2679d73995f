/*
 * Exercises XmlDocument and XmlElement through real files: values are set in memory, saved, and
 * then either compared as raw bytes or loaded into a second document. The expected bytes pin down
 * escaping, Shift-JIS output and layout. Further tests cover the state without a document, what a
 * failed save leaves on disk, the excerpt quoted in parse errors, and external entities, for which
 * a loopback listener records connections. Each test that touches the disk works in its own
 * temporary folder, so folder listings show exactly what a save left behind.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "settings/xml_document.h"
#include "settings/xml_errors.h"
#include "settings_test_support.h"
#include "support/temp_dir.h"

namespace pagewick::settings {
namespace {

using pagewick::test::readFile;
using pagewick::test::TempDir;
using pagewick::test::WorkingDirectory;
using test::sjis;
using test::sjisXml;

namespace fs = std::filesystem;

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before a comparison with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

XmlDocument newSjisDocument(const std::string& rootName) {
  XmlDocument document;
  // Creating an element does not attach it; it becomes the root through setDocumentElement. The
  // encoding name matches the declaration in sjisXml, which lets tests compare whole files.
  document.setDocumentElement(document.createElement(rootName));
  document.setEncoding("SJIS");
  return document;
}

TEST(XmlDocumentValues, SurviveASaveAndALoadByteForByte) {
  // The first value holds a literal "&amp;", which must come back as those five characters and not
  // as "&". The CR LF value is there because an XML parser turns a plain CR LF into LF on reading,
  // so the CR has to be written as a reference to survive.
  const std::vector<std::string> values = {
      "a&b<c>d&amp;",
      "C:\\php\\~user\\",
      "設定①ソフト表",  // "ソ" and "表" end in 0x5C in the file
      "\"double\" and 'single'",
      "two\r\nlines\tand a tab",
      "  blanks around  ",
      "/home/다운로드/😀/Ångström/ę/",  // no CP932 form: written as character references
  };
  // Both modes are run because the white space that indentation adds around the element must not
  // end up in its value.
  for (const AutoIndent indent : {AutoIndent::On, AutoIndent::Off}) {
    for (const auto& value : values) {
      SCOPED_TRACE(value);
      TempDir dir;
      const std::string path = (dir.path() / "settings.xml").string();
      XmlDocument document = newSjisDocument("settings");
      document.documentElement().setChildValue("value", value, indent);
      document.saveToFile(path);

      // A second document, so that the value comes from the file and not from memory.
      XmlDocument loaded;
      loaded.loadFromFile(path);
      EXPECT_EQ(loaded.documentElement().getChildValue("value"), value);
    }
  }
}

TEST(XmlDocumentValues, AreEscapedAndWrittenInShiftJis) {
  TempDir dir;
  const std::string path = (dir.path() / "out.xml").string();
  XmlDocument document = newSjisDocument("settings");
  // "①" exists only in the Windows table; the plain JIS table would write a reference.
  document.documentElement().setChildValue("doc", "/srv/設定①&<~\\/", AutoIndent::Off);
  document.saveToFile(path);

  // Backslash and tilde stay single bytes, and with indentation off the one line end after the
  // declaration is the one behind the root.
  EXPECT_EQ(readFile(path), sjisXml("<settings><doc>/srv/" + sjis("設定①") + "&amp;&lt;~\\/</doc></settings>\n"));

  // What CP932 cannot hold goes out as character references; the rest stays Shift-JIS.
  document.documentElement().setChildValue("doc", "/한/😀é設/", AutoIndent::Off);
  document.saveToFile(path);
  // References are decimal code points, one per character: U+D55C is 54620, U+1F600 is 128512 and
  // not two surrogates, and U+00E9 is 233.
  EXPECT_EQ(readFile(path),
            sjisXml("<settings><doc>/&#54620;/&#128512;&#233;" + sjis("設") + "/</doc></settings>\n"));
}

TEST(XmlDocumentValues, SetChildValueReplacesWhateverTheChildHeldAndKeepsItsAttributes) {
  TempDir dir;
  const auto path = dir.write("in.xml", sjisXml("<settings><php id=\"1\">a<!--c--><b>x</b><![CDATA[d]]></php></settings>"))
                        .string();
  XmlDocument document;
  document.loadFromFile(path);
  XmlElement root = document.documentElement();
  // Text, comment, element and CDATA side by side are no single text node, so reading is refused,
  // while setting a value below clears them away.
  EXPECT_THROW(root.getChildValue("php"), NotSingleTextNodeError);

  root.setChildValue("php", "/usr/bin/", AutoIndent::On);
  EXPECT_EQ(root.getChildValue("php"), "/usr/bin/");
  document.saveToFile(path);
  EXPECT_EQ(readFile(path), sjisXml("<settings><php id=\"1\">/usr/bin/</php></settings>\n"));
}

TEST(XmlDocumentValues, AnEmptyValueIsAnElementWithoutValue) {
  TempDir dir;
  const std::string path = (dir.path() / "out.xml").string();
  XmlDocument document = newSjisDocument("settings");
  XmlElement root = document.documentElement();
  root.setChildValue("port", "8099", AutoIndent::Off);
  // Overwriting "8099" shows that the old text is removed. Afterwards getChildValue cannot tell
  // this element from an absent one, as both give nullopt, and childText throws. The element
  // itself stays in the file.
  root.setChildValue("port", "", AutoIndent::Off);

  EXPECT_EQ(root.getChildValue("port"), std::nullopt);
  EXPECT_EQ(root.getChildValue("absent"), std::nullopt);
  EXPECT_THROW(root.childText("port"), ValueConversionError);
  document.saveToFile(path);
  EXPECT_EQ(readFile(path), sjisXml("<settings><port></port></settings>\n"));
}

TEST(XmlDocumentValues, ControlCharactersThatXmlCannotHoldAreRefused) {
  XmlDocument document = newSjisDocument("settings");
  XmlElement root = document.documentElement();
  root.setChildValue("php", "/old/", AutoIndent::Off);
  // The literal is split after \x01 because the "b" would otherwise be read as a further hex
  // digit, giving the one character 0x1B. The explicit length 3 keeps the text from ending at the
  // NUL.
  for (const std::string& value : {std::string("a\x01" "b"), std::string("a\0b", 3), std::string("\x1F")}) {
    EXPECT_THROW(root.setChildValue("php", value, AutoIndent::Off), XmlError);
  }
  // The value is refused before the old one is touched.
  EXPECT_EQ(root.getChildValue("php"), "/old/");
}

// The dialog's way: a file loaded (its layout is dropped), values set without indentation,
// a missing element appended last.
TEST(XmlDocumentLayout, WithoutAutoIndentNothingButTheElementsIsWritten) {
  TempDir dir;
  const auto path = dir.write("settings.xml", sjisXml("<settings>\r\n    <php>/old/</php>\r\n    <!-- keep -->\r\n"
                                                      "    <doc>/d/</doc>\r\n</settings>\n"))
                        .string();
  XmlDocument document;
  // White space between the elements is lost on loading, but the comment keeps its place.
  document.loadFromFile(path);
  XmlElement root = document.documentElement();
  root.setChildValue("php", "/new/", AutoIndent::Off);
  root.setChildValue("doc", "/d/", AutoIndent::Off);
  root.setChildValue("port", "9000", AutoIndent::Off);
  document.saveToFile(path);

  EXPECT_EQ(readFile(path), sjisXml("<settings><php>/new/</php><!-- keep --><doc>/d/</doc><port>9000</port></settings>\n"));
}

TEST(XmlDocumentLayout, AutoIndentPutsEachNewChildOnItsOwnLine) {
  TempDir dir;
  const std::string path = (dir.path() / "out.xml").string();
  XmlDocument document = newSjisDocument("settings");
  XmlElement root = document.documentElement();
  root.setChildValue("php", "/p/", AutoIndent::On);
  root.setChildValue("doc", "/d/", AutoIndent::On);
  root.setChildValue("php", "/q/", AutoIndent::On);  // existing: no new line
  document.saveToFile(path);

  // Each new child gets CR LF and four blanks in front, and the closing tag stays on a line of its
  // own. The line ends after the declaration and after the root are a plain LF.
  EXPECT_EQ(readFile(path), sjisXml("<settings>\r\n    <php>/q/</php>\r\n    <doc>/d/</doc>\r\n</settings>\n"));
}

TEST(XmlDocumentState, WithoutADocumentThereIsNoRootAndNothingToSave) {
  TempDir dir;
  const auto good = dir.write("good.xml", sjisXml("<settings><php>/p/</php></settings>")).string();
  const auto broken = dir.write("broken.xml", sjisXml("<settings>")).string();
  const std::string target = (dir.path() / "out.xml").string();

  XmlDocument document;
  EXPECT_FALSE(document.hasDocument());
  // Written out as try and catch because the exact message is checked along with the type.
  try {
    document.documentElement();
    ADD_FAILURE() << "no exception";
  } catch (const NoActiveDocumentError& e) {
    EXPECT_STREQ(e.what(), "There is no active document");
  }
  EXPECT_THROW(document.saveToFile(target), NoActiveDocumentError);

  document.loadFromFile(good);
  EXPECT_TRUE(document.hasDocument());
  // A failed load replaces the old document with none: saving now must not write the old one.
  EXPECT_THROW(document.loadFromFile(broken), XmlParseError);
  EXPECT_FALSE(document.hasDocument());
  EXPECT_THROW(document.documentElement(), NoActiveDocumentError);
  EXPECT_THROW(document.saveToFile(target), NoActiveDocumentError);
  EXPECT_FALSE(fs::exists(target));

  // A file that cannot be opened is reported as a parse error too, not as a separate kind of
  // failure.
  EXPECT_THROW(document.loadFromFile((dir.path() / "missing.xml").string()), XmlParseError);
  EXPECT_FALSE(document.hasDocument());
}

TEST(XmlDocumentSave, AFailedSaveWritesNoFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder.xml");
  XmlDocument document = newSjisDocument("settings");
  document.documentElement().setChildValue("port", "8099", AutoIndent::On);

  struct Case {
    std::string target;
    std::string reason;
  };
  // The reasons are the system's own texts for the error, as Linux words them.
  const std::vector<Case> cases = {
      {(dir.path() / "folder.xml").string(), "Is a directory"},
      {(dir.path() / "no-such-folder" / "settings.xml").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      document.saveToFile(c.target);
      ADD_FAILURE() << "saved to " << c.target;
    } catch (const XmlSaveError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.target + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }

  XmlDocument unwritable = newSjisDocument("settings");
  // The unknown name is accepted here and reported at the save.
  unwritable.setEncoding("NO-SUCH-ENCODING");
  const std::string target = (dir.path() / "settings.xml").string();
  try {
    unwritable.saveToFile(target);
    ADD_FAILURE() << "saved in an unknown encoding";
  } catch (const XmlSaveError& e) {
    EXPECT_NE(std::string(e.what()).find("\"NO-SUCH-ENCODING\""), std::string::npos) << e.what();
  }

  // Neither a target nor a temporary file may remain from the three failed saves. entriesOf does
  // not look into subfolders, so the folder that served as a target is checked separately.
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"folder.xml"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder.xml"));
}

TEST(XmlDocumentSave, ReplacingAFileKeepsItsPermissions) {
  TempDir dir;
  const auto path = dir.write("settings.xml", "old");
  // Owner-only rights differ from what a new file gets under the usual umask, so finding them
  // after the save shows that they were carried over to the new content.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  XmlDocument document = newSjisDocument("settings");
  document.saveToFile(path.string());

  EXPECT_EQ(readFile(path), sjisXml("<settings/>\n"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"settings.xml"});
}

struct ExcerptCase {
  std::string name;
  std::string file;
  std::vector<std::string> parts;  // UTF-8, each must appear in the message
};

TEST(XmlDocumentParseErrors, QuoteUpToFortyCharactersOfTheOffendingLine) {
  // Thirty characters, of which 25 fit: "<settings><php>" takes 15 of the 40 places in the
  // excerpt.
  const std::string kanji25 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "表";  // 0x95 0x5C: a cut after the lead byte would show
    return s;
  }();
  const std::string longLine = "<settings><php>" + kanji25 + "</doc></settings>";
  // The expected cut is counted in UTF-8 bytes: 15 for the tags and 25 characters of three bytes,
  // 90 in all. In the row with lone CRs, the breaks show as blanks: 10 for "<settings>", 3 blanks,
  // 14 for the php element, 3 blanks and 10 for "<doc>/d/</" make 40. The backslash in "?\?<"
  // keeps the two question marks and "<" from being read as a trigraph.
  const std::vector<ExcerptCase> cases = {
      {"Shift-JIS, cut after 40 characters, not 40 bytes", sjisXml(sjis(longLine)),
       {"(line 2: \"" + longLine.substr(0, 15 + 3 * 25) + "\")"}},
      {"UTF-8 file", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings><php>設定</doc>",
       {"(line 2: \"<settings><php>設定</doc>\")"}},
      {"CR LF line ends", sjisXml("<settings>\r\n  <php>/p/</php>\r\n  <doc>/d/</dox>\r\n</settings>\r\n"),
       {"(line 4: \"  <doc>/d/</dox>\")"}},
      // The parser does not count a lone CR as a line break, so neither does the excerpt.
      {"lone CR line ends", sjisXml("<settings>\r  <php>/p/</php>\r  <doc>/d/</dox>\r</settings>\r"),
       {"(line 2: \"<settings>   <php>/p/</php>   <doc>/d/</\")"}},
      // The encoding layer names the bytes but no line; the parser's report after it does.
      {"bytes that are not Shift-JIS become ?", sjisXml("<settings><php>\xFF\xFF</doc>"),
       {"0xFF", "(line 2: \"<settings><php>?\?</doc>\")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.write("settings.xml", c.file).string();
    XmlDocument document;
    try {
      document.loadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const XmlParseError& e) {
      const std::string message = e.what();
      for (const auto& part : c.parts) EXPECT_NE(message.find(part), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << "the parser's line end stays out: " << message;
    }
  }
}

// Loopback listener that only records whether anyone connected.
class Listener {
 public:
  // Non-blocking, so that a later accept returns at once when nobody has connected.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, which lets the system choose a free one; getsockname then reads back
    // which it was and therefore comes after bind. The chain stops at the first call that fails.
    // If the constructor throws, fd_ is already complete and is still destroyed.
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_.get(), 4) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on the loopback address");
    }
    port_ = ntohs(address.sin_port);
  }
  int port() const noexcept { return port_; }
  // The kernel completes connections by itself and queues them, so asking once after the load is
  // enough. Each call takes one waiting connection off the queue, so a second call can give a
  // different answer.
  bool someoneConnected() const {
    platform::UniqueFd accepted(::accept(fd_.get(), nullptr, nullptr));
    return static_cast<bool>(accepted);
  }

 private:
  platform::UniqueFd fd_;
  int port_ = 0;
};

TEST(XmlDocumentSafety, ExternalEntitiesAndDtdsAreNeitherReadNorFetched) {
  Listener listener;
  TempDir dir;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
  dir.write("secret.txt", "SECRET");
  dir.write("defs.dtd", "<!ENTITY fromdtd \"SECRET\">");
  // Four ways out of the document: a DTD and an entity over HTTP, an entity from a local file, and
  // a parameter entity whose file would define "fromdtd". The load has to succeed all the same.
  const auto path = dir.write("settings.xml",
                              sjisXml("<!DOCTYPE settings SYSTEM \"" + url + "/settings.dtd\" [\n"
                                      "  <!ENTITY local SYSTEM \"secret.txt\">\n"
                                      "  <!ENTITY remote SYSTEM \"" + url + "/remote.txt\">\n"
                                      "  <!ENTITY % defs SYSTEM \"defs.dtd\">\n"
                                      "  %defs;\n"
                                      "]>\n"
                                      "<settings><php>&local;</php><doc>&remote;</doc><port>&fromdtd;</port></settings>\n"))
                        .string();
  // With the folder of secret.txt and defs.dtd as working folder, relative names lead to real
  // files even if they are resolved from there and not from the document.
  WorkingDirectory cwd(dir.path());

  XmlDocument document;
  document.loadFromFile(path);
  const XmlElement root = document.documentElement();
  for (const char* name : {"php", "doc", "port"}) {
    SCOPED_TRACE(name);
    try {
      // Two results are accepted: a value, or none, without the secret text, and the exception for
      // a reference left unexpanded.
      const auto value = root.getChildValue(name);
      EXPECT_EQ(value.value_or("").find("SECRET"), std::string::npos);
    } catch (const NotSingleTextNodeError&) {
      // The reference stayed a reference: fine.
    }
  }
  // Asked last, so that a fetch triggered by reading the values would be noticed as well as one
  // during the load.
  EXPECT_FALSE(listener.someoneConnected());
}

}  // namespace
}  // namespace pagewick::settings
