#include "gateway/logged_body.h"

#include <optional>

#include "gateway/secret_filter.h"
#include "text/ascii.h"
#include "text/hex_digit.h"

namespace pagewick::gateway {
namespace {

// The media type without its parameters: "multipart/form-data; boundary=x" gives
// "multipart/form-data".
std::string_view mediaTypeOf(std::string_view contentType) {
  return text::trimBlanks(contentType.substr(0, contentType.find(';')));
}

// The value of parameter `name` in a header value such as `form-data; name="a"; filename="b"`
// or `multipart/form-data; boundary=x`: quoted (with backslash escapes) or a bare token.
std::optional<std::string> parameterOf(std::string_view value, std::string_view name) {
  std::size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    const std::size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    const bool wanted = text::equalsNoCase(text::trimBlanks(value.substr(at, equals - at)), name);
    std::string parsed;
    at = equals + 1;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        parsed += value[at];
      }
      if (at < value.size()) ++at;  // the closing quote
      at = value.find(';', at);
    } else {
      const std::size_t end = value.find(';', at);
      parsed = std::string(text::trimBlanks(value.substr(at, end - at)));
      at = end;
    }
    if (wanted) return parsed;
  }
  return std::nullopt;
}

// Text put into a form string as a name or a value: the bytes that would change how the
// string splits into fields, or how a name reads, are escaped.
void appendFormText(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '&' || c == '=' || c == '+' || byte < 0x20 || byte == 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

// The fields of a multipart/form-data body as a form string; nothing when it does not parse.
std::optional<std::string> multipartFields(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + std::string(boundary);
  const std::string between = "\r\n" + delimiter;
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  at += delimiter.size();
  std::string out;
  while (body.substr(at, 2) != "--") {
    const std::size_t lineEnd = body.find("\r\n", at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    at = lineEnd + 2;
    std::string_view headers;
    if (body.substr(at, 2) == "\r\n") {
      at += 2;
    } else {
      const std::size_t headersEnd = body.find("\r\n\r\n", at);
      if (headersEnd == std::string_view::npos) return std::nullopt;
      headers = body.substr(at, headersEnd - at);
      at = headersEnd + 4;
    }
    const std::size_t contentEnd = body.find(between, at);
    if (contentEnd == std::string_view::npos) return std::nullopt;
    const std::string_view content = body.substr(at, contentEnd - at);
    at = contentEnd + between.size();

    std::optional<std::string> name;
    std::optional<std::string> fileName;
    for (std::size_t start = 0; start < headers.size();) {
      const std::size_t end = std::min(headers.find("\r\n", start), headers.size());
      const std::string_view line = headers.substr(start, end - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos && text::equalsNoCase(line.substr(0, colon), "Content-Disposition")) {
        name = parameterOf(line.substr(colon + 1), "name");
        fileName = parameterOf(line.substr(colon + 1), "filename");
      }
      start = end + 2;
    }
    if (!name) continue;  // not a form field
    if (!out.empty()) out += '&';
    appendFormText(out, *name);
    out += '=';
    if (fileName) {
      out += "[file \"";
      appendFormText(out, *fileName);
      out += "\", " + std::to_string(content.size()) + " bytes]";
    } else {
      appendFormText(out, content);
    }
  }
  return out;
}

// JSON as sent, with the value of every key that names a secret replaced. Refuses what is
// not JSON, and nesting deeper than any request needs, rather than recurse without end.
class JsonSecretFilter {
 public:
  explicit JsonSecretFilter(std::string_view in) : in_(in) {}

  std::optional<std::string> run() {
    space(true);
    if (!value(true, 0)) return std::nullopt;
    space(true);
    if (at_ != in_.size()) return std::nullopt;
    return std::move(out_);
  }

 private:
  static constexpr int kMaxDepth = 64;

  void space(bool emit) {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\r' || in_[at_] == '\n')) {
      if (emit) out_ += in_[at_];
      ++at_;
    }
  }

  bool take(char c, bool emit) {
    if (at_ >= in_.size() || in_[at_] != c) return false;
    if (emit) out_ += c;
    ++at_;
    return true;
  }

  // A string; `text` gets its characters with escapes undone (ASCII \u escapes included),
  // enough to match a key's name however it was spelt.
  bool string(bool emit, std::string* text) {
    const std::size_t start = at_;
    if (!take('"', false)) return false;
    while (at_ < in_.size() && in_[at_] != '"') {
      if (in_[at_] == '\\') {
        if (at_ + 1 >= in_.size()) return false;
        const char escaped = in_[at_ + 1];
        if (escaped == 'u' && at_ + 5 < in_.size()) {
          int code = 0;
          for (std::size_t k = at_ + 2; k < at_ + 6; ++k) {
            const int digit = text::hexDigitValue(in_[k]);
            if (digit < 0) return false;
            code = code * 16 + digit;
          }
          if (text && code < 0x80) *text += static_cast<char>(code);
          at_ += 6;
          continue;
        }
        if (text) *text += escaped;
        at_ += 2;
        continue;
      }
      if (text) *text += in_[at_];
      ++at_;
    }
    if (!take('"', false)) return false;
    if (emit) out_.append(in_.substr(start, at_ - start));
    return true;
  }

  bool value(bool emit, int depth) {
    if (depth > kMaxDepth || at_ >= in_.size()) return false;
    switch (in_[at_]) {
      case '{':
        return members('{', '}', emit, depth, true);
      case '[':
        return members('[', ']', emit, depth, false);
      case '"':
        return string(emit, nullptr);
      default: {
        const std::size_t start = at_;
        while (at_ < in_.size() && std::string_view(",}] \t\r\n").find(in_[at_]) == std::string_view::npos) ++at_;
        if (at_ == start) return false;
        if (emit) out_.append(in_.substr(start, at_ - start));
        return true;
      }
    }
  }

  // An object's members or an array's elements. An object that names a field and holds its
  // value, as a serialised form does ({"name": "password", "value": "..."}), has that value
  // filtered when the name is a secret's, whichever of the two comes first.
  bool members(char open, char close, bool emit, int depth, bool keyed) {
    take(open, emit);
    space(emit);
    if (take(close, emit)) return true;
    bool namesSecretField = false;
    std::optional<std::pair<std::size_t, std::size_t>> fieldValue;  // where it stands in out_
    while (true) {
      space(emit);
      bool secret = false;
      std::string key;
      if (keyed) {
        if (!string(emit, &key)) return false;
        space(emit);
        if (!take(':', emit)) return false;
        space(emit);
        secret = namesASecret(key);
      }
      const std::size_t valueStart = out_.size();
      if (secret) {
        if (!value(false, depth + 1)) return false;
        if (emit) out_ += "\"[filtered]\"";
      } else if (key == "name" && at_ < in_.size() && in_[at_] == '"') {
        std::string name;
        if (!string(emit, &name)) return false;
        namesSecretField = namesASecret(name);
      } else if (!value(emit, depth + 1)) {
        return false;
      }
      if (key == "value") fieldValue.emplace(valueStart, out_.size());
      space(emit);
      if (take(close, emit)) {
        if (emit && namesSecretField && fieldValue)
          out_.replace(fieldValue->first, fieldValue->second - fieldValue->first, "\"[filtered]\"");
        return true;
      }
      if (!take(',', emit)) return false;
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
};

std::string sizeAndType(std::size_t size, std::string_view type) {
  return "[" + std::to_string(size) + " bytes of " + std::string(type.empty() ? "unknown type" : type) + "]";
}

}  // namespace

std::string loggedBody(std::string_view body, std::string_view contentType, std::size_t maxBytes) {
  if (body.empty()) return {};
  const std::string_view type = mediaTypeOf(contentType);
  std::optional<std::string> shown;
  if (type.empty() || text::equalsNoCase(type, "application/x-www-form-urlencoded")) {
    shown = std::string(body.substr(0, maxBytes));
  } else if (text::equalsNoCase(type, "multipart/form-data")) {
    if (const auto boundary = parameterOf(contentType, "boundary")) shown = multipartFields(body, *boundary);
  } else if (text::equalsNoCase(type, "application/json") ||
             (type.size() > 5 && text::equalsNoCase(type.substr(type.size() - 5), "+json"))) {
    shown = JsonSecretFilter(body).run();
  }
  if (!shown) return sizeAndType(body.size(), type);
  if (shown->size() > maxBytes) shown->resize(maxBytes);
  return std::move(*shown);
}

}  // namespace pagewick::gateway
