#include "rtmp/http_response.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

using EStatus = CHttpResponseParser::EStatus;

struct SParsed {
  EStatus end = EStatus::kNeedMore;
  std::string body;
  size_t rest = 0;  // input bytes after the response, not taken
};

// Feeds text in pieces of piece bytes, body pieces of at most maxBody, until the response ends.
SParsed Feed(CHttpResponseParser& parser, const std::string& text, size_t piece, size_t maxBody = 1 << 20) {
  SParsed parsed;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    const size_t size = std::min(piece, text.size() - at);
    size_t offset = 0;
    for (;;) {
      size_t used = 0;
      const uint8_t* body = nullptr;
      size_t bodySize = 0;
      const EStatus status = parser.Parse(data + at + offset, size - offset, maxBody, used, body, bodySize);
      offset += used;
      EXPECT_LE(bodySize, maxBody);
      if (status == EStatus::kBody) parsed.body.append(reinterpret_cast<const char*>(body), bodySize);
      if (status == EStatus::kDone || status == EStatus::kMalformed) {
        parsed.end = status;
        parsed.rest = text.size() - at - offset;
        return parsed;
      }
      if (status == EStatus::kNeedMore) break;
    }
    at += size;
  }
  return parsed;
}

TEST(HttpResponse, ReadsBodiesOfEveryFramingInAnyPieces) {
  struct SCase {
    const char* name;
    std::string text;
    int status;
    std::string body;
    bool keepAlive;
  };
  const SCase cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", true},
      {"no reason, LF only", "HTTP/1.1 200\nContent-Length: 2\n\nok", 200, "ok", true},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n1A\r\n" + std::string(26, 'z') +
           "\r\n0\r\nX-Trailer: 1\r\n\r\n",
       200, "abc" + std::string(26, 'z'), true},
      {"close", "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 404, "", false},
      {"1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n\x01", 200, "\x01", false},
      {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", 200, "x", true},
      {"continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", 200, "ab",
       true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true},
  };
  for (const SCase& c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, c.text.size()}) {
      for (size_t maxBody : {size_t{1}, size_t{4096}}) {
        CHttpResponseParser parser;
        const SParsed parsed = Feed(parser, c.text + "NEXT", piece, maxBody);
        EXPECT_EQ(parsed.end, EStatus::kDone) << c.name << " piece " << piece;
        EXPECT_EQ(parsed.body, c.body) << c.name << " piece " << piece;
        EXPECT_EQ(parsed.rest, 4u) << c.name << " piece " << piece;
        EXPECT_EQ(parser.status(), c.status) << c.name;
        EXPECT_EQ(parser.keepAlive(), c.keepAlive) << c.name;
      }
    }
  }
}

TEST(HttpResponse, BodyWithoutLengthRunsToTheConnectionsEnd) {
  CHttpResponseParser parser;
  const SParsed parsed = Feed(parser, "HTTP/1.1 200 OK\r\n\r\nall of it", 3);
  EXPECT_EQ(parsed.end, EStatus::kNeedMore);
  EXPECT_EQ(parsed.body, "all of it");
  EXPECT_FALSE(parser.keepAlive());
  EXPECT_EQ(parser.OnConnectionClosed(), EStatus::kDone);

  // A length or chunk that the connection's end cuts is a broken answer.
  for (const char* cut :
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "HTTP/1.1 200 OK\r\nContent-Le"}) {
    CHttpResponseParser cutParser;
    EXPECT_EQ(Feed(cutParser, cut, 4).end, EStatus::kNeedMore) << cut;
    EXPECT_EQ(cutParser.OnConnectionClosed(), EStatus::kMalformed) << cut;
  }
}

TEST(HttpResponse, RefusesWhatIsNoResponseOrBreaksItsBounds) {
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (size_t i = 0; i <= CHttpResponseParser::kMaxHeaderLines; ++i) manyHeaders += "X-A: b\r\n";
  std::string manyTrailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  for (size_t i = 0; i <= CHttpResponseParser::kMaxHeaderLines; ++i) manyTrailers += "X-A: b\r\n";
  const std::string cases[] = {
      "RTSP/1.0 200 OK\r\n\r\n",
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/2.0 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 9999999999999999999\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY\r\n",
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(CHttpResponseParser::kMaxLineBytes, 'a') + "\r\n\r\n",
      "HTTP/1.1 200 " + std::string(CHttpResponseParser::kMaxLineBytes, 'x'),
      manyHeaders,
      manyTrailers,
  };
  for (const std::string& text : cases) {
    CHttpResponseParser parser;
    EXPECT_EQ(Feed(parser, text, 5).end, EStatus::kMalformed) << text.substr(0, 80);
  }
  // What cannot begin a status line is refused at its first bytes, not once a line is full.
  for (const char* start : {"\x03", "HTTX", "http/1.1"}) {
    CHttpResponseParser parser;
    EXPECT_EQ(Feed(parser, start, 1).end, EStatus::kMalformed) << start;
  }
}

TEST(HttpResponse, EndlessChunkedBodyIsHandedOutAsItComes) {
  CHttpResponseParser parser;
  ASSERT_EQ(Feed(parser, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 9).end, EStatus::kNeedMore);
  const std::string chunk = "400\r\n" + std::string(0x400, 'm') + "\r\n";
  for (int i = 0; i < 2000; ++i) {
    const SParsed parsed = Feed(parser, chunk, chunk.size(), 300);
    ASSERT_EQ(parsed.end, EStatus::kNeedMore);
    ASSERT_EQ(parsed.body.size(), 0x400u);
  }
  EXPECT_FALSE(parser.done());
}

TEST(HttpResponse, KeepsTheFirstProxyAuthenticate) {
  CHttpResponseParser parser;
  Feed(parser,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
       "Proxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n",
       11);
  EXPECT_EQ(parser.status(), 407);
  EXPECT_EQ(parser.proxyAuthenticate(), "Basic realm=\"p\"");
}

}  // namespace
}  // namespace zarn
