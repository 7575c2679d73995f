#include "gateway/secret_filter.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/hex_digit.h"

namespace pagewick::gateway {
namespace {

// A name that holds one of these names a secret: "pass" covers Roundcube's "_pass",
// WordPress's "pass1" and "passphrase" as well as "password".
constexpr std::array<std::string_view, 8> kSecretNameParts = {"pass", "pwd",  "secret", "token",
                                                              "key",  "salt", "crypt",  "otp"};
// Names too short or too common to be looked for inside others ("pin" is in "shipping"): a
// secret only as a whole name, or as one key of a PHP array field ("card[cvv]").
constexpr std::array<std::string_view, 6> kSecretNames = {"pin", "cvv", "cvc", "card_number", "credit_card", "iban"};

bool isSecretName(std::string_view piece) {
  for (const auto name : kSecretNames)
    if (text::equalsNoCase(piece, name)) return true;
  return false;
}

// A field name as the page will see it: "+" is a blank and %XX the byte XX.
std::string decodedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '+') {
      out += ' ';
    } else if (name[i] == '%' && i + 2 < name.size() && text::hexDigitValue(name[i + 1]) >= 0 &&
               text::hexDigitValue(name[i + 2]) >= 0) {
      out += static_cast<char>(text::hexDigitValue(name[i + 1]) * 16 + text::hexDigitValue(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace

bool namesASecret(std::string_view name) {
  const std::string decoded = decodedName(name);
  for (const auto part : kSecretNameParts)
    if (text::containsNoCase(decoded, part)) return true;
  // "card[pin]" is the array "card" with the key "pin", as PHP reads the field.
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const std::size_t end = std::min(decoded.find_first_of("[]", start), decoded.size());
    if (isSecretName(std::string_view(decoded).substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string filterSecrets(std::string_view params) {
  std::string out;
  out.reserve(params.size());
  std::size_t start = 0;
  while (start <= params.size()) {
    const std::size_t end = std::min(params.find('&', start), params.size());
    const std::string_view field = params.substr(start, end - start);
    const std::size_t equals = field.find('=');
    if (equals != std::string_view::npos && namesASecret(field.substr(0, equals))) {
      out.append(field.substr(0, equals + 1)).append("[filtered]");
    } else {
      out.append(field);
    }
    if (end < params.size()) out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace pagewick::gateway
