#include "bridge/args_json.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace velmora::bridge {
namespace {

using ObjectEntries = std::vector<std::pair<const std::string, ArgsJson>>;

// The last escape "\\uD800" to "\\uDFFF" in `token`, empty when it holds none.
std::string last_surrogate_escape(const std::string& token) {
  std::string found;
  for (auto at = token.find("\\u"); at != std::string::npos; at = token.find("\\u", at + 1)) {
    if (token.size() - at < 6) break;
    const auto digit = [&](std::size_t i) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(token[at + i])));
    };
    if (digit(2) == 'd' && std::string_view("89abcdef").find(digit(3)) != std::string_view::npos) {
      found = token.substr(at, 6);
    }
  }
  return found;
}

// Builds the value while it is read. Unlike the library's own builder it appends every key of an
// object, so a key given twice stays visible to the readers.
class ArgsBuilder {
 public:
  using number_integer_t = ArgsJson::number_integer_t;
  using number_unsigned_t = ArgsJson::number_unsigned_t;
  using number_float_t = ArgsJson::number_float_t;
  using string_t = ArgsJson::string_t;
  using binary_t = ArgsJson::binary_t;

  explicit ArgsBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(ArgsJson(nullptr)); }
  bool boolean(bool value) { return put(ArgsJson(value)); }
  bool number_integer(number_integer_t value) { return put(ArgsJson(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(ArgsJson(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return put(ArgsJson(value)); }
  bool string(string_t& value) { return put(ArgsJson(std::move(value))); }
  bool binary(binary_t& /*value*/) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) { return open(ArgsJson::object()); }
  bool key(string_t& key) {
    auto& entries = static_cast<ObjectEntries&>(stack_.back()->get_ref<ArgsJson::object_t&>());
    entries.emplace_back(std::move(key), nullptr);
    pending_member_ = &entries.back().second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(ArgsJson::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) {
    position_ = position;
    is_syntax_error_ = true;
    error_ = "malformed JSON";
    // A string of the page may hold half of a UTF-16 pair, which JSON writes as an escape but
    // which is no character: name it, as "malformed" alone sends the reader looking elsewhere.
    if (std::string_view(error.what()).find("surrogate") != std::string_view::npos) {
      error_ = "a lone surrogate";
      if (const auto escape = last_surrogate_escape(last_token); !escape.empty()) {
        error_ += " " + escape;
      }
      error_ += " in a string (half of a UTF-16 pair, not a character)";
    }
    return false;
  }

  ArgsJson take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return position_; }
  bool is_syntax_error() const { return is_syntax_error_; }

 private:
  // Places a finished value where the reader stands: the root, the member whose key came last,
  // or the end of the open array.
  ArgsJson* place(ArgsJson value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    ArgsJson& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<ArgsJson::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }
  bool put(ArgsJson value) {
    place(std::move(value));
    return true;
  }
  bool open(ArgsJson container) {
    if (stack_.size() >= max_depth_) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string cause) {
    error_ = std::move(cause);
    return false;
  }

  std::size_t max_depth_;
  ArgsJson root_;
  // Open containers, innermost last. Elements of an open container are only ever appended to
  // its innermost child, so the pointers stay valid while it is open.
  std::vector<ArgsJson*> stack_;
  ArgsJson* pending_member_ = nullptr;
  std::string error_;
  std::size_t position_ = 0;
  bool is_syntax_error_ = false;
};

// "line L column C" of a byte offset, for messages about the page's text.
std::string position_text(std::string_view text, std::size_t position) {
  const std::size_t end = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

ParsedArgs parse_args_json(std::string_view text, std::size_t max_depth) {
  ArgsBuilder builder(max_depth);
  bool is_complete = false;
  try {
    is_complete = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder,
                                                    nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
  if (!is_complete) {
    if (!builder.is_syntax_error()) return {std::nullopt, builder.error()};
    return {std::nullopt, builder.error() + " at " + position_text(text, builder.position())};
  }
  return {builder.take_root(), {}};
}

}  // namespace velmora::bridge
