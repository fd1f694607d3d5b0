// The strict reading of NFO files: which documents pass (a strict XML reader's verdict, not
// pugixml's), what a field takes, and how the typed Kodi fields read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>

#include "pkgs/nfo/nfo.hpp"
#include "support/support.hpp"

using namespace pkgs::nfo;

namespace {

// Wraps inner markup in the root the movie records expect; the tvshow row shows another root is
// refused.
std::string movie(const std::string& inner) { return "<movie>" + inner + "</movie>"; }

}  // namespace

// Text, comments or a DOCTYPE may precede the root, but a stray end tag or an invalid byte there
// fails. Once the root closes nothing more is read, so a second root, a broken tag or an invalid
// byte after it changes nothing, and the first root's title stands.
TEST(Nfo, DocumentsAStrictReaderAcceptsOrRefuses) {
  struct Row {
    std::string doc;
    bool ok;
    std::string title;  // when ok
  };
  // The five predefined entities and decimal or lower-case-x hex references decode; a bare &, a
  // missing semicolon, &nbsp;, &#X, an empty number, a value past U+10FFFF and an overflowing
  // number fail. A surrogate reference is taken but read as U+FFFD. An entity declared in a
  // DOCTYPE, internal or SYSTEM, fails once used, while a DOCTYPE declaring only elements is
  // tolerated.
  const std::vector<Row> rows = {
      // Entities: the five, and character references naming an XML character.
      {movie("<title>Fast &amp; Furious &lt;&gt;&apos;&quot;</title>"), true, "Fast & Furious <>'\""},
      {movie("<title>&#65;&#x42;&#x0063;&#20013;</title>"), true, "ABc中"},
      {movie("<title>&#xD800;</title>"), true, "\uFFFD"},
      {movie("<title>Fast & Furious</title>"), false, ""},
      {movie("<title>a &amp b</title>"), false, ""},
      {movie("<title>&nbsp;</title>"), false, ""},
      {movie("<title>&#X41;</title>"), false, ""},
      {movie("<title>&#;</title>"), false, ""},
      {movie("<title>&#x110000;</title>"), false, ""},
      {movie("<title>&#99999999999999999999999;</title>"), false, ""},
      {"<!DOCTYPE movie [<!ENTITY x \"boom\">]><movie><title>&x;</title></movie>", false, ""},
      {"<!DOCTYPE movie [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><movie><title>&x;</title></movie>", false, ""},
      // Characters outside XML's range, invalid UTF-8.
      {movie("<title>&#0;cut</title>"), false, ""},
      {movie("<title>a\x01" "b</title>"), false, ""},
      {movie("<title>\xEF\xBF\xBE</title>"), false, ""},
      {movie("<title>\xff</title>"), false, ""},
      {movie("<title>\xe4\xb8</title>"), false, ""},
      {movie("<title a=\"\xff\">x</title>"), false, ""},
      {"\xff<movie><title>x</title></movie>", false, ""},
      // Markup rules pugixml lets through.
      {movie("<title a=\"1<2\">x</title>"), false, ""},
      {movie("<!-- a -- b --><title>x</title>"), false, ""},
      {movie("<!-- a ---><title>x</title>"), false, ""},
      {movie("<title>a]]>b</title>"), false, ""},
      {movie("<title a=\"]]>\">x</title>"), false, ""},
      {movie("<title a=1>x</title>"), false, ""},
      {movie("<title a>x</title>"), false, ""},
      {movie("<title>x</Title>"), false, ""},
      {"<movie><title>x</title>", false, ""},
      {"", false, ""},
      {"just text", false, ""},
      {"</x><movie/>", false, ""},
      // Declarations: version 1.0 and UTF-8 only, wherever they stand.
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + movie("<title>x</title>"), true, "x"},
      {"<?xml version='1.0' encoding='UtF-8' standalone='yes'?>" + movie("<title>x</title>"), true, "x"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>" + movie("<title>x</title>"), true, "x"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?>" + movie("<title>x</title>"), false, ""},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + movie("<title>x</title>"), false, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF8\"?>" + movie("<title>x</title>"), false, ""},
      {"<?xml version=\"1.1\"?>" + movie("<title>x</title>"), false, ""},
      {movie("<title>x</title><?xml version=\"1.0\" encoding=\"GBK\"?>"), false, ""},
      {movie("<?xml-stylesheet href=\"a\"?><title>x</title>"), true, "x"},
      // Before the root anything a reader tolerates; after it nothing is read.
      {"garbage text\n<movie><title>x</title></movie>", true, "x"},
      {"<!-- c --><!DOCTYPE movie SYSTEM \"x\" [<!ELEMENT a (#PCDATA)> <!-- <x> -->]><movie><title>x</title></movie>",
       true, "x"},
      {movie("<title>x</title>") + "\nhttps://www.themoviedb.org/movie/1?a=1&b=2 \xff", true, "x"},
      {movie("<title>x</title>") + "<movie><title>y</title></movie>", true, "x"},
      {movie("<title>x</title>") + "<x", true, "x"},
      {"<movie/>", true, ""},
      // Names: the local part matches, case counts, the root must be the record's.
      {"<k:movie xmlns:k=\"urn:k\"><k:title>x</k:title></k:movie>", true, "x"},
      {movie("<Title>x</Title>"), true, ""},
      {"<tvshow><title>x</title></tvshow>", false, ""},
      // Layout a strict reader allows and pugixml needs mending for.
      {movie("<title a=\"1\"b='2' >x</title >"), true, "x"},
      {movie("<!DOCTYPE x><title>x</title>"), true, "x"},
      {movie("<x>&lt;<![CDATA[&nbsp;<]]></x><title>x</title>"), true, "x"},
  };
  // Among the rows, the version must be 1.0 and the encoding, when given, UTF-8 in any letter case
  // (UtF-8 passes, UTF8 fails); a byte order mark may precede the declaration, and other
  // processing instructions pass.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.doc);
    // DecodeNfoT refuses < or ]]> in an attribute, -- inside a comment or a - right before its
    // end, ]]> in text, unquoted or valueless attributes, an end tag in other letter case and an
    // unclosed root. It accepts attributes with no blank between them, a blank before > in an end
    // tag and a DOCTYPE inside the root.
    auto m = DecodeNfoT<JellyfinMovie>(r.doc);
    // On an unexpected refusal the decoder's message is printed; SCOPED_TRACE already names the
    // document.
    ASSERT_EQ(m.has_value(), r.ok) << (m ? "" : m.error().msg);
    if (m) {
      // Names match on the local part and in exact case: k:title fills title, <Title> leaves it
      // empty though the document passes, and <movie/> gives an empty title.
      EXPECT_EQ(m->title, r.title);
    }
  }
}

