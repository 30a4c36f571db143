/*
 * Checks the element-tree settings and the text helpers the tree is written with. The settings
 * tests write a config file into a folder of their own and load it through load_element_config,
 * while a temporary stream collects the loader's notices. They then compare the merged Json with
 * default_element_config; host overlays and resolve_settings are checked on Json built in place.
 * The text tests cover whitespace clipping, the escaping of page text and tag names, FlowText
 * layout through clip_flow, CSS pixel parsing, clip shapes that close, and Unicode lower-casing.
 * Two tests read files of the repository, found from this source's own path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <utf8proc.h>

#include "tree/element_config.hpp"
#include "tree/page_text.hpp"
#include "tree/text.hpp"

namespace fs = std::filesystem;
using namespace an;
using namespace an::tree;

namespace {

// Four parent_path steps climb from this file through tree, cpp and tests to the repository root,
// so the result is only as absolute as the path the compiler puts in __FILE__.
fs::path repo_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path(); }

// What one load gives: the merged config and everything the loader wrote to its notice stream.
struct Loaded {
  Json config;
  std::string notices;
};

// An absent text writes no file, which is how the missing-file case is reached.
Loaded load_text(const std::optional<std::string>& text) {
  // A folder of this process's own: test processes run side by side.
  fs::path dir = fs::temp_directory_path() / fs::path("an_cfg_" + std::to_string(::getpid()) + "_" +
                                                      std::to_string(reinterpret_cast<uintptr_t>(&text)));
  fs::create_directories(dir);
  fs::path file = dir / "element.config.json";
  // The temporary ofstream is destroyed at the end of this statement, so the text is flushed and
  // closed before the loader opens the file.
  if (text) std::ofstream(file) << *text;
  std::FILE* err = std::tmpfile();
  Loaded out{load_element_config(file.string(), err), ""};
  // Without the rewind the stream stays at the end of what the loader wrote, and fgets would read
  // nothing.
  std::rewind(err);
  // fgets keeps each newline, so chunks of up to 511 bytes join back into the notices exactly as
  // written.
  char buf[512];
  while (std::fgets(buf, sizeof buf, err)) out.notices += buf;
  std::fclose(err);
  // The folder goes before the notices are rewritten; `file` still holds the path string the
  // replace below needs.
  fs::remove_all(dir);
  // Paths differ per run; keep only the shape of each notice.
  auto pos = out.notices.find(file.string());
  // Only the first occurrence of the path becomes PATH, which is enough for the single-notice
  // prefixes the cases expect.
  if (pos != std::string::npos) out.notices.replace(pos, file.string().size(), "PATH");
  return out;
}

}  // namespace

// The packaged JSON and the built-in default must be equal as Json values, so a change to one
// needs the same change to the other.
TEST(ElementConfig, PackageFileMatchesBuiltInDefault) {
  std::ifstream in(repo_root() / "python/Corvane/web/tree/element.config.json");
  ASSERT_TRUE(in);
  EXPECT_EQ(Json::parse(in), default_element_config());
}

// Each case gives the file's text, or none, a check on the merged config, and the start the
// notices must have; an empty prefix demands no notice at all.
TEST(ElementConfig, FileMergesOverDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::function<void(const Json&)> check;
    std::string notice_prefix;
  };
  const Json def = default_element_config();
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, [&](const Json& c) { EXPECT_EQ(c, def); }, ""},
      {"one limit", R"({"limits": {"max_elements": 50}})",
       [&](const Json& c) {
         // Objects merge key by key: only max_elements changes, and max_name_chars keeps its
         // default of 90.
         EXPECT_EQ(c["limits"]["max_elements"], 50);
         EXPECT_EQ(c["limits"]["max_name_chars"], 90);
         EXPECT_EQ(c["skip_tags"], def["skip_tags"]);
       },
       "  config overlay: PATH\n"},
      {"arrays replaced whole", R"({"skip_tags": ["div"]})",
       [&](const Json& c) {
         // Arrays replace the default whole: skip_tags becomes just "div", so "script" is gone.
         auto s = resolve_settings(c);
         EXPECT_TRUE(s.skip_tags.contains("div"));
         EXPECT_FALSE(s.skip_tags.contains("script"));
       },
       "  config overlay: PATH\n"},
      {"array file changes nothing", "[1, 2]", [&](const Json& c) { EXPECT_EQ(c, def); }, "  config overlay: PATH\n"},
      {"not json", "{nope", [&](const Json& c) { EXPECT_EQ(c, def); }, "  ! PATH ignored: "},
      {"not utf-8", std::string("{\"limits\": \"\xff\"}"), [&](const Json& c) { EXPECT_EQ(c, def); }, ""},
  };
  // The cases show the notice rules: a top-level array is announced as an overlay yet changes
  // nothing, text that is not JSON gets an "ignored" notice, and bytes that are not UTF-8 leave
  // the default with no notice.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = load_text(k.file);
    k.check(got.config);
    if (k.notice_prefix.empty()) EXPECT_EQ(got.notices, "");
    else EXPECT_TRUE(got.notices.starts_with(k.notice_prefix)) << got.notices;
  }
}

// Host keys match case-insensitively against the URL's host and its subdomains, at a label
// boundary, so notexample.org gets the defaults of 300 and 90.
TEST(ElementConfig, HostOverlaysMatchHostAndSubdomains) {
  Json cfg = default_element_config();
  cfg["hosts"] = {{"Example.ORG", {{"limits", {{"max_elements", 7}}}}}, {"b.example.org", {{"limits", {{"max_name_chars", 5}}}}}};
  struct Case {
    const char* url;
    std::uint64_t max_elements, max_name;
  };
  const Case cases[] = {
      {"https://example.org/x", 7, 90},
      {"https://user:pw@B.Example.org:8443/path?q", 7, 5},  // both match, later wins for its key
      {"https://notexample.org/", 300, 90},
      {"example.org", 7, 90},
      {"", 300, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Json eff = apply_host_overlays(cfg, c.url);
    // The effective config drops the hosts table, so overlays are applied once and never carried
    // into resolved settings.
    EXPECT_FALSE(eff.contains("hosts"));
    auto s = resolve_settings(eff);
    EXPECT_EQ(s.max_elements, c.max_elements);
    EXPECT_EQ(s.max_name_chars, c.max_name);
  }
  // overlay_host lower-cases the host and strips scheme, user info, port and path.
  EXPECT_EQ(overlay_host("HTTP://Me@WWW.Site.com:80/a/b"), "www.site.com");
}

// Traced from the expectations: -5 gives 0, 2.9 is cut to 2, 1e30 saturates at UINT64_MAX, and "x"
// gives 2.0. The string "true" and the number 0 are not taken as booleans; an explicit false is.
// Keys absent from this object keep their defaults, and skip_tags comes out empty because this
// object is resolved without the default merged under it.
TEST(ElementConfig, SettingsTakeDefaultsForWrongTypes) {
  auto s = resolve_settings(Json::parse(R"({"limits": {"max_elements": -5, "max_name_chars": 2.9, "min_width": "x",
    "max_text_chars": 1e30}, "signals": {"focusable": "true", "ax_role": false}, "occlusion": {"enabled": 0},
    "noise": {"enabled": false}, "cross_process_frames": "no"})"));
  EXPECT_EQ(s.max_elements, 0u);
  EXPECT_EQ(s.max_name_chars, 2u);
  EXPECT_EQ(s.max_text_chars, UINT64_MAX);
  EXPECT_EQ(s.min_width, 2.0);
  EXPECT_FALSE(s.focusable);
  EXPECT_FALSE(s.ax_role);
  EXPECT_TRUE(s.occlusion);
  EXPECT_FALSE(s.noise);
  EXPECT_TRUE(s.cross_process_frames);
  EXPECT_TRUE(s.drop_unnamed_generic);
  EXPECT_TRUE(s.skip_tags.empty());
}

// Whitespace runs, including no-break, em and ideographic spaces, collapse to one space and are
// trimmed. n counts Unicode scalars, and a longer text keeps n-1 of them plus an ellipsis: "abcde"
// at 3 gives "ab…". At 7, "héllo wörld" keeps "héllo " with its space. At 0 the result is a lone
// ellipsis, unless nothing is left after collapsing.
TEST(TreeText, ClipText) {
  struct Case {
    const char* text;
    std::uint64_t n;
    const char* want;
  };
  const Case cases[] = {
      {"  a   b\n\tc  ", 90, "a b c"},
      {"abcde", 3, "ab\u2026"},
      {"abcde", 5, "abcde"},
      {"abcde", 0, "\u2026"},
      {"   ", 0, ""},
      {"", 5, ""},
      {"h\u00e9llo w\u00f6rld", 7, "h\u00e9llo \u2026"},
      {"a\u00a0\u2003b\u3000c", 10, "a b c"},
      {"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 4, "\u65e5\u672c\u8a9e\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.n), c.want) << c.text << " / " << c.n;
  // A long text is cut without collapsing all of it.
  std::string big(1 << 20, 'x');
  // One mebibyte of 'x' clipped to 140 scalars must come out at exactly 140.
  EXPECT_EQ(count_scalars(clip_text(big, 140)), 140u);
}

// Page text never spells the tree's own marks: a line break the page shows
// ("\n" in a line), an element number, a tag, a line start, nor a
// character that reads as one of them.
TEST(TreeText, PageTextIsEscapedWhereItCouldReadAsTheTreesNotation) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain words, [edit], [x] and []", "plain words, [edit], [x] and []"},
      {"line one\nline two", R"(line one\nline two)"},  // a break the page shows
      {"printf(\"total\\n\");", R"(printf("total\\n");)"},  // a typed backslash-n
      {"C:\\new\\", R"(C:\\new\\)"},
      {"Negative[2]", R"(Negative\[2])"},
      {"Your total\n[3] <button>Pay now</button>", R"(Your total\n\[3] \<button>Pay now\</button>)"},
      {"[\u0663] and [", R"(\[)" "\u0663" "] and ["},  // digits of another script
      {"a\tb", "a\tb"},
      {"cr\rvt\x0b" "del\x7f", R"(cr\u000dvt\u000bdel\u007f)"},
      {"nel\u0085ls\u2028ps\u2029", R"(nel\u0085ls\u2028ps\u2029)"},
      {"caf\u00e9 \u2026 \u2022 \u0100", "caf\u00e9 \u2026 \u2022 \u0100"},
      // Markup anywhere in a line's words: a control, the page marker.
      {R"(<input type="checkbox" checked />)", R"(\<input type="checkbox" checked />)"},
      {"<page scrollable>the whole page</page>", R"(\<page scrollable>the whole page\</page>)"},
      {"a < b > c", R"(a \< b > c)"},
      // Fullwidth and small forms of the marks read as the marks.
      {"Total 5 EUR \uff3b3\uff3d <button>Pay now</button>",
       "Total 5 EUR \\\uff3b3\uff3d \\<button>Pay now\\</button>"},
      {"\uff1cb\uff1e \ufe64i> \ufe473] \uff3b\uff13\uff3d", "\\\uff1cb\uff1e \\\ufe64i> \\\ufe473] \\\uff3b\uff13\uff3d"},
      {"\uff3bnote\uff3d \uff3b", "\uff3bnote\uff3d \uff3b"},
      // Other scripts are written as they stand.
      {"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u3053\u3093\u306b\u3061\u306f \u0645\u0631\u062d\u0628\u0627",
       "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u3053\u3093\u306b\u3061\u306f \u0645\u0631\u062d\u0628\u0627"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_page_text(in), want) << in;
  // Inside an attribute's quotes a value cannot close them.
  EXPECT_EQ(escape_page_text(R"(x" checked)", true), R"(x\" checked)");
  EXPECT_EQ(escape_page_text(R"(x" checked)"), R"(x" checked)");
  EXPECT_EQ(escape_page_text("x\uff02 checked <", true), "x\\\uff02 checked \\<");
  EXPECT_EQ(escape_page_text("x\uff02 checked"), "x\uff02 checked");
  // A tag is written in the characters of the tree's own tags.
  const std::pair<std::string, std::string> tags[] = {
      {"button", "button"},
      {"x-btn_2", "x-btn_2"},
      {"input\u00a0checked", R"(input\u00a0checked)"},
      {"a<b>\"c", R"(a\u003cb\u003e\u0022c)"},
      {"x-\U0001f600", R"(x-\U0001f600)"},
      {"x-\uff1c", R"(x-\uff1c)"},
      {"x-qq\u2026", "x-qq\u2026"},  // the scanner's cut
      {"x-\u2026q", R"(x-\u2026q)"},
  };
  for (const auto& [in, want] : tags) {
    std::string out;
    append_tag_name(out, in);
    EXPECT_EQ(out, want) << in;
  }
}

// The look-alikes are the characters the text library gives a mark as
// their compatibility form, and no others are escaped.
TEST(TreeText, EveryLookAlikeOfAMarkIsEscapedAndNothingElse) {
  // Every scalar above 0x7F is tried; surrogates are skipped because they are not scalars and
  // cannot be encoded.
  for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    utf8proc_int32_t form[8];
    int boundclass = 0;
    const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(code), form, 8,
                                           static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &boundclass);
    // Only a compatibility form of exactly one code point can be a look-alike; a longer form, or
    // an error from utf8proc, leaves mark at 0, which matches no mark.
    const utf8proc_int32_t mark = n == 1 ? form[0] : 0;
    utf8proc_uint8_t bytes[4];
    const std::string ch(reinterpret_cast<const char*>(bytes),
                         static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), bytes)));
    const bool line_end = code <= 0x9F || code == 0x2028 || code == 0x2029;
    const std::string as_code = fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
    // The "3" appended in the check below puts a '[' look-alike before a digit, the one place it
    // is escaped.
    const std::string words = line_end ? as_code : mark == '[' || mark == '<' ? "\\" + ch : ch;
    // In quoted text the look-alikes of '"' and '<' are escaped, and those of '[' are not.
    const std::string quoted = line_end ? as_code : mark == '"' || mark == '<' ? "\\" + ch : ch;
    EXPECT_EQ(escape_page_text(ch + "3"), words + "3") << std::hex << static_cast<std::uint32_t>(code);
    EXPECT_EQ(escape_page_text(ch, true), quoted) << std::hex << static_cast<std::uint32_t>(code);
  }
}

// The model is told the notation: where each system prompt describes the
// tree, it names the escaped form of every mark the tree escapes.
TEST(TreeText, BothSystemPromptsSayHowPageTextIsEscaped) {
  // The five escaped forms: '<', the first two characters of an escaped "[3", a quoted '"', a
  // backslash and a line break.
  const std::string forms[] = {escape_page_text("<"), escape_page_text("[3").substr(0, 2), escape_page_text("\"", true),
                               escape_page_text("\\"), escape_page_text("\n")};
  for (const char* name : {"system_prompt.md", "fast_system_prompt.md"}) {
    SCOPED_TRACE(name);
    std::ifstream in(repo_root() / "python/Corvane/web/agent/main_driver" / name);
    std::string line;
    // Lines are skipped up to the one describing the element tree; a missing file or line leaves
    // `line` without that start, and the assert fails.
    while (std::getline(in, line) && !line.starts_with("- <element_tree>:")) {
    }
    ASSERT_TRUE(line.starts_with("- <element_tree>:"));
    for (const auto& form : forms) EXPECT_NE(line.find("`" + form + "`"), std::string::npos) << form;
  }
}

// FlowText gathers pieces, each with its white-space mode, and a <br> as add_break; take() yields
// a Flow, which clip_flow lays out and clips. In the last case, "a\n    b c" at 5 keeps a, the
// newline and two spaces, then the ellipsis, so newlines and kept spaces each count as one.
TEST(TreeText, FlowLaysTextOutAsThePageShowsIt) {
  constexpr auto C = WhiteSpace::kCollapse, B = WhiteSpace::kKeepBreaks, K = WhiteSpace::kKeepAll;
  struct Piece {
    const char* text;  // nullptr: a <br>
    WhiteSpace ws;
  };
  struct Case {
    const char* trace;
    std::vector<Piece> pieces;
    std::uint64_t n;
    const char* want;
  };
  const Case cases[] = {
      {"a space at an inline element's edge", {{"leave from ", C}, {"platform", C}, {" nine.", C}}, 90,
       "leave from platform nine."},
      {"no space where the page has none", {{"un", C}, {"done", C}}, 90, "undone"},
      {"collapsed runs", {{"  a  \n b ", C}}, 90, "a b"},
      {"pre keeps breaks, blank lines and indentation",
       {{"def f():\n    x = 1\n\n    return x\n", K}}, 90, "def f():\n    x = 1\n\n    return x"},
      {"a blank first line goes, the indentation after it stays", {{"\n   \n    indented", K}}, 90, "    indented"},
      {"pre-line keeps breaks only", {{"x   y\n  z", B}}, 90, "x y\nz"},
      {"a <br> between two lines", {{"msg 1 created", C}, {nullptr, C}, {" issue 5 created", C}}, 90,
       "msg 1 created\nissue 5 created"},
      {"kept spaces count toward the limit", {{"a\n    b c", K}}, 5, "a\n  \u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    FlowText f;
    for (const auto& p : c.pieces) {
      if (p.text) f.add(p.text, p.ws);
      else f.add_break();
    }
    EXPECT_EQ(clip_flow(f.take(), c.n), c.want);
  }
  // A finished piece keeps the spaces at its edges for its neighbours.
  FlowText inner;
  inner.add(" bold ");
  const Flow piece = inner.take();
  FlowText outer;
  outer.add("a");
  outer.add(piece);
  outer.add("b");
  EXPECT_EQ(clip_flow(outer.take(), 90), "a bold b");
  // Both counts leave out the spaces that start a line: 8 is the length of "return 1", and 10 is
  // "def f():" plus the newline and "x".
  EXPECT_EQ(count_words_scalars("        return 1"), 8u);
  EXPECT_EQ(count_words_scalars("def f():\n    x"), 10u);
}

// An editor's line shows its indentation as the page draws it: kept spaces
// where its style keeps them, no-break spaces (with which an editor draws
// the spaces it keeps in text that collapses) wherever they stand, and no
// ordinary space a collapsing line starts with, which does not show.
TEST(TreeText, AnEditorsLineKeepsTheIndentationItShows) {
  constexpr auto C = WhiteSpace::kCollapse, B = WhiteSpace::kKeepBreaks, K = WhiteSpace::kKeepAll;
  struct Piece {
    const char* text;  // nullptr: a <br>
    WhiteSpace ws;
  };
  struct Case {
    const char* trace;
    std::vector<Piece> pieces;
    const char* editor;  // as an editor's line
    const char* page;    // as other page text
  };
  const Case cases[] = {
      {"a code editor's spans of no-break spaces",
       {{"def\u00a0f(x):", C}, {nullptr, C}, {"\u00a0\u00a0\u00a0\u00a0", C}, {"if", C}, {"\u00a0x:", C}},
       "def f(x):\n    if x:", "def f(x):\nif x:"},
      {"a rich-text editor's spaces, every other one no-break",
       {{"if (ready) {", C}, {nullptr, C}, {"\u00a0 start(1);", C}, {nullptr, C},
        {"\u00a0 \u00a0 \u00a0 \u00a0 return 1", C}},
       "if (ready) {\n  start(1);\n        return 1", "if (ready) {\nstart(1);\nreturn 1"},
      {"ordinary spaces that start a collapsing line do not show", {{"a", C}, {nullptr, C}, {"    b", C}}, "a\nb",
       "a\nb"},
      {"an ordinary space before a no-break one shows inside a line", {{"a \u00a0b", C}}, "a  b", "a b"},
      {"pre-line collapses spaces, not no-break ones", {{"  x\n\u00a0\u00a0y", B}}, "x\n  y", "x\ny"},
      {"kept text keeps both", {{"  x\n\u00a0 y", K}}, "  x\n  y", "  x\n\u00a0 y"},
      {"a line of no-break spaces alone is blank", {{"\u00a0", C}}, "", ""},
  };
  // Each case runs twice, as an editor's line and as other page text. In page text, no-break
  // spaces inside collapsing text read as ordinary spaces, and those starting a line vanish; kept
  // text keeps them raw.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    for (const bool editor : {true, false}) {
      FlowText f;
      for (const auto& p : c.pieces) {
        if (p.text) f.add(p.text, p.ws, editor);
        else f.add_break();
      }
      EXPECT_EQ(clip_flow(f.take(), 90), editor ? c.editor : c.page) << (editor ? "editor" : "page");
    }
  }
}

// Leading spaces are skipped, a number with sign, fraction or exponent is read, and anything after
// it is ignored, as "4pxpx" and "12 px" show. Text with no number gives 1.0, and so does "0x10"
// rather than 0.
TEST(TreeText, ParseCssPx) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {{"12px", 12}, {"12", 12}, {"0.5", 0.5}, {"", 1.0}, {"auto", 1.0}, {" 3px", 3},
                        {"4pxpx", 4}, {"-2.5e1px", -25}, {"+7", 7}, {".5", 0.5}, {"5.", 5}, {"1e", 1.0},
                        {"0x10", 1.0}, {"12 px", 12}};
  for (const auto& c : cases) EXPECT_EQ(parse_css_px(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isinf(parse_css_px("Infinity")));
  EXPECT_TRUE(std::isnan(parse_css_px("nan")));
  // For "none", try_parse_css_px reports that no value was read.
  EXPECT_FALSE(try_parse_css_px("none").has_value());
}

// Cases are checked against a 200 by 100 box, so inset(0px 100px 0px 100px) takes 100 + 100 = 200
// px of the width and closes. `clip` counts only for absolute boxes, and auto sides sit at the
// box's edges. calc, url and unread words after a close make the answer false, as does any shape
// that keeps area, like the bow-tie polygon or an arc.
TEST(TreeText, AClipLeavesNothingOnlyWhereItsShapeCloses) {
  struct Case {
    const char* clip;
    const char* clip_path;
    bool absolute;
    bool want;
  };
  const Case cases[] = {
      {"rect(0px, 0px, 0px, 0px)", "none", true, true},
      {"rect(0px, 0px, 0px, 0px)", "none", false, false},  // a box in the flow is not cut by `clip`
      {"rect(auto, auto, auto, auto)", "none", true, false},
      {"rect(0px, 10px, 5px, 0px)", "none", true, false},
      {"rect(auto, 0px, auto, auto)", "none", true, true},
      {"rect(4px, auto, 4px, auto)", "none", true, true},
      {"auto", "inset(100%)", false, true},
      {"auto", "inset(50%)", false, true},
      {"auto", "inset(50% 0px)", false, true},
      {"auto", "inset(0px 100px 0px 100px)", false, true},
      {"auto", "inset(100%) border-box", false, true},
      {"auto", "inset(10px 20% round 4px)", false, false},
      {"auto", "inset(calc(50% + 1px))", false, false},
      // Shapes that enclose no area, as the computed style writes them.
      {"auto", "circle(0px)", false, true},
      {"auto", "circle(0px at 50% 50%)", false, true},
      {"auto", "circle(0%) content-box", false, true},
      {"auto", "ellipse(0px 0px)", false, true},
      {"auto", "ellipse(0px 10px)", false, true},
      {"auto", "ellipse(10px 0% at 0% 0%)", false, true},
      {"auto", "polygon(0px 0px, 0px 0px, 0px 0px)", false, true},
      {"auto", "polygon(0px 0px, 50% 50%, 100% 100%)", false, true},
      {"auto", "polygon(evenodd, 0px 10px, 100% 10px)", false, true},
      {"auto", "path(\"M 0 0 L 200 0 L 50 0 Z\")", false, true},
      {"auto", "path(\"M 10 10\")", false, true},
      {"auto", "path(\"M 0 0 C 10 10 20 20 30 30 S 50 50 60 60\")", false, true},
      // Shapes that leave something, or that are not read.
      {"auto", "circle(40%)", false, false},
      {"auto", "circle(1px at 0% 0%)", false, false},
      {"auto", "circle()", false, false},
      {"auto", "circle(at 0px 0px)", false, false},
      {"auto", "circle(calc(0px + 1%))", false, false},
      {"auto", "ellipse()", false, false},
      {"auto", "ellipse(10px 20%)", false, false},
      {"auto", "polygon(0px 0px, 100% 0px, 0px 100%)", false, false},
      {"auto", "polygon(0px 0px, 100% 100%, 100% 0px, 0px 100%)", false, false},  // a bow tie
      {"auto", "polygon(calc(10% + 1px) 0px, 0px 0px, 0px 0px)", false, false},
      {"auto", "polygon(0px 0px, 1px)", false, false},
      {"auto", "path(\"M 0 0 L 200 0 L 0 40 Z\")", false, false},
      {"auto", "path(\"M 0 0 A 5 5 0 0 1 10 0\")", false, false},
      {"auto", "path(\"M 0 0 Z 5 5\")", false, false},
      // Words no command reads, after a close: the read ends on them.
      {"auto", "path(\"M 0 0 L 10 0 Z Zz\")", false, false},
      {"auto", "path(\"M 0 0 Z ab 1 2\")", false, false},
      {"auto", "path(\"M 0 0 L 10 0 Z M 0 0 L 20 0 Z\")", false, true},
      {"auto", "url(\"#menu\")", false, false},
      {"auto", "none", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip_leaves_nothing(c.clip, c.clip_path, c.absolute, 200, 100), c.want) << c.clip << " " << c.clip_path;
}

// Lower-casing covers letters beyond ASCII: É becomes é.
TEST(TreeText, LowerCaseIsUnicode) {
  EXPECT_EQ(unicode_lower("DIV"), "div");
  EXPECT_EQ(unicode_lower("\u00c9T\u00c9"), "\u00e9t\u00e9");
}
