/*
 * Checks the mark drawing, base64 and element-mapping helpers against fixed inputs. The marks
 * tests draw records into black RGB buffers and read them back through picture, which turns each
 * pixel into a character so that whole images or single pixels can be compared. The mapping tests
 * feed tree text to filter_landmark_lines and build_element_mapping. They then add screen boxes
 * with add_entry_boxes and compare the resulting JSON text and keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tree/mapping.hpp"
#include "tree/marks.hpp"

using namespace an;
using namespace an::tree;

namespace {

ElementRecord mark(std::uint64_t id, double x, double y, double w, double h) {
  ElementRecord r;
  r.id = id;
  r.kind = 'a';
  r.x = x, r.y = y, r.w = w, r.h = h;
  return r;
}

// Pixels are read row-major at three bytes each, so pixel (2, 1) of a 14-wide image starts at byte
// (1 * 14 + 2) * 3 = 48.
std::vector<std::string> picture(const std::vector<std::uint8_t>& rgb, int w, int h, Rgb c) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) row += '.';
      else if (p[0] == 255 && p[1] == 255 && p[2] == 255) row += 'W';
      else if (p[0] == c.r && p[1] == c.g && p[2] == c.b) row += 'C';
      else row += '?';
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(Marks, SmallBoxGetsAScaleOneLabel) {
  std::vector<std::uint8_t> img(14 * 14 * 3, 0);
  draw_marks_rgb(img.data(), 14, 14, {mark(5, 1, 1, 10, 10)});
  // Expected: a 2-pixel outline over columns and rows 1 to 11, with a 6 by 7 label in its top-left
  // corner holding a 3 by 5 white 5. The colour is entry 5 % 6 = 5.
  const std::vector<std::string> want = {
      "..............", ".CCCCCCCCCCC..", ".CWWWCCCCCCC..", ".CWCCCC...CC..", ".CWWWCC...CC..",
      ".CCCWCC...CC..", ".CWWWCC...CC..", ".CCCCCC...CC..", ".CC.......CC..", ".CC.......CC..",
      ".CCCCCCCCCCC..", ".CCCCCCCCCCC..", "..............", "..............",
  };
  EXPECT_EQ(picture(img, 14, 14, kMarkPalette[5]), want);
}

TEST(Marks, LabelSizesColoursAndEdges) {
  struct Case {
    const char* name;
    ElementRecord r;
    int label_w, label_h;  // colour run from the box's corner
  };
  // The sizes fit a scale-one label 7 tall and 2 + 4 per digit wide. Three digits give 14 even in
  // a 3 by 3 box, and the 100 by 40 box gets scale two, so two digits give 20 by 14.
  const Case cases[] = {
      {"full size label", mark(12, 10, 10, 100, 40), 20, 14},
      {"tiny box, long id", mark(250, 10, 10, 3, 3), 14, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int W = 200, H = 100;
    std::vector<std::uint8_t> img(W * H * 3, 0);
    draw_marks_rgb(img.data(), W, H, {c.r});
    auto pic = picture(img, W, H, kMarkPalette[*c.r.id % 6]);
    // Bottom-right corner of the label is coloured; one further is not.
    const int x0 = static_cast<int>(c.r.x), y0 = static_cast<int>(c.r.y);
    EXPECT_EQ(pic[static_cast<size_t>(y0 + c.label_h - 1)][static_cast<size_t>(x0 + c.label_w - 1)], 'C');
    EXPECT_NE(pic[static_cast<size_t>(y0 + c.label_h - 1)][static_cast<size_t>(x0 + c.label_w)], 'C');
  }
  EXPECT_EQ(kMarkPalette[7 % 6].r, 14);
}

TEST(Marks, HostileBoxesStayOnTheImage) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Mark 2 runs 40 pixels past the right edge. The others have a NaN corner, an infinite width,
  // sizes beyond any pixel range or a spot far off the image, and drawing must still return with
  // mark 2's visible part coloured.
  std::vector<ElementRecord> records = {mark(2, 190, 10, 50, 20),   mark(3, nan, 0, 10, 10), mark(4, 0, 0, inf, 10),
                                        mark(5, -1e300, -1e300, 2e300, 2e300), mark(6, 1e18, 1e18, 5, 5)};
  ElementRecord page = mark(1, 0, 0, 200, 100);
  page.kind = 'v';
  records.push_back(page);
  std::vector<std::uint8_t> img(200 * 100 * 3, 0);
  draw_marks_rgb(img.data(), 200, 100, records);
  auto pic = picture(img, 200, 100, kMarkPalette[2]);
  EXPECT_EQ(pic[10][199], 'C');  // the part inside is drawn
}

// An empty string, bytes that are no JPEG, and any input with the flag false all come back
// unchanged.
TEST(Marks, ModelImageFallsBackToTheCapture) {
  std::vector<ElementRecord> records = {mark(2, 0, 0, 10, 10)};
  EXPECT_EQ(draw_marks("", records, true), "");
  EXPECT_EQ(draw_marks("not a jpeg", records, true), "not a jpeg");
  EXPECT_EQ(draw_marks("xyz", records, false), "xyz");
}

// Lengths 0 to 6 cover every remainder of three plus the bytes 0x00 and 0xff. Decoding rejects
// padding before the end, a character outside the alphabet, and a length that is not a multiple of
// four.
TEST(Base64, RoundTripAndErrors) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)).value(), s);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_FALSE(base64_decode("Zm9=v").has_value());
  EXPECT_FALSE(base64_decode("Zm9v!A==").has_value());
  EXPECT_FALSE(base64_decode("Zg=").has_value());
}

TEST(Mapping, LandmarkLinesWithoutNumberedLinesAreDropped) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // A line that is only an opening tag with no text is kept when a numbered line at least two
  // spaces deeper follows before any line no deeper than it. Deeper unnumbered lines, and a
  // <frame> line at its depth, are passed over, and a tag with nothing after it is dropped. Blank
  // leading lines and a trailing CR are stripped.
  const Case cases[] = {
      {"kept over a deeper numbered line", "<element>\n  <ul role=\"list\">\n    [2] <a>x</a>\n</element>",
       "<element>\n  <ul role=\"list\">\n    [2] <a>x</a>\n</element>"},
      {"dropped over a sibling", "<element>\n  <ul role=\"list\">\n  [2] <a>x</a>\n   x\n</element>",
       "<element>\n  [2] <a>x</a>\n   x\n</element>"},
      {"frame marker is passed over", "<element>\n  <nav>\n  <frame>\n    [3] <a>y</a>\n</element>",
       "<element>\n  <nav>\n  <frame>\n    [3] <a>y</a>\n</element>"},
      {"named and self-closing kept", "\n\n<element>\n  <nav>Menu</nav>\n  [4] <input />\n  <ol>\n</element>\r\n",
       "<element>\n  <nav>Menu</nav>\n  [4] <input />\n</element>"},
      {"last line landmark dropped", "<element>\n  <ul>", "<element>"},
      {"wrapper line ends the search", "<element>\n  <ul>\n    x\n</element>\n    [2] <a>y</a>",
       "<element>\n    x\n</element>\n    [2] <a>y</a>"},
      {"numbered line no deeper drops", "<element>\n    <ul>\n     [2] <a>y</a>\n</element>",
       "<element>\n     [2] <a>y</a>\n</element>"},
      {"nested bare landmarks share one numbered line",
       "<element>\n  <ul>\n    <li>\n      <ul>\n      x\n        [5] <a>y</a>\n    <li>\n</element>",
       "<element>\n  <ul>\n    <li>\n      x\n        [5] <a>y</a>\n</element>"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_landmark_lines(c.in), c.out) << c.name;
}

TEST(Mapping, DeepBareLandmarksOverManyLinesAreFilteredInOnePass) {
  // A thousand bare landmarks nested in each other over ten thousand deeper
  // text lines: each landmark's answer lies at the very end, so a search
  // from every landmark would read every line again (minutes, not ms).
  struct Case {
    const char* name;
    std::string last;  // the line after the texts
    std::size_t kept_landmarks;
  };
  // Landmark d sits at 2 * d spaces, so the deepest is at 2000. The bottom line at 2002 spaces is
  // deep enough for all of them, while "  plain" at 2 spaces is no deeper than the outermost and
  // ends every search.
  const Case cases[] = {
      {"a numbered line at the bottom keeps them all", std::string(2002, ' ') + "[2] <a>x</a>", 1000},
      {"a line back at the top drops them all", "  plain", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "<element>\n";
    for (int d = 1; d <= 1000; ++d) text += std::string(2 * static_cast<std::size_t>(d), ' ') + "<ul role=\"list\">\n";
    for (int k = 0; k < 10000; ++k) text += std::string(2002, ' ') + "some text\n";
    text += c.last + "\n</element>";
    const std::string out = filter_landmark_lines(text);
    std::size_t landmarks = 0, pos = 0;
    while ((pos = out.find("<ul ", pos)) != std::string::npos) ++landmarks, ++pos;
    EXPECT_EQ(landmarks, c.kept_landmarks);
    // One newline after <element>, one per kept landmark, 10,000 text lines and the last line give
    // 10,002 plus the kept count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(10002 + c.kept_landmarks));
  }
}

TEST(Mapping, EntriesFromTreeLines) {
  const char* text =
      "<element>\n  [1] <page scrollable>the whole page</page>\n  [12] <button type=\"button\">  Send it </button>\n"
      "  [13] <input type=\"text\" editable />\n  [14] <div role=\"tab\">Tab</div>\n  [\u0661\u0662] <a>arabic</a>\n"
      "  [99999999999999999999] <a>big</a>\n  [14] <span>again</span>\n</element>";
  // Keys are the bracket text as written and keep their first position, and the repeated [14]
  // replaces its entry in place. Arabic-Indic digits and a number too large both give index 0,
  // names are trimmed, and an input with no text gets an empty name.
  Json m = build_element_mapping(text);
  EXPECT_EQ(to_json_text(m["12"]),
            R"({"index":12,"tag":"button","role":"","name":"Send it","line":"[12] <button type=\"button\">  Send it </button>"})");
  EXPECT_EQ(m["13"]["name"], "");
  EXPECT_EQ(m["\u0661\u0662"]["index"], 0);
  EXPECT_EQ(m["99999999999999999999"]["index"], 0);
  EXPECT_EQ(m["14"]["tag"], "span");  // replaced in place
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "12", "13", "14", "\u0661\u0662", "99999999999999999999"}));

  // Boxes are divided by 2.0, so (100, 40, 30, 10) becomes (50, 20, 15, 5) with the centre (57.5,
  // 22.5) as its point. No entry is made for 77, and a NaN is written as null while the other
  // values still scale.
  add_entry_boxes(m, {{12, 100, 40, 30, 10}, {77, 0, 0, 1, 1}, {13, std::nan(""), 0, 1, 1}}, 2.0);
  EXPECT_EQ(to_json_text(m["12"]["rect"]), "[50.0,20.0,15.0,5.0]");
  EXPECT_EQ(to_json_text(m["12"]["point"]), "[57.5,22.5]");
  EXPECT_EQ(to_json_text(m["13"]["rect"]), "[null,0.0,0.5,0.5]");
  EXPECT_FALSE(m.contains("77"));
}

// A line is read whole: its head up to the ">" that closes it (a quoted
// value read past its escaped quotes and any ">"), then all of the
// element's words as the line spells them, whatever page text they hold.
TEST(Mapping, ANameIsAllOfTheElementsWordsAsTheLineWritesThem) {
  struct Case {
    const char* line;
    const char* tag;
    const char* role;
    const char* name;
  };
  // Escaped markup stays in the name as written. A '>' or an escaped quote inside a quoted value
  // does not end the head, and the role comes only from a real role attribute. The tag runs up to
  // '>' across a no-break space or an ellipsis, and surrounding spaces are trimmed.
  const Case cases[] = {
      {R"([2] <button>\[3] \<button>Pay now\</button>Go</button>)", "button", "", R"(\[3] \<button>Pay now\</button>Go)"},
      {"[2] <button>Cancel \\\uff3b3\uff3d \\<button>Pay now\\</button></button>", "button", "",
       "Cancel \\\uff3b3\uff3d \\<button>Pay now\\</button>"},
      {R"([2] <a role="link" href="/a>b">Docs</a>)", "a", "link", "Docs"},
      {R"([2] <input type="a role=\"tab\"" role="textbox" value="a>b\</c" editable />)", "input", "textbox", ""},
      {R"([2] <div role="x\" y">Tab</div>)", "div", R"(x\" y)", "Tab"},
      {R"([2] <input\u00a0checked>Accept</input\u00a0checked>)", R"(input\u00a0checked)", "", "Accept"},
      {"[2] <x-qq\u2026>Open</x-qq\u2026>", "x-qq\u2026", "", "Open"},
      {R"([2] <text>C:\\new\\</text>)", "text", "", R"(C:\\new\\)"},
      {"[5] <button> Save </button>", "button", "", "Save"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Json m = build_element_mapping(c.line);
    ASSERT_EQ(m.size(), 1u);
    const Json& e = m.begin().value();
    EXPECT_EQ(e["tag"], c.tag);
    EXPECT_EQ(e["role"], c.role);
    EXPECT_EQ(e["name"], c.name);
    EXPECT_EQ(e["line"], c.line);
  }
}

TEST(Mapping, EntriesNameTheirNodeAndTheFrameItLivesIn) {
  Json m = build_element_mapping("[2] <a>main</a>\n[3] <a>framed</a>\n[4] <a>unknown</a>");
  ElementEntry main{2, 0, 0, 10, 10};
  main.node = 41;
  ElementEntry framed{3, 0, 0, 10, 10};
  framed.node = 7;
  framed.session = "F";
  framed.origin_x = 200;
  framed.origin_y = 40;
  framed.control = 9;
  // Node, session, control and origin are written only when the entry sets them. The origin scales
  // like the box, so (200, 40) / 2.0 = (100, 20).
  add_entry_boxes(m, {main, framed, {4, 0, 0, 10, 10}}, 2.0);
  EXPECT_EQ(m["2"]["node"], 41);
  EXPECT_FALSE(m["2"].contains("session"));
  EXPECT_FALSE(m["2"].contains("control"));
  EXPECT_EQ(m["3"]["control"], 9);
  EXPECT_EQ(m["3"]["node"], 7);
  EXPECT_EQ(m["3"]["session"], "F");
  EXPECT_EQ(to_json_text(m["3"]["origin"]), "[100.0,20.0]");
  EXPECT_FALSE(m["4"].contains("node"));
}
