/*
 * Works out which command a help request names and renders that command's help from a roff page.
 * help_words cuts the arguments down to the command words, and help_topic and help_rejection both
 * judge its result, so they agree on what was asked. command_help splits the page with lines_of,
 * reads the COMMANDS section through find_entry and the EXAMPLES section through find_example, and
 * lays out what they return. The split lines are views into the page, so its text has to stay
 * alive during the call.
 */
#include "main/command_help.h"

#include <algorithm>
#include <array>

#include "main/args.h"

namespace tallyhaven {

namespace {

constexpr std::size_t kWidth = 80;

// The commands with an entry of their own, longest first where one begins
// another.
constexpr std::array<std::string_view, 8> kTopics = {
    "apple sync", "apple finance", "google sync", "push", "watch", "check", "status", "init"};

// help_words asks this before it looks for a leading "-": `--help push` still yields "push", where
// another option in that place would end the command words.
bool is_help_word(const std::string& arg) {
  return arg == "help" || arg == "-h" || arg == "--help";
}

// A placeholder set in italics on the page (kind, period, file) is set in
// capitals on a terminal, as in the usage text, so that "Prints kind
// period: status" reads as what it is. Paths and file names in italics
// hold other characters and stay as they are.
void capitalize_placeholder(std::string& out, std::size_t from) {
  const std::string_view word = std::string_view(out).substr(from);
  // The span needs a letter and nothing but a-z and blanks: "kind period" becomes "KIND PERIOD",
  // "config.json" stays. An empty span fails any_of.
  const bool letters = std::any_of(word.begin(), word.end(), [](char c) { return c != ' '; }) &&
                       std::all_of(word.begin(), word.end(),
                                   [](char c) { return c == ' ' || (c >= 'a' && c <= 'z'); });
  if (!letters) return;
  for (std::size_t i = from; i < out.size(); ++i) {
    if (out[i] != ' ') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
}

// One roff text line made plain: font changes dropped, the special
// characters the page uses written as themselves. `italic` is the font the
// text starts in.
std::string plain(std::string_view text, bool italic = false) {
  struct Escape {
    std::string_view roff, plain;
  };
  static constexpr Escape kEscapes[] = {
      {"\\(pc", "\u00B7"}, {"\\(->", "\u2192"}, {"\\(ti", "~"},  {"\\(ga", "`"}, {"\\(aq", "'"},
      {"\\(em", "\u2014"}, {"\\(lq", "\""},     {"\\(rq", "\""}, {"\\e", "\\"},  {"\\&", ""},
      {"\\%", ""},         {"\\ ", " "},        {"\\-", "-"},
  };
  std::string out;
  // Where the current italic run begins in `out`; read only while `italic` is set, so 0 is right
  // for a text that starts in italics.
  std::size_t italic_from = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.size() >= 3 && rest.starts_with("\\f") &&
        std::string_view("BIRP").find(rest[2]) != std::string_view::npos) {
      // The run that ends here is capitalized before the font changes: in "\fIkind\fR: x" the \fR
      // finds "kind" from position 0, which gives "KIND: x". \fP counts as not italic, whatever
      // font came earlier.
      if (italic) capitalize_placeholder(out, italic_from);
      italic = rest[2] == 'I';
      italic_from = out.size();
      i += 3;
      continue;
    }
    bool replaced = false;
    if (text[i] == '\\') {
      for (const Escape& e : kEscapes) {
        if (rest.starts_with(e.roff)) {
          out += e.plain;
          i += e.roff.size();
          replaced = true;
          break;
        }
      }
    }
    // An escape that is not in the table keeps its backslash and is copied as ordinary text.
    if (!replaced) out += text[i++];
  }
  if (italic) capitalize_placeholder(out, italic_from);
  return out;
}

// The arguments of a macro line, double quotes grouping blanks.
std::vector<std::string> macro_args(std::string_view rest) {
  std::vector<std::string> args;
  std::string current;
  // `any` tells an argument from a gap: a run of blanks adds nothing, but "" in quotes adds an
  // empty argument, which keeps the fonts of a macro like .BR in step.
  bool quoted = false, any = false;
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

// A text line or a font macro line (.B, .I, .BR, .IR, ...) as plain text;
// none for any other request.
std::optional<std::string> line_text(std::string_view line) {
  // An empty line gives an empty text, not none.
  if (!line.starts_with(".")) return plain(line);
  std::size_t blank = line.find(' ');
  std::string_view name =
      line.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1);
  std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  std::vector<std::string> args = macro_args(rest);
  std::string out;
  if (name == "B" || name == "I") {
    for (std::size_t i = 0; i < args.size(); ++i)
      out += (i ? " " : "") + plain(args[i], name == "I");
    return out;
  }
  // The even arguments take the first letter's font, the odd ones the second's: `.BI --kind= kind`
  // becomes "--kind=KIND".
  if (name.size() == 2 && std::string_view("BIR").find(name[0]) != std::string_view::npos &&
      std::string_view("BIR").find(name[1]) != std::string_view::npos) {
    // Alternating fonts, no blanks between.
    for (std::size_t i = 0; i < args.size(); ++i) out += plain(args[i], name[i % 2] == 'I');
    return out;
  }
  return std::nullopt;
}

// A line feed at the very end adds no empty last line; empty lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `words` filled into lines of kWidth columns behind `indent` blanks.
std::string wrapped(const std::string& words, std::size_t indent) {
  std::string out, line;
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // With indent 6 and 70 characters in the line, a word of 3 still fits (6+70+1+3 = 80) and one
    // of 4 starts a new line. A word too long for any line stands alone, unbroken. Sizes are
    // bytes, so a line holding "→" may break early.
    if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// One command's part of the page, gathered by find_entry. `paragraphs` starts with one empty
// string, so text has a place to go before the first .PP.
struct Entry {
  std::string synopsis;
  std::vector<std::string> paragraphs;
  std::vector<std::pair<std::string, std::string>> options;  // tag, description
};

// The blank after the command is required: "push FILE" names "push", "pushes" does not. The index
// is in range because a tag that begins with the command without equalling it is longer.
bool names(const std::string& tag, std::string_view command) {
  return tag == command || (tag.starts_with(command) && tag[command.size()] == ' ');
}

std::optional<Entry> find_entry(const std::vector<std::string_view>& lines,
                                std::string_view command) {
  std::optional<Entry> entry;
  std::string section;
  int depth = 0;
  bool tag_next = false, option_tag_next = false, in_entry = false;
  for (std::string_view line : lines) {
    if (line.starts_with(".SH ")) {
      if (in_entry) break;
      section = std::string(line.substr(4));
      continue;
    }
    if (section != "COMMANDS") continue;
    if (tag_next) {
      tag_next = false;
      std::string tag = line_text(line).value_or("");
      in_entry = names(tag, command);
      if (in_entry) entry = Entry{tag, {""}, {}};
      continue;
    }
    if (line == ".TP" && depth == 0) {
      if (in_entry) break;
      tag_next = true;
      continue;
    }
    if (!in_entry) continue;
    if (line == ".RS") {
      ++depth;
    } else if (line == ".RE") {
      // An .RE without its .RS leaves the depth at 0.
      depth = std::max(0, depth - 1);
    } else if (line == ".TP") {
      option_tag_next = true;
    } else if (line == ".PP" && depth == 0) {
      entry->paragraphs.push_back("");
    } else if (auto text = line_text(line)) {
      if (option_tag_next) {
        entry->options.push_back({*text, ""});
        option_tag_next = false;
      } else {
        // Indented text belongs to the latest option, or to the description while there is none.
        // After the closing .RE, text goes to the description again.
        std::string& into = depth > 0 && !entry->options.empty() ? entry->options.back().second
                                                                 : entry->paragraphs.back();
        into += (into.empty() ? "" : " ") + *text;
      }
    }
  }
  return entry;
}

// The first example line that runs `command`, with the lines that continue it.
std::vector<std::string> find_example(const std::vector<std::string_view>& lines,
                                      std::string_view command) {
  std::vector<std::string> example;
  std::string section;
  bool in_example = false;
  for (std::string_view line : lines) {
    if (line.starts_with(".SH ")) section = std::string(line.substr(4));
    if (section != "EXAMPLES") continue;
    if (line == ".EX") {
      in_example = true;
    } else if (line == ".EE") {
      in_example = false;
    } else if (in_example) {
      std::string text = plain(line);
      // plain has turned a final "\e" into a backslash, which marks the line as continued. A
      // continuation is taken whatever it says; only the first line must begin with the program
      // name directly followed by the command.
      const bool continued = !example.empty() && example.back().ends_with("\\");
      if (continued || names(text, "tallyhaven-collect " + std::string(command))) {
        example.push_back(text);
        if (!text.ends_with("\\")) return example;
      }
    }
  }
  return example;
}

}  // namespace

namespace {

// The command words of a help request: its arguments up to the first
// option, without "help", "-h" and "--help"; two for apple and google.
std::vector<std::string> help_words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    if (is_help_word(arg)) continue;
    if (arg.starts_with("-")) break;  // options come after the command words
    words.push_back(arg);
    // Only apple and google take a second word, so in `help push report.csv` the file name is not
    // read as part of the command.
    if (words.front() != "apple" && words.front() != "google") break;
    if (words.size() == 2) break;
  }
  return words;
}

}  // namespace

