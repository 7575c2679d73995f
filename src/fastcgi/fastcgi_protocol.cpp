#include "fastcgi/fastcgi_protocol.h"

namespace pagewick::fastcgi {
namespace {

void appendByte(std::string& out, unsigned value) { out.push_back(static_cast<char>(value & 0xFFu)); }

std::uint8_t byteAt(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

void appendLength(std::string& out, std::size_t length) {
  if (length < 0x80) {
    appendByte(out, static_cast<unsigned>(length));
    return;
  }
  if (length > 0x7FFFFFFFu) throw ProtocolError("name or value longer than FastCGI can carry");
  const auto n = static_cast<std::uint32_t>(length);
  appendByte(out, (n >> 24) | 0x80u);
  appendByte(out, n >> 16);
  appendByte(out, n >> 8);
  appendByte(out, n);
}

std::size_t readLength(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) throw ProtocolError("name-value pair cut short");
  const std::uint8_t first = byteAt(bytes, at);
  if ((first & 0x80u) == 0) {
    ++at;
    return first;
  }
  if (bytes.size() - at < 4) throw ProtocolError("name-value length cut short");
  const std::size_t length = (std::size_t{first & 0x7Fu} << 24) | (std::size_t{byteAt(bytes, at + 1)} << 16) |
                             (std::size_t{byteAt(bytes, at + 2)} << 8) | byteAt(bytes, at + 3);
  at += 4;
  return length;
}

}  // namespace

void appendHeader(std::string& out, const RecordHeader& header) {
  appendByte(out, header.version);
  appendByte(out, static_cast<unsigned>(header.type));
  appendByte(out, header.requestId >> 8);
  appendByte(out, header.requestId);
  appendByte(out, header.contentLength >> 8);
  appendByte(out, header.contentLength);
  appendByte(out, header.paddingLength);
  appendByte(out, 0);
}

RecordHeader decodeHeader(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) throw ProtocolError("record header cut short");
  RecordHeader header;
  header.version = byteAt(bytes, 0);
  if (header.version != kVersion) throw ProtocolError("record of FastCGI version " + std::to_string(header.version));
  header.type = static_cast<RecordType>(byteAt(bytes, 1));
  header.requestId = static_cast<std::uint16_t>((byteAt(bytes, 2) << 8) | byteAt(bytes, 3));
  header.contentLength = static_cast<std::uint16_t>((byteAt(bytes, 4) << 8) | byteAt(bytes, 5));
  header.paddingLength = byteAt(bytes, 6);
  return header;
}

void appendRecord(std::string& out, RecordType type, std::uint16_t requestId, std::string_view content) {
  do {
    const std::string_view piece = content.substr(0, kRecordPiece);
    content.remove_prefix(piece.size());
    const auto padding = static_cast<std::uint8_t>((8 - piece.size() % 8) % 8);
    appendHeader(out, RecordHeader{kVersion, type, requestId, static_cast<std::uint16_t>(piece.size()), padding});
    out.append(piece);
    out.append(padding, '\0');
  } while (!content.empty());
}

void appendNameValue(std::string& out, std::string_view name, std::string_view value) {
  appendLength(out, name.size());
  appendLength(out, value.size());
  out.append(name);
  out.append(value);
}

void appendParamsRecords(std::string& out, std::uint16_t requestId, const NameValuePairs& pairs) {
  std::string content;
  std::string pair;
  for (const auto& [name, value] : pairs) {
    pair.clear();
    appendNameValue(pair, name, value);
    // Measured against what appendRecord puts in one record: a pair cut across two records
    // makes php-cgi drop the whole request.
    if (pair.size() > kRecordPiece) throw ProtocolError("the parameter " + name + " is too long for one record");
    if (content.size() + pair.size() > kRecordPiece) {
      appendRecord(out, RecordType::Params, requestId, content);
      content.clear();
    }
    content += pair;
  }
  if (!content.empty()) appendRecord(out, RecordType::Params, requestId, content);
}

std::string encodeNameValues(const NameValuePairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) appendNameValue(out, name, value);
  return out;
}

NameValuePairs decodeNameValues(std::string_view bytes) {
  NameValuePairs pairs;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t nameLength = readLength(bytes, at);
    const std::size_t valueLength = readLength(bytes, at);
    if (bytes.size() - at < nameLength || bytes.size() - at - nameLength < valueLength)
      throw ProtocolError("name-value pair runs past its record");
    pairs.emplace_back(bytes.substr(at, nameLength), bytes.substr(at + nameLength, valueLength));
    at += nameLength + valueLength;
  }
  return pairs;
}

std::string beginRequestBody() {
  constexpr unsigned kResponder = 1;
  std::string body;
  appendByte(body, kResponder >> 8);
  appendByte(body, kResponder);
  body.append(6, '\0');  // flags (no FCGI_KEEP_CONN) and reserved bytes
  return body;
}

EndRequest decodeEndRequest(std::string_view content) {
  if (content.size() < 8) throw ProtocolError("END_REQUEST body cut short");
  EndRequest end;
  end.appStatus = (std::uint32_t{byteAt(content, 0)} << 24) | (std::uint32_t{byteAt(content, 1)} << 16) |
                  (std::uint32_t{byteAt(content, 2)} << 8) | byteAt(content, 3);
  end.protocolStatus = static_cast<ProtocolStatus>(byteAt(content, 4));
  return end;
}

void RecordReader::feed(std::string_view bytes) {
  // Drop what was taken before growing, so that the buffer stays about one record long.
  if (consumed_ > 0) {
    pending_.erase(0, consumed_);
    consumed_ = 0;
  }
  pending_.append(bytes);
}

std::optional<Record> RecordReader::next() {
  const std::string_view rest = std::string_view(pending_).substr(consumed_);
  if (rest.size() < kHeaderSize) return std::nullopt;
  const RecordHeader header = decodeHeader(rest);
  const std::size_t total = kHeaderSize + header.contentLength + header.paddingLength;
  if (rest.size() < total) return std::nullopt;
  Record record{header.type, header.requestId, std::string(rest.substr(kHeaderSize, header.contentLength))};
  consumed_ += total;
  return record;
}

}  // namespace pagewick::fastcgi
