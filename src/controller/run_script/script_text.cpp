/*
 * Prepares the model's script for the page and reads the page's replies back. clean_script strips
 * trailing comments and semicolons, syntax_probe_expression tests whether that cleaned text is one
 * expression, and wrapped_script then runs either the expression or the original text in an async
 * function, raced against a timer. The converter, with its character cap filled in, turns a
 * returned object into data, and cap_script_value and the message builders word the outcome.
 */
#include "controller/run_script/script_text.hpp"

#include <fmt/format.h>

#include "lib/unicode.hpp"
#include "tree/text.hpp"

namespace an::controller {

namespace {

// Keeps leading space and drops only trailing space; all-space input gives an empty view.
std::string_view trim_end(std::string_view s) {
  std::string_view t = trim_unicode_space(s);
  // trim_unicode_space trims both ends; keep the start where it was.
  return t.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// Cuts at the trimmed span's start, so any trailing space is kept.
std::string_view trim_start(std::string_view s) {
  std::string_view t = trim_unicode_space(s);
  return t.empty() ? std::string_view() : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// The byte length of the first `n` scalar values.
std::size_t scalar_prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes do not start a scalar; the index of the lead byte after n scalars
    // is their byte length, so "é!" with n=1 gives 2.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return i;
    ++seen;
  }
  return s.size();
}

// The page-side converter; __MAX__ marks the cap. Property writes go through
// defineProperty so that a key such as "__proto__" stays a plain member.
constexpr std::string_view kConverter = R"JS(function () {
  var path = new WeakSet();
  function unreadable(e) {
    var m = e;
    try { if (e && e.message !== undefined) m = e.message; } catch (_) {}
    return '<unreadable: ' + m + '>';
  }
  function put(o, k, v) {
    Object.defineProperty(o, k, {value: v, enumerable: true, writable: true, configurable: true});
  }
  function conv(v, depth) {
    try {
      if (v === undefined || v === null) return null;
      var t = typeof v;
      if (t === 'string' || t === 'number' || t === 'boolean') return v;
      if (t === 'bigint' || t === 'symbol') return String(v);
      if (t === 'function') return '<function ' + (v.name || 'anonymous') + '> is not data';
      if (typeof v.document === 'object' && v.document !== null && v.window === v) return '<Window> is not data';
      if (typeof v.nodeType === 'number' && typeof v.nodeName === 'string') {
        var ctor = v.constructor && v.constructor.name;
        return '<' + (ctor || v.nodeName) + (v.id ? '#' + v.id : '') + '> is not data - map it to text/attributes first';
      }
      if (depth > 8) return '<nested too deep>';
      if (path.has(v)) return '<circular>';
      path.add(v);
      try {
        var out, i;
        if (Array.isArray(v) || (typeof v.length === 'number' && typeof v.item === 'function')) {
          out = [];
          for (i = 0; i < v.length; i++) out.push(conv(v[i], depth + 1));
          return out;
        }
        if (v instanceof Map) {
          out = {};
          v.forEach(function (val, key) { put(out, String(key), conv(val, depth + 1)); });
          return out;
        }
        if (v instanceof Set) {
          out = [];
          v.forEach(function (m) { out.push(conv(m, depth + 1)); });
          return out;
        }
        if (v instanceof Error) return v.name + ': ' + v.message;
        if (typeof v.toJSON === 'function') return conv(v.toJSON(), depth + 1);
        out = {};
        var keys = Object.keys(v);
        for (i = 0; i < keys.length; i++) {
          var item;
          try { item = v[keys[i]]; } catch (e) { put(out, keys[i], unreadable(e)); continue; }
          put(out, keys[i], conv(item, depth + 1));
        }
        return out;
      } finally {
        path.delete(v);
      }
    } catch (e) {
      return unreadable(e);
    }
  }
  var data = conv(this, 0);
  var text = typeof data === 'string' ? data : JSON.stringify(data);
  if (typeof text === 'string' && text.length > __MAX__) return {__cut: text.length, text: text.slice(0, __MAX__)};
  return data;
})JS";

}  // namespace

std::string clean_script(std::string_view trimmed) {
  std::string_view text = trimmed;
  // Whole comment lines at the end.
  for (;;) {
    // A last line is dropped only while it starts with "//" after its indent, so "a()\n// x\n  //
    // y" leaves "a()"; a single-line script has no newline and stops the loop.
    std::string_view body = trim_end(text);
    auto nl = body.rfind('\n');
    if (nl == std::string_view::npos) break;
    if (!trim_start(body.substr(nl + 1)).starts_with("//")) break;
    text = body.substr(0, nl);
  }
  // One comment after the final statement: only when nothing in it could be
  // a string holding "//" (a URL in quotes, say).
  auto slashes = text.rfind("//");
  if (slashes != std::string_view::npos) {
    std::string_view before = trim_end(text.substr(0, slashes));
    std::string_view comment = text.substr(slashes);
    // Needs a ';' before the "//": "f(); // done" becomes "f();", while "x = 1; // it's" is kept
    // because the comment holds a quote.
    if (!before.empty() && before.back() == ';' && comment.find_first_of("\n\"'`") == std::string_view::npos)
      text = before;
  }
  // All trailing semicolons go ("a;;" gives "a"), so the text can sit inside parentheses.
  text = trim_unicode_space(text);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return std::string(trim_unicode_space(text));
}