// A text field takes its own character data: text and CDATA joined in order, comments dropped,
// child elements skipped; blanks are kept as they are.
TEST(Nfo, TextFieldsTakeTheirOwnCharacterData) {
  auto m = DecodeNfoT<JellyfinMovie>(
      "<movie>\r\n"
      "<plot>a<!--c-->b<x>y</x>c<![CDATA[<d>]]></plot>"
      "<title>  </title>"
      "<tagline>one\r\ntwo\rthree</tagline>"
      "<country><![CDATA[x\r\ny]]></country>"
      "<originaltitle>first</originaltitle><originaltitle>second</originaltitle>"
      "<mpaa>set</mpaa><mpaa></mpaa>"
      "<art><poster>p1</poster></art><art><fanart>f</fanart></art>"
      "<genre>Drama</genre><genre> Crime</genre><genre/>"
      "<actor><name>A</name></actor><actor><name>B</name><role>R</role></actor>"
      "</movie>");
  ASSERT_TRUE(m) << m.error().msg;
  // y lies inside the child <x>, so it is not part of plot.
  EXPECT_EQ(m->plot, "abc<d>");
  EXPECT_EQ(m->title, "  ");
  // CR LF and a lone CR both become LF, in CDATA as well.
  EXPECT_EQ(m->tagline, "one\ntwo\nthree");
  EXPECT_EQ(m->country, "x\ny");
  // A repeated single-valued field keeps its last value, even an empty one, as mpaa shows.
  EXPECT_EQ(m->originaltitle, "second");
  EXPECT_EQ(m->mpaa, "");
  // A repeated struct merges: the second <art> sets only fanart, so poster from the first stays.
  EXPECT_EQ(m->art.poster, "p1");
  EXPECT_EQ(m->art.fanart, "f");
  // Lists keep every occurrence in order, a leading blank and an empty element included.
  EXPECT_EQ(m->genre, (std::vector<std::string>{"Drama", " Crime", ""}));
  ASSERT_EQ(m->actor.size(), 2u);
  EXPECT_EQ(m->actor[1].role, "R");
  // The root's own text is only the CR LF after <movie>, normalized to one LF.
  EXPECT_EQ(m->Text, "\n");

  // Attributes are compared as they stand: blanks, tabs and letter case count.
  auto k = DecodeNfoT<KodiMovie>(
      "<movie><uniqueid type=\" tmdb\">1</uniqueid><uniqueid type=\"TMDB\">2</uniqueid>"
      "<uniqueid type=\"tmdb\">3</uniqueid><thumb aspect=\"po\tster\" preview=\"&quot;a&#9;\">x</thumb></movie>");
  ASSERT_TRUE(k) << k.error().msg;
  ASSERT_EQ(k->uniqueid.size(), 3u);
  // All three uniqueid elements are kept in order; none is chosen or merged by its type.
  EXPECT_EQ(k->uniqueid[0].type, " tmdb");
  EXPECT_EQ(k->uniqueid[1].type, "TMDB");
  EXPECT_EQ(k->uniqueid[2].Text, "3");
  EXPECT_EQ(k->thumb[0].aspect, "po\tster");
  // The literal tab in aspect is kept, and &#9; in preview gives a tab too.
  EXPECT_EQ(k->thumb[0].preview, "\"a\t");
}

