#pragma once
// Saying in words what a TOML reader's message means for a configuration
// file, and which key a misspelt one was meant to be.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyhaven {

// The reader's own syntax message (toml++ wording, "Error while parsing
// ...") as a sentence a user can act on, naming what was expected; a
// message it does not know comes back without the reader's prefix. `line`
// is the text of the line the reader stopped on, when known: the reader
// words a line feed and a control character inside a string alike.
std::string toml_syntax_in_words(std::string_view reader_message, std::string_view line = {});

// The one key of `keys` that `unknown` is most likely a misspelling of: the
// same but for letter case, "_" or "-", or at most two edits away (one for
// short keys), or else the start of it or it with more after it (four
// letters at least); none when no key is that close or two are equally close.
std::optional<std::string_view> closest_key(std::string_view unknown,
                                            std::span<const std::string_view> keys);

}  // namespace tallyhaven