std::string syntax_probe_expression(std::string_view cleaned) {
  // Compiled as a function body and never run: "(\n...\n)" compiles only for one expression, and a
  // statement list comes back as exceptionDetails. The newlines stop a trailing line comment from
  // swallowing the closing parenthesis.
  return fmt::format("(new Function({}), true)", json_quote(fmt::format("(\n{}\n)", cleaned)));
}

std::string wrapped_script(bool is_expression, std::string_view cleaned, std::string_view original,
                           const ScriptLimits& limits) {
  // An expression's value becomes the result directly; statements run as the original, uncleaned
  // text inside an async arrow, so only a `return` hands a value back.
  std::string wrapped = is_expression ? fmt::format("(\n{}\n)", cleaned) : fmt::format("(async () => {{\n{}\n}})()", original);
  return fmt::format(
      "Promise.race([{}, new Promise((_, reject) => setTimeout(() => reject(new Error('stopped after {}s without "
      "finishing - work that never settles')), {}))])",
      wrapped, limits.stated_seconds, limits.page_ms);
}

std::string value_converter_script(const ScriptLimits& limits) {
  std::string out(kConverter);
  const std::string cap = std::to_string(limits.max_chars);
  // Seven is the length of "__MAX__"; the search resumes past the inserted digits.
  for (auto at = out.find("__MAX__"); at != std::string::npos; at = out.find("__MAX__", at + cap.size()))
    out.replace(at, 7, cap);
  return out;
}

std::optional<std::string> describe_script_exception(const Json& result) {
  const Json* details = member(result, "exceptionDetails");
  if (!details) return std::nullopt;
  // Tried in order: the exception's description, its value, its unserializable value, then the
  // details' text, with "script threw" when none is present.
  std::string text = "script threw";
  const Json* exception = member(*details, "exception");
  if (const std::string* d = exception ? string_member(*exception, "description") : nullptr) {
    text = *d;
  } else if (const Json* v = exception ? member(*exception, "value") : nullptr) {
    text = display_value(*v);
  } else if (const std::string* u = exception ? string_member(*exception, "unserializableValue") : nullptr) {
    text = *u;
  } else if (const std::string* t = string_member(*details, "text")) {
    text = *t;
  }
  // Only the first line is kept, dropping any stack lines after it.
  auto nl = text.find('\n');
  if (nl != std::string::npos) {
    text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

Json script_result_value(const Json& result) {
  const Json* object = member(result, "result");
  if (!object) return nullptr;
  if (const Json* v = member(*object, "value")) return *v;
  // Values JSON cannot hold, such as NaN or Infinity, arrive here as text.
  if (const std::string* u = string_member(*object, "unserializableValue")) return *u;
  return nullptr;
}

CappedValue cap_script_value(Json value, const ScriptLimits& limits) {
  const Json* cut = member(value, "__cut");
  const std::string* cut_text = string_member(value, "text");
  // The converter's own cut: __cut must be a non-negative integer so the unsigned read cannot
  // wrap; a __cut of 12000 with a cap of 10000 reports 2000 dropped.
  if (cut && cut_text && cut->is_number_integer() && (cut->is_number_unsigned() || cut->get<std::int64_t>() >= 0)) {
    auto length = cut->get<std::uint64_t>();
    std::uint64_t dropped = length >= limits.max_chars ? length - limits.max_chars : 0;
    return {Json(*cut_text), dropped};
  }
  // Measured in Unicode scalars, not bytes: a string by its own content, anything else by its JSON
  // text.
  std::string text = value.is_string() ? value.get<std::string>() : to_json_text(value);
  std::size_t count = tree::count_scalars(text);
  if (count <= limits.max_chars) return {std::move(value), 0};
  // The cut falls on a scalar boundary, and even an object becomes the truncated text.
  text.resize(scalar_prefix_bytes(text, limits.max_chars));
  return {Json(std::move(text)), count - limits.max_chars};
}

std::string script_success_message(std::int64_t tab, const CappedValue& capped, const ScriptLimits& limits) {
  // A cut is reported before a null check, so truncated text never gets the nothing-returned hint.
  if (capped.dropped > 0)
    return fmt::format(
        "ran in tab [{}] - result cut at {} characters ({} more dropped): return less - pick fields, slice text, or "
        "page through it",
        tab, limits.max_chars, capped.dropped);
  if (capped.value.is_null())
    return fmt::format(
        "ran in tab [{}] - result is null: nothing matched, or, in code with statements, nothing was returned "
        "(`return` hands a value back)",
        tab);
  return fmt::format("ran in tab [{}]", tab);
}

std::string script_error_message(std::int64_t tab, std::string_view description) {
  return fmt::format("script error in tab [{}]: {}", tab, description);
}

std::string endless_loop_message(const ScriptLimits& limits) {
  return fmt::format("stopped after {}s without finishing - an endless loop", limits.stated_seconds);
}

}  // namespace an::controller
