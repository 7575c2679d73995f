#pragma once
// The FastCGI wire format: records, name-value pairs and the bodies of the records a web
// server sends and receives. Only what a server talking to a responder needs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagewick::fastcgi {

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxContentLength = 65535;
// The longest content a record is given here: a multiple of 8, so that only the last
// record of a stream needs padding. Every stream is cut at this length, PARAMS included.
inline constexpr std::size_t kRecordPiece = kMaxContentLength & ~std::size_t{7};

enum class RecordType : std::uint8_t {
  BeginRequest = 1,
  AbortRequest = 2,
  EndRequest = 3,
  Params = 4,
  Stdin = 5,
  Stdout = 6,
  Stderr = 7,
  Data = 8,
  GetValues = 9,
  GetValuesResult = 10,
  UnknownType = 11,
};

enum class ProtocolStatus : std::uint8_t {
  RequestComplete = 0,
  CantMultiplexConnection = 1,
  Overloaded = 2,
  UnknownRole = 3,
};

struct RecordHeader {
  std::uint8_t version = kVersion;
  RecordType type = RecordType::Stdout;
  std::uint16_t requestId = 0;
  std::uint16_t contentLength = 0;
  std::uint8_t paddingLength = 0;
};

struct Record {
  RecordType type = RecordType::Stdout;
  std::uint16_t requestId = 0;
  std::string content;  // padding already removed
};

struct EndRequest {
  std::uint32_t appStatus = 0;
  ProtocolStatus protocolStatus = ProtocolStatus::RequestComplete;
};

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

// Appends the 8 bytes of `header`.
void appendHeader(std::string& out, const RecordHeader& header);
// Reads a header from the first kHeaderSize bytes of `bytes`; throws ProtocolError for a
// version other than 1 or fewer than kHeaderSize bytes.
RecordHeader decodeHeader(std::string_view bytes);

// Appends `content` as one or more records of `type`, none longer than the format allows,
// each padded to a multiple of 8 bytes. Empty content appends one empty record, which is
// how a stream (PARAMS, STDIN) is ended.
void appendRecord(std::string& out, RecordType type, std::uint16_t requestId, std::string_view content);
// The PARAMS stream as records that each hold whole name-value pairs: php-cgi reads every
// record on its own and refuses a pair that runs into the next one. Throws ProtocolError
// for a pair too long for one record. The empty record that ends the stream is not added.
void appendParamsRecords(std::string& out, std::uint16_t requestId, const NameValuePairs& pairs);

// Appends one name-value pair: each length in one byte below 128, else in four bytes with
// the top bit set. Throws ProtocolError for a length past 2^31 - 1.
void appendNameValue(std::string& out, std::string_view name, std::string_view value);
std::string encodeNameValues(const NameValuePairs& pairs);
// The inverse of encodeNameValues; throws ProtocolError when a length runs past the end.
NameValuePairs decodeNameValues(std::string_view bytes);

// The body of BEGIN_REQUEST for the responder role, without FCGI_KEEP_CONN: the
// application closes the connection after END_REQUEST, so that it carries one request.
std::string beginRequestBody();
// Throws ProtocolError when `content` is shorter than the 8 bytes of the body.
EndRequest decodeEndRequest(std::string_view content);

// Collects records from bytes that arrive in pieces of any size, split anywhere.
class RecordReader {
 public:
  // Keeps `bytes`; complete records then come out of next().
  void feed(std::string_view bytes);
  // The oldest complete record not yet taken, if any. Throws ProtocolError when a header
  // carries another version: the stream is not FastCGI or has lost its framing.
  std::optional<Record> next();
  // Whether bytes of an unfinished record are held: at the end of the stream that means
  // the peer stopped in the middle of a record.
  bool holdsPartialRecord() const noexcept { return pending_.size() > consumed_; }

 private:
  std::string pending_;
  std::size_t consumed_ = 0;
};

}  // namespace pagewick::fastcgi