// An integer takes an empty value, a leading + and surrounding blanks including U+3000, but not a
// blank-only value, digit separators, a decimal point or 9223372036854775808, one past int64's
// maximum. A boolean takes True but not yes or no; a float refuses nan(1) and the overflowing
// 1e400.
TEST(Nfo, KodiTypedFieldsReadOrFailTheWholeDecode) {
  struct Row {
    std::string inner;  // inside <tvshow>
    bool ok;
  };
  // runtime, id, order, position, displayepisode, top250, playcount and userrating are numeric
  // here, userrating an integer since 7.5 fails. <runtime><x>90 min</x></runtime> passes because
  // runtime's own character data is empty, which an integer accepts.
  const std::vector<Row> rows = {
      {"<season></season>", true},
      {"<season>+5</season>", true},
      {"<season>\u3000 7\t</season>", true},
      {"<season> </season>", false},
      {"<season>1_000</season>", false},
      {"<season>5.0</season>", false},
      {"<season>9223372036854775808</season>", false},
      {"<runtime>90 min</runtime>", false},
      {"<userrating>7.5</userrating>", false},
      {"<id>tt0903747</id>", false},
      {"<namedseason number=\"x\">One</namedseason>", false},
      {"<ratings><rating default=\"yes\"><value>1</value></rating></ratings>", false},
      {"<ratings><rating default=\"True\"><value>1</value></rating></ratings>", true},
      {"<ratings><rating max=\"ten\"/></ratings>", false},
      {"<ratings><rating><votes>many</votes></rating></ratings>", false},
      {"<ratings><rating><value>nan(1)</value></rating></ratings>", false},
      {"<ratings><rating><value>1e400</value></rating></ratings>", false},
      {"<uniqueid default=\"no\">1</uniqueid>", false},
      {"<actor><order>first</order></actor>", false},
      {"<resume><position>x</position></resume>", false},
      {"<displayepisode>x</displayepisode>", false},
      {"<top250>x</top250>", false},
      {"<playcount>x</playcount>", false},
      // Undeclared places are not looked at.
      {"<episodeguide><season>abc</season></episodeguide>", true},
      {"<runtime><x>90 min</x></runtime>", true},
      {"<fanart><thumb>x</thumb></fanart>", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.inner);
    // Each row is decoded as KodiTVShow; the refusal text is printed on a mismatch.
    auto s = DecodeNfoT<KodiTVShow>("<tvshow>" + r.inner + "</tvshow>");
    EXPECT_EQ(s.has_value(), r.ok) << (s ? "" : s.error().msg);
  }

  auto s = DecodeNfoT<KodiTVShow>(
      "<tvshow><season>+5</season><namedseason number=\"1\">One</namedseason><namedseason>Two</namedseason>"
      "<ratings><rating name=\"a\"><value>NaN</value></rating><rating><value>-Infinity</value></rating>"
      "<rating><value>0x1p3</value></rating><rating><value>1e-400</value></rating>"
      "<rating><value>1e300</value></rating><rating><value/></rating></ratings></tvshow>");
  ASSERT_TRUE(s) << s.error().msg;
  EXPECT_EQ(s->season, 5);
  // The second namedseason has no number, so the first's 1 survives while its text replaces One
  // with Two.
  EXPECT_EQ(s->namedseason.number, 1);
  EXPECT_EQ(s->namedseason.Text, "Two");
  // NaN passes though nan(1) fails; 0x1p3 is 1 × 2^3 = 8; 1e-400 underflows to 0 and passes,
  // unlike the overflowing 1e400 above; an empty value gives 0.
  ASSERT_EQ(s->ratings.rating.size(), 6u);
  const std::vector<double> values = {0, 0, 8, 0, 1e300, 0};  // non-finite values count as 0
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(s->ratings.rating[i].value, values[i]) << i;

  auto e = DecodeNfoT<KodiEpisodedetails>(
      "<episodedetails><fileinfo><streamdetails><video><width>1920</width></video>"
      "<audio><channels>6</channels></audio><audio><channels>2</channels></audio></streamdetails></fileinfo>"
      "<userrating>7.5</userrating></episodedetails>");
  ASSERT_TRUE(e) << e.error().msg;
  // Each video and audio element is its own list entry, so the second audio's channels read 2.
  EXPECT_EQ(e->fileinfo.streamdetails.video.at(0).width, 1920);
  EXPECT_EQ(e->fileinfo.streamdetails.audio.at(1).channels, 2);
  // userrating is a float in this record though an integer in KodiTVShow, so 7.5 passes here.
  EXPECT_EQ(e->userrating, 7.5);
  // channels is an integer, so 5.1 fails the whole episode.
  EXPECT_FALSE(DecodeNfoT<KodiEpisodedetails>(
      "<episodedetails><fileinfo><streamdetails><audio><channels>5.1</channels></audio></streamdetails></fileinfo>"
      "</episodedetails>"));
  // Every Jellyfin field is text: the same unreadable numbers pass there.
  EXPECT_TRUE(DecodeNfoT<JellyfinTvshow>("<tvshow><season> </season><runtime>90 min</runtime></tvshow>"));
}

