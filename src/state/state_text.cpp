#include "state/state_text.h"

#include <map>
#include <optional>
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "state/strict_json.h"

namespace tallyhaven {
namespace {

// ---- Reading ----------------------------------------------------------
//
// The reader's events go straight into the three maps: no parsed document
// stands beside them and each key is kept once, in its map, so a state
// costs its maps and, while they are read, one part of the file's bytes
// (StateSource). It is as strict as a document read followed by checks
// would be, and says the same: a syntax error first, then the first member
// name repeated in any object, then a top level that is no object, then
// the three members in their fixed order, each with its first bad entry in
// key order.

enum class Member { AppleSales, AppleReviews, PushedFiles, None };

// What an open array or object is.
enum class Frame {
  Root,        // the top-level object
  TextMap,     // apple_sales or pushed_files: key → string
  ListMap,     // apple_reviews: key → list of strings
  ReviewList,  // one list of apple_reviews
  OtherObject, // anything else, read only for its repeated names
  OtherArray,
};

struct Open {
  explicit Open(Frame f, Member m = Member::None) : frame(f), member(m) {}
  Frame frame;
  Member member;
  std::set<std::string> names;  // Root and OtherObject: the names seen so far
};

// What a member of the top level was found to be.
struct MemberFinding {
  bool not_object = false;
  std::optional<std::string> first_bad;  // the smallest key whose value is of the wrong type
  std::set<std::string> bad_keys;        // every such key, for repeats
};

class StateReader {
 public:
  explicit StateReader(State& state) : state_(state) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
  bool binary(Json::binary_t&) { return scalar(); }