// The joined words must equal a topic exactly; "apple" alone matches none.
std::optional<std::string> help_topic(const std::vector<std::string>& args) {
  std::string words;
  for (const std::string& word : help_words(args)) words += (words.empty() ? "" : " ") + word;
  for (std::string_view topic : kTopics) {
    if (words == topic) return std::string(topic);
  }
  return std::nullopt;
}

// "apple" or "google" without a second word is not rejected, and as help_topic has no answer for
// it either, the caller falls back to the usage text.
std::optional<std::string> help_rejection(const std::vector<std::string>& args) {
  const std::vector<std::string> words = help_words(args);
  if (words.empty()) return std::nullopt;
  const std::string& first = words.front();
  if (first == "apple") {
    if (words.size() == 2 && words[1] != "sync" && words[1] != "finance") return unknown_apple_command(words[1]);
    return std::nullopt;
  }
  if (first == "google") {
    if (words.size() == 2 && words[1] != "sync") return std::string("google: expected `sync`");
    return std::nullopt;
  }
  // "version" is a command without an entry in kTopics, so it has to be let through by name.
  if (first == "version" || help_topic(args)) return std::nullopt;
  return unknown_command(first);
}

// Only paragraphs and option descriptions go through wrapped; the synopsis, the option tags and
// the example lines are printed at their own length.
std::optional<std::string> command_help(std::string_view page, std::string_view command) {
  const std::vector<std::string_view> lines = lines_of(page);
  std::optional<Entry> entry = find_entry(lines, command);
  if (!entry) return std::nullopt;
  std::string out = "tallyhaven-collect " + entry->synopsis + "\n";
  for (const std::string& paragraph : entry->paragraphs) {
    // The first paragraph stays empty when .PP directly follows the tag.
    if (!paragraph.empty()) out += "\n" + wrapped(paragraph, 2);
  }
  out += "\nOPTIONS\n";
  for (const auto& [tag, description] : entry->options)
    out += "  " + tag + "\n" + wrapped(description, 6);
  // These options are written out here, not read from the page, so a change to the global options
  // has to be made here as well. They also keep the OPTIONS heading from standing over nothing.
  out += "  --config FILE, --dry-run, -q/--quiet, -v/--verbose, --json\n" +
         wrapped("the global options: see `tallyhaven-collect help`", 6);
  std::vector<std::string> example = find_example(lines, command);
  if (!example.empty()) {
    out += "\nEXAMPLE\n";
    for (const std::string& line : example) out += "  " + line + "\n";
  }
  return out;
}

}  // namespace tallyhaven
