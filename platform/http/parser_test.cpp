/*
 * Feeds RequestParser with literal requests cut into pieces and compares what it yields with
 * expected text, results and HTTP status codes. FeedHead and ReadBody stand in for a connection:
 * they keep a buffer of bytes not yet taken, hand it to the parser, erase what it reports as
 * consumed and append the next piece. The table tests run a case under many ways of cutting it, so
 * a result that depended on where a read ended would show up as a mismatch. RequestParser holds a
 * reference to its RequestHead, so the tests declare the head first and make a fresh pair for each
 * run.
 */
#include "platform/http/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform::http::detail {
namespace {

using namespace std::string_literals;
using Result = RequestParser::Result;

// Hands `request` to `parser` the way a connection does: the bytes read so far and not taken
// yet, growing by one piece after another (`cuts` are the offsets where pieces end). Returns
// the last result; `rest` keeps the bytes not taken.
Result FeedHead(RequestParser& parser, std::string_view request, const std::vector<size_t>& cuts,
                std::string& rest) {
  // The caller's string doubles as the input buffer, so leftovers of an earlier run have to go
  // first.
  rest.clear();
  size_t fed = 0;
  Result result = Result::kNeedMore;
  // The end of the request is added as a last cut, so an empty `cuts` means one piece holding
  // everything. Cuts must be in ascending order, since each piece is the range from the previous
  // end to the next one.
  std::vector<size_t> ends = cuts;
  ends.push_back(request.size());
  for (size_t end : ends) {
    rest.append(request.substr(fed, end - fed));
    fed = end;
    auto progress = parser.ParseHead(rest);
    EXPECT_LE(progress.consumed, rest.size());
    // Only the taken bytes go. The start of an unfinished line stays at the front and is handed
    // over again with the next piece behind it, which is what ParseHead expects of its input.
    rest.erase(0, progress.consumed);
    result = progress.result;
    // Feeding stops at the first final result: after kDone the bytes at the front belong to the
    // body, not to the head.
    if (result != Result::kNeedMore) break;
  }
  // Pieces not fed yet also lie behind the head, so they are added to what the parser left. After
  // the last piece `fed` equals the size, and substr at that position gives an empty view rather
  // than throwing.
  if (result == Result::kDone) rest.append(request.substr(fed));
  return result;
}

// What a handler would see of a parsed head, as one text.
std::string Describe(const RequestHead& head, const RequestParser& parser) {
  // Keep-alive is written out either way, while "continue" appears only when set. The host comes
  // from its own member, because the map does not hold it.
  std::string text = head.method + " " + head.target + " " + head.proto + " host=" + head.host +
                     (parser.KeepAlive() ? " keep-alive" : " close") +
                     (parser.ExpectsContinue() ? " continue" : "");
  // A field with several values gives one line per value, next to each other at the field's place
  // in the map. "ACCEPT: a", "X-Y: 1", "accept: b" thus reads Accept: a, Accept: b, X-Y: 1, which
  // makes both merging and order visible in one comparison.
  for (const auto& field : head.header) {
    for (const auto& value : field.values) text += "\n" + field.name + ": " + value;
  }
  return text;
}

// The ways a request may arrive: whole, in two pieces cut at every offset, byte by byte.
std::vector<std::vector<size_t>> Arrivals(size_t size) {
  // Starts with one empty list of cuts, the request arriving whole. For a size of 4 the result is
  // {}, {1}, {2}, {3} and {1, 2, 3}.
  std::vector<std::vector<size_t>> arrivals{{}};
  std::vector<size_t> bytes;
  // Cuts run from 1 to size - 1, so no piece is empty and the last byte comes only with the last
  // piece.
  for (size_t cut = 1; cut < size; ++cut) {
    // The braces make a list holding the one offset `cut`, not a vector of `cut` zeros.
    arrivals.push_back({cut});
    bytes.push_back(cut);
  }
  arrivals.push_back(bytes);
  return arrivals;
}

// The expected text is the same for all arrivals of a case, so canonical names, trimming, merging
// and the connection flags may not depend on how a line was split.
TEST(RequestParserTest, ParsesHeadsHoweverTheyArrive) {
  struct Case {
    std::string name, request, want;
  } cases[] = {
      {"minimal", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1 host=h keep-alive"},
      {"method case kept, names canonical, repeated names merged in order",
       "get /p?q HTTP/1.1\r\nhost: h\r\nuser-agent: u\r\nACCEPT: a\r\nX-Y: 1\r\naccept: b\r\n\r\n",
       "get /p?q HTTP/1.1 host=h keep-alive\nUser-Agent: u\nAccept: a\nAccept: b\nX-Y: 1"},
      {"white space around values dropped, inside kept; empty values",
       "PURGE /x HTTP/1.1\r\nHost:h\r\nA: \t a \t b \t\r\nB:\r\nC:   \r\nD: \x80\xff\r\n\r\n",
       "PURGE /x HTTP/1.1 host=h keep-alive\nA: a \t b\nB: \nC: \nD: \x80\xff"},
      {"empty host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET / HTTP/1.1 host= keep-alive"},
      {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1 host=h keep-alive"},
      {"a later minor version read as 1.1, kept as sent",
       "PUT / HTTP/1.9\r\nHost: h\r\nExpect: 100-continue\r\n\r\n",
       "PUT / HTTP/1.9 host=h keep-alive continue\nExpect: 100-continue"},
      {"lines longer than the first bytes searched",
       "GET /" + std::string(90, 't') + " HTTP/1.1\r\nHost: h\r\nX: " + std::string(70, 'v') +
           "\r\n\r\n",
       "GET /" + std::string(90, 't') + " HTTP/1.1 host=h keep-alive\nX: " + std::string(70, 'v')},
      {"target of any visible bytes", "GET http://h/a%20b\x80~ HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET http://h/a%20b\x80~ HTTP/1.1 host=h keep-alive"},
      {"HTTP/1.0 closes by default", "GET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.0 host= close"},
      {"HTTP/1.0 asks to keep alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "GET / HTTP/1.0 host= keep-alive\nConnection: Keep-Alive"},
      {"close wins over keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
       "GET / HTTP/1.0 host= close\nConnection: keep-alive, close"},
      {"HTTP/1.1 close among other options",
       "GET / HTTP/1.1\r\nHost: h\r\nProxy-Connection: ,Upgrade,, CLOSE\r\n\r\n",
       "GET / HTTP/1.1 host=h close\nProxy-Connection: ,Upgrade,, CLOSE"},
      {"expect continue", "PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n\r\n",
       "PUT / HTTP/1.1 host=h keep-alive continue\nExpect: 100-Continue"},
      {"no interim answer for HTTP/1.0", "PUT / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n",
       "PUT / HTTP/1.0 host= close\nExpect: 100-continue"},
      {"equal lengths repeated",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
       "content-length: 0 ,0\r\n\r\n",
       "POST / HTTP/1.1 host=h keep-alive\nContent-Length: 0\nContent-Length: 0 ,0"},
      {"chunked: coding and trailer announcement dropped",
       "POST / HTTP/1.1\r\nTrailer: X\r\nHost: h\r\nTransfer-Encoding: , Chunked\r\n\r\n",
       "POST / HTTP/1.1 host=h keep-alive"},
      {"trailer announcement kept without chunks",
       "POST / HTTP/1.1\r\nHost: h\r\nTrailer: X\r\n\r\n",
       "POST / HTTP/1.1 host=h keep-alive\nTrailer: X"},
  };
  for (const Case& c : cases) {
    // The cuts are taken from the size without "NEXT", so they all fall inside the head. The last
    // piece carries at least the final LF together with "NEXT".
    for (const auto& cuts : Arrivals(c.request.size())) {
      std::string at = c.name + ", pieces ending at " + ::testing::PrintToString(cuts);
      RequestHead head;
      RequestParser parser(head);
      std::string rest;
      ASSERT_EQ(FeedHead(parser, c.request + "NEXT", cuts, rest), Result::kDone) << at;
      EXPECT_EQ(Describe(head, parser), c.want) << at;
      // "NEXT" plays the part of a body or a following request: a parser that took even one byte
      // past the empty line would leave less than the four letters.
      EXPECT_EQ(rest, "NEXT") << at;
    }
  }
}

TEST(RequestParserTest, RejectsMalformedHeads) {
  // `status` is the HTTP status that StatusOf gives for the error. The NUL case is written with
  // the s suffix, which takes the length from the literal. Built from a plain C string, the
  // request would stop at "X: a" and leave the parser waiting for more instead of failing.
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"empty line without CR first", "\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"CR without LF first", "\r\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"space after an empty line", "\r\n GET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"line ends without CR", "GET / HTTP/1.1\nHost: h\n\n", 400},
      {"CR without LF", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},
      {"no target", "GET HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"space at the end", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n", 400},
      {"space in front", " GET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"method not a token", "GE(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"control byte in target", "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"tab in request line", "GET\t/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.1\r\nHost: h\r\n\r\n", 400},
      {"version 2", "GET / HTTP/2\r\nHost: h\r\n\r\n", 400},
      {"version 1.10", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", 400},
      {"version 11.1", "GET / HTTP/11.1\r\nHost: h\r\n\r\n", 400},
      {"minor version not a digit", "GET / HTTP/1.x\r\nHost: h\r\n\r\n", 400},
      {"major version 2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"major version 0", "GET / HTTP/0.9\r\n\r\n", 505},
      {"folded field", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", 400},
      {"white space before the first field", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"no name", "GET / HTTP/1.1\r\nHost: h\r\n: v\r\n\r\n", 400},
      {"no colon", "GET / HTTP/1.1\r\nHost: h\r\nX\r\n\r\n", 400},
      {"control byte in name", "GET / HTTP/1.1\r\nHost: h\r\nX\x01: v\r\n\r\n", 400},
      {"NUL in value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s, 400},
      {"DEL in value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n", 400},
      {"missing host", "GET / HTTP/1.1\r\nX: y\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", 400},
      {"bad connection option", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close now\r\n\r\n", 400},
      {"empty length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \r\n\r\n", 400},
      {"signed length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", 400},
      {"hex length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x1\r\n\r\n", 400},
      {"two numbers", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1 2\r\n\r\n", 400},
      {"empty list element", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1,\r\n\r\n", 400},
      {"different lengths in a list", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 2\r\n\r\n",
       400},
      {"different lengths in two fields",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"length over 64 bits",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"no coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ,\r\n\r\n", 501},
      {"another coding, then chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"chunked then another coding: no length",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"chunked between other codings",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, Chunked, br\r\n\r\n", 400},
      {"chunked then an empty element and another coding",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked,, gzip\r\n\r\n", 400},
      {"coding with parameters",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked;q=1\r\n\r\n", 501},
      {"chunked twice in a list",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked,chunked\r\n\r\n", 400},
      {"two coding fields",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: gzip\r\n\r\n",
       501},
      {"two chunked fields",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       400},
      {"a coding after a length",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"HTTP/1.0 with chunked",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"HTTP/1.0 with another coding", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"a length after chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n",
       400},
  };
  for (const Case& c : cases) {
    for (const auto& cuts : Arrivals(c.request.size())) {
      std::string at = c.name + ", pieces ending at " + ::testing::PrintToString(cuts);
      RequestHead head;
      RequestParser parser(head);
      std::string rest;
      // The failure has to come from the request's own bytes. A parser that merely waited would
      // still report kNeedMore after the last piece and be caught here.
      ASSERT_EQ(FeedHead(parser, c.request, cuts, rest), Result::kFailed) << at;
      // The status must not change with the cuts either: a fault noticed in a partial line has to
      // give the same answer as one noticed in the whole line.
      EXPECT_EQ(StatusOf(parser.Error()), c.status) << at;
      // A failed parser stays failed.
      EXPECT_EQ(parser.ParseHead("GET / HTTP/1.1\r\nHost: h\r\n\r\n").result, Result::kFailed);
    }
  }
}

TEST(RequestParserTest, ChecksEveryByteOfLongTargetsAndValues) {
  // Long runs are checked eight bytes at a time: a bad byte is found wherever it stands.
  const std::string run(21, 'a');
  // 21 is 2 * 8 + 5, so the odd byte visits each position of two full groups of eight and of a
  // shorter remainder. In the target the leading slash makes it 22 bytes, with a remainder of 6.
  for (size_t at = 0; at < run.size(); ++at) {
    // The bytes sit at the edges of what is allowed: 0x7f is refused while its neighbour 0x80
    // passes, and 0x1f is the last control byte before the space. A tab is allowed in a value; at
    // positions 0 and 20 it counts as white space around the value and is dropped, which still
    // gives kDone. Each request alters a copy of `run`, so the original stays clean for the next
    // position.
    struct Case {
      std::string request;
      Result want;
    } cases[] = {
        {"GET /" + std::string(run).replace(at, 1, "\x7f") + " HTTP/1.1\r\nHost: h\r\n\r\n",
         Result::kFailed},
        {"GET /" + std::string(run).replace(at, 1, "\x80") + " HTTP/1.1\r\nHost: h\r\n\r\n",
         Result::kDone},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(run).replace(at, 1, "\x1f") + "\r\n\r\n",
         Result::kFailed},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(run).replace(at, 1, "\x7f") + "\r\n\r\n",
         Result::kFailed},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(run).replace(at, 1, "\t") + "\r\n\r\n",
         Result::kDone},
    };
    for (const Case& c : cases) {
      RequestHead head;
      RequestParser parser(head);
      EXPECT_EQ(parser.ParseHead(c.request).result, c.want) << ::testing::PrintToString(c.request);
    }
  }
}

TEST(RequestParserTest, HeadLimit) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
  const std::string end = "\r\n\r\n";
  // Sized so that the whole head, with the field's CR LF and the final empty line, is exactly
  // kHeaderLimit bytes: 28 for `start`, 4 for `end`, and 1048576 - 32 = 1048544 for the value.
  const std::string filler(RequestParser::kHeaderLimit - start.size() - end.size(), 'v');
  // Pieces of 1000 bytes make the long field line arrive over more than a thousand calls. The
  // other size is no smaller than either request, so the loop below adds no cut and all of it
  // comes in one call.
  for (size_t piece : {size_t{1000}, RequestParser::kHeaderLimit + 1}) {
    for (bool over : {false, true}) {
      std::string request = start + filler + (over ? "v" : "") + end;
      std::vector<size_t> cuts;
      for (size_t cut = piece; cut < request.size(); cut += piece) cuts.push_back(cut);
      RequestHead head;
      RequestParser parser(head);
      std::string rest;
      Result result = FeedHead(parser, request, cuts, rest);
      if (over) {
        ASSERT_EQ(result, Result::kFailed) << piece;
        // One byte over is refused with 431 and not 414, because the limit falls in a field, after
        // the target has ended.
        EXPECT_EQ(StatusOf(parser.Error()), 431) << piece;
      } else {
        // The limit is inclusive: a head of exactly kHeaderLimit bytes passes, and its value must
        // come out at full length.
        ASSERT_EQ(result, Result::kDone) << piece;
        EXPECT_EQ(head.header.Get("X").size(), filler.size()) << piece;
      }
    }
  }
}

TEST(RequestParserTest, ChecksTheHostField) {
  // The valid hosts include forms that look incomplete: nothing at all, a port with no name
  // (":80") and a colon with no port ("h:"). The invalid ones pair with them closely: "a%41b"
  // passes but "a%4" and "a%zz" lack two hex digits, and "[::1]:8080" passes but "[::1]x" has
  // something other than a port after the bracket.
  struct Case {
    std::string host;
    bool valid;
  } cases[] = {
      {"", true},
      {"example.com", true},
      {"example.com:8080", true},
      {"127.0.0.1:80", true},
      {"[::1]:8080", true},
      {"[v1.x]", true},
      {"h:", true},
      {":80", true},
      {"a%41b", true},
      {"!$&'()*+,;=-._~", true},
      {"a b", false},
      {"a/b", false},
      {"a?b", false},
      {"a@b", false},
      {"x:notaport", false},
      {"h:80:80", false},
      {"\xff", false},
      {"a%zz", false},
      {"a%4", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::g]", false},
  };
  for (const Case& c : cases) {
    std::string request = "GET / HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
    for (const auto& cuts : Arrivals(request.size())) {
      std::string at =
          ::testing::PrintToString(c.host) + ", pieces ending at " + ::testing::PrintToString(cuts);
      RequestHead head;
      RequestParser parser(head);
      std::string rest;
      Result result = FeedHead(parser, request, cuts, rest);
      if (c.valid) {
        ASSERT_EQ(result, Result::kDone) << at;
        // The host is kept as sent: "a%41b" is not decoded, and "h:" keeps its colon.
        EXPECT_EQ(head.host, c.host) << at;
      } else {
        ASSERT_EQ(result, Result::kFailed) << at;
        EXPECT_EQ(StatusOf(parser.Error()), 400) << at;
      }
    }
  }
}

// The lines before the fields count against the head limit too: the empty lines in front of the
// request line, and the request line, which gets 414 when the limit falls in its target.
TEST(RequestParserTest, HeadLimitOfTheRequestLine) {
  constexpr size_t kLimit = RequestParser::kHeaderLimit;
  // The shortest head used here, 18 bytes. It is HTTP/1.0, for which a head without Host is
  // accepted, so no field bytes enter the sums below.
  const std::string line = "GET / HTTP/1.0\r\n\r\n";
  auto emptyLines = [](size_t n) {
    std::string lines;
    for (size_t i = 0; i < n; ++i) lines += "\r\n";
    return lines;
  };
  // The first case adds up to 5 + (kLimit - 18) + 13 = kLimit. With kLimit - 6 letters the target
  // ends at byte kLimit - 1 and the space after it is the last byte allowed, so the limit no
  // longer falls in the target and the answer is 431 instead of 414. The empty lines fill kLimit -
  // 18 bytes exactly, as that number is even; with one more, the request line still ends right at
  // the limit and the final CR LF is what runs over.
  struct Case {
    std::string name, request;
    int status;  // 0: accepted
  } cases[] = {
      {"request line filling the head",
       "GET /" + std::string(kLimit - line.size(), 't') + " HTTP/1.0\r\n\r\n", 0},
      {"target running over the limit", "GET /" + std::string(kLimit, 't') + " HTTP/1.0\r\n\r\n",
       414},
      {"limit in the version", "GET /" + std::string(kLimit - 6, 't') + " HTTP/1.0\r\n\r\n", 431},
      {"limit in the method", std::string(kLimit, 'G') + " / HTTP/1.0\r\n\r\n", 431},
      {"empty lines filling the head", emptyLines((kLimit - line.size()) / 2) + line, 0},
      {"one empty line more", emptyLines((kLimit - line.size()) / 2 + 1) + line, 431},
  };
  for (const Case& c : cases) {
    // With pieces of kLimit + 1, heads that fit arrive whole, while the first piece of an
    // oversized one already holds a byte more than the limit.
    for (size_t piece : {size_t{1000}, kLimit + 1}) {
      std::string at = c.name + ", pieces of " + std::to_string(piece);
      std::vector<size_t> cuts;
      for (size_t cut = piece; cut < c.request.size(); cut += piece) cuts.push_back(cut);
      RequestHead head;
      RequestParser parser(head);
      std::string rest;
      Result result = FeedHead(parser, c.request, cuts, rest);
      if (c.status == 0) {
        ASSERT_EQ(result, Result::kDone) << at;
        // After half a million skipped empty lines the method must still be read from the real
        // request line.
        EXPECT_EQ(head.method, "GET") << at;
        EXPECT_EQ(rest, "") << at;
      } else {
        ASSERT_EQ(result, Result::kFailed) << at;
        EXPECT_EQ(StatusOf(parser.Error()), c.status) << at;
      }
    }
  }
}

TEST(RequestParserTest, AnotherProtocolIsRejectedBeforeALineEnds) {
  // The start of a TLS handshake: no line end comes, the client waits for an answer.
  RequestHead head;
  RequestParser parser(head);
  // The length is given because the fifth byte is NUL: a view made from the literal alone would
  // end after four bytes.
  auto progress = parser.ParseHead(std::string_view("\x16\x03\x01\x02\x00\x01", 6));
  // kNeedMore would be wrong here even though no line has ended, since both sides would then wait
  // for each other.
  EXPECT_EQ(progress.result, Result::kFailed);
  EXPECT_EQ(StatusOf(parser.Error()), 400);
}

// Fields are merged by name, and the parser switches to an index of positions once a head has many
// of them. The outcome must be the same before and after that switch.
TEST(RequestParserTest, ManyFieldsKeepTheirOrderAndValues) {
  std::string request = "GET / HTTP/1.1\r\nHost: h\r\n";
  std::string want = "GET / HTTP/1.1 host=h keep-alive";
  constexpr int kNames = 300;
  for (int i = 0; i < kNames; ++i) request += "x-" + std::to_string(i) + ": a\r\n";
  // The second round repeats all the names in another case, so each line has to find its field
  // among 300 and add a second value to it instead of a new field.
  for (int i = 0; i < kNames; ++i) request += "X-" + std::to_string(i) + ": b\r\n";
  // Both values of a name stand together, in the order of first appearance: X-0: a, X-0: b, X-1: a
  // and so on. Host is missing from the list because it is kept apart.
  for (int i = 0; i < kNames; ++i)
    want += "\nX-" + std::to_string(i) + ": a\nX-" + std::to_string(i) + ": b";
  RequestHead head;
  RequestParser parser(head);
  std::string rest;
  ASSERT_EQ(FeedHead(parser, request + "\r\n", {}, rest), Result::kDone);
  EXPECT_EQ(Describe(head, parser), want);
}

// Parses `request`, a head and a body, arriving in pieces that end at `cuts`, and reads its body
// with reads of at most `readSize` bytes. Returns the body, or "<failure>" when it broke;
// `rest` keeps the bytes after the body.
std::string ReadBody(std::string_view request, const std::vector<size_t>& cuts, size_t readSize,
                     std::string& rest) {
  RequestHead head;
  RequestParser parser(head);
  std::string pending;
  size_t fed = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(request.size());
  size_t next = 0;
  // Appends the next piece to the unparsed bytes. It indexes `ends` without a check, so callers
  // first make sure that `next` has not reached the end.
  auto feed = [&] {
    pending.append(request.substr(fed, ends[next] - fed));
    fed = ends[next++];
  };
  feed();
  for (;;) {
    auto progress = parser.ParseHead(pending);
    // What remains after kDone is the start of the body, and the body loop goes on with the same
    // buffer.
    pending.erase(0, progress.consumed);
    if (progress.result == Result::kDone) break;
    if (progress.result == Result::kFailed || next == ends.size()) return "<head failed>";
    feed();
  }
  std::string body;
  std::vector<char> out(readSize);
  // BodyDone is asked before the first ParseBody, so a request without a body, or with length 0,
  // is never read from.
  while (!parser.BodyDone()) {
    auto progress = parser.ParseBody(pending, out);
    EXPECT_LE(progress.consumed, pending.size());
    pending.erase(0, progress.consumed);
    // Copied bytes are kept before the failure is looked at, since one call may deliver data and
    // then meet broken framing. That is how "abcd<bad chunk end>" comes about.
    body.append(out.data(), progress.copied);
    if (progress.failed) return body + "<" + std::string(parser.BodyFailure()) + ">";
    // More input is fed only when a call copied nothing. After a copy the parser may have stopped
    // because `out` was full, with more data still pending: reads of 1 byte take four calls for
    // "abcd". The second condition covers the call that takes the last chunk's end, which copies
    // nothing yet needs no further piece.
    if (progress.copied == 0 && !parser.BodyDone()) {
      if (next == ends.size()) return body + "<cut short>";
      feed();
    }
  }
  // Reached only when the body ended well; the early returns leave `rest` as it was. Pieces never
  // fed are added, as the body may end before the last cut.
  rest = pending + std::string(request.substr(fed));
  return body;
}

TEST(RequestParserTest, ReadsBodiesHoweverTheyArrive) {
  const std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sizes are hexadecimal, so "A" announces ten bytes. "10000000000000000" has 17 digits and is
  // 2^64, one more than 64 bits hold. In "4\r\nabcde" the four announced bytes are delivered, then
  // "e" stands where the CR LF must be. A `want` ending in '>' is a failure, after whatever body
  // came before it.
  struct Case {
    std::string name, request, want;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", ""},
      {"zero length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", ""},
      {"length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789",
       "0123456789"},
      {"chunks", chunked + "4\r\nabcd\r\nA\r\n0123456789\r\n0\r\n\r\n", "abcd0123456789"},
      {"leading zeros", chunked + "0004\r\nabcd\r\n000\r\n\r\n", "abcd"},
      {"extensions", chunked + "4;a=b;c ; d = \"q\\\"; \"\r\nabcd\r\n0;e=f\r\n\r\n", "abcd"},
      {"trailer fields dropped", chunked + "1\r\nx\r\n0\r\nX-T: v\r\nY:\r\n\r\n", "x"},
      {"bad size", chunked + "g\r\nabcd\r\n0\r\n\r\n", "<bad chunk size>"},
      {"empty size", chunked + "\r\nabcd\r\n0\r\n\r\n", "<bad chunk size>"},
      {"negative size", chunked + "-1\r\nabcd\r\n0\r\n\r\n", "<bad chunk size>"},
      {"size over 64 bits", chunked + "10000000000000000\r\n", "<chunk size too large>"},
      {"data longer than its size", chunked + "4\r\nabcde\r\n0\r\n\r\n", "abcd<bad chunk end>"},
      {"size line ends without CR", chunked + "4\nabcd\r\n0\r\n\r\n", "<bad chunk size line>"},
      {"extension without a name", chunked + "4;\r\nabcd\r\n0\r\n\r\n", "<bad chunk extension>"},
      {"white space after the size", chunked + "4 \r\nabcd\r\n0\r\n\r\n", "<bad chunk extension>"},
      {"white space after an extension", chunked + "4;a \r\nabcd\r\n0\r\n\r\n",
       "<bad chunk extension>"},
      {"unclosed quote", chunked + "4;a=\"b\r\nabcd\r\n0\r\n\r\n", "<bad chunk extension>"},
      {"bad trailer field", chunked + "0\r\nno field\r\n\r\n", "<bad trailer field>"},
      {"folded trailer field", chunked + "0\r\nX: a\r\n b\r\n\r\n", "<bad trailer field>"},
      {"size line too long",
       chunked + "4;a=" + std::string(RequestParser::kChunkLineLimit, 'b') + "\r\nabcd\r\n",
       "<bad chunk size line>"},
      {"trailer too long",
       chunked + "0\r\nX: " + std::string(RequestParser::kTrailerLimit, 'v') + "\r\n\r\n",
       "<bad trailer>"},
  };
  for (const Case& c : cases) {
    std::string request = c.request + "NEXT";
    // Every cut for the short ones; for the long ones, cuts all over the framing.
    std::vector<std::vector<size_t>> arrivals = {{}};
    // Trying each offset of a request of 64 KiB would be slow, as every arrival is read with three
    // buffer sizes, so long requests are cut at 1, 998, 1995 and so on.
    size_t step = request.size() < 200 ? 1 : 997;
    for (size_t cut = 1; cut < request.size(); cut += step) arrivals.push_back({cut});
    // The last arrival is byte by byte, for long requests too. Unlike in the head tests, these
    // cuts also run through "NEXT".
    arrivals.push_back({});
    for (size_t cut = 1; cut < request.size(); ++cut) arrivals.back().push_back(cut);
    for (const auto& cuts : arrivals) {
      // Reads of 1 and 3 bytes end in the middle of chunks, while 4096 holds any body of the table
      // at once.
      for (size_t readSize : {size_t{1}, size_t{3}, size_t{4096}}) {
        std::string at = c.name + ", reads of " + std::to_string(readSize) + ", " +
                         std::to_string(cuts.size() + 1) + " pieces from " +
                         std::to_string(cuts.empty() ? 0 : cuts.front());
        std::string rest;
        std::string body = ReadBody(request, cuts, readSize, rest);
        EXPECT_EQ(body, c.want) << at;
        // After a failure there is no defined end of the body, and ReadBody has not set `rest`, so
        // only whole bodies are checked for what follows.
        if (!c.want.ends_with('>')) {
          EXPECT_EQ(rest, "NEXT") << at;
        }
      }
    }
  }
}

TEST(RequestParserTest, TheLargestChunkSizeIsAccepted) {
  RequestHead head;
  RequestParser parser(head);
  ASSERT_EQ(
      parser.ParseHead("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n").result,
      Result::kDone);
  char out[4];
  // Sixteen F digits in mixed case are 2^64 - 1, the largest size that fits. One call takes the
  // size line and goes on to copy the four data bytes, which just fill `out`.
  auto progress = parser.ParseBody("ffffFFFFffffFFFF\r\nabcd", out);
  EXPECT_FALSE(progress.failed);
  EXPECT_EQ(std::string_view(out, progress.copied), "abcd");
  // The chunk still lacks 2^64 - 5 bytes. A size that had wrapped or been cut down to a small
  // number could end the chunk early.
  EXPECT_FALSE(parser.BodyDone());
}

}  // namespace
}  // namespace platform::http::detail