  bool string(std::string& text) {
    if (open_.empty()) {
      root_not_object_ = true;
      return true;
    }
    Open& top = open_.back();
    if (top.frame == Frame::TextMap) {
      put(text_map(top.member), key_, text);
    } else if (top.frame == Frame::ReviewList) {
      list_.emplace_back(text);
    } else {
      return scalar();
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (open_.empty()) {
      open_.emplace_back(Frame::Root);
      return true;
    }
    Open& top = open_.back();
    if (top.frame == Frame::Root) {
      const Member member = member_named(key_);
      if (member == Member::AppleSales || member == Member::PushedFiles) {
        open_.emplace_back(Frame::TextMap, member);
        return true;
      }
      if (member == Member::AppleReviews) {
        open_.emplace_back(Frame::ListMap, member);
        return true;
      }
    }
    wrong_value();
    open_.emplace_back(Frame::OtherObject);
    return true;
  }

  bool key(std::string& name) {
    Open& top = open_.back();
    if (top.frame == Frame::TextMap || top.frame == Frame::ListMap) {
      // The map itself tells a repeat: its keys are kept nowhere else.
      if (has_key(top.member, name) && !repeated_) repeated_ = name;
      key_ = name;
      return true;
    }
    auto [at, inserted] = top.names.insert(std::move(name));
    if (!inserted && !repeated_) repeated_ = *at;
    if (top.frame == Frame::Root) key_ = *at;
    return true;
  }

  bool end_object() {
    open_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    if (!open_.empty() && open_.back().frame == Frame::ListMap) {
      list_key_ = key_;
      list_.clear();
      list_bad_ = false;
      open_.emplace_back(Frame::ReviewList, Member::AppleReviews);
      return true;
    }
    wrong_value();
    open_.emplace_back(Frame::OtherArray);
    return true;
  }

  bool end_array() {
    const Frame frame = open_.back().frame;
    open_.pop_back();
    if (frame == Frame::ReviewList) {
      if (list_bad_) {
        bad(Member::AppleReviews, list_key_);
      } else {
        put(state_.apple_reviews, list_key_,
            std::vector<std::string>(std::make_move_iterator(list_.begin()), std::make_move_iterator(list_.end())));
      }
      list_.clear();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    syntax_error_ = json_reader_description(e.what());
    return false;
  }

  // After the last event: why the text holds no state, or none.
  std::optional<std::string> problem() const {
    if (syntax_error_) return syntax_error_;
    if (repeated_) return "member " + json_quoted(*repeated_) + " appears twice";
    if (root_not_object_) return std::string("the top level is not an object");
    for (Member member : {Member::AppleSales, Member::AppleReviews, Member::PushedFiles}) {
      const MemberFinding& found = findings_[static_cast<int>(member)];
      const std::string name = member_name(member);
      if (found.not_object) return name + " is not an object";
      if (found.first_bad) {
        return name + " member " + json_quoted(*found.first_bad) +
               (member == Member::AppleReviews ? " is not a list of strings" : " is not a string");
      }
    }
    return std::nullopt;
  }

 private:
  static Member member_named(const std::string& name) {
    if (name == "apple_sales") return Member::AppleSales;
    if (name == "apple_reviews") return Member::AppleReviews;
    if (name == "pushed_files") return Member::PushedFiles;
    return Member::None;
  }

  static std::string member_name(Member member) {
    switch (member) {
      case Member::AppleSales: return "apple_sales";
      case Member::AppleReviews: return "apple_reviews";
      case Member::PushedFiles: return "pushed_files";
      case Member::None: break;
    }
    return "";
  }

  std::map<std::string, std::string>& text_map(Member member) {
    return member == Member::AppleSales ? state_.apple_sales : state_.pushed_files;
  }

  bool has_key(Member member, const std::string& key) const {
    const bool in_map = member == Member::AppleReviews ? state_.apple_reviews.contains(key)
                        : member == Member::AppleSales ? state_.apple_sales.contains(key)
                                                       : state_.pushed_files.contains(key);
    return in_map || findings_[static_cast<int>(member)].bad_keys.contains(key);
  }

  // A saved file lists its keys in ascending order, so each goes in at the
  // end without a search. Key and value are copied rather than moved out of
  // the reader's buffers, which grew by doubling: a copy takes only the
  // bytes it holds.
  template <class Map, class Value>
  static void put(Map& map, const std::string& key, Value&& value) {
    if (map.empty() || map.rbegin()->first < key) {
      map.emplace_hint(map.end(), key, std::forward<Value>(value));
    } else {
      // A repeated key was seen at its name; the first value stays, as
      // nothing is kept from a text that repeats a name.
      map.try_emplace(key, std::forward<Value>(value));
    }
  }

  void bad(Member member, const std::string& key) {
    MemberFinding& found = findings_[static_cast<int>(member)];
    if (!found.first_bad || key < *found.first_bad) found.first_bad = key;
    found.bad_keys.insert(key);
  }

  // A value that is neither an array nor an object nor a string.
  bool scalar() {
    if (open_.empty()) {
      root_not_object_ = true;
      return true;
    }
    wrong_value();
    return true;
  }

  // The value just begun at the innermost open frame is of a type that
  // frame does not take.
  void wrong_value() {
    if (open_.empty()) {
      root_not_object_ = true;
      return;
    }
    Open& top = open_.back();
    switch (top.frame) {
      case Frame::Root:
        if (Member member = member_named(key_); member != Member::None) {
          findings_[static_cast<int>(member)].not_object = true;
        }
        break;
      case Frame::TextMap:
      case Frame::ListMap:
        bad(top.member, key_);
        break;
      case Frame::ReviewList:
        list_bad_ = true;
        break;
      case Frame::OtherObject:
      case Frame::OtherArray:
        break;
    }
  }

  State& state_;
  std::vector<Open> open_;
  std::string key_;  // the name of the value to come, in Root and the maps
  std::string list_key_;
  std::vector<std::string> list_;
  bool list_bad_ = false;
  MemberFinding findings_[3];
  bool root_not_object_ = false;
  std::optional<std::string> repeated_;
  std::optional<std::string> syntax_error_;
};

// The text as the reader takes it in: a part of the file at a time, each
// checked as a whole text would be before the reader sees it.
class StateSource {
 public:
  explicit StateSource(ReadableFile& file) : file_(file), part_(kPartBytes, '\0') {}

  // Whether the reader's input ended: the file's end, a failed read or a
  // refused part.
  bool ended() { return at_ == size_ && !next_part(); }
  const char& current() const { return part_[at_]; }
  void advance() { ++at_; }

  // Reads what the reader left, for a failed read or a refusal there,
  // which count before whatever the reader found.
  void drain() {
    while (read_part()) {
    }
    at_ = size_ = 0;
  }

  std::optional<FileError> read_error;
  std::optional<std::string> refusal;

 private:
  static constexpr std::size_t kPartBytes = 32 * 1024;

  // The file's next bytes into part_, checked; false at its end or when
  // the read failed.
  bool read_part() {
    at_ = size_ = 0;
    if (done_) return false;
    auto got = file_.read(part_.data(), part_.size());
    if (!got || *got == 0) {
      if (!got) read_error = got.error();
      done_ = true;
      return false;
    }
    if (!refusal) refusal = scan_.feed(std::string_view(part_.data(), *got));
    size_ = *got;
    return true;
  }

  // A refused part and all after it stay unseen by the reader.
  bool next_part() {
    if (refusal || !read_part() || refusal) {
      at_ = size_ = 0;
      return false;
    }
    return true;
  }

  ReadableFile& file_;
  std::string part_;
  std::size_t at_ = 0, size_ = 0;
  bool done_ = false;
  UnsafeJsonScan scan_;
};

// The reader's view of a StateSource: an input iterator, equal to the end
// once the source ended.
struct SourceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  StateSource* source = nullptr;  // none: the end

  reference operator*() const { return source->current(); }
  SourceIterator& operator++() {
    source->advance();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator before = *this;
    source->advance();
    return before;
  }
  bool at_end() const { return source == nullptr || source->ended(); }
  friend bool operator==(const SourceIterator& a, const SourceIterator& b) { return a.at_end() == b.at_end(); }
};

// The bytes of a text in memory as a file.
class TextFile final : public ReadableFile {
 public:
  explicit TextFile(std::string_view text) : rest_(text) {}
  std::expected<std::size_t, FileError> read(char* into, std::size_t room) override {
    const std::size_t n = std::min(room, rest_.size());
    rest_.copy(into, n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

// ---- Writing ----------------------------------------------------------

// `text` as a JSON string, as the JSON writer gives it (invalid UTF-8 as
// U+FFFD); the common case of plain ASCII without a copy.
void append_quoted(std::string& out, const std::string& text) {
  bool plain = true;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += compact_json(Json(text));
  }
}

// An entry's value as it appears at the maps' level of the file.
void append_value(std::string& out, const std::string& value) { append_quoted(out, value); }

void append_value(std::string& out, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? "\n      " : ",\n      ";
    append_quoted(out, ids[i]);
  }
  out += "\n    ]";
}

template <class Map>
void append_map(std::string& out, const Map& map) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    append_quoted(out, key);
    out += ": ";
    append_value(out, value);
  }
  out += "\n  }";
}

std::size_t size_hint(const State& state) {
  std::size_t size = 128;
  for (const auto& [key, value] : state.apple_sales) size += key.size() + value.size() + 12;
  for (const auto& [key, ids] : state.apple_reviews) {
    size += key.size() + 16;
    for (const std::string& id : ids) size += id.size() + 10;
  }
  for (const auto& [key, value] : state.pushed_files) size += key.size() + value.size() + 12;
  return size;
}

}  // namespace

std::expected<State, std::string> parse_state_text(std::string_view bytes) {
  TextFile file(bytes);
  auto read = read_state_text(file);
  if (!read) return std::unexpected(std::string(read.error()));
  return std::move(*read);
}

std::expected<std::expected<State, std::string>, FileError> read_state_text(ReadableFile& file) {
  using Parsed = std::expected<State, std::string>;
  StateSource source(file);
  State state;
  StateReader reader(state);
  std::optional<std::string> failed;
  try {
    (void)Json::sax_parse(SourceIterator{&source}, SourceIterator{}, &reader);
  } catch (const std::exception& e) {
    // Only running out of memory gets here: the reader reports its errors.
    failed = json_reader_description(e.what());
  }
  source.drain();
  if (source.read_error) return std::unexpected(*source.read_error);
  if (source.refusal) return Parsed(std::unexpected(json_reader_description(source.refusal->c_str())));
  if (failed) return Parsed(std::unexpected(*failed));
  if (auto problem = reader.problem()) return Parsed(std::unexpected(*problem));
  return Parsed(std::move(state));
}

std::string state_text(const State& state) {
  // The three members are written by hand because their order is fixed and
  // is not the byte order that a JSON object would give them; the maps are
  // written entry by entry, as a JSON writer would, without a copy of them
  // as a document.
  std::string text;
  text.reserve(size_hint(state));
  text += "{\n  \"apple_sales\": ";
  append_map(text, state.apple_sales);
  text += ",\n  \"apple_reviews\": ";
  append_map(text, state.apple_reviews);
  text += ",\n  \"pushed_files\": ";
  append_map(text, state.pushed_files);
  text += "\n}";
  return text;
}

}  // namespace tallyhaven
