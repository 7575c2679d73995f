// FastCGI records, name-value pairs, and the client against a peer played by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"
#include "fastcgi/fastcgi_client.h"
#include "fastcgi/fastcgi_protocol.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace pagewick::fastcgi {
namespace {

using platform::UniqueFd;

std::vector<Record> readAll(RecordReader& reader) {
  std::vector<Record> records;
  while (auto record = reader.next()) records.push_back(std::move(*record));
  return records;
}

std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(FastCgiRecords, ContentOfAnyLengthComesBackWholeInPaddedRecordsWithinTheLimit) {
  for (const std::size_t size : {0u, 1u, 7u, 8u, 65535u, 65536u, 200000u}) {
    SCOPED_TRACE(size);
    const std::string content = patterned(size);
    std::string wire;
    appendRecord(wire, RecordType::Stdin, 258, content);
    EXPECT_EQ(wire.size() % 8, 0u);

    RecordReader reader;
    reader.feed(wire);
    std::string joined;
    std::size_t count = 0;
    for (const auto& record : readAll(reader)) {
      EXPECT_EQ(record.type, RecordType::Stdin);
      EXPECT_EQ(record.requestId, 258);
      EXPECT_LE(record.content.size(), kMaxContentLength);
      EXPECT_TRUE(!record.content.empty() || size == 0) << "an empty record would end the stream early";
      joined += record.content;
      ++count;
    }
    EXPECT_EQ(joined, content);
    EXPECT_EQ(count, size == 0 ? 1 : (size + 65527) / 65528);
    EXPECT_FALSE(reader.holdsPartialRecord());
  }
}

TEST(FastCgiRecords, HeaderBytesFollowTheWireLayout) {
  std::string wire;
  appendRecord(wire, RecordType::Stdout, 0x0102, "abc");
  ASSERT_EQ(wire.size(), 16u);
  EXPECT_EQ(wire.substr(0, 8), std::string("\x01\x06\x01\x02\x00\x03\x05\x00", 8));
  EXPECT_EQ(beginRequestBody(), std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));

  const EndRequest end = decodeEndRequest(std::string("\x01\x02\x03\x04\x02\x00\x00\x00", 8));
  EXPECT_EQ(end.appStatus, 0x01020304u);
  EXPECT_EQ(end.protocolStatus, ProtocolStatus::Overloaded);
  EXPECT_THROW(decodeEndRequest("\x00\x00"), ProtocolError);
}

TEST(FastCgiRecords, ReaderYieldsTheSameRecordsWhereverTheStreamIsSplit) {
  std::string wire;
  appendRecord(wire, RecordType::Stdout, 1, "Content-type: text/html\r\n\r\nhello");
  appendRecord(wire, RecordType::Stderr, 1, "oops\n");
  appendRecord(wire, RecordType::Stdout, 1, "");
  appendRecord(wire, RecordType::EndRequest, 1, std::string("\0\0\0\x07\0\0\0\0", 8));

  RecordReader whole;
  whole.feed(wire);
  const auto expected = readAll(whole);
  ASSERT_EQ(expected.size(), 4u);

  auto same = [&](const std::vector<Record>& got) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, expected[i].type);
      EXPECT_EQ(got[i].content, expected[i].content);
    }
  };
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    RecordReader reader;
    std::vector<Record> got;
    reader.feed(std::string_view(wire).substr(0, cut));
    for (auto& r : readAll(reader)) got.push_back(std::move(r));
    reader.feed(std::string_view(wire).substr(cut));
    for (auto& r : readAll(reader)) got.push_back(std::move(r));
    same(got);
  }
  RecordReader byteByByte;
  std::vector<Record> got;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    byteByByte.feed(std::string_view(wire).substr(i, 1));
    for (auto& r : readAll(byteByByte)) got.push_back(std::move(r));
  }
  same(got);
  EXPECT_FALSE(byteByByte.holdsPartialRecord());
  byteByByte.feed(std::string_view(wire).substr(0, 9));
  EXPECT_TRUE(byteByByte.holdsPartialRecord());
}

TEST(FastCgiRecords, ReaderRefusesAnotherVersion) {
  RecordReader reader;
  reader.feed(std::string("\x02\x06\x00\x01\x00\x00\x00\x00", 8));
  EXPECT_THROW(reader.next(), ProtocolError);
}

