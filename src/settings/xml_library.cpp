#include "settings/xml_library.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <mutex>

#include "settings/xml_errors.h"

namespace pagewick::settings {

void initXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // The settings file declares "SJIS". Through iconv that name is the plain JIS table,
    // which reads 0x5C as a yen sign and 0x7E as an overline and rejects the Windows
    // characters (circled digits, NEC and IBM kanji). Files written on Windows, and the
    // program's own CP932 text, need the Windows table, so "SJIS" is made to mean it.
    if (xmlAddEncodingAlias("CP932", "SJIS") != 0) {
      throw XmlError("Could not set up the Shift-JIS (CP932) encoding for XML files");
    }
  });
}

}  // namespace pagewick::settings