// ReadDecodeNfoT reads and decodes a path; ReadNfo only reads, refusing anything not a regular
// file or larger than kMaxNfoBytes.
TEST(Nfo, OnlyRegularFilesOfAtMostFourMiBAreRead) {
  testsupport::TempDir dir;
  const std::string ok = dir.write("ok.nfo", movie("<title>x</title>"));
  auto m = ReadDecodeNfoT<JellyfinMovie>(ok);
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_EQ(m->title, "x");

  // 5 MiB of blanks plus the tags, over the limit.
  const std::string big = dir.write("big.nfo", movie(std::string(5 << 20, ' ')));
  // movie() adds 15 bytes, 7 for <movie> and 8 for </movie>, so this file is exactly kMaxNfoBytes
  // long.
  const std::string edge = dir.write("edge.nfo", movie(std::string(kMaxNfoBytes - 15, ' ')));
  const std::string fifo = dir.join("fifo.nfo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.mkdir("folder.nfo");
  const std::string zero = dir.join("zero.nfo");
  // The link is followed, as the dangling link's no such file shows, and its target is a character
  // device, not a regular file.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string dangling = dir.join("dangling.nfo");
  ASSERT_EQ(::symlink(dir.join("none").c_str(), dangling.c_str()), 0);

  EXPECT_TRUE(ReadNfo(edge)) << "exactly 4 MiB";
  EXPECT_EQ(ReadNfo(big).error().msg, "read " + big + ": file too large");
  // Nothing here may wait for a writer or read forever.
  auto done = std::async(std::launch::async, [&] {
    return std::vector<std::string>{ReadNfo(fifo).error().msg, ReadNfo(folder).error().msg,
                                    ReadNfo(zero).error().msg, ReadNfo(dangling).error().msg};
  });
  // A read that blocked on the FIFO or never ended on /dev/zero would leave the future not ready
  // after 30 seconds.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto msgs = done.get();
  // Each refusal names the step and path; type checks fail at open, the size check at read.
  EXPECT_EQ(msgs[0], "open " + fifo + ": not a regular file");
  EXPECT_EQ(msgs[1], "open " + folder + ": not a regular file");
  EXPECT_EQ(msgs[2], "open " + zero + ": not a regular file");
  EXPECT_EQ(msgs[3], "open " + dangling + ": no such file or directory");
}

namespace {

// One field of a record: the XML that sets it and what the record then shows.
template <class R>
struct FieldRow {
  // Markup placed inside the root; one row may set several fields.
  std::string xml;
  // got renders the decoded record as text, so every field type is compared as a string with want.
  std::function<std::string(const R&)> got;
  std::string want;
};

// Decodes a document holding every row's XML inside the root element and checks each.
template <class R>
void every_field_read(const std::string& root, const std::vector<FieldRow<R>>& rows) {
  // All rows share one document, so each field is read alongside every other.
  std::string doc = "<" + root + ">";
  for (const auto& r : rows) doc += r.xml;
  doc += "</" + root + ">";
  auto rec = DecodeNfoT<R>(doc);
  // ASSERT returns only from this helper; the calling test goes on to its next record type.
  ASSERT_TRUE(rec) << rec.error().msg;
  for (const auto& r : rows) EXPECT_EQ(r.got(*rec), r.want) << r.xml;
}

// Puts | between elements, so {W1, W2} gives W1|W2 and a single element has no separator.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

}  // namespace

// Fields the earlier tests leave untouched, record type by record type; each lambda joins several
// fields so one row checks them all.
TEST(Nfo, EveryDeclaredFieldIsRead) {
  using JM = JellyfinMovie;
  // year, criticrating, releasedate and sortorder stay text in JellyfinMovie, while writer,
  // credits, studio and tag are lists.
  every_field_read<JM>(
      "movie", {
                   {"<lockdata>true</lockdata>", [](const JM& m) { return m.lockdata; }, "true"},
                   {"<director>D</director>", [](const JM& m) { return m.director; }, "D"},
                   {"<writer>W1</writer><writer>W2</writer>", [](const JM& m) { return joined(m.writer); }, "W1|W2"},
                   {"<credits>C</credits>", [](const JM& m) { return joined(m.credits); }, "C"},
                   {"<year>1999</year>", [](const JM& m) { return m.year; }, "1999"},
                   {"<imdbid>tt1</imdbid>", [](const JM& m) { return m.imdbid; }, "tt1"},
                   {"<releasedate>1999-01-02</releasedate>", [](const JM& m) { return m.releasedate; }, "1999-01-02"},
                   {"<criticrating>88</criticrating>", [](const JM& m) { return m.criticrating; }, "88"},
                   {"<studio>S</studio><studio>T</studio>", [](const JM& m) { return joined(m.studio); }, "S|T"},
                   {"<tag>x</tag>", [](const JM& m) { return joined(m.tag); }, "x"},
                   {"<actor><type>Actor</type><sortorder>3</sortorder></actor>",
                    [](const JM& m) { return m.actor.at(0).type + "/" + m.actor.at(0).sortorder; }, "Actor/3"},
               });
  using JT = JellyfinTvshow;
  // episodeguide's own text g, then its url child's text u and cache attribute c.xml, give
  // guc.xml.
  every_field_read<JT>(
      "tvshow", {
                    {"<outline>O</outline>", [](const JT& t) { return t.outline; }, "O"},
                    {"<imdb_id>tt2</imdb_id>", [](const JT& t) { return t.imdb_id; }, "tt2"},
                    {"<enddate>2001</enddate>", [](const JT& t) { return t.enddate; }, "2001"},
                    {"<tvrageid>r</tvrageid><tvdbid>d</tvdbid>", [](const JT& t) { return t.tvrageid + t.tvdbid; },
                     "rd"},
                    {"<status>Ended</status>", [](const JT& t) { return t.status; }, "Ended"},
                    {"<episodeguide>g<url cache=\"c.xml\">u</url></episodeguide>",
                     [](const JT& t) { return t.episodeguide.Text + t.episodeguide.url.Text + t.episodeguide.url.cache; },
                     "guc.xml"},
                });
  using JS = JellyfinSeason;
  // In JellyfinSeason writer and credits are single strings, so they concatenate to WC.
  every_field_read<JS>("season", {
                                     {"<outline>O</outline>", [](const JS& s) { return s.outline; }, "O"},
                                     {"<writer>W</writer><credits>C</credits>",
                                      [](const JS& s) { return s.writer + s.credits; }, "WC"},
                                     {"<releasedate>R</releasedate>", [](const JS& s) { return s.releasedate; }, "R"},
                                 });
  using JE = JellyfinEpisodedetails;
  every_field_read<JE>("episodedetails",
                       {
                           {"<showtitle>S</showtitle>", [](const JE& e) { return e.showtitle; }, "S"},
                           {"<tvdbid>d</tvdbid><tvrageid>r</tvrageid><imdbid>i</imdbid>",
                            [](const JE& e) { return e.tvdbid + e.tvrageid + e.imdbid; }, "dri"},
                       });
  using KM = KodiMovie;
  // resume's position and total are doubles printed with six decimals (1.5 gives 1.500000); aspect
  // stays the text 1.78 while height and durationinseconds are integers; rating max and votes are
  // integers, so imdb, 10 and 7 give imdb107.
  every_field_read<KM>(
      "movie",
      {
          {"<sorttitle>s</sorttitle>", [](const KM& m) { return m.sorttitle; }, "s"},
          {"<outline>o</outline>", [](const KM& m) { return m.outline; }, "o"},
          {"<lastplayed>l</lastplayed>", [](const KM& m) { return m.lastplayed; }, "l"},
          {"<uniqueid type=\"imdb\" default=\"true\">tt3</uniqueid>",
           [](const KM& m) {
             // default="true" reads into default_ as true, shown as +.
             return m.uniqueid.at(0).type + (m.uniqueid.at(0).default_ ? "+" : "-") + m.uniqueid.at(0).Text;
           },
           "imdb+tt3"},
          {"<tag>t</tag>", [](const KM& m) { return joined(m.tag); }, "t"},
          {"<credits>c</credits><director>d</director><year>y</year><status>s</status><code>k</code>"
           "<studio>u</studio><trailer>r</trailer>",
           [](const KM& m) { return m.credits + m.director + m.year + m.status + m.code + m.studio + m.trailer; },
           "cdyskur"},
          {"<set><name>n</name><overview>v</overview></set>", [](const KM& m) { return m.set.name + m.set.overview; },
           "nv"},
          {"<resume><position>1.5</position><total>90</total></resume>",
           [](const KM& m) { return std::to_string(m.resume.position) + "/" + std::to_string(m.resume.total); },
           "1.500000/90.000000"},
          {"<thumb spoof=\"s\" cache=\"c\" colors=\"k\">t</thumb>",
           [](const KM& m) { return m.thumb.at(0).spoof + m.thumb.at(0).cache + m.thumb.at(0).colors; }, "sck"},
          {"<fileinfo><streamdetails><video><codec>h264</codec><aspect>1.78</aspect><height>1080</height>"
           "<durationinseconds>60</durationinseconds><stereomode>x</stereomode></video>"
           "<audio><codec>aac</codec><language>en</language></audio><subtitle><language>zh</language></subtitle>"
           "</streamdetails></fileinfo>",
           [](const KM& m) {
             const auto& s = m.fileinfo.streamdetails;
             // h264, 1.78, 1080, 60, x, aac, en and zh in that order.
             return s.video.at(0).codec + s.video.at(0).aspect + std::to_string(s.video.at(0).height) +
                    std::to_string(s.video.at(0).durationinseconds) + s.video.at(0).stereomode + s.audio.at(0).codec +
                    s.audio.at(0).language + s.subtitle.at(0).language;
           },
           "h2641.78108060xaacenzh"},
          {"<ratings><rating name=\"imdb\" max=\"10\"><votes>7</votes></rating></ratings>",
           [](const KM& m) {
             const auto& r = m.ratings.rating.at(0);
             return r.name + std::to_string(r.max) + std::to_string(r.votes);
           },
           "imdb107"},
      });
  using KT = KodiTVShow;
  // displayseason is an integer printed back as 2; uniqueid is a list even for one element with no
  // type.
  every_field_read<KT>("tvshow", {
                                     {"<showtitle>s</showtitle><outline>o</outline><lastplayed>l</lastplayed>"
                                      "<year>y</year><status>t</status><code>c</code><studio>u</studio>",
                                      [](const KT& t) {
                                        return t.showtitle + t.outline + t.lastplayed + t.year + t.status + t.code +
                                               t.studio;
                                      },
                                      "solytcu"},
                                     {"<displayseason>2</displayseason><uniqueid>u</uniqueid>",
                                      [](const KT& t) { return std::to_string(t.displayseason) + t.uniqueid.at(0).Text; },
                                      "2u"},
                                 });
  using KE = KodiEpisodedetails;
  every_field_read<KE>("episodedetails",
                       {
                           {"<showtitle>s</showtitle><outline>o</outline><lastplayed>l</lastplayed><credits>c</credits>"
                            "<director>d</director><year>y</year><status>t</status><code>k</code><studio>u</studio>"
                            "<trailer>r</trailer>",
                            [](const KE& e) {
                              // One letter per field in the order of the markup, so a field read
                              // into the wrong member shows as a misplaced or missing letter.
                              return e.showtitle + e.outline + e.lastplayed + e.credits + e.director + e.year +
                                     e.status + e.code + e.studio + e.trailer;
                            },
                            "solcdytkur"},
                           {"<displayseason>3</displayseason><uniqueid>u</uniqueid>",
                            [](const KE& e) { return std::to_string(e.displayseason) + e.uniqueid.at(0).Text; }, "3u"},
                       });
}