TEST(FastCgiNameValues, LengthsUseOneByteBelow128AndFourBytesWithTheTopBitAbove) {
  struct Case {
    std::size_t nameSize, valueSize;
    std::string prefix;  // the encoded lengths
  };
  const Case cases[] = {
      {0, 0, std::string("\x00\x00", 2)},
      {1, 127, std::string("\x01\x7f", 2)},
      {128, 1, std::string("\x80\x00\x00\x80\x01", 5)},
      {200, 70000, std::string("\x80\x00\x00\xc8\x80\x01\x11\x70", 8)},
      {5, 0x01020304, std::string("\x05\x81\x02\x03\x04", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nameSize) + "/" + std::to_string(c.valueSize));
    const NameValuePairs pairs{{patterned(c.nameSize), patterned(c.valueSize)}, {"NEXT", "x"}};
    const std::string wire = encodeNameValues(pairs);
    EXPECT_EQ(wire.substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(decodeNameValues(wire), pairs);
    // Cut anywhere inside, the pairs no longer add up.
    for (const std::size_t cut : {std::size_t{1}, c.prefix.size() - 1, wire.size() - 1})
      EXPECT_THROW(decodeNameValues(std::string_view(wire).substr(0, cut)), ProtocolError) << cut;
  }
}

// ---------------------------------------------------------------------------------------
// The client, with the test as the application on the other end of a socket pair.

struct SocketPair {
  UniqueFd client;
  UniqueFd application;
};

SocketPair socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error(std::strerror(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void sendWhole(int fd, std::string_view bytes) {
  if (!test::sendAll(fd, bytes)) throw std::runtime_error("send failed");
}

// The application's side: reads the client's records on a blocking socket.
class Application {
 public:
  explicit Application(int fd) : fd_(fd) {}

  // Reads until the stream of `type` has ended (its empty record) and returns its content.
  std::string readStream(RecordType type) {
    std::string content;
    while (true) {
      const Record record = nextRecord();
      if (record.type == RecordType::BeginRequest) {
        beginBody = record.content;
        requestId = record.requestId;
        continue;
      }
      if (record.type != type) throw std::runtime_error("unexpected record type");
      if (record.content.empty()) return content;
      content += record.content;
    }
  }

  void send(RecordType type, std::string_view content) {
    std::string wire;
    appendRecord(wire, type, requestId, content);
    sendWhole(fd_, wire);
  }
  void end(std::uint32_t appStatus) {
    std::string body(8, '\0');
    body[3] = static_cast<char>(appStatus);
    send(RecordType::EndRequest, body);
  }

  std::string beginBody;
  std::uint16_t requestId = 0;  // the one BEGIN_REQUEST carried

 private:
  Record nextRecord() {
    while (true) {
      if (auto record = reader_.next()) return *record;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("client closed");
      reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  int fd_;
  RecordReader reader_;
};

struct Piece {
  char stream;  // 'o' or 'e'
  std::string bytes;
};

// Records what arrives; optionally answers the n-th stdout piece with a given delivery.
class RecordingSink final : public OutputSink {
 public:
  Delivery onStdout(std::string_view bytes) override {
    append('o', bytes);
    ++stdoutPieces;
    return stdoutPieces == actAtStdoutPiece ? action : Delivery::Continue;
  }
  Delivery onStderr(std::string_view bytes) override {
    append('e', bytes);
    return Delivery::Continue;
  }
  std::string stream(char which) const {
    std::string s;
    for (const auto& p : pieces)
      if (p.stream == which) s += p.bytes;
    return s;
  }

  std::vector<Piece> pieces;
  int stdoutPieces = 0;
  int actAtStdoutPiece = 0;
  Delivery action = Delivery::Continue;

 private:
  void append(char which, std::string_view bytes) {
    if (!pieces.empty() && pieces.back().stream == which) pieces.back().bytes += bytes;
    else pieces.push_back({which, std::string(bytes)});
  }
};

TEST(FastCgiClient, SendsParamsAndBodyAndDeliversInterleavedOutputInOrder) {
  SocketPair pair = socketPair();
  // Together far more than one record holds: each record carries whole pairs.
  const NameValuePairs params{{"SCRIPT_FILENAME", "/srv/a.php"},
                              {std::string(200, 'N'), patterned(60 * 1024)},
                              {"SECOND", patterned(50 * 1024)},
                              {"EMPTY", ""}};
  const std::string body = patterned(150000);
  NameValuePairs gotParams;
  std::string gotBody;
  std::jthread application([&] {
    Application app(pair.application.get());
    gotParams = decodeNameValues(app.readStream(RecordType::Params));
    gotBody = app.readStream(RecordType::Stdin);
    app.send(RecordType::Stdout, "Status: 200\r\n\r\n");
    app.send(RecordType::Stderr, "first warning\n");
    app.send(RecordType::Stdout, "body");
    app.send(RecordType::Stderr, "second\n");
    app.send(RecordType::Stdout, "");
    app.send(RecordType::Stderr, "");
    app.end(7);
  });

  StringBody source(body);
  RecordingSink sink;
  const FastCgiResult result = runFastCgiRequest(pair.client.get(), params, source, sink);
  application.join();

  EXPECT_EQ(result.outcome, FastCgiOutcome::Completed);
  EXPECT_EQ(result.end.appStatus, 7u);
  EXPECT_EQ(result.end.protocolStatus, ProtocolStatus::RequestComplete);
  EXPECT_TRUE(result.bodyFullySent);
  EXPECT_EQ(gotParams, params);
  EXPECT_EQ(gotBody, body);
  ASSERT_EQ(sink.pieces.size(), 4u);
  EXPECT_EQ(sink.pieces[0].bytes, "Status: 200\r\n\r\n");
  EXPECT_EQ(sink.pieces[1].bytes, "first warning\n");
  EXPECT_EQ(sink.pieces[2].bytes, "body");
  EXPECT_EQ(sink.pieces[3].bytes, "second\n");
}

TEST(FastCgiRecords, ParamsRecordsHoldWholePairsAndRefuseAPairPastOneRecord) {
  const NameValuePairs params{{"A", patterned(40000)}, {"B", patterned(40000)}, {"C", "c"}};
  std::string out;
  appendParamsRecords(out, 1, params);
  RecordReader reader;
  reader.feed(out);
  NameValuePairs got;
  int records = 0;
  while (const auto record = reader.next()) {
    ++records;
    // Each record decodes on its own, as php-cgi reads it.
    for (auto& p : decodeNameValues(record->content)) got.push_back(std::move(p));
  }
  EXPECT_EQ(records, 2);
  EXPECT_EQ(got, params);
  std::string tooLong;
  EXPECT_THROW(appendParamsRecords(tooLong, 1, {{"X", std::string(70 * 1024, 'x')}}), ProtocolError);
}

// php-cgi reads every PARAMS record on its own: a pair that ends a byte past a record's end
// makes it drop the request. Swept over every total length around the record's limit.
TEST(FastCgiRecords, NoPairIsCutAcrossRecordsAtAnyLengthAroundTheLimit) {
  for (std::size_t first = kRecordPiece - 40; first <= kRecordPiece; ++first) {
    SCOPED_TRACE(first);
    // "A" and its value take 1 + 1 + 4 bytes of lengths and name besides the value.
    const NameValuePairs params{{"A", patterned(first - 6)}, {"B", "bee"}, {"C", patterned(300)}};
    std::string out;
    appendParamsRecords(out, 7, params);
    RecordReader reader;
    reader.feed(out);
    NameValuePairs got;
    while (const auto record = reader.next()) {
      ASSERT_LE(record->content.size(), kRecordPiece);
      for (auto& p : decodeNameValues(record->content)) got.push_back(std::move(p));
    }
    EXPECT_EQ(got, params);
  }
}

TEST(FastCgiClient, AnswerSentOneByteAtATimeArrivesWhole) {
  SocketPair pair = socketPair();
  std::jthread application([&] {
    Application app(pair.application.get());
    app.readStream(RecordType::Params);
    app.readStream(RecordType::Stdin);
    std::string answer;
    appendRecord(answer, RecordType::Stdout, app.requestId, "Content-type: text/plain\r\n\r\n" + patterned(3000));
    appendRecord(answer, RecordType::Stderr, app.requestId, "note");
    appendRecord(answer, RecordType::EndRequest, app.requestId, std::string(8, '\0'));
    for (char c : answer) sendWhole(pair.application.get(), std::string_view(&c, 1));
  });
  NoBody none;
  RecordingSink sink;
  const FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, none, sink);
  EXPECT_EQ(result.outcome, FastCgiOutcome::Completed);
  EXPECT_EQ(sink.stream('o'), "Content-type: text/plain\r\n\r\n" + patterned(3000));
  EXPECT_EQ(sink.stream('e'), "note");
}

TEST(FastCgiClient, ApplicationThatEndsBeforeItsEndRequestIsAConnectionLost) {
  struct Case {
    const char* name;
    bool midRecord;
  };
  for (const Case c : {Case{"between records", false}, Case{"inside a record", true}}) {
    SCOPED_TRACE(c.name);
    SocketPair pair = socketPair();
    std::jthread application([&] {
      Application app(pair.application.get());
      app.readStream(RecordType::Params);
      app.readStream(RecordType::Stdin);
      app.send(RecordType::Stdout, "partial page");
      if (c.midRecord) sendWhole(pair.application.get(), std::string("\x01\x06\x00\x01\x00\x10\x00\x00" "abc", 11));
      pair.application.reset();
    });
    NoBody none;
    RecordingSink sink;
    const FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, none, sink);
    EXPECT_EQ(result.outcome, FastCgiOutcome::ConnectionLost);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_EQ(sink.stream('o'), "partial page");
  }
}

// An application may answer before it reads its input. With a body and an answer each far
// larger than the socket buffers, a client that only read after sending would wait for
// ever; the test would then hang instead of pass.
TEST(FastCgiClient, LargeBodyAndAnAnswerWrittenBeforeTheBodyIsReadDoNotDeadlock) {
  test::TempDir dir;
  const std::string body = patterned(4 * 1024 * 1024 + 13);
  const auto bodyFile = dir.write("body", body);
  UniqueFd bodyFd(::open(bodyFile.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(bodyFd);

  SocketPair pair = socketPair();
  const std::string early = patterned(3 * 1024 * 1024);
  std::string gotBody;
  std::jthread application([&] {
    Application app(pair.application.get());
    app.readStream(RecordType::Params);
    app.send(RecordType::Stdout, early);
    gotBody = app.readStream(RecordType::Stdin);
    app.send(RecordType::Stdout, "after");
    app.end(0);
  });
  DescriptorBody source(bodyFd.get(), body.size());
  RecordingSink sink;
  const FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, source, sink);
  application.join();
  EXPECT_EQ(result.outcome, FastCgiOutcome::Completed);
  EXPECT_TRUE(gotBody == body);
  EXPECT_TRUE(sink.stream('o') == early + "after");
}

// A page that never reads its body ends and closes; the rest of the body cannot be sent,
// but the answer it wrote is the request's answer.
TEST(FastCgiClient, ApplicationThatIgnoresTheBodyStillCompletes) {
  SocketPair pair = socketPair();
  std::jthread application([&] {
    Application app(pair.application.get());
    app.readStream(RecordType::Params);
    app.send(RecordType::Stdout, "ignored your upload");
    app.end(0);
    pair.application.reset();
  });
  const std::string upload = patterned(8 * 1024 * 1024);
  StringBody source(upload);
  RecordingSink sink;
  const FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, source, sink);
  EXPECT_EQ(result.outcome, FastCgiOutcome::Completed);
  EXPECT_FALSE(result.bodyFullySent);
  EXPECT_EQ(sink.stream('o'), "ignored your upload");
}

TEST(FastCgiClient, SinkCanDetachTheRestOfTheAnswerOrAbort) {
  struct Case {
    Delivery action;
    FastCgiOutcome outcome;
    std::string stdoutSeen;
    std::string stderrSeen;
  };
  const Case cases[] = {
      {Delivery::Detach, FastCgiOutcome::Detached, "one", "log 1log 2"},
      {Delivery::Abort, FastCgiOutcome::Aborted, "one", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    SocketPair pair = socketPair();
    bool applicationSawClose = false;
    std::jthread application([&] {
      Application app(pair.application.get());
      app.readStream(RecordType::Params);
      app.readStream(RecordType::Stdin);
      try {
        std::string all;
        appendRecord(all, RecordType::Stdout, app.requestId, "one");
        appendRecord(all, RecordType::Stderr, app.requestId, "log 1");
        appendRecord(all, RecordType::Stdout, app.requestId, "two");
        appendRecord(all, RecordType::Stderr, app.requestId, "log 2");
        appendRecord(all, RecordType::Stdout, app.requestId, patterned(1 << 20));
        appendRecord(all, RecordType::EndRequest, app.requestId, std::string(8, '\0'));
        sendWhole(pair.application.get(), all);
      } catch (const std::exception&) {
        applicationSawClose = true;
      }
    });
    NoBody none;
    RecordingSink sink;
    sink.actAtStdoutPiece = 1;
    sink.action = c.action;
    FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, none, sink);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(sink.stream('o'), c.stdoutSeen);
    EXPECT_EQ(sink.stream('e'), c.stderrSeen);
    if (c.action == Delivery::Detach) {
      // The rest is the caller's to drain, up to the application's end of the request.
      EXPECT_EQ(readFastCgiAnswer(pair.client.get(), result.requestId, result.unread, std::chrono::seconds(30), {}),
                AnswerRead::Ended);
      application.join();
      EXPECT_FALSE(applicationSawClose);
    }
    if (c.action == Delivery::Abort) {
      pair.client.reset();  // the caller's part: closing tells the application
      application.join();
      EXPECT_TRUE(applicationSawClose);
    }
  }
}

TEST(FastCgiClient, CheckEndsARequestThatNeverAnswers) {
  SocketPair pair = socketPair();
  int asked = 0;
  FastCgiOptions options;
  options.checkInterval = std::chrono::milliseconds(1);
  options.check = [&] { return ++asked == 3 ? Delivery::Abort : Delivery::Continue; };
  NoBody none;
  RecordingSink sink;
  const FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, none, sink, options);
  EXPECT_EQ(result.outcome, FastCgiOutcome::Abandoned);
  EXPECT_EQ(asked, 3);
}

TEST(FastCgiClient, BodyFromADescriptorThatEndsEarlyFails) {
  test::TempDir dir;
  const auto file = dir.write("short", "12345");
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  DescriptorBody body(fd.get(), 10);
  char buffer[64];
  EXPECT_EQ(body.read(buffer), 5u);
  EXPECT_THROW(body.read(buffer), BodyReadError);
}

// A process a page forked keeps a copy of the application's end and may write into it late,
// under the id of a request that has ended: nothing it writes may pass for another
// request's answer, and no two requests in a row share an id.
TEST(FastCgiClient, RecordsOfAnotherRequestIdAreDropped) {
  std::uint16_t previousId = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SocketPair pair = socketPair();
    std::uint16_t seenId = 0;
    std::jthread application([&] {
      Application app(pair.application.get());
      app.readStream(RecordType::Params);
      app.readStream(RecordType::Stdin);
      seenId = app.requestId;
      const auto stale = static_cast<std::uint16_t>(app.requestId == 1 ? 2 : app.requestId - 1);
      std::string late;
      appendRecord(late, RecordType::Stdout, stale, "Set-Cookie: who=someone-else\r\n\r\nnot yours");
      appendRecord(late, RecordType::Stderr, stale, "not your warning");
      appendRecord(late, RecordType::EndRequest, stale, std::string(8, '\0'));
      sendWhole(pair.application.get(), late);
      app.send(RecordType::Stdout, "Status: 200\r\n\r\nyours");
      app.end(0);
    });
    NoBody none;
    RecordingSink sink;
    const FastCgiResult result = runFastCgiRequest(pair.client.get(), {}, none, sink);
    application.join();
    EXPECT_EQ(result.outcome, FastCgiOutcome::Completed);
    EXPECT_EQ(sink.stream('o'), "Status: 200\r\n\r\nyours");
    EXPECT_EQ(sink.stream('e'), "");
    EXPECT_NE(seenId, 0);
    EXPECT_NE(seenId, previousId);
    EXPECT_EQ(result.requestId, seenId);
    previousId = seenId;
  }
}

}  // namespace
}  // namespace pagewick::fastcgi
